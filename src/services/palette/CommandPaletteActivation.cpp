/*
 * Carries out what the user picks in the palette's search: a saved prompt, a slot, a draft or
 * another row, and reports a pick's outcome in a short HUD. Prompt loads are asynchronous, so each
 * pick stores a new selectionGeneration_, and its callback goes on only if that generation, the
 * Search mode and the launcher session still hold. A loaded prompt goes to the launcher with
 * selectionPending_ set. The launcher's outcome signal then clears the flag and chooses the HUD,
 * whose timer hides the palette or returns to search.
 */
#include "foundation/MainThread.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/palette/CommandPaletteController.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

namespace scrivlet {

// copyOnly matters for a saved row alone; the other kinds ignore it. A saved row that carries no
// prompt does nothing.
void CommandPaletteController::activate(const SearchRow& row, bool copyOnly)
{
    requireMainThread();
    switch (row.kind) {
    case SearchRow::Kind::Saved:
        if (row.prompt) {
            selectSaved(*row.prompt, copyOnly, false);
        }
        return;
    case SearchRow::Kind::Result:
        showResult(std::nullopt, std::nullopt);
        return;
    case SearchRow::Kind::Draft:
        continueDraft();
        return;
    case SearchRow::Kind::Improve:
        openEditor(query_, std::nullopt, std::nullopt);
        return;
    case SearchRow::Kind::Repository:
        openRepositoryQuestion(false);
        return;
    }
}

// Tells whether a load still belongs to the pick that started it. The generation is replaced by a
// new pick, by abandonSavedSelection() and by hide(); the session ID catches a launcher that has
// moved on to another session.
bool CommandPaletteController::currentPick(const Uuid& generation, const std::optional<Uuid>& sessionID) const
{
    return generation == selectionGeneration_ && mode_.kind() == PaletteMode::Kind::Search &&
           launcher_->sessionID() == sessionID;
}

// Loads the prompt's snapshot, then hands it to the launcher. selectionPrepared is true when
// selectSlot() has already dropped the former pick and prepared the launcher, so that neither is
// done twice.
void CommandPaletteController::selectSaved(const PaletteSavedPrompt& prompt, bool copyOnly, bool selectionPrepared)
{
    // A pick made while another is loading is dropped, not queued.
    if (mode_.kind() != PaletteMode::Kind::Search || isLoadingPrompt_ || !launcher_->isChoosing()) {
        return;
    }
    if (!selectionPrepared) {
        abandonSavedSelection();
        if (!launcher_->prepareExactSelection()) {
            return;
        }
    }
    assign(isLoadingPrompt_, true, &CommandPaletteController::isLoadingPromptChanged);
    const Uuid generation = Uuid::generate();
    // Stored before the load starts, so an answer delivered within the call would already find its
    // own pick current.
    selectionGeneration_ = generation;
    const std::optional<Uuid> sessionID = launcher_->sessionID();
    recipeStore_.loadPaletteSnapshot(prompt, [self = QPointer(this), generation, sessionID,
                                              copyOnly](RecipeStore::Result<RecipeStoreSnapshot> result) {
        // A stale answer must not clear isLoadingPrompt_, since a newer pick may have set it for
        // its own load.
        if (!self || !self->currentPick(generation, sessionID)) {
            return;
        }
        self->assign(self->isLoadingPrompt_, false, &CommandPaletteController::isLoadingPromptChanged);
        if (!result) {
            self->abandonSavedSelection();
            self->setGuidance(recipeEditorIssueGuidance(result.error()) +
                              QStringLiteral(" Search again to refresh the exact prompt."));
            return;
        }
        // Set before selectExact(), so that if the launcher hides its chooser during the call,
        // orderOutForSelection() already sees the flag.
        self->selectionPending_ = true;
        if (!self->launcher_->selectExact(*result, copyOnly)) {
            self->abandonSavedSelection();
            self->setGuidance(QStringLiteral("The saved prompt is unavailable. Refresh the search."));
        }
    });
}

// Searches the saved prompts for the one bound to this slot and passes it to selectSaved(). The
// pick thus takes two loads, the search and the snapshot, each under its own generation.
void CommandPaletteController::selectSlot(const RecipeSlot& slot)
{
    if (mode_.kind() != PaletteMode::Kind::Search || isLoadingPrompt_ || !launcher_->isChoosing()) {
        return;
    }
    abandonSavedSelection();
    if (!launcher_->prepareExactSelection()) {
        return;
    }
    assign(isLoadingPrompt_, true, &CommandPaletteController::isLoadingPromptChanged);
    const Uuid generation = Uuid::generate();
    selectionGeneration_ = generation;
    const std::optional<Uuid> sessionID = launcher_->sessionID();
    auto answered = std::make_shared<bool>(false);
    recipeStore_.searchPalette(QString(), [self = QPointer(this), generation, sessionID, slot,
                                           answered](RecipeStore::Result<std::vector<PaletteSavedPrompt>> result) {
        // The flag is shared by all copies of the callback, so just the first answer acts, even if
        // that one turns out to be stale.
        if (*answered) {
            return;
        }
        *answered = true;
        if (!self || !self->currentPick(generation, sessionID)) {
            return;
        }
        // Must be cleared before selectSaved() below, which turns away a pick while
        // isLoadingPrompt_ is set.
        self->assign(self->isLoadingPrompt_, false, &CommandPaletteController::isLoadingPromptChanged);
        if (!result) {
            self->abandonSavedSelection();
            self->setGuidance(recipeEditorIssueGuidance(result.error()) +
                              QStringLiteral(" Select the slot again to retry."));
            return;
        }
        for (const PaletteSavedPrompt& prompt : *result) {
            if (prompt.binding && prompt.binding->slot == slot) {
                // A slot key always pastes when it can.
                self->selectSaved(prompt, false, true);
                return;
            }
        }
        self->abandonSavedSelection();
        self->showHUD(PaletteHUD{PaletteHUD::Tone::Neutral, QStringLiteral("Slot ") + slot.rawValue(),
                                 QStringLiteral("has no assignment"), true});
    });
}

// Drops the pick under way. The load itself is not cancelled; the new generation makes its answer
// stale, and clearing selectionPending_ makes launcherOutcomeChanged() ignore a late outcome.
void CommandPaletteController::abandonSavedSelection()
{
    // The timer of an earlier HUD could otherwise call endHUD() in the middle of the next pick and
    // hide the palette.
    hudWork_.cancel();
    selectionGeneration_ = Uuid::generate();
    assign(isLoadingPrompt_, false, &CommandPaletteController::isLoadingPromptChanged);
    selectionPending_ = false;
    launcher_->abandonExactSelection();
}

// Runs as the launcher's hide-chooser callback. Unlike hide(), it leaves mode_, the pending pick
// and the launcher session alone.
void CommandPaletteController::orderOutForSelection()
{
    // The palette only steps aside so the target can take the paste; the
    // outcome's message brings it back.
    if (selectionPending_ && panelExists() && panel_.orderOut) {
        panel_.orderOut();
    }
}

void CommandPaletteController::observeLauncher()
{
    // Queued, so the outcome is handled from the event loop and not inside the launcher's own
    // call. The handler reads whatever lastOutcome() holds by then.
    connect(launcher_.get(), &PromptLauncherController::lastOutcomeChanged, this,
            &CommandPaletteController::launcherOutcomeChanged, Qt::QueuedConnection);
}

void CommandPaletteController::launcherOutcomeChanged()
{
    using Outcome = PromptLauncherController::Outcome;
    if (isShutdown_) {
        return;
    }
    const auto& outcome = launcher_->lastOutcome();
    if (!selectionPending_ || !outcome || std::holds_alternative<Outcome::Cancelled>(outcome->value)) {
        return;
    }
    // Cleared before the message is shown, so one pick gives one HUD even if the signal comes
    // again.
    selectionPending_ = false;
    if (std::holds_alternative<Outcome::CopiedOnly>(outcome->value)) {
        showHUD(PaletteHUD{PaletteHUD::Tone::Neutral, QStringLiteral("Copied"), QStringLiteral("Paste manually")});
    } else if (std::holds_alternative<Outcome::FailedBeforeCopy>(outcome->value)) {
        showHUD(PaletteHUD{PaletteHUD::Tone::Error, QStringLiteral("Not copied"),
                           QStringLiteral("Try selecting the prompt again"), true});
    } else {
        showHUD(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Paste sent"), QStringLiteral("Saved prompt")});
    }
}

void CommandPaletteController::showHUD(const PaletteHUD& hud)
{
    requireMainThread();
    // The previous HUD's timer must not end the new one early.
    hudWork_.cancel();
    setMode(PaletteMode::hud(hud));
    present(false, !panelExists());
    Scheduler& scheduler = environment_.scheduler ? *environment_.scheduler : Scheduler::live();
    hudWork_ = scheduler.schedule(kHudDuration, [self = QPointer(this), hud] {
        if (self) {
            self->endHUD(hud);
        }
    });
}

// Runs when the HUD's time is up. A HUD that stays open leads back to search with the query kept,
// so the user can pick again.
void CommandPaletteController::endHUD(const PaletteHUD& hud)
{
    if (isShutdown_) {
        return;
    }
    if (!hud.staysOpen) {
        hide();
        return;
    }
    setMode(PaletteMode::search());
    // selectSaved() and selectSlot() return at once unless the launcher is choosing, so a session
    // ended by the last pick has to be started anew.
    if (!launcher_->isChoosing()) {
        launcher_->activate(Qt::NoModifier, true);
    }
    setQuery(query_);
    present(true, false);
}

void CommandPaletteController::openEditorFromSearch()
{
    requireMainThread();
    const auto& pending = settingsStore_.settings().pendingDraft;
    // The stored draft is taken up just when nothing has been typed; typed text opens the editor
    // with that text instead.
    if (query_.isEmpty() && pending && !pending->text.isEmpty()) {
        continueDraft();
        return;
    }
    openEditor(query_, std::nullopt, std::nullopt);
}

void CommandPaletteController::continueDraft()
{
    requireMainThread();
    // Copied, not referenced, so the cursor location read at the end does not depend on what the
    // calls between do to the settings.
    const auto pending = settingsStore_.settings().pendingDraft;
    if (!pending) {
        return;
    }
    abandonSavedSelection();
    // Cleared before show(), which would otherwise choose the Improve mode for the retry and bring
    // its held failure message back.
    setRecoveryContext(std::nullopt);
    setRecovery(std::nullopt);
    if (mode_.kind() == PaletteMode::Kind::Hidden) {
        show();
    }
    restoreDraft();
    draftEditor().replace(draft_, Uuid::generate());
    setMode(PaletteMode::improve());
    clearSaveForm();
    setGuidance(jobs_.isRunning() ? std::optional<QString>(runningDraftMessage()) : std::nullopt);
    renewPresentation();
    resize();
    focusEditor();
    // A negative location is raised to 0, so a stored -3 is passed on as 0. This comes last, once
    // the editor holds the draft.
    if (pending->cursorLocation) {
        draftEditor().select(WorkspaceEditorSession::safeSelection(
            editing::TextRange{static_cast<qsizetype>(std::max<std::int64_t>(0, *pending->cursorLocation)), 0},
            pending->text));
    }
}

} // namespace scrivlet
