/*
 * Runs the recipe fill and recipe editor sheets from opening to their hand-off to the session or
 * the store. recipeFill_ is the fill in progress and recipeFillPresentation_ the one on screen, so
 * a fill can stay alive while hidden. Opening a session takes two steps: prepareRecipeFillOpen()
 * renders and hides the sheet, then recipeFillDidDismiss() opens the text. If a root dialog must
 * come first, a token ties it to the fill, and recordRecipeRootDialogDismissal() brings the sheet
 * back when the fill still waits. Editor saves finish in store callbacks, which may arrive after
 * the sheet has closed.
 */
#include "services/workspace/sheets/RecipeSheetsState.h"

#include "foundation/MainThread.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "stores/RecipeStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kFailedWhileClosed =
    QStringLiteral("A recipe save submitted before closing its editor failed. No recipe or revision was added.");
const QString kNoChangeWhileClosed = QStringLiteral("A recipe save submitted before closing its editor made no changes.");
const QString kSavedWhileClosed = QStringLiteral("A recipe save submitted before closing its editor completed.");
// Passed for outcomes announced after the editor has closed; the success toasts are shown without
// a duration of their own.
constexpr double kInfoSeconds = 4.0;

// Whether the fill waits for the root dialog `dialogID`, its own or another's.
bool waitsForDialog(const RecipeFillForm& fill, const Uuid& dialogID)
{
    if (const auto* other = std::get_if<RecipeFillForm::AwaitingOtherRootDialog>(&fill.phase())) {
        return other->rootDialogID == dialogID;
    }
    if (const auto* own = std::get_if<RecipeFillForm::AwaitingReplacement>(&fill.phase())) {
        // A root dialog is known by the pendingID of the open it asks about, so both waiting
        // phases can be matched against the same id.
        return own->pending.pendingID == dialogID;
    }
    return false;
}

} // namespace

RecipeSheetsState::RecipeSheetsState(WorkspaceState& owner) : owner_(owner) {}

RecipeSheetsState::~RecipeSheetsState() = default;

void RecipeSheetsState::setRecipeFill(std::shared_ptr<RecipeFillForm> form)
{
    // A reference to another state object notifies on every assignment.
    recipeFill_ = std::move(form);
    Q_EMIT changed(Field::RecipeFill);
}

void RecipeSheetsState::setRecipeFillPresentation(std::shared_ptr<RecipeFillForm> form)
{
    // Null here with recipeFill_ still set means the fill is hidden, either closing or waiting for
    // a dialog, and its inputs are kept.
    recipeFillPresentation_ = std::move(form);
    Q_EMIT changed(Field::RecipeFillPresentation);
}

void RecipeSheetsState::setRecipeEditor(std::shared_ptr<RecipeEditorForm> form)
{
    recipeEditor_ = std::move(form);
    Q_EMIT changed(Field::RecipeEditor);
}

// ---- recipe fill ----

bool RecipeSheetsState::openRecipeFill(RecipeStoreSnapshot snapshot)
{
    requireMainThread();
    // One sheet at a time.
    if (owner_.isTerminating() || owner_.hasOpenSheet() || owner_.sessionState().pendingSessionOpen()) {
        return false;
    }
    if (snapshot.revision.contentKind != RecipeContentKind::SlotTemplate) {
        return false;  // a literal prompt has nothing to fill
    }
    auto form = std::make_shared<RecipeFillForm>(std::move(snapshot));
    // Both fields share one form. recipeFill_ is set first, so a listener told of the presentation
    // already finds the fill behind it.
    setRecipeFill(form);
    setRecipeFillPresentation(form);
    return true;
}

