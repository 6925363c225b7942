/*
 * Turns XKB events on the application's own X11 connection into a Qt signal when the layout
 * changes. The constructor learns the extension's event number, notes the group in effect and only
 * then installs the native event filter. From there each native event passes through the filter to
 * isLayoutChange, which compares groups against the state the constructor started. Without X11 or
 * the extension no filter is installed.
 */
#include "platform/KeyboardLayoutWatcher.h"

#include "platform/KeyboardLayout.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>

namespace scrivlet {

namespace {

// XKB event kinds (the byte after the response type).
constexpr std::uint8_t kNewKeyboardNotify = 0;
constexpr std::uint8_t kMapNotify = 1;
constexpr std::uint8_t kStateNotify = 2;
// The effective group's offset in a state-notify event.
constexpr std::size_t kStateGroupOffset = 13;

// The layout group in effect now, so that the first change is seen as one.
std::optional<std::uint8_t> currentGroup(xcb_connection_t* connection)
{
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    // A failed step leaves null, which skips the steps after it; the unref calls below accept
    // null, so one cleanup path serves every outcome.
    xkb_context* context = device >= 0 ? xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES) : nullptr;
    xkb_keymap* keymap =
        context ? xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    xkb_state* state = keymap ? xkb_x11_state_new_from_device(keymap, connection, device) : nullptr;
    std::optional<std::uint8_t> group;
    if (state) {
        // Narrowed to a byte to compare with the one-byte group field of a state event.
        group = static_cast<std::uint8_t>(xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return group;
}

} // namespace

KeyboardLayoutWatcher::KeyboardLayoutWatcher(QObject* parent) : QObject(parent)
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) {
        return;
    }
    // The array size counts the terminating NUL, so one is taken off to send a length of 9.
    static constexpr char kName[] = "XKEYBOARD";
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof(kName) - 1, kName), nullptr);
    if (reply && reply->present) {
        // The server assigns this number at run time. Holding a value also tells the destructor
        // that the filter was installed.
        xkbFirstEvent_ = reply->first_event;
        lastGroup_ = currentGroup(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // The caller owns the reply, and free accepts the null of a failed query.
    std::free(reply);
}

KeyboardLayoutWatcher::~KeyboardLayoutWatcher()
{
    // The application object may already be gone when the watcher is destroyed.
    if (xkbFirstEvent_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool KeyboardLayoutWatcher::isLayoutChange(const std::uint8_t* event, std::uint8_t xkbFirstEvent,
                                           std::optional<std::uint8_t>& lastGroup)
{
    // The top bit marks an event sent by another client, so with a first event of 85 both 85 and
    // 213 match.
    if ((event[0] & 0x7f) != xkbFirstEvent) {
        return false;
    }
    switch (event[1]) {
    case kNewKeyboardNotify:
    case kMapNotify:
        return true;
    case kStateNotify: {
        // Modifier changes come the same way; only a new group is a new layout.
        const std::uint8_t group = event[kStateGroupOffset];
        // Without an earlier group the event only sets the baseline. From group 0, events carrying
        // 0, 1, 1 answer false, true, false.
        const bool changed = lastGroup && *lastGroup != group;
        lastGroup = group;
        return changed;
    }
    default:
        return false;
    }
}

std::optional<std::uint16_t> KeyboardLayoutWatcher::keyCode(const QKeyEvent& event)
{
    const quint32 scanCode = event.nativeScanCode();
    // Without the upper bound the cast would wrap: 265 would become 9, the keycode of Escape.
    if (scanCode == 0 || scanCode > 0xff) {
        return std::nullopt;
    }
    return KeyboardLayout::macKeyCode(static_cast<std::uint8_t>(scanCode));
}

bool KeyboardLayoutWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType == "xcb_generic_event_t" && xkbFirstEvent_ &&
        isLayoutChange(static_cast<const std::uint8_t*>(message), *xkbFirstEvent_, lastGroup_)) {
        Q_EMIT keyboardLayoutDidChange();
    }
    // False lets Qt go on handling the event, which is only observed here.
    return false;
}

} // namespace scrivlet
