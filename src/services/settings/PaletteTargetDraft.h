#pragma once

#include "foundation/Uuid.h"
#include "models/settings/AppSettings.h"

#include <QString>

#include <optional>

namespace scrivlet {

// The target editor's working copy of one saved agent target. The name stays
// as typed; it is trimmed only when the stored form is built.
struct PaletteTargetDraft {
    Uuid id;
    QString name;
    ImprovementExecutionSettings execution;
    bool enabled = true;
    std::optional<bool> hidden;  // carried over; the editor has no control for it
    std::optional<QString> legacyClaudePath;

    // A copy of `existing`, or a new Codex target on the bundled runtime with
    // no name and no model.
    explicit PaletteTargetDraft(const std::optional<ImprovementTargetPreference>& existing = std::nullopt);

    // The stored form: the name trimmed of white space and line breaks.
    ImprovementTargetPreference preference() const;

    // Moves the execution settings to another agent tool with its defaults.
    void selectCLI(const QString& cli) { execution = execution.selectingCLI(cli); }

    bool operator==(const PaletteTargetDraft&) const = default;
};

} // namespace scrivlet
