/*
 * Keeps one action in a process-wide slot that an exit handler empties and runs. The constructor
 * fills the slot, the destructor clears it, and armedMutex guards every access.
 */
#include "platform/ProcessExitHook.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace scrivlet {

namespace {

struct Armed {
    std::function<void()> action;
    std::thread::id thread;
};

std::mutex armedMutex;
Armed* armed = nullptr;

void runArmedAction()
{
    std::function<void()> action;
    {
        const std::lock_guard lock(armedMutex);
        if (!armed || armed->thread != std::this_thread::get_id()) {
            return;
        }
        // Moved out under the lock but called after it is released: the mutex is not recursive, so
        // an action that destroys the hook would otherwise block on it in the destructor.
        action = std::move(armed->action);
        delete armed;
        armed = nullptr;
    }
    if (action) {
        action();
    }
}

} // namespace

ProcessExitHook::ProcessExitHook(std::function<void()> action)
{
    // std::atexit handlers cannot be removed: register one trampoline once
    // and arm or disarm what it runs.
    static const bool registered = std::atexit(&runArmedAction) == 0;
    const std::lock_guard lock(armedMutex);
    if (!registered || armed) {
        return;
    }
    armed = new Armed{std::move(action), std::this_thread::get_id()};
    armed_ = true;
}

ProcessExitHook::~ProcessExitHook()
{
    if (!armed_) {
        return;
    }
    const std::lock_guard lock(armedMutex);
    delete armed;
    armed = nullptr;
}

} // namespace scrivlet
