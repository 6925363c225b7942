#pragma once

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/improve/ScrivletError.h"
#include "models/providers/Provider.h"
#include "models/providers/VerdictStatistics.h"
#include "models/session/PromptSession.h"
#include "models/settings/ImprovementInstruction.h"
#include "models/history/HistoryModels.h"
#include "models/prompts/PromptUsageSettings.h"
#include "models/prompts/RecipeModels.h"
#include "models/prompts/SavePromptForm.h"
#include "models/workspace/CoachReply.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceRequests.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/clipboard/ClipboardBroker.h"
#include "stores/PromptSessionStore.h"
#include "services/workspace/requests/WorkspaceRequestDriver.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

class CompareState;
class ImproveState;
class LocalPromptDraftStore;
class LocalPromptEditorController;
class LocalPromptState;
class ProviderRegistry;
class ProviderRunner;
class RecipeSheetsState;
class RecipesState;
class RecipeStore;
class RunState;
class SavePromptState;
class SessionState;
class SettingsStore;
class TaskDefaultsState;
class SplitTestsState;
class VerdictStore;
class WorkshopState;

// The Workspace window's toast, shown through the window's toast centre, which
// lives with the views; the Workspace state only asks for a message.
struct WorkspaceToasts {
    enum class Kind { Info, Success };
    std::function<void(const QString& message, Kind kind, double seconds)> show;
    // Rewords the toast while it still reads `shown`; empty: toasts are never reworded.
    std::function<void(const QString& shown, const QString& message)> revise = {};
};

// Everything a Workspace may be built with besides its five required
// collaborators; each absent member takes its default.
struct WorkspaceStateOptions {
    PromptSessionStore* sessionStore = nullptr;  // none: a memory-only store of the state's own
    RecipeStore* recipeStore = nullptr;          // none: an unavailable store of the state's own
    std::optional<WorkspaceRequestDriver> workspaceDriver;  // none: the production driver
    WorkspaceEffectExecutor workspaceEffects;               // empty: the production executor
    std::function<void(const QString&)> clipboardWriter;    // empty: none
    ClipboardBroker* clipboardBroker = nullptr;  // none: the shared broker unless a writer or executor was given
    std::function<std::optional<QString>()> clipboardReader;  // empty: no clipboard text can be read
    LocalPromptDraftStore* localPromptDraftStore = nullptr;   // none: a memory-only store of the state's own
    const Clock* clock = nullptr;                             // none: the live clock
};

