/*
 * Carries out the storage bar's retry, reset and clear actions and puts their results into words.
 * performWorkspaceRecovery() first refuses an action that could not reach a session file, then
 * runs perform(), which passes the work to the session state and, for a clear, to the session
 * store as well. The optional issue that comes back decides the feedback: none gives
 * successText(), anything else failureGuidance() or a second question about the recovery copy.
 */
#include "services/workspace/session/WorkspaceRecovery.h"

#include "models/workspace/WorkspaceStorageStatus.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"
#include "stores/PromptSessionStore.h"

namespace scrivlet {

std::optional<StorageIssue> WorkspaceRecoveryOperation::perform(WorkspaceState& state) const
{
    switch (kind) {
    case Kind::Retry: return state.sessionState().retrySessionPersistence(discardVolatileEdits);
    case Kind::Reset: return state.sessionState().resetSessionPersistence(true, replacingRecoveryBackup);
    case Kind::Clear: {
        // Kept in memory alone, the store's health stays failed as
        // unavailable: that is where it stands, not what the clear did.
        const bool memoryOnly = state.sessionStore().storageHealth().mode() == StorageHealth::Mode::MemoryOnly;
        // Drops an issue only when both hold: the store is memory-only and the reason is
        // Unavailable. A memory-only clear that reports another reason still fails, and so does an
        // Unavailable issue from a store that has a file.
        const auto own = [memoryOnly](const std::optional<StorageIssue>& issue) {
            return memoryOnly && issue && issue->reason == StorageIssue::Reason::Unavailable ? std::nullopt : issue;
        };
        // The clear's issue is held rather than returned at once, because the flush has to run
        // even after a failed clear.
        const std::optional<StorageIssue> cleared = own(state.sessionState().clearSession());
        const std::optional<StorageIssue> flushed = own(state.sessionStore().flush());
        // The flush has the last word when both report an issue; the clear's own issue shows when
        // the flush reports none.
        return flushed ? flushed : cleared;
    }
    }
    return std::nullopt;
}

QString WorkspaceRecoveryOperation::title() const
{
    switch (kind) {
    case Kind::Retry: return QStringLiteral("Retry");
    case Kind::Reset: return QStringLiteral("Reset with Recovery Copy");
    case Kind::Clear: return QStringLiteral("Clear Session");
    }
    return {};
}

QString WorkspaceRecoveryOperation::successText() const
{
    switch (kind) {
    case Kind::Retry: return QStringLiteral("Workspace storage recovery completed.");
    case Kind::Reset: return QStringLiteral("A verified recovery copy was created and the workspace was reset.");
    case Kind::Clear: return QStringLiteral("Workspace content and recovery copy were cleared.");
    }
    return {};
}

QString WorkspaceRecoveryOperation::failureGuidance(const StorageIssue& issue, bool isProtected) const
{
    // A clear gets one wording whatever the issue's reason and the protection state; both are used
    // for a retry or reset alone.
    if (kind == Kind::Clear) {
        return QStringLiteral("Workspace deletion could not be verified. Retry to verify the latest storage state "
                              "before relying on deletion.");
    }
    return workspaceStorageGuidance(issue, isProtected);
}

WorkspaceRecoveryOutcome performWorkspaceRecovery(const WorkspaceRecoveryOperation& operation, WorkspaceState& state)
{
    using Kind = WorkspaceRecoveryOperation::Kind;
    // Starts without an issue and without a question, so each path below fills in just what
    // differs.
    WorkspaceRecoveryOutcome outcome;
    const PromptSessionStore& store = state.sessionStore();
    // Nothing done here would reach the file the session was read from: a
    // clear would come back at the next start, a retry or reset write nothing.
    if (const std::optional<ReadOnlyFolder> folder = store.readOnlyFolder()) {
        outcome.issue = StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::Unavailable};
        outcome.feedback = folder->refusal(operation.title());
        return outcome;
    }
    // Without a data folder there is no file to retry or reset; a clear of
    // what memory holds is whole.
    if (operation.kind != Kind::Clear && store.storageHealth().mode() == StorageHealth::Mode::MemoryOnly) {
        outcome.issue = StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::Unavailable};
        outcome.feedback = workspaceStorageGuidance(*outcome.issue, store.isWriteProtected());
        return outcome;
    }
    outcome.issue = operation.perform(state);
    // A reset that already carries replacingRecoveryBackup skips this branch, so the same reason
    // coming back then is reported as a failure instead of asking a second time. The issue stays
    // set in the outcome next to the question.
    if (operation.kind == Kind::Reset && !operation.replacingRecoveryBackup &&
        outcome.issue && outcome.issue->reason == StorageIssue::Reason::ConfirmationRequired) {
        outcome.asksToReplaceRecoveryCopy = true;
        outcome.feedback = QStringLiteral("An existing recovery copy needs separate confirmation before replacement.");
        return outcome;
    }
    // Write protection is read again after the action, since a retry or reset may have changed it.
    outcome.feedback = outcome.issue
                           ? operation.failureGuidance(*outcome.issue, state.sessionStore().isWriteProtected())
                           : operation.successText();
    return outcome;
}

} // namespace scrivlet
