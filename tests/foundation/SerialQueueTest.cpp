/*
 * Checks that a serial queue runs its tasks one after another on a single worker thread, lets that
 * thread call back into the queue, and finishes queued work before it is destroyed.
 */
#include "foundation/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(SerialQueue, RunsTasksInOrderOnOneThread)
{
    std::vector<int> order;
    std::thread::id worker;
    bool sameThread = true;
    {
        // Declared after the variables its tasks write to, inside a block, so the worker is done
        // before the block ends and they can be read without a lock.
        SerialQueue queue(QStringLiteral("org.scrivlet.Scrivlet.test"));
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                if (i == 0) {
                    worker = std::this_thread::get_id();
                }
                sameThread = sameThread && std::this_thread::get_id() == worker;
                order.push_back(i);
            });
        }
        // Waits behind the 100 tasks already queued and hands back the closure's result, so the
        // last element is 99.
        const int last = queue.sync([&] { return order.back(); });
        EXPECT_EQ(last, 99);
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline)
{
    SerialQueue queue(QStringLiteral("org.scrivlet.Scrivlet.test"));
    std::vector<int> order;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Waiting here for the queue's own thread would deadlock; the closure runs at once
        // instead, so 1 is recorded before 2.
        queue.sync([&] { order.push_back(1); });
        order.push_back(2);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructionRunsWhatIsQueued)
{
    std::atomic<int> ran = 0;
    {
        SerialQueue queue(QStringLiteral("org.scrivlet.Scrivlet.test"));
        // The yield gives the destructor a chance to begin while tasks are still outstanding.
        queue.async([&] { std::this_thread::yield(); ++ran; });
        queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 2);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
