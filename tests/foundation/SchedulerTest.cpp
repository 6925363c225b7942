/*
 * Checks delayed calls and the debouncer that sits on top of them. The fixture pairs a fake clock
 * with a scheduler driven by hand, so a fixture test moves time in exact steps and needs no real
 * waiting. Closures write into locals, the test advances the scheduler, and the record is compared
 * just before and at a due time. The last test uses the live scheduler instead, where an event
 * loop has to run before a call can happen.
 */
#include "foundation/Scheduler.h"
#include "support/EventLoop.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

class SchedulerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    // Built from the clock, so the clock must stay declared above it: members are initialised in
    // declaration order and destroyed in reverse.
    test::ManualScheduler scheduler{clock};
};

TEST_F(SchedulerTest, CallsRunInDueOrderAtTheirDueTime)
{
    std::string ran;
    const MonotonicTime start = clock.monotonicNow();
    std::vector<std::chrono::nanoseconds> at;
    // The letter is captured by value because the parameter is gone once this function returns,
    // long before the call runs.
    const auto note = [&](char c) {
        return [&, c] {
            ran += c;
            at.push_back(clock.monotonicNow() - start);
        };
    };
    // Scheduled out of due order, so that running calls in the order given would fail the test.
    scheduler.schedule(300ms, note('c'));
    scheduler.schedule(100ms, note('a'));
    scheduler.schedule(200ms, note('b'));
    scheduler.schedule(200ms, note('B')); // same due time: order given

    scheduler.advance(99ms);
    EXPECT_EQ(ran, "");
    // Time is now 249 ms: the calls due at 100 ms and 200 ms have run, and the one at 300 ms has
    // not.
    scheduler.advance(150ms);
    EXPECT_EQ(ran, "abB");
    scheduler.advance(1s);
    EXPECT_EQ(ran, "abBc");
    // A call sees the clock at its own due time, not at the end of the advance: the single step
    // from 99 ms to 249 ms ran calls at 100 ms and at 200 ms.
    EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 200ms, 300ms}));
    // After the calls the clock still ends at the full sum, 99 + 150 + 1000 ms.
    EXPECT_EQ(clock.monotonicNow() - start, 1249ms);
}

