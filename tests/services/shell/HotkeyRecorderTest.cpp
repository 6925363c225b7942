/*
 * Drives a HotkeyRecorder with a fake clock and a manual scheduler, so that time passes only when
 * a test moves it on. The fixture gives the recorder the default shortcut and collects in recorded
 * what it reports through onShortcutRecorded. A test then begins recording, feeds key codes with
 * Qt modifiers to handleKeyDown, and compares the shortcut, the recording state, the rejection
 * message and the reports. Advancing the scheduler runs the delayed clearing of that message.
 */
#include "services/shell/HotkeyRecorder.h"

#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

constexpr std::uint16_t kP = 35;
constexpr std::uint16_t kDelete = 51;
constexpr std::uint16_t kForwardDelete = 117;
const QString kRejection = QStringLiteral("Requires Ctrl+ or Super+");

// Names only kP and knows no other code, so the expected texts do not depend on the keyboard of
// the machine that runs the tests.
const HotkeyShortcut::LayoutOperations kUsLayout{[](std::uint16_t code) -> std::optional<QString> {
    return code == kP ? std::optional<QString>(QStringLiteral("p")) : std::nullopt;
}};

class HotkeyRecorderTest : public ::testing::Test {
protected:
    // The order matters: the scheduler is built from the clock and the recorder from the
    // scheduler, so each comes before its user and is destroyed after it.
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    HotkeyRecorder recorder{scheduler};
    std::vector<HotkeyShortcut> recorded;

    void SetUp() override
    {
        recorder.onShortcutRecorded = [this](const HotkeyShortcut& shortcut) { recorded.push_back(shortcut); };
        // Setting a shortcut from outside is not reported: tests that never record one expect
        // recorded to be empty.
        recorder.setShortcut(HotkeyShortcut::defaultShortcut());
    }
};

