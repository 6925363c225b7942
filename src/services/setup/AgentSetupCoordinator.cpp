/*
 * Holds the setup state on the main thread and runs discovery. An operation passes canStart(),
 * gets a cancellation owner from begin() and gives it back to finish(), which ignores any owner
 * but the current one. Discovery captures a launch descriptor, awaits the probes and publishes
 * results only if the generation, the settings revision and the descriptor still hold. What it
 * stores (results, revision, launch and target IDs) is what the consent is later built from.
 * Setters compare before they assign, so observers hear of real changes only.
 */
#include "AgentSetupCoordinator.h"

#include "foundation/MainThread.h"
#include "services/improve/ImprovementService.h"
#include "services/improve/ImprovementShutdown.h"
#include "services/runtime/QuirnGenerationService.h"
#include "stores/SettingsStore.h"

#include <QPointer>

#include <utility>
#include <variant>

// The coordinator's state, the start and end of every operation, and
// discovery.
namespace scrivlet {

namespace {


// The launch descriptor of the bundled runtime. Only the backend and the
// runtime choice shape it; the tool and model are placeholders.
AgentSetupCoordinator::LaunchCapture bundledLaunchCapture(std::optional<QString> resourceURL, QString configDirectory)
{
    // The closure owns both strings and captures a new descriptor at each call, so every discovery
    // sees the runtime as it is then.
    return [resourceURL = std::move(resourceURL), configDirectory = std::move(configDirectory)] {
        ImprovementExecutionSettings settings;
        settings.backend = ImprovementExecutionSettings::Backend::Quirn;
        settings.cli = QStringLiteral("codex");
        settings.model = QStringLiteral("gpt-6.1-sol");
        settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        return QuirnLaunchDescriptor::capture(settings, resourceURL, configDirectory);
    };
}

// Adapts the runtime's permission call to the Allow signature, filling in the two arguments that
// connect() does not supply.
AgentSetupCoordinator::Allow runtimeGrant()
{
    return [](QuirnLaunchDescriptor launch, ImprovementProjectReference project, QString cli,
              std::shared_ptr<QuirnCancellationOwner> owner, std::optional<ImprovementManagedRepository> repository,
              std::optional<AgentExecutableSnapshot> nativeExecutable) {
        return QuirnProjectPermission::allow(std::move(launch), std::move(project), std::move(cli), 10, std::nullopt,
                                             std::move(owner), std::move(repository), std::move(nativeExecutable));
    };
}

// The coordinator's own Improve service over the same settings, with its own
// runtime generation service and legacy Claude Code service, leasing where
// setup leases.
std::unique_ptr<ImprovementJobServicing> ownImprovementService(SettingsStore& settingsStore,
                                                               ImprovementProjectCoordinator* projectCoordinator)
{
    // With a null pointer the dependency keeps its default. Otherwise the lambda borrows the
    // coordinator, which must outlive the service, and both sides see each other's leases.
    ImprovementServiceDependencies dependencies;
    if (projectCoordinator) {
        dependencies.projectCoordinator = [projectCoordinator]() -> ImprovementProjectCoordinator& {
            return *projectCoordinator;
        };
    }
    return std::make_unique<ImprovementService>(
        &settingsStore, std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()),
        std::move(dependencies));
}

// Errors that are not setup errors are worded as an invalid runtime. discoverAgents() handles
// cancellation before it calls this.
QString setupGuidanceOf(const GenerationError& error)
{
    if (const auto* setup = std::get_if<QuirnSetupError>(&error)) {
        return guidance(*setup);
    }
    return guidance(QuirnSetupError::RuntimeInvalid);
}

} // namespace

