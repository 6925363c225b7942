/*
 * Drives a real AppDelegate through its tray menu, its window routes and its quit, and checks what
 * becomes of the Workspace on the way. The fixture builds the delegate from options whose hooks
 * count detections, passes and quit requests and hand out fake Improve services, then gives it the
 * shared stores and finishes launching. Tests act through the delegate, turn the event loop until
 * pending work is done, and read the counters, the Workspace state, the log or the written files.
 * A test that needs other conditions drops the delegate first and builds a second one. A derived
 * fixture puts the live quit behind the counter, so that a real event loop can be ended.
 */
#include "app/AppDelegate.h"
#include "app/AppStoresFixture.h"
#include "app/ScrivletApp.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/ToastCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/TerminationSignals.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/launcher/FakeLauncherSystem.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "support/FakeClipboard.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"
#include "stores/RecipeStoreTesting.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/settings/StorageStatusBanner.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/RecipeFillView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The application's Workspace over real stores in a temporary data folder,
// agent tools found by a counting detector, and Improve services that record
// what quit does to them.
class AppDelegateWorkspaceTest : public ::testing::Test, protected test::AppStoresFixture {
protected:
    // The script and the service are set up before the delegate, because makeDelegate also
    // finishes launching and its hooks read both members from then on.
    AppDelegateWorkspaceTest()
    {
        tool = home.path() + QStringLiteral("/claude");
        QFile script(tool);
        if (script.open(QIODevice::WriteOnly)) {
            // The script sleeps for 30 seconds, so a Run on it is still going when a test cancels
            // it or quits. With exec the sleep takes over the shell's process, so stopping the
            // started process ends the sleep itself.
            script.write("#!/bin/sh\nexec sleep 30\n");
            // Closed before anything can start it: the content is flushed, and Linux refuses to
            // execute a file that is still open for writing.
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        workspaceService = std::make_shared<test::FakeAttemptService>();
        // An unfinished ticket holds the quit back: quitRequests stays at 0 until a test calls
        // finish on it.
        workspaceService->shutdownTicket = std::make_shared<ImprovementCleanupTicket>();
        makeDelegate();
    }

    ~AppDelegateWorkspaceTest() override
    {
        // Palette attempts a test left open are ended while the delegate still lives. A test may
        // have completed an answer already, so complete is called a second time on it here and has
        // to bear that.
        for (const auto& service : paletteServices) {
            service->answer.complete(test::cancellation());
        }
        // Reset by hand and not left to member destruction, so that events posted by the teardown
        // are drained while the fixture's stores and fakes still exist.
        delegate.reset();
        test::drainPostedEvents();
    }

    // `quit` ends the event loop; none only counts the requests. With
    // `palette` the palette is built too, over the fake desktop.
    void makeDelegate(std::function<void()> quit = {}, bool palette = false)
    {
        ProviderRegistry::Dependencies dependencies;
        dependencies.detector = [this](const Provider& provider, const QString&) {
            // Counts providers looked up, not passes; a pass is counted in onScanCompleted, when
            // it ends.
            ++detections;
            // Claude Code is a tool that works until it is stopped.
            if (provider.id == QStringLiteral("claude")) {
                // If no reference can be made from the script, the lookup falls through to
                // notFound, the answer the other providers get.
                if (const auto reference = ProviderRegistry::installedReference(tool)) {
                    return ClaudeExecutableResolution::discovered(*reference);
                }
            }
            return ClaudeExecutableResolution::notFound();
        };
        // Answers without a version and without starting the tool, which would only sleep.
        dependencies.versionProbe = [](const QString&) { return std::optional<QString>(); };
        dependencies.onScanCompleted = [this] { ++passes; };
        // The hook below takes a copy of this path, because it is called when a Workspace is
        // built, long after this function has returned.
        const QString cockpit = data + QStringLiteral("/cockpit.sqlite");
        // The new delegate is constructed before the assignment destroys the old one. A test that
        // builds a second one therefore calls delegate.reset() first, or two would be alive
        // together over the same stores.
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit =
                [this, quit] {
                    // Counted before the quit itself runs, so the count is right by the time a
                    // real quit has ended the event loop.
                    ++quitRequests;
                    // Calling an empty std::function throws std::bad_function_call, hence the
                    // check.
                    if (quit) {
                        quit();
                    }
                },
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService =
                [this](const ImprovementTarget&) {
                    auto service = std::make_shared<test::FakeAttemptService>();
                    // The fixture keeps a share of each fake in order of creation, so a test can
                    // see whether an attempt reached it and decide itself when and how the attempt
                    // ends.
                    paletteServices.push_back(service);
                    return service;
                },
            .scheduler = &scheduler,
            .clock = &clock,
            .makeLauncherAdapter = palette ? std::function<LauncherTargetAdapter()>(
                                                 [this] { return LauncherTargetAdapter(desktop.operations()); })
                                           : nullptr,
            .openVerdictStore = [cockpit] { return openCockpit(cockpit); },
            .providerRegistryDependencies = dependencies,
            .makeWorkspaceImprovementService = [this](SettingsStore&) { return workspaceService; },
            .openUserDefaults = [this] { return openUserDefaults(); },
            .clipboardReader = [] { return std::optional<QString>(QStringLiteral("from the clipboard")); },
        });
        // The stores go in before launching finishes, because launch builds the palette's services
        // from what it has been given; without a history store there is no job coordinator.
        handStoresTo(*delegate);
        delegate->applicationDidFinishLaunching();
    }

    // The sheets of that type the Workspace window shows now.
    template <typename Sheet>
    QList<Sheet*> shownSheets() const
    {
        QList<Sheet*> shown;
        if (const WorkspaceWindowController* controller = delegate->workspaceController()) {
            // findChildren searches the whole tree and also finds a sheet that is hidden but not
            // deleted yet; the visibility check leaves that one out. Before the Workspace is built
            // there is no controller and the list is empty.
            for (Sheet* sheet : controller->window()->findChildren<Sheet*>()) {
                if (sheet->isVisible()) {
                    shown << sheet;
                }
            }
        }
        return shown;
    }

    // Screens taken down and sheets that went are deleted.
    static void settleViews()
    {
        // One round may not be enough: handling a posted event can schedule a deletion, and a
        // deletion can post further events. Deferred deletions are sent explicitly because Qt
        // otherwise holds them until control returns to the right event loop level.
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // A slot template saved in the library, as the Workspace's fill takes it.
    RecipeStoreSnapshot savedTemplate()
    {
        test::Reply<RecipeStoreSnapshot> reply;
        EXPECT_TRUE(recipes->createRecipe(QStringLiteral("Explainer"), QStringLiteral("Explain {{topic}}."), 1,
                                          RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, Uuid::generate(), clock.now(), reply.callback()));
        // The store answers through a callback, so the loop is turned until the reply is in. If
        // none comes, the test is marked as failed and the caller gets an empty snapshot instead
        // of a read through an empty optional.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return reply.value().has_value(); }));
        return reply.value().value_or(RecipeStoreSnapshot{});
    }

    // Emits aboutToShow by hand, without popping the menu up, so that the rows reflect the
    // conditions of this moment. Returns the first row whose whole text equals the title, or null;
    // a title that differs in one character is not found.
    QAction* menuRow(const QString& title)
    {
        Q_EMIT delegate->statusMenu()->aboutToShow();
        for (QAction* action : delegate->statusMenu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    }

    // Waits until the Workspace's registry is not scanning. That also holds before a pass has
    // begun, so callers first do something that starts one at once, such as opening the window.
    // With no Workspace the condition is not met and the wait fails.
    bool settledDetection()
    {
        return test::runEventLoopUntil([&] {
            const WorkspaceState* state = delegate->workspaceController() ? &delegate->workspaceController()->state()
                                                                          : nullptr;
            return state && !state->registry().isScanning();
        });
    }

    test::FakeLauncherSystem desktop;
    QString tool;
    std::shared_ptr<test::FakeAttemptService> workspaceService;
    std::vector<std::shared_ptr<test::FakeAttemptService>> paletteServices;
    // Atomic, so the detector may count from whatever thread a scan uses. The plain counters below
    // have to be changed on the thread that reads them.
    std::atomic<int> detections = 0;
    int passes = 0;
    // The counters are not set back when a test builds a second delegate, so they add up over
    // both.
    int quitRequests = 0;
    // Declared last and so destroyed first among these members, since its hooks reach the others
    // through the fixture pointer.
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateWorkspaceTest, TheTraysWorkspaceRowOpensOneWindowBuiltOnceAndNeverAfterQuit)
{
    EXPECT_EQ(delegate->workspaceController(), nullptr) << "nothing of the Workspace is built at launch";
    QAction* row = menuRow(QStringLiteral("Workspace"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isEnabled());
    row->trigger();
    WorkspaceWindowController* controller = delegate->workspaceController();
    ASSERT_NE(controller, nullptr);
    QWidget* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Scrivlet \u2014 Workspace"));
    EXPECT_EQ(controller->rootView()->sidebar()->rows().size(), 8);
    WorkspaceState* state = &controller->state();
    // Addresses are compared, not contents: a Workspace that opened a second store over the same
    // file could show equal content and still lose changes made through the first.
    EXPECT_EQ(&state->sessionStore(), sessions.get()) << "the injected stores are the Workspace's";
    EXPECT_EQ(&state->recipeStore(), recipes.get());
    EXPECT_EQ(state->clipboardBroker(), broker.get());
    EXPECT_EQ(state->clipboardReader()(), QStringLiteral("from the clipboard"));
    EXPECT_EQ(delegate->workspaceImprovementService(), workspaceService.get());
    EXPECT_EQ(delegate->verdictStore(), &state->verdictStore());

    // The Workspace's toasts go to the application's toast centre, which its window shows.
    state->run().makeActive(QStringLiteral("codex"));
    ASSERT_TRUE(toasts.toast());
    EXPECT_TRUE(toasts.toast()->message.contains(QStringLiteral("active fallback")))
        << toasts.toast()->message.toStdString();
    EXPECT_NE(controller->rootView()->toastView(), nullptr);

    // A second opening brings the same window; nothing is built again.
    window->hide();
    row = menuRow(QStringLiteral("Workspace"));
    row->trigger();
    EXPECT_EQ(delegate->workspaceController(), controller);
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    // The false asks for no detection; the call hands back the existing state instead of building
    // another.
    EXPECT_EQ(delegate->ensureWorkspaceState(false), state);

    // The Settings window's Providers action opens the Workspace on Providers.
    delegate->windows().openWorkspaceProviders();
    EXPECT_EQ(state->screen(), WorkspaceScreen::Providers);

    // The fixture's ticket is not finished in this test, so the quit has begun but is not
    // answered, and the controller and state can still be examined.
    delegate->quitApp();
    EXPECT_EQ(delegate->ensureWorkspaceState(true), nullptr) << "no route opens the Workspace once quit began";
    delegate->windows().openWorkspace();
    // The window route does nothing harmful to what exists: the controller built before the quit
    // stays the same object, and only new openings are turned away.
    EXPECT_EQ(delegate->workspaceController(), controller);
    EXPECT_TRUE(state->isTerminating());
}

TEST_F(AppDelegateWorkspaceTest, AfterQuitBeganNothingOfTheWorkspaceIsBuilt)
{
    test::LogCapture log;
    delegate->quitApp();
    delegate->windows().openWorkspace();
    delegate->windows().openWorkspaceProviders();
    EXPECT_EQ(delegate->ensureWorkspaceState(true), nullptr);
    EXPECT_EQ(delegate->workspaceController(), nullptr);
    // Lookups are checked and not passes, because a scan that had begun without completing would
    // show only here.
    EXPECT_EQ(detections, 0);
    // The verdict store hook opens this path, so the file would be the trace of a Workspace built
    // after all.
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/cockpit.sqlite")));
}

TEST_F(AppDelegateWorkspaceTest, OnlyTheFirstOpeningThatAsksForItStartsADetectionPass)
{
    // The saved-prompt routes build the Workspace without asking.
    WorkspaceState* state = delegate->ensureWorkspaceState(false);
    ASSERT_NE(state, nullptr);
    // Drained first, so that a pass which was posted and not started directly would be caught by
    // the two checks below.
    test::drainPostedEvents();
    EXPECT_FALSE(state->registry().isScanning());
    EXPECT_EQ(passes, 0);

    delegate->windows().openWorkspace();
    // Scanning is seen before the event loop turns again, so the second opening below meets the
    // pass midway.
    EXPECT_TRUE(state->registry().isScanning());
    // While that pass runs, and after it completed, no other starts.
    delegate->windows().openWorkspace();
    ASSERT_TRUE(settledDetection());
    EXPECT_EQ(passes, 1);
    // The true asks for detection just as an opening does. The count stays at 1, since the
    // completed pass has already met that wish.
    delegate->ensureWorkspaceState(true);
    test::drainPostedEvents();
    EXPECT_FALSE(state->registry().isScanning());
    EXPECT_EQ(passes, 1);

    // The Providers screen checks again each time it is shown; that is the
    // screen's pass, not the opening's.
    delegate->windows().openWorkspaceProviders();
    ASSERT_TRUE(settledDetection());
    EXPECT_EQ(passes, 2);
}

TEST_F(AppDelegateWorkspaceTest, ACockpitDatabaseThatCannotBeOpenedGivesAMemoryOnlyVerdictStore)
{
    // Something that is no database stands where cockpit.sqlite goes.
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/cockpit.sqlite")));
    // The capture starts before the Workspace is asked for, because the database is opened during
    // that call and its failure is logged there.
    test::LogCapture log;
    WorkspaceState* state = delegate->ensureWorkspaceState(false);
    ASSERT_NE(state, nullptr) << "the Workspace still opens";
    const StorageHealth& health = state->verdictStore().storageHealth();
    EXPECT_EQ(health.mode(), StorageHealth::Mode::MemoryOnly);
    // The failure is held as an operation and a reason; the log writes the same pair as
    // open/databaseFailure.
    const StorageIssue issue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure};
    EXPECT_EQ(health.state(), StorageHealth::State::failed(issue));
    EXPECT_TRUE(log.contains(QStringLiteral("Verdict storage fallback: open/databaseFailure")));

    // Verdicts live for the run.
    state->verdictStore().recordVerdict(WorkspaceVerdict{Uuid::generate(), std::nullopt, QStringLiteral("claude"),
                                                         {QStringLiteral("codex")}, VerdictSource::SplitTest, false,
                                                         clock.now()});
    // The one verdict recorded above comes back through the split tests' history although no
    // database took it.
    EXPECT_EQ(state->splitTests().testHistory().size(), 1u);
    delegate->quitApp();
    // The failure to open is what the flush at quit reports as well: the same pair under another
    // prefix.
    EXPECT_TRUE(log.contains(QStringLiteral("Verdict termination flush issue: open/databaseFailure")));
}

TEST_F(AppDelegateWorkspaceTest, AMissingSettingsStoreOrToastCentreBuildsNothing)
{
    test::LogCapture log;
    // Taken away after launch, which shows that the dependencies are looked at when the Workspace
    // is requested and not only once at the start.
    delegate->setToastCenter(nullptr);
    EXPECT_EQ(delegate->ensureWorkspaceState(true), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Workspace requested before dependencies were injected")));
    EXPECT_EQ(delegate->workspaceController(), nullptr);
}

TEST_F(AppDelegateWorkspaceTest, QuitStopsTheWorkspaceOnItsOwnServiceAndWaitsForItsTicket)
{
    delegate->windows().openWorkspace();
    // Detection is waited for so that the claude script has been found before a Run is started on
    // it.
    ASSERT_TRUE(settledDetection());
    WorkspaceState* state = delegate->ensureWorkspaceState(false);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->sessionState().setEditableText(QStringLiteral("Explain the cache")), std::nullopt);

    // A palette job runs on its own service.
    ImprovementJobCoordinator& jobs = *delegate->jobCoordinator();
    ASSERT_TRUE(jobs.submit(QStringLiteral("Fix the login bug"), test::makeInstruction(), std::nullopt,
                            {test::makeTarget(QStringLiteral("Claude Code"))}, std::nullopt));
    // Waits until the attempt has reached its service. Only then does a count of 0 cancels below
    // say that the Workspace left a live job alone.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !paletteServices.empty() && paletteServices[0]->call; }));

    // A Workspace Run starts, and is cancelled, leaving the palette's job alone.
    state->run().startRun();
    ASSERT_TRUE(state->run().isRunning()) << state->run().runPhase().message.toStdString();
    state->run().cancelRun();
    EXPECT_FALSE(state->run().isRunning());
    EXPECT_EQ(paletteServices[0]->cancels, 0);
    EXPECT_TRUE(jobs.isRunning());
    // Cancelling a Run does not shut the service down; that is kept for quit, so a further Run can
    // start on it.
    EXPECT_EQ(workspaceService->shutdowns, 0);

    // Quit stops the Run that is going, shuts the Workspace's own service down and waits for its ticket.
    state->run().startRun();
    ASSERT_TRUE(state->run().isRunning());
    // The request ID is kept because the results may also hold the Run cancelled above. In the
    // reread session the entry is found by this ID and not by its position.
    const Uuid running = state->session()->results.back().requestID;
    delegate->quitApp();
    EXPECT_EQ(workspaceService->shutdowns, 1);
    EXPECT_TRUE(state->isTerminating());
    EXPECT_TRUE(state->requests().workspaceRequests().empty()) << "the Workspace's requests were cancelled";
    // The palette's attempt ends; quit still waits for the Workspace's ticket.
    paletteServices[0]->answer.complete(test::cancellation());
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 0) << "its cleanup ticket is waited for";
    // The ticket is the last thing the quit waits for. The drain after it lets a quit request that
    // arrives through a posted event be counted, and a second one would be noticed too.
    workspaceService->shutdownTicket->finish(true);
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 1);

    // The session was written at quit, the Run marked as interrupted.
    PromptSessionStore reread(data + QStringLiteral("/current-session.json"), PromptSessionStore::FileOperations::live(),
                              StorageHealth::Mode::Persistent, &scheduler);
    // The second store loads the session from the file, so these checks see what reached the disk
    // and not what the running store holds in memory.
    ASSERT_TRUE(reread.session());
    EXPECT_EQ(reread.session()->editableText, QStringLiteral("Explain the cache"));
    const auto& results = reread.session()->results;
    const auto found = std::find_if(results.begin(), results.end(),
                                    [&](const SessionResult& result) { return result.requestID == running; });
    ASSERT_NE(found, results.end());
    EXPECT_EQ(found->status, SessionResultStatus::Interrupted);
}

