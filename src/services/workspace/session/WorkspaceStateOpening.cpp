/*
 * Opens text as a new Workspace session and parks it when something would be lost. openSession()
 * validates the text, then either installs it or stores it in pendingSessionOpen_ with the session
 * ID, edit revision and generation it was asked against. confirmSessionReplacement() installs it
 * if those three still match and parks it again under a new ID if not. installSession() and
 * clearSession() follow one order: take the next generation, raise the reset flag, cancel work,
 * swap the session, synchronize the editor and pass the generation to the store.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

namespace scrivlet {

namespace {

// Holds the reset guard for the span of one install or clear.
class ResettingGuard {
public:
    // The destructor lowers the flag on every way out, early returns included. It sets false
    // rather than the former value, so guards must not nest; installSession() and clearSession()
    // both check the flag before creating one.
    explicit ResettingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~ResettingGuard() { flag_ = false; }
    ResettingGuard(const ResettingGuard&) = delete;
    ResettingGuard& operator=(const ResettingGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

// Validates by building the whole session. Each call generates a new session ID, so a text checked
// when it was parked gets a different ID when it is confirmed.
std::expected<PromptSession, SessionInputIssue> WorkspaceState::validatedImport(QString text,
                                                                                SessionProvenance provenance) const
{
    return PromptSession::create(std::move(text), std::move(provenance), Uuid::generate(), clock_.now());
}

// True when an opening would discard something: text, results, or a run, comparison, split test or
// coaching that is under way or has left its idle state. The edit revision counts by itself: a
// session typed into and then emptied, say at revision 2 with no text, still asks.
bool WorkspaceState::needsSessionReplacement() const
{
    return !prompt().isEmpty() || (session_ && session_->editRevision != 0) ||
           (session_ && !session_->results.isEmpty()) || run_->runPhase() != RunPhase::idle() ||
           !compare_->compareOutcomes().empty() ||
           splitTests_->testOutcomeA() != ProviderOutcome::idle() ||
           splitTests_->testOutcomeB() != ProviderOutcome::idle() ||
           workshop_->coachPhase() != CoachPhase::idle() || run_->runToken() || compare_->compareRunning() ||
           workshop_->coachToken();
}

// Parks the text under a fresh pending ID. There is one slot, so a newer opening displaces the
// older one, whose ID confirmSessionReplacement() then rejects.
SessionOpenResult WorkspaceState::requireReplacement(QString text, SessionProvenance provenance)
{
    // Records what the user is being asked to replace. In an empty Workspace the two session
    // values are none, so a session that appears meanwhile counts as a change.
    PendingSessionOpen pending{
        .pendingID = Uuid::generate(),
        .text = std::move(text),
        .provenance = std::move(provenance),
        .expectedSessionID = session_ ? std::optional(session_->sessionID) : std::nullopt,
        .expectedEditRevision = session_ ? std::optional(session_->editRevision) : std::nullopt,
        .expectedGeneration = sessionGeneration_,
    };
    // The field gets a copy and the result takes the original, so both carry the same pending ID.
    assign(pendingSessionOpen_, std::optional(pending), Field::PendingSessionOpen);
    return SessionOpenResult::requiresReplacement(std::move(pending));
}

SessionOpenResult WorkspaceState::openSession(QString text, SessionProvenance provenance)
{
    requireMainThread();
    // Validation comes first: an oversized text is named as such even while quitting.
    auto imported = validatedImport(text, provenance);
    if (!imported) {
        return SessionOpenResult::rejected(imported.error());
    }
    if (isTerminating_ || isResettingWorkspace_) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    if (needsSessionReplacement()) {
        SessionOpenResult parked = requireReplacement(std::move(text), std::move(provenance));
        // A fill waiting on a dialog now waits for this one; the local sheet steps aside.
        recipeSheets_->retainRecipeFillDuringOtherHandoff(*parked.pending);
        localPrompt_->retainLocalPromptDuringOtherHandoff(*parked.pending);
        return parked;
    }
    auto installed = installSession(std::move(*imported));
    return installed ? *installed : SessionOpenResult::rejected(installed.error());
}

// An ID other than the one now pending is rejected at once, without touching the parked opening or
// informing the sheets.
SessionOpenResult WorkspaceState::confirmSessionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    if (!pendingSessionOpen_ || pendingSessionOpen_->pendingID != pendingID) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    // A copy, not a reference: the steps below can overwrite pendingSessionOpen_, for example when
    // the text is parked again.
    const PendingSessionOpen pending = *pendingSessionOpen_;
    // Every outcome, a refusal too, reaches the hand-off that waits for it.
    return localPrompt_->reconcileLocalPromptReplacement(
        recipeSheets_->reconcileRecipeReplacement(replacementOutcome(pending), pending), pending);
}

// Repeats the checks of openSession() except needsSessionReplacement(), since the user has already
// agreed to the loss.
SessionOpenResult WorkspaceState::replacementOutcome(const PendingSessionOpen& pending)
{
    auto imported = validatedImport(pending.text, pending.provenance);
    if (!imported) {
        return SessionOpenResult::rejected(imported.error());
    }
    if (isTerminating_ || isResettingWorkspace_) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    // All three must match, and none equals none for an empty Workspace. Asked at edit revision 3
    // and confirmed at revision 4, the answer no longer covers what would be lost.
    const bool current = pending.expectedSessionID == (session_ ? std::optional(session_->sessionID) : std::nullopt) &&
                         pending.expectedEditRevision ==
                             (session_ ? std::optional(session_->editRevision) : std::nullopt) &&
                         pending.expectedGeneration == sessionGeneration_;
    if (!current) {
        // Asked against a Workspace that has changed since: ask again.
        return requireReplacement(pending.text, pending.provenance);
    }
    auto installed = installSession(std::move(*imported));
    return installed ? *installed : SessionOpenResult::rejected(installed.error());
}

// A late cancel for an older ID does nothing, so it cannot drop a newer pending opening.
void WorkspaceState::cancelSessionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    if (pendingSessionOpen_ && pendingSessionOpen_->pendingID == pendingID) {
        assign(pendingSessionOpen_, std::optional<PendingSessionOpen>(), Field::PendingSessionOpen);
    }
}

// Replaces the session whatever was there before; callers settle the confirmation first. An
// unexpected result means nothing was changed: both refusals come before the first assignment.
std::expected<SessionOpenResult, SessionInputIssue> WorkspaceState::installSession(PromptSession session)
{
    if (isResettingWorkspace_) {
        return std::unexpected(SessionInputIssue::RevisionExhausted);
    }
    const std::optional<std::uint64_t> next = nextSessionGeneration();
    if (!next) {
        return std::unexpected(SessionInputIssue::RevisionExhausted);
    }
    // Taken now because the session is moved into the store before the result is built.
    const Uuid sessionID = session.sessionID;
    {
        ResettingGuard resetting(isResettingWorkspace_);
        cancelAllWork(false);
        resetSessionPresentation();
        assign(session_, std::optional(session), Field::Session);
        assign(sessionGeneration_, *next, Field::SessionGeneration);
        // Runs after the session is assigned, as it hands the editor the current prompt; the caret
        // below is likewise placed by the new text's length.
        synchronizeRevisionEditor();
        // Typing goes on at the end of the text handed over, wherever the caret stood before.
        if (retainedRevisionEditor_) {
            retainedRevisionEditor_->select({prompt().size(), 0});
        }
        // A failed write shows in the store's health; the session is open all the same.
        sessionStore_->save(std::move(session), *next, PromptSessionStore::SaveMode::Immediate);
    }
    return SessionOpenResult::opened(sessionID);
}

// Empties the Workspace and returns the store's issue, if any. A store failure does not bring the
// session back: memory is cleared before the store is asked. The clear takes a generation of its
// own, so an opening parked earlier no longer matches.
std::optional<StorageIssue> WorkspaceState::clearSession()
{
    requireMainThread();
    if (isTerminating_ || isResettingWorkspace_) {
        return generationIssue();
    }
    const std::optional<std::uint64_t> next = nextSessionGeneration();
    if (!next) {
        return generationIssue();
    }
    ResettingGuard resetting(isResettingWorkspace_);
    cancelAllWork(false);
    resetSessionPresentation();
    assign(session_, std::optional<PromptSession>(), Field::Session);
    assign(sessionGeneration_, *next, Field::SessionGeneration);
    synchronizeRevisionEditor();
    return sessionStore_->clear(*next);
}

// Without an editor nothing needs doing: revisionEditor() creates one from the prompt and lineage
// of that moment.
void WorkspaceState::synchronizeRevisionEditor()
{
    if (retainedRevisionEditor_) {
        retainedRevisionEditor_->synchronize(prompt(), revisionLineageID_);
    }
}

} // namespace scrivlet