// Empty factories and operations and a null lease coordinator select the live ones. The settings
// store and the lease coordinator are held by reference and must outlive this object; the Improve
// service is owned.
AgentSetupCoordinator::AgentSetupCoordinator(SettingsStore& settingsStore, AgentDiscoveryService discoveryService,
                                             const ImprovementServiceFactory& makeImprovementService,
                                             std::optional<QString> resourceURL, QString configDirectory,
                                             ImprovementProjectCoordinator* projectCoordinator,
                                             LaunchCapture captureLaunch, Allow allow, const Clock& clock,
                                             QObject* parent)
    : QObject(parent), settingsStore_(settingsStore), discoveryService_(std::move(discoveryService)),
      improvementService_(makeImprovementService ? makeImprovementService()
                                                 : ownImprovementService(settingsStore, projectCoordinator)),
      captureLaunch_(captureLaunch ? std::move(captureLaunch) : bundledLaunchCapture(resourceURL, configDirectory)),
      configDirectory_(std::move(configDirectory)), resourceURL_(std::move(resourceURL)),
      projectCoordinator_(projectCoordinator ? *projectCoordinator : ImprovementProjectCoordinator::shared()),
      allow_(allow ? std::move(allow) : runtimeGrant()), clock_(clock)
{
    requireMainThread();
    // Without its own Improve service the coordinator could neither test nor
    // shut down what it started.
    if (!improvementService_) {
        // qFatal ends the process, so the rest of the class can use the service without a null
        // check.
        qFatal("AgentSetupCoordinator needs an Improve service");
    }
    // Outcomes, statuses and saved connections are read against the settings.
    QObject::connect(&settingsStore_, &SettingsStore::settingsChanged, this, &AgentSetupCoordinator::settingsChanged);
    // Connects signal to signal: a change of write protection makes observers read the records
    // again, with no state to update here.
    QObject::connect(&settingsStore_, &SettingsStore::writeProtectedChanged, this,
                     &AgentSetupCoordinator::recordsChanged);
}

AgentSetupCoordinator::~AgentSetupCoordinator() = default;

// ---- observed state ----

const AgentSetupCoordinator::Phase& AgentSetupCoordinator::phase() const
{
    // The state is changed without a lock, hence the thread check. The returned reference shows
    // later changes, so a caller that needs a value to stay put must copy it.
    requireMainThread();
    return phase_;
}

const std::vector<AgentDiscoveryResult>& AgentSetupCoordinator::discoveries() const
{
    requireMainThread();
    return discoveries_;
}

const QSet<QString>& AgentSetupCoordinator::selectedFamilyIDs() const
{
    requireMainThread();
    return selectedFamilyIDs_;
}

// Takes the IDs unchecked: prepareConnectionConsent() picks only discovered results that can
// connect, so an unknown ID has no effect. A successful discovery replaces the set.
void AgentSetupCoordinator::setSelectedFamilyIDs(QSet<QString> familyIDs)
{
    requireMainThread();
    if (familyIDs != selectedFamilyIDs_) {
        selectedFamilyIDs_ = std::move(familyIDs);
        Q_EMIT selectedFamilyIDsChanged();
    }
}

const std::map<QString, AgentSetupOutcome>& AgentSetupCoordinator::outcomes() const
{
    requireMainThread();
    return outcomes_;
}

const std::map<Uuid, AgentConnectionStatus>& AgentSetupCoordinator::connectionStatuses() const
{
    requireMainThread();
    return connectionStatuses_;
}

const std::optional<QString>& AgentSetupCoordinator::issue() const
{
    requireMainThread();
    return issue_;
}

bool AgentSetupCoordinator::completed() const
{
    requireMainThread();
    return completed_;
}

bool AgentSetupCoordinator::cleanupBlocked() const
{
    requireMainThread();
    return cleanupBlocked_;
}

// Asks the lease coordinator at each call, so it also covers leases other users of that
// coordinator left uncertain. cleanupBlocked() is this object's own flag.
bool AgentSetupCoordinator::improveCleanupUnconfirmed() const
{
    requireMainThread();
    return projectCoordinator_.holdsUncertainLease();
}

const std::optional<AgentSetupConsent>& AgentSetupCoordinator::pendingConsent() const
{
    requireMainThread();
    return pendingConsent_;
}

