/*
 * Checks the mapping between macOS key codes and X keycodes in both directions, and the key names
 * that the live layout gives to shortcuts. The mapping tests need no display: one compares against
 * a table written by hand, one tries codes that must map to nothing, and one sweeps the whole
 * 16-bit range. The two layout tests complement each other, one skipping on the xcb platform and
 * the other everywhere else, so a run carries out one of them.
 */
#include "platform/KeyboardLayout.h"

#include "support/Printers.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Key positions by the X server's own names for them (xkb's evdev keycodes),
// written out independently of the table under test.
TEST(KeyboardLayout, MacKeyCodesMapToTheXKeycodeAtTheSamePosition)
{
    struct Case {
        const char* key;
        std::uint16_t macKeyCode;
        std::uint8_t xKeycode;
    };
    // An X keycode here is the evdev code plus 8: the A key is evdev 30, hence 38. The macOS codes
    // follow no such rule, which is why each pair is listed.
    const std::vector<Case> cases = {
        {"A <AC01>", 0, 38},        {"S <AC02>", 1, 39},        {"D <AC03>", 2, 40},
        {"F <AC04>", 3, 41},        {"H <AC06>", 4, 43},        {"G <AC05>", 5, 42},
        {"Z <AB01>", 6, 52},        {"X <AB02>", 7, 53},        {"C <AB03>", 8, 54},
        {"V <AB04>", 9, 55},        {"B <AB05>", 11, 56},       {"Q <AD01>", 12, 24},
        {"W <AD02>", 13, 25},       {"E <AD03>", 14, 26},       {"R <AD04>", 15, 27},
        {"Y <AD06>", 16, 29},       {"T <AD05>", 17, 28},       {"1 <AE01>", 18, 10},
        {"2 <AE02>", 19, 11},       {"3 <AE03>", 20, 12},       {"4 <AE04>", 21, 13},
        {"6 <AE06>", 22, 15},       {"5 <AE05>", 23, 14},       {"= <AE12>", 24, 21},
        {"9 <AE09>", 25, 18},       {"7 <AE07>", 26, 16},       {"- <AE11>", 27, 20},
        {"8 <AE08>", 28, 17},       {"0 <AE10>", 29, 19},       {"] <AD12>", 30, 35},
        {"O <AD09>", 31, 32},       {"U <AD07>", 32, 30},       {"[ <AD11>", 33, 34},
        {"I <AD08>", 34, 31},       {"P <AD10>", 35, 33},       {"Return <RTRN>", 36, 36},
        {"L <AC09>", 37, 46},       {"J <AC07>", 38, 44},       {"' <AC11>", 39, 48},
        {"K <AC08>", 40, 45},       {"; <AC10>", 41, 47},       {"\\ <BKSL>", 42, 51},
        {", <AB08>", 43, 59},       {"/ <AB10>", 44, 61},       {"N <AB06>", 45, 57},
        {"M <AB07>", 46, 58},       {". <AB09>", 47, 60},       {"Tab <TAB>", 48, 23},
        {"Space <SPCE>", 49, 65},   {"` <TLDE>", 50, 49},       {"Delete <BKSP>", 51, 22},
        {"Escape <ESC>", 53, 9},    {"F1 <FK01>", 122, 67},     {"F2 <FK02>", 120, 68},
        {"F3 <FK03>", 99, 69},      {"F4 <FK04>", 118, 70},     {"F5 <FK05>", 96, 71},
        {"F6 <FK06>", 97, 72},      {"F7 <FK07>", 98, 73},      {"F8 <FK08>", 100, 74},
        {"F9 <FK09>", 101, 75},     {"F10 <FK10>", 109, 76},    {"F11 <FK11>", 103, 95},
        {"F12 <FK12>", 111, 96},    {"Forward delete <DELE>", 117, 119},
        {"Left <LEFT>", 123, 113},  {"Right <RGHT>", 124, 114}, {"Down <DOWN>", 125, 116},
        {"Up <UP>", 126, 111},
    };
    // insert() reports false for a keycode it already holds, so a position listed twice fails even
    // if each row agrees with the mapping.
    std::set<std::uint8_t> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(KeyboardLayout::xKeycode(c.macKeyCode), c.xKeycode);
        EXPECT_EQ(KeyboardLayout::macKeyCode(c.xKeycode), c.macKeyCode);
        EXPECT_TRUE(seen.insert(c.xKeycode).second) << "two keys at one position";
    }
    // The paste key: macOS key code 9 is V, while X keycode 9 is Escape.
    EXPECT_EQ(KeyboardLayout::xKeycode(9), 55);
    // Both directions take a bare number, so a mixed-up call still compiles and answers with a
    // real but different key: 9 gives 55 one way and 53 the other.
    EXPECT_EQ(KeyboardLayout::macKeyCode(9), 53);
}

