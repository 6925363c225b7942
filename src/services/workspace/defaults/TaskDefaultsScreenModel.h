#pragma once

#include "models/providers/Provider.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace scrivlet {

class TaskDefaultsState;
class WorkspaceState;

// One row of a task's provider menu: "Ask each time" (no id) or an installed tool.
struct TaskDefaultMenuEntry {
    std::optional<QString> providerID;
    QString name;
    // The tool's catalogue colour; none draws the muted dot.
    std::optional<std::uint32_t> dotHex;
    bool isSelected = false;

    bool operator==(const TaskDefaultMenuEntry&) const = default;
};

// Everything one task's row shows, read from the Workspace state and its registry.
struct TaskDefaultRow {
    TaskKind task = TaskKind::Review;
    QString title;
    QString caption;
    // "◆ suggested: <name>" on the one row the current suggestion is for.
    std::optional<QString> suggestionBadge;
    // Why the saved default cannot be applied, once the tools were checked.
    std::optional<QString> unavailableWarning;
    // The select: the saved tool's name, the raw id the catalogue does not
    // know, or "Ask each time".
    QString selectName;
    // Present for a catalogue tool: its colour, and the name in the primary
    // text colour; none: the muted dot and the secondary colour.
    std::optional<std::uint32_t> selectDotHex;
    bool autoApply = false;
    bool menuOpen = false;
    std::vector<TaskDefaultMenuEntry> menu;

    bool operator==(const TaskDefaultRow&) const = default;
};

// The six task rows in the order the screen lists them.
std::vector<TaskDefaultRow> taskDefaultRows(const WorkspaceState& state);

namespace TaskDefaultsScreenText {
QString title();
QString subtitle();
QString callout();
QString askEachTime();
QString autoApplyTooltip();
// The accessible name of a task's auto-apply switch: "Code review auto-apply".
QString autoApplyName(const QString& taskTitle);
// What a task's provider select's accessible name says before the choice it
// shows: "Code review default provider: " (six selects alike on one screen).
QString providerSelectPrefix(const QString& taskTitle);
} // namespace TaskDefaultsScreenText

// What the screen's controls call.
namespace TaskDefaultsScreenActions {
// The select: closes the task's menu when it is the open one, else opens it
// (which closes any other).
void toggleMenu(TaskDefaultsState& state, TaskKind task);
// The switch's binding: flips the stored flag only when `on` differs from
// what the task reads now (a missing flag reads as off).
void writeAutoApply(TaskDefaultsState& state, TaskKind task, bool on);
} // namespace TaskDefaultsScreenActions

} // namespace scrivlet
