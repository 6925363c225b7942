/*
 * Exercises how quitting waits for cleanup: a ticket records one boolean result and tells its
 * observers, and a coordinator gathers several tickets into a single reply. The coordinator cases
 * pass tickets to begin, finish them by hand and then drain posted events, because a reply to
 * finished tickets comes through the event loop and not from inside begin. Time is a fake clock
 * moved by hand, so the timeout can fire only where a case advances it.
 */
#include "services/improve/ImprovementShutdown.h"

#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Tickets = std::vector<std::shared_ptr<ImprovementCleanupTicket>>;

TEST(ImprovementCleanupTicketTest, FirstResultWinsAndObserversRunOnceInOrder)
{
    ImprovementCleanupTicket ticket;
    std::vector<std::pair<int, bool>> calls;
    ticket.observe([&](bool confirmed) { calls.emplace_back(1, confirmed); });
    ticket.observe([&](bool confirmed) { calls.emplace_back(2, confirmed); });
    EXPECT_FALSE(ticket.result().has_value());

    ticket.finish(false);
    ticket.finish(true);
    EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}}));
    EXPECT_EQ(ticket.result(), false);

    // A late observer hears the recorded result at once.
    ticket.observe([&](bool confirmed) { calls.emplace_back(3, confirmed); });
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls.back(), std::make_pair(3, false));
}

TEST(ImprovementCleanupTicketTest, ObserversRunOutsideTheLock)
{
    // An observer that touches the ticket again would deadlock under the lock.
    ImprovementCleanupTicket ticket;
    bool nested = false;
    ticket.observe([&](bool) {
        ticket.observe([&](bool confirmed) { nested = confirmed; });
        ticket.finish(false);
    });
    // The outer observer runs with the result already recorded, so its nested observe is answered
    // at once with true and its finish(false) is ignored. Had the nested call heard nothing or
    // false, the flag would stay false.
    ticket.finish(true);
    EXPECT_TRUE(nested);
}

TEST(ImprovementCleanupTicketTest, ConcurrentObserveAndFinishNeverLoseAnObserver)
{
    for (int round = 0; round < 200; ++round) {
        ImprovementCleanupTicket ticket;
        std::atomic<int> heard{0};
        std::thread finisher([&] { ticket.finish(true); });
        // The sum tells the failures apart: 1 is one call with true, 0 a lost observer, 2 a double
        // call and 100 a wrong result. The observer may run on either thread, hence the atomic.
        ticket.observe([&](bool confirmed) { heard += confirmed ? 1 : 100; });
        finisher.join();
        ASSERT_EQ(heard, 1) << "round " << round;
    }
}

class ImprovementShutdownCoordinatorTest : public ::testing::Test {
protected:
    // Declaration order matters: the scheduler is built on the clock and the coordinator on the
    // scheduler, and members are constructed in this order.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    ImprovementShutdownCoordinator coordinator{ImprovementShutdownCoordinator::kQuitTimeout, scheduler};
    std::vector<bool> replies;

    bool begin(const Tickets& tickets)
    {
        return coordinator.begin(tickets, [this](bool confirmed) { replies.push_back(confirmed); });
    }
    static Tickets makeTickets(int count)
    {
        Tickets tickets;
        for (int i = 0; i < count; ++i) {
            tickets.push_back(std::make_shared<ImprovementCleanupTicket>());
        }
        return tickets;
    }
};

TEST_F(ImprovementShutdownCoordinatorTest, NothingToWaitForReturnsFalseWithoutTimerOrReply)
{
    EXPECT_FALSE(begin({}));
    EXPECT_EQ(scheduler.queuedCount(), 0U);
    scheduler.advance(std::chrono::seconds(60));
    test::drainPostedEvents();
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(coordinator.isWaiting());
}

TEST_F(ImprovementShutdownCoordinatorTest, RepliesOnceAfterTheLastTicketWithTheCombinedOutcome)
{
    struct Case {
        const char* name;
        bool first;
        bool second;
        bool expected;
    };
    for (const Case& c : {Case{"both confirmed", true, true, true}, Case{"one unconfirmed", false, true, false},
                          Case{"last unconfirmed", true, false, false}}) {
        SCOPED_TRACE(c.name);
        // Each case needs its own coordinator, since one that has replied refuses another begin.
        test::FakeClock caseClock;
        test::ManualScheduler caseScheduler{caseClock};
        ImprovementShutdownCoordinator waiter{ImprovementShutdownCoordinator::kQuitTimeout, caseScheduler};
        std::vector<bool> got;
        auto tickets = makeTickets(2);
        ASSERT_TRUE(waiter.begin(tickets, [&](bool confirmed) { got.push_back(confirmed); }));

        // Even an unconfirmed first ticket brings no early reply, although the combined outcome
        // can then only be false.
        tickets[0]->finish(c.first);
        test::drainPostedEvents();
        EXPECT_TRUE(got.empty()) << "one ticket is still out";

        tickets[1]->finish(c.second);
        test::drainPostedEvents();
        EXPECT_EQ(got, std::vector<bool>{c.expected});
        EXPECT_FALSE(waiter.isWaiting());

        // The timer was cancelled: the timeout brings no second reply.
        caseScheduler.advance(std::chrono::seconds(20));
        test::drainPostedEvents();
        EXPECT_EQ(got.size(), 1U);
    }
}

