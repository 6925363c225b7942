#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/palette/PaletteModels.h"
#include "models/settings/AppSettings.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/settings/LaunchAtLoginOperations.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace scrivlet {

class AgentSetupCoordinator;
class HistoryStore;
class RecipeStore;
class SettingsStore;

// Everything the Settings window keeps while it is open and the flows its
// frame hosts: the section choice, the settings recovery dialogs, the
// connection-test confirmation, the two editor hand-offs and the
// launch-at-login mirror. None of it is persisted; the sections' widgets read
// and write it here so switching sections keeps it.
class SettingsWindowState final : public QObject {
    Q_OBJECT

public:
    // What a target editor's save rests on: the saved targets and the
    // primary target. Other settings writes (a retained result, a window
    // frame) leave it alone.
    struct TargetSettings {
        std::optional<QList<ImprovementTargetPreference>> improvementTargets;
        std::optional<Uuid> primaryImprovementTargetID;
        std::optional<ImprovementTargetMetadata> primaryImprovementTargetMetadata;
        std::optional<bool> primaryImprovementTargetRemoved;
        std::optional<ImprovementExecutionSettings> improvementExecution;
        QString claudeCodeCLIPath;

        static TargetSettings of(const AppSettings& settings);
        bool operator==(const TargetSettings&) const = default;
    };

    struct TargetEditorPresentation {
        Uuid id;  // fresh per request, so each request gets a new editor
        std::optional<ImprovementTargetPreference> existing;
        std::uint64_t revision = 0;
        TargetSettings targetsAtOpen;  // a save is refused once these changed
        bool operator==(const TargetEditorPresentation&) const = default;
    };

    struct ConnectionTestConfirmation {
        Uuid id;  // the saved target to test
        std::uint64_t revision = 0;  // of the targets and the selection, when asked
        bool operator==(const ConnectionTestConfirmation&) const = default;
    };

    struct Inputs {
        SettingsStore* settingsStore = nullptr;  // required
        HistoryStore* historyStore = nullptr;    // required
        RecipeStore* recipeStore = nullptr;
        PaletteSettingsNavigation* navigation = nullptr;
        LaunchAtLoginOperations launchAtLogin;
        // The application's agent-setup coordinator; none leaves out agent
        // discovery and connection tests.
        AgentSetupCoordinator* agentSetupCoordinator = nullptr;
        // Starts one connection test; empty starts it on the coordinator.
        std::function<void(const Uuid& targetID)> startConnectionTest;
        // Opens the agent-setup window; false when it could not.
        std::function<bool()> onOpenAgentSetup = {};
        // Opens the Workspace on its Providers screen; empty when there is none.
        std::function<void()> onOpenWorkspaceProviders = {};
        // The application's short version, as the packaging states it.
        QVariant shortVersion;
        const Clock* clock = &Clock::live();
    };

    static inline const QString kStaleConnectionTest =
        QStringLiteral("Agent settings changed. Review the agent and request a new connection test.");
    static inline const QString kTargetSaved = QStringLiteral(
        "Target updated for future requests. Model admission and login are checked when you explicitly run.");
    static inline const QString kTargetRefused = QStringLiteral(
        "The target changed or could not be saved. Close this editor and review the current agent and Settings "
        "storage guidance.");

    explicit SettingsWindowState(Inputs inputs, QObject* parent = nullptr);

    SettingsStore& settingsStore() const { return *inputs_.settingsStore; }
    HistoryStore& historyStore() const { return *inputs_.historyStore; }
    RecipeStore* recipeStore() const { return inputs_.recipeStore; }
    PaletteSettingsNavigation* navigation() const { return inputs_.navigation; }
    // None once the coordinator is gone.
    AgentSetupCoordinator* agentSetupCoordinator() const;
    const std::function<bool()>& onOpenAgentSetup() const { return inputs_.onOpenAgentSetup; }
    const std::function<void()>& onOpenWorkspaceProviders() const { return inputs_.onOpenWorkspaceProviders; }
    const LaunchAtLoginOperations& launchAtLoginOperations() const { return inputs_.launchAtLogin; }

    // ---- sections ----
    PaletteSettingsSection section() const;
    void selectSection(PaletteSettingsSection section);
    static QString sectionTitle(PaletteSettingsSection section);
    static QString sectionIcon(PaletteSettingsSection section);
    static QString sectionSubtitle(PaletteSettingsSection section);
    // The sidebar's count: saved prompts always (none without a library),
    // history only when not empty.
    std::optional<QString> sectionCount(PaletteSettingsSection section) const;
    // The short version when it is text, else the product name.
    QString versionLine() const;
    const QVariant& shortVersion() const { return inputs_.shortVersion; }

