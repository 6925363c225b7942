/*
 * Holds system-wide shortcuts as X11 key grabs and turns matching presses into calls to the
 * service's handler. live() wraps one shared X11HotKeys in four callbacks. grab() files each
 * accepted key in grabs_ under a new reference, nativeEventFilter() compares presses with those
 * entries through classifyPress(), and release() gives a key back. Presses are answered only
 * between install() and remove(), while the grabs themselves last until release(). held_ remembers
 * which hot keys are down, so that auto-repeat does not fire them again.
 */
#include "platform/X11HotKeyOperations.h"

#include "platform/KeyboardLayout.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace scrivlet {

namespace {

// Locks that are on or off at the user's whim and must not stop a shortcut.
constexpr std::uint16_t kLockVariants[] = {
    0,
    X11HotKeyOperations::kLockMask,
    X11HotKeyOperations::kMod2Mask,
    X11HotKeyOperations::kLockMask | X11HotKeyOperations::kMod2Mask,
};

// The bits of a press's state that count when it is compared with a grab. Control with Caps Lock
// and Num Lock lit arrives as 4 + 2 + 16 = 22, and this mask reduces it to 4.
constexpr std::uint16_t kShortcutModifiers = X11HotKeyOperations::kShiftMask | X11HotKeyOperations::kControlMask |
                                             X11HotKeyOperations::kMod1Mask | X11HotKeyOperations::kMod4Mask;

// The header spells these values out without including xcb, so the build checks that both agree.
static_assert(X11HotKeyOperations::kNotifyNormal == XCB_NOTIFY_MODE_NORMAL &&
              X11HotKeyOperations::kNotifyGrab == XCB_NOTIFY_MODE_GRAB &&
              X11HotKeyOperations::kNotifyUngrab == XCB_NOTIFY_MODE_UNGRAB &&
              X11HotKeyOperations::kNotifyWhileGrabbed == XCB_NOTIFY_MODE_WHILE_GRABBED);

// X error code of a grab another client already holds.
constexpr std::uint8_t kBadAccess = 10;

// A key as it was grabbed. The modifiers carry no lock bits; ungrab() adds those variants itself.
struct Grab {
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    HotkeyService::HotKeyID id;
};

class X11HotKeys final : public QAbstractNativeEventFilter {
public:
    ~X11HotKeys() override { remove(); }

    // The connection is tested first, so a failed call leaves an earlier handler in place. A
    // second successful call replaces the handler without installing the filter again.
    HotkeyService::OSStatus install(HotkeyService::EventHandler handler)
    {
        if (!connect()) {
            return X11HotKeyOperations::kUnimplementedErr;
        }
        handler_ = std::move(handler);
        if (!installed_) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            installed_ = true;
        }
        return HotkeyService::kNoErr;
    }

