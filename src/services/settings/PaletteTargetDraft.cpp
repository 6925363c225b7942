/*
 * Turns a saved target into an editable draft, or starts a new one, and builds the stored form
 * back from it with the same id.
 */
#include "services/settings/PaletteTargetDraft.h"

#include "foundation/Text.h"

namespace scrivlet {

PaletteTargetDraft::PaletteTargetDraft(const std::optional<ImprovementTargetPreference>& existing)
{
    if (existing) {
        id = existing->id;
        name = existing->name;
        execution = existing->execution;
        enabled = existing->enabled;
        hidden = existing->hidden;
        legacyClaudePath = existing->legacyClaudePath;
        return;
    }
    // Only a new target gets here. Its id is fixed now, so repeated calls to `preference` return
    // the same one; `enabled` and `hidden` keep their member defaults, true and unset.
    id = Uuid::generate();
    execution = ImprovementExecutionSettings{
        .backend = ImprovementExecutionSettings::Backend::Quirn,
        .executablePath = {},
        .cli = QStringLiteral("codex"),
        .model = {},
        .modelSelection = std::nullopt,
        .runtime = ImprovementExecutionSettings::Runtime::Bundled,
    };
}

ImprovementTargetPreference PaletteTargetDraft::preference() const
{
    return ImprovementTargetPreference{
        .id = id,
        .name = text::trimmed(name),
        .execution = execution,
        .enabled = enabled,
        .hidden = hidden,
        .legacyClaudePath = legacyClaudePath,
    };
}

} // namespace scrivlet
