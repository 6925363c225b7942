#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementManagedRepository.h"
#include "models/improve/ImprovementTarget.h"
#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "models/setup/AgentSetupValues.h"
#include "AgentDiscoveryService.h"
#include "services/jobs/ImprovementJobServicing.h"
#include "services/improve/ImprovementProjectCoordinator.h"
#include "services/runtime/QuirnCancellation.h"
#include "services/runtime/QuirnProjectPermission.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {

class ImprovementCleanupTicket;
class SettingsStore;

// The one state object behind agent setup: discovers the installed agent
// tools, turns the user's picks into a reviewed consent, connects the chosen
// families (private consumer configuration, a grant of the app-managed
// Improve folder, a saved Improve target), rechecks a grant whose outcome is
// unknown and tests a saved target's connection. It runs one operation at a
// time, each with a fresh cancellation owner and cleanup ticket, and drops any
// result that arrives after the settings, the runtime or an agent executable
// moved on. Nothing is connected or granted without a consent the user
// reviewed. Lives on the main thread; every public entry point aborts on any
// other. Holds nothing on disk of its own.
class AgentSetupCoordinator final : public QObject {
    Q_OBJECT

public:
    using Phase = AgentSetupPhase;
    using LaunchCapture = std::function<std::expected<QuirnLaunchDescriptor, QuirnLaunchDescriptor::Error>()>;
    // The runtime's grant of one project folder to one agent family.
    using Allow = std::function<QCoro::Task<QuirnProjectPermission::AllowOutcome>(
        QuirnLaunchDescriptor, ImprovementProjectReference, QString cli, std::shared_ptr<QuirnCancellationOwner>,
        std::optional<ImprovementManagedRepository>, std::optional<AgentExecutableSnapshot>)>;
    // Makes the coordinator's own Improve service, used for connection tests.
    using ImprovementServiceFactory = std::function<std::unique_ptr<ImprovementJobServicing>()>;

    // The conditions under which a finished connection test still holds.
    struct ConnectionFence {
        std::uint64_t revision = 0;  // setupRevision() when the test started
        ImprovementTarget target;
        ImprovementConfiguration configuration;

        bool operator==(const ConnectionFence&) const = default;
    };

    // `configDirectory` is the runtime's consumer configuration folder; the
    // app-managed Improve folder lies beside it. Empty `makeImprovementService`
    // is an ImprovementService of the coordinator's own over the same store;
    // empty `captureLaunch` the bundled runtime of `resourceURL`; empty `allow`
    // the runtime's grant command with a 10 s limit; no `projectCoordinator`
    // the shared one.
    AgentSetupCoordinator(SettingsStore& settingsStore, AgentDiscoveryService discoveryService,
                          const ImprovementServiceFactory& makeImprovementService,
                          std::optional<QString> resourceURL, QString configDirectory,
                          ImprovementProjectCoordinator* projectCoordinator = nullptr, LaunchCapture captureLaunch = {},
                          Allow allow = {}, const Clock& clock = Clock::live(), QObject* parent = nullptr);
    ~AgentSetupCoordinator() override;

    // The settings every record is read against.
    SettingsStore& settingsStore() const { return settingsStore_; }

    // ---- observed state ----
    const Phase& phase() const;
    // The last accepted discovery: four results in family order, or none yet.
    const std::vector<AgentDiscoveryResult>& discoveries() const;
    // The families the user wants to connect; the setup sheet's toggles set it.
    const QSet<QString>& selectedFamilyIDs() const;
    void setSelectedFamilyIDs(QSet<QString> familyIDs);
    const std::map<QString, AgentSetupOutcome>& outcomes() const;
    const std::map<Uuid, AgentConnectionStatus>& connectionStatuses() const;
    // The one sentence about the last refusal or failure of an operation.
    const std::optional<QString>& issue() const;
    bool completed() const;
    // A child's end was not confirmed: no operation starts again.
    bool cleanupBlocked() const;
    // An Improve elsewhere could not confirm its cleanup in the managed
    // folder: nothing that runs an agent there starts until Scrivlet restarts.
    bool improveCleanupUnconfirmed() const;
    const std::optional<AgentSetupConsent>& pendingConsent() const;

    bool isBusy() const { return !phase().isIdle(); }
    bool hasDiscovered() const { return !discoveries().empty(); }
    // The app-managed Improve folder: "PromptImprove" beside the consumer
    // configuration folder.
    QString managedFolderPath() const;

    // ---- operations ----
    // Finds the installed agent tools and asks the runtime about each. Never
    // fails: a refusal or failure shows in issue(), and a result that arrives
    // after anything it depended on changed is dropped.
    QCoro::Task<void> discoverAgents();

    // Freezes the current compatible picks into the pending consent; on a
    // refusal sets issue() and answers none. Writes nothing.
    std::optional<AgentSetupConsent> prepareConnectionConsent();
    // The user turned the consent panel down.
    void declineConnection();

    // Connects the families of the pending consent, one after another.
    QCoro::Task<void> connect(AgentSetupConsent consent);

    // Places a connected agent into `settings`: the primary slot, an existing
    // entry or a new one. Fails with ProtectedConfiguration, leaving
    // `settings` as given, for a removed primary's identifier, a thirteenth
    // entry, or a result the settings document could not hold.
    static std::expected<void, QuirnSetupError> insert(const ImprovementExecutionSettings& execution,
                                                       const Uuid& targetID, const QString& name,
                                                       AppSettings& settings);

