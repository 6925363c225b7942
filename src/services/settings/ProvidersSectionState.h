#pragma once

#include "foundation/Uuid.h"
#include "models/improve/ImprovementTarget.h"
#include "models/settings/AppSettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace scrivlet {

class AgentSetupCoordinator;
class SettingsWindowState;

// The Providers section of the Settings window: agent setup and rescans,
// the recovery an Improve failure handed over, one row per saved agent with
// its switches, connection test and actions, and the way to a new model
// target. It keeps nothing of its own: every line is worked out from the
// settings store, the agent-setup coordinator and the window state each time
// it is asked, and every action goes to one of them, with its outcome in the
// window's provider feedback line.
class ProvidersSectionState final : public QObject {
    Q_OBJECT

public:
    // One agent family as the last discovery found it.
    struct DiscoveryEntry {
        QString id;  // the family's
        QString label;
        std::optional<QString> version;
        std::optional<QString> executablePath;
        std::optional<QString> setupOutcome;
        bool operator==(const DiscoveryEntry&) const = default;
    };

    // The "Agent setup" group.
    struct AgentSetup {
        // The discovery lines exist only with a coordinator.
        bool hasCoordinator = false;
        // Not while the settings' folder cannot be written: setup could save
        // nothing there.
        bool connectEnabled = true;
        QString rescanTitle;
        bool rescanEnabled = false;
        bool showsCancel = false;
        QList<DiscoveryEntry> discoveries;
        std::optional<QString> issue;
        std::optional<QString> recoveryMessage;
        std::optional<QString> recoveryGuidance;
        std::optional<QString> feedback;
        bool operator==(const AgentSetup&) const = default;
    };

    // A saved agent's connection test, shown only with a coordinator.
    struct ConnectionLine {
        std::optional<QString> status;
        // Left out when the unavailable line already says it.
        std::optional<QString> reason;
        bool testEnabled = false;
        bool operator==(const ConnectionLine&) const = default;
    };

    // One row of "Saved agents".
    struct SavedAgentRow {
        Uuid id;
        QString name;
        QString accessibleName;
        bool isDefault = false;
        bool isSelected = false;  // the target chosen for Improve
        QString model;
        std::optional<QString> unavailable;
        bool enabled = false;
        bool hidden = false;
        bool switchesEnabled = false;
        QString routeNote;
        std::optional<ConnectionLine> connection;
        bool showsMakeDefault = false;
        bool actionsEnabled = false;
        bool operator==(const SavedAgentRow&) const = default;
    };

    static constexpr qsizetype kSavedTargetLimit = 12;

    static inline const QString kSetupUnavailable =
        QStringLiteral("Agent setup is unavailable right now. Your settings were retained.");
    static inline const QString kRescan = QStringLiteral("Rescan Installed Agents");
    static inline const QString kChecking = QStringLiteral("Checking agents\u2026");
    static inline const QString kRescanNote = QStringLiteral(
        "Rescan checks installation and compatibility. It sends no model request and does not verify sign-in.");
    static inline const QString kNoSavedAgents =
        QStringLiteral("No saved agents. Connect agents or add an explicit target; then choose one in Improve.");
    static inline const QString kWorkspaceNote =
        QStringLiteral("Workspace Run and coaching retain their separate provider and task defaults.");
    static inline const QString kNotUpdated =
        QStringLiteral("The agent was not updated. Review Settings storage guidance.");
    static inline const QString kDefaultUpdated =
        QStringLiteral("Default updated for future requests. Your Improve selection was retained.");
    static inline const QString kDefaultNotChanged =
        QStringLiteral("The default was not changed. Review the agent and Settings storage guidance.");
    static inline const QString kRemoved = QStringLiteral(
        "Agent removed from Scrivlet. Native sign-in and grants were retained. Choose an agent explicitly before "
        "another Improve.");
    static inline const QString kNotRemoved =
        QStringLiteral("The agent could not be removed. Review Settings storage guidance.");
    static inline const QString kPlaceholderRoute = QStringLiteral(
        "Setup required before this placeholder can run. Connect an agent, then choose it explicitly.");
    static inline const QString kRuntimeRoute = QStringLiteral(
        "Native consent and the configured runtime belong to this agent. Sign-in and model access require "
        "explicit evidence.");
    static inline const QString kLegacyRoute =
        QStringLiteral("Legacy Claude Code route \u00B7 its captured executable path is retained.");

    explicit ProvidersSectionState(SettingsWindowState& window, QObject* parent = nullptr);

    SettingsWindowState& window() const { return window_; }

    // ---- what the section shows ----
    AgentSetup agentSetup() const;
    // Every Improve target in the store's order, disabled and hidden ones included.
    QList<SavedAgentRow> savedAgents() const;
    // Only when there is no target at all (the default was removed, none saved).
    bool showsEmptyList() const;
    bool canAddModelTarget() const;
    bool showsWorkspaceProviders() const;

    // The switches read the store afresh: a target that is gone shows
    // Enabled off and Hidden on.
    bool enabledSwitch(const Uuid& id) const;
    bool hiddenSwitch(const Uuid& id) const;

    // What the editor opens with for a saved agent; a target without
    // execution settings gets the default ones.
    static ImprovementTargetPreference editedPreference(const ImprovementTarget& target);

    // ---- the section's actions ----
    void connectAgents();
    // Starts a discovery without waiting for it; nothing while it is disabled.
    void rescan();
    // Stops whatever the coordinator is doing.
    void cancelAgentWork();
    // Requests the editor for a new target; nothing while it is disabled.
    void addModelTarget();
    void openWorkspaceProviders();

    // ---- a saved agent's actions ----
    void setEnabled(const Uuid& id, bool enabled);
    void setHidden(const Uuid& id, bool hidden);
    void makeDefault(const Uuid& id);
    // At once, without a confirmation.
    void remove(const Uuid& id);
    // Requests the editor for this target.
    void edit(const Uuid& id);
    // Requests the confirmation; nothing while the test is unavailable.
    void requestConnectionTest(const Uuid& id);

Q_SIGNALS:
    // Anything shown may have changed.
    void changed();

private:
    std::optional<ImprovementTarget> target(const Uuid& id) const;
    std::optional<ConnectionLine> connectionLine(const ImprovementTarget& target,
                                                 const std::optional<QString>& unavailable) const;

    SettingsWindowState& window_;
};

} // namespace scrivlet
