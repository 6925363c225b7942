#pragma once

#include "foundation/Date.h"

#include <chrono>

namespace scrivlet {

using MonotonicTime = std::chrono::steady_clock::time_point;

// Both clocks the system reads. Durations are measured on the monotonic one;
// dates recorded for the user come from the wall one. Inject a Clock wherever
// time matters so tests can drive it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;

    // The real clocks; safe from any thread.
    static const Clock& live();
};

} // namespace scrivlet
