/*
 * Acts out a wheel turn in two climbs through the parents from the same widget: the first settles
 * the focus, the second offers the event.
 */
#include "support/WheelTurns.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace scrivlet::test {

QWidget* turnWheel(QWidget& widget, int notches)
{
    QWidget* window = widget.window();
    const QPoint spot = widget.mapToGlobal(widget.rect().center());
    QWidget* under = window->childAt(window->mapFromGlobal(spot));
    if (!under) {
        under = window;
    }
    for (QWidget* candidate = under; candidate; candidate = candidate->parentWidget()) {
        // WheelFocus is several bits, among them those of StrongFocus, so the whole mask must
        // match; a non-zero test would also let click-only widgets take the focus.
        if (candidate->isEnabled() && (candidate->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            candidate->setFocus(Qt::MouseFocusReason);
            break;
        }
        // A widget that already has the focus ends the climb, so no ancestor takes it away.
        if (candidate->isWindow() || candidate->hasFocus()) {
            break;
        }
    }
    // Each receiver gets a new event, as the position is in its own coordinates.
    for (QWidget* receiver = under; receiver; receiver = receiver->parentWidget()) {
        // Delivered accepted; a handler that does not want it ignores it.
        QWheelEvent event(QPointF(receiver->mapFromGlobal(spot)), QPointF(spot), QPoint(), QPoint(0, notches * 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const bool handled = QApplication::sendEvent(receiver, &event);
        if (handled && event.isAccepted()) {
            return receiver;
        }
        if (receiver->isWindow() || receiver->testAttribute(Qt::WA_NoMousePropagation)) {
            break;
        }
    }
    return nullptr;
}

} // namespace scrivlet::test
