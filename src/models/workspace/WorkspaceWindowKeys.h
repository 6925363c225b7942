#pragma once

#include "foundation/Uuid.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

// The Workspace window's keyboard shortcuts as a table: one key press and
// what the Workspace holds at that moment decide the action and whether the
// press is consumed or passed on to the focused widget.
namespace scrivlet {

// One key press as the window's key monitor sees it.
struct WorkspaceKeyPress {
    int key = 0;  // a Qt::Key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool autoRepeat = false;
    // The macOS virtual key code at the pressed key's position on the
    // keyboard (from the native scan code); none when the platform gave none.
    // The provider digits are taken from it, so the key that is 1 on a US
    // keyboard works whatever the layout types there (AZERTY's "&").
    std::optional<std::uint16_t> keyPosition = {};
};

// What the Workspace holds when the press arrives.
struct WorkspaceKeyContext {
    // A sheet or modal dialog is open on the window: every key goes to it.
    bool sheetAttached = false;
    std::optional<Uuid> pendingRevisionReplacementID = {};
    bool pendingSessionOpen = false;
    bool isTerminating = false;
    QString prompt = {};
};

struct WorkspaceKeyCommand {
    enum class Action {
        None,
        CancelRevisionReplacement,  // pendingID
        PrimaryAction,
        CompareNow,
        SelectProvider,  // providerIndex, 0 to 3
        HideWindow,
    };

    Action action = Action::None;
    // False: the press goes on to the focused widget unchanged.
    bool consumed = false;
    qsizetype providerIndex = 0;
    std::optional<Uuid> pendingID = {};

    bool operator==(const WorkspaceKeyCommand&) const = default;
};

// Only these modifiers count: Ctrl (the Mac's Command), Shift, Alt (Option)
// and Super (Control); the keypad flag and the layout group are ignored, so
// Ctrl with the keypad's Enter is Ctrl+Return.
Qt::KeyboardModifiers workspaceShortcutModifiers(Qt::KeyboardModifiers modifiers);

WorkspaceKeyCommand workspaceKeyCommand(const WorkspaceKeyPress& press, const WorkspaceKeyContext& context);

} // namespace scrivlet
