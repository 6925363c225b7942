/*
 * Moves a local prompt draft's text from its editor sheet into the session. prepareLocalPromptOpen
 * captures the text and takes the sheet down, and localPromptDidDismiss opens the text once that
 * sheet has gone. If the session asks for a confirmation first, the hand-off stays in
 * localPromptOpen_, and localPromptRootOwner_ names the dialog it waits for. The hand-off then
 * ends in reconcileLocalPromptReplacement when the text is opened, or in
 * recordLocalPromptRootDialogDismissal, which can show the sheet again. Identifiers tie these
 * steps together, so a late call for an earlier sheet or dialog does not disturb the current one.
 */
#include "services/workspace/sheets/LocalPromptState.h"

#include "foundation/MainThread.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"
#include "stores/LocalPromptDraftStore.h"

namespace scrivlet {

LocalPromptState::LocalPromptState(WorkspaceState& owner) : owner_(owner) {}

// Runs right after a phase that waits for a dialog is stored, so the token and the phase name the
// same dialog.
void LocalPromptState::ownLocalPromptRootDialog(const LocalPromptOpen& open, const Uuid& pendingID)
{
    assign(localPromptRootOwner_,
           std::optional(LocalPromptRootDialogDismissal{pendingID, open.presentationID, open.draftID}),
           Field::LocalPromptRootOwner);
}

// After a renewal the former dialog's id no longer matches, so asking for it gives none.
std::optional<LocalPromptState::LocalPromptRootDialogDismissal> LocalPromptState::localPromptRootDialogDismissalToken(
    const Uuid& dialogID) const
{
    requireMainThread();
    if (localPromptRootOwner_ && localPromptRootOwner_->rootDialogID == dialogID) {
        return localPromptRootOwner_;
    }
    return std::nullopt;
}

// Moves both the phase and the token to the new dialog. For example, when dialog A gives way to B,
// the token {A, P, D} becomes {B, P, D}: looking up B now finds it, while a late dismissal
// carrying {A, P, D} is ignored. If a check fails, both keep their old values.
void LocalPromptState::renewLocalPromptRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID)
{
    requireMainThread();
    const std::optional<LocalPromptRootDialogDismissal> token = localPromptRootDialogDismissalToken(dialogID);
    if (!token || !localPromptOpen_ || localPromptOpen_->presentationID != token->presentationID) {
        return;
    }
    // The session must already hold the new pending open, because the phase below takes its copy
    // from there.
    const std::optional<PendingSessionOpen>& pending = owner_.sessionState().pendingSessionOpen();
    if (!pending || pending->pendingID != pendingID) {
        return;
    }
    LocalPromptOpen open = *localPromptOpen_;
    if (const auto* own = std::get_if<LocalPromptOpen::Replacement>(&open.phase)) {
        // An own replacement is renewed only for the same text and provenance. A pending open with
        // other content is not this hand-off's, even if it carries the id passed in.
        if (own->pending.pendingID != dialogID || pending->text != own->pending.text ||
            pending->provenance != own->pending.provenance) {
            return;
        }
        open.phase = LocalPromptOpen::Replacement{*pending};
    } else if (const auto* other = std::get_if<LocalPromptOpen::Other>(&open.phase)) {
        if (other->rootDialogID != dialogID) {
            return;
        }
        open.phase = LocalPromptOpen::Other{pendingID};
    } else {
        return;  // still dismissing: it owns no dialog
    }
    assign(localPromptOpen_, std::optional(open), Field::LocalPromptOpen);
    ownLocalPromptRootDialog(open, pendingID);
}

// Ends a hand-off whose dialog closed without the text being opened. Two absent draft ids count as
// equal, so a sheet that was shown without a draft comes back too.
void LocalPromptState::recordLocalPromptRootDialogDismissal(const LocalPromptRootDialogDismissal& token)
{
    requireMainThread();
    // The whole token is compared, not just the dialog id. While the session still has a pending
    // open the matter is undecided, so that open must be cleared before this call can have an
    // effect.
    if (localPromptRootOwner_ != token || owner_.sessionState().pendingSessionOpen()) {
        return;
    }
    if (!localPromptOpen_ || localPromptOpen_->presentationID != token.presentationID) {
        return;
    }
    // With the token cleared, a second call with the same token stops at the first check.
    assign(localPromptRootOwner_, std::optional<LocalPromptRootDialogDismissal>(), Field::LocalPromptRootOwner);
    assign(localPromptOpen_, std::optional<LocalPromptOpen>(), Field::LocalPromptOpen);
    // The sheet comes back only for the draft it was handing over.
    if (localPromptEditorDraftID() == token.draftID) {
        presentLocalPromptEditor();
    }
}

