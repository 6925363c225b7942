/*
 * Checks, with the least possible effect, whether a connection really works: one path rereads a
 * private configuration for its grant, the other sends a fixed request through the Improve
 * service. Both check their conditions on the main thread, note the revision and generation, begin
 * a phase and suspend. On resuming they first make sure the coordinator still exists, then compare
 * what they noted with the present before recording anything, and end with finish(). The reasons
 * that block a test also serve as the check at its start.
 */
#include "AgentSetupCoordinator.h"

#include "foundation/MainThread.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "foundation/MainThreadCompletion.h"
#include "stores/SettingsStore.h"

#include <QPointer>

#include <utility>
#include <variant>

// Rechecking a grant whose outcome is unknown, and testing a saved target's
// connection with one bounded request.
namespace scrivlet {

namespace {

using Reason = ImprovementRecovery::Reason;

const QString kTestPrompt = QStringLiteral("Reply with a brief connection confirmation.");
const QString kTestInstructionName = QStringLiteral("Connection test");
const QString kTestInstructionText = QStringLiteral(
    "Return only a brief connection confirmation. Do not change files or call integrations for this test.");

// The status a test's end reads as; `cleanupUnconfirmed` tells of the one
// error that blocks every further operation.
AgentConnectionStatus statusOf(const std::expected<ImprovementResult, ImprovementError>& outcome,
                               bool& cleanupUnconfirmed)
{
    if (outcome) {
        // A partial answer counts as a failure, so a target never reads as connected on output
        // that was cut short.
        if (outcome->incomplete) {
            return AgentConnectionStatus::failed(
                QStringLiteral("The connection returned incomplete output. Test again only when ready."));
        }
        return AgentConnectionStatus::succeeded(outcome->metadata ? outcome->metadata->reportedModel : std::nullopt);
    }
    if (std::holds_alternative<CancellationError>(outcome.error())) {
        return AgentConnectionStatus::cancelled();
    }
    // Cancellation has to be handled before this point: std::get throws for an alternative the
    // variant does not hold, and only the two error forms are expected here.
    const ScrivletError& error = std::holds_alternative<ImprovementFailure>(outcome.error())
                                     ? std::get<ImprovementFailure>(outcome.error()).error
                                     : std::get<ScrivletError>(outcome.error());
    if (const std::optional<ImprovementRecovery> recovery = error.recovery()) {
        if (recovery->reason == Reason::NativePermission || recovery->reason == Reason::ProjectPermission) {
            return AgentConnectionStatus::permissionRequired();
        }
        if (recovery->reason == Reason::AuthenticationRequired) {
            return AgentConnectionStatus::authenticationRequired();
        }
    }
    if (error.kind() == ScrivletError::Kind::CleanupUnconfirmed) {
        // The flag is only ever set, never cleared, so the caller must start it at false.
        cleanupUnconfirmed = true;
    }
    // The test sends a fixed request of its own: no source of the user's to keep.
    return AgentConnectionStatus::failed(error.userMessageWithoutSource());
}

// An absent snapshot counts as not current, so a caller that passes this check may dereference the
// optional.
bool isCurrent(const std::optional<QuirnLaunchDescriptor>& launch)
{
    return launch && launch->isCurrent();
}

bool isCurrent(const std::optional<AgentExecutableSnapshot>& executable)
{
    return executable && executable->isCurrent();
}

} // namespace

std::optional<ImprovementTarget> AgentSetupCoordinator::firstEligibleTarget(const Uuid& targetID) const
{
    for (const ImprovementTarget& target : settingsStore_.eligibleImprovementTargets()) {
        if (target.id == targetID) {
            // Answers a copy, which testConnection() can hold across its suspension and compare
            // with a later lookup.
            return target;
        }
    }
    return std::nullopt;
}

ImprovementConfiguration AgentSetupCoordinator::captureTestConfiguration(const ImprovementTarget& target) const
{
    // Any saved target is tested as if it were the primary one. The store
    // builds every target's configuration that way, so where it looks for
    // the runtime and the private folders where the coordinator does, the
    // target's own configuration is the test's and is not derived again.
    if (SettingsStore::targetFolders() == SettingsStore::TargetFolders{resourceURL_, configDirectory_}) {
        return target.configuration;
    }
    // Puts the target into the primary slot of a copy of the settings. The removal mark is cleared
    // because it belongs to the real primary, not to the target under test, and the target's own
    // execution and legacy path replace the primary's.
    AppSettings settings = settingsStore_.settings();
    settings.improvementExecution = target.configuration.execution;
    settings.primaryImprovementTargetRemoved.reset();
    settings.claudeCodeCLIPath = target.configuration.legacyClaudePath;
    return ImprovementConfiguration(settings, target.configuration.settingsProtected, resourceURL_, configDirectory_);
}

std::optional<QString> AgentSetupCoordinator::unavailableTestConnectionReason(const Uuid& targetID) const
{
    requireMainThread();
    if (cleanupBlocked_) {
        return QStringLiteral("Cleanup is unconfirmed. Inspect native work before restarting Scrivlet.");
    }
    if (improveCleanupUnconfirmed()) {
        return ScrivletError::cleanupRefusalMessage();
    }
    if (!phase_.isIdle() || shuttingDown_) {
        return QStringLiteral("Wait for the current operation to finish.");
    }
    // The first reason that applies is answered, so the order decides what the user reads. The
    // search covers all targets, not just the eligible ones; a disabled or hidden agent thus gets
    // its own sentence below and is not reported as removed.
    const QList<ImprovementTarget> targets = settingsStore_.allImprovementTargets();
    const auto target =
        std::ranges::find_if(targets, [&](const ImprovementTarget& candidate) { return candidate.id == targetID; });
    if (target == targets.end()) {
        return QStringLiteral("This agent was removed.");
    }
    if (std::optional<QString> reason = target->configuration.unavailableReason()) {
        return reason;
    }
    if (!target->enabled || target->hidden) {
        return QStringLiteral("Enable and show this agent before testing its connection.");
    }
    if (target->configuration.settingsProtected) {
        if (const auto& folder = settingsStore_.readOnlyFolder()) {
            return folder->refusal(QStringLiteral("Test Connection"));
        }
        return QStringLiteral("Repair Settings before testing this connection.");
    }
    const auto& execution = target->configuration.execution;
    if (!execution || execution->backend != ImprovementExecutionSettings::Backend::Quirn) {
        return QStringLiteral("Connect an agent through setup to test its connection here.");
    }
    if (execution->effectiveRuntime() != ImprovementExecutionSettings::Runtime::Bundled) {
        return QStringLiteral("External Quirn manages its own native agent configuration. Use the bundled runtime "
                              "through agent setup for a connection test that can verify the native executable.");
    }
    // The last two checks use the configuration a test would run with, which can differ from the
    // target's own when the coordinator's folders are not the store's.
    const ImprovementConfiguration configuration = captureTestConfiguration(*target);
    if (!isCurrent(configuration.launch)) {
        return QStringLiteral("Select a compatible bundled runtime before testing this connection.");
    }
    if (!isCurrent(configuration.nativeExecutable)) {
        return QStringLiteral("Discover and reconnect this agent to capture its native executable before testing.");
    }
    return std::nullopt;
}

bool AgentSetupCoordinator::canTestConnection(const Uuid& targetID) const
{
    return !unavailableTestConnectionReason(targetID);
}

QCoro::Task<void> AgentSetupCoordinator::reconcileGrant(QString familyID)
{
    requireMainThread();
    if (!canStart()) {
        co_return;
    }
    const auto outcome = outcomes_.find(familyID);
    // Only an outcome still marked as unknown is reread. This and the other unmet conditions
    // before begin() return silently and leave the outcome as it is.
    if (outcome == outcomes_.end() || !outcome->second.needsReconciliation()) {
        co_return;
    }
    const auto discovery = std::ranges::find_if(
        discoveries_, [&](const AgentDiscoveryResult& result) { return result.id() == familyID; });
    if (discovery == discoveries_.end() || !isCurrent(discovery->executable)) {
        co_return;
    }
    const AgentExecutableSnapshot snapshot = *discovery->executable;
    const QString folder = managedFolderPath();
    if (!ImprovementManagedProject::traverse(folder, false, {})) {
        co_return;
    }
    const std::optional<ImprovementProjectReference> project = ImprovementProjectReference::capture(folder);
    if (!project) {
        co_return;
    }

    const QPointer<AgentSetupCoordinator> self(this);
    const std::shared_ptr<QuirnCancellationOwner> owner = begin(Phase::reconciling());
    const std::uint64_t token = generation_;
    const std::uint64_t revision = setupRevision();
    using Read = std::optional<bool>;  // none: the read failed or was cancelled
    // The reader takes copies and a shared owner but not the coordinator, so it can finish its
    // work even if the coordinator is destroyed meanwhile.
    MainThreadCompletion<Read> reading = completeOnOwnThread<Read>([directory = configDirectory_, familyID, snapshot,
                                                                    project = *project, owner]() -> Read {
        if (!owner->checkCancellation()) {
            return std::nullopt;
        }
        const auto inspected = QuirnConsumerConfiguration::inspect(directory, familyID, snapshot.executable, project);
        // The two levels differ: false means the file was read and holds no grant, while none
        // means there is no answer at all.
        return inspected ? std::optional(inspected->allowed) : std::nullopt;
    });
    const Read allowed = co_await reading;
    // Tested before any member is touched, since the coordinator may have been destroyed during
    // the wait.
    if (!self) {
        co_return;
    }
    if (!allowed) {
        setIssue(QStringLiteral(
            "The private configuration could not be reconciled. It was preserved; inspect it before retrying."));
    } else if (generation_ == token && setupRevision() == revision && snapshot.isCurrent() &&
               project->isCurrent()) {
        // Reached only while the generation, revision, executable and folder are those the read
        // began with. Otherwise the outcome stays unknown and can be rechecked.
        setOutcome(familyID, AgentSetupOutcome::reconciled(*allowed));
    }
    finish(owner);
}

QCoro::Task<void> AgentSetupCoordinator::testConnection(Uuid targetID)
{
    requireMainThread();
    if (!canStart()) {
        co_return;
    }
    if (std::optional<QString> reason = unavailableTestConnectionReason(targetID)) {
        setIssue(std::move(reason));
        co_return;
    }
    const std::optional<ImprovementTarget> target = firstEligibleTarget(targetID);
    if (!target || !target->configuration.execution ||
        target->configuration.execution->backend != ImprovementExecutionSettings::Backend::Quirn) {
        co_return;
    }
    const std::uint64_t revision = setupRevision();
    const std::uint64_t token = generation_;
    const ImprovementConfiguration configuration = captureTestConfiguration(*target);
    // Checked again on this very capture, because it is the one that is sent with the request and
    // later kept in the fence.
    if (!isCurrent(configuration.launch) || !isCurrent(configuration.nativeExecutable)) {
        setIssue(QStringLiteral(
            "The runtime or agent changed before testing. Discover and reconnect it before another test."));
        co_return;
    }

    const QPointer<AgentSetupCoordinator> self(this);
    const std::shared_ptr<QuirnCancellationOwner> owner = begin(Phase::testing(targetID));
    // Needs no fence yet: with the phase naming this target, connectionStatus() answers the stored
    // value directly.
    setConnectionStatus(targetID, AgentConnectionStatus::testing());
    const Date now = clock_.now();
    QCoro::Task<std::expected<ImprovementResult, ImprovementError>> request = improvementService_->improvePrompt(
        kTestPrompt, ImprovementInstruction{Uuid::generate(), kTestInstructionName, kTestInstructionText, now, now},
        configuration, Uuid::generate());
    const std::expected<ImprovementResult, ImprovementError> outcome = co_await request;
    if (!self) {
        co_return;
    }

    bool cleanupUnconfirmed = false;
    const AgentConnectionStatus status = statusOf(outcome, cleanupUnconfirmed);
    // Handled before the result is judged stale, because an unconfirmed cleanup matters even when
    // the test's own answer is dropped.
    if (cleanupUnconfirmed) {
        setCleanupBlocked();
        setIssue(status.message());
    }
    const std::optional<ImprovementTarget> currentTarget = firstEligibleTarget(targetID);
    // The target is looked up again and compared whole, so an edit, a removal or a replaced
    // executable during the request makes the answer stale.
    const bool stale = setupRevision() != revision || !currentTarget || *currentTarget != *target ||
                       !isCurrent(configuration.launch) || !isCurrent(configuration.nativeExecutable);
    const ConnectionFence fence{revision, *target, configuration};
    if (generation_ != token || stale) {
        const auto stored = connectionStatuses_.find(targetID);
        // Keeps a cancellation visible. Say the test began at revision 5 and generation 3, and
        // cancel() moved the generation to 4 and stored the cancelled status: with nothing else
        // changed, the fence for revision 5 is written and the status stays readable after the
        // phase ends. Had a target change made the revision 6, status and fence would both be
        // erased.
        if (!stale && !shuttingDown_ && stored != connectionStatuses_.end() &&
            stored->second == AgentConnectionStatus::cancelled()) {
            setConnectionFence(targetID, fence);
        } else {
            setConnectionStatus(targetID, std::nullopt);
            setConnectionFence(targetID, std::nullopt);
        }
    } else {
        // Status and fence are written as a pair, since connectionStatus() answers nothing for a
        // finished test without a matching fence.
        setConnectionStatus(targetID, status);
        setConnectionFence(targetID, fence);
    }
    finish(owner);
}

} // namespace scrivlet
