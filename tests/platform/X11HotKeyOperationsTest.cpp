/*
 * Checks the X11 side of the hot keys, first with tables and then on a live server. The tables
 * cover the modifier mapping, whether a key press is the hot key, and which focus events mean that
 * the keys really moved. The live part runs in a child process, where a second xcb connection
 * plays a rival client and hand-built events go through Qt's native event filters as the server's
 * own would.
 */
#include "platform/X11HotKeyOperations.h"

#include "support/ProcessChecks.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(X11HotKeyOperations, CarbonModifiersMapToTheLinuxKeys)
{
    struct Case {
        std::uint32_t carbon;
        std::uint16_t x;
    };
    // Command takes X's Control, so Carbon's own Control has to go elsewhere, to Mod4. The default
    // shortcut comes out as Control plus Mod1, the rows of Command and Option joined.
    const Case cases[] = {
        {0, 0},
        {HotkeyShortcut::kCommand, X11HotKeyOperations::kControlMask},
        {HotkeyShortcut::kOption, X11HotKeyOperations::kMod1Mask},
        {HotkeyShortcut::kControl, X11HotKeyOperations::kMod4Mask},
        {HotkeyShortcut::kShift, X11HotKeyOperations::kShiftMask},
        {HotkeyShortcut::defaultShortcut().modifierFlags,
         X11HotKeyOperations::kControlMask | X11HotKeyOperations::kMod1Mask},
        // Bits this system never sets (caps lock 0x400, right-hand variants) grab nothing more.
        {0x400 | 0x2000 | 0x4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.carbon);
        EXPECT_EQ(X11HotKeyOperations::xModifiers(c.carbon), c.x);
    }
}

TEST(X11HotKeyOperations, WithoutAnX11ConnectionEveryRegistrationFails)
{
    // The test application runs offscreen, as under Wayland the grab has no X server.
    auto operations = X11HotKeyOperations::live();
    EXPECT_EQ(operations.installHandler([](HotkeyService::HotKeyID, HotkeyService::HotKeyRef) {
        return HotkeyService::kNoErr;
    }),
              X11HotKeyOperations::kUnimplementedErr);
    const auto [status, reference] =
        operations.registerHotKey(HotkeyShortcut::defaultShortcut(), {HotkeyService::kSignature, 1}, 1);
    EXPECT_EQ(status, X11HotKeyOperations::kUnimplementedErr);
    EXPECT_FALSE(reference.has_value());

    // The service hands the same status on as its result, and shutting it down still succeeds with
    // nothing registered.
    HotkeyService service(X11HotKeyOperations::live());
    EXPECT_EQ(service.registerShortcut(HotkeyService::Action::quickImprove, HotkeyShortcut::defaultShortcut()),
              HotkeyService::RegistrationResult::failed(X11HotKeyOperations::kUnimplementedErr));
    EXPECT_TRUE(service.shutdown());
}

