#include "platform/X11HotKeyOperations.h"

#include "support/ProcessChecks.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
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

    HotkeyService service(X11HotKeyOperations::live());
    EXPECT_EQ(service.registerShortcut(HotkeyService::Action::quickImprove, HotkeyShortcut::defaultShortcut()),
              HotkeyService::RegistrationResult::failed(X11HotKeyOperations::kUnimplementedErr));
    EXPECT_TRUE(service.shutdown());
}

constexpr const char* kLiveChildVariable = "SCRIVLET_X11_HOTKEY_CHILD";

// Whether another client can grab the key on the root window now; releases it again.
bool otherClientCanGrab(xcb_connection_t* connection, xcb_keycode_t keycode, std::uint16_t modifiers)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    std::free(error);
    if (!error) {
        xcb_ungrab_key(connection, keycode, root, modifiers);
        xcb_flush(connection);
    }
    return !error;
}

// A key press on the root window, as the X server delivers a grabbed key.
bool deliverPress(xcb_keycode_t keycode, std::uint16_t state)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS;
    press.detail = keycode;
    press.root = press.event = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data->root;
    press.state = state;
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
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
    xcb_grab_key(other, 1, root, kCtrlAlt, kQ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // A round trip, so the grab is in place before ours is tried.
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

    HotkeyService service(X11HotKeyOperations::live());
    int presses = 0;
    service.onHotkeyPressed = [&presses] { ++presses; };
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
    EXPECT_FALSE(deliverPress(kP, kCtrlAlt | X11HotKeyOperations::kShiftMask));
    EXPECT_EQ(presses, 4);

    EXPECT_TRUE(service.shutdown());
    EXPECT_TRUE(otherClientCanGrab(other, kP, kCtrlAlt));
    EXPECT_FALSE(deliverPress(kP, kCtrlAlt));
    xcb_disconnect(other);
}

TEST(X11HotKeyOperations, OnAnXServerTheShortcutIsGrabbedOnTheRootWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display";
    }
    test::expectPassesInXChild(QStringLiteral("X11HotKeyChild.GrabsOnTheRootWindow"), kLiveChildVariable,
                               std::chrono::seconds(60));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
