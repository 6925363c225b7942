/*
 * Carries the form for filling a recipe's slots from opening to hand-over. recipeFill_ holds the
 * live form and recipeFillPresentation_ the one on screen; they start out as the same object, and
 * the presentation is dropped first, so a form can stay alive after its sheet closes. The form's
 * phase says what it is waiting for.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/RecipeFillForm.h"

namespace scrivlet {

bool WorkspaceState::openRecipeFill(RecipeStoreSnapshot snapshot)
{
    requireMainThread();
    // One sheet at a time.
    if (isTerminating_ || hasActiveLocalPrompt() || recipeEditor_ || recipeFill_ || savePromptForm_ ||
        pendingSessionOpen_) {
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

// Does nothing unless the given form is the current one by identifier, so a late call for an old
// form cannot close a newer one.
void WorkspaceState::clearRecipeFill(const std::shared_ptr<RecipeFillForm>& form)
{
    if (!form || !recipeFill_ || recipeFill_->id() != form->id()) {
        return;
    }
    // A view still holding the form sees it reset.
    const std::shared_ptr<RecipeFillForm> cleared = recipeFill_;
    // The local shared pointer keeps the form alive through the steps below, which still need its
    // identifier after recipeFill_ is emptied.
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

bool WorkspaceState::prepareRecipeFillOpen(const Uuid& formID)
{
    requireMainThread();
    if (isTerminating_ || !recipeFill_ || recipeFill_->id() != formID || !recipeFill_->isEditing() ||
        !recipeFillPresentation_ || recipeFillPresentation_->id() != formID || pendingSessionOpen_) {
        return false;
    }
    // A failed render leaves the form open and editable with its issue shown. On success the text
    // travels inside the Dismissing phase, and only the presentation is cleared.
    auto rendered = recipeFill_->render();
    if (!rendered) {
        recipeFill_->setIssue(rendered.error());
        return false;
    }
    recipeFill_->setIssue(std::nullopt);
    recipeFill_->setPhase(RecipeFillForm::Dismissing{std::move(*rendered)});
    setRecipeFillPresentation(nullptr);
    return true;
}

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
    // A form already waiting is pointed at the newer open's pendingID.
    recipeFill_->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pending.pendingID});
    prepareRecipeRootDialogAcknowledgment(recipeFill_->id(), pending.pendingID);
}

} // namespace scrivlet
