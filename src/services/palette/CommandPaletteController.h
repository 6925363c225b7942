#pragma once

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "foundation/Uuid.h"
#include "models/improve/ImprovementTarget.h"
#include "models/improve/LastResultRecord.h"
#include "models/improve/ScrivletError.h"
#include "models/palette/PaletteGeometry.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/RecipeModels.h"
#include "models/settings/ImprovementInstruction.h"
#include "services/launcher/PromptLauncherController.h"
#include "services/palette/CommandPaletteKeys.h"
#include "services/palette/PaletteKeyEvent.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {

class ClipboardBroker;
class ImprovementJobCoordinator;
class LauncherTargetAdapter;
class PaletteTextSession;
class RecipeStore;
class RepositoryQuestion;
class SavePromptForm;
class SavePromptSource;
class SettingsStore;
class UserDefaults;
struct ImprovementJobGroup;

// The single controller of the floating command palette: its observable state
// (mode, query, draft, search rows, guidance, …) from which the palette's
// views draw everything, its keys, the improve draft it keeps in the settings
// document, the saved-prompt search and the paste of a picked prompt through
// its own prompt launcher. It knows no widget: the window hands it key events
// and fills in the panel's operations. Main thread only.
class CommandPaletteController final : public QObject {
    Q_OBJECT

public:
    using InputSource = PromptLauncherController::InputSource;

    // The application's other windows, reached only through these.
    struct Callbacks {
        std::function<void(PaletteSettingsSection)> onOpenSettings;
        // Without a source (a blank search or draft) the window opens as from the menu.
        std::function<void(const std::optional<QString>& source, const std::optional<Uuid>& instructionID,
                           const std::optional<QString>& nudge)>
            onOpenCompare;
        std::function<void()> onOpenWorkspace;
        // True when the full save form opened.
        std::function<bool(const SavePromptSource&)> onMoreOptions;
        // True when a surface opened.
        std::function<bool(const ImprovementRecovery&)> onRecovery;
    };

    // What the controller reads of the desktop. Unset members answer their
    // off value: no modifiers held, and an unknown input source, which keeps
    // slot keys off.
    struct Environment {
        Scheduler* scheduler = nullptr; // none: the main thread's live timers
        const Clock* clock = nullptr;   // none: the live clocks
        std::function<InputSource()> currentInputSource;
        std::function<Qt::KeyboardModifiers()> heldModifiers;
        // The run's user defaults, where a repository question the
        // controller makes keeps its library; none: the user's file, opened
        // for that question alone.
        std::shared_ptr<UserDefaults> defaults = {};
    };

    // The floating panel, filled in by the window that shows the palette.
    // Every member may be left empty while there is no window.
    struct Panel {
        std::function<bool()> exists;
        // The panel exists and is on screen.
        std::function<bool()> isShown;
        // Builds the panel when needed, places it and orders it in; takes the
        // keyboard when `key`.
        std::function<void(bool key, bool initial)> present;
        std::function<void()> orderOut;
        // Fits the panel to what the current mode shows.
        std::function<void()> resize;
        // Gives the current mode's editor the keyboard on the next turn.
        std::function<void()> focusEditor;
        // Moves the keyboard focus to the next (previous) field; true when
        // the focus changed, none without a panel.
        std::function<std::optional<bool>(bool backward)> moveFocus;
        // Asks for one folder over the panel ("Choose Folder"); the answer is
        // the chosen path, none when the user cancelled.
        std::function<void(std::function<void(std::optional<QString> path)> chosen)> chooseFolder;
        // The line heights of the palette's fonts, which some modes' heights follow.
        PalettePanelGeometry::LineHeights lineHeights;
        // The height the current mode's content takes when laid out at the
        // panel's width; none leaves the height to the line heights above.
        std::function<std::optional<double>(double width)> contentHeight;
    };

    // The draft put back into the editor after a failed or cancelled request.
    struct RecoveryContext {
        Uuid groupID;
        std::optional<ImprovementInstruction> instruction;
        Uuid instructionChoiceID = Uuid::generate();
        bool persistsDraft = false;
        std::optional<Uuid> ownedDraftRevisionID;
    };

