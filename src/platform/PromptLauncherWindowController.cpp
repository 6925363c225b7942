/*
 * Finds out whether the X server offers a core keyboard through XKB and turns that into the
 * launcher's input source. currentInputSource chains the two steps: currentInputSourceType probes
 * the connection, and classifyInputSource maps the result without touching the desktop. The probe
 * yields KeyboardLayout or nothing, never one of the input method kinds.
 */
#include "platform/PromptLauncherWindowController.h"

#include "foundation/MainThread.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace scrivlet {

PromptLauncherController::InputSource PromptLauncherWindowController::currentInputSource()
{
    return classifyInputSource(currentInputSourceType());
}

std::optional<PromptLauncherWindowController::InputSourceType> PromptLauncherWindowController::currentInputSourceType()
{
    requireMainThread();
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) {
        return std::nullopt;
    }
    // XKB has to be set up on this connection before the device query, and || keeps that order. A
    // device id of -1 means failure.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) ||
        xkb_x11_get_core_keyboard_device_id(connection) < 0) {
        return std::nullopt;
    }
    return InputSourceType::KeyboardLayout;
}

PromptLauncherController::InputSource PromptLauncherWindowController::classifyInputSource(
    std::optional<InputSourceType> type)
{
    using Source = PromptLauncherController::InputSource;
    if (!type) {
        return Source::Unknown;
    }
    switch (*type) {
    case InputSourceType::KeyboardLayout:
        return Source::KeyboardLayout;
    case InputSourceType::InputMode:
    case InputSourceType::InputMethodWithoutModes:
    case InputSourceType::InputMethodModeEnabled:
        return Source::Composing;
    case InputSourceType::Other:
        break;
    }
    // Other leaves the switch and ends here, the same answer as no type.
    return Source::Unknown;
}

} // namespace scrivlet
