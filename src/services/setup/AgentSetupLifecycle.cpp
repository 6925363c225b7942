/*
 * Judges stored test statuses and setup outcomes when they are read, so a change of settings or
 * executables hides a record without anything having to erase it. The readers compare what was
 * recorded beside it, a fence or an execution, with the present targets, revision and files.
 * Ending works through the generation: cancel() advances it and signals the running operation,
 * whose coroutine then finds its token out of date. dismiss() and beginShutdown() both run through
 * cancel().
 */
#include "AgentSetupCoordinator.h"

#include "foundation/MainThread.h"
#include "services/improve/ImprovementShutdown.h"
#include "stores/SettingsStore.h"

// What the views read back, and the end of setup: skip, cancel and shutdown.
namespace scrivlet {

std::optional<AgentConnectionStatus> AgentSetupCoordinator::connectionStatus(const Uuid& targetID) const
{
    requireMainThread();
    const auto stored = [&]() -> std::optional<AgentConnectionStatus> {
        const auto found = connectionStatuses_.find(targetID);
        return found != connectionStatuses_.end() ? std::optional(found->second) : std::nullopt;
    };
    // The fence for a running test is written only when its request ends, so the checks below
    // would hide its progress. Until the phase moves on, the stored status is answered as it is.
    if (phase_.testedTargetID() == targetID) {
        return stored();
    }
    const auto fence = connectionFences_.find(targetID);
    // Any difference in revision ends the status: a test started at revision 7 no longer counts
    // once a change of the targets or the selection makes it 8.
    if (fence == connectionFences_.end() || fence->second.revision != setupRevision()) {
        return std::nullopt;
    }
    const std::optional<ImprovementTarget> target = firstEligibleTarget(targetID);
    if (!target || *target != fence->second.target) {
        return std::nullopt;
    }
    // These are the snapshots the test really ran with. Newly captured ones would only show that
    // the present files match themselves.
    const ImprovementConfiguration& configuration = fence->second.configuration;
    if (!configuration.execution ||
        configuration.execution->effectiveRuntime() != ImprovementExecutionSettings::Runtime::Bundled ||
        !configuration.launch || !configuration.launch->isCurrent() || !configuration.nativeExecutable ||
        !configuration.nativeExecutable->isCurrent()) {
        return std::nullopt;
    }
    return stored();
}

std::optional<AgentSetupOutcome> AgentSetupCoordinator::setupOutcome(const QString& familyID) const
{
    requireMainThread();
    const auto found = outcomes_.find(familyID);
    if (found == outcomes_.end()) {
        return std::nullopt;
    }
    const AgentSetupOutcome& outcome = found->second;
    if (outcome.kind() != AgentSetupOutcome::Kind::Configured) {
        return outcome;
    }
    const auto saved = configuredExecutions_.find(outcome.targetID());
    if (saved == configuredExecutions_.end()) {
        return std::nullopt;
    }
    const QList<ImprovementTarget> targets = settingsStore_.allImprovementTargets();
    // The execution must match as well as the identifier, so a target since pointed at another
    // tool or path no longer reads as configured.
    const bool stillSaved = std::ranges::any_of(targets, [&](const ImprovementTarget& target) {
        return target.id == outcome.targetID() && target.configuration.execution == saved->second;
    });
    if (!stillSaved) {
        return std::nullopt;
    }
    const auto discovery = std::ranges::find_if(
        discoveries_, [&](const AgentDiscoveryResult& result) { return result.id() == familyID; });
    if (discovery == discoveries_.end() || !discovery->executable || !discovery->executable->isCurrent()) {
        return std::nullopt;
    }
    return outcome;
}

std::optional<Uuid> AgentSetupCoordinator::savedConnection(const QString& familyID) const
{
    requireMainThread();
    for (const ImprovementTarget& target : settingsStore_.eligibleImprovementTargets()) {
        const auto& execution = target.configuration.execution;
        if (execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn &&
            execution->cli == familyID &&
            execution->effectiveRuntime() == ImprovementExecutionSettings::Runtime::Bundled &&
            execution->executionMode == QStringLiteral("native") && !execution->projectDirectory &&
            !execution->nativeExecutablePath.value_or(QString()).isEmpty()) {
            return target.id;
        }
    }
    return std::nullopt;
}

bool AgentSetupCoordinator::isSetupPending() const
{
    requireMainThread();
    return settingsStore_.settings().improvementSetupStatus == ImprovementSetupStatus::Pending;
}

bool AgentSetupCoordinator::skip()
{
    requireMainThread();
    if (!canStart()) {
        return false;
    }
    // Skipping never takes back a setup that was completed.
    if (settingsStore_.settings().improvementSetupStatus &&
        settingsStore_.settings().improvementSetupStatus != ImprovementSetupStatus::Completed) {
        AppSettings skipped = settingsStore_.settings();
        skipped.improvementSetupStatus = ImprovementSetupStatus::Skipped;
        // The save comes first: if it fails, the generation and the pending consent stay as they
        // were.
        if (const std::optional<StorageIssue> issue = settingsStore_.saveAcknowledged(skipped)) {
            setIssue(issue->guidance());
            return false;
        }
    }
    advanceGeneration();
    setPendingConsent(std::nullopt);
    return true;
}

void AgentSetupCoordinator::cancel()
{
    requireMainThread();
    advanceGeneration();
    if (cancellation_) {
        cancellation_->cancel();
    }
    improvementService_->cancel();
    // The views read the test as cancelled at once, before its request has ended. testConnection()
    // later looks for exactly this value to decide whether the status is kept.
    if (const std::optional<Uuid> tested = phase_.testedTargetID()) {
        setConnectionStatus(*tested, AgentConnectionStatus::cancelled());
    }
}

void AgentSetupCoordinator::dismiss()
{
    requireMainThread();
    setPendingConsent(std::nullopt);
    cancel();
}

std::vector<std::shared_ptr<ImprovementCleanupTicket>> AgentSetupCoordinator::beginShutdown()
{
    requireMainThread();
    // Set before cancel(), so a test that resumes afterwards finds the flag and drops its
    // cancelled status instead of fencing it. A second call emits no signal but still cancels and
    // collects tickets.
    if (!shuttingDown_) {
        shuttingDown_ = true;
        Q_EMIT recordsChanged();
    }
    cancel();
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> tickets;
    if (cleanupTicket_) {
        tickets.push_back(cleanupTicket_);
    }
    if (std::shared_ptr<ImprovementCleanupTicket> serviceTicket = improvementService_->beginShutdown()) {
        tickets.push_back(std::move(serviceTicket));
    }
    return tickets;
}

} // namespace scrivlet
