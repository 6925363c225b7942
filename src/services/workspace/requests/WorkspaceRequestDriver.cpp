/*
 * Runs each Workspace request as a coroutine of its own and turns the answer of the provider
 * runner or the Improve service into a final event. Starting a request records what it holds; the
 * coroutine then waits one turn, makes the call, reports the outcome and has the request
 * forgotten. Cancelling marks the request's token and tells the runner or the service to stop,
 * while the final event still comes from the coroutine. The coroutine holds the shared state only
 * weakly while it waits, so the state can be destroyed during a call.
 */
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include "foundation/MainThread.h"
#include "foundation/MainThreadCompletion.h"

#include <chrono>

namespace scrivlet {

namespace {

// Cancellation is an outcome of its own, not a failure, and an ImprovementFailure keeps its
// metadata. The last return expects a ScrivletError to be all that is left: std::get would throw
// on any further alternative.
WorkspaceEvent failureEvent(const Uuid& requestID, const ImprovementError& error)
{
    if (std::holds_alternative<CancellationError>(error)) {
        return WorkspaceEvents::Cancelled{requestID};
    }
    if (const auto* failure = std::get_if<ImprovementFailure>(&error)) {
        return WorkspaceEvents::ImprovementFailed{requestID, WorkspaceFailure::from(failure->error), failure->metadata};
    }
    return WorkspaceEvents::Failed{requestID, WorkspaceFailure::from(std::get<ScrivletError>(error))};
}

WorkspaceEvent failureEvent(const Uuid& requestID, const ProviderRunError& error)
{
    if (const auto* scrivletError = std::get_if<ScrivletError>(&error)) {
        return WorkspaceEvents::Failed{requestID, WorkspaceFailure::from(*scrivletError)};
    }
    // Whatever is not a ScrivletError counts as a cancellation, so an alternative added to
    // ProviderRunError would be reported as Cancelled until it is handled here.
    return WorkspaceEvents::Cancelled{requestID};
}

} // namespace

WorkspaceRequestDriver WorkspaceRequestDriver::production(ProviderRunner& runner,
                                                          std::shared_ptr<ImprovementJobServicing> improvementService,
                                                          const Clock& clock)
{
    // Taken before the pointer is moved away below; afterwards the parameter is empty and the weak
    // pointer would never lock.
    const std::weak_ptr<ImprovementJobServicing> service = improvementService;
    auto live = std::make_shared<WorkspaceLiveRequests>(WorkspaceRunnerOperations::over(runner),
                                                        std::move(improvementService), clock);
    // Both functions share the one live state, and copies of the driver share it too. When the
    // last of them is gone the state goes with it, and the weak pointers held by running requests
    // expire.
    return WorkspaceRequestDriver{
        .start = [live](const WorkspaceOperation& operation, EventSink emit) { live->start(operation, std::move(emit)); },
        .cancel = [live](const Uuid& requestID) { live->cancel(requestID); },
        .improvementCleanupUnconfirmed =
            [service] {
                const std::shared_ptr<ImprovementJobServicing> held = service.lock();
                return held && held->cleanupUnconfirmed();
            },
    };
}

WorkspaceRunnerOperations WorkspaceRunnerOperations::over(ProviderRunner& runner)
{
    // The same token is passed to the run and later to the cancel, which is how a cancel finds its
    // run. Both functions refer to the runner without owning it.
    return WorkspaceRunnerOperations{
        .run = [&runner](Provider provider, QString binaryPath, QString prompt, Uuid token, CancelToken cancel,
                         std::function<void(const QString&)> onPartial) {
            return runner.run(std::move(provider), std::move(binaryPath), std::move(prompt), token, cancel,
                              std::move(onPartial));
        },
        .cancel = [&runner](const Uuid& token) { runner.cancel(token); },
    };
}

void WorkspaceRequestOwnership::registerOperation(const WorkspaceOperation& operation)
{
    if (const auto* run = std::get_if<WorkspaceOperation::ProviderInput>(&operation.input)) {
        targets[operation.requestID] = ProviderTarget{run->token};
        return;
    }
    targets[operation.requestID] = ImprovementTarget{true};
    // Replaces any earlier owner without stopping it; start() has to cancel that one first.
    improvementOwner = operation.requestID;
}

std::optional<WorkspaceRequestOwnership::Target> WorkspaceRequestOwnership::take(const Uuid& requestID)
{
    const auto found = targets.find(requestID);
    if (found == targets.end()) {
        return std::nullopt;
    }
    Target target = found->second;
    targets.erase(found);
    if (std::holds_alternative<ImprovementTarget>(target)) {
        // Ownership is read now, not from the flag stored at registration. If Improve A registers
        // and then B, the owner is B: taking A gives false and leaves B in place, while taking B
        // gives true and clears the owner.
        const bool owner = improvementOwner == requestID;
        if (owner) {
            improvementOwner.reset();
        }
        target = ImprovementTarget{owner};
    }
    return target;
}

WorkspaceLiveRequests::WorkspaceLiveRequests(WorkspaceRunnerOperations runner,
                                             std::shared_ptr<ImprovementJobServicing> improvementService,
                                             const Clock& clock)
    : runner_(std::move(runner)), improvementService_(std::move(improvementService)), clock_(clock)
{
}

void WorkspaceLiveRequests::start(const WorkspaceOperation& operation, WorkspaceRequestDriver::EventSink emit)
{
    requireMainThread();
    // A cancelled request keeps its entry until its coroutine has ended, so a start under the same
    // identifier is ignored until then.
    if (tasks_.contains(operation.requestID)) {
        return;
    }
    // Must come before the registration below. Once the new request is the owner, cancelling the
    // old one would find it no longer owning the service, and the service would not be told to
    // stop.
    if (operation.isImprovement() && ownership_.improvementOwner) {
        cancel(*ownership_.improvementOwner);
    }
    ownership_.registerOperation(operation);
    auto task = std::make_shared<RequestTask>();
    tasks_[operation.requestID] = task;
    run(weak_from_this(), std::move(task), operation, std::move(emit));
}

void WorkspaceLiveRequests::cancel(const Uuid& requestID)
{
    requireMainThread();
    // Taking the target makes a second cancel of the same request a no-op. The task stays in the
    // map, so the request still counts as running until its final event is out.
    const std::optional<WorkspaceRequestOwnership::Target> target = ownership_.take(requestID);
    if (!target) {
        return;
    }
    // The token is marked before the runner or service is told, so a result that arrives all the
    // same is reported as Cancelled.
    if (const auto found = tasks_.find(requestID); found != tasks_.end()) {
        found->second->cancel.cancel();
    }
    if (const auto* run = std::get_if<WorkspaceRequestOwnership::ProviderTarget>(&*target)) {
        runner_.cancel(run->token);
    } else if (std::get<WorkspaceRequestOwnership::ImprovementTarget>(*target).isCurrentOwner && improvementService_) {
        improvementService_->cancel();
    }
}

void WorkspaceLiveRequests::forget(const Uuid& requestID, const std::shared_ptr<RequestTask>& task)
{
    // A later start under the same identifier has a task of its own.
    if (const auto found = tasks_.find(requestID); found != tasks_.end() && found->second == task) {
        tasks_.erase(found);
    }
    // Also frees the Improve service's ownership after a normal end; otherwise the next Improve
    // would first cancel a request that is already over.
    ownership_.take(requestID);
}

QCoro::Task<> WorkspaceLiveRequests::run(std::weak_ptr<WorkspaceLiveRequests> weak, std::shared_ptr<RequestTask> task,
                                         WorkspaceOperation operation, WorkspaceRequestDriver::EventSink emit)
{
    const Uuid requestID = operation.requestID;
    // Named, not temporaries: GCC 12 mishandles temporaries in a co_await
    // expression.
    MainThreadCompletion<bool> turn = nextTurnOfTheEventLoop();
    co_await turn;

    std::optional<WorkspaceEvent> final;
    // A cancel that came during the waited turn ends the request before the service or the runner
    // is called.
    if (task->cancel.isCancelled()) {
        final = WorkspaceEvents::Cancelled{requestID};
    } else if (const auto* improve = std::get_if<WorkspaceOperation::ImprovementInput>(&operation.input)) {
        std::shared_ptr<WorkspaceLiveRequests> self = weak.lock();
        if (!self) {
            co_return;
        }
        const Clock& clock = self->clock_;
        const MonotonicTime startedAt = clock.monotonicNow();
        const Date now = clock.now();
        const ImprovementInstruction instruction{improve->instruction.id, improve->instruction.name,
                                                 improve->instruction.text, now, now};
        // Held by the coroutine itself, so the service outlives the call even if the shared state
        // is destroyed meanwhile.
        std::shared_ptr<ImprovementJobServicing> service = self->improvementService_;
        // Let go before the wait: a strong pointer kept across it would keep the state alive, and
        // the expiry check after it could never be true.
        self.reset();
        QCoro::Task<std::expected<ImprovementResult, ImprovementError>> call = service->improvePrompt(
            operation.submission.text, instruction, operation.improvementConfiguration, requestID);
        const std::expected<ImprovementResult, ImprovementError> outcome = co_await call;
        if (weak.expired()) {
            co_return;
        }
        // An error is reported as it is; a result only while the request
        // was not cancelled meanwhile.
        if (!outcome) {
            final = failureEvent(requestID, outcome.error());
        } else if (task->cancel.isCancelled()) {
            final = WorkspaceEvents::Cancelled{requestID};
        } else {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - startedAt).count();
            // Whole milliseconds, never below zero: a start at 2.000 s and an end at 3.250 s give
            // 1250.
            final = WorkspaceEvents::Improved{requestID, *outcome, std::max<std::int64_t>(elapsed, 0)};
        }
    } else {
        const auto& input = std::get<WorkspaceOperation::ProviderInput>(operation.input);
        std::shared_ptr<WorkspaceLiveRequests> self = weak.lock();
        if (!self) {
            co_return;
        }
        // Output that arrives once the request was cancelled or has ended is
        // not reported.
        auto onPartial = [weak, task, emit, requestID](const QString& text) {
            // The runner may hold this callback for as long as it likes without keeping the state
            // alive. The task is shared, so its flags can still be read after the request was
            // forgotten.
            if (!weak.expired() && !task->ended && !task->cancel.isCancelled()) {
                emit(WorkspaceEvents::Partial{requestID, text});
            }
        };
        QCoro::Task<ProviderRunOutcome> call = self->runner_.run(input.provider, input.executable.path, input.prompt,
                                                                 input.token, task->cancel, std::move(onPartial));
        // Needed until here because the runner's function is a member of the state; released
        // before the wait for the same reason as in the Improve branch.
        self.reset();
        const ProviderRunOutcome outcome = co_await call;
        if (weak.expired()) {
            co_return;
        }
        // The error is looked at before the token, as for an Improve: a cancelled run that ends in
        // a ScrivletError is reported as Failed, one that ends in a result as Cancelled.
        if (!outcome) {
            final = failureEvent(requestID, outcome.error());
        } else if (task->cancel.isCancelled()) {
            final = WorkspaceEvents::Cancelled{requestID};
        } else {
            final = WorkspaceEvents::Completed{requestID, outcome->text, outcome->durationMs, outcome->droppedBytes};
        }
    }

    // Set before the final event goes out, so output arriving while the sink handles that event is
    // dropped and no Partial follows the end.
    task->ended = true;
    emit(*final);
    // Locked again because the sink may have released the state. Forgetting comes last, so during
    // the final event the request still counts as running and cannot be started anew.
    if (const std::shared_ptr<WorkspaceLiveRequests> self = weak.lock()) {
        self->forget(requestID, task);
    }
}

} // namespace scrivlet
