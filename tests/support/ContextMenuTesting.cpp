/*
 * Sends a widget a synthetic right-click event and runs the test's callback from a zero-delay
 * timer, so the callback gets its turn whether opening the menu blocks in a loop of its own or
 * returns at once.
 */
#include "support/ContextMenuTesting.h"

#include "support/EventLoop.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace scrivlet::test {

void whileContextMenuOpen(QWidget& widget, const std::function<void(QMenu* menu)>& whileOpen, QPoint position)
{
    bool ran = false;
    // Queued before the menu opens: it runs inside a loop the menu might run itself.
    QTimer::singleShot(0, qApp, [&] {
        // Guarded, because the callback may delete the menu before it is closed here.
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        whileOpen(menu);
        if (menu) {
            menu->close();
        }
        ran = true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, widget.mapToGlobal(position));
    QApplication::sendEvent(&widget, &event);
    runEventLoopUntil([&] { return ran; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace scrivlet::test
