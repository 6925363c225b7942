/*
 * Carries edits of the prompt text from the revision editor into the owner's session. The editor
 * first asks validateEditorChange, which tries the text on a throwaway copy, and hands accepted
 * text to setEditableText, which commits it. Both start from sessionToEdit, so typing in an empty
 * Workspace creates a session. Refusals are published as the owner's input issue, and a successful
 * or unchanged edit clears it.
 */
#include "services/workspace/session/SessionState.h"

#include "foundation/MainThread.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/RunState.h"

#include <QPointer>

namespace scrivlet {

namespace {

// The session an edit starts from in an empty Workspace.
PromptSession newTypedSession(Date now)
{
    // Both stamps take the same moment, and the text is left for the edit that follows to fill in.
    PromptSession session;
    session.sessionID = Uuid::generate();
    session.provenance = SessionProvenance::typed();
    session.createdAt = now;
    session.updatedAt = now;
    return session;
}

} // namespace

std::optional<TaskKind> SessionState::revisionTaskKind() const
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    if (!session) {
        return std::nullopt;
    }
    // The session id goes in with the revision, because two sessions can stand at the same
    // revision with different texts.
    return revisionTaskKind_.kind(session->sessionID, session->editRevision, session->editableText);
}

bool SessionState::canRestoreOriginal() const
{
    return owner_.session() && owner_.session()->originalText;
}

// Saving is refused while quitting, whereas canRestoreOriginal does not look at that.
bool SessionState::canSaveOriginalAsRecipe() const
{
    return canRestoreOriginal() && !owner_.isTerminating();
}

bool SessionState::canSaveCurrentAsRecipe() const
{
    return owner_.session() && !owner_.isTerminating();
}

WorkspaceEditorSession& SessionState::revisionEditor()
{
    requireMainThread();
    if (!retainedRevisionEditor_) {
        // The editor may outlive the state; then it refuses every change.
        const QPointer<SessionState> self(this);
        // Starts from the same prompt and lineage that synchronizeRevisionEditor hands over later.
        // The first callback judges a candidate, the second commits the text; once the state is
        // gone the first answers false and the second does nothing.
        retainedRevisionEditor_ = std::make_shared<WorkspaceEditorSession>(
            owner_.prompt(), revisionLineageID_,
            [self](const QString& candidate) { return self && self->validateEditorChange(candidate); },
            [self](const QString& text) {
                if (self) {
                    self->setEditableText(text);
                }
            },
            owner_.clock());
        // Typing goes on at the end of the text the editor comes up with.
        retainedRevisionEditor_->select({owner_.prompt().size(), 0});
    }
    return *retainedRevisionEditor_;
}

bool SessionState::validateEditorChange(const QString& candidate)
{
    requireMainThread();
    const auto refuse = [this](SessionInputIssue issue) {
        owner_.publishInputIssue(issue);
        return false;
    };
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return refuse(SessionInputIssue::InvalidRecords);
    }
    // Refused here already, so that the editor does not take in a keystroke whose commit would
    // find no further generation.
    if (owner_.sessionGeneration() == WorkspaceState::kMaximumGeneration) {
        return refuse(SessionInputIssue::RevisionExhausted);
    }
    // A trial copy: whatever edit does to it is discarded, and acceptance stores nothing.
    PromptSession copy = sessionToEdit();
    if (const auto edited = copy.edit(candidate, owner_.clock().now()); !edited) {
        return refuse(edited.error());
    }
    // The text passing edit is not enough; the session that results must be valid as a whole.
    if (const auto valid = copy.validate(true); !valid) {
        return refuse(valid.error());
    }
    return true;
}

std::optional<SessionInputIssue> SessionState::setEditableText(QString text)
{
    requireMainThread();
    const auto refuse = [this](SessionInputIssue issue) {
        owner_.publishInputIssue(issue);
        return std::optional(issue);
    };
    if (owner_.isTerminating_ || owner_.isResettingWorkspace_) {
        return refuse(SessionInputIssue::InvalidRecords);
    }
    // Exact code units: a differently normalised spelling is a different text.
    if (text == owner_.prompt()) {
        // Going back to the committed text withdraws an earlier refusal. With an empty prompt,
        // setting an empty text also ends here, so no typed session is made for it.
        owner_.publishInputIssue(std::nullopt);
        return std::nullopt;
    }
    PromptSession edited = sessionToEdit();
    if (const auto applied = edited.edit(std::move(text), owner_.clock().now()); !applied) {
        return refuse(applied.error());
    }
    // Debounced, as edits can follow each keystroke, where installSession saves immediately. The
    // edit was made on a copy, so a refusal up to here leaves the owner's session unchanged.
    if (const auto committed = owner_.commitSession(std::move(edited), PromptSessionStore::SaveMode::Debounced);
        !committed) {
        return refuse(committed.error());
    }
    // Comes after the commit so that a refused text does not lose the prompt choice.
    owner_.run().forgetPromptChoice();
    owner_.publishInputIssue(std::nullopt);
    return std::nullopt;
}

std::optional<SessionInputIssue> SessionState::restoreOriginal()
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    if (session && session->originalText) {
        // Goes in as an ordinary edit, a further revision instead of a step back. If the text
        // already equals the original, nothing is committed and no issue is returned.
        return setEditableText(*session->originalText);
    }
    owner_.publishInputIssue(SessionInputIssue::InvalidRecords);
    return SessionInputIssue::InvalidRecords;
}

PromptSession SessionState::sessionToEdit() const
{
    const std::optional<PromptSession>& session = owner_.session();
    // Without a session each call makes a new id, so the one tried in validateEditorChange is not
    // the one setEditableText commits.
    return session ? *session : newTypedSession(owner_.clock().now());
}

} // namespace scrivlet