QString AgentSetupCoordinator::managedFolderPath() const
{
    // As ImprovementManagedProject::capture forms it: trailing slashes are no
    // component.
    QString folder = configDirectory_;
    // The size test keeps the root "/" from being chopped to an empty path.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    // Replaces the last component with a sibling folder: "/home/u/.config/app/" is first cut to
    // "/home/u/.config/app", then gives "/home/u/.config/PromptImprove". A name without a slash
    // has index -1, so left(0) yields just "PromptImprove".
    return folder.left(folder.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("PromptImprove");
}

// Counts changes of the target and selection fields only. Saving some other setting therefore
// invalidates neither a discovery nor a pending consent.
std::uint64_t AgentSetupCoordinator::setupRevision() const
{
    return settingsStore_.revisionOf(AppSettings::targetAndSelectionFields());
}

// Runs at each settings change and drops outdated fences for good, instead of comparing revisions
// whenever a status is read.
void AgentSetupCoordinator::settingsChanged(AppSettings::Fields changed)
{
    // A status holds only at the revision its test read: a change of the
    // targets or the selection ends it, and it never holds again.
    const std::uint64_t revision = setupRevision();
    const bool fencesEnded = std::erase_if(connectionFences_, [revision](const auto& entry) {
                                 return entry.second.revision != revision;
                             }) > 0;
    // Everything else read here comes from the targets: the palette's draft,
    // saved at every keystroke, or a Workspace choice changes nothing.
    if (fencesEnded || changed.intersects(AppSettings::targetFields())) {
        Q_EMIT recordsChanged();
    }
}

// ---- setters that tell observers only of real changes ----

void AgentSetupCoordinator::setPhase(Phase value)
{
    if (value != phase_) {
        phase_ = value;
        Q_EMIT phaseChanged();
    }
}

void AgentSetupCoordinator::setIssue(std::optional<QString> value)
{
    if (value != issue_) {
        issue_ = std::move(value);
        Q_EMIT issueChanged();
    }
}

void AgentSetupCoordinator::setPendingConsent(std::optional<AgentSetupConsent> value)
{
    if (value != pendingConsent_) {
        pendingConsent_ = std::move(value);
        Q_EMIT pendingConsentChanged();
    }
}

// Inserts or replaces the family's outcome. Repeating an equal one sends no signal.
void AgentSetupCoordinator::setOutcome(const QString& familyID, AgentSetupOutcome outcome)
{
    const auto found = outcomes_.find(familyID);
    if (found != outcomes_.end() && found->second == outcome) {
        return;
    }
    outcomes_.insert_or_assign(familyID, std::move(outcome));
    Q_EMIT outcomesChanged();
}

// An empty status removes the entry, and removing one that does not exist stays silent.
void AgentSetupCoordinator::setConnectionStatus(const Uuid& targetID, std::optional<AgentConnectionStatus> status)
{
    const auto found = connectionStatuses_.find(targetID);
    if (!status) {
        if (found != connectionStatuses_.end()) {
            connectionStatuses_.erase(found);
            Q_EMIT connectionStatusesChanged();
        }
        return;
    }
    if (found != connectionStatuses_.end() && found->second == *status) {
        return;
    }
    connectionStatuses_.insert_or_assign(targetID, std::move(*status));
    Q_EMIT connectionStatusesChanged();
}

// Same scheme as the status setter, but a fence has no signal of its own: recordsChanged tells
// observers to read again whatever depends on it.
void AgentSetupCoordinator::setConnectionFence(const Uuid& targetID, std::optional<ConnectionFence> fence)
{
    const auto found = connectionFences_.find(targetID);
    if (!fence) {
        if (found != connectionFences_.end()) {
            connectionFences_.erase(found);
            Q_EMIT recordsChanged();
        }
        return;
    }
    if (found != connectionFences_.end() && found->second == *fence) {
        return;
    }
    connectionFences_.insert_or_assign(targetID, std::move(*fence));
    Q_EMIT recordsChanged();
}

// Only ever raises the flag. While it is up canStart() refuses, finish() reports the cleanup as
// unconfirmed and connect() marks its lease instead of releasing it.
void AgentSetupCoordinator::setCleanupBlocked()
{
    if (!cleanupBlocked_) {
        cleanupBlocked_ = true;
        Q_EMIT cleanupBlockedChanged();
    }
}

void AgentSetupCoordinator::setCompleted()
{
    if (!completed_) {
        completed_ = true;
        Q_EMIT completedChanged();
    }
}

// Makes older work recognisable as outdated: an operation or consent remembers the number it
// started with and compares it after a wait.
void AgentSetupCoordinator::advanceGeneration()
{
    ++generation_;
    Q_EMIT recordsChanged();
}

// ---- one operation at a time ----

bool AgentSetupCoordinator::canStart() const
{
    // Callers test this before begin(), which does not check for itself and would replace the
    // owner of a running operation.
    return phase_.isIdle() && !cleanupBlocked_ && !shuttingDown_;
}

// Creates a new owner and cleanup ticket for each operation. The caller keeps the returned pointer
// for its checks and passes it to finish(), where its identity tells whether the operation is
// still the current one.
std::shared_ptr<QuirnCancellationOwner> AgentSetupCoordinator::begin(Phase phase)
{
    setPhase(phase);
    cancellation_ = std::make_shared<QuirnCancellationOwner>();
    cleanupTicket_ = std::make_shared<ImprovementCleanupTicket>();
    return cancellation_;
}

void AgentSetupCoordinator::finish(const std::shared_ptr<QuirnCancellationOwner>& owner)
{
    // A superseded operation's late end changes nothing.
    if (!cancellation_ || cancellation_ != owner) {
        return;
    }
    // Settles the ticket with whether cleanup is confirmed, so setCleanupBlocked() has to come
    // before finish().
    if (cleanupTicket_) {
        cleanupTicket_->finish(!cleanupBlocked_);
    }
    // Both are cleared before the phase goes idle. setPhase() signals at once, and an observer
    // that starts a new operation from that signal would otherwise have its fresh owner wiped
    // here.
    cleanupTicket_.reset();
    cancellation_.reset();
    setPhase(Phase::idle());
}

// ---- discovery ----

bool AgentSetupCoordinator::matches(const ImprovementTarget& target, const AgentDiscoveryResult& result)
{
    // A target matches only when it is what connecting this result would save. Another tool path,
    // a project directory of its own or a different model makes it a separate target.
    const auto& execution = target.configuration.execution;
    if (!execution || execution->backend != ImprovementExecutionSettings::Backend::Quirn ||
        execution->cli != AgentFamilies::rawValue(result.family) ||
        execution->effectiveRuntime() != ImprovementExecutionSettings::Runtime::Bundled) {
        return false;
    }
    // Compared as optionals, so a target without a native path does not match a result that has an
    // executable.
    const std::optional<QString> discoveredPath =
        result.executable ? std::optional(result.executable->executable.path) : std::nullopt;
    return execution->nativeExecutablePath == discoveredPath && !execution->projectDirectory &&
           execution->executionMode == QStringLiteral("native") && result.capability &&
           execution->effectiveModelSelection() == result.capability->defaultModelSelection;
}

// Returns silently when another operation runs or setup is blocked. A failed or cancelled run
// leaves the previous results in place and sets an issue.
QCoro::Task<void> AgentSetupCoordinator::discoverAgents()
{
    requireMainThread();
    if (!canStart()) {
        co_return;
    }
    const QPointer<AgentSetupCoordinator> self(this);
    // Advanced before the token is read, so the token holds the new number and consents from
    // before this discovery no longer match.
    advanceGeneration();
    const std::uint64_t token = generation_;
    const std::uint64_t revision = setupRevision();
    const std::shared_ptr<QuirnCancellationOwner> owner = begin(Phase::discovering());
    setIssue(std::nullopt);
    setPendingConsent(std::nullopt);

    std::optional<QString> failure;
    if (const auto& folder = settingsStore_.readOnlyFolder()) {
        // Nothing found could be saved: said of the folder, not of a
        // configuration to repair.
        failure = folder->refusal(QStringLiteral("Agent setup"));
    } else if (settingsStore_.isWriteProtected()) {
        failure = guidance(QuirnSetupError::ProtectedConfiguration);
    }
    std::optional<QuirnLaunchDescriptor> launch;
    if (!failure) {
        auto captured = captureLaunch_();
        if (captured) {
            launch = std::move(*captured);
        } else if (const auto* setup = std::get_if<QuirnSetupError>(&captured.error())) {
            failure = guidance(*setup);
        } else {
            failure = guidance(QuirnSetupError::RuntimeInvalid);
        }
    }
    // No probe has started yet, so the operation can end here without a wait.
    if (failure) {
        setIssue(failure);
        finish(owner);
        co_return;
    }

    // The executable each family's saved target already names; the first
    // target of a family wins.
    std::map<QString, QString> configuredPaths;
    for (const ImprovementTarget& target : settingsStore_.allImprovementTargets()) {
        const auto& execution = target.configuration.execution;
        if (execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn &&
            execution->nativeExecutablePath) {
            // try_emplace keeps the first entry: with codex targets at /a/codex and /b/codex, in
            // that order, discovery is given /a/codex.
            configuredPaths.try_emplace(execution->cli, *execution->nativeExecutablePath);
        }
    }

    // The descriptor is passed as a copy, because launch is still needed for the check after the
    // wait and is then stored.
    QCoro::Task<AgentDiscoveryService::Discovery> discovering =
        discoveryService_.discover(*launch, std::move(configuredPaths), owner);
    AgentDiscoveryService::Discovery found = co_await discovering;
    // The coordinator is gone, and with it the state that finish() would reset.
    if (!self) {
        co_return;
    }
    // A cancel that came too late to stop the last probe still discards the results.
    if (found && !owner->checkCancellation()) {
        found = std::unexpected(GenerationError(CancellationError{}));
    }
    if (!found) {
        const GenerationError& error = found.error();
        if (std::holds_alternative<CancellationError>(error)) {
            setIssue(QStringLiteral("Discovery cancelled. No agent request was sent."));
        } else {
            // The block is raised before finish(), which reads it to settle the cleanup ticket.
            if (const auto* setup = std::get_if<QuirnSetupError>(&error);
                setup && *setup == QuirnSetupError::CleanupUnconfirmed) {
                setCleanupBlocked();
            }
            setIssue(setupGuidanceOf(error));
        }
        finish(owner);
        co_return;
    }

    // The results describe the settings and runtime as they were at the start. If either moved
    // during the wait they are dropped, not stored under a revision they do not belong to.
    if (generation_ != token || setupRevision() != revision || !launch->isCurrent()) {
        setIssue(QStringLiteral("Agent settings changed while discovering. Discover again explicitly."));
        finish(owner);
        co_return;
    }

    if (*found != discoveries_) {
        discoveries_ = std::move(*found);
        Q_EMIT discoveriesChanged();
    }
    // prepareConnectionConsent() accepts the results only while this revision and launch are
    // current. The revision was just found equal to the present one.
    discoveredRevision_ = revision;
    discoveredLaunch_ = std::move(launch);
    // Preselects every family that can connect, replacing an earlier selection.
    QSet<QString> connectable;
    for (const AgentDiscoveryResult& result : discoveries_) {
        if (result.canConnect()) {
            connectable.insert(result.id());
        }
    }
    setSelectedFamilyIDs(std::move(connectable));
    const QList<ImprovementTarget> targets = settingsStore_.allImprovementTargets();
    for (const AgentDiscoveryResult& result : discoveries_) {
        // The first matching target lends its ID to the family, so connecting again refers to the
        // target already saved. Without a match the family gets a new ID, which the consent then
        // uses.
        const auto matching = std::find_if(targets.begin(), targets.end(),
                                           [&](const ImprovementTarget& t) { return matches(t, result); });
        targetIDs_.insert_or_assign(result.id(), matching != targets.end() ? matching->id : Uuid::generate());
    }
    // Sent after the IDs are in place and before the phase turns idle, so observers that read the
    // records now find them complete.
    Q_EMIT recordsChanged();
    finish(owner);
}

} // namespace scrivlet
