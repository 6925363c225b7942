/*
 * Drives PalettePanelMonitors without a real desktop: the fixture's hooks write to plain members,
 * a fake stands in for desktop presses, and QWindow objects receive synthetic Qt events. Clicks
 * and keys inside the application go through QCoreApplication::sendEvent, which delivers
 * synchronously, so a test can read the hide count and the reported modifiers straight after the
 * call. Desktop presses run the callback that the fake holds between a successful start and the
 * next stop. The monitors have to be installed before input is sent. Two further tests cover
 * XInputMonitor: its button filter and its refusal to start off X11.
 */
#include "platform/PalettePanelMonitors.h"
#include "platform/XInputMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Presses from the desktop, delivered by hand.
class FakeDesktopPresses final : public GlobalButtonPresses {
public:
    bool start(std::function<void()> pressed) override
    {
        // Counted before the availability check, so a refused start still shows in the counter
        // while no callback is stored.
        ++starts;
        if (!available) {
            return false;
        }
        pressed_ = std::move(pressed);
        return true;
    }
    void stop() override
    {
        ++stops;
        // Dropping the callback makes press() return false from here on, which is how a test sees
        // that nobody listens any more.
        pressed_ = nullptr;
    }
    // True when someone listened.
    bool press()
    {
        if (!pressed_) {
            return false;
        }
        pressed_();
        return true;
    }

    bool available = true;
    int starts = 0;
    int stops = 0;

private:
    std::function<void()> pressed_;
};

class PalettePanelMonitorsTest : public ::testing::Test {
protected:
    PalettePanelMonitorsTest()
    {
        // The rectangles do not overlap: the panel spans x 100 to 779 and y 100 to 399, the other
        // window starts at x 900, the popup at y 420 and the icon at x 1200. The popup therefore
        // belongs to the panel through its transient parent alone, not by position.
        panel.setGeometry(100, 100, 680, 300);
        other.setGeometry(900, 100, 200, 200);
        popup.setTransientParent(&panel);
        popup.setGeometry(120, 420, 100, 100);
        statusItem.setGeometry(1200, 0, 24, 24);
        PalettePanelMonitors::Hooks hooks;
        hooks.panel = [this] { return &panel; };
        hooks.choosingRepository = [this] { return choosing; };
        hooks.hide = [this] { ++hides; };
        hooks.modifiersChanged = [this](Qt::KeyboardModifiers m) { modifiers.push_back(m); };
        hooks.pointer = [this] { return pointerAt; };
        // Decides by global position, so it serves window clicks and desktop presses alike: a
        // click at local (5, 5) in the icon's window is (1205, 5) on the screen, inside the 24 by
        // 24 icon.
        hooks.hidesItself = [this](QPointF at) { return QRectF(statusItem.geometry()).contains(at); };
        monitors = std::make_unique<PalettePanelMonitors>(std::move(hooks), &desktop);
    }

    void click(QWindow& window)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), window.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
    }

    void key(QWindow& window, QEvent::Type type, int code, Qt::KeyboardModifiers held)
    {
        QKeyEvent event(type, code, held);
        QCoreApplication::sendEvent(&window, &event);
    }

    QWindow panel;
    QWindow other;
    QWindow popup;
    // The status item's icon: its menu hides the palette once it closes.
    QWindow statusItem;
    FakeDesktopPresses desktop;
    bool choosing = false;
    int hides = 0;
    QPointF pointerAt{5, 5};
    std::vector<Qt::KeyboardModifiers> modifiers;
    // Declared last so that it is destroyed first, while the windows, counters and fake that its
    // hooks and pointer refer to still exist.
    std::unique_ptr<PalettePanelMonitors> monitors;
};