TEST_F(SchedulerTest, CancelledCallNeverRuns)
{
    int runs = 0;
    Scheduler::Handle handle = scheduler.schedule(10ms, [&] { ++runs; });
    EXPECT_TRUE(handle.isPending());
    handle.cancel();
    // Cancelling twice is allowed and changes nothing.
    handle.cancel();
    EXPECT_FALSE(handle.isPending());
    scheduler.advance(1s);
    EXPECT_EQ(runs, 0);

    Scheduler::Handle ran = scheduler.schedule(10ms, [&] { ++runs; });
    // Advancing by exactly the delay is enough: a call due now runs.
    scheduler.advance(10ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(ran.isPending());
    // A default-constructed handle belongs to no call, and asking it is allowed.
    EXPECT_FALSE(Scheduler::Handle().isPending());
}

TEST_F(SchedulerTest, CallScheduledFromACallRunsWhenDue)
{
    std::string ran;
    scheduler.schedule(100ms, [&] {
        ran += 'a';
        scheduler.schedule(50ms, [&] { ran += 'b'; });
    });
    // The inner call is due at 100 + 50 = 150 ms, counted from when the outer call ran. Counted
    // from the end of this advance it would be due at 190 ms, and the next step to 150 ms would
    // miss it.
    scheduler.advance(140ms);
    EXPECT_EQ(ran, "a");
    scheduler.advance(10ms);
    EXPECT_EQ(ran, "ab");
}

TEST_F(SchedulerTest, DebouncerRunsOnlyTheLastActionAfterAQuietDelay)
{
    Debouncer debouncer(scheduler, 500ms);
    std::vector<int> saved;
    debouncer.schedule([&] { saved.push_back(1); });
    scheduler.advance(400ms);
    // Replaces the first action and moves the due time from 500 ms to 400 + 500 = 900 ms. The next
    // step ends at 800 ms, past the old due time but short of the new one.
    debouncer.schedule([&] { saved.push_back(2); });
    scheduler.advance(400ms);
    EXPECT_TRUE(saved.empty()) << "a new action restarts the delay";
    EXPECT_TRUE(debouncer.isPending());
    scheduler.advance(100ms);
    EXPECT_EQ(saved, std::vector<int>{2});
    EXPECT_FALSE(debouncer.isPending());
    scheduler.advance(5s);
    EXPECT_EQ(saved, std::vector<int>{2});
}

TEST_F(SchedulerTest, DebouncerFlushAndCancel)
{
    // Declared outside the block so that it outlives the debouncer whose actions write to it.
    std::vector<int> saved;
    {
        Debouncer debouncer(scheduler, 500ms);
        // With nothing pending, a flush runs nothing and says so by returning false.
        EXPECT_FALSE(debouncer.flush());
        debouncer.schedule([&] { saved.push_back(1); });
        // A flush runs the pending action before it returns, so the value is there without
        // advancing the clock.
        EXPECT_TRUE(debouncer.flush());
        EXPECT_EQ(saved, std::vector<int>{1});
        scheduler.advance(1s);
        EXPECT_EQ(saved, std::vector<int>{1}) << "a flushed action does not run again";

        debouncer.schedule([&] { saved.push_back(2); });
        debouncer.cancel();
        debouncer.schedule([&] { saved.push_back(3); });
    }
    // Destroyed with an action pending: it is dropped, and nothing dangles.
    scheduler.advance(1s);
    EXPECT_EQ(saved, std::vector<int>{1});
}

TEST_F(SchedulerTest, DebouncerWithALongestWaitStillRunsWhileActionsKeepComing)
{
    const MonotonicTime start = clock.monotonicNow();
    std::vector<std::pair<int, std::chrono::nanoseconds>> ran;
    // The third argument caps how long a steady stream of actions can put off a run.
    Debouncer debouncer(scheduler, 500ms, 2s);
    const auto give = [&](int value) {
        debouncer.schedule([&, value] { ran.emplace_back(value, clock.monotonicNow() - start); });
    };

    // A lone action still waits for the quiet delay.
    give(0);
    scheduler.advance(499ms);
    EXPECT_TRUE(ran.empty());
    scheduler.advance(1ms);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran.back(), std::make_pair(0, std::chrono::nanoseconds(500ms)));

    // An action every 40 ms: one runs 2 s after the first not yet run, with the latest value.
    ran.clear();
    // The 2 s limit counts from here, where value 1 is given; the recorded times are also offsets
    // from the start, so they compare directly.
    const std::chrono::nanoseconds first = clock.monotonicNow() - start;
    for (int value = 1; value <= 125; ++value) {
        give(value);
        scheduler.advance(40ms);
    }
    // Value n is given at first + (n - 1) * 40 ms. Value 50 comes at 1960 ms and runs at 2000 ms;
    // value 51 then opens a new wait, which ends at 4000 ms with value 100.
    EXPECT_EQ(ran, (std::vector<std::pair<int, std::chrono::nanoseconds>>{{50, first + 2s}, {100, first + 4s}}));
    scheduler.advance(500ms);
    ASSERT_EQ(ran.size(), 3u);
    // Value 125 is given at 124 * 40 = 4960 ms and is the last, so the quiet delay ends at 5460
    // ms, before the third limit at 6000 ms.
    EXPECT_EQ(ran.back(), std::make_pair(125, first + 124 * 40ms + 500ms));

    // Cancelling and flushing end the wait: the next action starts a new one.
    for (const bool flushes : {false, true}) {
        SCOPED_TRACE(flushes ? "flushed" : "cancelled");
        ran.clear();
        give(1);
        scheduler.advance(1500ms);
        flushes ? (void)debouncer.flush() : debouncer.cancel();
        ran.clear();
        // These 49 values take 49 * 40 = 1960 ms, so the limit counted from value 2 is still 40 ms
        // away when the loop ends.
        for (int value = 2; value <= 50; ++value) {
            give(value);
            scheduler.advance(40ms);
        }
        EXPECT_TRUE(ran.empty()) << "1.96 s after the first action since";
        scheduler.advance(40ms);
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran.back().first, 50);
    }
}

TEST_F(SchedulerTest, DebouncerLongestWaitNeverCutsTheQuietDelayShort)
{
    std::vector<int> ran;
    // The longest wait is shorter than the quiet delay here. The longer of the two wins: the
    // action runs at 500 ms, not at 200 ms.
    Debouncer debouncer(scheduler, 500ms, 200ms);
    debouncer.schedule([&] { ran.push_back(1); });
    scheduler.advance(499ms);
    EXPECT_TRUE(ran.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(LiveScheduler, RunsOnTheMainThreadEventLoop)
{
    bool ran = false;
    Scheduler::live().schedule(0ms, [&] { ran = true; });
    // Even a zero delay does not run the call inside `schedule`; it waits for the event loop. The
    // returned handle is dropped here, which does not cancel the call.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return ran; }));

    bool cancelledRan = false;
    bool marker = false;
    Scheduler::live().schedule(0ms, [&] { cancelledRan = true; }).cancel();
    // Scheduled after the cancelled call with the same delay, so once the marker has run, the
    // cancelled call's turn has passed and its absence means something.
    Scheduler::live().schedule(0ms, [&] { marker = true; });
    EXPECT_TRUE(test::runEventLoopUntil([&] { return marker; }));
    EXPECT_FALSE(cancelledRan);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
