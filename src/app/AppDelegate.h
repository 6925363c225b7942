#pragma once

#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "services/ClipboardBroker.h"
#include "services/ImprovementJobCoordinator.h"
#include "services/ImprovementShutdown.h"
#include "services/PromptReadyNotificationCoordinator.h"
#include "stores/HistoryStore.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// Owns the long-lived parts of the running application. For now: the settings,
// history, recipe, session and local draft stores, the clipboard broker, the
// Improve job coordinator with its prompt-ready notifications, the status item
// with its menu, and quitting.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Ends the event loop; tests replace it.
        std::function<void()> quit;
        // Whether the desktop offers a system tray.
        std::function<bool()> isSystemTrayAvailable;
        // Builds the service each Improve attempt runs on; empty: a new
        // ImprovementService for every attempt.
        ImprovementJobCoordinator::ServiceFactory makeImprovementService = {};
        // The desktop's notification service for prompt-ready notifications;
        // empty: none are posted.
        PromptReadyNotificationCoordinator::TransportFactory makeNotificationTransport = {};
        // Timers of the quit wait.
        Scheduler* scheduler = nullptr;
        static Options live();
    };

    explicit AppDelegate(Options options = Options::live(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application's one settings store, opened before launch finishes.
    void setSettingsStore(SettingsStore* store) { settingsStore_ = store; }
    SettingsStore* settingsStore() const { return settingsStore_; }

    // The application's one history store, opened before launch finishes.
    void setHistoryStore(HistoryStore* store) { historyStore_ = store; }
    HistoryStore* historyStore() const { return historyStore_; }

    // The application's one saved-prompt library, opened before launch finishes.
    void setRecipeStore(RecipeStore* store) { recipeStore_ = store; }
    RecipeStore* recipeStore() const { return recipeStore_; }

    // The Workspace's session and the local prompt draft, opened at start.
    void setSessionStore(PromptSessionStore* store) { sessionStore_ = store; }
    PromptSessionStore* sessionStore() const { return sessionStore_; }
    void setLocalDraftStore(LocalPromptDraftStore* store) { localDraftStore_ = store; }
    LocalPromptDraftStore* localDraftStore() const { return localDraftStore_; }

    // The process's clipboard broker; quitting shuts it down.
    void setClipboardBroker(ClipboardBroker* broker) { clipboardBroker_ = broker; }
    ClipboardBroker* clipboardBroker() const { return clipboardBroker_; }

    void applicationDidFinishLaunching();

    // Creates the job coordinator and the prompt-ready notifications once the
    // settings and history stores and the clipboard broker exist, and
    // connects the two.
    void setupPalette();
    ImprovementJobCoordinator* jobCoordinator() const { return jobCoordinator_.get(); }
    PromptReadyNotificationCoordinator* readyNotifications() const { return readyNotifications_.get(); }

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return statusMenu_.get(); }

    // Fills the status menu afresh; runs every time it is about to open.
    void menuNeedsUpdate();

    // Stops Improve work, writes what is still pending, waits a bounded time
    // for the cleanup of native work that is still running, then ends the
    // application.
    void quitApp();

private:
    void setupStatusItem();
    // After every change of the job coordinator.
    void jobsChanged();
    ImprovementShutdownCoordinator& shutdownCoordinator();

    Options options_;
    Log log_{QStringLiteral("AppDelegate")};
    QPointer<SettingsStore> settingsStore_;
    QPointer<HistoryStore> historyStore_;
    QPointer<RecipeStore> recipeStore_;
    QPointer<PromptSessionStore> sessionStore_;
    QPointer<LocalPromptDraftStore> localDraftStore_;
    QPointer<ClipboardBroker> clipboardBroker_;
    std::unique_ptr<ImprovementJobCoordinator> jobCoordinator_;
    std::unique_ptr<PromptReadyNotificationCoordinator> readyNotifications_;
    std::optional<Uuid> notificationDeletionObserver_;
    std::unique_ptr<ImprovementShutdownCoordinator> shutdownCoordinator_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
};

} // namespace scrivlet
