// The least a Qt Widgets tray application does before its icon docks: the
// floor the start-up comparison prints beside Scrivlet and its peer, and the
// floor of the start-up benchmark.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setContextMenu(&menu);
    icon.show();
    // As the application does with SCRIVLET_READY_REPORT set: one line the
    // first time the event loop goes idle, then quit.
    if (qEnvironmentVariableIsSet("SCRIVLET_READY_REPORT")) {
        bool reported = false;
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &application,
                         [&reported] {
                             if (reported) {
                                 return;
                             }
                             reported = true;
                             std::fputs("minimal_tray ready\n", stdout);
                             std::fflush(stdout);
                             QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
                         });
    }
    return QApplication::exec();
}