TEST(X11HotKeyOperations, APressCountsOnceWhereverTheGrabReportsIt)
{
    using Kind = X11HotKeyOperations::PressKind;
    using Press = X11HotKeyOperations::KeyPress;
    constexpr std::uint32_t kRoot = 0x100;
    constexpr std::uint32_t kOwn = 0x2a00007;    // one of our windows
    constexpr std::uint32_t kOther = 0x1e00003;  // another client's window
    constexpr std::uint8_t kP = 33;
    constexpr std::uint16_t kCtrlAlt = X11HotKeyOperations::kControlMask | X11HotKeyOperations::kMod1Mask;
    struct Case {
        const char* what;
        Press press;
        Kind kind;
    };
    // The rows go through the conditions one by one. A press must be reported to the grabbed root
    // or to a window of ours: 0x200 is a root window too, but not the grabbed 0x100. In X's masks
    // Control and Mod1 make 12, so a state of 12 + 2 + 16 + 256 = 286 still matches, while adding
    // Shift does not. A press that matches while the key is already held is a repeat.
    const Case cases[] = {
        {"another application has the keys: reported to the root window",
         {.event = kRoot, .root = kRoot, .keycode = kP, .state = kCtrlAlt}, Kind::hotKey},
        {"our own window has the keys: reported to it",
         {.event = kOwn, .root = kRoot, .keycode = kP, .state = kCtrlAlt, .ownWindow = true}, Kind::hotKey},
        {"locks and mouse buttons held do not matter",
         {.event = kOwn, .root = kRoot, .keycode = kP, .state = kCtrlAlt | 2 | 16 | 256, .ownWindow = true},
         Kind::hotKey},
        {"held down, it repeats into our window",
         {.event = kOwn, .root = kRoot, .keycode = kP, .state = kCtrlAlt, .ownWindow = true, .keyHeld = true},
         Kind::repeat},
        {"held down, it repeats on the root window",
         {.event = kRoot, .root = kRoot, .keycode = kP, .state = kCtrlAlt, .keyHeld = true}, Kind::repeat},
        {"another client's window", {.event = kOther, .root = kRoot, .keycode = kP, .state = kCtrlAlt}, Kind::other},
        {"another screen", {.event = 0x200, .root = 0x200, .keycode = kP, .state = kCtrlAlt}, Kind::other},
        {"another key", {.event = kOwn, .root = kRoot, .keycode = 24, .state = kCtrlAlt, .ownWindow = true},
         Kind::other},
        {"a modifier more",
         {.event = kOwn, .root = kRoot, .keycode = kP, .state = kCtrlAlt | X11HotKeyOperations::kShiftMask,
          .ownWindow = true},
         Kind::other},
        {"a modifier less",
         {.event = kRoot, .root = kRoot, .keycode = kP, .state = X11HotKeyOperations::kControlMask}, Kind::other},
        {"plain P typed into our window", {.event = kOwn, .root = kRoot, .keycode = kP, .ownWindow = true},
         Kind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last three arguments describe the grab: its root window, keycode and modifiers.
        EXPECT_EQ(X11HotKeyOperations::classifyPress(c.press, kRoot, kP, kCtrlAlt), c.kind);
    }
}

TEST(X11HotKeyOperations, OnlyAFocusEventOutsideAGrabsStartAndEndMovesTheKeys)
{
    struct Case {
        const char* what;
        std::uint8_t mode;
        bool moved;
    };
    // A key grab makes the server send focus events at its start and end although the keys stay
    // where they were. WhileGrabbed is easily taken for one of these, but it reports a real move
    // that happened during a grab.
    const Case cases[] = {
        {"activated, clicked or closed", X11HotKeyOperations::kNotifyNormal, true},
        {"moved while the hot key is held", X11HotKeyOperations::kNotifyWhileGrabbed, true},
        {"the hot key pressed: its grab starts", X11HotKeyOperations::kNotifyGrab, false},
        {"the hot key let go: its grab ends", X11HotKeyOperations::kNotifyUngrab, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(X11HotKeyOperations::focusMoved(c.mode), c.moved);
    }
}

// Tells the child that it is the live run. In a plain run of the suite it is unset, and the
// child's test skips itself.
constexpr const char* kLiveChildVariable = "SCRIVLET_X11_HOTKEY_CHILD";

// Whether another client can grab the key on the root window now; releases it again.
bool otherClientCanGrab(xcb_connection_t* connection, xcb_keycode_t keycode, std::uint16_t modifiers)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The checked request waits for the server's answer. X refuses a grab of a key and modifiers
    // that another client already holds on the same window, so an error here means that the
    // combination is taken.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    // Freed before it is tested below, which is fine because just the pointer is compared with
    // null. Freeing null does nothing.
    std::free(error);
    if (!error) {
        // Without this the probe itself would hold the key and get in the way of later
        // registrations.
        xcb_ungrab_key(connection, keycode, root, modifiers);
        xcb_flush(connection);
    }
    return !error;
}

// A key event as the X server delivers a grabbed key: to the root window
// unless `window` is given; whether the application's filter took it.
bool deliverKey(std::uint8_t type, xcb_keycode_t keycode, std::uint16_t state, xcb_window_t window = XCB_NONE)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Serves for releases as well: xcb gives both events the same layout, and response_type tells
    // them apart.
    xcb_key_press_event_t press{};
    press.response_type = type;
    press.detail = keycode;
    press.root = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data->root;
    press.event = window == XCB_NONE ? press.root : window;
    press.state = state;
    qintptr result = 0;
    // The name is the one Qt uses for xcb events, and filters check it before they read the
    // message. True means that a filter took the event, so the toolkit would not see it.
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
}

// A press and its release.
bool deliverPress(xcb_keycode_t keycode, std::uint16_t state, xcb_window_t window = XCB_NONE)
{
    const bool taken = deliverKey(XCB_KEY_PRESS, keycode, state, window);
    // Without the release the key would count as held, and the next press would be a repeat. The
    // result is that of the press alone.
    deliverKey(XCB_KEY_RELEASE, keycode, state, window);
    return taken;
}

// A focus event on `window` as the X server reports it; whether the
// application's filter took it from the toolkit.
bool deliverFocus(std::uint8_t type, std::uint8_t mode, xcb_window_t window)
{
    // Stands for focus out as well, since xcb defines both events with one layout.
    xcb_focus_in_event_t focus{};
    focus.response_type = type;
    focus.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
    focus.event = window;
    focus.mode = mode;
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &focus, &result);
}

