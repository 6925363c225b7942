#pragma once

#include "models/improve/ImprovementExecutionMetadata.h"

#include <QString>

#include <optional>

namespace scrivlet {

// The rows of the caption block under an Improve result: which model was
// asked for and which one the agent reported, the warnings of the run and,
// for a native run, its project folder and the note on its effects. A pure
// reading of the metadata.
struct ImprovementModelAttributionContent {
    QString requestedLabel;  // "Native default", the requested model, or "Unknown"
    QString modelLine;       // always shown
    QString modelLineAccessibility;
    std::optional<QString> warning;           // shown in orange when present
    std::optional<QString> projectDirectory;  // native runs only
    bool showsNativeEffects = false;          // native runs only

    static ImprovementModelAttributionContent of(const ImprovementExecutionMetadata& metadata);

    static QString nativeEffectsNote();
    // "Project: " and the folder.
    static QString projectLine(const QString& directory);

    bool operator==(const ImprovementModelAttributionContent&) const = default;
};

} // namespace scrivlet
