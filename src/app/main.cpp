#include "app/AppDelegate.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // A child that closes its end of a pipe must not end the application.
    std::signal(SIGPIPE, SIG_IGN);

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
