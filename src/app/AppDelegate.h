#pragma once

#include "foundation/Log.h"
#include "services/ClipboardBroker.h"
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

namespace scrivlet {

// Owns the long-lived parts of the running application. For now: the settings,
// history, recipe, session and local draft stores, the clipboard broker, the
// status item with its menu, and quitting.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Ends the event loop; tests replace it.
        std::function<void()> quit;
        // Whether the desktop offers a system tray.
        std::function<bool()> isSystemTrayAvailable;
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

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return statusMenu_.get(); }

    // Fills the status menu afresh; runs every time it is about to open.
    void menuNeedsUpdate();

    // Writes what is still pending, then ends the application.
    void quitApp();

private:
    void setupStatusItem();

    Options options_;
    Log log_{QStringLiteral("AppDelegate")};
    QPointer<SettingsStore> settingsStore_;
    QPointer<HistoryStore> historyStore_;
    QPointer<RecipeStore> recipeStore_;
    QPointer<PromptSessionStore> sessionStore_;
    QPointer<LocalPromptDraftStore> localDraftStore_;
    QPointer<ClipboardBroker> clipboardBroker_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
};

} // namespace scrivlet
