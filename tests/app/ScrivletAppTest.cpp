/*
 * Checks how ScrivletApp builds the stores and services and hands them to an AppDelegate.
 * Construction supplies the openers that ScrivletApp calls; each one records its step, so a test
 * can compare the order and choose which opening fails. A test sets the flags first, builds the
 * app over operations(), and then drives the delegate through launch, menu or quit. Two tests at
 * the end call static functions of ScrivletApp directly, for the wording of the notice and for the
 * history fallback.
 */
#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "components/ToastCenter.h"
#include "foundation/AppFolders.h"
#include "services/improve/ImprovementService.h"
#include "services/runtime/QuirnGenerationService.h"
#include "support/FakeClipboard.h"
#include "support/LogCapture.h"
#include "support/TemporaryHome.h"
#include "views/settings/SettingsView.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// A database result in the failed state, made without touching a file, so a fallback can be
// provoked without a damaged or newer database on disk.
DatabaseResult<std::unique_ptr<SQLiteDatabase>> unopenable()
{
    return DatabaseResult<std::unique_ptr<SQLiteDatabase>>(databaseFailure(FutureSchemaVersion{6, 5}));
}

// The application object over stores in a temporary folder, with every
// opening recorded in order; each opener can be made to fail.
struct Construction {
    // Quitting only raises a counter, so a test can go through quitApp and carry on with its
    // checks afterwards.
    Construction()
        : broker(std::make_unique<test::FakePasteboard>(), std::make_unique<test::FakeMaterializer>()),
          delegate(AppDelegate::Options{
              .quit = [this] { ++quitRequests; },
              .isSystemTrayAvailable = [] { return false; },
          })
    {
        delegate.setClipboardBroker(&broker);
    }

    // The lambdas capture this and read the flags when ScrivletApp calls them. Flags must
    // therefore be set before the app is constructed, and the operations must not be used once
    // this Construction is gone.
    ScrivletApp::Operations operations()
    {
        return ScrivletApp::Operations{
            .bootstrap =
                [this] {
                    steps.push_back("guard");
                    return guardOutcome;
                },
            .openSettings =
                [this] {
                    steps.push_back("settings");
                    // A real file in the temporary folder, so a test can look at settingsPath to
                    // learn whether anything was written.
                    return std::make_unique<SettingsStore>(settingsPath, SettingsStore::FileOperations::live(), 500ms);
                },
            .makeGenerationService =
                [this] {
                    steps.push_back("generation");
                    return std::make_unique<QuirnGenerationService>(ImprovementService::generationOptions());
                },
            .openHistory =
                [this]() -> DatabaseResult<std::unique_ptr<HistoryStore>> {
                    // Recorded before the outcome is chosen, so a failed opening still shows in
                    // the order, followed by "memory history".
                    steps.push_back("history");
                    if (historyFails) {
                        return DatabaseResult<std::unique_ptr<HistoryStore>>(databaseFailure(FutureSchemaVersion{6, 5}));
                    }
                    auto opened = SQLiteDatabase::open(folder.filePath(QStringLiteral("history.sqlite")));
                    if (!opened) {
                        return std::unexpected(opened.error());
                    }
                    return std::make_unique<HistoryStore>(std::move(*opened), StorageHealth::Mode::Persistent,
                                                          std::nullopt);
                },
            .openMemoryDatabase =
                [this] {
                    steps.push_back("memory history");
                    return memoryHistoryFails ? unopenable() : ScrivletApp::openMemoryDatabase();
                },
            .openRecipes =
                [this] {
                    steps.push_back("recipes");
                    const QString path = folder.filePath(QStringLiteral("recipes.sqlite"));
                    const bool fails = recipesFail;
                    // Unlike openHistory, this returns a store even when recipesFail is set: the
                    // failure comes from the opener inside the store. The path and the flag are
                    // copied into that opener, so it does not depend on this object whenever the
                    // store runs it.
                    return std::make_unique<RecipeStore>([path, fails] {
                        return fails ? unopenable() : SQLiteDatabase::open(path);
                    });
                },
            .clipboardBroker =
                [this]() -> ClipboardBroker& {
                    // Only a reference goes out; the broker stays owned by this Construction.
                    steps.push_back("broker");
                    return broker;
                },
            .memoryOnlyReason = [this] { return memoryOnlyReason; },
            .notify = [this](const QString& line) { notices.push_back(line); },
        };
    }