TEST_F(ImprovementShutdownCoordinatorTest, TimeoutRepliesFalseAndLateResultsChangeNothing)
{
    auto tickets = makeTickets(2);
    ASSERT_TRUE(begin(tickets));
    tickets[0]->finish(true);
    test::drainPostedEvents();

    // 16,999 ms is one short of the timeout, and the next millisecond makes 17,000 and brings the
    // reply. One confirmed ticket does not help, as the other is still out.
    scheduler.advance(std::chrono::milliseconds(16'999));
    test::drainPostedEvents();
    EXPECT_TRUE(replies.empty());
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(replies, std::vector<bool>{false});

    tickets[1]->finish(true);
    test::drainPostedEvents();
    EXPECT_EQ(replies, std::vector<bool>{false});
}

TEST_F(ImprovementShutdownCoordinatorTest, AlreadySettledTicketRepliesAfterBeginReturns)
{
    auto tickets = makeTickets(1);
    tickets[0]->finish(true);
    // A finished ticket calls a new observer at once, so the coordinator has to put the reply off
    // to the event loop for the caller to see begin return true first.
    ASSERT_TRUE(begin(tickets));
    EXPECT_TRUE(replies.empty()) << "never replies from inside begin";
    test::drainPostedEvents();
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(ImprovementShutdownCoordinatorTest, SecondBeginKeepsTheFirstWaitAndSpentCoordinatorRefuses)
{
    auto first = makeTickets(1);
    ASSERT_TRUE(begin(first));
    bool secondReplied = false;
    auto second = makeTickets(1);
    // True here means that a wait is running, not that this call was taken up: its tickets and its
    // callback are both ignored.
    EXPECT_TRUE(coordinator.begin(second, [&](bool) { secondReplied = true; }));

    second[0]->finish(false);
    test::drainPostedEvents();
    EXPECT_TRUE(replies.empty()) << "the second call's tickets are not waited for";

    first[0]->finish(true);
    test::drainPostedEvents();
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_FALSE(secondReplied);

    auto third = makeTickets(1);
    // One coordinator serves one wait. After its reply, begin returns false even for a ticket that
    // is still open.
    EXPECT_FALSE(begin(third));
    third[0]->finish(true);
    test::drainPostedEvents();
    EXPECT_EQ(replies.size(), 1U);
}

TEST_F(ImprovementShutdownCoordinatorTest, ResultFromAnotherThreadReachesTheMainThread)
{
    auto tickets = makeTickets(1);
    ASSERT_TRUE(begin(tickets));
    std::thread worker([&] { tickets[0]->finish(true); });
    worker.join();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST(ImprovementShutdownCoordinatorLifetimeTest, ReleasedCoordinatorEndsTheWaitSilently)
{
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    bool replied = false;
    auto ticket = std::make_shared<ImprovementCleanupTicket>();
    {
        ImprovementShutdownCoordinator waiter{ImprovementShutdownCoordinator::kQuitTimeout, scheduler};
        ASSERT_TRUE(waiter.begin({ticket}, [&](bool) { replied = true; }));
    }
    // Both roads to a reply are tried once the coordinator is gone, first the ticket and then the
    // timer, while ticket and scheduler are still alive. Neither may run the callback.
    ticket->finish(true);
    test::drainPostedEvents();
    scheduler.advance(std::chrono::seconds(20));
    EXPECT_FALSE(replied);
}

TEST(ImprovementShutdownCoordinatorLogTest, OnlyAnUnconfirmedQuitIsLoggedAsAnError)
{
    test::LogCapture capture;
    ImprovementShutdownCoordinator::logQuitOutcome(true);
    EXPECT_TRUE(capture.entries().empty());
    // The capture was still empty after the confirmed outcome, so the single entry below comes
    // from this call.
    ImprovementShutdownCoordinator::logQuitOutcome(false);
    ASSERT_EQ(capture.entries().size(), 1U);
    EXPECT_EQ(capture.entries()[0].level, Log::Level::Error);
    EXPECT_EQ(capture.entries()[0].message, QStringLiteral("Quirn shutdown cleanup could not be confirmed before quit"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
