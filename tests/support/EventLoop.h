#pragma once

#include <chrono>
#include <functional>

namespace scrivlet::test {

// Runs the main thread's event loop until `condition` holds or `bound` of real
// time passes; returns whether it held. The bound only guards against a hang:
// tests that wait on time use the fake clock and scheduler instead.
bool runEventLoopUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(5));

// Delivers the calls already posted to the main thread.
void drainPostedEvents();

} // namespace scrivlet::test
