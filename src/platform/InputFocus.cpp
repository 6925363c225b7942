#include "platform/InputFocus.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace scrivlet {

namespace {

xcb_connection_t* inputFocusConnection()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

// The current time, never the toolkit's last event time: closing a window
// moved the focus later than any event we saw, and the server ignores a focus
// change older than the last one.
void setInputFocusNow(xcb_connection_t* connection, std::uint8_t revertTo, xcb_window_t window)
{
    // Checked, so that a window gone meanwhile costs nothing but this answer.
    std::free(xcb_request_check(connection, xcb_set_input_focus_checked(connection, revertTo, window,
                                                                        XCB_CURRENT_TIME)));
}

} // namespace

InputFocusOperations InputFocusOperations::live()
{
    using Holder = InputFocusOperations::Holder;
    return {
        .holder = []() -> std::optional<Holder> {
            xcb_connection_t* connection = inputFocusConnection();
            if (!connection) {
                return std::nullopt;
            }
            xcb_get_input_focus_reply_t* reply =
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
            if (!reply) {
                return std::nullopt;
            }
            const xcb_window_t focus = reply->focus;
            std::free(reply);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            if (focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
                return Holder{Holder::Kind::pointerRoot, 0};
            }
            if (focus == XCB_NONE || focus == root) {
                return Holder{};
            }
            return Holder{Holder::Kind::window, focus};
        },
        .giveToOwn =
            [](QWindow& window) {
                // The window manager's activation, where one runs.
                window.requestActivate();
                if (xcb_connection_t* connection = inputFocusConnection(); connection && window.handle()) {
                    setInputFocusNow(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window.winId()));
                }
            },
        .giveBack =
            [](const Holder& holder) {
                xcb_connection_t* connection = inputFocusConnection();
                if (!connection || holder.kind == Holder::Kind::nobody) {
                    return;
                }
                if (holder.kind == Holder::Kind::pointerRoot) {
                    setInputFocusNow(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT);
                } else {
                    setInputFocusNow(connection, XCB_INPUT_FOCUS_PARENT, holder.window);
                }
            },
    };
}

} // namespace scrivlet