// Quit writes the stores before its wait and again at the very end: a
// damaged local draft is said once, under its own name, whether or not the
// Workspace was open.
TEST_F(AppDelegateWorkspaceTest, AStoresFlushIssueIsLoggedOnceUnderItsOwnName)
{
    for (const bool workspaceOpen : {true, false}) {
        SCOPED_TRACE(workspaceOpen ? "with the Workspace" : "without it");
        // The delegate goes first, because the draft store it was given is replaced below.
        delegate.reset();
        QFile damaged(data + QStringLiteral("/local-prompt-draft.json"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // JSON that breaks off after a key cannot be parsed, which gives the read/invalidFormat
        // expected below.
        damaged.write("{\"schemaVersion\": 1, \"generation\": ");
        damaged.close();
        // A new store is made over the damaged file; the one before it was built before the
        // damage.
        drafts = std::make_unique<LocalPromptDraftStore>(data + QStringLiteral("/local-prompt-draft.json"),
                                                         LocalPromptDraftStore::FileOperations::live(),
                                                         StorageHealth::Mode::Persistent, &scheduler);
        makeDelegate();
        if (workspaceOpen) {
            delegate->windows().openWorkspace();
            ASSERT_TRUE(settledDetection());
        }
        // Capture starts after launch and opening, so just the two writes of the quit are looked
        // at.
        test::LogCapture log;
        delegate->quitApp();
        // This is the second write. Both meet the same damaged draft, yet one line is expected in
        // total.
        delegate->applicationWillTerminate();
        const QStringList flushLines = log.messages().filter(QStringLiteral("termination flush issue"));
        // Whole lists are compared, so neither a repeat of the line nor a flush issue of another
        // store can slip through.
        EXPECT_EQ(flushLines, QStringList{QStringLiteral("Local draft termination flush issue: read/invalidFormat")});
    }
}

TEST_F(AppDelegateWorkspaceTest, ARouteFromOutsideTheWorkspaceLeavesAnOpenRecipeEditorItsSheet)
{
    delegate->windows().openWorkspace();
    WorkspaceState& state = delegate->workspaceController()->state();
    ASSERT_EQ(state.sessionState().setEditableText(QStringLiteral("Review {{file}}")), std::nullopt);
    ASSERT_TRUE(state.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    settleViews();
    ASSERT_EQ(shownSheets<RecipeEditorView>().size(), 1);
    // A QPointer turns null when its object is deleted. That tells a sheet that stayed from one
    // that was destroyed and replaced by another of the same type.
    const QPointer<RecipeEditorView> sheet = shownSheets<RecipeEditorView>().front();

    // Settings' "Open Workspace Providers", then the tray's Saved Prompts route.
    delegate->windows().openWorkspaceProviders();
    settleViews();
    ASSERT_FALSE(sheet.isNull()) << "the form kept its sheet";
    EXPECT_TRUE(sheet->isVisible());
    // The view and the state still share one form object, so what the user typed is what a save
    // would take.
    EXPECT_EQ(sheet->form(), state.recipeSheets().recipeEditor());
    EXPECT_TRUE(delegate->windows().openSavedPromptLibrary());
    settleViews();
    ASSERT_FALSE(sheet.isNull());
    // The list must hold this one sheet and no other: the library route neither took it down nor
    // opened a second editor.
    EXPECT_EQ(shownSheets<RecipeEditorView>(), QList<RecipeEditorView*>{sheet.data()});

    // Another save waits for this one, which the sheet still finishes.
    const SavePromptSource result(QStringLiteral("From the palette"), std::nullopt, QStringLiteral("Result"), false);
    EXPECT_FALSE(delegate->windows().saveQuickOutputAsPrompt(result));
    sheet->cancelButton()->click();
    settleViews();
    // Cancel clears the state's form as well as the view. After that the same save request that
    // was refused above is accepted.
    EXPECT_EQ(state.recipeSheets().recipeEditor(), nullptr);
    EXPECT_TRUE(shownSheets<RecipeEditorView>().isEmpty());
    EXPECT_TRUE(delegate->windows().saveQuickOutputAsPrompt(result));
}

// Quitting for real: the application's own quit under QApplication::exec(),
// by the tray's "Quit Scrivlet" and by SIGTERM, with a Workspace sheet open
// that refuses the window manager's close.
struct QuitCase {
    // Also used as the suffix of the test's name, so it has to be unique and made of letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    bool recipeFill;  // else the recipe editor
    bool bySignal;    // else the tray's "Quit Scrivlet"
};

// GoogleTest finds this function through the argument's namespace and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const QuitCase& c, std::ostream* out)
{
    *out << c.name;
}

class AppDelegateQuitTest : public AppDelegateWorkspaceTest, public ::testing::WithParamInterface<QuitCase> {
protected:
    AppDelegateQuitTest()
    {
        // No runtime cleanup to wait for: the quit is answered at once.
        workspaceService->shutdownTicket.reset();
        // The base constructor has already built a delegate whose quit only counts. It is dropped
        // here, and a second one gets the live quit, still wrapped in the counting hook so that
        // quitRequests works in this fixture too.
        delegate.reset();
        makeDelegate(AppDelegate::Options::live().quit);
    }
};

TEST_P(AppDelegateQuitTest, OneQuitEndsTheEventLoopWithASheetOpen)
{
    const QuitCase& c = GetParam();
    delegate->windows().openWorkspace();
    WorkspaceState& state = delegate->workspaceController()->state();
    if (c.recipeFill) {
        ASSERT_TRUE(state.recipeSheets().openRecipeFill(savedTemplate()));
    } else {
        ASSERT_EQ(state.sessionState().setEditableText(QStringLiteral("Review {{file}}")), std::nullopt);
        ASSERT_TRUE(state.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    }
    settleViews();
    // Without exactly one sheet of the chosen type on screen, the quit would be tried without the
    // obstacle this test is about.
    ASSERT_EQ(c.recipeFill ? shownSheets<RecipeFillView>().size() : shownSheets<RecipeEditorView>().size(), 1);

    // SIGTERM reaches the delegate as main() wires it.
    TerminationSignals signals;
    // An ASSERT, because without an installed handler the SIGTERM raised below would end the test
    // process itself.
    ASSERT_TRUE(signals.isInstalled());
    QObject::connect(&signals, &TerminationSignals::terminationRequested, delegate.get(), &AppDelegate::terminate);
    QAction* quit = menuRow(QStringLiteral("Quit Scrivlet"));
    ASSERT_NE(quit, nullptr);
    // The zero timer puts the quit inside exec. Asked for earlier it would be lost, since Qt
    // ignores a quit while no event loop is running.
    QTimer::singleShot(0, delegate.get(), [&] {
        if (c.bySignal) {
            ::raise(SIGTERM);
        } else {
            quit->trigger();
        }
    });
    // Only a loop that outlives the quit meets this; it fails the test and ends the loop.
    bool refused = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        refused = true;
        QCoreApplication::exit(1);
    });
    guard.start(10'000);
    const int status = QApplication::exec();
    EXPECT_FALSE(refused) << "the quit was refused and the application ran on";
    // 0 is the status of an ordinary quit; the guard leaves with 1, so the two ends can be told
    // apart.
    EXPECT_EQ(status, 0);
    // One trigger has to give one request: a first attempt stopped by the sheet and then repeated
    // would count 2.
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(delegate->isTerminationPrepared());
}

// Pairs both sheets with both ways to quit, which makes four cases, and names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    EachSheetAndWay, AppDelegateQuitTest,
    ::testing::Values(QuitCase{"RecipeEditorByTheTray", false, false}, QuitCase{"RecipeEditorBySigterm", false, true},
                      QuitCase{"RecipeFillByTheTray", true, false}, QuitCase{"RecipeFillBySigterm", true, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

TEST_F(AppDelegateWorkspaceTest, AHotKeyThatCouldNotBeRegisteredIsAlsoShownInTheMenu)
{
    // Launch ran without a hot-key system: every registration failed.
    QAction* unavailable = menuRow(QStringLiteral("Palette shortcut unavailable. Choose another in Settings."));
    ASSERT_NE(unavailable, nullptr);
    // The row is a notice and not a command, so it must not be clickable.
    EXPECT_FALSE(unavailable->isEnabled());
}

// No agent tool runs without the keeper: the menu says where it belongs for
// as long as it is missing.
TEST_F(AppDelegateWorkspaceTest, AMissingKeeperIsShownInTheMenuWithTheFolderItBelongsIn)
{
    // The folder in this text is the one given to KeeperAt below; menuRow compares whole texts, so
    // the two have to agree.
    const QString missing = QStringLiteral(
        "scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. No agent tool runs until it is back there.");
    // The ordinary state is checked first: a row that was there from the start would prove nothing
    // about the missing keeper.
    Q_EMIT delegate->statusMenu()->aboutToShow();
    for (const QAction* action : delegate->statusMenu()->actions()) {
        EXPECT_FALSE(action->text().startsWith(QStringLiteral("scrivlet-keeper"))) << "this build's keeper is found";
    }
    QAction* row = nullptr;
    {
        // The override lasts for this block, and the menu is brought up to date inside it. The row
        // is examined after the block, which works because nothing refreshes the menu in between.
        const test::KeeperAt none({{}, QStringLiteral("/opt/scrivlet/bin")});
        row = menuRow(missing);
    }
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
}

// Under a hard file-locks limit of 0 nothing a keeper starts is marked, so
// what a killed one leaves is told from no stranger: the menu says so.
TEST_F(AppDelegateWorkspaceTest, AnUnmarkedLineageIsShownInTheMenu)
{
    const QString unmarked = QStringLiteral("The hard file locks limit is 0: what an agent tool leaves running may "
                                            "outlive its work if its scrivlet-keeper is killed.");
    EXPECT_EQ(menuRow(unmarked), nullptr) << "this process can mark what its keepers start";
    QAction* row = nullptr;
    {
        // A scoped override like the keeper's: with no lineage to mark by, the refresh in menuRow
        // adds the row that was absent above.
        const test::LineageAs none(std::nullopt);
        row = menuRow(unmarked);
    }
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
}

TEST(AppDelegateAppearance, TheAppearanceAppliesEvenWithoutAHistoryStore)
{
    // Done without the fixture, which would hand over the stores that palette jobs need; here the
    // delegate gets settings alone.
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                        std::chrono::milliseconds(500), &scheduler);
    // Dark is set before launch, so launching itself has to apply it. The change to Light further
    // down has to be followed by a delegate that is already running.
    store.updateSettings([](AppSettings& settings) { settings.paletteAppearance = PaletteAppearance::Dark; });
    // Declared after the store and the scheduler it points to, so it is destroyed before them.
    AppDelegate delegate(AppDelegate::Options{.quit = [] {}, .isSystemTrayAvailable = [] { return false; },
                                              .scheduler = &scheduler});
    delegate.setSettingsStore(&store);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.jobCoordinator(), nullptr) << "no palette services without history";
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), ScrivletTheme::palette(Appearance::Dark).color(QPalette::Window));
    // No turn of the event loop and no step of the manual clock comes between this change and the
    // check, so the palette has to change within the call.
    store.updateSettings([](AppSettings& settings) { settings.paletteAppearance = PaletteAppearance::Light; });
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ScrivletTheme::palette(Appearance::Light).color(QPalette::Window));
}