// Each showing gets a fresh id, so close, prepare and dismissal calls that carry an earlier
// sheet's id no longer match this one.
void LocalPromptState::presentLocalPromptEditor()
{
    assign(localPromptPresentation_,
           std::optional(LocalPromptEditorPresentation{Uuid::generate(), &owner_.localPromptEditor()}),
           Field::LocalPromptPresentation);
    owner_.setScreen(WorkspaceScreen::Recipes);
}

// None without an editing session. Callers compare this with a stored id to learn whether the
// draft was discarded or replaced in the meantime.
std::optional<Uuid> LocalPromptState::localPromptEditorDraftID() const
{
    const std::shared_ptr<LocalPromptEditorSession>& editing = owner_.localPromptEditor().session();
    return editing ? std::optional(editing->draft().id) : std::nullopt;
}

bool LocalPromptState::hasLocalPromptDraftToResume() const
{
    // A problem with the draft file is shown in the sheet even without a draft.
    const LocalPromptEditorController& editor = owner_.localPromptEditor();
    const LocalPromptDraftStore& store = editor.store();
    return editor.session() != nullptr || (store.storageHealth().issue() && !store.readOnlyFolder());
}

bool LocalPromptState::resumeLocalPromptDraft()
{
    requireMainThread();
    if (owner_.isTerminating() || owner_.hasOpenFormSheet() || localPromptOpen_ || owner_.sessionState().pendingSessionOpen()) {
        return false;
    }
    if (!hasLocalPromptDraftToResume()) {
        return false;
    }
    // A sheet already shown keeps its id; a new one would make its own later close call miss.
    if (!localPromptPresentation_) {
        presentLocalPromptEditor();
    }
    return true;
}

// The draft is left in the editor, so resumeLocalPromptDraft can show it again.
void LocalPromptState::closeLocalPromptEditor(const Uuid& presentationID)
{
    requireMainThread();
    if (!localPromptPresentation_ || localPromptPresentation_->id != presentationID) {
        return;
    }
    // If an earlier sheet is still closing, its id stays here until its own dismissal arrives.
    if (!localPromptSheetDismissingID_) {
        assign(localPromptSheetDismissingID_, std::optional(presentationID), Field::LocalPromptSheetDismissingID);
    }
    assign(localPromptPresentation_, std::optional<LocalPromptEditorPresentation>(), Field::LocalPromptPresentation);
}

// Needs the current sheet, a draft to read, and no other hand-off, pending open or closing sheet.
// A refusal changes nothing. The session is not touched yet; that waits for localPromptDidDismiss.
bool LocalPromptState::prepareLocalPromptOpen(const Uuid& presentationID)
{
    requireMainThread();
    const LocalPromptEditorController& editor = owner_.localPromptEditor();
    if (owner_.isTerminating() || !localPromptPresentation_ || localPromptPresentation_->id != presentationID ||
        localPromptOpen_ || owner_.sessionState().pendingSessionOpen() || localPromptSheetDismissingID_ || !editor.session()) {
        return false;
    }
    const LocalPromptDraft draft = editor.session()->draft();
    // Later edits of the draft are not taken.
    const LocalPromptOpen open{presentationID, draft.id,
                               LocalPromptOpen::Dismissing{draft.candidate,
                                                           SessionProvenance::recipe(draft.source.recipeID,
                                                                                     draft.source.id,
                                                                                     draft.sourceName)}};
    // The hand-off is recorded before the presentation is cleared, so hasActiveLocalPrompt stays
    // true throughout and an observer of the closing sheet already finds the hand-off.
    assign(localPromptOpen_, std::optional(open), Field::LocalPromptOpen);
    assign(localPromptSheetDismissingID_, std::optional(presentationID), Field::LocalPromptSheetDismissingID);
    assign(localPromptPresentation_, std::optional<LocalPromptEditorPresentation>(), Field::LocalPromptPresentation);
    return true;
}

