#pragma once

#include "models/settings/HotkeyShortcut.h"

#include <cstdint>
#include <optional>

namespace scrivlet {

// Key positions and the names the current X11 keyboard layout gives them.
// Shortcuts are stored with macOS virtual key codes, which name a position on
// the keyboard; this maps them to the X keycode of the same position (the
// evdev code plus 8), so macOS key code 9 is the V key, never X keycode 9.
class KeyboardLayout {
public:
    // Names through xkbcommon from the layout group in effect now, at the key's
    // base level (no modifiers); a dead key is named by its accent. Without an X11 connection (offscreen, Wayland,
    // no GUI application) it names nothing, and the shortcut's own fallback
    // applies. For the main thread.
    static HotkeyShortcut::LayoutOperations live();

    // The X keycode at the position of a macOS virtual key code; none for a
    // key this system does not map.
    static std::optional<std::uint8_t> xKeycode(std::uint16_t macKeyCode);

    // The macOS virtual key code of the key at an X keycode's position.
    static std::optional<std::uint16_t> macKeyCode(std::uint8_t xKeycode);
};

} // namespace scrivlet