// The Workspace window's state: its collaborators, the persisted prompt
// session with its generation and the screen shown, and the owner of the
// request engine (requests()) and of each screen's and sheet's own state
// object (run(), improve(), compare(), splitTests(), workshop(),
// taskDefaults(), recipes(), savePrompt(), recipeSheets(), localPrompt()),
// which it builds, restores from the session and stops at quit. Main thread only.
//
// Every observed field notifies through changed() only when a new value
// differs from the stored one; the revision editor never notifies.
class WorkspaceState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        // session and forms
        Screen,
        Session,
        SessionGeneration,
        SessionInputIssue,
        IsTerminating,
    };
    Q_ENUM(Field)

    // The largest generation; never used as a base.
    static constexpr std::uint64_t kMaximumGeneration = UINT64_MAX;

    WorkspaceState(ProviderRegistry& registry, ProviderRunner& runner, VerdictStore& verdictStore,
                   SettingsStore& settingsStore, WorkspaceToasts toastCenter, WorkspaceStateOptions options = {},
                   QObject* parent = nullptr);
    ~WorkspaceState() override;

    WorkspaceState(const WorkspaceState&) = delete;
    WorkspaceState& operator=(const WorkspaceState&) = delete;

    // Reads a Coach reply (see parseCoachResponse in models).
    static std::expected<CoachResponse, CoachReplyError> parseCoachResponse(QStringView reply)
    {
        return scrivlet::parseCoachResponse(reply);
    }

    // ---- collaborators ----
    ProviderRegistry& registry() const { return registry_; }
    ProviderRunner& runner() const { return runner_; }
    VerdictStore& verdictStore() const { return verdictStore_; }
    SettingsStore& settingsStore() const { return settingsStore_; }
    const WorkspaceToasts& toastCenter() const { return toastCenter_; }
    // The time source of every age the Workspace shows.
    const Clock& clock() const { return clock_; }
    const std::function<void(const QString&)>& clipboardWriter() const { return clipboardWriter_; }
    ClipboardBroker* clipboardBroker() const { return clipboardBroker_; }
    const std::function<std::optional<QString>()>& clipboardReader() const { return clipboardReader_; }
    PromptSessionStore& sessionStore() const { return *sessionStore_; }
    RecipeStore& recipeStore() const { return *recipeStore_; }
    // The one local prompt editor; the local draft store is its store.
    LocalPromptEditorController& localPromptEditor() const { return *localPromptEditor_; }

    // The local prompt editor's copy action: a manual clipboard write through
    // the broker (true only when written), else the clipboard writer (true),
    // else false.
    bool copyForLocalPromptEditor(const QString& text);

    // ---- request engine ----
    WorkspaceRequestEngine& requests() const { return *requests_; }

    // ---- screens ----
    SplitTestsState& splitTests() const { return *splitTests_; }
    RunState& run() const { return *run_; }
    ImproveState& improve() const { return *improve_; }

    // ---- session ----
    // Opening, editing and storing it.
    SessionState& sessionState() const { return *sessionState_; }
    WorkspaceScreen screen() const { return screen_; }
    void setScreen(WorkspaceScreen screen);
    const std::optional<PromptSession>& session() const { return session_; }
    std::uint64_t sessionGeneration() const { return sessionGeneration_; }
    // The session's editable text; empty without a session.
    QString prompt() const { return session_ ? session_->editableText : QString(); }
    // The session's edit revision; 0 without a session.
    std::uint64_t editRevision() const { return session_ ? session_->editRevision : 0; }
    // Why the last edit or request could not be committed to the session.
    const std::optional<SessionInputIssue>& sessionInputIssue() const { return sessionInputIssue_; }
    bool isTerminating() const { return isTerminating_; }
    // A save-prompt form, the recipe editor or a recipe fill is open.
    bool hasOpenFormSheet() const;
    // That, or the local prompt sheet or its hand-off: no other sheet opens meanwhile.
    bool hasOpenSheet() const;

    // ---- Compare ----
    CompareState& compare() const { return *compare_; }

    // ---- Task Defaults ----
    TaskDefaultsState& taskDefaults() const { return *taskDefaults_; }

    // ---- Prompt Workshop ----
    WorkshopState& workshop() const { return *workshop_; }

    // ---- Recipes screen ----
    RecipesState& recipes() const { return *recipes_; }

    // ---- sheets: local prompt ----
    LocalPromptState& localPrompt() const { return *localPrompt_; }

    // ---- sheets: recipe editor and recipe fill ----
    RecipeSheetsState& recipeSheets() const { return *recipeSheets_; }

    // ---- sheets: save prompt ----
    SavePromptState& savePrompt() const { return *savePrompt_; }

    // ---- lifecycle ----

    // Stops the Workspace at quit: the local prompt editor stops first and
    // writes its draft, then (once) every request is cancelled, running
    // results become interrupted and the session is saved under the next
    // generation; finally the session store is flushed. Returns the session
    // store's issue, else the draft store's, else nothing; a generation at its
    // maximum gives generationIssue() without flushing the session store.
    std::optional<StorageIssue> prepareForTermination();

    // Stops every registered request and every running screen. With
    // `persist` (and while not terminating) their running results are
    // marked cancelled and saved at once.
    void cancelAllWork(bool persist);

    // ---- shared by the screens ----

    // Why no request may start while agent availability is unknown.
    std::optional<QString> providerCheckNotice() const;
    void copyPrompt();
    bool copyOutput(const Uuid& requestID);
    // An explicit copy by the user: a manual ticket through the broker, else
    // the clipboard writer. "Could not copy to clipboard" and false when the
    // text did not reach the clipboard.
    bool copyToClipboard(const QString& text);

    // ---- actions and navigation ----

    // The shown screen's main request (Run or Compare).
    void primaryAction();
    // Runs the prompt on the Compare selection from any screen.
    void compareNow();
    void goToCompare();
    void goToWorkshop();

    // ---- preferences ----

    const StorageHealth& settingsStorageHealth() const;

    // ---- Providers screen ----

    // A detection pass that also looks for catalogue tools not yet added.
    void scanForCLIs();

Q_SIGNALS:
    void changed(WorkspaceState::Field field);

