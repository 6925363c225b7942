/*
 * Swaps the Workspace's session as a whole: opening a handed-over text, clearing, retrying storage
 * and resetting it. An opening is validated first, then installed at once or parked in
 * pendingSessionOpen_ until a confirmation or cancellation names its id. The paths that replace
 * the session share one sequence: refuse while the owner's resetting flag is up, raise it, cancel
 * work, reset the presentation, then publish the new session with its generation. The flag makes a
 * nested call refuse instead of starting a second swap halfway through the first.
 */
#include "services/workspace/session/SessionState.h"

#include "foundation/MainThread.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/PromptSessionStore.h"

namespace scrivlet {

namespace {

// Holds the reset guard for the span of one install, clear or reset.
class ResettingGuard {
public:
    // Raises the flag without looking at its old value, and the destructor lowers it without
    // restoring one. Callers therefore check the flag before making a guard; a nested guard would
    // lower it while the outer swap is still running.
    explicit ResettingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~ResettingGuard() { flag_ = false; }
    // A copy would lower the flag once more at the end of its own life.
    ResettingGuard(const ResettingGuard&) = delete;
    ResettingGuard& operator=(const ResettingGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

SessionState::SessionState(WorkspaceState& owner) : owner_(owner) {}

SessionState::~SessionState() = default;

// Builds a complete session with a fresh id and the current time on each call. The one openSession
// makes is dropped when the opening is parked; confirming builds another from the parked text, so
// the id is settled only at the install.
std::expected<PromptSession, SessionInputIssue> SessionState::validatedImport(QString text,
                                                                              SessionProvenance provenance) const
{
    return PromptSession::create(std::move(text), std::move(provenance), Uuid::generate(), owner_.clock().now());
}

bool SessionState::needsSessionReplacement() const
{
    const std::optional<PromptSession>& session = owner_.session();
    const RunState& run = owner_.run();
    const CompareState& compare = owner_.compare();
    const SplitTestsState& splitTests = owner_.splitTests();
    const WorkshopState& workshop = owner_.workshop();
    // An empty prompt is not enough to skip the question. A session whose text was deleted again,
    // now at edit revision 3, still asks; one at revision 0 with an empty prompt, no results and
    // every screen idle gives way at once. The tokens and compareRunning() are asked besides the
    // phases and outcomes, so either sign alone is enough.
    return !owner_.prompt().isEmpty() || (session && session->editRevision != 0) ||
           (session && !session->results.isEmpty()) || run.runPhase() != RunPhase::idle() ||
           !compare.compareOutcomes().empty() || splitTests.testOutcomeA() != ProviderOutcome::idle() ||
           splitTests.testOutcomeB() != ProviderOutcome::idle() || workshop.coachPhase() != CoachPhase::idle() ||
           run.runToken() || compare.compareRunning() || workshop.coachToken();
}

SessionOpenResult SessionState::requireReplacement(QString text, SessionProvenance provenance)
{
    // The expected values record what the Workspace holds now, for replacementOutcome to compare
    // later. Without a session the id and revision stay nullopt, which then matches only a
    // Workspace still without one.
    const std::optional<PromptSession>& session = owner_.session();
    PendingSessionOpen pending{
        .pendingID = Uuid::generate(),
        .text = std::move(text),
        .provenance = std::move(provenance),
        .expectedSessionID = session ? std::optional(session->sessionID) : std::nullopt,
        .expectedEditRevision = session ? std::optional(session->editRevision) : std::nullopt,
        .expectedGeneration = owner_.sessionGeneration(),
    };
    // Stores a copy and moves the original into the result, so both carry the same pendingID. An
    // open parked earlier is overwritten, and its id no longer confirms or cancels anything here.
    assign(pendingSessionOpen_, std::optional(pending), Field::PendingSessionOpen);
    return SessionOpenResult::requiresReplacement(std::move(pending));
}

SessionOpenResult SessionState::openSession(QString text, SessionProvenance provenance)
{
    requireMainThread();
    // Validation comes first: an oversized text is named as such even while quitting.
    auto imported = validatedImport(text, provenance);
    // The check worked on copies, because the parking branch below still needs the text and
    // provenance.
    if (!imported) {
        return SessionOpenResult::rejected(imported.error());
    }
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    if (needsSessionReplacement()) {
        SessionOpenResult parked = requireReplacement(std::move(text), std::move(provenance));
        // A fill waiting on a dialog now waits for this one; the local sheet steps aside.
        owner_.recipeSheets().retainRecipeFillDuringOtherHandoff(*parked.pending);
        owner_.localPrompt().retainLocalPromptDuringOtherHandoff(*parked.pending);
        return parked;
    }
    // A failed install comes back as an ordinary rejected result, so callers have one type to
    // handle.
    auto installed = installSession(std::move(*imported));
    return installed ? *installed : SessionOpenResult::rejected(installed.error());
}

SessionOpenResult SessionState::confirmSessionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    // An id that is not the parked one, such as one overwritten by a later opening, is refused
    // without telling the hand-offs.
    if (!pendingSessionOpen_ || pendingSessionOpen_->pendingID != pendingID) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    // This must be a copy: replacementOutcome may park the text again, which overwrites
    // pendingSessionOpen_, while both reconcile calls still read the old values. The outcome is
    // worked out first, then passes through the recipe sheets and last through the local prompt.
    const PendingSessionOpen pending = *pendingSessionOpen_;
    // Every outcome, a refusal too, reaches the hand-off that waits for it.
    return owner_.localPrompt().reconcileLocalPromptReplacement(
        owner_.recipeSheets().reconcileRecipeReplacement(replacementOutcome(pending), pending), pending);
}

SessionOpenResult SessionState::replacementOutcome(const PendingSessionOpen& pending)
{
    auto imported = validatedImport(pending.text, pending.provenance);
    if (!imported) {
        return SessionOpenResult::rejected(imported.error());
    }
    // Checked again because quitting may have begun while the open was parked.
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    const std::optional<PromptSession>& session = owner_.session();
    // All three must match. An open parked at edit revision 3 is stale once the session stands at
    // 4, and so is one whose session id is the same but whose generation has moved on.
    const bool current = pending.expectedSessionID == (session ? std::optional(session->sessionID) : std::nullopt) &&
                         pending.expectedEditRevision ==
                             (session ? std::optional(session->editRevision) : std::nullopt) &&
                         pending.expectedGeneration == owner_.sessionGeneration();
    if (!current) {
        // Asked against a Workspace that has changed since: ask again.
        return requireReplacement(pending.text, pending.provenance);
    }
    auto installed = installSession(std::move(*imported));
    return installed ? *installed : SessionOpenResult::rejected(installed.error());
}

void SessionState::cancelSessionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    // A late answer for an overwritten open does nothing, so it cannot drop the newer one.
    if (pendingSessionOpen_ && pendingSessionOpen_->pendingID == pendingID) {
        assign(pendingSessionOpen_, std::optional<PendingSessionOpen>(), Field::PendingSessionOpen);
    }
}

std::expected<SessionOpenResult, SessionInputIssue> SessionState::installSession(PromptSession session)
{
    if (owner_.isResettingWorkspace_) {
        return std::unexpected(SessionInputIssue::RevisionExhausted);
    }
    // The generation is obtained before any work is cancelled, so running out of generations
    // leaves the current session and its work as they were.
    const std::optional<std::uint64_t> next = owner_.nextSessionGeneration();
    if (!next) {
        return std::unexpected(SessionInputIssue::RevisionExhausted);
    }
    // Read out now because the session is moved into the store below.
    const Uuid sessionID = session.sessionID;
    {
        // The inner braces lower the flag before the result is returned. While it is up,
        // validateEditorChange and setEditableText refuse, so an editor reacting to the swap
        // cannot commit an edit in the middle of it.
        ResettingGuard resetting(owner_.isResettingWorkspace_);
        owner_.cancelAllWork(false);
        owner_.resetSessionPresentation();
        owner_.publishSession(std::optional(session), *next);
        // Typing goes on at the end of the text handed over, wherever the caret stood before.
        if (retainedRevisionEditor_) {
            // Runs after publishSession so that the size is that of the new text: for 12 code
            // units the selection is {12, 0}.
            retainedRevisionEditor_->select({owner_.prompt().size(), 0});
        }
        // A failed write shows in the store's health; the session is open all the same.
        owner_.sessionStore().save(std::move(session), *next, PromptSessionStore::SaveMode::Immediate);
    }
    return SessionOpenResult::opened(sessionID);
}

// Gives clearSession and resetSessionPersistence one shared refusal, before either has changed
// anything.
std::expected<std::uint64_t, StorageIssue> SessionState::generationForReset()
{
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return std::unexpected(WorkspaceState::generationIssue());
    }
    const std::optional<std::uint64_t> next = owner_.nextSessionGeneration();
    if (!next) {
        return std::unexpected(WorkspaceState::generationIssue());
    }
    return *next;
}

std::optional<StorageIssue> SessionState::clearSession()
{
    requireMainThread();
    const std::expected<std::uint64_t, StorageIssue> next = generationForReset();
    if (!next) {
        return next.error();
    }
    // Stays up until the store's clear has returned, since the guard lives to the end of the
    // method.
    ResettingGuard resetting(owner_.isResettingWorkspace_);
    owner_.cancelAllWork(false);
    owner_.resetSessionPresentation();
    owner_.publishSession(std::nullopt, *next);
    // The Workspace is already empty at this point, so an issue from the store is reported but
    // does not bring the session back.
    return owner_.sessionStore().clear(*next);
}

std::optional<StorageIssue> SessionState::retrySessionPersistence(bool discardVolatileEdits)
{
    requireMainThread();
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return WorkspaceState::generationIssue();
    }
    ResettingGuard resetting(owner_.isResettingWorkspace_);
    PromptSessionStore& store = owner_.sessionStore();
    // Read before the retry, which may lift the protection; afterwards the two cases could no
    // longer be told apart.
    const bool wasProtected = store.isWriteProtected();
    const std::optional<StorageIssue> issue = store.retry(discardVolatileEdits);
    // On a store that was not protected, a retry leaves the session and screens alone and just
    // reports its issue.
    if (!issue && wasProtected) {
        // The reloaded file is now the session: what was shown of the old one goes.
        owner_.cancelAllWork(false);
        owner_.resetSessionPresentation();
        // Session and generation both come from the store, so they belong together. The
        // presentation is restored last, once the session it belongs to is published.
        owner_.publishSession(store.session(), store.generation());
        owner_.restoreSessionPresentation();
    }
    return issue;
}

