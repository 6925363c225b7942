#pragma once

// The application's long-lived objects as it has them when the tray is up,
// over the files a benchmark names: the settings, the history (in memory
// unless a file is named), the recipes, a broker over the desktop's
// clipboard, the toasts, and the delegate with every store, which builds each
// window on first use. Header only: the programs link the application's
// libraries, the support library does not.
#include "app/AppDelegate.h"
#include "components/ToastCenter.h"
#include "database/SQLiteDatabase.h"
#include "platform/SystemClipboard.h"
#include "services/clipboard/ClipboardBroker.h"
#include "stores/HistoryStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace scrivlet::bench {

struct TrayApplication {
    TrayApplication(const QString& settingsPath, const QString& recipesPath, const QString& historyPath = QString())
    {
        settings = std::make_unique<SettingsStore>(settingsPath, SettingsStore::FileOperations::live(),
                                                   std::chrono::milliseconds(500));
        const bool inMemory = historyPath.isEmpty();
        auto database = SQLiteDatabase::open(inMemory ? QString::fromLatin1(SQLiteDatabase::kMemoryPath) : historyPath);
        if (!database) {
            std::abort();
        }
        history = std::make_unique<HistoryStore>(
            std::move(*database), inMemory ? StorageHealth::Mode::MemoryOnly : StorageHealth::Mode::Persistent,
            std::nullopt);
        broker = std::make_unique<ClipboardBroker>(std::make_unique<SystemClipboardPasteboard>(),
                                                   std::make_unique<SystemClipboardSnapshotMaterializer>());
        recipes = std::make_unique<RecipeStore>([recipesPath] { return SQLiteDatabase::open(recipesPath); });
        toasts = std::make_unique<ToastCenter>();
        AppDelegate::Options options = AppDelegate::Options::live();
        options.quit = [] {};
        options.hotkeyOperations = {};
        delegate = std::make_unique<AppDelegate>(std::move(options));
        delegate->setSettingsStore(settings.get());
        delegate->setHistoryStore(history.get());
        delegate->setRecipeStore(recipes.get());
        delegate->setClipboardBroker(broker.get());
        delegate->setToastCenter(toasts.get());
    }
    ~TrayApplication() { endDelegate(); }

    // The delegate and the windows it let go. A benchmark that hands the
    // delegate objects of its own calls it before they go.
    void endDelegate()
    {
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<ToastCenter> toasts;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace scrivlet::bench