    void remove()
    {
        // The destructor also comes through here, possibly after the application object has gone.
        if (installed_ && QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
        installed_ = false;
        handler_ = nullptr;
    }

    std::pair<HotkeyService::OSStatus, std::optional<HotkeyService::HotKeyRef>> grab(const HotkeyShortcut& shortcut,
                                                                                     HotkeyService::HotKeyID id)
    {
        if (!connect()) {
            return {X11HotKeyOperations::kUnimplementedErr, std::nullopt};
        }
        const auto keycode = KeyboardLayout::xKeycode(shortcut.keyCode);
        if (!keycode) {
            return {X11HotKeyOperations::kHotKeyInvalidErr, std::nullopt};
        }
        const std::uint16_t modifiers = X11HotKeyOperations::xModifiers(shortcut.carbonModifiers());
        xcb_void_cookie_t cookies[std::size(kLockVariants)];
        for (std::size_t index = 0; index < std::size(kLockVariants); ++index) {
            // All four requests go out before the first answer is awaited, which saves a round
            // trip for each. The asynchronous modes keep keyboard and pointer events flowing while
            // the key is down.
            cookies[index] = xcb_grab_key_checked(connection_, 1, root_, modifiers | kLockVariants[index], *keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        HotkeyService::OSStatus status = HotkeyService::kNoErr;
        for (const xcb_void_cookie_t cookie : cookies) {
            // Each cookie is checked even after a failure, so that every error is collected and
            // freed. The first one decides the status.
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                if (status == HotkeyService::kNoErr) {
                    status = error->error_code == kBadAccess ? X11HotKeyOperations::kHotKeyExistsErr
                                                             : HotkeyService::kParamErr;
                }
                std::free(error);
            }
        }
        if (status != HotkeyService::kNoErr) {
            // All or nothing: the variants we did get go back.
            ungrab(*keycode, modifiers);
            return {status, std::nullopt};
        }
        // References only grow, so the order of the map is the order of registration, which the
        // filter relies on to try the newest first.
        const HotkeyService::HotKeyRef reference = nextReference_++;
        grabs_[reference] = Grab{*keycode, modifiers, id};
        return {HotkeyService::kNoErr, reference};
    }

    HotkeyService::OSStatus release(HotkeyService::HotKeyRef reference)
    {
        const auto found = grabs_.find(reference);
        if (found == grabs_.end()) {
            return HotkeyService::kParamErr;
        }
        // Copied, because the entry is erased before its key is compared with the remaining ones.
        const Grab grab = found->second;
        grabs_.erase(found);
        // Another reference may hold the same key (a change that could not let
        // go of its new key): the grab stays for it.
        for (const auto& [other, kept] : grabs_) {
            if (kept.keycode == grab.keycode && kept.modifiers == grab.modifiers) {
                return HotkeyService::kNoErr;
            }
        }
        if (connection_ && !xcb_connection_has_error(connection_)) {
            ungrab(grab.keycode, grab.modifiers);
        }
        return HotkeyService::kNoErr;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !handler_) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks an event sent by another client with SendEvent; the rest is the
        // type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
            // The same layout for both.
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            // True swallows the event, so Qt does not see focus changes that a grab caused.
            return !X11HotKeyOperations::focusMoved(focus->mode);
        }
        if (type == XCB_KEY_RELEASE) {
            // Erasing a key that is not in the set does nothing, so releases of ordinary keys need
            // no test. The release itself still goes on to Qt.
            held_.erase(reinterpret_cast<const xcb_key_release_event_t*>(event)->detail);
            return false;
        }
        if (type != XCB_KEY_PRESS) {
            return false;
        }
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // The list of windows is searched only when the press was not reported to the root window.
        // keyHeld is read before this press is entered in held_, so a first press counts as new.
        const X11HotKeyOperations::KeyPress fields{
            .event = press->event,
            .root = press->root,
            .keycode = press->detail,
            .state = press->state,
            .ownWindow = press->event != root_ && isOwnWindow(press->event),
            .keyHeld = held_.contains(press->detail),
        };
        // The newest grab of the key first: it is the one the service keeps.
        for (auto it = grabs_.rbegin(); it != grabs_.rend(); ++it) {
            using Kind = X11HotKeyOperations::PressKind;
            switch (X11HotKeyOperations::classifyPress(fields, root_, it->second.keycode, it->second.modifiers)) {
            case Kind::other:
                continue;
            case Kind::repeat:
                return true;
            case Kind::hotKey: {
                // Marked before the handler runs, so a repeat that arrives while the handler is
                // still working is already recognised.
                held_.insert(press->detail);
                // A copy, since the handler may call remove(), which clears handler_. The iterator
                // is not used again once the call returns, so the handler may also change grabs_.
                // A status other than kNoErr lets the press through to Qt.
                const auto handler = handler_;
                return handler(it->second.id, it->first) == HotkeyService::kNoErr;
            }
            }
        }
        return false;
    }

private:
    bool connect()
    {
        // Once found, the connection and root are kept; a connection that has since broken answers
        // false and is not looked up again.
        if (connection_) {
            return !xcb_connection_has_error(connection_);
        }
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection || xcb_connection_has_error(connection)) {
            return false;
        }
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        if (!screens.rem) {
            return false;
        }
        connection_ = connection;
        // Grabs are made on the first screen's root only, and classifyPress() turns down presses
        // from any other root.
        root_ = screens.data->root;
        return true;
    }

    static bool isOwnWindow(xcb_window_t window)
    {
        const QWindowList windows = QGuiApplication::allWindows();
        return std::any_of(windows.begin(), windows.end(), [window](const QWindow* own) {
            // handle() comes first because winId() would create a native window for a QWindow that
            // has none yet.
            return own->handle() && own->winId() == window;
        });
    }

    void ungrab(xcb_keycode_t keycode, std::uint16_t modifiers)
    {
        for (const std::uint16_t variant : kLockVariants) {
            xcb_ungrab_key(connection_, keycode, root_, modifiers | variant);
        }
        // The ungrab requests are unchecked and would otherwise wait in xcb's output buffer.
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool installed_ = false;
    HotkeyService::EventHandler handler_;
    // Ordered by reference, oldest first. Two references may name the same key and modifiers;
    // release() ungrabs the key with the last of them.
    std::map<HotkeyService::HotKeyRef, Grab> grabs_;
    // Hot keys pressed and not yet released.
    std::set<xcb_keycode_t> held_;
    HotkeyService::HotKeyRef nextReference_ = 1;
};

} // namespace

