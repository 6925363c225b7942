#include "views/shell/HotkeyRecorderView.h"

#include "components/AccessibleInterfaces.h"
#include "services/shell/HotkeyRecorder.h"

#include "components/KitTesting.h"
#include "components/LookChecks.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

constexpr std::uint16_t kP = 35;
constexpr std::uint16_t kK = 40;

const HotkeyShortcut::LayoutOperations kUsLayout{[](std::uint16_t code) -> std::optional<QString> {
    if (code == kP) {
        return QStringLiteral("p");
    }
    if (code == kK) {
        return QStringLiteral("k");
    }
    return std::nullopt;
}};

// Keys by position, as the live view reads them from the X key code; modifier
// keys have none.
std::optional<std::uint16_t> keyCodeOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_P: return kP;
    case Qt::Key_K: return kK;
    case Qt::Key_Escape: return HotkeyRecorder::kEscapeKeyCode;
    case Qt::Key_Tab: return 48;
    default: return std::nullopt;
    }
}

class HotkeyRecorderViewTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    HotkeyRecorder recorder{scheduler};
    std::vector<HotkeyShortcut> recorded;
    test::KitWindow window{Appearance::Light};
    QLineEdit* neighbour = nullptr;
    HotkeyRecorderView* view = nullptr;

    void SetUp() override
    {
        // As the application does before it makes any window.
        installAccessibleInterfaces();
        recorder.onShortcutRecorded = [this](const HotkeyShortcut& shortcut) { recorded.push_back(shortcut); };
        recorder.setShortcut(HotkeyShortcut::defaultShortcut());
        view = window.add(new HotkeyRecorderView(recorder, kUsLayout, keyCodeOf));
        neighbour = window.add(new QLineEdit);
        window.window().show();
        QApplication::setActiveWindow(&window.window());
        test::drainPostedEvents();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view->field(), key, modifiers);
    }
};

// A rejection reads in the look its window has now, also after that look
// changed under it.
TEST_F(HotkeyRecorderViewTest, ARejectionReadsAfterTheLookChanges)
{
    QTest::mouseClick(view->field(), Qt::LeftButton);
    press(Qt::Key_P);
    ASSERT_TRUE(view->rejectionLabel()->isVisibleTo(view));
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        ScrivletTheme::applyToWindow(window.window(), appearance);
        const QImage image = window.render(QStringLiteral("hotkey-rejection-switched"), appearance);
        EXPECT_EQ(test::faintTexts(window.window(), image), QStringList());
    }
}

TEST_F(HotkeyRecorderViewTest, RecordsTheNextPressThatHoldsCtrlOrSuperAndShowsRejections)
{
    EXPECT_EQ(view->fieldText(), QStringLiteral("Ctrl+Alt+P"));
    EXPECT_TRUE(view->clearButton()->isVisibleTo(view));

    QTest::mouseClick(view->field(), Qt::LeftButton);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(view->field()->hasFocus());
    EXPECT_EQ(view->fieldText(), QStringLiteral("Type shortcut\u2026"));

    press(Qt::Key_P);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(view->rejectionLabel()->isVisibleTo(view));
    EXPECT_EQ(view->rejectionLabel()->text(), QStringLiteral("Requires Ctrl+ or Super+"));
    // Tab is judged like any other key instead of moving the focus away.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(view->field()->hasFocus());
    EXPECT_TRUE(recorder.isRecording());

    scheduler.advance(2s);
    EXPECT_FALSE(view->rejectionLabel()->isVisibleTo(view));

    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front().keyCode, kK);
    EXPECT_EQ(view->fieldText(), QStringLiteral("Ctrl+Shift+K"));
}

