/*
 * Watches the X events that reach the application for changes of the frame-extents property and
 * emits frameChanged with the window's id. The constructor looks up the property's atom and
 * installs the event filter only if that works; from then on nativeEventFilter hands each xcb
 * event to isFrameChange. Without X11 the atom stays 0 and nothing is installed.
 */
#include "platform/FrameExtentsWatcher.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace scrivlet {

namespace {

constexpr std::uint8_t kPropertyNotify = 28;  // XCB_PROPERTY_NOTIFY

} // namespace

FrameExtentsWatcher& FrameExtentsWatcher::shared()
{
    // Goes with the application object, before its connection closes.
    static FrameExtentsWatcher* watcher = [] {
        auto* made = new FrameExtentsWatcher;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *watcher;
}

FrameExtentsWatcher::FrameExtentsWatcher()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection)) {
        return;
    }
    static constexpr char kName[] = "_NET_FRAME_EXTENTS";
    // The 0 creates the atom if it does not exist yet, so a window manager started later shares
    // it; the length leaves out the closing NUL.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(kName) - 1, kName), nullptr);
    if (reply) {
        frameAtom_ = reply->atom;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    std::free(reply);
}

FrameExtentsWatcher::~FrameExtentsWatcher()
{
    if (frameAtom_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool FrameExtentsWatcher::isFrameChange(const std::uint8_t* event, std::uint32_t frameAtom, std::uint32_t& window)
{
    // The top bit marks an event sent by a client, so it is masked off: 0x9c and 0x1c both give
    // 28.
    if ((event[0] & 0x7f) != kPropertyNotify || frameAtom == 0) {
        return false;
    }
    xcb_property_notify_event_t notify;
    std::memcpy(&notify, event, sizeof(notify));
    if (notify.atom != frameAtom) {
        return false;
    }
    window = notify.window;
    return true;
}

bool FrameExtentsWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    std::uint32_t window = 0;
    if (eventType == "xcb_generic_event_t" &&
        isFrameChange(static_cast<const std::uint8_t*>(message), frameAtom_, window)) {
        Q_EMIT frameChanged(window);
    }
    // False lets Qt handle the event as usual.
    return false;
}

} // namespace scrivlet