    // The last submission this palette made that the coordinator accepted.
    struct AcceptedSubmission {
        Uuid groupID;
        std::optional<Uuid> draftRevisionID;
        Uuid editorRevisionID;
        std::optional<Uuid> attemptID;
        bool operator==(const AcceptedSubmission&) const = default;
    };

    // One row of the search list.
    struct SearchRow {
        enum class Kind { Saved, Result, Draft, Improve, Repository };
        Kind kind = Kind::Improve;
        std::optional<PaletteSavedPrompt> prompt = {}; // Saved only

        static SearchRow saved(PaletteSavedPrompt prompt) { return {Kind::Saved, std::move(prompt)}; }
        static SearchRow of(Kind kind) { return {kind, std::nullopt}; }
        // The prompt's row identity, or "result", "draft", "improve", "repository".
        QString id() const;
        bool operator==(const SearchRow&) const = default;
    };

    static constexpr qsizetype kSourceByteLimit = 262'144;
    static constexpr qsizetype kSearchCharacterLimit = 120;
    static constexpr std::chrono::milliseconds kSearchDebounce{75};
    static constexpr std::chrono::milliseconds kHudDuration{1200};
    // How often a draft whose save failed is saved again while it fails.
    static constexpr std::chrono::milliseconds kDraftSaveRetryInterval{5000};

    static const QString& sourceLimitMessage();
    static const QString& runningDraftMessage();
    static const QString& recoveryUnavailableMessage();
    static const QString& setupRecoveryMessage();
    // "More Options…" refused: the Workspace is busy with another form or question.
    static const QString& moreOptionsBusyMessage();

    // Without a repository question, one of its own is made over the
    // settings, the user's defaults and the resource folder.
    CommandPaletteController(SettingsStore& settingsStore, RecipeStore& recipeStore, ImprovementJobCoordinator& jobs,
                             ClipboardBroker& clipboardBroker, Callbacks callbacks,
                             LauncherTargetAdapter launcherTargetAdapter, RepositoryQuestion* repositoryQuestion,
                             Environment environment, QObject* parent = nullptr);
    CommandPaletteController() = delete;
    ~CommandPaletteController() override;

    void setPanel(Panel panel);

    // ---- observable state ----
    const PaletteMode& mode() const { return mode_; }
    bool isVisible() const { return mode_.kind() != PaletteMode::Kind::Hidden; }
    // Shown, and its panel really on screen (without a panel, as shown).
    bool isOnScreen() const;
    const QString& query() const { return query_; }
    const QString& draft() const { return draft_; }
    const QString& nudge() const { return nudge_; }
    const Uuid& draftRevisionID() const { return draftRevisionID_; }
    const std::optional<Uuid>& selectedInstructionID() const { return selectedInstructionID_; }
    const std::vector<PaletteSavedPrompt>& savedPrompts() const { return savedPrompts_; }
    const std::optional<QString>& selectedRowID() const { return selectedRowID_; }
    const std::optional<RecipeStoreIssue>& searchIssue() const { return searchIssue_; }
    bool isSearching() const { return isSearching_; }
    bool isLoadingPrompt() const { return isLoadingPrompt_; }
    const std::optional<QString>& guidance() const { return guidance_; }
    // How many presses were refused in words already shown, as the guidance
    // or as the standing refusal: each one is shown again, so a press that
    // changes nothing else is still seen.
    int repeatedRefusals() const { return repeatedRefusals_; }
    const std::optional<ImprovementRecovery>& recovery() const { return recovery_; }
    // Why the pending draft is not on disk while its save fails, as the
    // settings store words the failure; none while it is saved or saving.
    const std::optional<QString>& draftSaveIssue() const { return draftSaveIssue_; }
    SavePromptForm* saveForm() const { return saveForm_.get(); }
    double maximumHeight() const { return maximumHeight_; }
    const Uuid& presentationRevision() const { return presentationRevision_; }
    const std::optional<LastResultRecord>& displayedResult() const { return displayedResult_; }
    Date resultFreshnessDate() const { return resultFreshnessDate_; }
    const std::optional<RecoveryContext>& recoveryContext() const { return recoveryContext_; }
    const std::optional<AcceptedSubmission>& acceptedPaletteSubmission() const { return acceptedSubmission_; }
    bool libraryOpen() const { return libraryOpen_; }
    const QString& repositoryFilter() const { return repositoryFilter_; }
    bool isShutdown() const { return isShutdown_; }
    bool selectionPending() const { return selectionPending_; }
    RepositoryQuestion* repositoryQuestion() const { return repositoryQuestion_; }
    PromptLauncherController& launcher() const { return *launcher_; }

