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
#include "services/workspace/sheets/RecipeEditorForm.h"
#include "models/workspace/CoachReply.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceRequests.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/clipboard/ClipboardBroker.h"
#include "stores/PromptSessionStore.h"
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace scrivlet {

class CompareState;
class HistoryStore;
class LocalPromptDraftStore;
class LocalPromptEditorController;
class ProviderRegistry;
class ProviderRunner;
class RecipeEditorForm;
class RecipeFillForm;
class RecipesState;
class RecipeStore;
class SettingsStore;
class TaskDefaultsState;
class SplitTestsState;
class VerdictStore;
class WorkshopState;
class WorkspaceEditorSession;

// The Workspace window's toast, shown through the window's toast centre, which
// lives with the views; the Workspace state only asks for a message.
struct WorkspaceToasts {
    enum class Kind { Info, Success };
    std::function<void(const QString& message, Kind kind, double seconds)> show;
    // Rewords the toast while it still reads `shown`; empty: toasts are never reworded.
    std::function<void(const QString& shown, const QString& message)> revise = {};
};

// The main-thread operation that carries out the request engine's side effects.
using WorkspaceEffectExecutor = std::function<void(const WorkspaceEffect&)>;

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

// The one state object of the Workspace window: its collaborators, the
// persisted prompt session with its generation, the screen shown, the sheet
// forms, the state of the Run, Compare, Task Defaults and Prompt Workshop
// screens and of Workspace Improve, and the owner of the screens' own state
// objects. Main thread only.
//
// Every observed field notifies through changed() only when a new value
// differs from the stored one; the registry of running requests, the automatic
// clipboard tickets and the revision editor never notify.
class WorkspaceState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        // session and forms
        Screen,
        Session,
        SessionGeneration,
        RevisionLineageID,
        SessionInputIssue,
        PendingSessionOpen,
        IsTerminating,
        RecipeEditor,
        RecipeFill,
        RecipeFillPresentation,
        RecipeRootDialogOwner,
        AcknowledgedRecipePresentationID,
        SavePromptForm,
        SavePromptRecoveryForms,
        LocalPromptPresentation,
        LocalPromptOpen,
        LocalPromptRootOwner,
        IsOpeningLocalPrompt,
        LocalPromptSheetDismissingID,
        // request bookkeeping
        CancellingImprovements,
        DecisionSubmissionIDs,
        PendingRevisionReplacement,
        // Run
        ActiveProviderID,
        SelectedProviderID,
        ProviderMenuOpen,
        RunPhase,
        RunText,
        RunCopied,
        RunProviderID,
        RunTask,
        RunRouteDescription,
        RunToken,
        RunResultID,
        // Workspace Improve
        ImprovementPhase,
        ImprovementRecovery,
        ImproveRequestID,
        LiveImproveRequestID,
        ImprovementFailureRequestID,
        AppliedImprovementIDs,
    };
    Q_ENUM(Field)

    // Which recipe fill form owns the root dialog with that id.
    struct RecipeRootDialogDismissal {
        Uuid rootDialogID;
        Uuid recipePresentationID;
        bool operator==(const RecipeRootDialogDismissal&) const = default;
    };
    // Which local prompt open owns the root dialog with that id.
    struct LocalPromptRootDialogDismissal {
        Uuid rootDialogID;
        Uuid presentationID;
        std::optional<Uuid> draftID;
        bool operator==(const LocalPromptRootDialogDismissal&) const = default;
    };
    // The local prompt sheet to show.
    struct LocalPromptEditorPresentation {
        Uuid id;
        LocalPromptEditorController* controller = nullptr;
        bool operator==(const LocalPromptEditorPresentation&) const = default;
    };
    // A hand-off from the local prompt sheet in progress.
    struct LocalPromptOpen {
        struct Dismissing {
            QString text;
            SessionProvenance provenance;
            bool operator==(const Dismissing&) const = default;
        };
        struct Replacement {
            PendingSessionOpen pending;
            bool operator==(const Replacement&) const = default;
        };
        struct Other {
            Uuid rootDialogID;
            bool operator==(const Other&) const = default;
        };
        using Phase = std::variant<Dismissing, Replacement, Other>;

        Uuid presentationID;
        std::optional<Uuid> draftID;
        Phase phase;
        bool operator==(const LocalPromptOpen&) const = default;
    };

    // The largest generation; never used as a base.
    static constexpr std::uint64_t kMaximumGeneration = UINT64_MAX;

    WorkspaceState(ProviderRegistry& registry, ProviderRunner& runner, VerdictStore& verdictStore,
                   SettingsStore& settingsStore, WorkspaceToasts toastCenter, WorkspaceStateOptions options = {},
                   QObject* parent = nullptr);
    ~WorkspaceState() override;

    WorkspaceState(const WorkspaceState&) = delete;
    WorkspaceState& operator=(const WorkspaceState&) = delete;

    // The executor over the registry, the verdict log, an optional history
    // store and an optional clipboard writer; it holds the stores weakly.
    static WorkspaceEffectExecutor productionWorkspaceEffects(ProviderRegistry& registry, VerdictStore& verdictStore,
                                                              HistoryStore* historyStore,
                                                              std::function<void(const QString&)> clipboardWriter);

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
    const WorkspaceRequestDriver& workspaceDriver() const { return workspaceDriver_; }
    const WorkspaceEffectExecutor& workspaceEffects() const { return workspaceEffects_; }

    // The local prompt editor's copy action: a manual clipboard write through
    // the broker (true only when written), else the clipboard writer (true),
    // else false.
    bool copyForLocalPromptEditor(const QString& text);

    // ---- screens ----
    SplitTestsState& splitTests() const { return *splitTests_; }

    // ---- session and forms ----
    WorkspaceScreen screen() const { return screen_; }
    void setScreen(WorkspaceScreen screen);
    const std::optional<PromptSession>& session() const { return session_; }
    std::uint64_t sessionGeneration() const { return sessionGeneration_; }
    // The session's editable text; empty without a session.
    QString prompt() const { return session_ ? session_->editableText : QString(); }
    // The session's edit revision; 0 without a session.
    std::uint64_t editRevision() const { return session_ ? session_->editRevision : 0; }
    const Uuid& revisionLineageID() const { return revisionLineageID_; }
    // The task category of the editable revision, worked out once per edit
    // revision; none without a session.
    std::optional<TaskKind> revisionTaskKind() const;
    WorkspaceEditorSession* retainedRevisionEditor() const { return retainedRevisionEditor_.get(); }
    const std::optional<SessionInputIssue>& sessionInputIssue() const { return sessionInputIssue_; }
    const std::optional<PendingSessionOpen>& pendingSessionOpen() const { return pendingSessionOpen_; }
    bool isTerminating() const { return isTerminating_; }
    const std::shared_ptr<RecipeEditorForm>& recipeEditor() const { return recipeEditor_; }
    const std::shared_ptr<RecipeFillForm>& recipeFill() const { return recipeFill_; }
    const std::shared_ptr<RecipeFillForm>& recipeFillPresentation() const { return recipeFillPresentation_; }
    const std::optional<Uuid>& acknowledgedRecipePresentationID() const { return acknowledgedRecipePresentationID_; }
    const std::shared_ptr<SavePromptForm>& savePromptForm() const { return savePromptForm_; }
    const QList<std::shared_ptr<SavePromptForm>>& savePromptRecoveryForms() const { return savePromptRecoveryForms_; }
    const std::optional<LocalPromptEditorPresentation>& localPromptPresentation() const { return localPromptPresentation_; }
    bool isOpeningLocalPrompt() const { return isOpeningLocalPrompt_; }
    const std::optional<Uuid>& localPromptSheetDismissingID() const { return localPromptSheetDismissingID_; }
    bool hasActiveLocalPrompt() const
    {
        return localPromptPresentation_ || localPromptOpen_ || localPromptSheetDismissingID_;
    }

    // ---- request bookkeeping ----
    const std::set<Uuid>& cancellingImprovements() const { return cancellingImprovements_; }
    const std::set<Uuid>& decisionSubmissionIDs() const { return decisionSubmissionIDs_; }
    const std::optional<PendingRevisionReplacement>& pendingRevisionReplacement() const { return pendingRevisionReplacement_; }
    const std::map<Uuid, WorkspaceOperation>& workspaceRequests() const { return workspaceRequests_; }
    const std::map<Uuid, ClipboardBroker::Ticket>& automaticClipboardTickets() const { return automaticClipboardTickets_; }

    // ---- Run ----
    const QString& activeProviderID() const { return activeProviderID_; }
    bool providerMenuOpen() const { return providerMenuOpen_; }
    // The Run screen's provider menu, opened and closed by its picker.
    void setProviderMenuOpen(bool open);
    const RunPhase& runPhase() const { return runPhase_; }
    const QString& runText() const { return runText_; }
    bool runCopied() const { return runCopied_; }
    const std::optional<QString>& runProviderID() const { return runProviderID_; }
    const std::optional<TaskKind>& runTask() const { return runTask_; }
    const QString& runRouteDescription() const { return runRouteDescription_; }
    const std::optional<Uuid>& runResultID() const { return runResultID_; }

    // ---- Compare ----
    CompareState& compare() const { return *compare_; }

    // ---- Task Defaults ----
    TaskDefaultsState& taskDefaults() const { return *taskDefaults_; }

    // ---- Prompt Workshop ----
    WorkshopState& workshop() const { return *workshop_; }

    // ---- Workspace Improve ----
    const RunPhase& improvementPhase() const { return improvementPhase_; }
    const std::optional<ImprovementRecovery>& improvementRecovery() const { return improvementRecovery_; }
    const std::optional<Uuid>& improveRequestID() const { return improveRequestID_; }
    const std::set<Uuid>& appliedImprovementIDs() const { return appliedImprovementIDs_; }

    // The settings' instructions, in stored order, and the session's choice
    // among them (none without a session).
    QList<ImprovementInstruction> improvementInstructions() const;
    std::optional<Uuid> selectedInstructionID() const;
    bool improvementIsCancelling() const { return !cancellingImprovements_.empty(); }
    // The completed Improve result offered as the candidate until it is
    // applied; only the last Improve started in this life of the state may be
    // applied, so a restored one is read-only.
    std::optional<SessionResult> improvementCandidate() const;
    bool canApplyImprovement() const;
    std::optional<QString> improvementApplyUnavailableReason() const;
    // What the failed live Improve reported of its run, if it is the one shown.
    std::optional<ImprovementExecutionMetadata> currentImprovementFailureMetadata() const;

    // An absent id selects no instruction; an unknown one changes nothing.
    void selectInstruction(const std::optional<Uuid>& id);
    // Improves the editable revision with the selected instruction on the
    // selected target; a missing target or instruction fails at once.
    void startImprove();
    // A runtime-backed Improve ends when its cancelled event arrives; any
    // other is revoked at once.
    void cancelImprove();

    // ---- revision apply ----
    // A captured result becomes the next editable revision only while the
    // revision is the one it was submitted from, or with a consent that still
    // matches the session; otherwise a consent is asked for (and stored).
    RevisionApplyResult applyImprovement(const Uuid& requestID);
    RevisionApplyResult confirmRevisionReplacement(const Uuid& pendingID);
    void cancelRevisionReplacement(const Uuid& pendingID);

    // ---- request engine ----

    // Admits a batch of one to eight inputs of one action as one submission,
    // records a running result per request and saves the session at once,
    // cancels the superseded requests, opens a Run's automatic clipboard
    // ticket, shows the start and hands every operation to the driver.
    // Returns the started operations in input order. A refusal before the
    // commit leaves every field as it was (but for sessionInputIssue when the
    // generation is exhausted).
    std::expected<QList<WorkspaceOperation>, SessionInputIssue> beginWorkspaceRequests(
        SessionAction action, const QList<WorkspaceOperation::Input>& inputs, const QList<Uuid>& superseding);

    // Records one driver event in its request's result, shows it on the
    // owning screen and, once the request ends, carries out its effects.
    // False when the event was stale or could not be recorded.
    bool admitWorkspaceEvent(const WorkspaceEvent& event);

    // An explicit copy by the user: a manual ticket through the broker, else
    // the clipboard writer. "Could not copy to clipboard" and false when the
    // text did not reach the clipboard.
    bool copyToClipboard(const QString& text);

    // The submission whose results the screen of `action` shows, and those
    // results in session order.
    std::optional<SessionSubmission> visibleSubmission(SessionAction action) const;
    QList<SessionResult> visibleResults(SessionAction action) const;
    // The screen of `action` points at a request that was submitted, and the
    // session no longer holds its submission: the only case in which a screen
    // says that a result's attribution is unavailable. A request refused
    // before anything was submitted points at nothing.
    bool visibleSubmissionIsMissing(SessionAction action) const;

    // The requests and submissions the screens follow.
    const std::optional<Uuid>& runToken() const { return runToken_; }
    const std::optional<Uuid>& liveImproveRequestID() const { return liveImproveRequestID_; }
    const std::optional<Uuid>& improvementFailureRequestID() const { return improvementFailureRequestID_; }

    // ---- sheets: root-dialog hand-off ----
    // A sheet that hands text to the session closes first and waits for the
    // root view's replacement dialog through an owner token; the root view
    // captures the tokens when it takes its dialog down and records them once
    // the dialog has gone, which gives a sheet whose open did not complete back.

    // Makes the recipe fill with `presentationID` the owner of the dialog for
    // the pending open `pendingID`; false when that open is not the pending one.
    bool prepareRecipeRootDialogAcknowledgment(const Uuid& presentationID, const Uuid& pendingID);
    std::optional<RecipeRootDialogDismissal> recipeRootDialogDismissalToken(const Uuid& dialogID) const;
    std::optional<LocalPromptRootDialogDismissal> localPromptRootDialogDismissalToken(const Uuid& dialogID) const;
    // The dialog `dialogID` was replaced by one for the pending open `pendingID`.
    void renewRecipeRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID);
    void renewLocalPromptRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID);
    // The dismissed dialog has disappeared; a stale token changes nothing.
    void recordRecipeRootDialogDismissal(const RecipeRootDialogDismissal& token);
    void recordLocalPromptRootDialogDismissal(const LocalPromptRootDialogDismissal& token);

    // ---- Recipes screen ----
    RecipesState& recipes() const { return *recipes_; }

    // ---- sheets: recipe fill ----
    // Opens the fill sheet for a slot template; false while another sheet or
    // hand-off is open, a session open waits, or the Workspace is quitting.
    bool openRecipeFill(RecipeStoreSnapshot snapshot);
    // Open pressed: renders the fill and closes its sheet with the text, or
    // keeps the sheet with the render issue.
    bool prepareRecipeFillOpen(const Uuid& formID);
    // Cancel, or the sheet closed while editing; a pending open of the fill's
    // own is cancelled with it.
    void cancelRecipeFill(const Uuid& formID);
    // The fill sheet has gone: opens its rendered text, or waits for the
    // dialog of an open already pending. None when nothing was opened.
    std::optional<SessionOpenResult> recipeFillDidDismiss(const Uuid& presentationID);

    // ---- sheets: local prompt ----
    // Shows the sheet for the stored local draft (or for the draft file's
    // storage problem); true when it is shown.
    bool resumeLocalPromptDraft();
    // Close, or a dismissal by the system: the sheet goes, no hand-off.
    void closeLocalPromptEditor(const Uuid& presentationID);
    // "Open in Workspace": captures the draft's text now and closes the sheet;
    // the text is opened once the sheet has gone.
    bool prepareLocalPromptOpen(const Uuid& presentationID);
    // The sheet `presentationID` has gone: opens a captured text. None when
    // nothing was opened.
    std::optional<SessionOpenResult> localPromptDidDismiss(const Uuid& presentationID);
    // "Edit a Copy" of a saved literal prompt: the editor opens it (or holds
    // it while another copy is edited) and the sheet is shown if it is not.
    // False when refused; no other sheet, hand-off or pending open may exist.
    bool editSavedPromptCopy(const RecipeStoreSnapshot& snapshot);

    // ---- sheets: recipe editor ----
    // The open operations refuse while quitting or while another sheet is open.
    bool openRecipeEditor(RecipeWorkspaceSource source);
    bool openRecipeRevisionEditor(RecipeStoreSnapshot snapshot, const Uuid& expectedLatestRevisionID);
    void cancelRecipeEditor(const Uuid& formID);
    void copyRecipeEditorTemplate(const Uuid& formID);
    // Submits a save as a new recipe or as the recipe's next revision; the
    // completion lands on this very form, also once it is closed.
    bool saveRecipeEditor(const Uuid& formID, bool asNewRecipe);
    // Reads the recipe's latest revision again, keeping the edits.
    bool refreshRecipeEditorLatest(const Uuid& formID);

    // ---- sheets: save prompt ----
    // Each opener pre-fills a form and opens it unless quitting, another
    // sheet or hand-off is open, or a session open waits for confirmation.
    bool openSavedPrompt(SavePromptSource source);
    bool captureHistoryResponse(const PromptStub& stub, const StubResponse& response);
    bool openNewSavedPrompt();
    bool openClipboardSavedPrompt();
    bool captureWorkspaceResult(const SessionResult& result);
    bool refreshSavePromptBindings(const Uuid& formID);
    // A free slot is pinned by the save at once; an occupied one is looked up
    // and asked about first.
    bool requestSavePromptAssignment(const Uuid& formID, RecipeSlot slot);
    bool confirmSavePromptAssignment(const Uuid& formID, const Uuid& confirmationID);
    // On a form already saved whose favourite failed, retries only the favourite.
    bool savePrompt(const Uuid& formID, const std::optional<RecipeSlot>& assigning,
                    const std::optional<RecipeSlotBinding>& expectedBinding);
    // A form with work in flight is kept for recovery; any other is dropped.
    void cancelSavePrompt(const Uuid& formID);
    bool resumeSavePromptDraft();
    std::shared_ptr<SavePromptForm> savePromptRecoveryForm() const
    {
        return savePromptRecoveryForms_.isEmpty() ? nullptr : savePromptRecoveryForms_.first();
    }

    // ---- session: opening, editing and storage ----

    // Opens the text as a new session at once when the Workspace holds
    // nothing worth keeping, else parks it for confirmation; rejects text
    // that does not fit, and everything while quitting or resetting.
    SessionOpenResult openSession(QString text, SessionProvenance provenance);
    // Installs the parked open with that id if the session, its edit revision
    // and the generation are what they were when it was parked; a stale one
    // is parked again under a new id.
    SessionOpenResult confirmSessionReplacement(const Uuid& pendingID);
    // Drops the parked open with that id.
    void cancelSessionReplacement(const Uuid& pendingID);
    // Empties the Workspace; the store's issue, or generationIssue() when refused.
    std::optional<StorageIssue> clearSession();

    // The editor bound to the editable text, made on first use.
    WorkspaceEditorSession& revisionEditor();
    // Applies the text as the next revision and commits it (debounced). The
    // refusal, also published in sessionInputIssue; none when applied or
    // unchanged. A refused text leaves the session, generation and file as they were.
    std::optional<SessionInputIssue> setEditableText(QString text);
    // Makes the original text the editable text again.
    std::optional<SessionInputIssue> restoreOriginal();
    bool canRestoreOriginal() const { return session_ && session_->originalText; }
    bool canSaveOriginalAsRecipe() const { return session_ && session_->originalText && !isTerminating_; }
    bool canSaveCurrentAsRecipe() const { return session_ && !isTerminating_; }

    // The Improve target shared with the rest of the application; an id must
    // name an eligible target, none clears the choice.
    void selectImprovementTarget(const std::optional<Uuid>& targetID);
    // Why the chosen Improve target cannot run, if it cannot.
    std::optional<QString> unavailableImprovementTargetReason() const;
    // The sentence shown beside the Improve action.
    std::optional<QString> improvementExecutionGuidance() const;

    // Writes the staged session again; on a write-protected store (only with
    // `discardVolatileEdits`) takes over the reloaded file and rebuilds the screens.
    std::optional<StorageIssue> retrySessionPersistence(bool discardVolatileEdits);
    // Backs up the protected file and resets it; every screen starts empty.
    std::optional<StorageIssue> resetSessionPersistence(bool confirmed, bool replacingRecoveryBackup);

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

    // Removes the requests from the registry, ends their automatic clipboard
    // tickets and cancels them in the driver; with `persist` and while not
    // terminating, their running results are first marked cancelled and the
    // session committed at once.
    // True when at least one of them was registered.
    bool revokeWorkspaceRequests(const QList<Uuid>& requestIDs, bool persist);

    // ---- Run screen ----

    // The Workspace's active agent, else the first core agent.
    Provider activeProvider() const;
    // The agent a Run would use now: the choice for this prompt, else an
    // installed task default that is applied automatically, else the active one.
    Provider effectiveRunProvider() const;
    struct DefaultNote {
        QString text;
        bool isOverride = false;
        bool operator==(const DefaultNote&) const = default;
    };
    // How the Run agent was chosen, shown above the composer.
    std::optional<DefaultNote> defaultNote() const;
    // Why no request may start while agent availability is unknown.
    std::optional<QString> providerCheckNotice() const;
    bool manualOverride() const { return selectedProviderID_.has_value(); }
    bool isRunning() const { return runPhase_.kind == RunPhase::Kind::Running; }
    std::optional<TaskKind> inferredTask() const { return revisionTaskKind(); }
    const std::optional<QString>& selectedProviderID() const { return selectedProviderID_; }

    void selectProvider(const QString& providerID);
    // The index-th installed agent, for this prompt, with a toast.
    void selectProvider(qsizetype index);
    void startRun();
    void cancelRun();
    void copyPrompt();
    bool copyOutput(const Uuid& requestID);
    bool copyIncompleteImprovement(const Uuid& requestID);
    void copyRunOutput();

    // ---- actions and navigation ----

    // The shown screen's main request (Run or Compare).
    void primaryAction();
    // Runs the prompt on the Compare selection from any screen.
    void compareNow();
    void goToCompare();
    void goToWorkshop();

    // ---- preferences ----

    const StorageHealth& settingsStorageHealth() const;
    // The fallback agent, also chosen for the current prompt.
    void makeActive(const QString& providerID);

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

    // The sentence for a failed Workspace request; "Improve" names a request
    // without a provider.
    QString message(const WorkspaceFailure& failure, const std::optional<SessionProviderSnapshot>& provider) const;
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
    // The editor's check of a keystroke's result; publishes a refusal.
    bool validateEditorChange(const QString& candidate);
    // A new session from the text, or why it cannot be one.
    std::expected<PromptSession, SessionInputIssue> validatedImport(QString text, SessionProvenance provenance) const;
    // The Workspace holds a text, edits, results or a screen that is not idle.
    bool needsSessionReplacement() const;
    SessionOpenResult requireReplacement(QString text, SessionProvenance provenance);
    // What confirming the parked open gives, before any hand-off hears of it.
    SessionOpenResult replacementOutcome(const PendingSessionOpen& pending);
    std::expected<SessionOpenResult, SessionInputIssue> installSession(PromptSession session);
    // Brings a retained editor in line with the prompt and lineage.
    void synchronizeRevisionEditor();

    // ---- sheets ----
    void ownLocalPromptRootDialog(const LocalPromptOpen& open, const Uuid& pendingID);
    // Resets the form and closes it, with the owner token that names it.
    void clearRecipeFill(const std::shared_ptr<RecipeFillForm>& form);
    // Another source's open waits for confirmation: a fill that waits already
    // turns to wait for that dialog.
    void retainRecipeFillDuringOtherHandoff(const PendingSessionOpen& pending);
    // Another source's open waits for confirmation: the local sheet steps
    // aside, or a waiting hand-off turns to wait for that dialog.
    void retainLocalPromptDuringOtherHandoff(const PendingSessionOpen& pending);
    // A confirmed replacement's outcome reaches the hand-off waiting for it;
    // both return the result unchanged.
    SessionOpenResult reconcileRecipeReplacement(SessionOpenResult result, const PendingSessionOpen& confirmed);
    SessionOpenResult reconcileLocalPromptReplacement(SessionOpenResult result, const PendingSessionOpen& confirmed);
    // Shows the local prompt sheet under a new identifier, on the Recipes screen.
    void presentLocalPromptEditor();
    // The identity of the local draft the editor holds now.
    std::optional<Uuid> localPromptEditorDraftID() const;
    void setRecipeFill(std::shared_ptr<RecipeFillForm> form);
    void setRecipeEditor(std::shared_ptr<RecipeEditorForm> form);
    void setSavePromptForm(std::shared_ptr<SavePromptForm> form);
    // The gate of every save-prompt opener but its last check.
    bool savePromptGateOpenBeforePendingOpen() const;
    void retainSavePromptDraft(const std::shared_ptr<SavePromptForm>& form);
    // A form no longer open failed: keep it for recovery and say so.
    void retainClosedSavePrompt(const std::shared_ptr<SavePromptForm>& form, const QString& message);
    bool finishSavedPromptFavorite(const std::shared_ptr<SavePromptForm>& form, const RecipeStoreSnapshot& snapshot);
    void finishSavedPrompt(const std::shared_ptr<SavePromptForm>& form);
    // A save of `form` succeeded: close it if it is still open.
    void finishRecipeSave(const std::shared_ptr<RecipeEditorForm>& form, const QString& message);
    // A save of a form no longer open ended without success: say so.
    void announceClosedRecipeOutcome(const std::shared_ptr<RecipeEditorForm>& form, const QString& message);
    void setRecipeFillPresentation(std::shared_ptr<RecipeFillForm> form);

    // ---- request engine ----

    // Sets the owning screen's state for a batch that has just started.
    void presentWorkspaceStart(const QList<WorkspaceOperation>& operations);
    // Ends the automatic clipboard ticket held for the request, if any.
    void finishAutomaticClipboard(const Uuid& requestID);
    // Sets the owning screen's state for an admitted event; `unreadableCoachReply`
    // marks a Coach reply that could not be used.
    void presentWorkspaceEvent(const WorkspaceEvent& event, const WorkspaceOperation& operation,
                               const SessionResult& result, bool unreadableCoachReply);
    // Carries out an effect of a finished request while its gates hold.
    void emitWorkspaceEffect(const WorkspaceEffect& effect, const WorkspaceOperation& operation,
                             bool requiresCurrentRevision);
    // Writes a clipboard effect through the broker, then hands every effect
    // to the executor; true when its clipboard part (if any) was carried out.
    bool deliverWorkspaceEffect(const WorkspaceEffect& effect);
    void showToast(const QString& message, WorkspaceToasts::Kind kind, double seconds = 2.0);
    // The stores whose saves the preference and verdict toasts tell of.
    enum class SavingStore { Settings, Verdicts };
    // A toast worded by `compose` from a store's save state: shown at once
    // and, while that store is saving, worded again once the save settles,
    // so that it tells the outcome the store reached.
    void showSaveToast(SavingStore store, std::function<QString()> compose, WorkspaceToasts::Kind kind);
    void saveSettled(SavingStore store);
    bool isSaving(SavingStore store) const;

    // ---- screen plumbing ----

    // The input of one agent request, or none when the agent cannot run.
    std::optional<WorkspaceOperation::Input> providerInput(const QString& providerID,
                                                           const QString& executionPrompt) const;
    // Starts a batch that supersedes the live requests of the same action.
    void launchWorkspaceAction(SessionAction action, const QList<WorkspaceOperation::Input>& inputs);
    // The registered requests of an action, in a stable order.
    QList<Uuid> activeWorkspaceRequestIDs(SessionAction action) const;
    // Delivers a decision's effect only while its submission is on a board.
    bool emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID);
    // How far the verdict log has saved.
    QString recordFeedback() const;
    // How far the settings have saved, for the preference toasts.
    QString preferenceFeedback() const;
    // "<change> · " and how far the settings have saved, until they settle.
    void showPreferenceToast(const QString& change);

    // ---- revision apply ----
    // Makes the captured result's text (an Improve candidate or the Workshop
    // result) the next revision, or asks for consent; see applyImprovement().
    RevisionApplyResult applyCapturedRevision(const PendingRevisionReplacement::Action& action, const Uuid& resultID,
                                              const std::optional<PendingRevisionReplacement>& consent);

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
    WorkspaceRequestDriver workspaceDriver_;
    WorkspaceEffectExecutor workspaceEffects_;
    const Clock& clock_;
    Log log_{QStringLiteral("WorkspaceState")};

    // session and forms
    WorkspaceScreen screen_ = WorkspaceScreen::Run;
    std::optional<PromptSession> session_;
    std::uint64_t sessionGeneration_ = 0;
    Uuid revisionLineageID_ = Uuid::generate();
    std::shared_ptr<WorkspaceEditorSession> retainedRevisionEditor_;  // not observed
    mutable RevisionTaskKind revisionTaskKind_;
    std::optional<SessionInputIssue> sessionInputIssue_;
    std::optional<PendingSessionOpen> pendingSessionOpen_;
    bool isTerminating_ = false;
    bool isResettingWorkspace_ = false;
    std::shared_ptr<RecipeEditorForm> recipeEditor_;
    std::shared_ptr<RecipeFillForm> recipeFill_;
    std::shared_ptr<RecipeFillForm> recipeFillPresentation_;
    std::optional<RecipeRootDialogDismissal> recipeRootDialogOwner_;
    std::optional<Uuid> acknowledgedRecipePresentationID_;
    std::shared_ptr<SavePromptForm> savePromptForm_;
    QList<std::shared_ptr<SavePromptForm>> savePromptRecoveryForms_;
    std::optional<LocalPromptEditorPresentation> localPromptPresentation_;
    std::optional<LocalPromptOpen> localPromptOpen_;
    std::optional<LocalPromptRootDialogDismissal> localPromptRootOwner_;
    bool isOpeningLocalPrompt_ = false;
    std::optional<Uuid> localPromptSheetDismissingID_;

    // The toast that waits for a save to settle (not observed).
    struct SettlingToast {
        SavingStore store;
        QString shown;
        std::function<QString()> compose;
    };
    std::optional<SettlingToast> settlingToast_;

    std::unique_ptr<SplitTestsState> splitTests_;

    // request bookkeeping (the registry and the tickets are not observed)
    std::map<Uuid, ClipboardBroker::Ticket> automaticClipboardTickets_;
    std::map<Uuid, WorkspaceOperation> workspaceRequests_;
    std::set<Uuid> cancellingImprovements_;
    std::set<Uuid> decisionSubmissionIDs_;
    std::optional<PendingRevisionReplacement> pendingRevisionReplacement_;

    // Run
    QString activeProviderID_;
    std::optional<QString> selectedProviderID_;
    bool providerMenuOpen_ = false;
    RunPhase runPhase_ = RunPhase::idle();
    QString runText_;
    bool runCopied_ = false;
    std::optional<QString> runProviderID_;
    std::optional<TaskKind> runTask_;
    QString runRouteDescription_;
    std::optional<Uuid> runToken_;
    std::optional<Uuid> runResultID_;

    std::unique_ptr<CompareState> compare_;

    std::unique_ptr<TaskDefaultsState> taskDefaults_;

    std::unique_ptr<WorkshopState> workshop_;

    // Workspace Improve
    RunPhase improvementPhase_ = RunPhase::idle();
    std::optional<ImprovementRecovery> improvementRecovery_;
    std::optional<Uuid> improveRequestID_;
    std::optional<Uuid> liveImproveRequestID_;
    std::optional<Uuid> improvementFailureRequestID_;
    std::set<Uuid> appliedImprovementIDs_;
};

} // namespace scrivlet
