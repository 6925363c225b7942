/*
 * Runs a proof of a process's identity on a serial queue while a main-thread coroutine awaits the
 * answer, with a timer that answers in its place when the proof is late. validate stores a Job as
 * the outstanding one and suspends; the timer, the worker's posted result and the destructor go
 * through deliver, where the first answer wins. The validator owns State and the callbacks hold
 * weak pointers to it, so one that runs after destruction finds no state and does nothing.
 */
#include "services/launcher/LauncherCodeIdentityValidator.h"

#include "foundation/MainThread.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <optional>
#include <utility>

namespace scrivlet {

namespace {

// Longer than any caller waits; keeps the deadline arithmetic finite.
constexpr double kLongestTimeout = 86'400.0;

} // namespace

// Touched only on the main thread.
struct LauncherCodeIdentityValidator::Job {
    MonotonicTime deadline;
    std::coroutine_handle<> waiter;
    std::optional<Attestation> answer;

    struct Awaiter {
        std::shared_ptr<Job> job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { job->waiter = handle; }
        Attestation await_resume() { return std::move(*job->answer); }
    };
};

struct LauncherCodeIdentityValidator::State {
    std::shared_ptr<Job> outstanding;
};

LauncherCodeIdentityValidator::LauncherCodeIdentityValidator(Work work, const Clock& clock, Scheduler& scheduler)
    : work_(std::move(work)),
      clock_(clock),
      scheduler_(scheduler),
      state_(std::make_shared<State>()),
      queue_(QString::fromLatin1(kQueueLabel))
{
}

LauncherCodeIdentityValidator::~LauncherCodeIdentityValidator()
{
    // A caller still waiting would otherwise never resume.
    if (state_->outstanding) {
        deliver(state_->outstanding, Attestation::timedOut());
    }
}

bool LauncherCodeIdentityValidator::isBusy() const
{
    requireMainThread();
    return state_->outstanding != nullptr;
}

// Resumes the caller once, from the event loop rather than inside whoever
// delivers the answer.
void LauncherCodeIdentityValidator::deliver(const std::shared_ptr<Job>& job, Attestation attestation)
{
    if (job->answer) {
        return;
    }
    job->answer = std::move(attestation);
    postToMainThread([job] {
        if (job->waiter) {
            // Clearing the handle before resuming keeps the coroutine from being resumed a second
            // time.
            std::exchange(job->waiter, nullptr).resume();
        }
    });
}

QCoro::Task<LauncherCodeIdentityValidator::Attestation> LauncherCodeIdentityValidator::validate(
    IdentityRequest request, double timeout)
{
    requireMainThread();
    if (!std::isfinite(timeout) || timeout <= 0) {
        co_return Attestation::timedOut();
    }
    if (state_->outstanding) {
        co_return Attestation::busy();
    }
    timeout = std::min(timeout, kLongestTimeout);
    auto job = std::make_shared<Job>();
    job->deadline = clock_.monotonicNow() +
                    std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::duration<double>(timeout));
    state_->outstanding = job;

    // Rounded up, so the timer is not set shorter than the timeout.
    const auto timer = std::chrono::ceil<Scheduler::Duration>(std::chrono::duration<double>(timeout));
    scheduler_.schedule(timer, [weakState = std::weak_ptr<State>(state_), job] {
        const auto state = weakState.lock();
        // Matching the job keeps a timer left from an earlier call away from a later one. The job
        // stays outstanding after the timeout, since its proof may still be running.
        if (state && state->outstanding == job) {
            deliver(job, Attestation::timedOut());
        }
    });

    queue_.async([work = work_, request = std::move(request), deadline = job->deadline, clock = &clock_,
                  weakState = std::weak_ptr<State>(state_), job] {
        // A proof that waited in the queue past its deadline is not started.
        Attestation result = clock->monotonicNow() >= deadline ? Attestation::timedOut() : work(request);
        postToMainThread([weakState, job, clock, result = std::move(result)]() mutable {
            const auto state = weakState.lock();
            if (!state) {
                return;
            }
            // This frees the validator for the next request. After a timeout the caller already
            // has its answer, and deliver drops this second one.
            if (state->outstanding == job) {
                state->outstanding.reset();
            }
            // Late work is no answer: the deadline decides, not which call ran first.
            deliver(job, clock->monotonicNow() >= job->deadline ? Attestation::timedOut() : std::move(result));
        });
    });

    // Named, not a temporary: GCC 12 mishandles temporaries in a co_await expression.
    Job::Awaiter answer{job};
    Attestation attestation = co_await answer;
    co_return attestation;
}

} // namespace scrivlet
