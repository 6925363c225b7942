/*
 * Pins down which child a cancellation owner cancels: the one attached last, never one it
 * replaced, and a newcomer at once if the cancel came earlier. The second test races attach()
 * against cancel() on two threads and accepts either order.
 */
#include "services/runtime/QuirnCancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

struct CountingInvocation final : QuirnCancellableInvocation {
    void cancel() override { ++cancels; }
    // Atomic because the count may rise on the cancelling thread or, through attach(), on the
    // test's own thread.
    std::atomic<int> cancels{0};
};

TEST(QuirnCancellationOwnerTest, CancelReachesWhicheverChildIsAttached)
{
    QuirnCancellationOwner owner;
    EXPECT_TRUE(owner.checkCancellation());

    auto first = std::make_shared<CountingInvocation>();
    auto second = std::make_shared<CountingInvocation>();
    owner.attach(first);
    owner.attach(second);
    EXPECT_EQ(first->cancels, 0) << "a replaced child is released, not cancelled";

    owner.cancel();
    EXPECT_EQ(first->cancels, 0);
    EXPECT_EQ(second->cancels, 1);
    EXPECT_FALSE(owner.checkCancellation());

    // Once cancelled, every later child is stopped as it attaches.
    auto late = std::make_shared<CountingInvocation>();
    owner.attach(late);
    EXPECT_EQ(late->cancels, 1);
    owner.cancel();
    EXPECT_EQ(late->cancels, 2) << "the child stays attached";
}

TEST(QuirnCancellationOwnerTest, ConcurrentAttachAndCancelNeverMissAChild)
{
    // Whichever comes first, a child attached around a cancel is cancelled.
    for (int round = 0; round < 200; ++round) {
        QuirnCancellationOwner owner;
        auto child = std::make_shared<CountingInvocation>();
        std::thread canceller([&] { owner.cancel(); });
        owner.attach(child);
        canceller.join();
        // At least one rather than exactly one: the cancel may land before or after the attach,
        // and the join has let it finish before the count is read.
        ASSERT_GE(child->cancels, 1) << "round " << round;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
