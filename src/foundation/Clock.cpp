/*
 * Serves real time from the standard system and steady clocks through one shared, stateless
 * object.
 */
#include "foundation/Clock.h"

namespace scrivlet {

namespace {

class LiveClock final : public Clock {
public:
    Date now() const override { return Date::fromSystemTime(std::chrono::system_clock::now()); }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const Clock& Clock::live()
{
    // Initialised once, on first use, even when threads race here.
    static const LiveClock clock;
    return clock;
}

} // namespace scrivlet