private:
    friend class WorkspaceStateTesting;
    friend class TaskDefaultsState;
    friend class SplitTestsState;
    friend class CompareState;
    friend class WorkshopState;
    friend class RecipesState;
    friend class RunState;
    friend class ImproveState;
    friend class LocalPromptState;
    friend class RecipeSheetsState;
    friend class SavePromptState;
    friend class SessionState;
    friend class WorkspaceRequestEngine;

    // What a stored result shows once restored.
    static ProviderOutcome restoredOutcome(const SessionResult& result);
    // (write, unrepresentableValue): the session operations' refusal.
    static StorageIssue generationIssue();

    // sessionGeneration + 1; none at the maximum, which sets sessionInputIssue.
    std::optional<std::uint64_t> nextSessionGeneration();
    // Validates the session and publishes it under the next generation, then
    // hands it to the store.
    std::expected<void, SessionInputIssue> commitSession(PromptSession session, PromptSessionStore::SaveMode mode);
    // Rebuilds the screens' visible state from the session's submissions and results.
    void restoreSessionPresentation();
    // Clears what the screens show of the session and starts a new undo lineage.
    void resetSessionPresentation();
    // Publishes the session under the generation and brings a retained editor in line.
    void publishSession(std::optional<PromptSession> session, std::uint64_t generation);
    void publishInputIssue(std::optional<SessionInputIssue> issue)
    {
        assign(sessionInputIssue_, std::move(issue), Field::SessionInputIssue);
    }

    // ---- toasts ----

    void showToast(const QString& message, WorkspaceToasts::Kind kind, double seconds = 2.0);
    // The stores whose saves the preference and verdict toasts tell of.
    enum class SavingStore { Settings, Verdicts };
    // A toast worded by `compose` from a store's save state: shown at once
    // and, while that store is saving, worded again once the save settles,
    // so that it tells the outcome the store reached.
    void showSaveToast(SavingStore store, std::function<QString()> compose, WorkspaceToasts::Kind kind);
    void saveSettled(SavingStore store);
    bool isSaving(SavingStore store) const;

    // How far the verdict log has saved.
    QString recordFeedback() const;
    // How far the settings have saved, for the preference toasts.
    QString preferenceFeedback() const;
    // "<change> · " and how far the settings have saved, until they settle.
    void showPreferenceToast(const QString& change);

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        if (stored == value) {
            return;
        }
        stored = std::move(value);
        Q_EMIT changed(field);
    }

    ProviderRegistry& registry_;
    ProviderRunner& runner_;
    VerdictStore& verdictStore_;
    SettingsStore& settingsStore_;
    WorkspaceToasts toastCenter_;
    std::function<void(const QString&)> clipboardWriter_;
    QPointer<ClipboardBroker> clipboardBroker_;
    std::function<std::optional<QString>()> clipboardReader_;
    std::unique_ptr<PromptSessionStore> ownedSessionStore_;
    PromptSessionStore* sessionStore_ = nullptr;
    std::unique_ptr<RecipeStore> ownedRecipeStore_;
    RecipeStore* recipeStore_ = nullptr;
    std::unique_ptr<RecipesState> recipes_;  // its library reads the store above, so it goes first
    std::unique_ptr<LocalPromptDraftStore> ownedLocalPromptDraftStore_;
    std::unique_ptr<LocalPromptEditorController> localPromptEditor_;  // over the draft store above
    std::unique_ptr<WorkspaceRequestEngine> requests_;
    const Clock& clock_;
    Log log_{QStringLiteral("WorkspaceState")};

    // session
    WorkspaceScreen screen_ = WorkspaceScreen::Run;
    std::optional<PromptSession> session_;
    std::uint64_t sessionGeneration_ = 0;
    std::optional<SessionInputIssue> sessionInputIssue_;
    bool isTerminating_ = false;
    bool isResettingWorkspace_ = false;

    // The toast that waits for a save to settle (not observed).
    struct SettlingToast {
        SavingStore store;
        QString shown;
        std::function<QString()> compose;
    };
    std::optional<SettlingToast> settlingToast_;

    std::unique_ptr<SessionState> sessionState_;
    std::unique_ptr<SplitTestsState> splitTests_;
    std::unique_ptr<SavePromptState> savePrompt_;
    std::unique_ptr<RecipeSheetsState> recipeSheets_;
    std::unique_ptr<LocalPromptState> localPrompt_;

    std::unique_ptr<RunState> run_;

    std::unique_ptr<CompareState> compare_;

    std::unique_ptr<TaskDefaultsState> taskDefaults_;

    std::unique_ptr<WorkshopState> workshop_;

    std::unique_ptr<ImproveState> improve_;
};

} // namespace scrivlet
