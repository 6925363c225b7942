/*
 * Turns the offered targets and the caller's current choice into the rows, selected row and help
 * line of the agent picker. The rows are rebuilt from the public fields on each call, and
 * selectedIndex searches those same rows, so index and list agree as long as the fields don't
 * change in between.
 */
#include "models/palette/AgentPickerChoices.h"

#include <algorithm>

namespace scrivlet {

const QString& AgentPickerChoices::defaultLabel()
{
    static const QString label = QStringLiteral("Agent for Improve");
    return label;
}

const QString& AgentPickerChoices::defaultHint()
{
    static const QString hint = QStringLiteral(
        "Select the agent for your next explicit Improve request. Running requests keep their captured agent.");
    return hint;
}

std::vector<AgentPickerChoices::Item> AgentPickerChoices::items() const
{
    std::vector<Item> list;
    list.push_back({QStringLiteral("Choose an agent"), std::nullopt});
    const bool offered = selectedID && std::ranges::any_of(targets, [&](const ImprovementTarget& target) {
                             return target.id == *selectedID;
                         });
    if (selectedID && !offered) {
        list.push_back({QStringLiteral("Unavailable agent \u2014 ") +
                            unavailableReason.value_or(QStringLiteral("choose another")),
                        selectedID});
    }
    for (const ImprovementTarget& target : targets) {
        const QString model = target.modelLabel();
        // A target named after its model shows that text once instead of "x · x".
        QString text = model == target.name ? target.name : target.name + QStringLiteral(" \u00B7 ") + model;
        if (target.configuration.requiresAgentSetup) {
            // Improve refuses it until agent setup has run.
            text += QStringLiteral(" \u2014 not set up");
        }
        list.push_back({std::move(text), target.id});
    }
    return list;
}

std::size_t AgentPickerChoices::selectedIndex() const
{
    const auto list = items();
    // An absent selectedID equals the first row's empty tag and gives 0; a stale one finds the
    // unavailable row at 1.
    const auto found = std::ranges::find(list, selectedID, &Item::tag);
    return found == list.end() ? 0 : static_cast<std::size_t>(found - list.begin());
}

QString AgentPickerChoices::helpText() const
{
    // A reason replaces the hint even while the selected agent is still offered.
    return unavailableReason.value_or(hint);
}

} // namespace scrivlet
