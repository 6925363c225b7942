#pragma once

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/WorkspaceStateOptions.h"
#include "services/workspace/WorkspaceStateToasts.h"
#include "stores/PromptSessionStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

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
class SplitTestsState;
class TaskDefaultsState;
class VerdictStore;
class WorkshopState;

// The Workspace window's state: its collaborators, the persisted prompt
// session with its generation and the screen shown, and the owner of the
// session state, the request engine and each screen's and sheet's own state
// object, which it builds, restores from the session and stops at quit.
// Main thread only.
//
// Every observed field notifies through changed() only when a new value
// differs from the stored one.
class WorkspaceState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        Screen,
        Session,
        SessionGeneration,
        SessionInputIssue,
        IsTerminating,
        OpenQuestions,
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

    // ---- collaborators ----
    ProviderRegistry& registry() const { return registry_; }
    ProviderRunner& runner() const { return runner_; }
    VerdictStore& verdictStore() const { return verdictStore_; }
    SettingsStore& settingsStore() const { return settingsStore_; }
    const WorkspaceToasts& toastCenter() const { return toasts_.center(); }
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

    // ---- the request engine and each screen's and sheet's state ----
    WorkspaceRequestEngine& requests() const { return *requests_; }
    RunState& run() const { return *run_; }
    ImproveState& improve() const { return *improve_; }
    CompareState& compare() const { return *compare_; }
    SplitTestsState& splitTests() const { return *splitTests_; }
    TaskDefaultsState& taskDefaults() const { return *taskDefaults_; }
    WorkshopState& workshop() const { return *workshop_; }
    RecipesState& recipes() const { return *recipes_; }
    SavePromptState& savePrompt() const { return *savePrompt_; }
    RecipeSheetsState& recipeSheets() const { return *recipeSheets_; }
    LocalPromptState& localPrompt() const { return *localPrompt_; }

    // ---- session ----
    // Opening, editing and storing the session.
    SessionState& sessionState() const { return *sessionState_; }
    WorkspaceScreen screen() const { return read(screen_, Field::Screen); }
    void setScreen(WorkspaceScreen screen);
    const std::optional<PromptSession>& session() const { return read(session_, Field::Session); }
    std::uint64_t sessionGeneration() const { return read(sessionGeneration_, Field::SessionGeneration); }
    // The session's editable text; empty without a session.
    QString prompt() const { return session() ? session()->editableText : QString(); }
    // The session's edit revision; 0 without a session.
    std::uint64_t editRevision() const { return session() ? session()->editRevision : 0; }
    // Why the last edit or request could not be committed to the session.
    const std::optional<SessionInputIssue>& sessionInputIssue() const
    {
        return read(sessionInputIssue_, Field::SessionInputIssue);
    }
    bool isTerminating() const { return read(isTerminating_, Field::IsTerminating); }
    // A save-prompt form, the recipe editor, a recipe fill or a question is open.
    bool hasOpenFormSheet() const;
    // That, or the local prompt sheet or its hand-off: no other sheet opens meanwhile.
    bool hasOpenSheet() const;
    // A question the window asks over the Workspace (Clear, Reset, a deletion),
    // from when it shows until it goes: it counts as an open form, so no sheet
    // opens over it.
    void questionShown(const Uuid& questionID);
    void questionGone(const Uuid& questionID);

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

    // Why no request may start: no agent tool runs without the keeper, and
    // none is known to be there while agent availability is unknown.
    std::optional<QString> providerCheckNotice() const;
    // The missing keeper's sentence while it is missing: said in place of a
    // tool that would only seem not installed.
    std::optional<QString> keeperMissingNotice() const;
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

    const StorageHealth& settingsStorageHealth() const;
    // A detection pass that also looks for catalogue tools not yet added;
    // refused in the keeper's words while it is missing.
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
    // Toasts why no request may start (providerCheckNotice); true when it did.
    bool refuseWhileAgentsUnchecked();
    void publishInputIssue(std::optional<SessionInputIssue> issue)
    {
        assign(sessionInputIssue_, std::move(issue), Field::SessionInputIssue);
    }

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        if (stored == value) {
            return;
        }
        stored = std::move(value);
        Q_EMIT changed(field);
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    ProviderRegistry& registry_;
    ProviderRunner& runner_;
    VerdictStore& verdictStore_;
    SettingsStore& settingsStore_;
    WorkspaceStateToasts toasts_;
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
    QList<Uuid> openQuestions_;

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
