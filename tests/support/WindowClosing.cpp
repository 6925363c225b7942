#include "support/WindowClosing.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

namespace scrivlet::test {

bool closeFromWindowManager(QWidget& window)
{
    QWindow* native = window.window()->windowHandle();
    if (!native) {
        return false;
    }
    // A close the native window did not start itself counts as the platform's.
    QCloseEvent event;
    QCoreApplication::sendEvent(native, &event);
    return event.isAccepted();
}

} // namespace scrivlet::test
