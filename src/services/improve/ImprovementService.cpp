/*
 * Runs Improve requests one at a time and turns each into a result, a cancellation or a worded
 * error. A request passes admission in runRequest, then the configuration gates in runAdmitted,
 * which hands it either to the legacy Claude backend or to runRuntime. The runtime path pins the
 * agent, finds the project folder, leases it, grants access where needed and then generates,
 * checking again after waits that nothing pinned has changed. The steps share one State, whose
 * cleanupUncertain flag, once set, refuses later requests and decides whether the lease is
 * released or kept. Cancellation travels through an owner object made for each request and polled
 * between steps.
 */
#include "ImprovementService.h"

#include "foundation/AppFolders.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/setup/AgentDiscoveryService.h"
#include "foundation/MainThreadCompletion.h"

#include <QPointer>

#include <mutex>
#include <system_error>

namespace scrivlet {

// Held by shared_ptr and copied into each request's coroutine frame, so a suspended request can
// still use the backends and flags after the service object is gone.
struct ImprovementService::State {
    QPointer<SettingsStore> settingsStore;
    std::unique_ptr<QuirnGenerationService> quirn;
    std::unique_ptr<ClaudeCodeService> legacy;
    std::function<ImprovementProjectCoordinator&()> projectCoordinator;
    std::function<void()> beforeConsumerPreparation;
    std::function<QCoro::Task<void>()> beforeDefaultEnrollment;
    std::optional<Environment> enrollmentEnvironment;
    std::function<ImprovementConfiguration(const AppSettings&, bool)> captureConfiguration;
    ImprovementServiceOperations operations;

    // Guards only operationCancellation: cancel() may come while a request waits.
    std::mutex cancellationLock;
    // Belongs to the request now running and is null between requests. cancel() reads it, so it is
    // only touched under the lock.
    std::shared_ptr<QuirnCancellationOwner> operationCancellation;

    // Main thread only.
    std::optional<Uuid> activeRequest;
    // A one-way latch: enrollment and generation can set it, and nothing here clears it. From then
    // on runRequest refuses every request made through this state.
    bool cleanupUncertain = false;
    // Set once by beginShutdown() and not cleared, so requests arriving later end as cancelled.
    bool shuttingDown = false;
    // Non-null only while a runtime request is between its last gate and the settling of its
    // lease. A legacy request has no ticket.
    std::shared_ptr<ImprovementCleanupTicket> cleanupTicket;

    // Gives the request its own owner, so a cancel aimed at an earlier request cannot carry over
    // into this one.
    std::shared_ptr<QuirnCancellationOwner> beginOperationCancellation()
    {
        auto owner = std::make_shared<QuirnCancellationOwner>();
        std::lock_guard lock(cancellationLock);
        // An earlier owner is dropped, not cancelled.
        operationCancellation = owner;
        return owner;
    }

    // Clears the slot only if it still holds this request's owner; an owner installed later stays
    // in place and can still be cancelled.
    void finishOperationCancellation(const std::shared_ptr<QuirnCancellationOwner>& owner)
    {
        std::lock_guard lock(cancellationLock);
        if (operationCancellation == owner) {
            operationCancellation.reset();
        }
    }

