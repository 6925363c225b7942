#include "QuirnGenerationService.h"

#include "foundation/Log.h"
#include "foundation/MainThreadCompletion.h"

#include <map>
#include <vector>

namespace scrivlet {

struct QuirnGenerationService::State {
    std::mutex lock;
    bool cleanupUncertain = false;
    bool shuttingDown = false;
    // Cleared when the service goes; a call still waiting on its
    // registration hook then finds nothing to queue on.
    SerialQueue* queue = nullptr;
    // Every invocation registered and not yet run to its end.
    std::map<const QuirnInvocation*, std::shared_ptr<QuirnInvocation>> pending;

    std::vector<std::shared_ptr<QuirnInvocation>> pendingInvocations()
    {
        std::vector<std::shared_ptr<QuirnInvocation>> invocations;
        for (const auto& [identity, invocation] : pending) {
            invocations.push_back(invocation);
        }
        return invocations;
    }
};

namespace {

// Whether two paths are the same text up to Unicode canonical equivalence.
bool canonicallyEqual(const QString& left, const QString& right)
{
    return left.normalized(QString::NormalizationForm_D) == right.normalized(QString::NormalizationForm_D);
}

std::unexpected<GenerationError> failWith(GenerationError error)
{
    return std::unexpected(std::move(error));
}

} // namespace

QuirnGenerationService::QuirnGenerationService(Options options)
    : options_(std::move(options)),
      state_(std::make_shared<State>()),
      queue_(QString::fromLatin1(Log::kSubsystem) + QStringLiteral(".quirn.generate"))
{
    state_->queue = &queue_;
}

QuirnGenerationService::~QuirnGenerationService()
{
    std::lock_guard lock(state_->lock);
    state_->queue = nullptr;
    // The queue's own destruction then runs what is queued and joins.
}

QCoro::Task<QuirnGenerationService::Result> QuirnGenerationService::generate(
    QuirnGenerationRequest request, ExecutableReference executable, std::optional<ImprovementProjectReference> project,
    std::optional<QuirnLaunchDescriptor> launch, std::shared_ptr<QuirnCancellationOwner> cancellationOwner,
    std::optional<ImprovementManagedRepository> repository)
{
    // Nothing of the service is touched after the first suspension but these.
    const std::shared_ptr<State> state = state_;
    const Options options = options_;

    auto body = request.encoded();
    if (!body) {
        co_return failWith(body.error());
    }

    // A schema 2 or 3 request works inside its project folder, pinned now and
    // compared again right before the launch.
    std::optional<ImprovementProjectReference> pinned;
    if (request.schemaVersion() != 1) {
        if (!project) {
            project = ImprovementProjectReference::capture(request.projectDirectory);
        }
        if (!project || !request.projectDirectory || !canonicallyEqual(project->path, *request.projectDirectory) ||
            !project->isCurrent()) {
            co_return failWith(QuirnProtocolError::invalidRequest());
        }
        pinned = std::move(project);
    }

    const std::shared_ptr<QuirnCancellationOwner> owner =
        cancellationOwner ? std::move(cancellationOwner) : std::make_shared<QuirnCancellationOwner>();
    if (!owner->checkCancellation()) {
        co_return failWith(CancellationError{});
    }
    if (options.beforeRegistration) {
        // Held in a variable: GCC 12 mishandles temporaries in a co_await expression.
        QCoro::Task<void> hook = options.beforeRegistration();
        co_await hook;
    }
    if (!owner->checkCancellation()) {
        co_return failWith(CancellationError{});
    }

    auto invocation =
        std::make_shared<QuirnInvocation>(std::move(request), std::move(*body), std::move(executable),
                                          std::move(pinned), options, std::move(launch), std::move(repository));
    // A cancel that came earlier stops it at once.
    owner->attach(invocation);

    MainThreadCompletion<Result> completion;
    bool queued = false;
    {
        // Registration and queueing under the lock that cancel() and
        // beginShutdown() read under: every invocation that can still start a
        // child is either refused here or reachable through `pending`.
        std::lock_guard lock(state->lock);
        if (!state->shuttingDown && state->queue != nullptr) {
            state->pending.emplace(invocation.get(), invocation);
            state->queue->async([state, invocation, completion]() mutable {
                bool latched = false;
                {
                    std::lock_guard lock(state->lock);
                    latched = state->cleanupUncertain;
                }
                Result result =
                    latched ? Result(failWith(QuirnProtocolError::cleanupUnconfirmed())) : invocation->run();
                const bool uncertain = invocation->cleanupUncertain();
                {
                    std::lock_guard lock(state->lock);
                    state->cleanupUncertain = state->cleanupUncertain || uncertain;
                    state->pending.erase(invocation.get());
                }
                // Its descriptors go before the caller resumes.
                invocation.reset();
                completion.complete(std::move(result));
            });
            queued = true;
        }
    }
    if (!queued) {
        co_return failWith(CancellationError{});
    }
    Result result = co_await completion;
    co_return result;
}

void QuirnGenerationService::cancel()
{
    std::vector<std::shared_ptr<QuirnInvocation>> invocations;
    {
        std::lock_guard lock(state_->lock);
        invocations = state_->pendingInvocations();
    }
    for (const auto& invocation : invocations) {
        invocation->cancel();
    }
}

void QuirnGenerationService::beginShutdown()
{
    std::vector<std::shared_ptr<QuirnInvocation>> invocations;
    {
        std::lock_guard lock(state_->lock);
        state_->shuttingDown = true;
        invocations = state_->pendingInvocations();
    }
    for (const auto& invocation : invocations) {
        invocation->cancel();
    }
}

bool QuirnGenerationService::isCleanupUncertain() const
{
    std::lock_guard lock(state_->lock);
    return state_->cleanupUncertain;
}

} // namespace scrivlet
