/*
 * Takes a recipe fill from its sheet to a session opened with the rendered text. recipeFill_ holds
 * the form for the whole flow, while recipeFillPresentation_ is set only while the sheet should be
 * on screen. prepareRecipeFillOpen renders the text and hides the sheet, and recipeFillDidDismiss
 * must follow before the session is opened. If a root dialog has to be answered first, the form
 * waits in a phase that carries the pending open, and the pending ID ties the dialog to the form.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/sheets/RecipeFillForm.h"

namespace scrivlet {

bool WorkspaceState::openRecipeFill(RecipeStoreSnapshot snapshot)
{
    requireMainThread();
    // One sheet at a time.
    if (isTerminating_ || hasOpenSheet() || pendingSessionOpen_) {
        return false;
    }
    if (snapshot.revision.contentKind != RecipeContentKind::SlotTemplate) {
        return false;  // a literal prompt has nothing to fill
    }
    auto form = std::make_shared<RecipeFillForm>(std::move(snapshot));
    setRecipeFill(form);
    setRecipeFillPresentation(form);
    return true;
}

// Ends the flow for this form and does nothing for any other. The local copy keeps the form alive
// after the member is set to null, as its ID is still needed to drop the root dialog records that
// belong to it.
void WorkspaceState::clearRecipeFill(const std::shared_ptr<RecipeFillForm>& form)
{
    if (!form || !recipeFill_ || recipeFill_->id() != form->id()) {
        return;
    }
    // A view still holding the form sees it reset.
    const std::shared_ptr<RecipeFillForm> cleared = recipeFill_;
    cleared->reset();
    setRecipeFillPresentation(nullptr);
    setRecipeFill(nullptr);
    if (recipeRootDialogOwner_ && recipeRootDialogOwner_->recipePresentationID == cleared->id()) {
        assign(recipeRootDialogOwner_, std::optional<RecipeRootDialogDismissal>(), Field::RecipeRootDialogOwner);
    }
    if (acknowledgedRecipePresentationID_ == cleared->id()) {
        assign(acknowledgedRecipePresentationID_, std::optional<Uuid>(), Field::AcknowledgedRecipePresentationID);
    }
}

// Renders the inputs and sends the sheet away, without opening a session yet. The form must be in
// its editing phase and on screen, so a second call during the dismissal returns false.
bool WorkspaceState::prepareRecipeFillOpen(const Uuid& formID)
{
    requireMainThread();
    if (isTerminating_ || !recipeFill_ || recipeFill_->id() != formID || !recipeFill_->isEditing() ||
        !recipeFillPresentation_ || recipeFillPresentation_->id() != formID || pendingSessionOpen_) {
        return false;
    }
    // A failed render leaves the phase and the sheet as they are, with the issue shown beside the
    // inputs.
    auto rendered = recipeFill_->render();
    if (!rendered) {
        recipeFill_->setIssue(rendered.error());
        return false;
    }
    recipeFill_->setIssue(std::nullopt);
    // The text travels inside the phase. It is set before the sheet is hidden, so that a dismissal
    // reported right away already finds it.
    recipeFill_->setPhase(RecipeFillForm::Dismissing{std::move(*rendered)});
    setRecipeFillPresentation(nullptr);
    return true;
}

void WorkspaceState::cancelRecipeFill(const Uuid& formID)
{
    requireMainThread();
    if (!recipeFill_ || recipeFill_->id() != formID) {
        return;
    }
    // The fill's own open goes with it; another hand-off's dialog stays.
    const std::optional<PendingSessionOpen> own = recipeFill_->pendingReplacement();
    // Must run before clearRecipeFill, which resets the form.
    if (own && pendingSessionOpen_ == own) {
        cancelSessionReplacement(own->pendingID);
    }
    // A copy is passed because the parameter is a reference and recipeFill_ itself is set to null
    // inside.
    clearRecipeFill(std::shared_ptr<RecipeFillForm>(recipeFill_));
}

// Called once the sheet has gone. Returns the result of opening the session, or nothing if no open
// was tried: a stale ID, a sheet shown again, another phase or another open still pending.
std::optional<SessionOpenResult> WorkspaceState::recipeFillDidDismiss(const Uuid& presentationID)
{
    requireMainThread();
    if (!recipeFill_ || recipeFill_->id() != presentationID || recipeFillPresentation_) {
        return std::nullopt;
    }
    const auto* dismissing = std::get_if<RecipeFillForm::Dismissing>(&recipeFill_->phase());
    if (!dismissing) {
        return std::nullopt;
    }
    const std::shared_ptr<RecipeFillForm> fill = recipeFill_;
    if (pendingSessionOpen_) {
        // Another hand-off's dialog comes first; the text is dropped and the
        // sheet returns with the inputs once that dialog has gone.
        const Uuid pendingID = pendingSessionOpen_->pendingID;
        fill->setIssue(RecipeFillForm::Issue::session(SessionInputIssue::InvalidRecords));
        fill->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pendingID});
        prepareRecipeRootDialogAcknowledgment(fill->id(), pendingID);
        return std::nullopt;
    }
    const RecipeStoreSnapshot& snapshot = fill->snapshot();
    // Copied out because dismissing points into the phase, which the calls below replace.
    const QString text = dismissing->renderedText;
    SessionOpenResult result = openSession(
        text, SessionProvenance::recipe(snapshot.recipe.id, snapshot.revision.id, snapshot.recipe.name));
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        clearRecipeFill(fill);
        setScreen(WorkspaceScreen::Run);
        break;
    // The pending open is kept in the phase so that reconcileRecipeReplacement can recognise it
    // when the user confirms.
    case SessionOpenResult::Kind::RequiresReplacement:
        fill->setPhase(RecipeFillForm::AwaitingReplacement{*result.pending});
        prepareRecipeRootDialogAcknowledgment(fill->id(), result.pending->pendingID);
        break;
    // The phase goes back to editing before the sheet returns; without that prepareRecipeFillOpen
    // would refuse the next try.
    case SessionOpenResult::Kind::Rejected:
        fill->setIssue(RecipeFillForm::Issue::session(*result.issue));
        fill->setPhase(RecipeFillForm::Editing{});
        setRecipeFillPresentation(fill);
        break;
    }
    return result;
}

// Applies the outcome of a confirmed replacement to the fill that asked for it. The result is
// returned unchanged in every case, and if the confirmed open belongs to something else the fill
// is not touched.
SessionOpenResult WorkspaceState::reconcileRecipeReplacement(SessionOpenResult result,
                                                             const PendingSessionOpen& confirmed)
{
    if (!recipeFill_ || recipeFill_->pendingReplacement() != confirmed) {
        return result;
    }
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        clearRecipeFill(std::shared_ptr<RecipeFillForm>(recipeFill_));
        setScreen(WorkspaceScreen::Run);
        break;
    // The open needs confirming once more under a new pending ID, so the awaited acknowledgment
    // moves from the old ID to the new one.
    case SessionOpenResult::Kind::RequiresReplacement:
        renewRecipeRootDialogAcknowledgment(confirmed.pendingID, result.pending->pendingID);
        break;
    case SessionOpenResult::Kind::Rejected:
        // The sheet comes back once the root dialog's dismissal is recorded.
        recipeFill_->setIssue(RecipeFillForm::Issue::session(*result.issue));
        if (pendingSessionOpen_ == confirmed) {
            cancelSessionReplacement(confirmed.pendingID);
        }
        break;
    }
    return result;
}

// Points a waiting fill at a newer pending open. A fill waiting for dialog P1 when P2 arrives now
// waits for P2, and its phase no longer holds a replacement of its own.
void WorkspaceState::retainRecipeFillDuringOtherHandoff(const PendingSessionOpen& pending)
{
    if (!recipeFill_ || recipeFillPresentation_) {
        return;
    }
    // A fill still shown or closing meets the new open when its sheet has gone.
    const auto& phase = recipeFill_->phase();
    if (!std::holds_alternative<RecipeFillForm::AwaitingReplacement>(phase) &&
        !std::holds_alternative<RecipeFillForm::AwaitingOtherRootDialog>(phase)) {
        return;
    }
    recipeFill_->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pending.pendingID});
    prepareRecipeRootDialogAcknowledgment(recipeFill_->id(), pending.pendingID);
}

} // namespace scrivlet
