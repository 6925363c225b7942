/*
 * Checks the launcher's operations for this system, where questions about other applications are
 * answered with no or nothing while the clock and the sleeps do work. An adapter built on these
 * operations, and then a whole controller, must therefore end in a copy with NoTarget as the
 * reason. Time comes from a fake clock and a manual scheduler, so it moves when a test advances
 * it. Asynchronous results are awaited by running the event loop until they are ready and then
 * taking the value.
 */
#include "platform/LauncherSystemOperations.h"

#include "services/launcher/LauncherControllerRig.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Adapter = LauncherTargetAdapter;
using Attestation = LauncherTextEditPolicy::Attestation;
using Reason = Adapter::CopyReason;

class LauncherSystemOperationsTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: the scheduler needs the clock, and
    // the operations need both.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    Adapter::Operations ops = LauncherSystemOperations::live(clock, scheduler);
};

TEST_F(LauncherSystemOperationsTest, NothingOnThisSystemCanBeProvenOrPastedInto)
{
    EXPECT_EQ(ops.permissions(), (Adapter::Permissions{false, false}));
    EXPECT_FALSE(ops.frontmostApplication());

    // Process number, launch date and name are all filled in, so the refusals below do not come
    // from missing details.
    const Adapter::Application someone{std::make_shared<int>(0), {1234, Date(5.0), QStringLiteral("gedit")}};
    EXPECT_FALSE(ops.currentIdentity(someone));
    // Even an application compared with itself is not the same one here, so a caller must take
    // false as "not proven" and not as "different". Elements behave alike.
    EXPECT_FALSE(ops.sameApplication(someone, someone));
    EXPECT_FALSE(ops.activate(someone));
    const Adapter::Element element = ops.applicationElement(someone);
    // The element still carries the process number it was made from, though none of its attributes
    // can be read.
    EXPECT_EQ(element.processID, 1234);
    EXPECT_FALSE(ops.sameElement(element, element));
    EXPECT_FALSE(ops.read(element, Adapter::Attribute::Role, 0.04));
    EXPECT_FALSE(ops.makePasteEvent(true));
    EXPECT_FALSE(ops.makePasteEvent(false));

    auto attesting = ops.attest(someone, 0.2);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return attesting.isReady(); }));
    EXPECT_EQ(QCoro::waitFor(attesting), Attestation::unavailable(-50));
}

TEST_F(LauncherSystemOperationsTest, TheClockIsTheMonotonicClockInSeconds)
{
    // Compares two readings, since the clock's starting value is of no concern: 1500 ms must show
    // as 1.5.
    const double before = ops.now();
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(ops.now() - before, 1.5);
}

TEST_F(LauncherSystemOperationsTest, ASleepLastsItsTimeOrEndsAtCancellation)
{
    LauncherCancellation cancellation;
    // 0.025 seconds are 25 ms: after 24 ms the sleep must still be waiting, and one more ends it.
    // Draining the posted events in between lets a sleep that ended too early show itself.
    auto sleeping = ops.sleep(0.025, cancellation);
    scheduler.advance(24ms);
    test::drainPostedEvents();
    EXPECT_FALSE(sleeping.isReady());
    scheduler.advance(1ms);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return sleeping.isReady(); }));

    auto cancelled = ops.sleep(10.0, cancellation);
    test::drainPostedEvents();
    EXPECT_FALSE(cancelled.isReady());
    // The scheduler does not move here, so the cancellation alone can end the ten seconds.
    cancellation.cancel();
    EXPECT_TRUE(test::runEventLoopUntil([&] { return cancelled.isReady(); }));

    // Already cancelled: no wait at all.
    auto after = ops.sleep(10.0, cancellation);
    EXPECT_TRUE(after.isReady());
}

TEST_F(LauncherSystemOperationsTest, EveryCaptureCarriesACopyOnlyReasonAndSoDoesItsAssessment)
{
    Adapter adapter{LauncherSystemOperations::live(clock, scheduler)};
    const Uuid session = Uuid::generate();
    const auto capture = adapter.capture(session);
    EXPECT_EQ(capture.copyOnlyReason, Reason::NoTarget);

    // The callback says that the session is still the current one, so the refusal comes from the
    // capture and not from an outdated session.
    auto assessing = adapter.assessAndRestore(capture, [&](const Uuid& id) { return id == session; });
    ASSERT_TRUE(test::runEventLoopUntil([&] { return assessing.isReady(); }));
    const auto assessment = QCoro::waitFor(assessing);
    // std::get throws when the variant holds another alternative, so the kind is asserted first.
    ASSERT_TRUE(std::holds_alternative<Reason>(assessment));
    EXPECT_EQ(std::get<Reason>(assessment), Reason::NoTarget);

    EXPECT_EQ(LauncherSystemOperations::adapter().capture(session).copyOnlyReason, Reason::NoTarget);
}

TEST_F(LauncherSystemOperationsTest, CodeIdentityIsUnavailableAndAnIncompleteRequestRejected)
{
    // A complete request is answered as unavailable. One without a launch date, or with process
    // number 0, is rejected with -50. The kind has to be compared along with the number, since
    // attest() above gives -50 as unavailable.
    LauncherTextEditPolicy::IdentityRequest request{1234, Date(5.0), QStringLiteral("/usr/share/applications"),
                                                    QStringLiteral("/usr/bin/gedit")};
    EXPECT_EQ(LauncherSystemOperations::authenticate(request), Attestation::unavailable(-67072));
    request.launchDate.reset();
    EXPECT_EQ(LauncherSystemOperations::authenticate(request), Attestation::rejected(-50));
    request = {0, Date(5.0), QStringLiteral("/a"), QStringLiteral("/b")};
    EXPECT_EQ(LauncherSystemOperations::authenticate(request), Attestation::rejected(-50));
}

TEST(LauncherOnThisSystemTest, EveryPickCopiesAndKeepsThePreviousClipboardForOneRestore)
{
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    test::LauncherControllerRig rig(LauncherSystemOperations::live(clock, scheduler));
    // Pasting is switched on, so the copies below come from the missing target and not from the
    // setting.
    ASSERT_TRUE(rig.pasteOn);
    for (int pick = 0; pick < 2; ++pick) {
        EXPECT_EQ(rig.pick(), PromptLauncherController::Outcome::copiedOnly(
                                  PromptLauncherController::CopyReason::ofTarget(Reason::NoTarget)));
        EXPECT_EQ(rig.pasteboard->text, QStringLiteral("Summarise this.\r\n"));
    }
    EXPECT_EQ(rig.counted.size(), 2u);
    // Two picks still leave one clipboard to bring back, and restoring uses it up: the second call
    // finds nothing.
    EXPECT_EQ(rig.controller->restorePreviousClipboard(), ClipboardBroker::RestoreOutcome::Restored);
    EXPECT_EQ(rig.controller->restorePreviousClipboard(), ClipboardBroker::RestoreOutcome::Unavailable);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