void RecipeSheetsState::clearRecipeFill(const std::shared_ptr<RecipeFillForm>& form)
{
    // Matching by id keeps a late call for an earlier form from clearing the fill that has since
    // taken its place.
    if (!form || !recipeFill_ || recipeFill_->id() != form->id()) {
        return;
    }
    // A view still holding the form sees it reset.
    const std::shared_ptr<RecipeFillForm> cleared = recipeFill_;
    cleared->reset();
    setRecipeFillPresentation(nullptr);
    setRecipeFill(nullptr);
    // The token and the acknowledgment go only if they name this fill, so that a later dialog
    // dismissal cannot act on a form that is gone.
    if (recipeRootDialogOwner_ && recipeRootDialogOwner_->recipePresentationID == cleared->id()) {
        assign(recipeRootDialogOwner_, std::optional<RecipeRootDialogDismissal>(), Field::RecipeRootDialogOwner);
    }
    if (acknowledgedRecipePresentationID_ == cleared->id()) {
        assign(acknowledgedRecipePresentationID_, std::optional<Uuid>(), Field::AcknowledgedRecipePresentationID);
    }
}

bool RecipeSheetsState::prepareRecipeFillOpen(const Uuid& formID)
{
    requireMainThread();
    // The fill must be both current and on screen, and still in Editing, so a second press during
    // the hand-off does nothing.
    if (owner_.isTerminating() || !recipeFill_ || recipeFill_->id() != formID || !recipeFill_->isEditing() ||
        !recipeFillPresentation_ || recipeFillPresentation_->id() != formID || owner_.sessionState().pendingSessionOpen()) {
        return false;
    }
    // On a render failure the phase stays Editing and the sheet stays up, now showing the reason.
    auto rendered = recipeFill_->render();
    if (!rendered) {
        recipeFill_->setIssue(rendered.error());
        return false;
    }
    recipeFill_->setIssue(std::nullopt);
    // The phase carries the text across the closing of the sheet. It is set before the
    // presentation is dropped because recipeFillDidDismiss() accepts only a fill that is already
    // Dismissing.
    recipeFill_->setPhase(RecipeFillForm::Dismissing{std::move(*rendered)});
    setRecipeFillPresentation(nullptr);
    return true;
}

void RecipeSheetsState::cancelRecipeFill(const Uuid& formID)
{
    requireMainThread();
    if (!recipeFill_ || recipeFill_->id() != formID) {
        return;
    }
    // The fill's own open goes with it; another hand-off's dialog stays.
    const std::optional<PendingSessionOpen> own = recipeFill_->pendingReplacement();
    // The whole pending open is compared, so the session's open is cancelled only while it is
    // still the one this fill asked for.
    if (own && owner_.sessionState().pendingSessionOpen() == own) {
        owner_.sessionState().cancelSessionReplacement(own->pendingID);
    }
    // A copy is passed because clearRecipeFill() takes its argument by reference and sets
    // recipeFill_ itself to null.
    clearRecipeFill(std::shared_ptr<RecipeFillForm>(recipeFill_));
}

std::optional<SessionOpenResult> RecipeSheetsState::recipeFillDidDismiss(const Uuid& presentationID)
{
    requireMainThread();
    // A presentation that is set again means the sheet is back on screen, so this dismissal no
    // longer leads to an open.
    if (!recipeFill_ || recipeFill_->id() != presentationID || recipeFillPresentation_) {
        return std::nullopt;
    }
    // Each path below moves the phase on from Dismissing, so a repeated dismissal report for the
    // same fill opens nothing.
    const auto* dismissing = std::get_if<RecipeFillForm::Dismissing>(&recipeFill_->phase());
    if (!dismissing) {
        return std::nullopt;
    }
    // This reference keeps the form, and the snapshot read from it below, alive after
    // clearRecipeFill() lets go of the member.
    const std::shared_ptr<RecipeFillForm> fill = recipeFill_;
    if (owner_.sessionState().pendingSessionOpen()) {
        // Another hand-off's dialog comes first; the text is dropped and the
        // sheet returns with the inputs once that dialog has gone.
        const Uuid pendingID = owner_.sessionState().pendingSessionOpen()->pendingID;
        // The issue is set now and stays on the form while it is hidden, so the returning sheet
        // can say why nothing was opened.
        fill->setIssue(RecipeFillForm::Issue::session(SessionInputIssue::InvalidRecords));
        fill->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pendingID});
        prepareRecipeRootDialogAcknowledgment(fill->id(), pendingID);
        return std::nullopt;
    }
    const RecipeStoreSnapshot& snapshot = fill->snapshot();
    // Copied because the text lives inside the phase, which a reset or a phase change replaces.
    const QString text = dismissing->renderedText;
    SessionOpenResult result = owner_.sessionState().openSession(
        text, SessionProvenance::recipe(snapshot.recipe.id, snapshot.revision.id, snapshot.recipe.name));
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        clearRecipeFill(fill);
        owner_.setScreen(WorkspaceScreen::Run);
        break;
    case SessionOpenResult::Kind::RequiresReplacement:
        // The sheet stays hidden while the replacement dialog is up. The phase keeps the pending
        // open so that its confirmation or cancellation can be matched to this fill.
        fill->setPhase(RecipeFillForm::AwaitingReplacement{*result.pending});
        prepareRecipeRootDialogAcknowledgment(fill->id(), result.pending->pendingID);
        break;
    case SessionOpenResult::Kind::Rejected:
        // Issue and phase are settled before the presentation returns, so the sheet comes back
        // editable and with its reason in place.
        fill->setIssue(RecipeFillForm::Issue::session(*result.issue));
        fill->setPhase(RecipeFillForm::Editing{});
        setRecipeFillPresentation(fill);
        break;
    }
    return result;
}