TEST(KeyboardLayout, KeysWithoutAPositionMapToNothing)
{
    // 10 and 52 are unused ANSI codes; 127 and above no key the shortcuts use.
    for (const std::uint16_t macKeyCode : {10, 52, 54, 55, 56, 57, 58, 59, 63, 127, 128, 65535}) {
        SCOPED_TRACE(macKeyCode);
        // No key has to be an empty optional and cannot be 0, because macOS key code 0 is the A
        // key.
        EXPECT_EQ(KeyboardLayout::xKeycode(macKeyCode), std::nullopt);
    }
    // The lowest X keycode (evdev 0 + 8) and modifier keys are no shortcut key.
    for (const std::uint8_t xKeycode : {0, 7, 8, 37, 50, 62, 64, 66, 133, 255}) {
        // As a std::uint8_t the value would be printed as a character, so it is widened for the
        // trace.
        SCOPED_TRACE(int(xKeycode));
        EXPECT_EQ(KeyboardLayout::macKeyCode(xKeycode), std::nullopt);
    }
}

TEST(KeyboardLayout, EveryKeyCodeMapsBackToItself)
{
    int mapped = 0;
    // The counter is wider than a key code: a 16-bit one would wrap from 65535 to 0 and the loop
    // would not end.
    for (std::uint32_t macKeyCode = 0; macKeyCode <= 0xFFFF; ++macKeyCode) {
        if (const auto xKeycode = KeyboardLayout::xKeycode(std::uint16_t(macKeyCode))) {
            ++mapped;
            // Coming back to the same code also rules out two macOS codes sharing one X keycode,
            // since that keycode can name just one of them.
            EXPECT_EQ(KeyboardLayout::macKeyCode(*xKeycode), macKeyCode);
        }
    }
    // The number of rows in the table above: 51 codes from 0 to 51 without 10, then Escape, twelve
    // function keys, forward delete and four arrows. A key added to the mapping has to be added
    // there and counted here.
    EXPECT_EQ(mapped, 69);
}

TEST(KeyboardLayout, WithoutAnX11ConnectionTheLayoutNamesNothing)
{
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        GTEST_SKIP() << "runs on a platform without X11, as the test suites do";
    }
    const auto live = KeyboardLayout::live();
    // The function must be set even where it has no names to give; the assertion stops the test
    // before the calls below go through an empty one.
    ASSERT_TRUE(live.translatedKeyName);
    for (const std::uint16_t macKeyCode : {0, 9, 35, 50, 10}) {
        EXPECT_EQ(live.translatedKeyName(macKeyCode), std::nullopt);
    }
    // So the shortcut falls back as it does for a key the layout cannot name.
    EXPECT_EQ(HotkeyShortcut::defaultShortcut().displayString(live), QStringLiteral("Ctrl+Alt+Physical key 35"));
    // Return is shown by its own sign without a name from the layout, where key 35 above falls
    // back to its number.
    EXPECT_EQ((HotkeyShortcut{36, HotkeyShortcut::kCommand}.displayString(live)), QStringLiteral("Ctrl+↩"));
}

TEST(KeyboardLayout, OnX11TheLayoutNamesTheLetterKeys)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X11 display (QT_QPA_PLATFORM=xcb)";
    }
    const auto live = KeyboardLayout::live();
    for (std::uint16_t macKeyCode = 0; macKeyCode <= 50; ++macKeyCode) {
        // Besides letters the loop covers digits and punctuation. Code 10 drops out for want of a
        // position; 36, 48 and 49 are Return, Tab and Space, which print no visible character.
        if (!KeyboardLayout::xKeycode(macKeyCode) || macKeyCode == 36 || macKeyCode == 48 || macKeyCode == 49) {
            continue;
        }
        SCOPED_TRACE(macKeyCode);
        const auto name = live.translatedKeyName(macKeyCode);
        // Asserted, not just expected, because the next line looks into the optional.
        ASSERT_TRUE(name.has_value());
        EXPECT_FALSE(name->isEmpty());
    }
    EXPECT_EQ(live.translatedKeyName(10), std::nullopt);
    // On a US layout, as the X servers used for testing start.
    EXPECT_EQ(HotkeyShortcut::defaultShortcut().displayString(live), QStringLiteral("Ctrl+Alt+P"));
    EXPECT_EQ((HotkeyShortcut{9, HotkeyShortcut::kCommand}.displayString(live)), QStringLiteral("Ctrl+V"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