    void setRecovery(std::optional<ImprovementRecovery> recovery);

    // The three editors, built on first use and kept.
    PaletteTextSession& searchEditor();
    PaletteTextSession& draftEditor();
    PaletteTextSession& questionEditor();

    // ---- placement ----
    // The visible frame of the palette's screen, bottom-left coordinates.
    const QRectF& screenFrame() const { return screenFrame_; }
    // The panel goes onto a screen with this visible frame; the maximum
    // height follows it.
    void placeOnScreen(const QRectF& visibleFrame);
    // The height the current mode asks for: its laid-out content where the
    // panel can tell, else worked out from the fonts' line heights.
    double preferredHeight() const;
    // The panel's frame on the stored screen at the preferred height, keeping
    // the top and left edges of `previous` (none: placed afresh).
    QRectF panelFrame(const std::optional<QRectF>& previous) const;

    // ---- presentation and life ----
    void show();
    // Every way of hiding (Escape, the hot key, the panel's close, a click
    // elsewhere, a hand-off) keeps a failure's sentence with its action for
    // the next show(), until the user starts anew.
    void hide();
    void shutdown();

    // ---- keys ----
    // True when the key was consumed.
    bool handleKey(const PaletteKeyEvent& event, bool hasMarkedText);
    // A text view's command ("insertNewline:", "insertTab:", "moveUp:",
    // "moveDown:") while it composes nothing; true when consumed.
    bool routeTextCommand(const QString& selector);

    // ---- the improve draft ----
    void restoreDraft();
    void persistDraft();
    void recoverEditor(const ImprovementJobGroup& group);
    void openRecovery(const std::optional<ImprovementRecovery>& recovery);
    // Agent setup can save nothing while the settings' folder cannot be
    // written: the palette then links to none, and a recovery asked for
    // all the same is refused in the folder's words.
    bool offersAgentSetup() const;
    // The draft editor's change.
    void setDraft(const QString& text);
    // At most 262,144 UTF-8 bytes and no NUL; otherwise the guidance says so.
    bool validateSource(const QString& text);
    void openEditor(const QString& text, const std::optional<Uuid>& instructionID, const std::optional<QString>& nudge);
    void newPrompt();
    // Hands the current text to the Compare window and hides.
    void openCompare();
    void openSettings(PaletteSettingsSection section);
    // The draft editor's height: the maximum height less 164, within 60 … 188.
    double editorHeight() const;
    // Hides the palette, then opens the Workspace.
    void openWorkspace();

    // ---- submission ----
    // The instruction the next submission uses.
    std::optional<ImprovementInstruction> instruction() const;
    // The recovered request's instruction, listed under its own choice.
    struct InstructionChoice {
        Uuid id;
        ImprovementInstruction instruction;
    };
    std::optional<InstructionChoice> recoveryInstructionChoice() const;
    std::optional<Uuid> instructionChoiceID() const;
    void selectInstruction(const Uuid& id);
    // The targets the agent picker offers, in settings order: also, while
    // the settings' folder cannot be written, the ones saved there, which
    // the picker shows but Improve refuses in the folder's words.
    QList<ImprovementTarget> availableTargets() const;
    // The settings' chosen target, offered or not.
    std::optional<Uuid> selectedTargetID() const;
    // The chosen target's name, "Set up an agent" while it waits for agent
    // setup, or "Choose an agent".
    QString targetLabel() const;
    void selectTarget(const std::optional<Uuid>& id);
    // Why the chosen target cannot improve now, as Improve will find it.
    std::optional<QString> unavailableTargetReason() const;
    // Why no Improve can start whatever is typed or chosen: a cleanup the job
    // coordinator could not confirm, which only a restart lifts (Compare's
    // Run All reads the same). Shown for as long as it holds.
    std::optional<QString> standingRefusal() const;
    // Improve can be pressed: the draft holds more than white space and
    // nothing refuses every request.
    bool improveEnabled() const;
    void setNudge(const QString& text);
    void submit();
    void cancelJob();

