#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <poll.h>

// Waits that a signal does not cut short. The application handles SIGCHLD
// (platform/AdoptedChildReaper.h), and the kernel never restarts poll()
// after a handler ran, SA_RESTART or not: these go on after one for what is
// left of their bound, never for the whole bound again. Without Qt: the
// keeper program uses them too.
namespace scrivlet {

// poll() for at most `bound` (negative: no limit): what poll returned, but
// never an interruption.
inline int pollFor(pollfd* entries, nfds_t count, std::chrono::milliseconds bound)
{
    using namespace std::chrono;
    bound = std::min(bound, milliseconds(INT_MAX));
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        int timeout = -1;
        if (bound.count() >= 0) {
            const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
        }
        const int ready = ::poll(entries, count, timeout);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

// Sleeps the whole of `duration`.
inline void sleepFor(std::chrono::milliseconds duration)
{
    pollFor(nullptr, 0, std::max(duration, std::chrono::milliseconds(0)));
}

} // namespace scrivlet
