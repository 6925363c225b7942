/*
 * Converts key events into stored shortcuts, shortcuts into display text, and shortcuts to and
 * from JSON. An event's modifiers become Carbon bits in fromKeyEvent. displayString later reads
 * those bits back as Mac glyphs, has linuxKeyGlyphs reword them, and appends a key name taken from
 * the fixed table, the layout or the bare key code, in that order.
 */
#include "models/settings/HotkeyShortcut.h"

#include "models/common/PlatformWording.h"

#include <QChar>
#include <QList>

namespace scrivlet {

namespace {

// The name is a view of a string literal, which lives as long as the program, so the table can be
// constexpr and owns nothing.
struct SpecialKey {
    std::uint16_t keyCode;
    QStringView name;
};

// Keys whose name never depends on the layout; they win over the layout's name.
constexpr SpecialKey kSpecialKeys[] = {
    {36, u"\u21A9"},   // Return ↩
    {48, u"\u21E5"},   // Tab ⇥
    {49, u"Space"},
    {51, u"\u232B"},   // Delete (backspace) ⌫
    {53, u"\u238B"},   // Escape ⎋
    {117, u"\u2326"},  // Forward delete ⌦
    {123, u"\u2190"},  // Left arrow ←
    {124, u"\u2192"},  // Right arrow →
    {125, u"\u2193"},  // Down arrow ↓
    {126, u"\u2191"},  // Up arrow ↑
    {122, u"F1"},
    {120, u"F2"},
    {99, u"F3"},
    {118, u"F4"},
    {96, u"F5"},
    {97, u"F6"},
    {98, u"F7"},
    {100, u"F8"},
    {101, u"F9"},
    {109, u"F10"},
    {103, u"F11"},
    {111, u"F12"},
};

std::optional<QString> specialKeyName(std::uint16_t keyCode)
{
    for (const auto& key : kSpecialKeys) {
        if (key.keyCode == keyCode) {
            return key.name.toString();
        }
    }
    return std::nullopt;
}

// Walks whole code points rather than UTF-16 units, so a surrogate pair is judged as one
// character. An empty text gives false, which is why displayString tests for emptiness separately.
bool holdsControlCharacter(const QString& text)
{
    for (const char32_t scalar : text.toUcs4()) {
        if (QChar::category(scalar) == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

} // namespace

HotkeyShortcut HotkeyShortcut::fromKeyEvent(std::uint16_t keyCode, Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Alt held together give 0x100 | 0x800 = 0x900. A modifier that is not tested below
    // leaves no bit.
    std::uint32_t mask = 0;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        mask |= kCommand;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        mask |= kOption;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        mask |= kControl;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        mask |= kShift;
    }
    return {keyCode, mask};
}

QString HotkeyShortcut::displayString(const LayoutOperations& layout) const
{
    return displayString(layout.translatedKeyName);
}

QString HotkeyShortcut::displayString(const KeyNameFunction& keyName) const
{
    // Written as a Mac writes it, ⌃⌥⇧⌘, and then worded for Linux by the one
    // glyph helper. Only the modifiers go through it, so a key name can never
    // turn into a modifier.
    QString modifiers;
    if (modifierFlags & kControl) {
        modifiers += u'\u2303';
    }
    if (modifierFlags & kOption) {
        modifiers += u'\u2325';
    }
    if (modifierFlags & kShift) {
        modifiers += u'\u21E7';
    }
    if (modifierFlags & kCommand) {
        modifiers += u'\u2318';
    }

    QString name;
    // The layout is not asked about a key in the fixed table. An empty keyName is tested before
    // the call, because calling an empty std::function throws.
    if (auto special = specialKeyName(keyCode)) {
        name = *special;
    } else if (auto translated = keyName ? keyName(keyCode) : std::nullopt;
               translated && !translated->isEmpty() && !holdsControlCharacter(*translated)) {
        name = translated->toUpper();
    } else {
        name = QStringLiteral("Physical key ") + QString::number(keyCode);
    }
    return linuxKeyGlyphs(modifiers) + name;
}

size_t qHash(const HotkeyShortcut& shortcut, size_t seed) noexcept
{
    // Hashes the same two fields that operator== compares, so equal shortcuts hash alike.
    return qHashMulti(seed, shortcut.keyCode, shortcut.modifierFlags);
}

void to_json(nlohmann::json& json, const HotkeyShortcut& shortcut)
{
    json = nlohmann::json::object();
    json["keyCode"] = shortcut.keyCode;
    json["modifierFlags"] = shortcut.modifierFlags;
}

void from_json(const nlohmann::json& json, HotkeyShortcut& shortcut)
{
    // Filled apart and assigned last, so an exception from either read leaves the caller's
    // shortcut unchanged.
    HotkeyShortcut read;
    read.keyCode = readValue<std::uint16_t>(json.at("keyCode"));
    read.modifierFlags = readValue<std::uint32_t>(json.at("modifierFlags"));
    shortcut = read;
}

} // namespace scrivlet