TEST_F(HotkeyRecorderTest, FieldTextFollowsTheStateAndTheLayout)
{
    EXPECT_EQ(recorder.displayText(kUsLayout), QStringLiteral("Ctrl+Alt+P"));
    recorder.beginRecording();
    EXPECT_EQ(recorder.displayText(kUsLayout), QStringLiteral("Type shortcut\u2026"));
    recorder.cancelRecording();
    recorder.setShortcut(std::nullopt);
    EXPECT_EQ(recorder.displayText(kUsLayout), QStringLiteral("Click to record"));

    int changes = 0;
    QObject::connect(&recorder, &HotkeyRecorder::changed, [&changes] { ++changes; });
    // The shortcut stays the same, but its text may read differently under the new layout, so
    // observers are told once.
    recorder.keyboardLayoutDidChange();
    EXPECT_EQ(recorder.keyboardLayoutRevision(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(HotkeyRecorderTest, KeyPressesAreJudgedByTheirModifiers)
{
    struct Case {
        const char* name;
        std::uint16_t key;
        Qt::KeyboardModifiers modifiers;
        std::optional<HotkeyShortcut> accepted;
    };
    // Control or Meta makes a press acceptable; Alt and Shift only add to it. Qt's Control becomes
    // kCommand and Meta becomes kControl, so Super+P is expected as kP with kControl, and
    // Ctrl+Shift+P as kP with kCommand and kShift.
    const std::vector<Case> cases = {
        {"P alone", kP, Qt::NoModifier, std::nullopt},
        {"Alt+Shift+P", kP, Qt::AltModifier | Qt::ShiftModifier, std::nullopt},
        {"Super+P", kP, Qt::MetaModifier, HotkeyShortcut{kP, HotkeyShortcut::kControl}},
        {"Ctrl+Alt+P", kP, Qt::ControlModifier | Qt::AltModifier, HotkeyShortcut::defaultShortcut()},
        {"Ctrl+Shift+P, keypad flag dropped", kP, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier,
         HotkeyShortcut{kP, HotkeyShortcut::kCommand | HotkeyShortcut::kShift}},
        {"Backspace alone", kDelete, Qt::NoModifier, std::nullopt},
        {"Ctrl+Backspace", kDelete, Qt::ControlModifier, HotkeyShortcut{kDelete, HotkeyShortcut::kCommand}},
        {"Ctrl+Delete", kForwardDelete, Qt::ControlModifier, HotkeyShortcut{kForwardDelete, HotkeyShortcut::kCommand}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.setShortcut(std::nullopt);
        recorded.clear();
        recorder.beginRecording();
        recorder.handleKeyDown(c.key, c.modifiers);
        if (c.accepted) {
            EXPECT_FALSE(recorder.isRecording());
            EXPECT_EQ(recorder.shortcut(), c.accepted);
            EXPECT_EQ(recorded, std::vector<HotkeyShortcut>{*c.accepted});
            EXPECT_EQ(recorder.rejectionMessage(), std::nullopt);
        } else {
            EXPECT_TRUE(recorder.isRecording());
            EXPECT_EQ(recorder.shortcut(), std::nullopt);
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(recorder.rejectionMessage(), kRejection);
        }
        recorder.cancelRecording();
        // Runs any clearing that a rejection has scheduled, so that nothing from one case is left
        // waiting in the next.
        scheduler.advance(2s);
    }
}

TEST_F(HotkeyRecorderTest, EscapeModifierKeysAndFocusLossEndOrKeepRecordingWithoutChange)
{
    // Escape ends recording whatever is held.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        recorder.beginRecording();
        recorder.handleKeyDown(HotkeyRecorder::kEscapeKeyCode, modifiers);
        EXPECT_FALSE(recorder.isRecording());
    }
    recorder.beginRecording();
    // A modifier key alone (no key position of a shortcut key).
    recorder.handleKeyDown(std::nullopt, Qt::ControlModifier);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.rejectionMessage(), std::nullopt);
    recorder.cancelRecording();
    EXPECT_FALSE(recorder.isRecording());
    // Keys while not recording are not taken.
    recorder.handleKeyDown(kP, Qt::ControlModifier);
    EXPECT_EQ(recorder.shortcut(), HotkeyShortcut::defaultShortcut());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(HotkeyRecorderTest, TheMessageGoesTwoSecondsAfterTheFirstRejection)
{
    recorder.beginRecording();
    recorder.handleKeyDown(kP, Qt::NoModifier);
    scheduler.advance(1500ms);
    // This second rejection does not restart the two seconds: the message goes at 1500 + 500 =
    // 2000 ms, only 500 ms after it.
    recorder.handleKeyDown(kP, Qt::ShiftModifier);
    EXPECT_EQ(recorder.rejectionMessage(), kRejection);
    scheduler.advance(500ms);
    EXPECT_EQ(recorder.rejectionMessage(), std::nullopt);
    EXPECT_TRUE(recorder.isRecording());

    // A new click clears the message at once.
    recorder.handleKeyDown(kP, Qt::NoModifier);
    recorder.beginRecording();
    EXPECT_EQ(recorder.rejectionMessage(), std::nullopt);
}

TEST_F(HotkeyRecorderTest, ClearingEmptiesTheFieldAndReportsTheDefaultUnlessTheOwnerClears)
{
    // Without an onClear the field becomes empty, while the owner is told the default shortcut.
    recorder.clearShortcut();
    EXPECT_EQ(recorder.shortcut(), std::nullopt);
    EXPECT_EQ(recorded, std::vector<HotkeyShortcut>{HotkeyShortcut::defaultShortcut()});

    recorder.setShortcut(HotkeyShortcut{kP, HotkeyShortcut::kCommand});
    int ownerClears = 0;
    // With onClear set, the recorder leaves the clearing to it: the shortcut stays, and recorded
    // still holds just the one report from before.
    recorder.onClear = [&ownerClears] { ++ownerClears; };
    recorder.clearShortcut();
    EXPECT_EQ(ownerClears, 1);
    EXPECT_EQ(recorder.shortcut(), (HotkeyShortcut{kP, HotkeyShortcut::kCommand}));
    EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(HotkeyRecorderTest, APendingClearingOutlivesTheRecorderHarmlessly)
{
    auto shortLived = std::make_unique<HotkeyRecorder>(scheduler);
    shortLived->beginRecording();
    shortLived->handleKeyDown(kP, Qt::NoModifier);
    // The rejection has scheduled a clearing for two seconds later, and the advance below makes it
    // due with the recorder gone. There is no value to compare: the point is that the callback
    // must not touch the destroyed object.
    shortLived.reset();
    scheduler.advance(2s);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