// A palette Improve whose cleanup could not be confirmed turns the open
// Workspace's Improve off at once, with the palette's sentence beside it.
TEST_F(AppDelegateWorkspaceTest, APaletteImproveWhoseCleanupWasNotConfirmedTurnsTheWorkspacesImproveOffAtOnce)
{
    delegate->windows().openWorkspace();
    ASSERT_NE(delegate->workspaceController(), nullptr);
    settleViews();
    auto* controls = delegate->workspaceController()->window()->findChild<RunImproveControls*>();
    ASSERT_NE(controls, nullptr);
    const QString sentence = ScrivletError::cleanupRefusalMessage();
    // The sentence must not be there yet, or the check at the end could pass without anything
    // having changed.
    ASSERT_NE(controls->guidanceLabel()->text(), sentence);

    ImprovementJobCoordinator& jobs = *delegate->jobCoordinator();
    ASSERT_TRUE(jobs.submit(QStringLiteral("Fix the login bug"), test::makeInstruction(), std::nullopt,
                            {test::makeTarget(QStringLiteral("Claude Code"))}, std::nullopt));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !paletteServices.empty() && paletteServices.back()->call; }));
    paletteServices.back()->answer.complete(test::failure(ScrivletError::cleanupUnconfirmed()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobs.isRunning(); }));
    // The job has ended, but the coordinator remembers that its cleanup was left unconfirmed; the
    // Workspace takes its refusal from the same condition.
    ASSERT_TRUE(jobs.cleanupUnconfirmed());
    settleViews();

    EXPECT_EQ(controls->guidanceLabel()->text(), sentence) << "said before any press";
    // isVisibleTo asks whether the label would show if the controls did, so the answer does not
    // hang on the windows above them.
    EXPECT_TRUE(controls->guidanceLabel()->isVisibleTo(controls));
    EXPECT_FALSE(controls->improveButton()->isEnabled());
    EXPECT_FALSE(controls->recoveryButton()->isVisibleTo(controls)) << "agent setup cannot lift it";
    EXPECT_TRUE(delegate->workspaceController()->state().improve().improvementCleanupUnconfirmed());
}

