/*
 * Checks that the validator answers each request once, with the work's result, a time-out or busy.
 * The work given to it waits at a gate, so a test can hold it, let the timeout pass on the manual
 * scheduler and see that the validator stays busy until the work has returned.
 */
#include "services/launcher/LauncherCodeIdentityValidator.h"

#include "LauncherTesting.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Attestation = LauncherTextEditPolicy::Attestation;
using Request = LauncherTextEditPolicy::IdentityRequest;

class LauncherCodeIdentityValidatorTest : public ::testing::Test {
protected:
    ~LauncherCodeIdentityValidatorTest() override
    {
        // Work still held at the gate could not return, so the gate opens before the validator
        // goes.
        gate.release();
        validator.reset();
        test::drainPostedEvents();
    }

    // The default of 0.2 seconds matches the 200ms steps used below.
    QCoro::Task<Attestation> validate(double timeout = 0.2)
    {
        return validator->validate(Request{test::kTextEditPID, test::kTextEditLaunch, {}, {}}, timeout);
    }

    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    test::Gate gate;
    std::atomic<int> calls{0};
    // Runs on the validator's queue; may move the clock to play slow work.
    std::atomic<std::int64_t> workTakesNs{0};
    // Read by the work on the validator's queue without a lock, so it must not change while work
    // is running.
    Attestation answer = Attestation::verified(test::textEditProof());
    std::unique_ptr<LauncherCodeIdentityValidator> validator = std::make_unique<LauncherCodeIdentityValidator>(
        [this](const Request& request) {
            // Counted before the gate, so work that is still held is included.
            ++calls;
            EXPECT_EQ(request.processID, test::kTextEditPID);
            gate.pass();
            clock.advance(std::chrono::nanoseconds(workTakesNs.load()));
            return answer;
        },
        clock, scheduler);
};

TEST_F(LauncherCodeIdentityValidatorTest, AnswersTheWorksResultInTime)
{
    auto task = validate();
    EXPECT_EQ(test::settle(task), answer);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(validator->isBusy());
}

TEST_F(LauncherCodeIdentityValidatorTest, ATimeoutThatIsNoPositiveNumberAnswersTimedOutWithoutWork)
{
    // NaN is false in every ordered comparison, so a check for timeout <= 0 alone would let it
    // through.
    for (const double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        auto task = validate(timeout);
        EXPECT_EQ(test::settle(task), Attestation::timedOut()) << timeout;
        EXPECT_FALSE(validator->isBusy());
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(LauncherCodeIdentityValidatorTest, StaysBusyPastATimeOutUntilTheWorkReturns)
{
    gate.hold();
    auto first = validate();
    // Once the work is inside the gate, the next request surely overlaps it.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return gate.entered() == 1; }));

    auto overlapping = validate();
    EXPECT_EQ(test::settle(overlapping), Attestation::busy());

    scheduler.advance(200ms);
    EXPECT_EQ(test::settle(first), Attestation::timedOut());
    auto afterTimeout = validate();
    EXPECT_EQ(test::settle(afterTimeout), Attestation::busy());

    // The late result is dropped and the validator is free again.
    gate.release();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !validator->isBusy(); }));
    auto next = validate();
    EXPECT_EQ(test::settle(next), answer);
    // The first and the last request; the two answered busy never reached the work.
    EXPECT_EQ(calls, 2);
}

TEST_F(LauncherCodeIdentityValidatorTest, WorkFinishingAfterTheDeadlineIsNoAnswerEvenBeforeTheTimerFires)
{
    // The work uses up exactly the 200ms allowed, so a result right at the deadline is already
    // late. The scheduler is not advanced here.
    workTakesNs = std::chrono::nanoseconds(200ms).count();
    auto task = validate();
    EXPECT_EQ(test::settle(task), Attestation::timedOut());
    EXPECT_FALSE(validator->isBusy());
}

TEST_F(LauncherCodeIdentityValidatorTest, AValidatorGoneWhileACallerWaitsStillAnswersIt)
{
    gate.hold();
    auto task = validate();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return gate.entered() == 1; }));
    // Released so that the work can return, but no event loop turn follows before the validator
    // goes, so the caller is still waiting.
    gate.release();
    validator.reset();
    EXPECT_EQ(test::settle(task), Attestation::timedOut());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
