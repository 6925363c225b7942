/*
 * Opens, saves, refreshes and closes the sheet that edits a recipe's template text. The open form
 * sits in recipeEditor_, and later calls name it by ID, so a call meant for a sheet since closed
 * or replaced does nothing. Saves and refreshes go to the recipe store and finish in a callback
 * that holds the form by shared pointer and this state by QPointer, so the sheet can be closed
 * while a request runs. The callback compares IDs again: the outcome of a save shows in the open
 * sheet, or as a toast once that sheet has gone.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/sheets/RecipeEditorForm.h"
#include "stores/RecipeStore.h"

#include <algorithm>

namespace scrivlet {

namespace {


// Used by both the append and the create path, so the wording names neither.
const QString kFailedWhileClosed =
    QStringLiteral("A recipe save submitted before closing its editor failed. No recipe or revision was added.");
// Reached from the append path only; creating a recipe has no unchanged outcome.
const QString kNoChangeWhileClosed = QStringLiteral("A recipe save submitted before closing its editor made no changes.");
const QString kSavedWhileClosed = QStringLiteral("A recipe save submitted before closing its editor completed.");
constexpr double kInfoSeconds = 4.0;

} // namespace

// Emits without comparing, so assigning the same form, or null over null, notifies too.
void WorkspaceState::setRecipeEditor(std::shared_ptr<RecipeEditorForm> form)
{
    recipeEditor_ = std::move(form);
    Q_EMIT changed(Field::RecipeEditor);
}

// Starts an editor from the session's text, noting the session ID and edit revision it was taken
// at. The form gets neither a snapshot nor an expected latest revision, so saving it creates a
// recipe whatever asNewRecipe says.
bool WorkspaceState::openRecipeEditor(RecipeWorkspaceSource source)
{
    requireMainThread();
    if (isTerminating_ || hasOpenSheet() || !session_) {
        return false;
    }
    // The original text can be absent, the current text cannot; both become an optional so that
    // one check below covers them.
    std::optional<QString> text =
        source == RecipeWorkspaceSource::Current ? std::optional(session_->editableText) : session_->originalText;
    if (!text) {
        return false;
    }
    setRecipeEditor(std::make_shared<RecipeEditorForm>(
        RecipeEditorForm::WorkspaceText{source, session_->sessionID, session_->editRevision}, std::move(*text),
        std::nullopt, std::nullopt));
    return true;
}

// Starts an editor from a stored revision. The expected latest revision may differ from the one
// opened: with revision 2 opened while 5 is the latest, the text comes from 2 but an append is
// checked against the ID of 5.
bool WorkspaceState::openRecipeRevisionEditor(RecipeStoreSnapshot snapshot, const Uuid& expectedLatestRevisionID)
{
    requireMainThread();
    if (isTerminating_ || hasOpenSheet()) {
        return false;
    }
    // The recipe and revision IDs are used as a pair from here on, so a snapshot whose two halves
    // belong to different recipes is refused.
    if (snapshot.recipe.id != snapshot.revision.recipeID ||
        snapshot.revision.contentKind != RecipeContentKind::SlotTemplate) {
        return false;  // a literal prompt is edited as a local copy
    }
    // The source and the text are taken out first, because the snapshot itself is moved into the
    // form below.
    RecipeEditorForm::Revision source{snapshot.recipe.id, snapshot.revision.id, snapshot.revision.revisionNumber};
    QString text = snapshot.revision.templateText;
    setRecipeEditor(std::make_shared<RecipeEditorForm>(source, std::move(text), std::move(snapshot),
                                                       expectedLatestRevisionID));
    return true;
}

// Closing does not stop a save in flight. Its callback keeps the form alive and reports the
// outcome through a toast.
void WorkspaceState::cancelRecipeEditor(const Uuid& formID)
{
    requireMainThread();
    if (recipeEditor_ && recipeEditor_->id() == formID) {
        setRecipeEditor(nullptr);
    }
}

void WorkspaceState::copyRecipeEditorTemplate(const Uuid& formID)
{
    requireMainThread();
    if (!recipeEditor_ || recipeEditor_->id() != formID) {
        return;
    }
    if (copyToClipboard(recipeEditor_->templateText())) {
        showToast(QStringLiteral("Recipe template copied"), WorkspaceToasts::Kind::Success);
    }
}

// Appends a revision when the form has a snapshot and asNewRecipe is false, and otherwise creates
// a recipe. False means that the form was refused here or the store returned false; the outcome
// itself arrives in the callback.
bool WorkspaceState::saveRecipeEditor(const Uuid& formID, bool asNewRecipe)
{
    requireMainThread();
    // A stale latest revision blocks only the append. Saving as a new recipe builds on no earlier
    // revision and stays possible.
    if (isTerminating_ || !recipeEditor_ || recipeEditor_->id() != formID || recipeEditor_->isPending() ||
        (!asNewRecipe && recipeEditor_->needsLatestRefresh())) {
        return false;
    }
    // A copy of the pointer, captured by the callbacks, keeps the form alive after the sheet
    // closes.
    const std::shared_ptr<RecipeEditorForm> form = recipeEditor_;
    form->setIssue(form->validationIssue(asNewRecipe));
    form->setNotice(std::nullopt);
    if (form->issue()) {
        return false;
    }
    // Becomes null if this state is destroyed first; the callbacks then still update the form but
    // skip sheets and toasts.
    const QPointer<WorkspaceState> self(this);
    if (form->selectedSnapshot() && !asNewRecipe) {
        if (!form->expectedLatestRevisionID()) {
            form->setIssue(RecipeStoreIssue::notFound());
            return false;
        }
        // Set before the store is called, so that a callback running inside that call would still
        // be the last to change it.
        form->setPendingAction(RecipeEditorForm::PendingAction::SaveRevision);
        return recipeStore_->appendRecipeRevision(
            form->selectedSnapshot()->recipe.id, *form->expectedLatestRevisionID(), form->templateText(),
            form->syntaxVersion(), RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, clock_.now(),
            [form, self](RecipeStore::Result<RecipeAppendResult> result) {
                form->setPendingAction(std::nullopt);
                if (!result) {
                    // Another revision was added since the expected one. Until
                    // refreshRecipeEditorLatest succeeds, the flag makes further appends from this
                    // form return false at once.
                    if (result.error().kind() == RecipeStoreIssue::Kind::LatestRevisionConflict) {
                        form->setNeedsLatestRefresh(true);
                    }
                    form->setIssue(result.error());
                    if (self) {
                        self->announceClosedRecipeOutcome(form, kFailedWhileClosed);
                    }
                    return;
                }
                form->setSavedRevision(result->revision);
                // An unchanged template is not a failure: the sheet stays open with a notice, and
                // only a closed sheet gets a toast.
                if (result->kind == RecipeAppendResult::Kind::NoChange) {
                    form->setNotice(
                        QStringLiteral("No changes to save. The latest revision already has this exact template."));
                    if (self) {
                        self->announceClosedRecipeOutcome(form, kNoChangeWhileClosed);
                    }
                } else if (self) {
                    self->finishRecipeSave(form, QStringLiteral("Recipe revision saved"));
                }
            });
    }
    form->setPendingAction(RecipeEditorForm::PendingAction::SaveNewRecipe);
    // The form's own ID goes with the request, so a second attempt from the same form carries the
    // same ID.
    return recipeStore_->createRecipe(
        form->name(), form->templateText(), form->syntaxVersion(), RecipeContentKind::SlotTemplate, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, form->id(), clock_.now(),
        [form, self](RecipeStore::Result<RecipeStoreSnapshot> result) {
            form->setPendingAction(std::nullopt);
            if (!result) {
                form->setIssue(result.error());
                if (self) {
                    self->announceClosedRecipeOutcome(form, kFailedWhileClosed);
                }
                return;
            }
            form->setSavedSnapshot(*result);
            if (self) {
                self->finishRecipeSave(form, QStringLiteral("Recipe saved"));
            }
        });
}

// Closes the sheet only if it still shows the saved form. If the user has closed it or opened
// another, that one is left alone and the toast uses the general wording instead of the message
// passed in.
void WorkspaceState::finishRecipeSave(const std::shared_ptr<RecipeEditorForm>& form, const QString& message)
{
    if (recipeEditor_ && recipeEditor_->id() == form->id()) {
        setRecipeEditor(nullptr);
        showToast(message, WorkspaceToasts::Kind::Success);
    } else {
        showToast(kSavedWhileClosed, WorkspaceToasts::Kind::Success);
    }
}

// For outcomes that do not close the sheet. A different form opened in the meantime counts as
// closed here, so the earlier save is still reported.
void WorkspaceState::announceClosedRecipeOutcome(const std::shared_ptr<RecipeEditorForm>& form,
                                                 const QString& message)
{
    // The open sheet shows the form's own issue or notice.
    if (!recipeEditor_ || recipeEditor_->id() != form->id()) {
        showToast(message, WorkspaceToasts::Kind::Info, kInfoSeconds);
    }
}

// Moves the base for the next append to the recipe's current latest revision without touching the
// edited text. It applies only to forms opened from a stored revision.
bool WorkspaceState::refreshRecipeEditorLatest(const Uuid& formID)
{
    requireMainThread();
    if (isTerminating_ || !recipeEditor_ || recipeEditor_->id() != formID || recipeEditor_->isPending() ||
        !recipeEditor_->selectedSnapshot()) {
        return false;
    }
    const std::shared_ptr<RecipeEditorForm> form = recipeEditor_;
    const Uuid recipeID = form->selectedSnapshot()->recipe.id;
    // Raised before anything can fail, and lowered only after a latest revision was found, so each
    // failed refresh leaves appending blocked.
    form->setNeedsLatestRefresh(true);
    // A load of this recipe's revisions is already running, and its result would not reach this
    // form's callback.
    if (recipeStore_->pendingOperations().contains(RecipeStore::PendingKey::revisions(recipeID))) {
        form->setIssue(RecipeStoreIssue::alreadyPending());
        return false;
    }
    form->setPendingAction(RecipeEditorForm::PendingAction::RefreshLatest);
    form->setIssue(std::nullopt);
    form->setNotice(std::nullopt);
    // Selecting anew empties a revision list the store already held, so the
    // list is read from the database.
    recipeStore_->selectRecipe(std::nullopt);
    const QPointer<WorkspaceState> self(this);
    return recipeStore_->loadRevisions(
        recipeID, [form, self](RecipeStore::Result<std::vector<RecipeRevisionSummary>> result) {
            form->setPendingAction(std::nullopt);
            // The pending mark is cleared even for a closed form, but nothing is announced, since
            // a refresh saves nothing.
            if (!self || !self->recipeEditor_ || self->recipeEditor_->id() != form->id()) {
                return;
            }
            if (!result) {
                form->setIssue(result.error());
                return;
            }
            // A successful read without revisions leaves nothing to append after, so it is treated
            // as not found.
            if (result->empty()) {
                form->setIssue(RecipeStoreIssue::notFound());
                return;
            }
            // The highest number; the earlier one in the list on a tie.
            const auto latest = std::max_element(result->cbegin(), result->cend(), [](const auto& a, const auto& b) {
                return a.revisionNumber < b.revisionNumber;
            });
            // With revisions 3, 7 and 5 in the list, the ID of 7 becomes the one the next append
            // must match.
            form->setExpectedLatestRevisionID(latest->id);
            form->setNeedsLatestRefresh(false);
            form->setNotice(QStringLiteral("Latest revision refreshed to %1. Your template edits were kept. Save as "
                                           "New Revision appends after it.")
                                .arg(latest->revisionNumber));
        });
}

} // namespace scrivlet