bool LocalPromptState::editSavedPromptCopy(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    // Only literal prompts are edited here, and the recipe and revision in the snapshot must
    // belong together.
    if (snapshot.revision.contentKind != RecipeContentKind::LiteralPrompt ||
        snapshot.recipe.id != snapshot.revision.recipeID) {
        return false;
    }
    // Checked before the editor is called, so a refusal here leaves its current draft alone.
    if (owner_.isTerminating() || owner_.hasOpenFormSheet() || localPromptOpen_ || owner_.sessionState().pendingSessionOpen()) {
        return false;
    }
    if (!owner_.localPromptEditor().open(snapshot)) {
        return false;
    }
    // A sheet already shown stays; the editor has decided whether the copy
    // replaced its draft or waits for the user's choice.
    if (!localPromptPresentation_) {
        presentLocalPromptEditor();
    }
    return true;
}

void LocalPromptState::retainLocalPromptDuringOtherHandoff(const PendingSessionOpen& pending)
{
    // The flag is set while localPromptDidDismiss calls openSession. Without this return, the
    // draft's own pending open would be taken for another source's.
    if (isOpeningLocalPrompt_) {
        return;  // the pending open is the local hand-off's own
    }
    // A shown sheet is taken down and becomes a hand-off without text, kept under the sheet's id.
    // Its later dismissal opens nothing, since the phase is not Dismissing.
    if (localPromptPresentation_) {
        const Uuid presentationID = localPromptPresentation_->id;
        assign(localPromptOpen_,
               std::optional(LocalPromptOpen{presentationID, localPromptEditorDraftID(),
                                             LocalPromptOpen::Other{pending.pendingID}}),
               Field::LocalPromptOpen);
        assign(localPromptSheetDismissingID_, std::optional(presentationID), Field::LocalPromptSheetDismissingID);
        assign(localPromptPresentation_, std::optional<LocalPromptEditorPresentation>(),
               Field::LocalPromptPresentation);
    } else if (localPromptOpen_) {
        // The new phase replaces the captured text or own pending open. The sheet and draft ids
        // stay, so the sheet can still return for the same draft.
        LocalPromptOpen open = *localPromptOpen_;
        open.phase = LocalPromptOpen::Other{pending.pendingID};
        assign(localPromptOpen_, std::optional(open), Field::LocalPromptOpen);
    }
    if (localPromptOpen_) {
        ownLocalPromptRootDialog(*localPromptOpen_, pending.pendingID);
    }
}

