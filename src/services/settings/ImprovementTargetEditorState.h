#pragma once

#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnSetupSelectionFence.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "services/settings/PaletteTargetDraft.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace scrivlet {

// Everything the improvement target editor shows and does, for one
// presentation of the sheet: the draft and its form rules, Save, the local
// readiness check and the project choice with its consent and grant. It
// stores nothing: Save hands the finished target to `onSave`. Lives on the
// main thread; every result that arrives late is compared with what is shown
// before it is applied.
class ImprovementTargetEditorState final : public QObject {
    Q_OBJECT

public:
    // What the consent dialog says before a project folder is granted.
    struct ProjectConsent {
        QString message;
        QString informativeText;
        bool operator==(const ProjectConsent&) const = default;
    };

    using EnrollOutcome = QuirnProjectPermission::EnrollOutcome;

    // A dialog's answer: at once, or once the dialog has closed. A dialog
    // that goes with its sheet never answers.
    using PathAnswer = std::function<void(std::optional<QString> path)>;
    using ConsentAnswer = std::function<void(bool approved)>;

    // The dialogs and the slow work the editor starts. The three dialogs are
    // window-modal and answer through the function they are given; the view
    // fills them in.
    struct Operations {
        // An open panel for one file; the chosen path, none when cancelled.
        std::function<void(const QString& title, PathAnswer answer)> chooseExecutable;
        // An open panel for one folder; the chosen path, none when cancelled.
        std::function<void(const QString& title, PathAnswer answer)> chooseFolder;
        // The consent alert; true only when the user answered "Yes".
        std::function<void(const ProjectConsent& consent, ConsentAnswer answer)> confirmProject;
        // The readiness check of these settings, done off the main thread.
        std::function<QCoro::Task<QString>(ImprovementExecutionSettings)> checkReadiness;
        // The runtime's grant of `project` to the tool `selected` names.
        std::function<QCoro::Task<EnrollOutcome>(ImprovementExecutionSettings selected,
                                                 ImprovementProjectReference project)>
            enroll;
        // The folder the scope warning compares a project with.
        QString homeDirectory;

        // The readiness check and grant through the application's own runtime
        // and consumer configuration, and the user's home folder; no dialogs.
        static Operations runtime();
    };

    struct Inputs {
        std::optional<ImprovementTargetPreference> existing;
        // Asked every time; true while the settings document refuses writes.
        std::function<bool()> isWriteProtected;
        // Stores the target; none on success, else the text to show.
        std::function<std::optional<QString>(const ImprovementTargetPreference&)> onSave;
        std::function<void()> onCancel;
    };

    static inline const QString kReadinessUnchecked = QStringLiteral(
        "Local readiness has not been checked. Login and model admission are checked only by an explicit request.");
    static inline const QString kConfigurationChanged = QStringLiteral(
        "Configuration changed. Recheck local readiness; login and model admission remain unverified.");
    static inline const QString kExternalAvailable = QStringLiteral(
        "External Quirn executable is available. Its native CLI, project and login are configured independently.");
    static inline const QString kNativeUnavailable = QStringLiteral(
        "The selected native CLI is unavailable. Install Claude Code, Codex, Antigravity or Grok, then select its "
        "executable. Installation does not prove that it is signed in.");
    static inline const QString kInstalled = QStringLiteral(
        "Quirn and the native CLI are installed. Login and model admission remain unverified until an explicit "
        "request.");
    static inline const QString kNativeConsequences = QStringLiteral(
        "Uses the selected CLI\u2019s configured tools and native headless permissions. May change files or call "
        "integrations. Cancellation does not undo changes.");
    static inline const QString kPermissionSaved = QStringLiteral("Project permission saved.");
    static inline const QString kPermissionVerified = QStringLiteral("Project permission verified.");
    static inline const QString kGrantSavedThenFailed = QStringLiteral(
        "The project grant was saved, but Quirn reported a later failure. Review the private configuration.");
    static inline const QString kGrantNotSaved = QStringLiteral(
        "Quirn did not save the project grant. Review the private configuration before retrying.");
    static inline const QString kSelectionChanged = QStringLiteral(
        "Permission was saved for the captured CLI and project. Your selection changed; choose the project again to "
        "use it.");

    ImprovementTargetEditorState(Inputs inputs, Operations operations, QObject* parent = nullptr);

    // The readiness check's work: the runtime `settings` name, inside
    // `resourceURL` or at its external path, and for the bundled runtime the
    // agent tool. Reads files and may run the tool lookup; call it off the
    // main thread.
    static QString localReadiness(const ImprovementExecutionSettings& settings,
                                  const std::optional<QString>& resourceURL, const QString& configDirectory);

    // ---- what the sheet shows ----
    const PaletteTargetDraft& draft() const { return draft_; }
    const std::optional<QString>& feedback() const { return feedback_; }
    const QString& readiness() const { return readiness_; }
    bool readinessBusy() const { return readinessBusy_; }
    std::uint64_t readinessRevision() const { return readinessRevision_; }
    bool projectSetupBusy() const { return projectSetupBusy_; }

    QString title() const;
    // Runtime rows for the agent-bridge backend, legacy rows otherwise.
    bool isRuntimeTarget() const;
    bool isExternalRuntime() const;
    // The native-default text stands in for the model field.
    bool showsNativeDefaultModel() const;
    bool nativeExecution() const;
    bool canSave() const;
    bool canChooseProject() const;
    bool canCheckReadiness() const { return !readinessBusy_; }
    QString chooseProjectTitle() const;
    QString readinessButtonTitle() const;

    // ---- form rows ----
    void setName(const QString& name);
    void setLegacyClaudePath(const QString& path);
    void selectCLI(const QString& cli);
    void setModel(const QString& model);
    void setRuntime(ImprovementExecutionSettings::Runtime runtime);
    void setExecutablePath(const QString& path);
    void setNativeExecutablePath(const QString& path);
    void setNativeExecution(bool on);
    void useAppManagedFolder();
    void setEnabled(bool enabled);

    // ---- actions ----
    // The "Browse…" buttons: the native tool, or the external runtime.
    void browseExecutable(bool native);
    // "Choose Project…": panel, consent, then the folder (external runtime)
    // or the grant; each step's answer arrives later.
    void chooseProject();
    // "Recheck local readiness"; the result arrives later.
    void recheckReadiness();
    QCoro::Task<void> checkLocalReadiness();
    void save();
    void cancel();
    // The sheet went away: nothing still running may publish into it.
    void sheetDisappeared();

Q_SIGNALS:
    void changed();

private:
    template <typename Change>
    void changeExecution(Change change);
    // The folder the panel answered: its consent, then the choice.
    void askProjectConsent(const QString& path);
    void useApprovedProject(const ImprovementExecutionSettings& selected, const ImprovementProjectReference& project,
                            const Uuid& token);
    QCoro::Task<void> grant(ImprovementExecutionSettings selected, ImprovementProjectReference project,
                            Uuid token);
    ProjectConsent consent(const ImprovementExecutionSettings& selected,
                           const ImprovementProjectReference& project) const;
    bool isWriteProtected() const;

    Inputs inputs_;
    Operations operations_;
    PaletteTargetDraft draft_;
    std::optional<QString> feedback_;
    QString readiness_ = kReadinessUnchecked;
    bool readinessBusy_ = false;
    std::uint64_t readinessRevision_ = 0;
    bool projectSetupBusy_ = false;
    QuirnSetupSelectionFence projectSetupFence_;
};

} // namespace scrivlet