// Adds up the X bits one by one: Command with Shift gives 4 + 1 = 5. Bits other than these four
// are ignored.
std::uint16_t X11HotKeyOperations::xModifiers(std::uint32_t carbonModifiers)
{
    std::uint16_t modifiers = 0;
    if (carbonModifiers & HotkeyShortcut::kCommand) {
        modifiers |= kControlMask;
    }
    if (carbonModifiers & HotkeyShortcut::kOption) {
        modifiers |= kMod1Mask;
    }
    if (carbonModifiers & HotkeyShortcut::kControl) {
        modifiers |= kMod4Mask;
    }
    if (carbonModifiers & HotkeyShortcut::kShift) {
        modifiers |= kShiftMask;
    }
    return modifiers;
}

X11HotKeyOperations::PressKind X11HotKeyOperations::classifyPress(const KeyPress& press, std::uint32_t root,
                                                                  std::uint8_t keycode, std::uint16_t modifiers)
{
    // The grab reports the press to the root window, unless one of our own
    // windows has the keys: then to that window, as it would be without it.
    const bool reportedToUs = press.event == root || press.ownWindow;
    // The modifiers must match exactly. For a grab of Control (4), a press with Control and Shift
    // (5) is a different shortcut and gives other.
    if (!reportedToUs || press.root != root || press.keycode != keycode ||
        (press.state & kShortcutModifiers) != modifiers) {
        return PressKind::other;
    }
    // Held down, the key repeats into the palette that its first press opened.
    return press.keyHeld ? PressKind::repeat : PressKind::hotKey;
}

bool X11HotKeyOperations::focusMoved(std::uint8_t mode)
{
    // A change made while a grab is active (kNotifyWhileGrabbed) still counts, because there the
    // focus really went to another window.
    return mode != kNotifyGrab && mode != kNotifyUngrab;
}

HotkeyService::CarbonOperations X11HotKeyOperations::live()
{
    // Shared by the four operations, as one event handler of the application.
    auto keys = std::make_shared<X11HotKeys>();
    // Each callback holds a share of the object, so the filter is removed and destroyed with the
    // last of them. The X connection is not looked up until a handler is installed or a key
    // registered.
    return {
        .installHandler = [keys](HotkeyService::EventHandler handler) { return keys->install(std::move(handler)); },
        .registerHotKey = [keys](const HotkeyShortcut& shortcut, HotkeyService::HotKeyID id,
                                 std::uint32_t) { return keys->grab(shortcut, id); },
        .unregister = [keys](HotkeyService::HotKeyRef reference) { return keys->release(reference); },
        .removeHandler = [keys] { keys->remove(); },
    };
}

} // namespace scrivlet
