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
        const std::optional<StorageIssue> cleared = state.sessionState().clearSession();
        const std::optional<StorageIssue> flushed = state.sessionStore().flush();
        return flushed ? flushed : cleared;
    }
    }
    return std::nullopt;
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
    if (kind == Kind::Clear) {
        return QStringLiteral("Workspace deletion could not be verified. Retry to verify the latest storage state "
                              "before relying on deletion.");
    }
    return workspaceStorageGuidance(issue, isProtected);
}

WorkspaceRecoveryOutcome performWorkspaceRecovery(const WorkspaceRecoveryOperation& operation, WorkspaceState& state)
{
    WorkspaceRecoveryOutcome outcome;
    outcome.issue = operation.perform(state);
    if (operation.kind == WorkspaceRecoveryOperation::Kind::Reset && !operation.replacingRecoveryBackup &&
        outcome.issue && outcome.issue->reason == StorageIssue::Reason::ConfirmationRequired) {
        outcome.asksToReplaceRecoveryCopy = true;
        outcome.feedback = QStringLiteral("An existing recovery copy needs separate confirmation before replacement.");
        return outcome;
    }
    outcome.feedback = outcome.issue
                           ? operation.failureGuidance(*outcome.issue, state.sessionStore().isWriteProtected())
                           : operation.successText();
    return outcome;
}

} // namespace scrivlet
