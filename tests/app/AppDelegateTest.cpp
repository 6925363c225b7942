#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QFile>
#include <nlohmann/json.hpp>
#include <QTemporaryDir>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {

struct DelegateUnderTest {
    explicit DelegateUnderTest(bool trayAvailable)
        : delegate(AppDelegate::Options{
              .quit = [this] { ++quitRequests; },
              .isSystemTrayAvailable = [trayAvailable] { return trayAvailable; },
          })
    {
    }
    int quitRequests = 0;
    AppDelegate delegate;
};

QAction* findAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST(AppDelegate, StatusItemCarriesTheIconAndAQuitItem)
{
    test::LogCapture log;
    DelegateUnderTest app(true);
    app.delegate.applicationDidFinishLaunching();

    ASSERT_NE(app.delegate.statusItem(), nullptr);
    EXPECT_FALSE(app.delegate.statusItem()->icon().isNull());
    EXPECT_TRUE(app.delegate.statusItem()->icon().isMask());
    EXPECT_EQ(app.delegate.statusItem()->toolTip(), QStringLiteral("Scrivlet"));
    EXPECT_EQ(app.delegate.statusItem()->contextMenu(), app.delegate.statusMenu());

    QAction* quit = findAction(*app.delegate.statusMenu(), QStringLiteral("Quit Scrivlet"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->trigger();
    EXPECT_EQ(app.quitRequests, 1);
    EXPECT_FALSE(log.contains(QStringLiteral("unavailable")));
}

TEST(AppDelegate, MenuIsRebuiltEachTimeItOpens)
{
    DelegateUnderTest app(true);
    app.delegate.applicationDidFinishLaunching();
    QMenu& menu = *app.delegate.statusMenu();
    menu.addAction(QStringLiteral("stale"));
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(findAction(menu, QStringLiteral("stale")), nullptr);
    EXPECT_EQ(menu.actions().size(), 1);
    findAction(menu, QStringLiteral("Quit Scrivlet"))->trigger();
    EXPECT_EQ(app.quitRequests, 1) << "a rebuilt menu's Quit still quits, once";
}

TEST(AppDelegate, WithoutATrayItKeepsRunningAndSaysSo)
{
    test::LogCapture log;
    DelegateUnderTest app(false);
    app.delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(log.contains(QStringLiteral("System tray unavailable")));
    ASSERT_NE(app.delegate.statusMenu(), nullptr);
    EXPECT_EQ(app.quitRequests, 0);
}

TEST(AppDelegate, QuitWritesAPendingSettingsSave)
{
    test::TemporaryHome home;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    const QString path = home.dataHome() + QStringLiteral("/Scrivlet/settings.json");
    SettingsStore store(path, SettingsStore::FileOperations::live(), std::chrono::milliseconds(500), &scheduler);
    store.flush();
    store.updateSettings([](AppSettings& settings) { settings.launchAtLogin = true; });

    DelegateUnderTest app(false);
    app.delegate.setSettingsStore(&store);
    app.delegate.quitApp();

    EXPECT_EQ(app.quitRequests, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"launchAtLogin\": true")) << "written before the debounce ran";
}

TEST(AppDelegate, QuitWaitsForQueuedHistoryWrites)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/history.sqlite");
    auto opened = SQLiteDatabase::open(path);
    ASSERT_TRUE(opened);
    HistoryStore store(std::move(*opened), StorageHealth::Mode::Persistent, std::nullopt);
    const Uuid id = store.beginStub(QStringLiteral("Explain the build"), std::nullopt, std::nullopt);

    DelegateUnderTest app(false);
    app.delegate.setHistoryStore(&store);
    app.delegate.quitApp();
    EXPECT_EQ(app.quitRequests, 1);

    auto reader = SQLiteDatabase::open(path);
    ASSERT_TRUE(reader);
    const auto stubs = (*reader)->queryStubs();
    ASSERT_TRUE(stubs);
    ASSERT_EQ(stubs->size(), 1u);
    EXPECT_EQ(stubs->front().id, id);
}

TEST(AppDelegate, QuitWaitsForQueuedRecipeWrites)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/recipes.sqlite");
    RecipeStore store([path] { return SQLiteDatabase::open(path); });
    int completions = 0;
    ASSERT_TRUE(store.createRecipe(QStringLiteral("Review"), QStringLiteral("Review the change."), 1,
                                   RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, Uuid::generate(), Date(800'000'000),
                                   [&](const auto&) { ++completions; }));

    DelegateUnderTest app(false);
    app.delegate.setRecipeStore(&store);
    app.delegate.quitApp();
    EXPECT_EQ(app.quitRequests, 1);

    auto reader = SQLiteDatabase::open(path);
    ASSERT_TRUE(reader);
    const auto recipes = (*reader)->queryRecipes();
    ASSERT_TRUE(recipes);
    ASSERT_EQ(recipes->size(), 1u) << "written before the application ends";
    EXPECT_EQ(recipes->front().name, QStringLiteral("Review"));
    // The completion is posted to the main thread: let it run while `completions` lives.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return completions == 1; }));
}

TEST(AppDelegate, QuitWritesTheSessionStillWaitingForItsDebounce)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/current-session.json");
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    PromptSessionStore store(path, PromptSessionStore::FileOperations::live(), StorageHealth::Mode::Persistent,
                             &scheduler, {}, &clock);
    EXPECT_EQ(store.save(std::nullopt, 7, PromptSessionStore::SaveMode::Debounced), std::nullopt);

    DelegateUnderTest app(false);
    app.delegate.setSessionStore(&store);
    app.delegate.quitApp();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "written although the debounce never ran";
    const auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document.value("generation", 0), 7);
}

TEST(AppDelegate, QuitShutsTheClipboardBrokerDown)
{
    auto pasteboard = std::make_unique<test::FakePasteboard>();
    test::FakePasteboard& clipboard = *pasteboard;
    ClipboardBroker broker(std::move(pasteboard), std::make_unique<test::FakeMaterializer>());

    DelegateUnderTest app(false);
    app.delegate.setClipboardBroker(&broker);
    app.delegate.quitApp();

    const std::int64_t before = clipboard.changeCount();
    EXPECT_EQ(broker.copy(QStringLiteral("after quit")), ClipboardBroker::Outcome::Shutdown);
    EXPECT_EQ(clipboard.changeCount(), before) << "nothing is written once the app quits";
}

TEST(ScrivletApp, UnopenableHistoryFallsBackToMemoryAndSaysSo)
{
    test::LogCapture log;
    const auto store = ScrivletApp::makeHistoryStore(
        [] { return DatabaseResult<std::unique_ptr<HistoryStore>>(databaseFailure(FutureSchemaVersion{6, 5})); });
    ASSERT_TRUE(store);
    const StorageIssue issue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    EXPECT_EQ(store->storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
    EXPECT_EQ(store->storageHealth().state(), StorageHealth::State::failed(issue));
    EXPECT_TRUE(log.contains(QStringLiteral("History storage fallback: open/databaseFailure")));

    store->beginStub(QStringLiteral("still recorded"), std::nullopt, std::nullopt);
    EXPECT_EQ(store->stubs().size(), 1u) << "the history works for the run";

    DelegateUnderTest app(false);
    app.delegate.setHistoryStore(store.get());
    app.delegate.quitApp();
    EXPECT_TRUE(log.contains(QStringLiteral("History termination flush issue: open/databaseFailure")));
}

} // namespace
} // namespace scrivlet
