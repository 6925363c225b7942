#include "platform/KeyboardLayoutWatcher.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <array>

namespace scrivlet {
namespace {

TEST(KeyboardLayoutWatcher, GroupChangesAndNewKeymapsAreLayoutChanges)
{
    constexpr std::uint8_t kXkb = 85;
    auto event = [](std::uint8_t type, std::uint8_t kind, std::uint8_t group) {
        std::array<std::uint8_t, 32> bytes{};
        bytes[0] = type;
        bytes[1] = kind;
        bytes[13] = group;
        return bytes;
    };
    std::optional<std::uint8_t> group = 0;
    // Modifier state only: same group.
    EXPECT_FALSE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb, 2, 0).data(), kXkb, group));
    EXPECT_TRUE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb, 2, 1).data(), kXkb, group));
    EXPECT_EQ(group, 1);
    // Sent by another client (the high bit set) it counts the same.
    EXPECT_TRUE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb | 0x80, 2, 0).data(), kXkb, group));
    EXPECT_TRUE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb, 0, 0).data(), kXkb, group));  // new keyboard
    EXPECT_TRUE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb, 1, 0).data(), kXkb, group));  // new keymap
    EXPECT_FALSE(KeyboardLayoutWatcher::isLayoutChange(event(kXkb, 3, 5).data(), kXkb, group)); // controls
    EXPECT_FALSE(KeyboardLayoutWatcher::isLayoutChange(event(2, 2, 7).data(), kXkb, group));
    EXPECT_EQ(group, 0);
}

TEST(KeyboardLayoutWatcher, KeyEventsAreRecordedByTheirKeysPosition)
{
    struct Case {
        const char* name;
        quint32 scanCode;
        std::optional<std::uint16_t> keyCode;
    };
    const Case cases[] = {
        {"P", 33, 35},        {"V, never X keycode 9", 55, 9}, {"Escape", 9, 53},
        {"F12", 96, 111},     {"Backspace", 22, 51},           {"Delete", 119, 117},
        {"left Ctrl", 37, std::nullopt}, {"left Shift", 50, std::nullopt}, {"Super", 133, std::nullopt},
        {"no scan code (offscreen)", 0, std::nullopt}, {"out of range", 300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The typed text and Qt key are the layout's: a French layout types A at the Q position.
        const QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, c.scanCode, 0, 0, QStringLiteral("a"));
        EXPECT_EQ(KeyboardLayoutWatcher::keyCode(press), c.keyCode);
    }
}

} // namespace
} // namespace scrivlet
