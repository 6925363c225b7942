#include "app/AppDelegate.h"
#include "foundation/ChildProcess.h"

#include <QApplication>

int main(int argc, char** argv)
{
    scrivlet::ignoreBrokenPipeSignal();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Scrivlet"));
    QApplication::setOrganizationName(QStringLiteral("Scrivlet"));
    QApplication::setOrganizationDomain(QStringLiteral("scrivlet.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.scrivlet.Scrivlet"));
    // A tray application: closing a window never ends it, only Quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    scrivlet::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
