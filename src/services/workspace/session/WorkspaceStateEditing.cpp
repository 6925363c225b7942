/*
 * Applies the user's edits and choices to the Workspace session and the settings. Session changes
 * are made on a copy, or on a fresh typed session in an empty Workspace, and then handed to
 * commitSession(), so a change refused on the way there leaves session_ untouched. The revision
 * editor first asks validateEditorChange() and then delivers its text through setEditableText();
 * refusals from both land in sessionInputIssue_. The improvement target is kept in the settings
 * store, the chosen instruction in the session itself.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/run/RunState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

// The session an edit starts from in an empty Workspace.
PromptSession newTypedSession(Date now)
{
    PromptSession session;
    session.sessionID = Uuid::generate();
    session.provenance = SessionProvenance::typed();
    // Both stamps come from the same clock reading, so a new session starts with equal creation
    // and update times.
    session.createdAt = now;
    session.updatedAt = now;
    return session;
}

} // namespace

// Creates the editor on first use and returns the retained one afterwards. Once it exists, changes
// of the session made elsewhere reach it through synchronizeRevisionEditor().
WorkspaceEditorSession& WorkspaceState::revisionEditor()
{
    requireMainThread();
    if (!retainedRevisionEditor_) {
        // The editor may outlive the state; then it refuses every change.
        const QPointer<WorkspaceState> self(this);
        // The editor starts from the current prompt and lineage. Its first callback asks whether a
        // candidate may be accepted, its second one delivers accepted text; both hold the weak
        // pointer, not the state.
        retainedRevisionEditor_ = std::make_shared<WorkspaceEditorSession>(
            prompt(), revisionLineageID_,
            [self](const QString& candidate) { return self && self->validateEditorChange(candidate); },
            [self](const QString& text) {
                if (self) {
                    self->setEditableText(text);
                }
            });
        // Typing goes on at the end of the text the editor comes up with.
        retainedRevisionEditor_->select({prompt().size(), 0});
    }
    return *retainedRevisionEditor_;
}

// A dry run of an edit: it applies the candidate to a copy and throws the copy away, so the one
// trace it leaves is the issue set on refusal. A true result does not clear an earlier issue;
// setEditableText() does that.
bool WorkspaceState::validateEditorChange(const QString& candidate)
{
    requireMainThread();
    const auto refuse = [this](SessionInputIssue issue) {
        assign(sessionInputIssue_, std::optional(issue), Field::SessionInputIssue);
        return false;
    };
    if (isTerminating_ || isResettingWorkspace_) {
        return refuse(SessionInputIssue::InvalidRecords);
    }
    // At the maximum there is no next generation for a changed session to take, so the edit is
    // refused before any work on the copy.
    if (sessionGeneration_ == kMaximumGeneration) {
        return refuse(SessionInputIssue::RevisionExhausted);
    }
    PromptSession copy = session_ ? *session_ : newTypedSession(clock_.now());
    if (const auto edited = copy.edit(candidate, clock_.now()); !edited) {
        return refuse(edited.error());
    }
    // An edit that applies is not enough; the session as a whole must also validate with the new
    // text in it.
    if (const auto valid = copy.validate(true); !valid) {
        return refuse(valid.error());
    }
    return true;
}

// Returns none when the text is in place, otherwise the issue, which is also published through
// sessionInputIssue_. The order matters: the edit is tried on a copy, then committed, and the
// follow-up steps run after a successful commit.
std::optional<SessionInputIssue> WorkspaceState::setEditableText(QString text)
{
    requireMainThread();
    const auto refuse = [this](SessionInputIssue issue) {
        assign(sessionInputIssue_, std::optional(issue), Field::SessionInputIssue);
        return std::optional(issue);
    };
    if (isTerminating_ || isResettingWorkspace_) {
        return refuse(SessionInputIssue::InvalidRecords);
    }
    // Exact code units: a differently normalised spelling is a different text.
    if (text == prompt()) {
        // Nothing is committed for an unchanged text, but an issue left by an earlier refused edit
        // is cleared.
        assign(sessionInputIssue_, std::optional<SessionInputIssue>(), Field::SessionInputIssue);
        return std::nullopt;
    }
    PromptSession edited = session_ ? *session_ : newTypedSession(clock_.now());
    if (const auto applied = edited.edit(std::move(text), clock_.now()); !applied) {
        return refuse(applied.error());
    }
    if (const auto committed = commitSession(std::move(edited), PromptSessionStore::SaveMode::Debounced); !committed) {
        return refuse(committed.error());
    }
    // Reached only once the commit has succeeded, so a refused edit keeps the prompt choice of the
    // run state.
    run_->forgetPromptChoice();
    assign(sessionInputIssue_, std::optional<SessionInputIssue>(), Field::SessionInputIssue);
    return std::nullopt;
}

// Restoring is an ordinary edit through setEditableText(), with the same refusals and the same
// debounced save. Without a session or a recorded original there is nothing to restore, and
// InvalidRecords is reported.
std::optional<SessionInputIssue> WorkspaceState::restoreOriginal()
{
    requireMainThread();
    if (session_ && session_->originalText) {
        // The text is passed by value, so the commit can replace session_ without pulling the
        // original away from under the edit.
        return setEditableText(*session_->originalText);
    }
    assign(sessionInputIssue_, std::optional(SessionInputIssue::InvalidRecords), Field::SessionInputIssue);
    return SessionInputIssue::InvalidRecords;
}

// None clears the choice. An ID that is not among the eligible targets is ignored without an
// issue, as is any call while terminating or with write-protected settings.
void WorkspaceState::selectImprovementTarget(const std::optional<Uuid>& targetID)
{
    requireMainThread();
    if (isTerminating_ || settingsStore_.isWriteProtected()) {
        return;
    }
    if (targetID) {
        const QList<ImprovementTarget> eligible = settingsStore_.eligibleImprovementTargets();
        if (std::none_of(eligible.cbegin(), eligible.cend(),
                         [&](const ImprovementTarget& target) { return target.id == *targetID; })) {
            return;
        }
    }
    AppSettings settings = settingsStore_.settings();
    settings.selectedImprovementTargetID = targetID;
    settingsStore_.setSettings(std::move(settings));
    // Cleared on every accepted choice, even when the same target is chosen again.
    assign(improvementRecovery_, std::optional<ImprovementRecovery>(), Field::ImprovementRecovery);
}

QList<ImprovementInstruction> WorkspaceState::improvementInstructions() const
{
    requireMainThread();
    return settingsStore_.settings().instructions;
}

std::optional<Uuid> WorkspaceState::selectedInstructionID() const
{
    requireMainThread();
    return session_ ? session_->selectedInstructionID : std::nullopt;
}

// None deselects the instruction. An ID that no current instruction carries is ignored without
// setting an issue; a failed commit does set one.
void WorkspaceState::selectInstruction(const std::optional<Uuid>& id)
{
    requireMainThread();
    if (isTerminating_ || isResettingWorkspace_) {
        return;
    }
    if (id) {
        const QList<ImprovementInstruction> instructions = improvementInstructions();
        if (std::none_of(instructions.cbegin(), instructions.cend(),
                         [&](const ImprovementInstruction& instruction) { return instruction.id == *id; })) {
            return;
        }
    }
    // Choosing an instruction in an empty Workspace starts an empty session to hold the choice.
    PromptSession selected = session_ ? *session_ : newTypedSession(clock_.now());
    selected.selectedInstructionID = id;
    if (const auto committed = commitSession(std::move(selected), PromptSessionStore::SaveMode::Debounced);
        !committed) {
        assign(sessionInputIssue_, std::optional(committed.error()), Field::SessionInputIssue);
    }
}

std::optional<QString> WorkspaceState::unavailableImprovementTargetReason() const
{
    requireMainThread();
    return settingsStore_.selectedImprovementTargetUnavailableReason();
}

// Without a selected target, the settings store's specific reason comes first and the general
// advice is the fallback. With one, the answer depends on its execution configuration.
std::optional<QString> WorkspaceState::improvementExecutionGuidance() const
{
    requireMainThread();
    const std::optional<ImprovementTarget> target = settingsStore_.selectedImprovementTarget();
    if (!target) {
        if (auto reason = unavailableImprovementTargetReason()) {
            return reason;
        }
        return QStringLiteral("Choose an available agent or set up an agent before improving.");
    }
    return ImprovementConfiguration::guidance(target->configuration.execution);
}

} // namespace scrivlet