// One view of the defaults file for the run: once "Reset with Backup" in the
// Workspace started a new file, the palette's repository question says no
// more about the old one, forgets and pins again, and saves to the new file.
TEST_F(AppDelegateWorkspaceTest, AResetInTheWorkspaceReachesThePalette)
{
    const QString file = home.configHome() + QStringLiteral("/Scrivlet/Scrivlet.conf");
    // The folder has to exist before the file is opened, since QFile creates files but not their
    // folders.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // The last line has no equals sign, which makes the file malformed as INI, while the entry
        // above it can still be read. So the question reports an issue and yet lists two
        // repositories.
        damaged.write(R"ini([General]
repositoryQuestion.library.v1="@ByteArray({\"entries\":[{\"path\":\"/kept\"},{\"path\":\"/other\"}]})"
stray
)ini");
    }
    // The first delegate was launched before this damaged file was written, so a new one is built
    // that meets the damage from its own launch on. The true gives it a launcher adapter over the
    // fake desktop, for the palette set up next.
    delegate.reset();
    makeDelegate({}, true);
    delegate->setupPalette();
    ASSERT_NE(delegate->windows().palette(), nullptr);
    RepositoryQuestion& question = *delegate->windows().palette()->repositoryQuestion();
    ASSERT_TRUE(question.libraryIssue());
    question.forget(QStringLiteral("/kept"));
    // Both /kept and /other are still listed: nothing is changed in memory that could not be
    // saved.
    EXPECT_EQ(question.library().entries.size(), 2) << "refused while the file is kept";

    delegate->windows().openWorkspace();
    ASSERT_NE(delegate->workspaceController(), nullptr);
    StorageStatusBanner* banner = delegate->workspaceController()->rootView()->storageWarnings()->defaultsBanner();
    ASSERT_NE(banner->actionButton(), nullptr);
    banner->actionButton()->click();
    test::drainPostedEvents();
    // This is the same question object as before the reset, so its issue must have been lifted in
    // place and not by building the palette anew.
    EXPECT_EQ(question.libraryIssue(), std::nullopt);

    question.forget(QStringLiteral("/kept"));
    // The same call that was refused above now takes effect: of two entries one is left.
    ASSERT_EQ(question.library().entries.size(), 1);
    const QSettings written(file, QSettings::IniFormat);
    // A status without error means the stray line did not come over into the new file.
    EXPECT_EQ(written.status(), QSettings::NoError);
    // Only /other remains in the saved value, so the reset carried the library over and the later
    // forget was written as well.
    EXPECT_EQ(written.value(QStringLiteral("repositoryQuestion.library.v1")).toByteArray(),
              QByteArray(R"({"entries":[{"path":"/other"}]})"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
