/*
 * Builds the workspace's state object, wires in its collaborators and shuts it down. The
 * constructor settles the clipboard, the request engine and the stores, builds the sub-states
 * around them, then copies the stored session in and replays it onto those sub-states. Changes to
 * published fields go through assign with a Field tag. On shutdown the local prompt editor stops
 * first, then running work is cancelled, the session is marked interrupted and the session store
 * is flushed.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/improve/ImprovementService.h"
#include "services/providers/ProviderRegistry.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

#include <utility>

namespace scrivlet {

namespace {

WorkspaceRequestDriver defaultDriver(ProviderRunner& runner, SettingsStore& settingsStore, const Clock& clock)
{
    // This Improve service belongs to the Workspace alone.
    auto service = std::make_shared<ImprovementService>(
        &settingsStore, std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions()));
    return WorkspaceRequestDriver::production(runner, std::move(service), clock);
}

} // namespace

WorkspaceState::WorkspaceState(ProviderRegistry& registry, ProviderRunner& runner, VerdictStore& verdictStore,
                               SettingsStore& settingsStore, WorkspaceToasts toastCenter, WorkspaceStateOptions options,
                               QObject* parent)
    : QObject(parent),
      registry_(registry),
      runner_(runner),
      verdictStore_(verdictStore),
      settingsStore_(settingsStore),
      toasts_(std::move(toastCenter), settingsStore, verdictStore),
      clipboardWriter_(std::move(options.clipboardWriter)),
      clock_(options.clock ? *options.clock : Clock::live())
{
    requireMainThread();
    // With no reader given, a function returning nullopt is installed, so clipboardReader_ can be
    // called without testing it for empty.
    clipboardReader_ = options.clipboardReader ? std::move(options.clipboardReader)
                                               : [] { return std::optional<QString>(); };
    // A given broker wins. The shared one is taken only when neither a writer nor an effect
    // executor was supplied. The member clipboardWriter_ is tested because options.clipboardWriter
    // has already been moved from.
    if (options.clipboardBroker) {
        clipboardBroker_ = options.clipboardBroker;
    } else if (!clipboardWriter_ && !options.workspaceEffects) {
        clipboardBroker_ = &ClipboardBroker::shared();
    }
    WorkspaceRequestDriver driver = options.workspaceDriver ? std::move(*options.workspaceDriver)
                                                            : defaultDriver(runner_, settingsStore_, clock_);
    WorkspaceEffectExecutor effects =
        options.workspaceEffects
        ? std::move(options.workspaceEffects)
        : WorkspaceRequestEngine::productionWorkspaceEffects(registry_, verdictStore_, nullptr, clipboardWriter_);
    requests_ = std::make_unique<WorkspaceRequestEngine>(*this, std::move(driver), std::move(effects));

    if (options.sessionStore) {
        sessionStore_ = options.sessionStore;
    } else {
        // The owned pointer keeps the fallback store alive, while sessionStore_ serves for a
        // borrowed or an owned store alike. The recipe and draft stores below follow the same
        // pattern.
        ownedSessionStore_ = PromptSessionStore::makeMemoryOnly();
        sessionStore_ = ownedSessionStore_.get();
    }
    if (options.recipeStore) {
        recipeStore_ = options.recipeStore;
    } else {
        ownedRecipeStore_ = RecipeStore::unavailable();
        recipeStore_ = ownedRecipeStore_.get();
    }
    recipes_ = std::make_unique<RecipesState>(*this);
    LocalPromptDraftStore* draftStore = options.localPromptDraftStore;
    if (!draftStore) {
        ownedLocalPromptDraftStore_ = LocalPromptDraftStore::makeMemoryOnly();
        draftStore = ownedLocalPromptDraftStore_.get();
    }
    // The recipe store must be settled by now, since it is dereferenced here. The copy callback
    // captures this, so it must not run after the workspace state is gone.
    localPromptEditor_ = std::make_unique<LocalPromptEditorController>(
        *draftStore, *recipeStore_, [this](const QString& text) { return copyForLocalPromptEditor(text); }, clock_);

    sessionState_ = std::make_unique<SessionState>(*this);
    compare_ = std::make_unique<CompareState>(*this);
    splitTests_ = std::make_unique<SplitTestsState>(*this);
    workshop_ = std::make_unique<WorkshopState>(*this);
    savePrompt_ = std::make_unique<SavePromptState>(*this);
    recipeSheets_ = std::make_unique<RecipeSheetsState>(*this);
    localPrompt_ = std::make_unique<LocalPromptState>(*this);

    // Session and generation are taken together, so the next commit counts on from the store's
    // number: a stored 7 makes the next save carry 8.
    session_ = sessionStore_->session();
    sessionGeneration_ = sessionStore_->generation();

    run_ = std::make_unique<RunState>(*this);
    improve_ = std::make_unique<ImproveState>(*this);
    taskDefaults_ = std::make_unique<TaskDefaultsState>(*this);

    // Has to follow the construction of run_, improve_, compare_, splitTests_ and workshop_,
    // because it calls restore on them without null checks.
    restoreSessionPresentation();

    // A health change may mean that a save has finished, which lets a toast that still reports
    // saving be reworded. With this as the context object, the connections end with it.
    connect(&settingsStore_, &SettingsStore::storageHealthChanged, this,
            [this] { toasts_.saveSettled(WorkspaceStateToasts::SavingStore::Settings); });
    connect(&verdictStore_, &VerdictStore::storageHealthChanged, this,
            [this] { toasts_.saveSettled(WorkspaceStateToasts::SavingStore::Verdicts); });
}

// Deleting through unique_ptr needs complete types, which the includes of this file provide.
WorkspaceState::~WorkspaceState() = default;

void WorkspaceState::scanForCLIs()
{
    requireMainThread();
    if (const std::optional<QString> keeper = keeperMissingNotice()) {
        toasts_.show(*keeper, WorkspaceToasts::Kind::Info);
        return;
    }
    registry_.refresh(true);
}

// Tries the broker first and reports success only if the text was written. The plain writer
// returns nothing, so calling it counts as success; with neither present the copy is reported as
// failed.
bool WorkspaceState::copyForLocalPromptEditor(const QString& text)
{
    requireMainThread();
    if (clipboardBroker_) {
        return clipboardBroker_->copy(text) == ClipboardBroker::Outcome::Written;
    }
    if (clipboardWriter_) {
        clipboardWriter_(text);
        return true;
    }
    return false;
}

// An open question counts as a form sheet. The local prompt does not; hasOpenSheet adds it.
bool WorkspaceState::hasOpenFormSheet() const
{
    return savePrompt_->savePromptForm() || recipeSheets_->recipeEditor() || recipeSheets_->recipeFill() ||
           !read(openQuestions_, Field::OpenQuestions).isEmpty();
}

bool WorkspaceState::hasOpenSheet() const
{
    return hasOpenFormSheet() || localPrompt_->hasActiveLocalPrompt();
}

void WorkspaceState::questionShown(const Uuid& questionID)
{
    requireMainThread();
    // A repeated notice for the same question adds nothing, so its identifier is not listed twice.
    if (!openQuestions_.contains(questionID)) {
        assign(openQuestions_, openQuestions_ + QList<Uuid>{questionID}, Field::OpenQuestions);
    }
}

void WorkspaceState::questionGone(const Uuid& questionID)
{
    requireMainThread();
    QList<Uuid> left = openQuestions_;
    left.removeAll(questionID);
    assign(openQuestions_, std::move(left), Field::OpenQuestions);
}

void WorkspaceState::setScreen(WorkspaceScreen screen)
{
    requireMainThread();
    assign(screen_, screen, Field::Screen);
}

// What prepareForTermination returns when the generation is at its maximum and the interrupted
// session cannot be given a new number.
StorageIssue WorkspaceState::generationIssue()
{
    return StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue};
}

std::optional<StorageIssue> WorkspaceState::prepareForTermination()
{
    requireMainThread();
    // The local prompt editor stops first, always: no open or save starts
    // after this, and its draft is written.
    const std::optional<StorageIssue> draftIssue = localPromptEditor_->prepareForTermination();
    // Cancelling and interrupting happen once. A later call skips this block but still stops the
    // editor and flushes again, so it can report a fresh result.
    if (!isTerminating_) {
        // Set before cancelAllWork, which then tells the request engine not to persist the
        // revocations; the interrupted session is saved below instead.
        assign(isTerminating_, true, Field::IsTerminating);
        cancelAllWork(true);
        sessionState_->dropPendingOpen();
        requests_->clearPendingRevisionReplacement();
        if (session_) {
            PromptSession interrupted = *session_;
            interrupted.interruptRunning(clock_.now());
            assign(session_, std::optional<PromptSession>(interrupted), Field::Session);
            const std::optional<std::uint64_t> next = nextSessionGeneration();
            if (!next) {
                return generationIssue();
            }
            assign(sessionGeneration_, *next, Field::SessionGeneration);
            sessionStore_->save(std::move(interrupted), *next, PromptSessionStore::SaveMode::Immediate);
        }
    }
    // A flush problem takes precedence: if both the flush and the draft fail, the caller sees only
    // the flush issue.
    if (const std::optional<StorageIssue> issue = sessionStore_->flush()) {
        return issue;
    }
    return draftIssue;
}

const StorageHealth& WorkspaceState::settingsStorageHealth() const
{
    return settingsStore_.storageHealth();
}

} // namespace scrivlet