    // Rereads, without writing, whether the family's private configuration
    // grants the managed folder after a connection left that unknown.
    QCoro::Task<void> reconcileGrant(QString familyID);
    // One bounded confirmation request through a saved target.
    QCoro::Task<void> testConnection(Uuid targetID);
    // Why a connection test cannot run now; none when it can.
    std::optional<QString> unavailableTestConnectionReason(const Uuid& targetID) const;
    bool canTestConnection(const Uuid& targetID) const;

    // The stored status or outcome, while it still describes the present
    // settings, runtime and executables; none otherwise.
    std::optional<AgentConnectionStatus> connectionStatus(const Uuid& targetID) const;
    std::optional<AgentSetupOutcome> setupOutcome(const QString& familyID) const;

    // The first eligible saved target with the traits a connection of the
    // family saves (the bundled runtime, the tool's native mode and path, the
    // managed folder): what shows the family connected when this run has
    // recorded nothing for it, as after a restart.
    std::optional<Uuid> savedConnection(const QString& familyID) const;
    // The settings record first-run setup as pending: the one state that
    // skipping it changes.
    bool isSetupPending() const;

    // Ends first-run setup without connecting; false when refused. A setup
    // recorded as completed stays completed.
    bool skip();
    // Stops the running operation; its result is dropped.
    void cancel();
    // The setup window closed: the consent goes, the operation stops.
    void dismiss();
    // Once, at quit: nothing starts again. Answers the running operation's
    // cleanup ticket, then that of the coordinator's Improve service.
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> beginShutdown();

Q_SIGNALS:
    void phaseChanged();
    void discoveriesChanged();
    void selectedFamilyIDsChanged();
    void outcomesChanged();
    void connectionStatusesChanged();
    void issueChanged();
    void completedChanged();
    void cleanupBlockedChanged();
    void pendingConsentChanged();
    // Any of the fences and records behind connectionStatus(),
    // setupOutcome(), savedConnection() and isSetupPending() changed, the
    // settings they read included.
    void recordsChanged();

private:
    // Tells of a settings change that moves what the records read.
    void settingsChanged(AppSettings::Fields changed);
    // The settings revision every discovery, consent, connection and test is
    // fenced by: that of the last change of the targets or the selection, so
    // the palette's draft, its last result or any other preference saved
    // meanwhile ends none of them.
    std::uint64_t setupRevision() const;
    bool canStart() const;
    std::shared_ptr<QuirnCancellationOwner> begin(Phase phase);
    void finish(const std::shared_ptr<QuirnCancellationOwner>& owner);

    // The configuration a saved target is tested with: as if it were the
    // primary target of the current settings.
    ImprovementConfiguration captureTestConfiguration(const ImprovementTarget& target) const;
    // Creates or validates the family's consumer configuration off the main
    // thread.
    QCoro::Task<std::expected<void, GenerationError>> prepareConsumer(QString cli, AgentExecutableSnapshot binary,
                                                                      std::shared_ptr<QuirnCancellationOwner> owner);
    // A saved target matching a discovery result: what a connection saves.
    static bool matches(const ImprovementTarget& target, const AgentDiscoveryResult& result);
    std::optional<ImprovementTarget> firstEligibleTarget(const Uuid& targetID) const;

    void setPhase(Phase value);
    void setIssue(std::optional<QString> value);
    void setPendingConsent(std::optional<AgentSetupConsent> value);
    void setOutcome(const QString& familyID, AgentSetupOutcome outcome);
    void setConnectionStatus(const Uuid& targetID, std::optional<AgentConnectionStatus> status);
    void setConnectionFence(const Uuid& targetID, std::optional<ConnectionFence> fence);
    void setCleanupBlocked();
    void setCompleted();
    void advanceGeneration();

    SettingsStore& settingsStore_;
    AgentDiscoveryService discoveryService_;
    std::unique_ptr<ImprovementJobServicing> improvementService_;
    LaunchCapture captureLaunch_;
    QString configDirectory_;
    std::optional<QString> resourceURL_;
    ImprovementProjectCoordinator& projectCoordinator_;
    Allow allow_;
    const Clock& clock_;

    Phase phase_;
    std::vector<AgentDiscoveryResult> discoveries_;
    QSet<QString> selectedFamilyIDs_;
    std::map<QString, AgentSetupOutcome> outcomes_;
    std::map<Uuid, AgentConnectionStatus> connectionStatuses_;
    std::optional<QString> issue_;
    bool completed_ = false;
    bool cleanupBlocked_ = false;
    std::optional<AgentSetupConsent> pendingConsent_;

    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> discoveredRevision_;
    std::optional<QuirnLaunchDescriptor> discoveredLaunch_;
    std::map<QString, Uuid> targetIDs_;
    std::shared_ptr<QuirnCancellationOwner> cancellation_;
    std::shared_ptr<ImprovementCleanupTicket> cleanupTicket_;
    bool shuttingDown_ = false;
    std::map<Uuid, ConnectionFence> connectionFences_;
    std::map<Uuid, ImprovementExecutionSettings> configuredExecutions_;
};

} // namespace scrivlet