    static constexpr qsizetype kNudgeByteLimit = 4'096;

    // ---- results ----
    // The outputs the result view lists, in display order.
    std::vector<PaletteRetainedOutput> outputs() const;
    std::optional<PaletteRetainedOutput> selectedOutput() const;
    void selectResult(const Uuid& id);
    QString copyStatus() const;
    void copySelected(bool keep);
    void regenerate();
    void restorePreviousClipboard();
    double resultHeight() const;
    void showResult(const std::optional<Uuid>& groupID, const std::optional<Uuid>& resultID);
    // Return in result mode: save from an open save strip, else copy.
    void primaryAction();

    // ---- the save strip ----
    // Nothing can be saved while the library is read from a folder that
    // cannot be written: the palette then offers no save, and a save asked
    // for all the same is refused in the folder's words.
    bool offersSave() const;
    void toggleSave();
    void save(bool assign);
    void refreshSaveSlots();
    void moreOptions();
    // The first non-blank line of `text`, trimmed, at most 60 characters,
    // else "New prompt"; bounded as a label.
    static QString suggestedName(const QString& text);

    // ---- the repository question ----
    void openRepositoryQuestion(bool startNew);
    void openRepositoryLibrary();
    void selectRepository(const QString& path);
    void closeRepositoryLibrary();
    void browseRepository();
    void setLibraryOpen(bool open);
    void setRepositoryFilter(const QString& filter);
    // Return in the library's filter: selects the one folder the filter
    // matches; nothing for none or several.
    void acceptRepositoryFilter();
    bool choosingRepository() const { return choosingRepository_; }

    // ---- search ----
    void setQuery(const QString& text);
    std::vector<SearchRow> rows() const;
    void moveSelection(int delta);
    // The pointer is over `row`: it becomes the selection.
    void highlight(const SearchRow& row);

    // ---- activation ----
    void activate(const SearchRow& row, bool copyOnly);
    void continueDraft();
    // Tab ("⇥ editor") and Ctrl+Return in the search: with an empty search
    // and a kept draft they continue that draft as Ctrl+D does, so no key
    // replaces it with an empty one; otherwise they open the editor with the
    // search.
    void openEditorFromSearch();
    void showHUD(const PaletteHUD& hud);

Q_SIGNALS:
    void modeChanged();
    void queryChanged();
    void draftChanged();
    void nudgeChanged();
    void draftRevisionIDChanged();
    void selectedInstructionIDChanged();
    void savedPromptsChanged();
    void selectedRowIDChanged();
    void searchIssueChanged();
    void isSearchingChanged();
    void isLoadingPromptChanged();
    void guidanceChanged();
    void repeatedRefusalsChanged();
    void standingRefusalChanged();
    void recoveryChanged();
    void draftSaveIssueChanged();
    void saveFormChanged();
    void maximumHeightChanged();
    void presentationRevisionChanged();
    void displayedResultChanged();
    void resultFreshnessDateChanged();
    void recoveryContextChanged();
    void libraryOpenChanged();
    void repositoryFilterChanged();

private:
    template <class T>
    void assign(T& field, T value, void (CommandPaletteController::*changed)());
    void setMode(PaletteMode mode);
    void setGuidance(std::optional<QString> guidance);
    // Says why a press did nothing; said again when it already stands.
    void refuse(const QString& why);
    void setRecoveryContext(std::optional<RecoveryContext> context);
    void clearSaveForm();
    void renewPresentation();
    void renewDraftRevision();

    // The panel's operations, each skipped while the window has not set it.
    bool panelExists() const;
    bool panelShown() const;
    void present(bool key, bool initial);
    void resize();
    void focusEditor();

    Qt::KeyboardModifiers heldModifiers() const;
    InputSource currentInputSource() const;
    const Clock& clock() const;
    Date now() const;

    // keys
    PaletteKeyContext keyContext() const;
    void perform(const PaletteKeyAction& action);

