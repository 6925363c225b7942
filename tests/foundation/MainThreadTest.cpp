/*
 * Checks how the main thread is told apart, and that work posted from another thread waits for the
 * event loop and then runs on the main thread in order.
 */
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(MainThread, KnowsWhichThreadIsMain)
{
    EXPECT_TRUE(isMainThread());
    bool onWorker = true;
    // The join orders the worker's write before the read below, so a plain bool is enough.
    std::thread([&] { onWorker = isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(MainThreadDeathTest, RequireAbortsOffTheMainThread)
{
    requireMainThread(); // fine here
    EXPECT_DEATH(std::thread([] { requireMainThread(); }).join(), "called off the main thread");
}

TEST(MainThread, PostedCallsRunOnTheMainThreadInOrder)
{
    // Changed only inside the posted calls, so no lock is needed while those run on the main
    // thread.
    std::vector<int> order;
    bool allOnMain = true;
    {
        SerialQueue queue(QStringLiteral("org.scrivlet.Scrivlet.test"));
        for (int i = 0; i < 5; ++i) {
            queue.async([&, i] {
                // Copies i, because the loop has ended by the time the call runs.
                postToMainThread([&, i] {
                    allOnMain = allOnMain && isMainThread();
                    order.push_back(i);
                });
            });
        }
    }
    EXPECT_TRUE(order.empty()) << "posted calls wait for the event loop";
    ASSERT_TRUE(test::runEventLoopUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
