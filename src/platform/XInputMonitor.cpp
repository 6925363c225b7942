/*
 * Reports mouse presses across the desktop by listening to raw XInput events on the root window.
 * start() asks the server for the events through select() and then joins Qt's native event
 * filters; nativeEventFilter() picks out the presses and calls the stored handler. stop() reverses
 * both steps and is safe to repeat.
 */
#include "platform/XInputMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace scrivlet {

namespace {

xcb_connection_t* connection()
{
    // Null without an application object or when Qt runs on another platform than X11.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

XInputMonitor::XInputMonitor() = default;

XInputMonitor::~XInputMonitor()
{
    stop();
}

bool XInputMonitor::isButtonPress(std::uint32_t detail)
{
    // So 1 to 3 and 8 upwards are presses, while 0 and 4 to 7 are not.
    return detail != 0 && (detail < 4 || detail > 7);
}

bool XInputMonitor::select(bool on)
{
    xcb_connection_t* conn = connection();
    if (!conn) {
        return false;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_input_id);
    if (!extension || !extension->present) {
        return false;
    }
    // The server assigns this number at run time; the filter needs it to tell XInput events from
    // those of other extensions.
    opcode_ = extension->major_opcode;
    if (on) {
        // The server expects a client to announce its XInput 2 version before it selects events.
        std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
            xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr), &std::free);
        if (!version || version->major_version < 2) {
            return false;
        }
    }
    // The request carries the mask words directly behind the header, so the two must lie next to
    // each other in memory.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    // An empty mask withdraws the selection.
    selection.mask = on ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(conn, xcb_input_xi_select_events_checked(conn, root, 1, &selection.head)), &std::free);
    return !error;
}

bool XInputMonitor::start(std::function<void()> pressed)
{
    // A restart drops the old handler first, so a failed start leaves the monitor stopped.
    stop();
    if (!select(true)) {
        return false;
    }
    pressed_ = std::move(pressed);
    QCoreApplication::instance()->installNativeEventFilter(this);
    running_ = true;
    return true;
}

void XInputMonitor::stop()
{
    if (!running_) {
        return;
    }
    running_ = false;
    select(false);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
    }
    pressed_ = nullptr;
}

bool XInputMonitor::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!running_ || eventType != "xcb_generic_event_t") {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) {
        return false;
    }
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    // Extensions share the generic event type, so both the extension and its own event number must
    // match.
    if (generic->extension != opcode_ || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) {
        return false;
    }
    auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
    if (isButtonPress(raw->detail) && pressed_) {
        // A copy: the handler may stop this monitor.
        auto pressed = pressed_;
        pressed();
    }
    // Presses are only observed; Qt still handles the event.
    return false;
}

} // namespace scrivlet
