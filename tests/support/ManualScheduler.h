#pragma once

#include "foundation/Scheduler.h"
#include "support/FakeClock.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace scrivlet::test {

// A Scheduler driven by a FakeClock: nothing runs until the test advances time,
// and then every call that falls due runs in order of its due time.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(FakeClock& clock) : clock_(clock) {}

    MonotonicTime now() const override { return clock_.monotonicNow(); }

    // Moves the clock forward by `by`, running due calls at their due times.
    void advance(std::chrono::milliseconds by);
    // Runs every call already due without moving the clock.
    void runDue() { advance(std::chrono::milliseconds(0)); }
    // Calls waiting to run, cancelled ones included.
    std::size_t queuedCount() const { return queue_.size(); }

protected:
    void enqueue(Duration delay, std::function<void()> fire) override;

private:
    struct Entry {
        MonotonicTime due;
        std::uint64_t order;
        std::function<void()> fire;
    };
    FakeClock& clock_;
    std::vector<Entry> queue_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace scrivlet::test
