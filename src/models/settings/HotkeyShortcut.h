#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QString>
#include <Qt>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace scrivlet {

// A global keyboard shortcut: one key and a set of modifiers. Settings keep the
// macOS virtual key code (the key's position, whatever the layout) and the
// Carbon modifier mask, so a file reads the same on every computer; the
// platform maps them to X keycodes and modifiers by position. On Linux,
// Command is Ctrl, Option is Alt, Control is Super and Shift is Shift.
struct HotkeyShortcut {
    // Carbon modifier bits; this system sets no others.
    static constexpr std::uint32_t kCommand = 0x100;  // Ctrl on Linux
    static constexpr std::uint32_t kShift = 0x200;
    static constexpr std::uint32_t kOption = 0x800;    // Alt on Linux
    static constexpr std::uint32_t kControl = 0x1000;  // Super on Linux

    std::uint16_t keyCode = 0;
    std::uint32_t modifierFlags = 0;

    bool operator==(const HotkeyShortcut&) const = default;

    // Option-Command-P, shown as "Ctrl+Alt+P". (`default` is a keyword.)
    static constexpr HotkeyShortcut defaultShortcut() { return {35, kCommand | kOption}; }

    // The shortcut of a key press: the key's macOS key code (the platform
    // finds it from the event's key position) and the event's modifiers, Ctrl
    // as command, Alt as option, Super (Qt's Meta) as control and Shift as
    // shift. Keypad and group-switch flags are dropped; caps lock never counts.
    static HotkeyShortcut fromKeyEvent(std::uint16_t keyCode, Qt::KeyboardModifiers modifiers);

    // The mask as a hot-key registration takes it.
    std::uint32_t carbonModifiers() const { return modifierFlags; }

    // Command or control is held: a global shortcut needs one of them.
    bool hasRequiredModifier() const { return (modifierFlags & (kCommand | kControl)) != 0; }

    // The current keyboard layout's name for a key code, or none. The platform
    // gives the live record; it answers none where no layout can be read.
    using KeyNameFunction = std::function<std::optional<QString>(std::uint16_t keyCode)>;
    struct LayoutOperations {
        KeyNameFunction translatedKeyName;
    };

    // The modifiers as Linux key names in the order Ctrl, Alt, Shift, Super,
    // then the key's name: a fixed name for Return, Tab, Space, the deletes,
    // Escape, the arrows and F1 to F12; else the layout's name in upper case
    // when it is non-empty and holds no control character; else "Physical
    // key " and the key code. The default reads "Ctrl+Alt+P" on a US layout.
    QString displayString(const LayoutOperations& layout) const;
    QString displayString(const KeyNameFunction& keyName) const;
};

size_t qHash(const HotkeyShortcut& shortcut, size_t seed = 0) noexcept;

// {"keyCode": a whole number that fits 16 bits unsigned, "modifierFlags": one
// that fits 32 bits unsigned}; both required, other keys ignored, no other check.
void to_json(nlohmann::json& json, const HotkeyShortcut& shortcut);
void from_json(const nlohmann::json& json, HotkeyShortcut& shortcut);

} // namespace scrivlet

template <>
struct std::hash<scrivlet::HotkeyShortcut> {
    std::size_t operator()(const scrivlet::HotkeyShortcut& shortcut) const noexcept
    {
        return scrivlet::qHash(shortcut);
    }
};