    // Must be declared before settingsPath, whose initializer asks it for a path. Its destructor
    // removes the folder with whatever the stores wrote there.
    QTemporaryDir folder;
    QString settingsPath = folder.filePath(QStringLiteral("settings.json"));
    SingleInstanceGuard::Outcome guardOutcome = SingleInstanceGuard::Outcome::primary;
    bool historyFails = false;
    // Matters only together with historyFails, because the in-memory opener is reached only after
    // the file has failed to open.
    bool memoryHistoryFails = false;
    bool recipesFail = false;
    // Empty while the data folder is usable; otherwise the whole line that notify should receive.
    std::optional<QString> memoryOnlyReason;
    std::vector<QString> notices;
    std::vector<std::string> steps;
    ClipboardBroker broker;
    int quitRequests = 0;
    // Declared last and so destroyed first, while the broker it was given and the counter its quit
    // callback raises still exist.
    AppDelegate delegate;
};

TEST(ScrivletApp, BuildsInItsFixedOrderAndHandsEverythingToTheDelegate)
{
    Construction made;
    const ScrivletApp app(made.delegate, made.operations());

    // All of these steps have run by the time the constructor returns, before any launch. "memory
    // history" is absent because the history file opened.
    EXPECT_EQ(made.steps, (std::vector<std::string>{"guard", "settings", "generation", "history", "recipes", "broker"}));
    ASSERT_TRUE(app.isPrimary());
    EXPECT_EQ(made.delegate.settingsStore(), app.settingsStore());
    EXPECT_EQ(made.delegate.claudeCodeService(), app.claudeCodeService());
    EXPECT_EQ(made.delegate.toastCenter(), app.toastCenter());
    EXPECT_EQ(made.delegate.historyStore(), app.historyStore());
    EXPECT_EQ(made.delegate.recipeStore(), app.recipeStore());
    EXPECT_EQ(made.delegate.settingsNavigation(), app.settingsNavigation());
    // Checked for null first, as two null pointers would let the comparison below pass with no
    // coordinator at all.
    ASSERT_NE(app.improvementJobs(), nullptr);
    EXPECT_EQ(made.delegate.jobCoordinator(), app.improvementJobs());
    // The starting section is Instructions, so the Settings command in the next test has to move
    // it to reach General.
    EXPECT_EQ(app.settingsNavigation()->section(), PaletteSettingsSection::Instructions);

    made.delegate.applicationDidFinishLaunching();
    EXPECT_EQ(made.delegate.jobCoordinator(), app.improvementJobs()) << "launch keeps the injected coordinator";
}

TEST(ScrivletApp, TheSettingsCommandOpensTheDelegatesSettingsWindowOnGeneral)
{
    test::TemporaryHome home;
    Construction made;
    // As the application does: the delegate goes before the stores its windows read.
    auto delegate = std::make_unique<AppDelegate>(
        AppDelegate::Options{.quit = [] {}, .isSystemTrayAvailable = [] { return false; }});
    // The delegate inside made cannot be destroyed before app, so this test uses one of its own,
    // which needs the broker that Construction gives only to its member.
    delegate->setClipboardBroker(&made.broker);
    const ScrivletApp app(*delegate, made.operations());

    // Called without launching first, so the window's content has to come from what the
    // ScrivletApp constructor injected.
    delegate->openSettingsFromMenu();
    QWidget* window = delegate->windows().settingsWindow();
    ASSERT_NE(window, nullptr) << "the application object injects the Settings content";
    EXPECT_TRUE(window->isVisible());
    const SettingsView* view = window->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    // The view and the navigation held by app are both checked, since the command must move the
    // two together.
    EXPECT_EQ(view->state().section(), PaletteSettingsSection::General);
    EXPECT_EQ(app.settingsNavigation()->section(), PaletteSettingsSection::General);
    // Locals are destroyed in reverse order, so without this line app would go first and the open
    // window would outlive the stores it reads.
    delegate.reset();
}

// A second copy, and a copy that could take no single-instance lock.
TEST(ScrivletApp, ASecondOrUnlockedCopyOpensNothing)
{
    for (const auto outcome : {SingleInstanceGuard::Outcome::secondary, SingleInstanceGuard::Outcome::refused}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        Construction made;
        made.guardOutcome = outcome;
        const ScrivletApp app(made.delegate, made.operations());

        // The guard is asked first and its answer stops the rest: one recorded step means that no
        // opener ran.
        EXPECT_EQ(made.steps, std::vector<std::string>{"guard"});
        EXPECT_FALSE(app.isPrimary());
        EXPECT_EQ(made.delegate.settingsStore(), nullptr);
        EXPECT_EQ(made.delegate.historyStore(), nullptr);
        // Looking at the disk as well as the steps would also catch a store file created by some
        // route other than the openers.
        EXPECT_FALSE(QFile::exists(made.settingsPath));
        EXPECT_FALSE(QFile::exists(made.folder.filePath(QStringLiteral("history.sqlite"))));
    }
}

