#pragma once

#include "models/common/StorageHealth.h"

#include <QString>

#include <optional>

namespace scrivlet {

// What a storage banner says about one store: the status line, whether the
// store counts as failed, and the failure's guidance. A memory-only store
// always says so, whatever its state; a failure adds the warning look and
// its guidance sentence.
struct StorageStatusLine {
    QString status;
    bool failed = false;
    std::optional<QString> guidance;

    static StorageStatusLine make(const QString& storeLabel, const StorageHealth& health);

    // The banner offers its button only with both a title and something to do.
    static bool showsAction(const std::optional<QString>& actionLabel, bool hasAction)
    {
        return actionLabel.has_value() && hasAction;
    }

    bool operator==(const StorageStatusLine&) const = default;
};

} // namespace scrivlet
