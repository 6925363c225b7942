#pragma once

#include "services/shell/HotkeyService.h"

#include <cstdint>

namespace scrivlet {

// The hot-key service's system operations on X11: each registration grabs its
// key on the root window (with the Caps Lock and Num Lock variants, so a lit
// lock still lets it through), and a native event filter answers the presses.
// Without an X11 connection (Wayland, offscreen) every installation fails, so
// the callers' failure path runs.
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

    // For the main thread, with the application object in place.
    static HotkeyService::CarbonOperations live();
};

} // namespace scrivlet
