#pragma once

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

    QString title() const;
    QString modeQualifier() const;
    std::optional<QString> detail() const;
    // The line under the detail for the last recovery action's sentence:
    // none when the detail already says exactly that, so a failed Retry that
    // ends where the store already was is not said twice.
    std::optional<QString> feedbackLine(const std::optional<QString>& feedback) const;
    bool canRetry() const;
};

// Whether a store's warning banner shows: its health has an issue, or it
// keeps its data in memory only.
bool showsStorageWarning(const StorageHealth& health);

} // namespace scrivlet
