/*
 * Raises real signals in the test process and checks that TerminationSignals reports them through
 * the event loop and gives the earlier actions back when it goes. Signal actions belong to the
 * whole process, so what one test left behind would reach the next.
 */
#include "platform/TerminationSignals.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

bool hasDefaultAction(int signalNumber)
{
    // With no new action given, sigaction just reports the current one.
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(TerminationSignals, EachSignalArrivesOnTheMainThreadAndTheDefaultsComeBack)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        std::vector<int> received;
        {
            TerminationSignals signals;
            // Must hold before the raise: under the default action the signal would end the test
            // process.
            ASSERT_TRUE(signals.isInstalled());
            QObject::connect(&signals, &TerminationSignals::terminationRequested,
                             [&](int number) { received.push_back(number); });
            ASSERT_EQ(::raise(signalNumber), 0) << "the process lives on";
            EXPECT_TRUE(received.empty()) << "nothing runs inside the handler";
            ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
            EXPECT_EQ(received, std::vector<int>{signalNumber});

            // Two more before the loop runs again: both are delivered.
            ::raise(signalNumber);
            ::raise(signalNumber);
            // One from before plus two now makes 3; merging equal signals would leave the count at
            // 2.
            ASSERT_TRUE(test::runEventLoopUntil([&] { return received.size() == 3; }));
        }
        EXPECT_TRUE(hasDefaultAction(signalNumber));
    }
}

// Under nohup a closed terminal must not end Scrivlet at all.
TEST(TerminationSignals, AHangUpIgnoredAtStartStaysIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Set before the watcher is constructed, as a process started under nohup would find it.
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, nullptr), 0);
    std::vector<int> received;
    {
        TerminationSignals signals;
        ASSERT_TRUE(signals.isInstalled());
        QObject::connect(&signals, &TerminationSignals::terminationRequested,
                         [&](int number) { received.push_back(number); });
        ASSERT_EQ(::raise(SIGHUP), 0);
        ::raise(SIGTERM);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
        // The hang-up was raised first, so it would have been listed ahead of SIGTERM had it been
        // caught.
        EXPECT_EQ(received, std::vector<int>{SIGTERM});
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::signal(SIGHUP, SIG_DFL);
}

// A copy ending anyway (waiting on a box that says why) ends at once on a
// request nobody would hear.
TEST(TerminationSignals, EndAtOnceFromNowOnGivesTheDefaultsBack)
{
    TerminationSignals signals;
    ASSERT_TRUE(signals.isInstalled());
    // The watcher is still alive here, so the defaults come from this call and not from its
    // destructor.
    TerminationSignals::endAtOnceFromNowOn();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_TRUE(hasDefaultAction(signalNumber)) << signalNumber;
    }
    // The statement runs in a child process, so the signal ends that one and not the test run.
    EXPECT_EXIT(::raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(TerminationSignals, OnlyOneWatcherPerProcess)
{
    TerminationSignals first;
    TerminationSignals second;
    EXPECT_TRUE(first.isInstalled());
    // The second one reports failure while the first keeps the signals.
    EXPECT_FALSE(second.isInstalled());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
