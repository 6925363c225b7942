#pragma once

#include "models/common/StorageHealth.h"

#include <QString>

#include <optional>

namespace scrivlet {

class WorkspaceState;

// A recovery action of the Workspace session file, as the storage bar
// offers it once the user confirmed it where it asks first.
struct WorkspaceRecoveryOperation {
    enum class Kind {
        // Reload or rewrite the session file; with `discardVolatileEdits` the
        // unsaved edits of this session give way to the preserved file.
        Retry,
        // Copy the protected file to its recovery copy, verify it, then reset
        // the session; `replacingRecoveryBackup` replaces an existing copy.
        Reset,
        // Clear the session, its results and its recovery copy.
        Clear,
    };
    Kind kind = Kind::Retry;
    bool discardVolatileEdits = false;
    bool replacingRecoveryBackup = false;

    static WorkspaceRecoveryOperation retry(bool discardVolatileEdits)
    {
        return {Kind::Retry, discardVolatileEdits, false};
    }
    static WorkspaceRecoveryOperation reset(bool replacingRecoveryBackup)
    {
        return {Kind::Reset, false, replacingRecoveryBackup};
    }
    static WorkspaceRecoveryOperation clear() { return {Kind::Clear, false, false}; }

    // Runs the action; none when it succeeded. A clear fails when the session
    // store cannot confirm its flush, whatever the clear itself answered.
    std::optional<StorageIssue> perform(WorkspaceState& state) const;
    // The button's words, without its ellipsis.
    QString title() const;
    QString successText() const;
    QString failureGuidance(const StorageIssue& issue, bool isProtected) const;

    bool operator==(const WorkspaceRecoveryOperation&) const = default;
};

// What the storage bar shows after a recovery action.
struct WorkspaceRecoveryOutcome {
    std::optional<StorageIssue> issue;
    QString feedback;
    // A reset found a recovery copy already there: the bar asks again, this
    // time to replace it.
    bool asksToReplaceRecoveryCopy = false;
};

// Runs `operation` where it can change the session file, and refuses it in
// words where it cannot: a file read from a folder that cannot be written, or
// no file at all for a retry or a reset.
WorkspaceRecoveryOutcome performWorkspaceRecovery(const WorkspaceRecoveryOperation& operation, WorkspaceState& state);

} // namespace scrivlet
