#include "app/AppDelegate.h"

#include "components/ChevronIcon.h"
#include "foundation/MainThread.h"

#include <QApplication>
#include <QKeySequence>

namespace scrivlet {

AppDelegate::Options AppDelegate::Options::live()
{
    return Options{
        .quit = [] { QCoreApplication::quit(); },
        .isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
    };
}

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    requireMainThread();
    setupStatusItem();
}

void AppDelegate::setupStatusItem()
{
    statusMenu_ = std::make_unique<QMenu>();
    connect(statusMenu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    // Some trays read the menu before it is ever shown, so it starts filled.
    menuNeedsUpdate();

    statusItem_ = std::make_unique<QSystemTrayIcon>(ChevronIcon::makeStatusBarImage());
    statusItem_->setToolTip(QStringLiteral("Scrivlet"));
    statusItem_->setContextMenu(statusMenu_.get());
    if (!options_.isSystemTrayAvailable()) {
        // Keep running: a tray that appears later still picks up the item.
        log_.error(QStringLiteral("System tray unavailable; the status item is not shown"));
    }
    statusItem_->show();
}

void AppDelegate::menuNeedsUpdate()
{
    requireMainThread();
    QMenu& menu = *statusMenu_;
    menu.clear();
    QAction* quit = menu.addAction(QStringLiteral("Quit Scrivlet"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &AppDelegate::quitApp);
}

void AppDelegate::quitApp()
{
    requireMainThread();
    // A debounced save still waiting is written now rather than lost.
    // No clipboard work outlives the app, and a kept previous clipboard is dropped.
    if (clipboardBroker_) {
        clipboardBroker_->shutdown();
    }
    const auto logIssue = [this](const QString& store, const std::optional<StorageIssue>& issue) {
        if (issue) {
            log_.error(QStringLiteral("%1 termination flush issue: %2/%3")
                           .arg(store, StorageIssue::rawValue(issue->operation), StorageIssue::rawValue(issue->reason)));
        }
    };
    // The session and the draft first: what the user typed last.
    if (sessionStore_) {
        logIssue(QStringLiteral("Session"), sessionStore_->flush());
    }
    if (localDraftStore_) {
        logIssue(QStringLiteral("Local draft"), localDraftStore_->flush());
    }
    if (settingsStore_) {
        logIssue(QStringLiteral("Settings"), settingsStore_->flush());
    }
    // History writes still queued reach the database before the process ends.
    if (historyStore_) {
        logIssue(QStringLiteral("History"), historyStore_->flush());
    }
    // Saved-prompt writes already accepted reach recipes.sqlite too.
    if (recipeStore_) {
        logIssue(QStringLiteral("Recipe"), recipeStore_->flush());
    }
    options_.quit();
}

} // namespace scrivlet
