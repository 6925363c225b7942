/*
 * Picks the place in the settings document that a connected agent fills, trying the cases in a
 * fixed order: the effective primary, an existing entry, a primary slot left by removal, an unused
 * primary slot of first-run setup, and last a new entry. The work is done on a copy that replaces
 * the caller's settings only after the validity check, so a refusal changes nothing.
 */
#include "AgentSetupCoordinator.h"

#include "foundation/Text.h"

// Where a connected agent goes in the settings document.
namespace scrivlet {

std::expected<void, QuirnSetupError> AgentSetupCoordinator::insert(const ImprovementExecutionSettings& execution,
                                                                   const Uuid& targetID, const QString& name,
                                                                   AppSettings& settings)
{
    const auto refused = std::unexpected(QuirnSetupError::ProtectedConfiguration);
    const bool primaryRemoved = settings.primaryImprovementTargetRemoved.value_or(false);
    AppSettings changed = settings;
    const auto takePrimarySlot = [&] {
        changed.primaryImprovementTargetID = targetID;
        changed.primaryImprovementTargetMetadata =
            ImprovementTargetMetadata{.name = name, .enabled = true, .hidden = false};
        changed.improvementExecution = execution;
    };

    // The primary by its effective identifier, so reconnecting a primary that
    // carries the default identifier never writes a second target.
    qsizetype entry = -1;
    if (changed.improvementTargets) {
        for (qsizetype index = 0; index < changed.improvementTargets->size(); ++index) {
            if (changed.improvementTargets->at(index).id == targetID) {
                entry = index;
                break;
            }
        }
    }
    if (settings.effectivePrimaryImprovementTargetID() == targetID) {
        // A removed primary is not revived under its old identifier. With primary P removed,
        // connecting P is refused, while an unlisted Q takes over the slot below and clears the
        // removal mark.
        if (primaryRemoved) {
            return refused;
        }
        // Only the execution is replaced, so a reconnected agent keeps its name, visibility and
        // enabled state.
        changed.improvementExecution = execution;
    } else if (entry >= 0) {
        (*changed.improvementTargets)[entry].execution = execution;
    } else if (primaryRemoved) {
        takePrimarySlot();
        changed.primaryImprovementTargetRemoved.reset();
    } else if (settings.improvementSetupStatus && !settings.improvementExecution &&
               text::trimmed(settings.claudeCodeCLIPath).isEmpty() &&
               settings.effectivePrimaryImprovementTargetID() == ImprovementTarget::defaultID()) {
        takePrimarySlot();
        // This is the one case that also moves the selection. A nonblank claudeCodeCLIPath counts
        // as a primary in use and sends the agent to the list instead.
        changed.selectedImprovementTargetID = targetID;
    } else {
        if (changed.improvementTargets &&
            changed.improvementTargets->size() >= AppSettings::kMaximumImprovementTargets) {
            return refused;
        }
        // An absent list has to be created before the append, which would otherwise dereference an
        // empty optional.
        if (!changed.improvementTargets) {
            changed.improvementTargets.emplace();
        }
        changed.improvementTargets->append(ImprovementTargetPreference{
            .id = targetID, .name = name, .execution = execution, .enabled = true, .hidden = std::nullopt,
            .legacyClaudePath = std::nullopt});
    }
    // What the settings document could not hold is never handed to the save.
    if (!changed.hasValidImprovementTargets()) {
        return refused;
    }
    settings = std::move(changed);
    return {};
}

} // namespace scrivlet
