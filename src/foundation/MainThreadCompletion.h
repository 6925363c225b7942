#pragma once

#include "foundation/MainThread.h"

#include <coroutine>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>

namespace scrivlet {

// Hands a value produced on a worker thread to a coroutine waiting on the
// main thread. complete() may run on any thread, before or after the
// coroutine starts waiting; the coroutine always resumes through the main
// thread's event loop, never inside complete(). Copies share one state; the
// first complete() wins.
template <typename T>
class MainThreadCompletion {
    struct State {
        std::mutex mutex;
        std::coroutine_handle<> waiter;
        std::optional<T> value;
    };

public:
    MainThreadCompletion() : state_(std::make_shared<State>()) {}

    void complete(T value) const
    {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) {
                return;
            }
            state_->value.emplace(std::move(value));
        }
        postToMainThread([state = state_] {
            std::coroutine_handle<> waiter;
            {
                std::lock_guard lock(state->mutex);
                waiter = std::exchange(state->waiter, nullptr);
            }
            if (waiter) {
                waiter.resume();
            }
        });
    }

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept
        {
            std::lock_guard lock(state->mutex);
            state->waiter = waiter;
            if (state->value) {
                // Completed before the wait began: its resumption may already
                // have run and found no waiter, so post one of our own.
                state->waiter = nullptr;
                postToMainThread([waiter] { waiter.resume(); });
            }
        }
        T await_resume() { return std::move(*state->value); }
    };

    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    std::shared_ptr<State> state_;
};

// Runs `work` on a short-lived thread of its own and hands its value to the
// coroutine waiting on the main thread. For blocking steps that are few and
// bounded (lookups, grants, probes, consumer configuration files), where a
// slot in a pool could wait behind others. Throws std::system_error when no
// thread can be started.
template <typename T, typename Work>
MainThreadCompletion<T> completeOnOwnThread(Work work)
{
    MainThreadCompletion<T> completion;
    auto owned = std::make_unique<Work>(std::move(work));
    std::thread([completion, owned = std::move(owned)]() mutable {
        T value = (*owned)();
        // What the work held (a child's descriptors among it) goes before the
        // caller resumes.
        owned.reset();
        completion.complete(std::move(value));
    }).detach();
    return completion;
}

// Completes on a later turn of the event loop: a coroutine started on the
// main thread that awaits it lets its caller return first, as a task started
// there would.
inline MainThreadCompletion<bool> nextTurnOfTheEventLoop()
{
    MainThreadCompletion<bool> turn;
    turn.complete(true);
    return turn;
}

} // namespace scrivlet
