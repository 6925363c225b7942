#include "app/AppDelegate.h"

#include "components/ChevronIcon.h"
#include "foundation/MainThread.h"
#include "platform/DesktopNotificationTransport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QKeySequence>

namespace scrivlet {

AppDelegate::Options AppDelegate::Options::live()
{
    return Options{
        .quit = [] { QCoreApplication::quit(); },
        .isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
        .makeImprovementService = {},
        .makeNotificationTransport =
            [](PromptReadyNotificationTransport::PresentationOptionsFunction presentationOptions) {
                return std::make_unique<DesktopNotificationTransport>(QDBusConnection::sessionBus(),
                                                                      std::move(presentationOptions));
            },
        .scheduler = &Scheduler::live(),
    };
}

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

AppDelegate::~AppDelegate()
{
    if (notificationDeletionObserver_ && historyStore_) {
        historyStore_->removeDeletionObserver(*notificationDeletionObserver_);
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    requireMainThread();
    setupStatusItem();
    setupPalette();
}

void AppDelegate::setupPalette()
{
    requireMainThread();
    if (!settingsStore_ || !historyStore_ || !clipboardBroker_) {
        return;
    }
    if (!jobCoordinator_) {
        jobCoordinator_ = std::make_unique<ImprovementJobCoordinator>(
            *settingsStore_, *historyStore_, *clipboardBroker_, options_.makeImprovementService);
        jobCoordinator_->setOnChange([self = QPointer<AppDelegate>(this)] {
            if (self) {
                self->jobsChanged();
            }
        });
    }
    if (readyNotifications_ || !options_.makeNotificationTransport) {
        return;
    }
    const QPointer<ImprovementJobCoordinator> jobs(jobCoordinator_.get());
    readyNotifications_ = std::make_unique<PromptReadyNotificationCoordinator>(
        *settingsStore_,
        [jobs](const Uuid& groupID, const Uuid& resultID) -> std::optional<PaletteRetainedOutput> {
            return jobs ? jobs->resolveRetainedResult(groupID, resultID) : std::nullopt;
        },
        [jobs](const Uuid& groupID, const Uuid& resultID) {
            if (!jobs || !jobs->resolveRetainedResult(groupID, resultID)) {
                return ClipboardBroker::Outcome::Stale;
            }
            return jobs->copyResult(resultID);
        },
        // The command palette that shows a result does not exist yet.
        [](const Uuid&, const Uuid&) {}, options_.makeNotificationTransport);
    notificationDeletionObserver_ =
        historyStore_->observeCommittedDeletion([self = QPointer<AppDelegate>(this)](const std::set<Uuid>& stubIDs) {
            if (!self || !self->jobCoordinator_ || !self->readyNotifications_) {
                return;
            }
            const std::optional<ImprovementJobGroup>& group = self->jobCoordinator_->group();
            if (group && stubIDs.contains(group->stubID)) {
                self->readyNotifications_->invalidate(group->id);
            }
        });
}

void AppDelegate::jobsChanged()
{
    if (jobCoordinator_ && jobCoordinator_->group() && readyNotifications_) {
        readyNotifications_->notifyIfNeeded(*jobCoordinator_->group(), jobCoordinator_->isPresentationVisible());
    }
}

ImprovementShutdownCoordinator& AppDelegate::shutdownCoordinator()
{
    if (!shutdownCoordinator_) {
        shutdownCoordinator_ = std::make_unique<ImprovementShutdownCoordinator>(
            ImprovementShutdownCoordinator::kQuitTimeout, options_.scheduler ? *options_.scheduler : Scheduler::live());
    }
    return *shutdownCoordinator_;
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
    // Improve work stops first; what is still running hands over the
    // tickets of its native cleanup.
    if (readyNotifications_) {
        readyNotifications_->shutdown();
    }
    std::vector<std::shared_ptr<ImprovementCleanupTicket>> tickets;
    if (jobCoordinator_) {
        tickets = jobCoordinator_->beginShutdown();
    }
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
    // Quit is never refused: at most a bounded wait for the cleanup.
    const bool waiting =
        shutdownCoordinator().begin(tickets, [self = QPointer<AppDelegate>(this)](bool confirmed) {
            ImprovementShutdownCoordinator::logQuitOutcome(confirmed);
            if (self) {
                self->options_.quit();
            }
        });
    if (!waiting) {
        options_.quit();
    }
}

} // namespace scrivlet