SessionOpenResult RecipeSheetsState::reconcileRecipeReplacement(SessionOpenResult result,
                                                                const PendingSessionOpen& confirmed)
{
    // Another hand-off's confirmation passes through with its result unchanged; the fill reacts
    // only to the exact open it waits for.
    if (!recipeFill_ || recipeFill_->pendingReplacement() != confirmed) {
        return result;
    }
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        clearRecipeFill(std::shared_ptr<RecipeFillForm>(recipeFill_));
        owner_.setScreen(WorkspaceScreen::Run);
        break;
    case SessionOpenResult::Kind::RequiresReplacement:
        // The confirmation led to a further pending open, so the fill and its token move from the
        // old dialog's id to the new one.
        renewRecipeRootDialogAcknowledgment(confirmed.pendingID, result.pending->pendingID);
        break;
    case SessionOpenResult::Kind::Rejected:
        // The sheet comes back once the root dialog's dismissal is recorded.
        recipeFill_->setIssue(RecipeFillForm::Issue::session(*result.issue));
        // The refused open has to go, because recordRecipeRootDialogDismissal() brings no sheet
        // back while any open is pending.
        if (owner_.sessionState().pendingSessionOpen() == confirmed) {
            owner_.sessionState().cancelSessionReplacement(confirmed.pendingID);
        }
        break;
    }
    return result;
}

void RecipeSheetsState::retainRecipeFillDuringOtherHandoff(const PendingSessionOpen& pending)
{
    if (!recipeFill_ || recipeFillPresentation_) {
        return;
    }
    // A fill still shown or closing meets the new open when its sheet has gone.
    const auto& phase = recipeFill_->phase();
    // Only a fill already waiting for a dialog is moved on. One that is Dismissing is left for
    // recipeFillDidDismiss(), which looks for a pending open itself.
    if (!std::holds_alternative<RecipeFillForm::AwaitingReplacement>(phase) &&
        !std::holds_alternative<RecipeFillForm::AwaitingOtherRootDialog>(phase)) {
        return;
    }
    // A fill that waited for its own replacement gives that open up here. It now waits for the new
    // dialog to go, then returns to editing with its values.
    recipeFill_->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pending.pendingID});
    prepareRecipeRootDialogAcknowledgment(recipeFill_->id(), pending.pendingID);
}

// ---- recipe editor ----

bool RecipeSheetsState::openRecipeEditor(RecipeWorkspaceSource source)
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    if (owner_.isTerminating() || owner_.hasOpenSheet() || !session) {
        return false;
    }
    // The editable text is there for any session, but the original text is optional; without it no
    // editor opens.
    std::optional<QString> text =
        source == RecipeWorkspaceSource::Current ? std::optional(session->editableText) : session->originalText;
    if (!text) {
        return false;
    }
    // The session id and edit revision record where the text came from. With no selected snapshot,
    // saveRecipeEditor() takes the path that creates a recipe.
    setRecipeEditor(std::make_shared<RecipeEditorForm>(
        RecipeEditorForm::WorkspaceText{source, session->sessionID, session->editRevision}, std::move(*text),
        std::nullopt, std::nullopt));
    return true;
}