TEST_F(PalettePanelMonitorsTest, PressesInThisApplicationHideUnlessInThePanelOrOnTheStatusItem)
{
    struct Case {
        const char* name;
        QWindow* target;
        bool choosing;
        int hides;
    };
    monitors->install();
    const std::vector<Case> cases = {
        {"in the panel", &panel, false, 0},
        {"in the panel's own popup", &popup, false, 0},
        {"in another window", &other, false, 1},
        {"on the status item", &statusItem, false, 0},
        {"in another window while the folder chooser is open", &other, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hides = 0;
        choosing = c.choosing;
        click(*c.target);
        EXPECT_EQ(hides, c.hides);
    }
}

TEST_F(PalettePanelMonitorsTest, PressesOnTheDesktopHideUnlessInsideThePanelOrOnTheStatusItem)
{
    panel.show();
    monitors->install();
    ASSERT_TRUE(monitors->globalInstalled());
    struct Case {
        const char* name;
        QPointF pointer;
        bool choosing;
        int hides;
    };
    // Read after show(), when the platform may have moved or framed the window, so the point lies
    // inside wherever the panel ended up.
    const QPointF inside = panel.frameGeometry().center();
    const std::vector<Case> cases = {
        {"elsewhere", {5, 5}, false, 1},
        {"inside the panel", inside, false, 0},
        {"on the status item", QRectF(statusItem.geometry()).center(), false, 0},
        {"elsewhere while the folder chooser is open", {5, 5}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hides = 0;
        pointerAt = c.pointer;
        choosing = c.choosing;
        // Without this check the cases that expect 0 hides would also pass for a press that
        // reached no listener.
        ASSERT_TRUE(desktop.press());
        EXPECT_EQ(hides, c.hides);
    }
    panel.hide();
}

TEST_F(PalettePanelMonitorsTest, InstallReplacesAndRemoveForgetsEveryMonitor)
{
    monitors->install();
    monitors->install();
    EXPECT_EQ(desktop.starts, 2);
    // The second install gives up the first listener before it starts another: two starts against
    // one stop leave one listener, which remove() then brings to two stops.
    EXPECT_EQ(desktop.stops, 1);
    EXPECT_TRUE(monitors->localInstalled());

    monitors->remove();
    EXPECT_EQ(desktop.stops, 2);
    EXPECT_FALSE(monitors->localInstalled());
    EXPECT_FALSE(monitors->globalInstalled());
    click(other);
    EXPECT_FALSE(desktop.press());
    key(panel, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(modifiers.empty());

    // Removing twice stops nothing twice.
    monitors->remove();
    EXPECT_EQ(desktop.stops, 2);
}

TEST_F(PalettePanelMonitorsTest, WithoutDesktopPressesTheLocalMonitorStillWorks)
{
    desktop.available = false;
    monitors->install();
    EXPECT_FALSE(monitors->globalInstalled());
    EXPECT_TRUE(monitors->localInstalled());
    click(other);
    EXPECT_EQ(hides, 1);
    monitors->remove();
    // A start that returned false is not paired with a stop.
    EXPECT_EQ(desktop.stops, 0);
}

TEST_F(PalettePanelMonitorsTest, ModifierChangesInThePanelReachTheLauncher)
{
    monitors->install();
    struct Case {
        const char* name;
        QWindow* target;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers held;
        std::vector<Qt::KeyboardModifiers> reported;
    };
    // The held modifiers go into the event as they are, and the report must add or take away the
    // key itself: releasing Ctrl with Ctrl and Shift held reports Shift, pressing Alt with nothing
    // held reports Alt.
    const std::vector<Case> cases = {
        {"Ctrl released alone", &panel, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, {Qt::NoModifier}},
        {"Ctrl released, Shift still held", &panel, QEvent::KeyRelease, Qt::Key_Control,
         Qt::ControlModifier | Qt::ShiftModifier, {Qt::ShiftModifier}},
        {"Alt pressed", &panel, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, {Qt::AltModifier}},
        {"a letter is no modifier change", &panel, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, {}},
        {"another window", &other, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modifiers.clear();
        key(*c.target, c.type, c.key, c.held);
        EXPECT_EQ(modifiers, c.reported);
    }
}

TEST(XInputMonitor, WheelStepsAreNotPresses)
{
    struct Case {
        std::uint32_t button;
        bool press;
    };
    // X11 reports wheel steps as buttons 4 to 7, so these must not count as presses, while the
    // side buttons 8 and 9 do; 0 is no button.
    for (const auto& c : std::vector<Case>{{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false},
                                           {7, false}, {8, true}, {9, true}, {0, false}}) {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(XInputMonitor::isButtonPress(c.button), c.press);
    }
}

TEST(XInputMonitor, UnavailableWithoutAnX11Connection)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        GTEST_SKIP() << "runs on an X11 display";
    }
    XInputMonitor monitor;
    bool called = false;
    EXPECT_FALSE(monitor.start([&] { called = true; }));
    // Follows a start that failed, so stop() has to cope with having nothing to undo.
    monitor.stop();
    EXPECT_FALSE(called);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
