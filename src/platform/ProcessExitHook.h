#pragma once

#include <functional>

namespace scrivlet {

// Runs an action when the process ends through exit() while the hook is
// armed: the toolkit's X11 connection calls exit(1) when the display goes
// away, past the event loop and every orderly way out. The action runs only
// on the thread that armed the hook, at most once. One hook per process; it
// is disarmed when it goes, before what the action touches is destroyed.
class ProcessExitHook final {
public:
    explicit ProcessExitHook(std::function<void()> action);
    ~ProcessExitHook();

    ProcessExitHook(const ProcessExitHook&) = delete;
    ProcessExitHook& operator=(const ProcessExitHook&) = delete;

    // False when another hook is armed already.
    bool isArmed() const { return armed_; }

private:
    bool armed_ = false;
};

} // namespace scrivlet