bool RecipeSheetsState::openRecipeRevisionEditor(RecipeStoreSnapshot snapshot, const Uuid& expectedLatestRevisionID)
{
    requireMainThread();
    if (owner_.isTerminating() || owner_.hasOpenSheet()) {
        return false;
    }
    if (snapshot.recipe.id != snapshot.revision.recipeID ||
        snapshot.revision.contentKind != RecipeContentKind::SlotTemplate) {
        return false;  // a literal prompt is edited as a local copy
    }
    // The ids and the text are copied out first, since the snapshot itself is then moved into the
    // form.
    RecipeEditorForm::Revision source{snapshot.recipe.id, snapshot.revision.id, snapshot.revision.revisionNumber};
    QString text = snapshot.revision.templateText;
    // The expected latest revision is passed separately because the revision being edited may be
    // an older one; an append is submitted against the expected id.
    setRecipeEditor(std::make_shared<RecipeEditorForm>(source, std::move(text), std::move(snapshot),
                                                       expectedLatestRevisionID));
    return true;
}

void RecipeSheetsState::cancelRecipeEditor(const Uuid& formID)
{
    requireMainThread();
    // Closing does not stop a save already submitted: the store callback holds the form, and its
    // outcome is announced as a toast.
    if (recipeEditor_ && recipeEditor_->id() == formID) {
        setRecipeEditor(nullptr);
    }
}

void RecipeSheetsState::copyRecipeEditorTemplate(const Uuid& formID)
{
    requireMainThread();
    if (!recipeEditor_ || recipeEditor_->id() != formID) {
        return;
    }
    if (owner_.copyToClipboard(recipeEditor_->templateText())) {
        owner_.toasts_.show(QStringLiteral("Recipe template copied"), WorkspaceToasts::Kind::Success);
    }
}

