/*
 * Runs calls after a delay and merges bursts of them into one. schedule() wraps the call with
 * state shared with its Handle and gives it to enqueue(), which the live scheduler implements with
 * a single-shot timer on the main thread. A Debouncer keeps one pending action and one handle:
 * each schedule() replaces both, and the timer ends in the same flush() that callers may use to
 * run the action early.
 */
#include "foundation/Scheduler.h"

#include "foundation/MainThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace scrivlet {

std::chrono::milliseconds durationFromSeconds(double seconds)
{
    constexpr double kLongest = 24.0 * 60 * 60;
    // Written as a negation so that NaN gives zero too.
    if (!(seconds > 0)) {
        return std::chrono::milliseconds::zero();
    }
    // The cap of one day comes before the cast, so infinity fits the integer. Rounding up keeps
    // 0.0001 seconds from becoming no delay: it gives 1 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, kLongest) * 1000)));
}

void Scheduler::Handle::cancel()
{
    if (state_) {
        // The queued function stays queued and finds this flag when it fires.
        state_->cancelled = true;
    }
}

bool Scheduler::Handle::isPending() const
{
    return state_ && !state_->cancelled && !state_->ran;
}

Scheduler::Handle Scheduler::schedule(Duration delay, std::function<void()> call)
{
    Handle handle;
    handle.state_ = std::make_shared<Handle::State>();
    enqueue(delay, [state = handle.state_, call = std::move(call)] {
        // Marked as run before the call starts, so isPending() is already false inside it and a
        // second firing does nothing.
        if (state->cancelled || state->ran.exchange(true)) {
            return;
        }
        call();
    });
    return handle;
}

namespace {

class LiveScheduler final : public Scheduler {
public:
    MonotonicTime now() const override { return Clock::live().monotonicNow(); }

protected:
    void enqueue(Duration delay, std::function<void()> fire) override
    {
        requireMainThread();
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
    }
};

} // namespace

Scheduler& Scheduler::live()
{
    static LiveScheduler scheduler;
    return scheduler;
}

void Debouncer::schedule(std::function<void()> action)
{
    handle_.cancel();
    const MonotonicTime now = scheduler_.now();
    // Only the first action of a burst sets the deadline. With a delay of 100 ms and a longest
    // wait of 250, calls at 0, 80, 160 and 240 ms wait 100, 100, 90 and 10, so the last action
    // runs at 250.
    if (!pending_ && longestWait_) {
        deadline_ = now + std::max(*longestWait_, delay_);
    }
    pending_ = std::move(action);
    Scheduler::Duration wait = delay_;
    if (deadline_) {
        const auto left = std::chrono::ceil<Scheduler::Duration>(*deadline_ - now);
        // A deadline already passed gives a wait of zero.
        wait = std::clamp(left, Scheduler::Duration(0), delay_);
    }
    handle_ = scheduler_.schedule(wait, [this] { flush(); });
}

void Debouncer::cancel()
{
    handle_.cancel();
    pending_ = nullptr;
    deadline_.reset();
}

bool Debouncer::flush()
{
    handle_.cancel();
    deadline_.reset();
    if (!pending_) {
        return false;
    }
    // The action may schedule again; take it out first.
    std::function<void()> action = std::move(pending_);
    // A moved-from std::function has no specified content, so it is emptied explicitly for the
    // `pending_` tests.
    pending_ = nullptr;
    action();
    return true;
}

} // namespace scrivlet
