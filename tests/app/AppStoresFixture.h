#pragma once

#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "components/ToastCenter.h"
#include "database/SQLiteDatabase.h"
#include "services/clipboard/ClipboardBroker.h"
#include "stores/HistoryStore.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/PromptSessionStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QDir>

#include <chrono>
#include <memory>

namespace scrivlet::test {

// The stores the application opens at start, over real files in the data
// folder of a temporary home (history in memory, the clipboard on a fake
// pasteboard), for tests that run the whole application delegate.
struct AppStoresFixture {
    AppStoresFixture()
    {
        using namespace std::chrono_literals;
        QDir().mkpath(data);
        settings = std::make_unique<SettingsStore>(data + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        sessions = std::make_unique<PromptSessionStore>(data + QStringLiteral("/current-session.json"),
                                                        PromptSessionStore::FileOperations::live(),
                                                        StorageHealth::Mode::Persistent, &scheduler);
        drafts = std::make_unique<LocalPromptDraftStore>(data + QStringLiteral("/local-prompt-draft.json"),
                                                         LocalPromptDraftStore::FileOperations::live(),
                                                         StorageHealth::Mode::Persistent, &scheduler);
        const QString recipesPath = data + QStringLiteral("/recipes.sqlite");
        recipes = std::make_unique<RecipeStore>([recipesPath] { return SQLiteDatabase::open(recipesPath); });
        auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
        history = std::make_unique<HistoryStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
        broker = std::make_unique<ClipboardBroker>(std::make_unique<FakePasteboard>(),
                                                   std::make_unique<FakeMaterializer>());
    }

    // Hands every store to the delegate, as the application does before it
    // finishes launching.
    void handStoresTo(AppDelegate& delegate)
    {
        delegate.setSettingsStore(settings.get());
        delegate.setHistoryStore(history.get());
        delegate.setClipboardBroker(broker.get());
        delegate.setToastCenter(&toasts);
        delegate.setRecipeStore(recipes.get());
        delegate.setSessionStore(sessions.get());
        delegate.setLocalDraftStore(drafts.get());
    }

    // Scrivlet.conf in the home's configuration folder, as the application
    // opens it.
    std::unique_ptr<UserDefaults> openUserDefaults() const
    {
        return UserDefaults::open(home.configHome() + QStringLiteral("/Scrivlet/Scrivlet.conf"));
    }

    // Hands the stores over, gives the Settings window its sections over
    // them, and finishes launching, as the application does.
    void launch(AppDelegate& delegate, PaletteSettingsNavigation& navigation)
    {
        handStoresTo(delegate);
        delegate.setSettingsNavigation(&navigation);
        delegate.windows().setMakeSettingsContent([this, &delegate, &navigation] {
            return ScrivletApp::settingsContent(*settings, *history, recipes.get(), &navigation, &delegate);
        });
        delegate.applicationDidFinishLaunching();
    }

    // cockpit.sqlite in the data folder, as the application opens it.
    static DatabaseResult<std::unique_ptr<VerdictStore>> openCockpit(const QString& path)
    {
        auto database = SQLiteDatabase::open(path);
        if (!database) {
            return std::unexpected(database.error());
        }
        return std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::Persistent, std::nullopt);
    }

    TemporaryHome home;
    QString data = home.path() + QStringLiteral("/data");
    FakeClock clock;
    ManualScheduler scheduler{clock};
    ToastCenter toasts{scheduler};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PromptSessionStore> sessions;
    std::unique_ptr<LocalPromptDraftStore> drafts;
    std::unique_ptr<RecipeStore> recipes;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<ClipboardBroker> broker;
};

} // namespace scrivlet::test
