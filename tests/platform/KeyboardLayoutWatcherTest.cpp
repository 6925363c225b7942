/*
 * Checks which raw XKB events count as a layout change, which key position a Qt key event is
 * recorded under, and whether a real keymap change reaches the watcher's signal. The first two
 * work on events built by hand. The last needs an X server and is split in two: one test starts
 * this program again as a child with an environment variable set, and the child test, which skips
 * without that variable, changes the display's layout and waits for the signal.
 */
#include "platform/KeyboardLayoutWatcher.h"

#include "foundation/ChildProcess.h"
#include "support/ProcessChecks.h"
#include "support/EventLoop.h"

#include <QFileInfo>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <array>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(KeyboardLayoutWatcher, GroupChangesAndNewKeymapsAreLayoutChanges)
{
    // The X server assigns the XKB extension its event code at run time, so isLayoutChange() takes
    // it as an argument; the value here is just an example.
    constexpr std::uint8_t kXkb = 85;
    auto event = [](std::uint8_t type, std::uint8_t kind, std::uint8_t group) {
        std::array<std::uint8_t, 32> bytes{};
        bytes[0] = type;
        bytes[1] = kind;
        bytes[13] = group;
        return bytes;
    };
    // The last group seen, read and updated by the calls below, so their order matters: group 1 is
    // a change after 0, and going back to 0 is one again.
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
    // Type 2 is not the XKB code, so the event is refused although its other bytes look like a
    // move to group 7.
    EXPECT_FALSE(KeyboardLayoutWatcher::isLayoutChange(event(2, 2, 7).data(), kXkb, group));
    // Neither the 5 nor the 7 of the refused events was stored; a stored one would make the next
    // real event look like a change.
    EXPECT_EQ(group, 0);
}

TEST(KeyboardLayoutWatcher, KeyEventsAreRecordedByTheirKeysPosition)
{
    struct Case {
        const char* name;
        quint32 scanCode;
        std::optional<std::uint16_t> keyCode;
    };
    // Codes beyond eight bits must be refused, not cut down: 300 would become 44, the X keycode of
    // J. Modifiers have a position but are no shortcut key, so they give nothing.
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

constexpr const char* kLiveChildVariable = "SCRIVLET_XKB_WATCHER_CHILD";

ChildRun runSetxkbmap(const QStringList& arguments)
{
    // The child gets this process's environment and so talks to the same display. The time limit
    // keeps a hanging server from blocking the test.
    ChildRunOptions options;
    options.timeout = std::chrono::seconds(30);
    return runChild({QStringLiteral("/usr/bin/setxkbmap"), arguments, currentEnvironment(), {}}, options);
}

// Run in a child process on the X server by the test below; the display's
// own layout is put back afterwards.
TEST(KeyboardLayoutWatcherChild, SeesANewLayout)
{
    if (!qEnvironmentVariableIsSet(kLiveChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    const ChildRun query = runSetxkbmap({QStringLiteral("-query")});
    ASSERT_TRUE(query.termination && query.termination->isExit(0));
    QString original;
    for (const QByteArray& line : query.output.data.split('\n')) {
        if (line.startsWith("layout:")) {
            // Seven characters make up "layout:", and the padding behind them is trimmed. A list
            // such as us,de stays whole and can be handed back as it is.
            original = QString::fromUtf8(line.mid(7)).trimmed();
        }
    }
    ASSERT_FALSE(original.isEmpty());
    // Setting the layout already in use might change nothing, so the other one of the pair is
    // chosen: de becomes us, anything else becomes de.
    const QString other = original == QStringLiteral("de") ? QStringLiteral("us") : QStringLiteral("de");

    KeyboardLayoutWatcher watcher;
    int changes = 0;
    QObject::connect(&watcher, &KeyboardLayoutWatcher::keyboardLayoutDidChange, [&changes] { ++changes; });
    ASSERT_TRUE(runSetxkbmap({other}).termination->isExit(0));
    // The signal needs a running event loop. The check is an EXPECT, so the original layout is put
    // back even if no change was seen.
    EXPECT_TRUE(test::runEventLoopUntil([&changes] { return changes > 0; }, std::chrono::seconds(20)));
    runSetxkbmap({QStringLiteral("-layout"), original});
}

TEST(KeyboardLayoutWatcher, OnAnXServerALayoutChangeIsSeen)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QFileInfo::exists(QStringLiteral("/usr/bin/setxkbmap"))) {
        GTEST_SKIP() << "needs an X display and setxkbmap";
    }
    test::expectPassesInXChild(QStringLiteral("KeyboardLayoutWatcherChild.SeesANewLayout"), kLiveChildVariable,
                               std::chrono::seconds(90));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
