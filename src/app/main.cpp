#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "components/AccessibleInterfaces.h"
#include "foundation/ChildGuard.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/ChildProcess.h"
#include "platform/AdoptedChildReaper.h"
#include "platform/LostDisplayHook.h"
#include "platform/SystemClipboard.h"
#include "platform/TerminationSignals.h"
#include "services/clipboard/ClipboardBroker.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <memory>

namespace {

// With SCRIVLET_READY_REPORT set, the first time the event loop goes idle
// after launch the application prints one line and quits the usual way; the
// start-up benchmark measures the time to that line.
void reportReadinessWhenIdle(scrivlet::AppDelegate& delegate)
{
    if (!qEnvironmentVariableIsSet("SCRIVLET_READY_REPORT")) {
        return;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    auto reported = std::make_shared<bool>(false);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &delegate, [&delegate, reported] {
        if (*reported) {
            return;
        }
        *reported = true;
        std::fputs("scrivlet ready\n", stdout);
        std::fflush(stdout);
        QMetaObject::invokeMethod(&delegate, &scrivlet::AppDelegate::terminate, Qt::QueuedConnection);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // First, before any thread, lock or store: children end with the
    // application however it ends.
    scrivlet::childguard::start();
    // What a killed keeper leaves comes to us, not to pid 1; the guard,
    // started just before, is no child of ours.
    scrivlet::childkeeper::adoptLeftovers();
    scrivlet::ignoreBrokenPipeSignal();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Scrivlet"));
    QApplication::setApplicationVersion(QStringLiteral(SCRIVLET_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Scrivlet"));
    QApplication::setOrganizationDomain(QStringLiteral("scrivlet.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.scrivlet.Scrivlet"));
    // A tray application: closing a window never ends it, only Quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    scrivlet::installAccessibleInterfaces();

    // SIGTERM, SIGINT and SIGHUP wait on a socket until the event loop runs,
    // then take the same way out as "Quit Scrivlet".
    scrivlet::TerminationSignals signals;
    // What it was given and nobody waits for is reaped as it ends.
    const scrivlet::AdoptedChildReaper adopted;

    // The only writer of the clipboard, over the desktop's clipboard; the
    // delegate takes it when it is made.
    scrivlet::ClipboardBroker::installShared(std::make_unique<scrivlet::ClipboardBroker>(
        std::make_unique<scrivlet::SystemClipboardPasteboard>(),
        std::make_unique<scrivlet::SystemClipboardSnapshotMaterializer>()));
    // Made before the application object, which injects into it, and
    // released before it: the windows and controllers it made read the stores
    // the application object keeps.
    auto ownedDelegate = std::make_unique<scrivlet::AppDelegate>();
    scrivlet::AppDelegate& delegate = *ownedDelegate;
    delegate.setClipboardBroker(&scrivlet::ClipboardBroker::shared());

    // A second copy, and one that cannot take the single-instance lock, ends
    // in here, before any store is opened.
    const scrivlet::ScrivletApp app(delegate);

    QObject::connect(&signals, &scrivlet::TerminationSignals::terminationRequested, &delegate,
                     &scrivlet::AppDelegate::terminate);
    // Logging out ends the application the same way; quit is never refused.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.terminate(); });

    delegate.applicationDidFinishLaunching();
    reportReadinessWhenIdle(delegate);
    int status = 0;
    {
        // A display that goes away ends the process from inside the toolkit
        // with exit(1): the last typing is still written, no child is left.
        const scrivlet::LostDisplayHook lostDisplay([&delegate] { delegate.endAtProcessExit(); });
        status = QApplication::exec();
    }
    delegate.applicationWillTerminate();
    ownedDelegate.reset();
    // Before the application object goes: the broker's timers and posted calls need it.
    scrivlet::ClipboardBroker::releaseShared();
    return status;
}