    // search
    void ensureSearchSession();
    void performSearch(const Uuid& generation, const QString& query);

    // activation
    void selectSlot(const RecipeSlot& slot);
    void selectSaved(const PaletteSavedPrompt& prompt, bool copyOnly, bool selectionPrepared);
    bool currentPick(const Uuid& generation, const std::optional<Uuid>& sessionID) const;
    void abandonSavedSelection();
    void orderOutForSelection();
    void observeLauncher();
    void launcherOutcomeChanged();
    void endHUD(const PaletteHUD& hud);

    void refreshResultFreshness();
    void observeJobs();
    void jobChanged();
    // The group followed into hiding ended: without any output its source is
    // held for a retry, with its recovery and sentence, for the next show().
    void holdGroupEndedWhileHidden();
    // The editor recovery's draft, instruction and nudge, without a change of mode.
    void putBackSource(const ImprovementJobGroup& group);
    // Follows the settings store: says so while the pending draft's save
    // fails, and saves again every kDraftSaveRetryInterval while it fails
    // for want of disk space or access.
    void observeDraftSaving();
    void refreshDraftSaveIssue();

    Log log_{QStringLiteral("CommandPalette")};

    PaletteMode mode_ = PaletteMode::hidden();
    QString query_;
    QString draft_;
    QString nudge_;
    Uuid draftRevisionID_ = Uuid::generate();
    std::optional<Uuid> selectedInstructionID_;
    std::vector<PaletteSavedPrompt> savedPrompts_;
    std::optional<QString> selectedRowID_;
    std::optional<RecipeStoreIssue> searchIssue_;
    bool isSearching_ = false;
    bool isLoadingPrompt_ = false;
    std::optional<QString> guidance_;
    int repeatedRefusals_ = 0;
    std::optional<ImprovementRecovery> recovery_;
    std::optional<QString> draftSaveIssue_;
    Scheduler::Handle draftSaveRetry_;
    std::unique_ptr<SavePromptForm> saveForm_;
    double maximumHeight_ = 500;
    QRectF screenFrame_ = PalettePanelGeometry::kFallbackVisibleFrame;
    Uuid presentationRevision_ = Uuid::generate();
    std::optional<LastResultRecord> displayedResult_;
    Date resultFreshnessDate_;
    std::optional<RecoveryContext> recoveryContext_;
    RepositoryQuestion* repositoryQuestion_ = nullptr;
    ImprovementJobCoordinator& jobs_;
    SettingsStore& settingsStore_;
    RecipeStore& recipeStore_;
    std::unique_ptr<PromptLauncherController> launcher_;
    Callbacks callbacks_;
    Environment environment_;
    Panel panel_;
    Scheduler::Handle searchWork_;
    Scheduler::Handle hudWork_;
    Scheduler::Handle expiryWork_;
    Uuid searchGeneration_ = Uuid::generate();
    Uuid selectionGeneration_ = Uuid::generate();
    const Uuid visibilityOwner_ = Uuid::generate();
    bool isShutdown_ = false;
    bool selectionPending_ = false;
    std::optional<Uuid> lastObservedGroupID_;
    bool lastObservedActive_ = false;
    // The group the palette showed running when it was hidden.
    std::optional<Uuid> groupFollowedWhileHidden_;
    // Why the retry in the editor is one: shown on every show() in the
    // recovery editor until the retry is left.
    std::optional<QString> heldFailureMessage_;
    std::optional<AcceptedSubmission> acceptedSubmission_;
    PaletteTextSession* searchEditor_ = nullptr;
    PaletteTextSession* draftEditor_ = nullptr;
    PaletteTextSession* questionEditor_ = nullptr;
    bool libraryOpen_ = false;
    QString repositoryFilter_;
    bool choosingRepository_ = false;
    bool jobChangeQueued_ = false;
    // The editor was opened empty and its text not edited since: closing it
    // leaves a retained draft alone.
    bool draftOpenedEmpty_ = false;
};

// Observable fields store an equal value silently: observers hear only of changes.
template <class T>
void CommandPaletteController::assign(T& field, T value, void (CommandPaletteController::*changed)())
{
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

} // namespace scrivlet