TEST_F(HotkeyRecorderViewTest, KeyboardStartsRecordingAndEscapeOrLosingFocusEndsIt)
{
    view->field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(recorder.isRecording());
    press(Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(view->fieldText(), QStringLiteral("Ctrl+Alt+P"));

    press(Qt::Key_Return);
    EXPECT_TRUE(recorder.isRecording());
    // A modifier alone records nothing and says nothing.
    press(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_FALSE(view->rejectionLabel()->isVisibleTo(view));

    neighbour->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(test::runEventLoopUntil([this] { return !recorder.isRecording(); }));
    EXPECT_TRUE(recorded.empty());
}

// While it records, the press is the recorder's even when the window has a
// shortcut for it: Escape ends the recording and leaves the window open, a
// chord the application uses (Ctrl+W closes, Ctrl+Q quits) is recorded. Once
// it stops recording, the window's shortcuts work again.
TEST_F(HotkeyRecorderViewTest, WhileRecordingTheWindowsShortcutsGetNoKey)
{
    std::map<int, int> triggered;  // by the key combination's number
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_K)}) {
        auto* action = new QAction(&window.window());
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, [&triggered, key] { ++triggered[key.toCombined()]; });
        window.window().addAction(action);
    }
    const struct {
        const char* what;
        QKeyCombination key;
        bool recordsIt;
    } presses[] = {
        {"Escape", Qt::Key_Escape, false},
        {"Ctrl+K", Qt::CTRL | Qt::Key_K, true},
    };
    for (const auto& pressed : presses) {
        SCOPED_TRACE(pressed.what);
        recorded.clear();
        view->field()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(recorder.isRecording());
        press(pressed.key.key(), pressed.key.keyboardModifiers());
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(recorded.size(), pressed.recordsIt ? 1u : 0u);
        EXPECT_EQ(triggered[pressed.key.toCombined()], 0) << "the window's shortcut took the press";
        EXPECT_TRUE(view->field()->hasFocus());

        press(pressed.key.key(), pressed.key.keyboardModifiers());
        EXPECT_EQ(triggered[pressed.key.toCombined()], 1) << "the window's shortcut no longer works";
    }
}

// Assistive tools read the field as a button (Space starts recording) with
// what it shows: the shortcut, or the prompt to type one while it records.
TEST_F(HotkeyRecorderViewTest, AssistiveToolsReadTheFieldAsAButtonWithWhatItShows)
{
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view->field());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Global shortcut"));
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("Ctrl+Alt+P"));
    view->field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("Type shortcut\u2026"));
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(read->text(QAccessible::Description), QStringLiteral("Ctrl+K"));
}

TEST_F(HotkeyRecorderViewTest, ClearButtonEmptiesTheFieldAndReportsTheDefault)
{
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_EQ(view->fieldText(), QStringLiteral("Click to record"));
    EXPECT_FALSE(view->clearButton()->isVisibleTo(view));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front(), HotkeyShortcut::defaultShortcut());
}

// Clearing by keys hides the button: Qt would pass the keys on to the line
// beside it, where the next key types. They come back to the button once the
// default shows it again, else they go to the field.
TEST_F(HotkeyRecorderViewTest, ClearedByKeysLeavesThemOnTheButtonOrTheField)
{
    const struct {
        const char* name;
        bool defaultShowsIt;
    } cases[] = {{"the default applied at once", true}, {"no shortcut shown", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        recorder.setShortcut(HotkeyShortcut::defaultShortcut());
        recorder.onShortcutRecorded = [this, shows = row.defaultShowsIt](const HotkeyShortcut& shortcut) {
            if (shows) {
                recorder.setShortcut(shortcut);
            }
        };
        test::drainPostedEvents();
        view->clearButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->clearButton(), Qt::Key_Space);
        test::drainPostedEvents();
        EXPECT_EQ(QApplication::focusWidget(),
                  row.defaultShowsIt ? static_cast<QWidget*>(view->clearButton()) : view->field());
    }
}

TEST(HotkeyRecorderViewRender, EachStateInBothAppearances)
{
    for (const Appearance appearance : test::kAppearances) {
        test::FakeClock clock;
        test::ManualScheduler scheduler{clock};
        HotkeyRecorder shown{scheduler};
        shown.setShortcut(HotkeyShortcut::defaultShortcut());
        HotkeyRecorder recording{scheduler};
        recording.beginRecording();
        recording.handleKeyDown(kP, Qt::NoModifier);
        HotkeyRecorder empty{scheduler};

        test::KitWindow window(appearance);
        window.add(new HotkeyRecorderView(shown, kUsLayout, keyCodeOf));
        auto* rejecting = window.add(new HotkeyRecorderView(recording, kUsLayout, keyCodeOf));
        window.add(new HotkeyRecorderView(empty, kUsLayout, keyCodeOf));
        const QImage image = window.render(QStringLiteral("hotkey-recorder"), appearance, QSize(420, 150));
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(rejecting->rejectionLabel()->text(), QStringLiteral("Requires Ctrl+ or Super+"));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