bool RecipeSheetsState::saveRecipeEditor(const Uuid& formID, bool asNewRecipe)
{
    requireMainThread();
    // A form that needs a refresh cannot append, but its text can still be saved as a new recipe.
    if (owner_.isTerminating() || !recipeEditor_ || recipeEditor_->id() != formID || recipeEditor_->isPending() ||
        (!asNewRecipe && recipeEditor_->needsLatestRefresh())) {
        return false;
    }
    const std::shared_ptr<RecipeEditorForm> form = recipeEditor_;
    // A result of none also clears the issue left by an earlier attempt.
    form->setIssue(form->validationIssue(asNewRecipe));
    form->setNotice(std::nullopt);
    if (form->issue()) {
        return false;
    }
    // The callbacks keep the form alive but not this object, so they test this pointer before
    // using any of its members.
    const QPointer<RecipeSheetsState> self(this);
    if (form->selectedSnapshot() && !asNewRecipe) {
        if (!form->expectedLatestRevisionID()) {
            form->setIssue(RecipeStoreIssue::notFound());
            return false;
        }
        // Set before the store is called, so that if the callback were to run before the call
        // returns, its reset would still come last.
        form->setPendingAction(RecipeEditorForm::PendingAction::SaveRevision);
        return owner_.recipeStore().appendRecipeRevision(
            form->selectedSnapshot()->recipe.id, *form->expectedLatestRevisionID(), form->templateText(),
            form->syntaxVersion(), RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, owner_.clock().now(),
            [form, self](RecipeStore::Result<RecipeAppendResult> result) {
                form->setPendingAction(std::nullopt);
                if (!result) {
                    // Another revision has become the latest. The flag blocks further appends
                    // until refreshRecipeEditorLatest() has fetched the new id.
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
                // The store added nothing, so the editor stays open with a notice instead of
                // closing as it does after a real save.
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
    // Reached for text without a selected revision, and for a revision the user chose to save as a
    // new recipe.
    form->setPendingAction(RecipeEditorForm::PendingAction::SaveNewRecipe);
    return owner_.recipeStore().createRecipe(
        form->name(), form->templateText(), form->syntaxVersion(), RecipeContentKind::SlotTemplate, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, form->id(), owner_.clock().now(),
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

void RecipeSheetsState::finishRecipeSave(const std::shared_ptr<RecipeEditorForm>& form, const QString& message)
{
    // The ids are compared because the user may have closed this editor and opened another, which
    // must stay open when the older save completes.
    if (recipeEditor_ && recipeEditor_->id() == form->id()) {
        setRecipeEditor(nullptr);
        owner_.toasts_.show(message, WorkspaceToasts::Kind::Success);
    } else {
        owner_.toasts_.show(kSavedWhileClosed, WorkspaceToasts::Kind::Success);
    }
}

void RecipeSheetsState::announceClosedRecipeOutcome(const std::shared_ptr<RecipeEditorForm>& form,
                                                    const QString& message)
{
    // The open sheet shows the form's own issue or notice.
    if (!recipeEditor_ || recipeEditor_->id() != form->id()) {
        owner_.toasts_.show(message, WorkspaceToasts::Kind::Info, kInfoSeconds);
    }
}

bool RecipeSheetsState::refreshRecipeEditorLatest(const Uuid& formID)
{
    requireMainThread();
    if (owner_.isTerminating() || !recipeEditor_ || recipeEditor_->id() != formID || recipeEditor_->isPending() ||
        !recipeEditor_->selectedSnapshot()) {
        return false;
    }
    const std::shared_ptr<RecipeEditorForm> form = recipeEditor_;
    const Uuid recipeID = form->selectedSnapshot()->recipe.id;
    // Raised before anything can fail, so a refused or failed refresh leaves appends blocked and
    // only a successful one lowers it.
    form->setNeedsLatestRefresh(true);
    // A revisions operation already under way for this recipe is not joined; the form reports it
    // and the user can try again.
    if (owner_.recipeStore().pendingOperations().contains(RecipeStore::PendingKey::revisions(recipeID))) {
        form->setIssue(RecipeStoreIssue::alreadyPending());
        return false;
    }
    form->setPendingAction(RecipeEditorForm::PendingAction::RefreshLatest);
    form->setIssue(std::nullopt);
    form->setNotice(std::nullopt);
    // Selecting anew empties a revision list the store already held, so the
    // list is read from the database.
    owner_.recipeStore().selectRecipe(std::nullopt);
    const QPointer<RecipeSheetsState> self(this);
    return owner_.recipeStore().loadRevisions(
        recipeID, [form, self](RecipeStore::Result<std::vector<RecipeRevisionSummary>> result) {
            // Cleared even when the editor has been closed, so the form is not left pending; the
            // rest applies only to the editor still open.
            form->setPendingAction(std::nullopt);
            if (!self || !self->recipeEditor_ || self->recipeEditor_->id() != form->id()) {
                return;
            }
            if (!result) {
                form->setIssue(result.error());
                return;
            }
            if (result->empty()) {
                form->setIssue(RecipeStoreIssue::notFound());
                return;
            }
            // The highest number; the earlier one in the list on a tie.
            const auto latest = std::max_element(result->cbegin(), result->cend(), [](const auto& a, const auto& b) {
                return a.revisionNumber < b.revisionNumber;
            });
            // Summaries numbered 3, 5 and 4 give the id of revision 5, and the next append is
            // submitted against it. The template text is not touched.
            form->setExpectedLatestRevisionID(latest->id);
            form->setNeedsLatestRefresh(false);
            form->setNotice(QStringLiteral("Latest revision refreshed to %1. Your template edits were kept. Save as "
                                           "New Revision appends after it.")
                                .arg(latest->revisionNumber));
        });
}

// ---- root-dialog hand-off ----

bool RecipeSheetsState::prepareRecipeRootDialogAcknowledgment(const Uuid& presentationID, const Uuid& pendingID)
{
    requireMainThread();
    // A token is made only for the open that is pending now, so one is never tied to a dialog
    // already settled or replaced.
    if (!owner_.sessionState().pendingSessionOpen() || owner_.sessionState().pendingSessionOpen()->pendingID != pendingID) {
        return false;
    }
    assign(recipeRootDialogOwner_, std::optional(RecipeRootDialogDismissal{pendingID, presentationID}),
           Field::RecipeRootDialogOwner);
    // An acknowledgment from an earlier dialog is withdrawn, since this fill now has another
    // dismissal to wait for.
    assign(acknowledgedRecipePresentationID_, std::optional<Uuid>(), Field::AcknowledgedRecipePresentationID);
    return true;
}

std::optional<RecipeSheetsState::RecipeRootDialogDismissal> RecipeSheetsState::recipeRootDialogDismissalToken(
    const Uuid& dialogID) const
{
    requireMainThread();
    // A dialog that no recipe fill waits on yields no token, so its dismissal has nothing to
    // record here.
    if (recipeRootDialogOwner_ && recipeRootDialogOwner_->rootDialogID == dialogID) {
        return recipeRootDialogOwner_;
    }
    return std::nullopt;
}

void RecipeSheetsState::renewRecipeRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID)
{
    requireMainThread();
    // Held by value because the prepare call at the end overwrites the stored token while its
    // presentation id is still needed.
    const std::optional<RecipeRootDialogDismissal> token = recipeRootDialogDismissalToken(dialogID);
    if (!token) {
        return;
    }
    if (recipeFill_ && recipeFill_->id() == token->recipePresentationID) {
        const auto& phase = recipeFill_->phase();
        const std::optional<PendingSessionOpen>& pending = owner_.sessionState().pendingSessionOpen();
        // The new id counts only if the session really has that open pending; otherwise the fill's
        // phase is left as it is.
        const bool renewedHere = pending && pending->pendingID == pendingID;
        if (const auto* own = std::get_if<RecipeFillForm::AwaitingReplacement>(&phase)) {
            // Only the same text from the same source is still this fill's own open.
            if (own->pending.pendingID == dialogID && renewedHere && pending->text == own->pending.text &&
                pending->provenance == own->pending.provenance) {
                recipeFill_->setPhase(RecipeFillForm::AwaitingReplacement{*pending});
            }
        } else if (const auto* other = std::get_if<RecipeFillForm::AwaitingOtherRootDialog>(&phase)) {
            // Here the fill waits on someone else's open, so only the id matters. If dialog A is
            // followed by B, the phase moves from A to B.
            if (other->rootDialogID == dialogID && renewedHere) {
                recipeFill_->setPhase(RecipeFillForm::AwaitingOtherRootDialog{pendingID});
            }
        }
    }
    // The token now names the new dialog, so a late dismissal report carrying the old token no
    // longer matches and is ignored.
    prepareRecipeRootDialogAcknowledgment(token->recipePresentationID, pendingID);
}

void RecipeSheetsState::recordRecipeRootDialogDismissal(const RecipeRootDialogDismissal& token)
{
    requireMainThread();
    if (recipeRootDialogOwner_ != token) {
        return;  // renewed, cleared with its fill, or taken for another dialog
    }
    if (owner_.sessionState().pendingSessionOpen()) {
        return;  // a dialog for that pending open is still to come
    }
    // The acknowledgment is recorded before the token is cleared, and a second report of the same
    // dismissal then stops at the first check.
    assign(acknowledgedRecipePresentationID_, std::optional(token.recipePresentationID),
           Field::AcknowledgedRecipePresentationID);
    assign(recipeRootDialogOwner_, std::optional<RecipeRootDialogDismissal>(), Field::RecipeRootDialogOwner);
    // The fill may have been cancelled, replaced or moved to another dialog in the meantime, so it
    // must still be waiting for exactly this one.
    if (recipeFill_ && recipeFill_->id() == token.recipePresentationID &&
        waitsForDialog(*recipeFill_, token.rootDialogID)) {
        // Editing is restored before the sheet is shown, so its inputs are usable at once. Values
        // and issue are left alone, which keeps the typed text and the reason for any refusal.
        recipeFill_->setPhase(RecipeFillForm::Editing{});
        setRecipeFillPresentation(recipeFill_);
        owner_.setScreen(WorkspaceScreen::Recipes);
    }
}

} // namespace scrivlet
