/*
 * Keeps delayed calls in an unsorted list and, while advancing, looks for the earliest one afresh
 * after each call, setting the fake clock to its due time first.
 */
#include "support/ManualScheduler.h"

#include <algorithm>

namespace scrivlet::test {

void ManualScheduler::enqueue(Duration delay, std::function<void()> fire)
{
    queue_.push_back(Entry{clock_.monotonicNow() + delay, nextOrder_++, std::move(fire)});
}

void ManualScheduler::advance(std::chrono::milliseconds by)
{
    const MonotonicTime target = clock_.monotonicNow() + by;
    for (;;) {
        auto next = std::min_element(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == queue_.end() || next->due > target) {
            break;
        }
        // Taken out before it runs, since the call may enqueue others and so move the vector's
        // storage.
        Entry entry = std::move(*next);
        queue_.erase(next);
        if (entry.due > clock_.monotonicNow()) {
            clock_.advance(entry.due - clock_.monotonicNow());
        }
        entry.fire();
    }
    if (target > clock_.monotonicNow()) {
        clock_.advance(target - clock_.monotonicNow());
    }
}

} // namespace scrivlet::test
