#pragma once

#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// A delay given in seconds as whole milliseconds, rounded up; negative and NaN
// count as 0, and anything beyond a day (no caller comes near) as a day, so
// the sum with a clock reading can never overflow.
std::chrono::milliseconds durationFromSeconds(double seconds);

// Runs a call after a delay. Every delay, debounce and expiry goes through an
// injected Scheduler so tests advance time by hand instead of sleeping.
class Scheduler {
public:
    using Duration = std::chrono::milliseconds;

    // A scheduled call. Cancelling is idempotent; a cancelled call never runs.
    class Handle {
    public:
        Handle() = default;
        void cancel();
        bool isPending() const;

    private:
        friend class Scheduler;
        struct State {
            std::atomic<bool> cancelled{false};
            std::atomic<bool> ran{false};
        };
        std::shared_ptr<State> state_;
    };

    virtual ~Scheduler() = default;

    Handle schedule(Duration delay, std::function<void()> call);

    // The monotonic time on which the delays count.
    virtual MonotonicTime now() const = 0;

    // Timers of the main thread's event loop: calls run on the main thread.
    // Schedule only from the main thread.
    static Scheduler& live();

protected:
    // Runs `fire` once after `delay`; `fire` itself skips a cancelled call.
    virtual void enqueue(Duration delay, std::function<void()> fire) = 0;
};

// Keeps the last action given and runs it once the delay passes without a new
// one. Used for save debounces; `flush` runs a pending action at once (quit).
// With a longest wait, a steady stream of actions cannot put it off for ever:
// the pending action also runs once that long has passed since the first
// action given after the last one ran or was cancelled.
class Debouncer {
public:
    // How long a document save may be put off while changes keep coming, so
    // that steady typing still reaches the disk.
    static constexpr Scheduler::Duration kLongestSaveWait{2000};

    Debouncer(Scheduler& scheduler, Scheduler::Duration delay,
              std::optional<Scheduler::Duration> longestWait = std::nullopt)
        : scheduler_(scheduler), delay_(delay), longestWait_(longestWait)
    {
    }
    ~Debouncer() { cancel(); }

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Replaces any pending action and starts the delay again; the longest
    // wait goes on from the first action not yet run.
    void schedule(std::function<void()> action);
    // Drops the pending action; the next one starts a new longest wait.
    void cancel();
    bool isPending() const { return pending_ != nullptr; }
    // Runs the pending action now; false when there was none.
    bool flush();

private:
    Scheduler& scheduler_;
    Scheduler::Duration delay_;
    std::optional<Scheduler::Duration> longestWait_;
    Scheduler::Handle handle_;
    std::function<void()> pending_;
    std::optional<MonotonicTime> deadline_;  // while an action is pending under a longest wait
};

} // namespace scrivlet