    // Signals the request's owner and both backends without asking which one is in use. It only
    // asks: the request ends by itself at its next check or when its backend returns.
    void cancel()
    {
        // The local copy keeps the owner alive if the request finishes meanwhile, and lets
        // owner->cancel() run after the lock is dropped, so code it triggers cannot deadlock on
        // this mutex.
        std::shared_ptr<QuirnCancellationOwner> owner;
        {
            std::lock_guard lock(cancellationLock);
            owner = operationCancellation;
        }
        if (owner) {
            owner->cancel();
        }
        legacy->cancel();
        quirn->cancel();
    }
};

namespace {

using Outcome = std::expected<ImprovementResult, ImprovementError>;
using RecoveryReason = ImprovementRecovery::Reason;
using Action = ImprovementRecovery::Action;

// The parameter type does the conversion, so a ScrivletError and a CancellationError can both be
// passed directly.
std::unexpected<ImprovementError> fail(ImprovementError error)
{
    return std::unexpected(std::move(error));
}

std::unexpected<ImprovementError> cancelled()
{
    return fail(CancellationError{});
}

// An error that also names the step the user should take, Settings or Setup here, and the agent
// concerned when one is known.
ScrivletError recovery(RecoveryReason reason, Action action, std::optional<QString> cli, QString message)
{
    return ScrivletError::improvementRecovery(
        ImprovementRecovery{.reason = reason, .cli = std::move(cli), .message = std::move(message), .action = action});
}

// Starts with a space because it is appended to a complete sentence.
const QString kSourceRetained = QStringLiteral(" Your source was retained.");

// A lease taken by a runtime request, released or kept as uncertain at its end.
struct RequestLease {
    // Set together with the token once a reservation succeeds. An empty token means there is
    // nothing to settle, and then this pointer must not be used.
    ImprovementProjectCoordinator* coordinator = nullptr;
    std::optional<ImprovementProjectCoordinator::Token> token;
};

using PreparationError = std::variant<CancellationError, QuirnSetupError>;
using Preparation = std::expected<AgentExecutableSnapshot, PreparationError>;

// The agent's executable pinned and its consumer configuration in place. Runs
// off the main thread; the owner carries the request's cancellation here.
Preparation prepareServiceConsumer(const ImprovementConfiguration& configuration, const QuirnCancellationOwner& owner,
                            const std::function<void()>& beforeConsumerPreparation,
                            const ImprovementServiceOperations& operations)
{
    // The hook runs before the first check, so a cancellation made during it is seen before any
    // work starts.
    if (beforeConsumerPreparation) {
        beforeConsumerPreparation();
    }
    if (!owner.checkCancellation()) {
        return std::unexpected(CancellationError{});
    }
    // Both must be set, and launch.consumerConfigDirectory too: runAdmitted has checked the first
    // two and runRuntime the third before coming here.
    const ImprovementExecutionSettings& execution = *configuration.execution;
    const QuirnLaunchDescriptor& launch = *configuration.launch;
    const auto missing = std::unexpected(PreparationError(QuirnSetupError::NativeMissing));
    const QString configuredPath = execution.nativeExecutablePath.value_or(QString());
    // A path was configured but no executable was captured for it. Stopping here means an explicit
    // choice is not replaced by whatever resolveAgent would find, which is therefore asked only
    // when the configured path is blank.
    if (!text::trimmed(configuredPath).isEmpty() && !configuration.nativeExecutable) {
        return missing;
    }
    const std::optional<AgentFamily> family = AgentFamilies::fromRawValue(execution.cli);
    if (!family || !launch.isCurrent()) {
        return missing;
    }
    // The executable captured with the configuration wins; the agent is looked up by family only
    // when there is none.
    const std::optional<ExecutableReference> executable = configuration.nativeExecutable
                                                              ? configuration.nativeExecutable->executable
                                                              : operations.resolveAgent(*family, configuredPath);
    if (!executable) {
        return missing;
    }
    // Captured afresh and compared with the configuration's snapshot, so an agent that changed
    // since the settings were read is refused as missing rather than run.
    const std::optional<AgentExecutableSnapshot> snapshot = AgentExecutableSnapshot::capture(*executable);
    if (!snapshot || (configuration.nativeExecutable && *snapshot != *configuration.nativeExecutable)) {
        return missing;
    }
    // Uses the path from the fresh snapshot, so the written configuration and the later checks
    // refer to the same executable.
    const auto prepared =
        operations.prepareConsumerConfiguration(*launch.consumerConfigDirectory, execution.cli, snapshot->executable);
    // An error that is not a QuirnSetupError is reported as OutcomeUnknown, because the
    // preparation may have got part of the way. If the cause was a cancellation, runRuntime sees
    // that from the owner.
    if (!prepared) {
        const auto* setup = std::get_if<QuirnSetupError>(&prepared.error());
        return std::unexpected(PreparationError(setup ? *setup : QuirnSetupError::OutcomeUnknown));
    }
    // Checked before the snapshot, so a request cancelled during the preparation reports the
    // cancellation and not a missing agent.
    if (!owner.checkCancellation()) {
        return std::unexpected(CancellationError{});
    }
    // The preparation took time, and the executable may have been replaced while it ran.
    if (!snapshot->isCurrent()) {
        return missing;
    }
    return *snapshot;
}

// Moves the blocking preparation to its own thread and resumes when it completes. The parameters
// are taken by value because the coroutine outlives the call that started it.
QCoro::Task<Preparation> prepareDetached(ImprovementConfiguration configuration,
                                         std::shared_ptr<QuirnCancellationOwner> owner,
                                         std::function<void()> beforeConsumerPreparation,
                                         ImprovementServiceOperations operations)
{
    std::optional<MainThreadCompletion<Preparation>> done;
    try {
        // Captures copies, including a share of the owner, so the thread's work does not depend on
        // this frame. The completion is kept outside the try block so that only the start is
        // guarded, not the wait.
        done = completeOnOwnThread<Preparation>([=] {
            return prepareServiceConsumer(configuration, *owner, beforeConsumerPreparation, operations);
        });
    } catch (const std::system_error&) {
        // The thread could not be started, so the request gets an ordinary setup error instead of
        // an exception.
        co_return std::unexpected(PreparationError(QuirnSetupError::OutcomeUnknown));
    }
    Preparation prepared = co_await *done;
    co_return prepared;
}

// The runtime's "allow" grant of the managed folder, translated.
QCoro::Task<std::expected<void, ImprovementError>> enrollManagedFolder(
    std::shared_ptr<ImprovementService::State> state, std::shared_ptr<QuirnCancellationOwner> owner,
    ImprovementConfiguration configuration, ImprovementProjectReference reference,
    std::optional<AgentExecutableSnapshot> snapshot, std::optional<ImprovementManagedRepository> repository)
{
    const QString cli = configuration.execution->cli;
    // Words each setup error for the user. CleanupUnconfirmed also sets the latch, which later
    // makes runAdmitted mark the lease uncertain instead of releasing it.
    const auto setupError = [&](QuirnSetupError error) -> std::unexpected<ImprovementError> {
        switch (error) {
        case QuirnSetupError::CleanupUnconfirmed:
            state->cleanupUncertain = true;
            return fail(ScrivletError::cleanupUnconfirmed());
        case QuirnSetupError::OutcomeUnknown:
            return fail(ScrivletError::enrollmentFailure(guidance(QuirnSetupError::OutcomeUnknown) + kSourceRetained));
        default:
            return fail(setupFailure(error, cli));
        }
    };

    if (state->beforeDefaultEnrollment) {
        QCoro::Task<void> hook = state->beforeDefaultEnrollment();
        co_await hook;
    }
    if (!owner->checkCancellation()) {
        co_return cancelled();
    }
    const QuirnLaunchDescriptor& launch = *configuration.launch;
    // The last look before a grant is written. The hook may have suspended for a while, and a
    // grant for a folder or agent that has since changed would cover something the user did not
    // choose. The managed project must be set, which the caller ensures; the snapshot may be
    // absent.
    if (!launch.isCurrent() || !reference.isCurrent() || !configuration.managedProject->isCurrent(reference) ||
        (snapshot && !snapshot->isCurrent())) {
        co_return setupError(QuirnSetupError::ManagedProjectUnsafe);
    }
    if (repository && !repository->isCurrent()) {
        co_return setupError(QuirnSetupError::ManagedRepositoryUnsafe);
    }
    QCoro::Task<QuirnProjectPermission::AllowOutcome> granting = state->operations.allow(
        launch, reference, cli, ImprovementService::kEnrollmentTimeout, state->enrollmentEnvironment, owner,
        repository, snapshot);
    const QuirnProjectPermission::AllowOutcome allowed = co_await granting;
    // The error holds either a cancellation or a setup error, so once the first is ruled out
    // std::get cannot throw for a valid variant.
    if (!allowed) {
        if (std::holds_alternative<CancellationError>(allowed.error())) {
            co_return cancelled();
        }
        co_return setupError(std::get<QuirnSetupError>(allowed.error()));
    }
    // A call that returns can still report failure through its status. Both "allowed" and
    // "already_allowed" count as success, so repeating the enrollment for a folder is harmless.
    // With another status, grantSaved picks the wording, since a saved grant remains in the
    // configuration although setup failed.
    if (allowed->status != QStringLiteral("allowed") && allowed->status != QStringLiteral("already_allowed")) {
        co_return fail(ScrivletError::enrollmentFailure(
            (allowed->grantSaved ? QStringLiteral("A project grant was saved, but permission setup failed.")
                                 : QStringLiteral("Permission setup failed; no project grant was saved.")) +
            QStringLiteral(" Your source was retained. Inspect the private Quirn configuration before an explicit "
                           "retry.")));
    }
    co_return std::expected<void, ImprovementError>();
}

// Everything from the consumer preparation to the generation, once the ticket is
// held. The lease it takes is left in `lease` for the caller's bookkeeping.
QCoro::Task<Outcome> runRuntime(std::shared_ptr<ImprovementService::State> state,
                                std::shared_ptr<QuirnCancellationOwner> owner, ImprovementConfiguration configuration,
                                QuirnGenerationRequest request, std::shared_ptr<RequestLease> lease)
{
    const ImprovementExecutionSettings execution = *configuration.execution;
    const QString cli = execution.cli;
    const QuirnLaunchDescriptor launch = *configuration.launch;

    // Stays empty when the launch has no consumer configuration directory; the later checks then
    // skip the agent.
    std::optional<AgentExecutableSnapshot> snapshot;
    if (launch.consumerConfigDirectory) {
        QCoro::Task<Preparation> preparing =
            prepareDetached(configuration, owner, state->beforeConsumerPreparation, state->operations);
        const Preparation prepared = co_await preparing;
        if (!prepared) {
            // The owner is asked as well as the error, because a cancellation during the
            // preparation can come back as a setup error. The user's cancel takes precedence.
            if (std::holds_alternative<CancellationError>(prepared.error()) || !owner->checkCancellation()) {
                co_return cancelled();
            }
            co_return fail(setupFailure(std::get<QuirnSetupError>(prepared.error()), cli));
        }
        snapshot = *prepared;
    }

    if (!owner->checkCancellation()) {
        co_return cancelled();
    }
    // A managed project is resolved to a reference now, while a custom one was captured with the
    // configuration and only needs to be still current. runAdmitted has made sure that one of the
    // two exists.
    ImprovementProjectReference reference;
    if (configuration.managedProject) {
        const auto resolved = configuration.managedProject->resolve();
        if (!resolved) {
            co_return fail(setupFailure(resolved.error(), cli));
        }
        reference = *resolved;
    } else {
        if (!configuration.project->isCurrent()) {
            co_return fail(setupFailure(QuirnSetupError::ManagedProjectUnsafe, cli));
        }
        reference = *configuration.project;
    }

    if (!owner->checkCancellation()) {
        co_return cancelled();
    }
    ImprovementProjectCoordinator& coordinator = state->projectCoordinator();
    // Reserved on the main thread before anything is done in the folder, so another request using
    // this coordinator cannot enter the same tree while this one waits below.
    const auto reserved = coordinator.reserve(reference);
    if (!reserved) {
        switch (reserved.error()) {
        case ImprovementProjectCoordinator::ReservationRejection::ProjectChanged:
            co_return fail(recovery(RecoveryReason::ConfigurationChanged, Action::Settings, cli,
                                    QStringLiteral("The selected project changed before dispatch. Select it again in "
                                                   "Settings. Your source was retained.")));
        // Concerns a folder leased earlier, not the one requested: while its place is unknown,
        // overlap cannot be ruled out for any project.
        case ImprovementProjectCoordinator::ReservationRejection::RetainedLocationUnknown:
            co_return fail(ScrivletError::improvementFailure(QStringLiteral(
                "Scrivlet cannot verify the location of an existing native Improve project. Its scope is unknown, "
                "so new native Improve requests are blocked. Wait for cleanup; if cleanup was unconfirmed, inspect "
                "the project and integrations before restarting. Your source was retained.")));
        case ImprovementProjectCoordinator::ReservationRejection::CleanupUnconfirmed:
            // Another run's lease stays until the process ends: said as that
            // run said it, never as something to wait for.
            co_return fail(ScrivletError::cleanupUnconfirmed());
        case ImprovementProjectCoordinator::ReservationRejection::Overlap:
            co_return fail(ScrivletError::improvementFailure(
                QStringLiteral("Another native Improve owns this project or an overlapping directory. Wait for its "
                               "cleanup before starting this attempt. Your source was retained.")));
        }
    }
    // Recorded at once, before the next exit. Each return below leaves the lease here for
    // runAdmitted to settle; a return before this line would leave the folder reserved.
    lease->coordinator = &coordinator;
    lease->token = *reserved;

    std::optional<ImprovementManagedRepository> repository;
    // Only codex in a managed project gets a prepared repository. For other agents and custom
    // projects it stays empty and is passed on that way.
    if (cli == QStringLiteral("codex") && configuration.managedProject) {
        const auto prepared = configuration.managedProject->prepareCodexRepository(
            reference, [owner]() -> std::expected<void, GenerationError> {
                // Lets the preparation stop at its own checkpoints when the request is cancelled.
                if (!owner->checkCancellation()) {
                    return std::unexpected(CancellationError{});
                }
                return {};
            });
        if (!prepared) {
            if (std::holds_alternative<CancellationError>(prepared.error())) {
                co_return cancelled();
            }
            // An error of another kind is treated as an unsafe repository, so the request stops
            // rather than going on without one.
            const auto* setup = std::get_if<QuirnSetupError>(&prepared.error());
            co_return fail(setupFailure(setup ? *setup : QuirnSetupError::ManagedRepositoryUnsafe, cli));
        }
        repository = *prepared;
    }

    // A custom project is granted only from Settings, never here.
    if (launch.consumerConfigDirectory && configuration.managedProject) {
        QCoro::Task<std::expected<void, ImprovementError>> enrolling =
            enrollManagedFolder(state, owner, configuration, reference, snapshot, repository);
        const auto enrolled = co_await enrolling;
        if (!enrolled) {
            co_return fail(enrolled.error());
        }
    }

    if (!owner->checkCancellation()) {
        co_return cancelled();
    }
    // Everything pinned is checked together once more after the waits above. Parts that do not
    // apply count as unchanged: for a custom project without a consumer directory, only the launch
    // and the reference decide.
    const bool unchanged = launch.isCurrent() && reference.isCurrent() && (!snapshot || snapshot->isCurrent()) &&
                           (!configuration.managedProject || configuration.managedProject->isCurrent(reference)) &&
                           (!repository || repository->isCurrent());
    if (!unchanged) {
        co_return fail(recovery(RecoveryReason::ConfigurationChanged, Action::Settings, cli,
                                QStringLiteral("The captured runtime, agent or project changed. Your source was "
                                               "retained. Inspect it before retrying.")));
    }

    // What the classifier needs to word a failure, collected before generation starts.
    const GenerationFailureContext context{
        .cli = cli,
        .requestedAttribution = configuration.requestedAttribution(),
        .externalRuntime = execution.effectiveRuntime() == ImprovementExecutionSettings::Runtime::External,
        .runtimeExecutablePath = launch.executable.path,
        .projectDirectory = request.projectDirectory.value_or(QString()),
    };
    // The generation service is passed by reference; this coroutine's share of the state keeps it
    // alive through the wait.
    QCoro::Task<QuirnGenerationService::Result> generating =
        state->operations.generate(*state->quirn, request, launch.executable, reference, launch, owner, repository);
    QuirnGenerationService::Result generated = co_await generating;
    if (generated) {
        co_return std::move(*generated);
    }
    ClassifiedGenerationFailure classified = classifyGenerationFailure(generated.error(), context);
    // The flag is only ever raised here, so a later, clean failure cannot undo an earlier
    // uncertain one.
    if (classified.cleanupUncertain) {
        state->cleanupUncertain = true;
    }
    co_return fail(std::move(classified.failure));
}

// After admission: the gates, the backend and, for the runtime, its bookkeeping.
QCoro::Task<Outcome> runAdmitted(std::shared_ptr<ImprovementService::State> state,
                                 std::shared_ptr<QuirnCancellationOwner> owner, QString userPrompt,
                                 ImprovementInstruction instruction, ImprovementConfiguration configuration,
                                 Uuid requestID)
{
    const std::optional<ImprovementExecutionSettings>& execution = configuration.execution;
    // Empty when no agent is configured; the recovery errors then carry no agent name.
    const std::optional<QString> cliOrNone = execution ? std::optional(execution->cli) : std::nullopt;

    // This gate comes first because the values tested below come from those settings. In
    // particular, a missing execution selects the legacy backend further down, which must not
    // happen just because the file could not be read.
    if (configuration.settingsProtected) {
        // Protected only because its folder cannot be written: no Settings
        // file needs repair, the folder needs to be writable.
        if (const SettingsStore* settings = state->settingsStore.data(); settings && settings->readOnlyFolder()) {
            co_return fail(ScrivletError::improvementFailure(
                settings->readOnlyFolder()->refusal(QStringLiteral("Improve")) + kSourceRetained));
        }
        co_return fail(recovery(RecoveryReason::SettingsProtected, Action::Settings, cliOrNone,
                                QStringLiteral("Repair the protected Settings file before improving. An unreadable "
                                               "backend selection cannot safely authorize a fallback.")));
    }
    if (const auto reason = configuration.unavailableReason()) {
        // The reason is expected without a closing full stop, since one is added here.
        co_return fail(recovery(RecoveryReason::ConfigurationChanged, Action::Settings, cliOrNone,
                                *reason + QStringLiteral(". Choose another agent explicitly.") + kSourceRetained));
    }
    if (configuration.requiresAgentSetup) {
        co_return fail(recovery(RecoveryReason::SetupRequired, Action::Setup, std::nullopt,
                                QStringLiteral("Set up an agent before improving. Your draft was retained; return "
                                               "and submit it explicitly when ready.")));
    }
    if (execution && !execution->hasValidModelSelection()) {
        co_return fail(recovery(RecoveryReason::ModelUnavailable, Action::Settings, execution->cli,
                                QStringLiteral("The agent\u2019s model selection changed or is inconsistent. Review "
                                               "it in Settings before improving. Your source was retained.")));
    }

    // Having no execution settings counts as choosing the legacy backend. This path takes neither
    // a lease nor a ticket, and its result has no metadata.
    if (!execution || execution->backend == ImprovementExecutionSettings::Backend::LegacyClaude) {
        QCoro::Task<ClaudeCodeService::Result> calling =
            state->legacy->improvePrompt(userPrompt, instruction, configuration.legacyClaudePath, owner);
        ClaudeCodeService::Result text = co_await calling;
        if (!text) {
            if (std::holds_alternative<CancellationError>(text.error())) {
                co_return cancelled();
            }
            co_return fail(std::get<ScrivletError>(text.error()));
        }
        co_return ImprovementResult{.text = std::move(*text), .metadata = std::nullopt, .incomplete = false};
    }

    const QString cli = execution->cli;
    // After this gate one of the two project kinds is set, which the request below and runRuntime
    // rely on when they dereference them.
    if (execution->executionMode != QStringLiteral("native") ||
        (!configuration.project && !configuration.managedProject)) {
        co_return fail(recovery(RecoveryReason::SetupRequired, Action::Setup, cli,
                                QStringLiteral("Set up this agent and approve its native access before improving. "
                                               "Your source was retained.")));
    }
    // Also guarantees that launch is set for runRuntime, which dereferences it unchecked.
    if (!configuration.launch || !configuration.launch->isCurrent()) {
        co_return fail(recovery(RecoveryReason::RuntimeUnavailable, Action::Settings, cli,
                                QStringLiteral("Select a compatible, unchanged runtime in Agent Settings. Your source "
                                               "was retained.")));
    }
    // Only a custom project can be checked here; a managed one is resolved later in runRuntime.
    if (configuration.project && !configuration.project->isCurrent()) {
        co_return fail(recovery(RecoveryReason::ConfigurationChanged, Action::Settings, cli,
                                QStringLiteral("The selected project changed before setup. Select it again in "
                                               "Settings. Your source was retained.")));
    }

    // modelSelection is filled in only when the effective selection is the agent's native default.
    // Otherwise it stays empty.
    const QuirnGenerationRequest request{
        .requestID = requestID,
        .cli = cli,
        .model = execution->model,
        .instructions = instruction.instructionText,
        .input = userPrompt,
        .timeoutSeconds = ImprovementService::kGenerationTimeout,
        .executionMode = QStringLiteral("native"),
        .projectDirectory = configuration.project ? configuration.project->path : configuration.managedProject->path,
        .modelSelection = execution->effectiveModelSelection().isNativeDefault()
                              ? std::optional(ImprovementModelSelection::nativeDefault())
                              : std::nullopt,
    };
    // The encoding is used only as a validity test and its result is dropped. Failing here costs
    // nothing, as no ticket or lease exists yet.
    if (!request.encoded()) {
        co_return fail(ScrivletError::improvementFailure(
            QStringLiteral("Choose a supported agent and model selection with valid input in Settings. Your source "
                           "was retained.")));
    }

    // Stored before the first wait of the runtime path, so that beginShutdown() can hand it out
    // while the request is suspended.
    const auto ticket = std::make_shared<ImprovementCleanupTicket>();
    state->cleanupTicket = ticket;
    // Shared with runRuntime, which fills it in, so the token can be read here whichever way that
    // coroutine returned.
    const auto lease = std::make_shared<RequestLease>();
    QCoro::Task<Outcome> running = runRuntime(state, owner, configuration, request, lease);
    Outcome outcome = co_await running;

    // Without a token the request ended before its reservation, for example cancelled during the
    // preparation, and there is nothing to give back. Otherwise the lease is released only if
    // cleanup is not in doubt.
    if (lease->token) {
        if (state->cleanupUncertain) {
            lease->coordinator->markUncertain(*lease->token);
        } else {
            lease->coordinator->release(*lease->token);
        }
    }
    // Finished after the lease is settled, so whoever waits on the ticket finds the coordinator up
    // to date. The argument is true when cleanup was confirmed, the reverse of the flag.
    ticket->finish(!state->cleanupUncertain);
    state->cleanupTicket.reset();
    co_return outcome;
}

// Admits a request or refuses it. Nothing suspends between the checks and the setting of
// activeRequest, and all of it runs on the main thread, so two requests cannot both pass.
QCoro::Task<Outcome> runRequest(std::shared_ptr<ImprovementService::State> state, QString userPrompt,
                                ImprovementInstruction instruction,
                                std::optional<ImprovementConfiguration> configuration, Uuid requestID,
                                std::function<ImprovementConfiguration()> snapshot)
{
    requireMainThread();
    if (state->shuttingDown) {
        co_return cancelled();
    }
    if (state->cleanupUncertain) {
        co_return fail(ScrivletError::cleanupUnconfirmed());
    }
    // Still set while a cancelled request winds down, so a new attempt has to wait for its cleanup
    // as well.
    if (state->activeRequest) {
        co_return fail(ScrivletError::improvementFailure(
            QStringLiteral("The previous Improve request is still finishing cleanup. Wait before starting a new "
                           "attempt.")));
    }
    const auto owner = state->beginOperationCancellation();
    state->activeRequest = requestID;

    // The snapshot is taken only if the caller brought no configuration. It must stay ahead of the
    // first co_await: the callback uses the service object, which may be gone after a suspension.
    ImprovementConfiguration captured = configuration ? std::move(*configuration) : snapshot();
    QCoro::Task<Outcome> running =
        runAdmitted(state, owner, std::move(userPrompt), std::move(instruction), std::move(captured), requestID);
    Outcome outcome = co_await running;

    // Reached for results, errors and cancellations alike, and only after runAdmitted has settled
    // the lease and ticket. Clearing activeRequest is what lets the next request in.
    state->finishOperationCancellation(owner);
    state->activeRequest.reset();
    co_return outcome;
}

} // namespace

// The operations used when the caller supplies none of its own.
ImprovementServiceOperations ImprovementServiceOperations::live()
{
    ImprovementServiceOperations operations;
    operations.resolveAgent = &AgentDiscoveryService::resolve;
    // Adapts the four-argument prepare to the three arguments the operation takes, leaving the
    // last one empty.
    operations.prepareConsumerConfiguration = [](const QString& directory, const QString& cli,
                                                 const ExecutableReference& nativeExecutable) {
        return QuirnConsumerConfiguration::prepare(directory, cli, nativeExecutable, std::nullopt);
    };
    operations.allow = &QuirnProjectPermission::allow;
    // Takes the service as an argument instead of capturing it, so the operation holds no pointer
    // that could outlive the service.
    operations.generate = [](QuirnGenerationService& quirn, QuirnGenerationRequest request,
                             ExecutableReference executable, std::optional<ImprovementProjectReference> project,
                             std::optional<QuirnLaunchDescriptor> launch,
                             std::shared_ptr<QuirnCancellationOwner> owner,
                             std::optional<ImprovementManagedRepository> repository) {
        return quirn.generate(std::move(request), std::move(executable), std::move(project), std::move(launch),
                              std::move(owner), std::move(repository));
    };
    return operations;
}

// Replaces each dependency the caller left empty with its default, so the request path can call
// them unchecked. The two hooks and the enrollment environment have no default and may stay empty.
// quirn must not be null, as cancel() and beginShutdown() dereference it.
ImprovementService::ImprovementService(SettingsStore* settingsStore, std::unique_ptr<QuirnGenerationService> quirn,
                                       ImprovementServiceDependencies dependencies)
    : state_(std::make_shared<State>())
{
    State& state = *state_;
    state.settingsStore = settingsStore;
    state.quirn = std::move(quirn);
    state.legacy = dependencies.legacy ? std::move(dependencies.legacy)
                                       : std::make_unique<ClaudeCodeService>(settingsStore);
    // Kept as a function, so the default shared coordinator is not looked up until a request
    // reserves a folder or the cleanup state is asked for.
    state.projectCoordinator = dependencies.projectCoordinator
                                   ? std::move(dependencies.projectCoordinator)
                                   : std::function<ImprovementProjectCoordinator&()>(
                                         [] -> ImprovementProjectCoordinator& {
                                             return ImprovementProjectCoordinator::shared();
                                         });
    state.beforeConsumerPreparation = std::move(dependencies.beforeConsumerPreparation);
    state.beforeDefaultEnrollment = std::move(dependencies.beforeDefaultEnrollment);
    state.enrollmentEnvironment = std::move(dependencies.enrollmentEnvironment);
    state.captureConfiguration =
        dependencies.captureConfiguration
            ? std::move(dependencies.captureConfiguration)
            : [](const AppSettings& settings, bool settingsProtected) {
                  // An empty folder name means there is none, and is passed on as nullopt rather
                  // than as an empty path.
                  const QString resources = appfolders::resourcesFolder();
                  return ImprovementConfiguration(
                      settings, settingsProtected,
                      resources.isEmpty() ? std::nullopt : std::optional<QString>(resources),
                      QuirnLaunchDescriptor::defaultConsumerConfigDirectory());
              };
    // Chosen one by one, so a caller can replace a single operation and keep the live versions of
    // the rest.
    const ImprovementServiceOperations live = ImprovementServiceOperations::live();
    ImprovementServiceOperations& operations = dependencies.operations;
    state.operations.resolveAgent = operations.resolveAgent ? operations.resolveAgent : live.resolveAgent;
    state.operations.prepareConsumerConfiguration = operations.prepareConsumerConfiguration
                                                        ? operations.prepareConsumerConfiguration
                                                        : live.prepareConsumerConfiguration;
    state.operations.allow = operations.allow ? operations.allow : live.allow;
    state.operations.generate = operations.generate ? operations.generate : live.generate;
}

// Gives up only the service's own share of the state; a request still suspended holds another.
ImprovementService::~ImprovementService() = default;

QuirnGenerationService::Options ImprovementService::generationOptions()
{
    return QuirnGenerationService::Options{
        .cancellationGrace = 15, .drainInterval = 1, .environment = std::nullopt, .beforeRegistration = {}};
}

ImprovementConfiguration ImprovementService::snapshotConfiguration() const
{
    requireMainThread();
    const State& state = *state_;
    if (!state.settingsStore) {
        // No document to read: nothing is known, so nothing may run unprotected.
        return state.captureConfiguration(AppSettings::makeDefault(), true);
    }
    // The second value becomes settingsProtected, which makes runAdmitted refuse the request
    // before it picks a backend.
    return state.captureConfiguration(state.settingsStore->settings(), state.settingsStore->isWriteProtected());
}

QCoro::Task<std::expected<ImprovementResult, ImprovementError>> ImprovementService::improvePrompt(
    QString userPrompt, ImprovementInstruction instruction, std::optional<ImprovementConfiguration> configuration,
    Uuid requestID)
{
    // Passes the state rather than the service. The callback does capture this, but QCoro::Task
    // starts running at once and runRequest calls it before its first suspension, while this call
    // is still on the stack.
    return runRequest(state_, std::move(userPrompt), std::move(instruction), std::move(configuration), requestID,
                      [this] { return snapshotConfiguration(); });
}

void ImprovementService::cancel()
{
    state_->cancel();
}

bool ImprovementService::cleanupUnconfirmed() const
{
    requireMainThread();
    // Also true when another user of the same coordinator left an uncertain lease. Such a lease
    // does not set this service's latch, so runRequest still admits requests, and reserve() then
    // rejects those that overlap that folder.
    return state_->cleanupUncertain || state_->projectCoordinator().holdsUncertainLease();
}

// Stops new requests, cancels the current one and returns the ticket that is finished once its
// cleanup is settled. The result is null when no runtime request is under way, so callers must
// allow for that.
std::shared_ptr<ImprovementCleanupTicket> ImprovementService::beginShutdown()
{
    requireMainThread();
    state_->shuttingDown = true;
    // Copied before cancelling, because a request that ends as a result resets the state's
    // pointer, and the caller would then get null.
    std::shared_ptr<ImprovementCleanupTicket> ticket = state_->cleanupTicket;
    state_->cancel();
    state_->quirn->beginShutdown();
    return ticket;
}

} // namespace scrivlet
