#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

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

    // Timers of the main thread's event loop: calls run on the main thread.
    // Schedule only from the main thread.
    static Scheduler& live();

protected:
    // Runs `fire` once after `delay`; `fire` itself skips a cancelled call.
    virtual void enqueue(Duration delay, std::function<void()> fire) = 0;
};

// Keeps the last action given and runs it once the delay passes without a new
// one. Used for save debounces; `flush` runs a pending action at once (quit).
class Debouncer {
public:
    Debouncer(Scheduler& scheduler, Scheduler::Duration delay) : scheduler_(scheduler), delay_(delay) {}
    ~Debouncer() { cancel(); }

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Replaces any pending action and starts the delay again.
    void schedule(std::function<void()> action);
    void cancel();
    bool isPending() const { return pending_ != nullptr; }
    // Runs the pending action now; false when there was none.
    bool flush();

private:
    Scheduler& scheduler_;
    Scheduler::Duration delay_;
    Scheduler::Handle handle_;
    std::function<void()> pending_;
};

} // namespace scrivlet