    // ---- settings recovery ----
    // Whether a retry or a reset can reach a settings file: not while the
    // store keeps the settings in memory only (no data folder, or a
    // read-only one), where neither is offered.
    bool offersSettingsRecovery() const;
    // What the settings and history banners say in place of their store's
    // guidance while the data folder cannot be written: that folder, and
    // what lets Scrivlet write there.
    std::optional<QString> settingsStorageGuidance() const;
    std::optional<QString> historyStorageGuidance() const;
    void retrySettings();
    void confirmDiscardAndReload();
    void requestReset();
    void confirmReset();
    void cancelRecoveryDialogs();
    bool showDiscardConfirmation() const { return showDiscardConfirmation_; }
    bool showResetConfirmation() const { return showResetConfirmation_; }
    const std::optional<QString>& recoveryFeedback() const { return recoveryFeedback_; }

    // ---- connection test ----
    void requestConnectionTest(const Uuid& targetID);
    const std::optional<ConnectionTestConfirmation>& connectionTest() const { return connectionTest_; }
    void confirmConnectionTest();
    void cancelConnectionTest();

    // ---- target editor ----
    void requestTargetEditor(std::optional<ImprovementTargetPreference> existing);
    const std::optional<TargetEditorPresentation>& targetEditor() const { return targetEditor_; }
    // The editor's Save: none when saved (the editor closes), else the message it shows.
    std::optional<QString> saveTarget(const ImprovementTargetPreference& target);
    void cancelTargetEditor();

    const std::optional<QString>& providerFeedback() const { return providerFeedback_; }
    void setProviderFeedback(std::optional<QString> feedback);

    // ---- instruction editor ----
    void openInstructionEditor(std::optional<ImprovementInstruction> existing);
    bool showEditor() const { return showEditor_; }
    bool isAddingNew() const { return isAddingNew_; }
    const std::optional<ImprovementInstruction>& editorInstruction() const { return editorInstruction_; }
    void saveInstruction(const ImprovementInstruction& instruction);
    void cancelInstructionEditor();
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    void setSelectedID(std::optional<Uuid> id);

    // ---- instruction list ----
    // The default mark follows the stored identifier only, never a fallback.
    bool isDefaultInstruction(const Uuid& id) const;
    bool canEditSelected() const;
    bool canDeleteSelected() const;
    bool canSetSelectedAsDefault() const;
    void addInstruction();
    void editSelected();
    // Appends "Copy of <name>" with the same text and selects it.
    void duplicateSelected();
    // Deleting asks first; only the confirmation removes the instruction.
    void requestDeleteSelected();
    const std::optional<Uuid>& pendingDelete() const { return pendingDelete_; }
    void confirmDelete();
    void cancelDelete();
    void setAsDefault();

    // ---- launch at login ----
    // The system's login item wins over the document.
    void refreshLaunchAtLogin();
    // Called when the window becomes (true) or stops being (false) the active one.
    void setAppearsActive(bool active);

    // ---- saved prompts and general ----
    std::uint64_t recipeBindingsRevision() const { return recipeBindingsRevision_; }
    // A new slot-binding load begins: its token (unsigned: wraps at the limit).
    std::uint64_t advanceRecipeBindingsRevision() { return ++recipeBindingsRevision_; }
    // The window's content went away: a slot-binding load still running is dropped.
    void viewRemoved();
    const std::optional<QString>& shortcutFeedback() const { return shortcutFeedback_; }
    void setShortcutFeedback(std::optional<QString> feedback);
    const std::optional<QString>& loginFeedback() const { return loginFeedback_; }
    void setLoginFeedback(std::optional<QString> feedback);
    const std::optional<QString>& launcherPermissionFeedback() const { return launcherPermissionFeedback_; }
    void setLauncherPermissionFeedback(std::optional<QString> feedback);
    const std::optional<QString>& usageFeedback() const { return usageFeedback_; }
    void setUsageFeedback(std::optional<QString> feedback);

Q_SIGNALS:
    // Any of the state above changed, or a store it shows did.
    void changed();

private:
    // What a connection test question is fenced by.
    std::uint64_t connectionTestRevision() const;

    Inputs inputs_;
    // The settings' health the window last showed.
    std::optional<StorageHealth> shownHealth_;
    QPointer<QObject> coordinator_;
    PaletteSettingsSection localSection_ = PaletteSettingsSection::Instructions;
    std::optional<TargetEditorPresentation> targetEditor_;
    std::optional<ConnectionTestConfirmation> connectionTest_;
    std::optional<QString> providerFeedback_;
    std::uint64_t recipeBindingsRevision_ = 0;
    std::optional<QString> shortcutFeedback_;
    std::optional<QString> loginFeedback_;
    std::optional<ImprovementInstruction> editorInstruction_;
    bool showEditor_ = false;
    bool isAddingNew_ = false;
    std::optional<Uuid> selectedID_;
    bool showDiscardConfirmation_ = false;
    bool showResetConfirmation_ = false;
    std::optional<QString> recoveryFeedback_;
    std::optional<QString> launcherPermissionFeedback_;
    std::optional<QString> usageFeedback_;
    bool appearsActive_ = false;
    std::optional<Uuid> pendingDelete_;
};

} // namespace scrivlet
