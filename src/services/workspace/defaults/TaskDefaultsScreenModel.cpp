/*
 * Turns the saved defaults, the tool registry and the current suggestion into plain row values
 * that the Task Defaults screen can draw. Nothing is kept between calls: taskDefaultRows builds
 * the rows afresh from the state, and the two actions at the end change that state, so the next
 * call shows their effect. Saved ids are looked up in the catalogue for names and colours, and in
 * the registry for whether the tool is installed.
 */
#include "services/workspace/defaults/TaskDefaultsScreenModel.h"

#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"

namespace scrivlet {

namespace {

// The catalogue tool's name, else the id as stored.
QString defaultsProviderName(const QString& providerID)
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    return provider ? provider->name : providerID;
}

// The first entry stands for having no default and is the selected one when nothing is saved. If
// the saved tool is not installed, no entry is selected, and the row's select text still tells
// what is saved.
std::vector<TaskDefaultMenuEntry> defaultMenuEntries(const std::optional<QString>& savedID,
                                                     const std::vector<ProviderStatus>& installed)
{
    std::vector<TaskDefaultMenuEntry> entries;
    // One more than the tools, for the "Ask each time" entry.
    entries.reserve(installed.size() + 1);
    entries.push_back(TaskDefaultMenuEntry{
        .providerID = std::nullopt,
        .name = TaskDefaultsScreenText::askEachTime(),
        .dotHex = std::nullopt,
        .isSelected = !savedID.has_value(),
    });
    // Only installed tools are offered: a saved tool that is not installed has no row.
    for (const ProviderStatus& status : installed) {
        // An empty savedID equals no id, so without a saved default none of these entries is
        // selected.
        entries.push_back(TaskDefaultMenuEntry{
            .providerID = status.id(),
            .name = status.provider.name,
            .dotHex = status.provider.colorHex,
            .isSelected = savedID == status.id(),
        });
    }
    return entries;
}

} // namespace

std::vector<TaskDefaultRow> taskDefaultRows(const WorkspaceState& state)
{
    const ProviderRegistry& registry = state.registry();
    // Warnings wait for the first availability check.
    const bool checked = !state.providerCheckNotice().has_value();
    const TaskDefaultsState& defaults = state.taskDefaults();
    // The suggestion and the installed tools are the same for all rows, so they are fetched once
    // before the loop.
    const std::optional<verdictstats::SuggestedDefault> suggestion = defaults.currentSuggestion();
    const std::vector<ProviderStatus> installed = registry.installedStatuses();
    std::vector<TaskDefaultRow> rows;
    rows.reserve(std::size(kAllTaskKinds));
    for (const TaskKind task : kAllTaskKinds) {
        TaskDefaultRow row;
        row.task = task;
        row.title = displayName(task);
        row.caption = caption(task);
        if (suggestion && suggestion->task == task) {
            row.suggestionBadge = QStringLiteral("\u25c6 suggested: ") + defaultsProviderName(suggestion->providerID);
        }
        const auto saved = defaults.taskDefaults().find(task);
        // A task without an entry becomes an empty optional, which the select and the menu below
        // both show as "Ask each time".
        const std::optional<QString> savedID =
            saved == defaults.taskDefaults().end() ? std::nullopt : std::optional<QString>(saved->second);
        if (savedID) {
            const std::optional<ProviderStatus> status = registry.status(*savedID);
            // A tool the registry has no status for is treated like one that is not installed. The
            // warning names the run state's active provider as the one auto-apply would use.
            if (checked && (!status || !status->isInstalled())) {
                row.unavailableWarning = QStringLiteral("Saved default unavailable. Auto-apply would use ")
                    + state.run().activeProvider().name + QLatin1Char('.');
            }
            // Looked up in the catalogue rather than among the installed tools, so a tool that was
            // removed keeps its name and colour beside the warning. An id the catalogue does not
            // know is shown raw and without a colour.
            const std::optional<Provider> provider = Provider::byID(*savedID);
            row.selectName = provider ? provider->name : *savedID;
            if (provider) {
                row.selectDotHex = provider->colorHex;
            }
        } else {
            row.selectName = TaskDefaultsScreenText::askEachTime();
        }
        const auto autoApply = defaults.taskAutoApply().find(task);
        // A missing entry reads as off, the same rule writeAutoApply uses; the two must agree, or
        // the switch would show one value and be compared with another.
        row.autoApply = autoApply != defaults.taskAutoApply().end() && autoApply->second;
        // With no menu open the optional is empty and matches no task, so this is false in all
        // rows.
        row.menuOpen = defaults.openDefaultMenu() == task;
        // Filled for closed menus too, so a row's menu content does not depend on whether it is
        // open.
        row.menu = defaultMenuEntries(savedID, installed);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace TaskDefaultsScreenText {

QString title()
{
    return QStringLiteral("Task Defaults");
}

QString subtitle()
{
    return QStringLiteral("Optional. Auto-apply picks the matching task's provider. \u201cFor this prompt\u201d choices "
                          "leave saved defaults unchanged.");
}

QString callout()
{
    return QStringLiteral(
        "Scrivlet infers the task type from the prompt and input \u2014 a pasted diff reads as Code review, a stack "
        "trace as Debugging. The composer shows which default applied. A \u201cFor this prompt\u201d provider choice "
        "clears when the prompt changes and leaves the saved default unchanged. The switch controls auto-apply: off "
        "keeps the default saved without applying it.");
}

// Used for both the menu entry and the select, so the two read alike.
QString askEachTime()
{
    return QStringLiteral("Ask each time");
}

QString autoApplyTooltip()
{
    return QStringLiteral("Apply automatically");
}

QString autoApplyName(const QString& taskTitle)
{
    return taskTitle + QStringLiteral(" auto-apply");
}

// Ends in a colon and a space because the shown choice is appended, as in "Code review default
// provider: Ask each time".
QString providerSelectPrefix(const QString& taskTitle)
{
    return taskTitle + QStringLiteral(" default provider: ");
}

} // namespace TaskDefaultsScreenText

namespace TaskDefaultsScreenActions {

// The state holds a single optional task, so opening B while A is open replaces A in one step, and
// choosing the open task again stores none.
void toggleMenu(TaskDefaultsState& state, TaskKind task)
{
    state.setOpenDefaultMenu(state.openDefaultMenu() == task ? std::nullopt : std::optional<TaskKind>(task));
}

void writeAutoApply(TaskDefaultsState& state, TaskKind task, bool on)
{
    const auto stored = state.taskAutoApply().find(task);
    const bool current = stored != state.taskAutoApply().end() && stored->second;
    // The state offers only a flip, not a set. Without this test, writing "on" to a switch that is
    // already on would turn it off. Writing "off" to a task without an entry does nothing and
    // creates no entry.
    if (on != current) {
        state.toggleAutoApply(task);
    }
}

} // namespace TaskDefaultsScreenActions

} // namespace scrivlet