std::optional<StorageIssue> SessionState::resetSessionPersistence(bool confirmed, bool replacingRecoveryBackup)
{
    requireMainThread();
    const std::expected<std::uint64_t, StorageIssue> next = generationForReset();
    if (!next) {
        return next.error();
    }
    ResettingGuard resetting(owner_.isResettingWorkspace_);
    PromptSessionStore& store = owner_.sessionStore();
    // Unlike clearSession, the store goes first: if it refuses or fails, the session on screen and
    // its running work stay untouched.
    const std::optional<StorageIssue> issue = store.protectedReset(*next, confirmed, replacingRecoveryBackup);
    if (!issue) {
        // Every screen starts empty after a reset.
        owner_.cancelAllWork(false);
        owner_.resetSessionPresentation();
        owner_.publishSession(store.session(), store.generation());
    }
    return issue;
}

// Does nothing before the editor's first use; revisionEditor() then builds it from the current
// prompt and lineage.
void SessionState::synchronizeRevisionEditor()
{
    if (retainedRevisionEditor_) {
        retainedRevisionEditor_->synchronize(owner_.prompt(), revisionLineageID_);
    }
}

void SessionState::resetPresentation()
{
    // The new id reaches a retained editor through synchronizeRevisionEditor, so this alone does
    // not change the editor.
    assign(revisionLineageID_, Uuid::generate(), Field::RevisionLineageID);
    assign(pendingSessionOpen_, std::optional<PendingSessionOpen>(), Field::PendingSessionOpen);
}

// Keeps the revision lineage, unlike resetPresentation, because the session itself goes on.
void SessionState::dropPendingOpen()
{
    assign(pendingSessionOpen_, std::optional<PendingSessionOpen>(), Field::PendingSessionOpen);
}

} // namespace scrivlet
