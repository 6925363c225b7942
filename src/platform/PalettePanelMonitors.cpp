/*
 * Tells a shown panel when to hide and which modifiers are held, by listening in two places.
 * install puts an event filter on the application object and starts the optional desktop source;
 * remove undoes just what the two flags record. A press from either place ends in the same hide
 * hook unless one of the checks before it spares the panel. The hooks are asked anew at each
 * event, and an empty one is skipped.
 */
#include "platform/PalettePanelMonitors.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace scrivlet {

PalettePanelMonitors::PalettePanelMonitors(Hooks hooks, GlobalButtonPresses* global, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), global_(global)
{
}

PalettePanelMonitors::~PalettePanelMonitors()
{
    remove();
}

void PalettePanelMonitors::install()
{
    remove();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        localInstalled_ = true;
    }
    if (global_) {
        // The source may call back after this object is gone; the weak pointer is null by then and
        // the press is dropped.
        QPointer<PalettePanelMonitors> self(this);
        globalInstalled_ = global_->start([self] {
            if (self) {
                self->pressedOnDesktop();
            }
        });
    }
}

void PalettePanelMonitors::remove()
{
    if (localInstalled_) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
        }
        localInstalled_ = false;
    }
    if (globalInstalled_) {
        global_->stop();
        globalInstalled_ = false;
    }
}

bool PalettePanelMonitors::belongsToPanel(const QWindow* window, const QWindow* panel)
{
    // A popup opened from the panel (a picker's menu) is part of it.
    for (const QWindow* w = window; w && panel; w = w->transientParent()) {
        if (w == panel) {
            return true;
        }
    }
    return false;
}

// Sets or clears the key's flag instead of toggling it, so the result is the same whether or not
// `held` already counts the key: releasing Shift from Control+Shift, or from Control alone, gives
// Control.
Qt::KeyboardModifiers PalettePanelMonitors::modifiersAfter(int key, bool pressed, Qt::KeyboardModifiers held)
{
    Qt::KeyboardModifier flag;
    switch (key) {
    case Qt::Key_Shift:
        flag = Qt::ShiftModifier;
        break;
    case Qt::Key_Control:
        flag = Qt::ControlModifier;
        break;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        flag = Qt::AltModifier;
        break;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        flag = Qt::MetaModifier;
        break;
    default:
        return held;
    }
    return pressed ? (held | flag) : (held & ~Qt::KeyboardModifiers(flag));
}

bool PalettePanelMonitors::eventFilter(QObject* watched, QEvent* event)
{
    // Each event is seen once, at the window it arrives in.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window) {
        return false;
    }
    QWindow* panel = hooks_.panel ? hooks_.panel() : nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!(hooks_.choosingRepository && hooks_.choosingRepository()) && !belongsToPanel(window, panel)
            && !(hooks_.hidesItself && hooks_.hidesItself(static_cast<QMouseEvent*>(event)->globalPosition()))
            && hooks_.hide) {
            hooks_.hide();
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers before = key->modifiers();
        const Qt::KeyboardModifiers after =
            modifiersAfter(key->key(), event->type() == QEvent::KeyPress, before);
        // The second test starts from an empty set to recognise a modifier key that changes
        // nothing: a second Shift pressed while one is held leaves before and after equal, yet is
        // still reported.
        const bool isModifierKey = after != before || modifiersAfter(key->key(), true, {}) != Qt::NoModifier;
        if (isModifierKey && panel && window == panel && hooks_.modifiersChanged) {
            hooks_.modifiersChanged(after);
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void PalettePanelMonitors::pressedOnDesktop()
{
    if (hooks_.choosingRepository && hooks_.choosingRepository()) {
        return;
    }
    // The desktop reports every press, ours too: one inside the panel stays.
    QWindow* panel = hooks_.panel ? hooks_.panel() : nullptr;
    const QPointF at = hooks_.pointer ? hooks_.pointer() : QPointF();
    // The source passes no position, so the pointer hook supplies it. Without that hook `at` is
    // just (0, 0), so both position checks are skipped and the press hides the palette.
    if (hooks_.pointer && panel && panel->isVisible() && panel->frameGeometry().contains(at.toPoint())) {
        return;
    }
    if (hooks_.pointer && hooks_.hidesItself && hooks_.hidesItself(at)) {
        return;
    }
    if (hooks_.hide) {
        hooks_.hide();
    }
}

} // namespace scrivlet
