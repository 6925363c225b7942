#pragma once

#include "services/shell/HotkeyService.h"

#include <cstdint>

namespace scrivlet {

// The hot-key service's system operations on X11: each registration grabs its
// key on the root window (with the Caps Lock and Num Lock variants, so a lit
// lock still lets it through), and a native event filter answers the presses.
// The grab lets our own windows have the keys they would get anyway, so a
// press reaches the filter through the root window, or through our window
// that has the keys. The filter also drops the focus events of a keyboard
// grab starting or ending, which move no keys. Without an X11 connection
// (Wayland, offscreen) every installation fails, so the callers' failure path
// runs.
class X11HotKeyOperations {
public:
    // Answers of this layer in the system's status vocabulary.
    static constexpr HotkeyService::OSStatus kUnimplementedErr = -4;       // no X11 connection
    static constexpr HotkeyService::OSStatus kHotKeyExistsErr = -9878;     // another client holds the key
    static constexpr HotkeyService::OSStatus kHotKeyInvalidErr = -9879;    // no key at that position

    // X modifier bits (xcb_mod_mask_t).
    static constexpr std::uint16_t kShiftMask = 1;
    static constexpr std::uint16_t kLockMask = 2;
    static constexpr std::uint16_t kControlMask = 4;
    static constexpr std::uint16_t kMod1Mask = 8;   // Alt
    static constexpr std::uint16_t kMod2Mask = 16;  // Num Lock
    static constexpr std::uint16_t kMod4Mask = 64;  // Super

    // Command is Ctrl, Option is Alt, Control is Super, Shift is Shift.
    static std::uint16_t xModifiers(std::uint32_t carbonModifiers);

    // What the filter reads of a key press the X server reported to us.
    struct KeyPress {
        std::uint32_t event = 0;     // the window it was reported to
        std::uint32_t root = 0;      // the root window of the screen it happened on
        std::uint8_t keycode = 0;
        std::uint16_t state = 0;     // modifiers and locks held
        bool ownWindow = false;      // `event` is one of this application's windows
        bool keyHeld = false;        // the key was already down: a repeat
    };
    enum class PressKind {
        other,   // not this hot key: passed on
        hotKey,  // a press of the hot key
        repeat,  // the hot key held down: swallowed, no new press
    };
    // What `press` is to the hot key grabbed as `keycode` with `modifiers` on `root`.
    static PressKind classifyPress(const KeyPress& press, std::uint32_t root, std::uint8_t keycode,
                                   std::uint16_t modifiers);

    // X focus event modes (xcb_notify_mode_t).
    static constexpr std::uint8_t kNotifyNormal = 0;
    static constexpr std::uint8_t kNotifyGrab = 1;
    static constexpr std::uint8_t kNotifyUngrab = 2;
    static constexpr std::uint8_t kNotifyWhileGrabbed = 3;
    // Whether a focus event of `mode` tells that the keys moved. A keyboard
    // grab starting or ending (the hot key pressed, then let go) reports the
    // focus leaving its window and coming back though it never moved; the
    // toolkit would take the end as that window activated again, over the
    // palette the press opened meanwhile, which then hides as it lost the keys.
    static bool focusMoved(std::uint8_t mode);
    // For the main thread, with the application object in place.
    static HotkeyService::CarbonOperations live();
};

} // namespace scrivlet
