#pragma once

#include "foundation/Clock.h"

#include <atomic>
#include <chrono>

namespace scrivlet::test {

// A clock that moves only when told. Advancing moves both clocks together.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Date start = Date(800'000'000.0)) : wall_(start.secondsSinceReferenceDate()) {}

    Date now() const override { return Date(wall_.load()); }
    MonotonicTime monotonicNow() const override { return MonotonicTime(std::chrono::nanoseconds(monotonic_.load())); }

    void advance(std::chrono::nanoseconds by)
    {
        monotonic_ += by.count();
        wall_ = wall_.load() + std::chrono::duration<double>(by).count();
    }
    // Moves the wall clock alone, as a user changing the system time would.
    void setNow(Date date) { wall_ = date.secondsSinceReferenceDate(); }

private:
    std::atomic<double> wall_;
    std::atomic<std::int64_t> monotonic_{1'000'000'000};
};

} // namespace scrivlet::test