// Clears the closing mark first, even for a plain close that has no hand-off, because
// prepareLocalPromptOpen refuses while it is set. The captured text is opened only if the draft is
// still the same, the phase is Dismissing and no other open is pending.
std::optional<SessionOpenResult> LocalPromptState::localPromptDidDismiss(const Uuid& presentationID)
{
    requireMainThread();
    if (localPromptSheetDismissingID_ == presentationID) {
        assign(localPromptSheetDismissingID_, std::optional<Uuid>(), Field::LocalPromptSheetDismissingID);
    }
    if (!localPromptOpen_ || localPromptOpen_->presentationID != presentationID || localPromptPresentation_) {
        return std::nullopt;
    }
    if (localPromptOpen_->draftID != localPromptEditorDraftID()) {
        // The draft was discarded or replaced meanwhile: nothing is opened.
        assign(localPromptOpen_, std::optional<LocalPromptOpen>(), Field::LocalPromptOpen);
        assign(localPromptRootOwner_, std::optional<LocalPromptRootDialogDismissal>(), Field::LocalPromptRootOwner);
        return std::nullopt;
    }
    const auto* dismissing = std::get_if<LocalPromptOpen::Dismissing>(&localPromptOpen_->phase);
    if (!dismissing) {
        return std::nullopt;  // still waiting for a dialog
    }
    if (owner_.sessionState().pendingSessionOpen()) {
        // Another open's dialog comes first; the sheet returns once it has gone.
        LocalPromptOpen open = *localPromptOpen_;
        open.phase = LocalPromptOpen::Other{owner_.sessionState().pendingSessionOpen()->pendingID};
        assign(localPromptOpen_, std::optional(open), Field::LocalPromptOpen);
        ownLocalPromptRootDialog(open, owner_.sessionState().pendingSessionOpen()->pendingID);
        return std::nullopt;
    }
    // The pointer leads into localPromptOpen_, so the text and provenance are copied before calls
    // that could change that field.
    const LocalPromptOpen::Dismissing captured = *dismissing;
    assign(isOpeningLocalPrompt_, true, Field::IsOpeningLocalPrompt);
    SessionOpenResult result = owner_.sessionState().openSession(captured.text, captured.provenance);
    assign(isOpeningLocalPrompt_, false, Field::IsOpeningLocalPrompt);
    switch (result.kind) {
    case SessionOpenResult::Kind::Opened:
        assign(localPromptOpen_, std::optional<LocalPromptOpen>(), Field::LocalPromptOpen);
        owner_.setScreen(WorkspaceScreen::Run);
        break;
    case SessionOpenResult::Kind::RequiresReplacement: {
        LocalPromptOpen open = *localPromptOpen_;
        // The full pending open is kept so that reconcileLocalPromptReplacement can tell its
        // confirmation from another one.
        open.phase = LocalPromptOpen::Replacement{*result.pending};
        assign(localPromptOpen_, std::optional(open), Field::LocalPromptOpen);
        ownLocalPromptRootDialog(open, result.pending->pendingID);
        break;
    }
    case SessionOpenResult::Kind::Rejected:
        // There is no dialog to wait for, so the sheet returns at once under a new id.
        assign(localPromptOpen_, std::optional<LocalPromptOpen>(), Field::LocalPromptOpen);
        presentLocalPromptEditor();
        break;
    }
    return result;
}

// Acts only when the confirmed open is the one the hand-off waits for.
SessionOpenResult LocalPromptState::reconcileLocalPromptReplacement(SessionOpenResult result,
                                                                    const PendingSessionOpen& confirmed)
{
    if (!localPromptOpen_) {
        return result;
    }
    if (const auto* own = std::get_if<LocalPromptOpen::Replacement>(&localPromptOpen_->phase)) {
        if (own->pending != confirmed) {
            return result;
        }
        switch (result.kind) {
        case SessionOpenResult::Kind::Opened:
            assign(localPromptOpen_, std::optional<LocalPromptOpen>(), Field::LocalPromptOpen);
            // Dropping the token keeps the dialog's later dismissal from bringing the sheet back
            // over the opened session.
            assign(localPromptRootOwner_, std::optional<LocalPromptRootDialogDismissal>(),
                   Field::LocalPromptRootOwner);
            owner_.setScreen(WorkspaceScreen::Run);
            break;
        case SessionOpenResult::Kind::RequiresReplacement:
            // The confirmation led to a further pending open, so the hand-off must follow its new
            // id.
            renewLocalPromptRootDialogAcknowledgment(confirmed.pendingID, result.pending->pendingID);
            break;
        case SessionOpenResult::Kind::Rejected:
            // The sheet comes back once the root dialog has closed.
            if (owner_.sessionState().pendingSessionOpen() == confirmed) {
                // recordLocalPromptRootDialogDismissal does nothing while an open is pending, so a
                // leftover one would keep the sheet from returning. The token is kept for that
                // call.
                owner_.sessionState().cancelSessionReplacement(confirmed.pendingID);
            }
            break;
        }
    } else if (const auto* other = std::get_if<LocalPromptOpen::Other>(&localPromptOpen_->phase)) {
        // For another source's open only a change of dialog matters here. After any other outcome
        // the token stays, and the dialog's dismissal decides whether the sheet returns.
        if (other->rootDialogID == confirmed.pendingID && result.kind == SessionOpenResult::Kind::RequiresReplacement) {
            renewLocalPromptRootDialogAcknowledgment(other->rootDialogID, result.pending->pendingID);
        }
    }
    return result;
}

} // namespace scrivlet
