#include "platform/InputFocus.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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
// change older than the last one. False when the server refused it.
bool setInputFocusNow(xcb_connection_t* connection, std::uint8_t revertTo, xcb_window_t window)
{
    // Checked, so that a window gone or unmapped meanwhile costs nothing but this answer.
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_set_input_focus_checked(connection, revertTo, window, XCB_CURRENT_TIME));
    std::free(error);
    return error == nullptr;
}

// The window a window manager names on the root window as its own: it sets
// the input focus there while no client has the keys. None without one.
xcb_window_t windowManagerWindow(xcb_connection_t* connection, xcb_window_t root)
{
    static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof(kName) - 1, kName), nullptr);
    const xcb_atom_t name = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    if (name == XCB_ATOM_NONE) {
        return XCB_NONE;
    }
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t window = XCB_NONE;
    if (property && property->format == 32 && xcb_get_property_value_length(property) >= 4) {
        std::memcpy(&window, xcb_get_property_value(property), sizeof window);
    }
    std::free(property);
    return window;
}

// The top-level window under the pointer, unless its WM_HINTS say it takes
// no input (a dock, the tray's panel); none over the bare root.
xcb_window_t keyedWindowUnderPointer(xcb_connection_t* connection, xcb_window_t root)
{
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const xcb_window_t child = pointer && pointer->same_screen ? pointer->child : xcb_window_t(XCB_NONE);
    std::free(pointer);
    if (child == XCB_NONE) {
        return XCB_NONE;
    }
    // ICCCM: flags, then the input field, which counts when the InputHint flag is set.
    constexpr std::uint32_t kInputHint = 1;
    xcb_get_property_reply_t* hints = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, child, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 2), nullptr);
    bool refusesInput = false;
    if (hints && hints->format == 32 && xcb_get_property_value_length(hints) >= 8) {
        std::uint32_t fields[2] = {};
        std::memcpy(fields, xcb_get_property_value(hints), sizeof fields);
        refusesInput = (fields[0] & kInputHint) && fields[1] == 0;
    }
    std::free(hints);
    return refusesInput ? xcb_window_t(XCB_NONE) : child;
}

} // namespace

InputFocusOperations::Holder InputFocusOperations::holderOf(std::uint32_t focus, std::uint32_t root,
                                                            std::uint32_t parking, std::uint32_t underPointer)
{
    if (focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return underPointer == XCB_NONE ? Holder{} : Holder{Holder::Kind::pointerRoot, underPointer};
    }
    if (focus == XCB_NONE || focus == root || focus == parking) {
        return Holder{};
    }
    return Holder{Holder::Kind::window, focus};
}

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
            const xcb_window_t underPointer =
                focus == XCB_INPUT_FOCUS_POINTER_ROOT ? keyedWindowUnderPointer(connection, root) : XCB_NONE;
            return holderOf(focus, root, windowManagerWindow(connection, root), underPointer);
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
                    return false;
                }
                if (holder.kind == Holder::Kind::pointerRoot) {
                    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
                    if (holder.window != XCB_NONE && keyedWindowUnderPointer(connection, root) != holder.window) {
                        // The pointer left the window that had them: they go to it all the same,
                        // and follow the pointer again once it is gone.
                        return setInputFocusNow(connection, XCB_INPUT_FOCUS_POINTER_ROOT, holder.window);
                    }
                    return setInputFocusNow(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT);
                }
                return setInputFocusNow(connection, XCB_INPUT_FOCUS_PARENT, holder.window);
            },
    };
}

} // namespace scrivlet