// Run in a child process on the X server by the test below.
TEST(X11HotKeyChild, GrabsOnTheRootWindow)
{
    if (!qEnvironmentVariableIsSet(kLiveChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    constexpr std::uint16_t kCtrlAlt = X11HotKeyOperations::kControlMask | X11HotKeyOperations::kMod1Mask;
    constexpr xcb_keycode_t kQ = 24;
    constexpr xcb_keycode_t kP = 33;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // The rival takes Ctrl+Alt+Q first, so that our registration of the same keys has something to
    // collide with.
    xcb_grab_key(other, 1, root, kCtrlAlt, kQ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // A round trip, so the grab is in place before ours is tried.
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    HotkeyService service(X11HotKeyOperations::live());
    int presses = 0;
    service.onHotkeyPressed = [&presses] { ++presses; };
    // Key 12 in the shortcut's numbering is the key the rival grabbed as X keycode 24.
    const HotkeyShortcut ctrlAltQ{12, HotkeyShortcut::kCommand | HotkeyShortcut::kOption};
    EXPECT_EQ(service.registerShortcut(HotkeyService::Action::quickImprove, ctrlAltQ),
              HotkeyService::RegistrationResult::failed(X11HotKeyOperations::kHotKeyExistsErr));
    EXPECT_TRUE(service.registerShortcut(HotkeyShortcut::defaultShortcut()));
    // Every lock variant is ours.
    for (const std::uint16_t lock : {0, 2, 16, 18}) {
        SCOPED_TRACE(lock);
        EXPECT_FALSE(otherClientCanGrab(other, kP, kCtrlAlt | lock));
        EXPECT_TRUE(deliverPress(kP, kCtrlAlt | lock));
    }
    EXPECT_EQ(presses, 4);
    // One modifier too many: the event is left to the toolkit and the count stays at 4.
    EXPECT_FALSE(deliverPress(kP, kCtrlAlt | X11HotKeyOperations::kShiftMask));
    EXPECT_EQ(presses, 4);

    // While our own window has the keys, the grab reports the press to it.
    QWindow own;
    // Makes the native window without showing it, so that winId() names a real X window.
    own.create();
    EXPECT_TRUE(deliverPress(kP, kCtrlAlt, static_cast<xcb_window_t>(own.winId())));
    EXPECT_EQ(presses, 5);
    // Plain P has to reach the window, or nobody could type it there.
    EXPECT_FALSE(deliverPress(kP, 0, static_cast<xcb_window_t>(own.winId())));
    // Held down, the key repeats: one press until it is let go.
    EXPECT_TRUE(deliverKey(XCB_KEY_PRESS, kP, kCtrlAlt, static_cast<xcb_window_t>(own.winId())));
    // A repeat is still taken, so the window does not see it, but it is not counted. Three presses
    // without a release, the last one on the root window, move the count from 5 to 6.
    EXPECT_TRUE(deliverKey(XCB_KEY_PRESS, kP, kCtrlAlt, static_cast<xcb_window_t>(own.winId())));
    EXPECT_TRUE(deliverKey(XCB_KEY_PRESS, kP, kCtrlAlt));
    EXPECT_EQ(presses, 6);
    deliverKey(XCB_KEY_RELEASE, kP, kCtrlAlt);
    // The release before this made the key ready again, so this press is a new one and the count
    // becomes 7.
    EXPECT_TRUE(deliverPress(kP, kCtrlAlt, static_cast<xcb_window_t>(own.winId())));
    EXPECT_EQ(presses, 7);

    // The window that had the keys before the press is not activated again
    // as the press's grab ends; a real move of the keys reaches the toolkit.
    const auto ownId = static_cast<xcb_window_t>(own.winId());
    // Taken means hidden from the toolkit. The pair caused by the grab is swallowed, while the two
    // events after it pass through.
    EXPECT_TRUE(deliverFocus(XCB_FOCUS_OUT, XCB_NOTIFY_MODE_GRAB, ownId));
    EXPECT_TRUE(deliverFocus(XCB_FOCUS_IN, XCB_NOTIFY_MODE_UNGRAB, ownId));
    EXPECT_FALSE(deliverFocus(XCB_FOCUS_OUT, XCB_NOTIFY_MODE_NORMAL, ownId));
    EXPECT_FALSE(deliverFocus(XCB_FOCUS_IN, XCB_NOTIFY_MODE_WHILE_GRABBED, ownId));

    EXPECT_TRUE(service.shutdown());
    // Shutdown has to undo two things: the grab on the server, so that the rival gets the key, and
    // the event filter, so that a press is no longer taken.
    EXPECT_TRUE(otherClientCanGrab(other, kP, kCtrlAlt));
    EXPECT_FALSE(deliverPress(kP, kCtrlAlt));
    xcb_disconnect(other);
}

TEST(X11HotKeyOperations, OnAnXServerTheShortcutIsGrabbedOnTheRootWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display";
    }
    // A child process is needed because this one runs offscreen and has no X11 connection. The
    // name must match the suite and test above exactly.
    test::expectPassesInXChild(QStringLiteral("X11HotKeyChild.GrabsOnTheRootWindow"), kLiveChildVariable,
                               std::chrono::seconds(60));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