// Stores that cannot be opened never end the application: each one falls back
// as far as it can, and launch and quit go on around what is missing.
TEST(ScrivletApp, FailingStoresFallBackAndTheApplicationStillRuns)
{
    // What a history working in memory must still report: it is usable, yet its health keeps the
    // reason why the file is not in use.
    const StorageIssue openFailed{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    struct Case {
        const char* name;
        bool historyFails;
        bool memoryHistoryFails;
        bool recipesFail;
        std::optional<StorageHealth::Mode> historyMode;  // none: no history store at all
        bool palette;                                    // the job coordinator exists
        std::vector<std::string> steps;
        // Lines that must be in the log once quit is over. Extra lines do not fail a case, so the
        // first row, with an empty list, says nothing about the log.
        std::vector<QString> logged;
    };
    const std::vector<std::string> usual{"guard", "settings", "generation", "history", "recipes", "broker"};
    // A failed history adds one step directly after it, whether or not the in-memory opening then
    // succeeds; recipes and broker follow either way.
    const std::vector<std::string> withMemory{"guard",          "settings", "generation", "history",
                                              "memory history", "recipes",  "broker"};
    // In the third row both history openings fail, so the store is null and no job coordinator
    // exists, which makes palette false. In the fourth row the steps stay the usual ones, because
    // the recipe failure happens inside a store that was handed over normally.
    const std::vector<Case> cases{
        {"everything opens", false, false, false, StorageHealth::Mode::Persistent, true, usual, {}},
        {"history in memory", true, false, false, StorageHealth::Mode::MemoryOnly, true, withMemory,
         {QStringLiteral("History storage fallback: open/databaseFailure"),
          QStringLiteral("History termination flush issue: open/databaseFailure")}},
        {"no history at all", true, true, false, std::nullopt, false, withMemory,
         {QStringLiteral("History storage fallback: open/databaseFailure"),
          QStringLiteral("In-memory history database unavailable")}},
        {"no saved prompts", false, false, true, StorageHealth::Mode::Persistent, true, usual,
         {QStringLiteral("Recipe termination flush issue: open/")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Capture starts before the app is built, because the history fallback is logged during
        // construction.
        test::LogCapture log;
        Construction made;
        made.historyFails = test.historyFails;
        made.memoryHistoryFails = test.memoryHistoryFails;
        made.recipesFail = test.recipesFail;
        const ScrivletApp app(made.delegate, made.operations());
        EXPECT_EQ(made.steps, test.steps);

        if (test.historyMode) {
            ASSERT_NE(app.historyStore(), nullptr);
            EXPECT_EQ(app.historyStore()->storageHealth().mode(), *test.historyMode);
            if (*test.historyMode == StorageHealth::Mode::MemoryOnly) {
                EXPECT_EQ(app.historyStore()->storageHealth().state(), StorageHealth::State::failed(openFailed));
            }
        } else {
            EXPECT_EQ(app.historyStore(), nullptr);
        }
        // The recipe store exists in every row; a failed opening shows in its mode, not as a null
        // pointer.
        EXPECT_EQ(app.recipeStore()->storageHealth().mode(),
                  test.recipesFail ? StorageHealth::Mode::MemoryOnly : StorageHealth::Mode::Persistent);

        made.delegate.applicationDidFinishLaunching();
        EXPECT_NE(made.delegate.statusItem(), nullptr) << "the status item does not depend on any store";
        // Asked after launch, so it also shows that launching does not make a coordinator when the
        // history is missing.
        EXPECT_EQ(made.delegate.jobCoordinator() != nullptr, test.palette);

        // This and the quit below run in every row, including the one whose history store and
        // coordinator are null.
        made.delegate.updateGlobalHotkey(HotkeyShortcut{35, HotkeyShortcut::kCommand | HotkeyShortcut::kShift});
        made.delegate.quitApp();
        EXPECT_EQ(made.quitRequests, 1);
        // Read only after quitApp, since the termination flush lines are written on the way out.
        for (const QString& line : test.logged) {
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
        }
        EXPECT_TRUE(QFile::exists(made.settingsPath)) << "settings are written at quit whatever else failed";
    }
}

// Without a data folder every store works in memory, each saying so only in
// its own window: the start says it once for all, and the status menu says it
// for as long as it lasts, naming the folder. A copy that goes on to end says
// nothing.
TEST(ScrivletApp, ADataFolderThatCannotBeHadIsToldOnceAtStartAndKeptInTheMenu)
{
    // The expected menu row is built from this path; if it were empty, the row would name no
    // folder and prove little.
    ASSERT_FALSE(appfolders::dataFolderPath().isEmpty());
    const QString row = QStringLiteral("Data folder %1 cannot be written. Nothing new is kept after Scrivlet quits.")
                            .arg(appfolders::dataFolderPath());
    // The notice names a fixed path while the row uses the environment's own, so the two texts
    // differ in folder: the notice must pass through unchanged, and the menu must find its folder
    // by itself.
    const QString reason = ScrivletApp::memoryOnlyNotice(QStringLiteral("/home/u/.local/share/Scrivlet"),
                                                         FileError{EACCES, QStringLiteral("access")});
    // The last row has a reason but expects no notice: whether to speak depends on the guard's
    // outcome as well as on the folder.
    const struct {
        const char* name;
        std::optional<QString> reason;
        SingleInstanceGuard::Outcome guard;
        std::vector<QString> notices;
    } cases[] = {
        {"a data folder", std::nullopt, SingleInstanceGuard::Outcome::primary, {}},
        {"none", reason, SingleInstanceGuard::Outcome::primary, {reason}},
        {"none, in a second copy", reason, SingleInstanceGuard::Outcome::secondary, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test::LogCapture log;
        Construction made;
        made.memoryOnlyReason = test.reason;
        made.guardOutcome = test.guard;
        const ScrivletApp app(made.delegate, made.operations());
        // Checked before launch, because the notice is given during construction.
        EXPECT_EQ(made.notices, test.notices);
        EXPECT_EQ(log.contains(reason), !test.notices.empty());
        // A copy that is not primary has nothing more to show here, so the menu checks are left to
        // the primary rows.
        if (!app.isPrimary()) {
            continue;
        }
        made.delegate.applicationDidFinishLaunching();
        // The signal is emitted by hand, so no menu has to appear on screen. The second round
        // catches a row that is lost on reopening or a notice that is repeated.
        for (int opening = 0; opening < 2; ++opening) {
            Q_EMIT made.delegate.statusMenu()->aboutToShow();
            const QList<QAction*> actions = made.delegate.statusMenu()->actions();
            const auto found = std::find_if(actions.begin(), actions.end(),
                                            [&](const QAction* action) { return action->text() == row; });
            ASSERT_EQ(found != actions.end(), test.reason.has_value());
            if (found != actions.end()) {
                // The row only informs, so it must not be clickable.
                EXPECT_FALSE((*found)->isEnabled());
            }
        }
        EXPECT_EQ(made.notices, test.notices) << "said once, however often the menu opens";
    }
}

// The line names the folder as the environment names it, says in words what
// is wrong and what to do, and shows no error code: that goes to the log.
TEST(ScrivletApp, TheMemoryOnlyNoticeSaysInWordsWhatIsWrongWithTheDataFolderAndWhatToDo)
{
    QTemporaryDir dir;
    const auto fileAt = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    const QString folder = dataHome + QStringLiteral("/Scrivlet");
    // The first three rows meet a real obstacle through prepareDataFolder; the other four supply
    // the error themselves. EACCES comes twice: with "access" the folder exists but cannot be
    // written, with "mkdir" it could not be made. The notice therefore depends on the failed
    // operation as well as on the error code.
    const struct {
        const char* name;
        // Makes the folder unusable and says why, as the application finds it.
        std::function<std::optional<FileError>()> prepare;
        // Must be the data home that prepare worked with, since the folder named in the notice is
        // derived from it.
        QString xdgDataHome;
        QString line;
    } cases[] = {
        {"a file in the data folder's place",
         [&] {
             // The parent is made first, so that only the last part of the path is blocked. With
             // the parent itself a file, as in the next row, the wording is different.
             EXPECT_TRUE(QDir().mkpath(dataHome));
             fileAt(folder);
             return appfolders::prepareDataFolder(dataHome, QString()).error();
         },
         dataHome,
         QStringLiteral("A file stands where Scrivlet's data folder %1 should be, so Scrivlet keeps nothing after it "
                        "quits: move that file elsewhere and start Scrivlet again.")
             .arg(folder)},
        {"a file in the place of the folder it goes in",
         [&] {
             // Uses a name of its own in the shared temporary folder, so it does not collide with
             // what the previous row left behind.
             fileAt(dir.filePath(QStringLiteral("file")));
             return appfolders::prepareDataFolder(dir.filePath(QStringLiteral("file")), QString()).error();
         },
         dir.filePath(QStringLiteral("file")),
         QStringLiteral("A file stands where a folder on the way to Scrivlet's data folder %1/Scrivlet should be, so "
                        "Scrivlet keeps nothing after it quits: move that file elsewhere and start Scrivlet again.")
             .arg(dir.filePath(QStringLiteral("file")))},
        {"no home", [] { return appfolders::prepareDataFolder(QString(), QString()).error(); }, QString(),
         QStringLiteral("Scrivlet finds no home folder to keep its data in, so it keeps nothing after it quits: start "
                        "it with HOME set to your home folder.")},
        // As appfolders::readOnlyFolder says it.
        {"a folder whose mode keeps its user out",
         [] { return std::optional(FileError{EACCES, QStringLiteral("access")}); }, dataHome,
         QStringLiteral("Scrivlet cannot write to its data folder %1, so it shows what the folder holds but keeps "
                        "nothing new after it quits: make the folder writable with chmod u+w %1 and start Scrivlet "
                        "again.")
             .arg(folder)},
        {"a folder on a read-only file system",
         [] { return std::optional(FileError{EROFS, QStringLiteral("access")}); }, dataHome,
         QStringLiteral("Scrivlet's data folder %1 is on a read-only file system, so Scrivlet shows what it holds but "
                        "keeps nothing new after it quits: mount it writable, or start Scrivlet with XDG_DATA_HOME "
                        "set to a folder you can write.")
             .arg(folder)},
        {"a folder it may not make", [] { return std::optional(FileError{EACCES, QStringLiteral("mkdir")}); },
         dataHome,
         QStringLiteral("Scrivlet cannot make its data folder %1, so it keeps nothing after it quits: make the folder "
                        "that holds it writable and start Scrivlet again.")
             .arg(folder)},
        {"anything else", [] { return std::optional(FileError{ELOOP, QStringLiteral("open")}); }, dataHome,
         QStringLiteral("Scrivlet cannot use its data folder %1, so it keeps nothing after it quits: check that you "
                        "can make and write that folder, and start Scrivlet again.")
             .arg(folder)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<FileError> error = test.prepare();
        ASSERT_TRUE(error.has_value());
        // The second argument is empty, so xdgDataHome alone decides the path; in the "no home"
        // row both are empty.
        const QString line =
            ScrivletApp::memoryOnlyNotice(appfolders::dataFolderPath(test.xdgDataHome, QString()), *error);
        EXPECT_EQ(line, test.line);
        // Matches a whole word made of E and at least two more capitals, such as EACCES or EROFS.
        // HOME and XDG_DATA_HOME, which the notices do use, pass because neither word begins with
        // E.
        EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("\\bE[A-Z]{2,}\\b")))) << "no error code";
    }
    // A path the shell would split is quoted in the command to paste.
    EXPECT_TRUE(ScrivletApp::memoryOnlyNotice(QStringLiteral("/home/o'neil/my data/Scrivlet"),
                                              FileError{EACCES, QStringLiteral("access")})
                    .contains(QStringLiteral("chmod u+w '/home/o'\\''neil/my data/Scrivlet' and")));
}

TEST(ScrivletApp, UnopenableHistoryWorksInMemoryForTheRun)
{
    test::LogCapture log;
    // Only the opener for the file is passed, so the in-memory database is one that
    // makeHistoryStore obtains for itself.
    const auto store = ScrivletApp::makeHistoryStore(
        [] { return DatabaseResult<std::unique_ptr<HistoryStore>>(databaseFailure(FutureSchemaVersion{6, 5})); });
    ASSERT_TRUE(store);
    EXPECT_EQ(store->storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
    // A mode of MemoryOnly alone would not show that the store can be used, so one entry is added
    // and read back.
    store->beginStub(QStringLiteral("still recorded"), std::nullopt, std::nullopt);
    EXPECT_EQ(store->stubs().size(), 1u) << "the history works for the run";
    const std::vector<Log::Entry> entries = log.entries();
    // Filtering by category and level keeps unrelated entries out of the count. It must be exactly
    // one, so both a silent fallback and a repeated report fail.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const Log::Entry& entry) {
                                return entry.category == QStringLiteral("ScrivletApp") &&
                                       entry.level == Log::Level::Error;
                            }),
              1)
        << "one error line names the fallback";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
