#pragma once

#include "models/common/ReadOnlyFolder.h"
#include "models/common/StorageHealth.h"

#include <QString>

#include <optional>

namespace scrivlet {

// What to do about a storage issue of the Workspace session file, by its
// reason; whether the file is kept untouched (protected) changes the advice
// for a file that could not be read or loaded.
QString workspaceStorageGuidance(const StorageIssue& issue, bool isProtected);

// What the Workspace's storage bar says about the session file, rebuilt from
// the stores each time the bar is drawn.
struct WorkspaceStorageStatus {
    StorageHealth health;
    // The store keeps a damaged or newer file untouched and works in memory.
    bool isProtected = false;
    // The issue the last recovery action ended with.
    std::optional<StorageIssue> recoveryIssue;
    // The folder the session file was read from, when it cannot be written:
    // the detail names it, and nothing that would change the file is offered.
    std::optional<ReadOnlyFolder> readOnlyFolder = std::nullopt;

    QString title() const;
    QString modeQualifier() const;
    std::optional<QString> detail() const;
    // The line under the detail for the last recovery action's sentence:
    // none when the detail already says exactly that, so a failed Retry that
    // ends where the store already was is not said twice.
    std::optional<QString> feedbackLine(const std::optional<QString>& feedback) const;
    // Kept in memory only (no data folder, or a read-only one), the session
    // has no file a retry or a reset could write: neither is offered.
    bool canRetry() const;
    bool canReset() const;
    // A clear would leave the session in a file it cannot change, to come
    // back at the next start: it is not offered there.
    bool canClear() const;
};

// Whether a store's warning banner shows: its health has an issue, or it
// keeps its data in memory only.
bool showsStorageWarning(const StorageHealth& health);

} // namespace scrivlet
