// Tab through every Workspace screen at the window's own size, with real
// key presses: the stops come in reading order and each shows its focus
// ring whole. The walk itself is TabWalk's.
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/KitText.h"
#include "components/ToastCenter.h"
#include "components/editing/SessionTextView.h"
#include "foundation/UserDefaults.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/run/ImproveState.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "components/TabWalk.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/settings/StorageStatusBanner.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/compare/CompareScreenView.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipeListView.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/run/RunProviderMenu.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/SavePromptView.h"
#include "views/workspace/splittests/SplitTestsJudgingView.h"
#include "views/workspace/splittests/SplitTestsScreenView.h"
#include "views/workspace/workshop/WorkshopScreenView.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace WorkspaceEvents;
using test::drainPostedEvents;

// Requests, answers and recorded verdicts are matched by these ids, so a test has to complete or
// record a provider under the same id it installed.
const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");

// The Workspace window at its own size over a state, walked with Tab.
class TabWalkWindow {
public:
    // The controller goes first and the drain follows, so events posted during its teardown are
    // delivered here and not in the next test. `defaultsFolder` is still alive at this point,
    // which matters because the controller's environment reads from it.
    ~TabWalkWindow()
    {
        controller.reset();
        drainPostedEvents();
    }

    // Builds the controller over `state`, waits until its window is active and its posted events
    // have run, then returns the root view. A test needs this before `root()`, `walk()` or
    // `screen()`, since each of them goes through `controller`. `toasts` may be null, as the
    // recipe and sheet tests pass it.
    WorkspaceRootView& show(WorkspaceState& state, ToastCenter* toasts)
    {
        WorkspaceWindowController::Environment environment;
        // The defaults live in a temporary folder, so a run neither reads nor changes the user's
        // own settings. The callback captures `this`, so this object must stay where it is for as
        // long as the controller may call it.
        environment.defaults = [this] {
            return UserDefaults::open(defaultsFolder.filePath(QStringLiteral("Scrivlet.conf")));
        };
        environment.toasts = toasts;
        controller = std::make_unique<WorkspaceWindowController>(
            state, [] { return false; }, [](const ImprovementRecovery&) { return false; }, environment);
        controller->show();
        QWidget& window = *controller->window();
        // The order of the stops and the room for their focus rings depend on the layout, so a
        // window that came up at another size would make the walk prove something else.
        EXPECT_EQ(window.size(), QSize(WorkspaceWindowController::kWidth, WorkspaceWindowController::kHeight));
        // Key presses and focus changes take effect in the active window. Activation is reported
        // through the event loop, so the test waits for it instead of assuming it after the call.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(test::runEventLoopUntil([&] { return window.isActiveWindow(); }));
        settle();
        return *controller->rootView();
    }

    // Runs posted events in three rounds, because handling one event can post another or call
    // `deleteLater()`. Deferred deletes are asked for by name, since Qt otherwise holds them back
    // until control returns to an event loop; without that pass, replaced widgets could still be
    // found as children.
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Valid only after `show()`, because `controller` is null until then.
    WorkspaceRootView& root() const { return *controller->rootView(); }

    // Walks the window round from its first stop: the storage rows, the
    // sidebar, then the screen, each read as a block of its own.
    std::vector<test::TabStop> walk(const QString& name, const QList<QWidget*>& screenBlocks = {}) const
    {
        // The storage bar's clear button is the usual first stop. A visible banner with an action
        // button stands above the bar and takes its place, the settings banner being tried before
        // the verdict banner. With the verdict log in memory only, for example, the walk starts on
        // the verdict banner's button.
        QWidget* first = root().storageBar()->clearButton();
        for (StorageStatusBanner* banner :
             {root().storageWarnings()->settingsBanner(), root().storageWarnings()->verdictBanner()}) {
            // Visibility is asked relative to the window, so a banner inside a hidden parent does
            // not count. A banner may also have no action button, and then it offers no stop to
            // start from.
            if (banner->isVisibleTo(root().window()) && banner->actionButton()) {
                first = banner->actionButton();
                break;
            }
        }
        // The three window-wide blocks come first and the caller's blocks are added after them.
        // Compare, for example, passes its three result columns, which makes six blocks in all.
        QList<QWidget*> blocks{root().storageArea(), root().sidebar(), root().contentArea()};
        blocks << screenBlocks;
        return test::walkTabOrder(*root().window(), *first, name, blocks);
    }

    // The first stop of the screen, after the storage rows and the sidebar.
    int firstScreenStop(const std::vector<test::TabStop>& stops) const
    {
        // The result is an index into `stops`; a negative value means that no stop lies in the
        // content area.
        return test::stopIndex(stops, root().contentArea());
    }

    // The screen's view, once the state shows it.
    template <typename View>
    View& screen(WorkspaceState& state, WorkspaceScreen shown)
    {
        // The screen is changed through the state, as the application would do it, and `settle()`
        // lets the root view put up the new screen before it is read. The cast checks the outcome:
        // a view of another type gives null.
        state.setScreen(shown);
        settle();
        auto* view = qobject_cast<View*>(root().screenView());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    // Declared before `controller`, so it is destroyed after it and the folder outlasts the code
    // that reads the defaults file in it.
    QTemporaryDir defaultsFolder;
    std::unique_ptr<WorkspaceWindowController> controller;
};

// Adds a real window and a toast center to the screen fixture. A test installs its providers,
// calls `open()`, records any verdicts and then calls `showWindow()`, which dereferences `state`.
// The helpers below forward to `host`, so they work only after that.
class WorkspaceTabOrderTest : public test::WorkspaceScreenTest {
protected:
    // This runs before the test body, so a test that wants a banner calls `useVerdictLog()` again
    // before `open()`, as the Run test does.
    WorkspaceTabOrderTest()
    {
        // A healthy verdict log: no banner above the storage bar unless a test wants one.
        useVerdictLog(StorageHealth::Mode::Persistent, std::nullopt);
    }

    // The window is taken down while the state in the base class and the toasts here still exist,
    // since the controller was given both.
    ~WorkspaceTabOrderTest() override { host.reset(); }

    WorkspaceRootView& showWindow() { return host->show(*state, &toasts); }
    void settle() { TabWalkWindow::settle(); }
    std::vector<test::TabStop> walkWindow(const QString& name, const QList<QWidget*>& screenBlocks = {})
    {
        return host->walk(name, screenBlocks);
    }
    int firstScreenStop(const std::vector<test::TabStop>& stops) const { return host->firstScreenStop(stops); }
    template <typename View>
    View& screen(WorkspaceScreen shown)
    {
        return host->screen<View>(*state, shown);
    }

    // A Quirn target on Codex, selected, and one instruction, chosen.
    void prepareImprove()
    {
        // The generated ids tie the setup together: the selected target's id has to be that of a
        // target in the list, and the chosen instruction's id that of one in the stored settings.
        const ImprovementInstruction tighten{Uuid::generate(), QStringLiteral("Tighten"),
                                             QStringLiteral("Be brief."), Date(1.0), Date(1.0)};
        ImprovementTargetPreference target;
        target.id = Uuid::generate();
        target.name = QStringLiteral("Codex");
        target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        target.execution.cli = kCodex;
        target.execution.model = QStringLiteral("gpt-5");
        // The model is given twice, as a plain name and as an explicit selection. The two have to
        // agree.
        target.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
        preferences([&](AppSettings& value) {
            value.instructions = {tighten};
            value.improvementTargets = QList<ImprovementTargetPreference>{target};
            value.selectedImprovementTargetID = target.id;
        });
        // The instruction is selected only after `preferences()` has stored it, so its id can
        // already be found.
        state->improve().selectInstruction(tighten.id);
    }

    // Answers every improvement request in `started` with `candidate`, each under its own request
    // id, and passes over other operations such as a Run. It has to follow `startImprove()`; with
    // no improvement request recorded, the loop sends nothing.
    void finishImprove(const QString& candidate)
    {
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                entry.sink(Improved{entry.operation.requestID, ImprovementResult{candidate, {}, false}, 700});
            }
        }
        settle();
    }

    // Records a verdict at the fixture clock's time. An empty `winner` stands for a verdict that
    // names none, with the providers compared listed as `losers`. The flag after the source is
    // derived from it: true for `BlindTest`, false for `Compare` and `SplitTest`.
    void record(std::optional<TaskKind> task, std::optional<QString> winner, QStringList losers,
                VerdictSource source = VerdictSource::Compare)
    {
        verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), task, std::move(winner), std::move(losers), source,
                                                 source == VerdictSource::BlindTest, clock.now()});
    }

    ToastCenter toasts{scheduler};
    // Declared after `toasts`, so that by member order too the window is destroyed before the
    // toast center it was given.
    std::unique_ptr<TabWalkWindow> host = std::make_unique<TabWalkWindow>();
};

TEST_F(WorkspaceTabOrderTest, RunReadsFromTheProviderPillDownToTheOutputsLastButton)
{
    // The verdict log is kept in memory only: its banner stands above the storage bar.
    useVerdictLog(StorageHealth::Mode::MemoryOnly, std::nullopt);
    install({kClaude, kCodex, kGemini});
    open();
    prepareImprove();
    WorkspaceRootView& root = showWindow();
    // No screen is chosen here: the test relies on a new window opening on Run, and the assertion
    // below stops it if another view is shown.
    auto* run = qobject_cast<RunScreenView*>(root.screenView());
    ASSERT_NE(run, nullptr);
    // An applied Improve candidate, a finished Run and the preview: every part of the screen shows.
    state->improve().startImprove();
    finishImprove(QStringLiteral("Fix the crash in parser.cpp; the traceback follows."));
    state->run().startRun();
    settle();
    complete(kClaude, QStringLiteral("The whole answer."), 1'500);
    run->setShowsPreview(true);
    settle();

    // Everything optional has to be on screen before this point, because the walk covers only what
    // the window shows at the moment it is made.
    const auto stops = walkWindow(QStringLiteral("tab-walk-run"));
    const int first = firstScreenStop(stops);
    ASSERT_GE(first, 0) << test::describeStops(stops).toStdString();
    EXPECT_EQ(stops[first].widget, run->providerPicker()) << test::describeStops(stops).toStdString();
    EXPECT_EQ(stops[first + 1].widget, run->editor());
    // `walk()` starts on this button only when the verdict banner is visible and the settings
    // banner offers no action, so this also confirms that the memory-only log put its banner up.
    EXPECT_EQ(stops.front().widget, root.storageWarnings()->verdictBanner()->actionButton());
}

// The lines in `window` that say how the keys leave a prompt editor.
int leaveKeysHintsShown(const QWidget& window)
{
    int shown = 0;
    for (const KitText* text : window.findChildren<KitText*>()) {
        // `findChildren()` searches the whole tree, hidden widgets included, so visibility is
        // checked as well. The text is compared with the editor's own hint, which lets the wording
        // change without touching this test.
        if (text->text() == SessionTextView::leaveKeysHint() && text->isVisibleTo(&window)) {
            ++shown;
        }
    }
    return shown;
}

TEST_F(WorkspaceTabOrderTest, PromptEditorsTypeTabLeaveOnCtrlTabAndSaySoOnce)
{
    install({kClaude, kCodex});
    open();
    WorkspaceRootView& root = showWindow();
    // Tab types a tab; Ctrl+Tab and Ctrl+Shift+Tab leave, the text as it was.
    const auto typesTabAndLeaves = [this](SessionTextView* editor) {
        // A failed `ASSERT_` returns from this lambda only, so trouble with the Run editor still
        // leaves the Split Tests editor to be checked.
        ASSERT_NE(editor, nullptr);
        SCOPED_TRACE(editor->objectName().toStdString());
        editor->setFocus(Qt::TabFocusReason);
        settle();
        // The editor must really hold the focus before the key is sent; otherwise the checks that
        // focus has left it would pass without proving anything.
        ASSERT_EQ(QApplication::focusWidget(), editor);
        const QString before = editor->session()->text();
        QTest::keyClick(editor, Qt::Key_Tab);
        settle();
        // One tab more, at the caret.
        const QString typed = editor->session()->text();
        // Length and tab count are checked together. A text of 10 characters must become 11 with
        // one more tab in it, which rules out spaces typed in place of the tab and a selection
        // replaced by it.
        EXPECT_EQ(typed.size(), before.size() + 1);
        EXPECT_EQ(typed.count(QLatin1Char('\t')), before.count(QLatin1Char('\t')) + 1);
        EXPECT_EQ(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
        settle();
        EXPECT_NE(QApplication::focusWidget(), editor);
        // Ctrl+Tab has just moved the focus away, so the editor gets it back before the other
        // direction is tried.
        editor->setFocus(Qt::TabFocusReason);
        settle();
        // Qt reports Tab with Shift held as `Key_Backtab`, so that key is sent here, with both
        // modifiers.
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        settle();
        EXPECT_NE(QApplication::focusWidget(), editor);
        // The comparison is with `typed` and not `before`: the tab typed earlier stays, and
        // neither way of leaving may add another.
        EXPECT_EQ(editor->session()->text(), typed);
    };

    EXPECT_EQ(leaveKeysHintsShown(*root.window()), 1);
    typesTabAndLeaves(screen<RunScreenView>(WorkspaceScreen::Run).editor());

    auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
    tests.newTestButton()->click();
    settle();
    // Still one and not two: the hint seen on the Run screen must no longer count once Split Tests
    // is shown.
    EXPECT_EQ(leaveKeysHintsShown(*root.window()), 1);
    typesTabAndLeaves(tests.promptEditor());
}

TEST_F(WorkspaceTabOrderTest, CompareReachesRunAllAndReadsTheSubmissionBeforeEachColumnInTurn)
{
    install({kClaude, kCodex, kGemini});
    open();
    showWindow();
    auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
    compare.runAllButton()->click();
    settle();
    // Run All starts one request for each installed provider, three here. All of them are answered
    // below, so that each column holds a finished result when the walk begins.
    ASSERT_EQ(started.size(), 3u);
    complete(kClaude, QStringLiteral("Read the config once.\nClaude caches it."), 12'345);
    complete(kCodex, QStringLiteral("Read the config once.\nCodex adds a schema."), 2'000);
    complete(kGemini, QStringLiteral("Read the config once.\nGemini logs rejects."), 4'100);
    settle();
    ASSERT_EQ(compare.resultColumns().size(), 3);
    ASSERT_NE(compare.provenance(), nullptr);

    // Each column is a block of its own, so its stops are read to the end before those of the
    // column beside it. The list is filled one by one because a list of `CompareResultColumn*`
    // does not convert to a list of `QWidget*`.
    QList<QWidget*> columns;
    for (CompareResultColumn* column : compare.resultColumns()) {
        columns << column;
    }
    const auto stops = walkWindow(QStringLiteral("tab-walk-compare"), columns);
    const int runAll = test::stopIndex(stops, compare.runAllButton());
    // Equal indexes mean that Run All is the very first stop on the screen, with nothing focusable
    // before it.
    EXPECT_EQ(runAll, firstScreenStop(stops)) << test::describeStops(stops).toStdString();
    const int provenance = test::stopIndex(stops, compare.provenance());
    // The bound is needed before the comparisons below: an index of -1 for a missing stop would be
    // less than any column's index and pass them.
    ASSERT_GE(provenance, 0) << "the submitted prompt and its attribution take the keys";
    for (CompareResultColumn* column : compare.resultColumns()) {
        const int inColumn = test::stopIndex(stops, column);
        ASSERT_GE(inColumn, 0);
        EXPECT_LT(provenance, inColumn);
    }
    // Every chip can be reached, and the switch after them on their row.
    EXPECT_LT(test::stopIndex(stops, compare.chips().last()), test::stopIndex(stops, compare.highlightToggle()));
}

TEST_F(WorkspaceTabOrderTest, SplitTestsReadsItsHistoryItsSetupAndItsJudging)
{
    install({kClaude, kCodex, kGemini});
    open();
    // Two kinds of history row: a blind test with a task and a winner, and a split test with
    // neither. They are recorded before the window is shown, so the list has entries on its first
    // display.
    record(TaskKind::Review, kGemini, {kClaude}, VerdictSource::BlindTest);
    record(std::nullopt, std::nullopt, {kCodex, kClaude}, VerdictSource::SplitTest);
    showWindow();
    auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
    ASSERT_NE(tests.historyList(), nullptr);
    // The stops are not kept, because the walk does its own checking of order and focus rings; a
    // test keeps them only to compare particular controls.
    walkWindow(QStringLiteral("tab-walk-split-tests-list"));

    tests.newTestButton()->click();
    settle();
    ASSERT_NE(tests.setupCard(), nullptr);
    const auto setup = walkWindow(QStringLiteral("tab-walk-split-tests-setup"));
    EXPECT_LT(test::stopIndex(setup, tests.picker(SplitSlot::A)), test::stopIndex(setup, tests.picker(SplitSlot::B)));
    EXPECT_LT(test::stopIndex(setup, tests.promptEditor()), test::stopIndex(setup, tests.runButton()));

    // The providers are picked through the state, since the pickers' place in the order was
    // checked above. Codex goes to slot A and Gemini to slot B, so these are the two that must be
    // answered once the test runs.
    state->splitTests().setTestAID(kCodex);
    state->splitTests().setTestBID(kGemini);
    settle();
    tests.runButton()->click();
    settle();
    complete(kCodex, QStringLiteral("codex answer"), 1'500);
    complete(kGemini, QStringLiteral("gemini answer"), 2'400);
    settle();
    SplitTestsJudgingView* judging = tests.judgingSection();
    ASSERT_NE(judging, nullptr);
    // The two answers stand side by side, so each slot's column is passed as a block: A is read
    // through before B.
    walkWindow(QStringLiteral("tab-walk-split-tests-judging"),
               {judging->column(SplitSlot::A), judging->column(SplitSlot::B)});
    // Once judged: the banner's buttons come before the slots.
    for (StyledButton* button : judging->findChildren<StyledButton*>()) {
        // The button is looked up by its visible title, so this text has to follow the label in
        // the judging view.
        if (button->title() == QStringLiteral("A is better")) {
            button->click();
            // The loop ends at once, because judging may rebuild the section and the list being
            // walked holds plain pointers to its buttons.
            break;
        }
    }
    settle();
    // The section is fetched again after the verdict instead of using the earlier pointer, which
    // may belong to a view that has been replaced.
    judging = tests.judgingSection();
    ASSERT_NE(judging, nullptr);
    walkWindow(QStringLiteral("tab-walk-split-tests-judged"),
               {judging->column(SplitSlot::A), judging->column(SplitSlot::B)});
}

TEST_F(WorkspaceTabOrderTest, InsightsTaskDefaultsAndProvidersReadDownTheirRows)
{
    install({kClaude, kCodex, kGemini});
    open();
    // Five wins for Codex over Claude, then one verdict without a winner, make six for Debugging,
    // so these screens are walked with recorded verdicts behind them.
    for (int index = 0; index < 5; ++index) {
        record(TaskKind::Debugging, kCodex, {kClaude});
    }
    record(TaskKind::Debugging, std::nullopt, {kClaude, kCodex}, VerdictSource::BlindTest);
    showWindow();
    const std::pair<WorkspaceScreen, const char*> screens[] = {
        {WorkspaceScreen::Insights, "tab-walk-insights"},
        {WorkspaceScreen::Defaults, "tab-walk-task-defaults"},
        {WorkspaceScreen::Providers, "tab-walk-providers"},
    };
    for (const auto& [shown, name] : screens) {
        state->setScreen(shown);
        settle();
        const auto stops = walkWindow(QString::fromLatin1(name));
        // Asks for at least two stops on the screen itself. If its first stop has index 7, the
        // walk needs 9 stops or more, so that index 8 exists too. The size is cast to keep the
        // comparison between signed numbers.
        EXPECT_GT(static_cast<int>(stops.size()), firstScreenStop(stops) + 1) << name;
    }
}

TEST_F(WorkspaceTabOrderTest, TheWorkshopReadsItsSuggestionsAndItsCandidate)
{
    install({kClaude});
    open();
    showWindow();
    auto& workshop = screen<WorkshopScreenView>(WorkspaceScreen::Workshop);
    workshop.coachButton()->click();
    settle();
    ASSERT_EQ(started.size(), 1u);
    // The answer opens with a line of prose before the JSON, so the suggestions have to be found
    // inside a longer reply. It carries two, which lets the walk pass from one to the next.
    complete(kClaude,
             QStringLiteral(R"(Here is my review.
{"score":62,"suggestions":[
 {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.","why":"The coach cannot see where it fails.","delta":12},
 {"id":"env","title":"Name the runtime","addition":"Say which Python version runs it.","why":"Crashes differ between versions.","delta":8}]})"));
    settle();
    walkWindow(QStringLiteral("tab-walk-workshop"));
}

// The recipe library and the sheets, over a real recipe store.
class WorkspaceSheetTabOrderTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The window goes before the state and the recipe store that the base class holds.
    ~WorkspaceSheetTabOrderTest() override { host.reset(); }

    // Store and window are settled in turn, because a finished store operation can change the
    // views and a view's event can ask the store for more. Four rounds let such exchanges run out.
    void settleAll()
    {
        for (int round = 0; round < 4; ++round) {
            settle(*store);
            TabWalkWindow::settle();
        }
    }

    // A session whose Run answered `output`.
    SessionResult answeredRun(const QString& output)
    {
        // The session is put together by hand, so no provider has to be installed or answered for
        // a sheet test.
        PromptSession session = *PromptSession::create(QStringLiteral("Prompt"), SessionProvenance::typed(),
                                                       Uuid::generate(), test::kWorkspaceNow);
        // The submission comes before the result, which has to carry its id.
        const SessionSubmission submission =
            *session.addSubmission(SessionAction::Run, std::nullopt, std::nullopt, Uuid::generate(),
                                   test::kWorkspaceNow);
        SessionResult result;
        result.requestID = Uuid::generate();
        result.submissionID = submission.id;
        result.provider = SessionProviderSnapshot{kClaude, QStringLiteral("Claude Code")};
        result.createdAt = test::kWorkspaceNow;
        result.status = SessionResultStatus::Completed;
        result.setOutput(output);
        result.completedAt = test::kWorkspaceNow;
        // `addResult()` reports whether the session took the result; a refused one would leave the
        // ids used below without anything behind them.
        EXPECT_TRUE(session.addResult(result));
        WorkspaceStateTesting::setSession(*state, std::move(session));
        // Only the first pointer is set, to the new result's request id, and the others stay
        // empty. The session is moved into the state first, so the id refers to something it
        // already holds.
        WorkspaceStateTesting::pointScreens(*state, result.requestID, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt);
        return result;
    }

    // Walks a sheet round from `first`, once it is the active window.
    std::vector<test::TabStop> walkSheet(QWidget* sheet, QWidget* first, const QString& name)
    {
        // A function that returns a value cannot use `ASSERT_`, so a null sheet or first stop is
        // reported here and an empty walk is returned before either is dereferenced.
        EXPECT_NE(sheet, nullptr);
        EXPECT_NE(first, nullptr);
        if (!sheet || !first) {
            return {};
        }
        // The sheet is a window of its own and has to be the active one, or the Tab presses would
        // not move the focus inside it.
        QApplication::setActiveWindow(sheet);
        settleAll();
        return test::walkTabOrder(*sheet, *first, name);
    }

    std::unique_ptr<TabWalkWindow> host = std::make_unique<TabWalkWindow>();
};

TEST_F(WorkspaceSheetTabOrderTest, RecipesReadsItsHeaderThenTheListThenTheChosenRecipe)
{
    saved(QStringLiteral("Explainer"), QStringLiteral("Explain {{topic}} to {{audience}}."));
    saved(QStringLiteral("Release notes"), QStringLiteral("Write the release notes."), RecipeContentKind::LiteralPrompt);
    holdSession(QStringLiteral("A prompt"));
    host->show(*state, nullptr);
    auto& recipes = host->screen<RecipesScreenView>(*state, WorkspaceScreen::Recipes);
    settleAll();
    // A search both match: the field shows its clear button, which the walk reads too.
    QTest::keyClicks(recipes.searchField(), QStringLiteral("e"));
    settleAll();
    ASSERT_GE(recipes.recipeList()->rows().size(), 2);
    // The clear button of a `QLineEdit` is a tool button among its children. Exactly one is
    // expected, so `first()` can only be that button.
    const QList<QToolButton*> clear = recipes.searchField()->findChildren<QToolButton*>();
    ASSERT_EQ(clear.size(), 1);
    EXPECT_TRUE(clear.first()->isVisibleTo(recipes.searchField()));

    // Each kind of recipe, chosen by name: saved at the same moment, the two
    // are listed in the order of their random ids. Only the literal prompt
    // shows the pinned slots, at the foot of the detail.
    struct Chosen {
        QString recipe;
        bool literal;
        const char* name;
    };
    const Chosen chosen[] = {
        {QStringLiteral("Release notes"), true, "tab-walk-recipes-literal"},
        {QStringLiteral("Explainer"), false, "tab-walk-recipes-template"},
    };
    for (const auto& [recipe, literal, name] : chosen) {
        SCOPED_TRACE(recipe.toStdString());
        const auto& rows = recipes.recipeList()->rows();
        // The search compares each row's `name` with the recipe wanted and gives the row whose id
        // is then selected. The id is read before `settleAll()`, which may let the list rebuild
        // its rows.
        const auto row = std::ranges::find(rows, recipe, &RecipesScreenPresentation::ListRow::name);
        ASSERT_NE(row, rows.end());
        state->recipes().selectRecipeLibraryRecipe(row->id);
        settleAll();
        RecipeDetailPane* detail = recipes.detailPane();
        ASSERT_TRUE(detail->isVisibleTo(&recipes));
        ASSERT_EQ(detail->slotSection()->isVisibleTo(&recipes), literal);

        // The list's parent is passed as the block, so whatever shares that column with the list
        // is read before the detail beside it.
        QWidget* listColumn = recipes.recipeList()->parentWidget();
        const auto stops = host->walk(QString::fromLatin1(name), {listColumn, detail});
        EXPECT_LT(test::stopIndex(stops, recipes.searchField()), test::stopIndex(stops, recipes.recipeList()));
        EXPECT_LT(test::stopIndex(stops, recipes.recipeList()), test::stopIndex(stops, detail));
        // A missing stop has a negative index, so this holds both ways: the literal prompt must
        // have the assign button among its stops, and the template must not.
        EXPECT_EQ(test::stopIndex(stops, detail->assignButton()) >= 0, literal)
            << test::describeStops(stops).toStdString();
    }
}

TEST_F(WorkspaceSheetTabOrderTest, EverySheetReadsFromItsFirstFieldToItsLastButton)
{
    // The window is shown once and the sheets are opened over it in turn through the state. Each
    // is cancelled and settled before the next opens, so two never compete to be the active
    // window.
    host->show(*state, nullptr);
    WorkspaceRootView& root = host->root();

    // Save as Prompt on a Run's answer.
    const SessionResult result = answeredRun(QStringLiteral("An answer worth keeping."));
    // The capture has to succeed for a sheet to appear; the state then opens it, and the root view
    // provides it after `settleAll()`.
    ASSERT_TRUE(state->savePrompt().captureWorkspaceResult(result));
    settleAll();
    SavePromptView* save = root.savePromptSheet();
    ASSERT_NE(save, nullptr);
    const auto saveStops = walkSheet(save, save->nameField(), QStringLiteral("tab-walk-save-prompt"));
    EXPECT_LT(test::stopIndex(saveStops, save->bodyEditor()), test::stopIndex(saveStops, save->saveButton()));
    // The sheet is closed through the state, by the id of its own form, where the next two are
    // closed with their Cancel buttons.
    state->savePrompt().cancelSavePrompt(save->formID());
    settleAll();

    // The recipe editor on the current text.
    holdSession(QStringLiteral("Explain {{topic}} simply."));
    // The editor takes its text from the current session, so `holdSession()` has to come first.
    ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    settleAll();
    RecipeEditorView* editor = root.recipeEditorSheet();
    ASSERT_NE(editor, nullptr);
    walkSheet(editor, editor->nameField(), QStringLiteral("tab-walk-recipe-editor"));
    editor->cancelButton()->click();
    settleAll();

    // The fill of a template with two variables.
    const RecipeStoreSnapshot explainer =
        saved(QStringLiteral("Explainer"), QStringLiteral("Explain {{topic}} to {{audience}}."));
    ASSERT_TRUE(state->recipeSheets().openRecipeFill(explainer));
    settleAll();
    RecipeFillView* fill = root.recipeFillSheet();
    ASSERT_NE(fill, nullptr);
    // One editor for each variable: `topic` and `audience` give two. The index check after the
    // walk depends on this number.
    ASSERT_EQ(fill->valueEditors().size(), 2);
    // Filled in: the rendered preview shows, and Ctrl+Tab reaches it.
    for (RecipeLiteralTextEditor* value : fill->valueEditors()) {
        QTest::keyClicks(value->textView(), QStringLiteral("parsers"));
    }
    settleAll();
    ASSERT_TRUE(fill->findChild<QWidget*>(QStringLiteral("recipeFillPreview"))->isVisible());
    const auto fillStops =
        walkSheet(fill, fill->valueEditors().first()->textView(), QStringLiteral("tab-walk-recipe-fill"));
    // The walk starts on the first value editor, at index 0, so the second and last must be at
    // index 1, with no other stop between them.
    EXPECT_EQ(test::stopIndex(fillStops, fill->valueEditors().last()), 1);
    fill->cancelButton()->click();
    settleAll();

    // The local copy of a saved literal prompt.
    const RecipeStoreSnapshot literal = saved(QStringLiteral("Review"), QStringLiteral("Review this diff carefully."),
                                              RecipeContentKind::LiteralPrompt);
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal));
    settleAll();
    LocalPromptEditorView* local = root.localPromptSheet();
    ASSERT_NE(local, nullptr);
    // The first stop is worked out from the sheet's layout order. Hidden widgets are dropped,
    // because the walk has to begin on one that can take the focus.
    std::vector<QWidget*> localStops = tabStopsInLayoutOrder(*local);
    std::erase_if(localStops, [local](const QWidget* stop) { return !stop->isVisibleTo(local); });
    // Stops the test before `front()` is called, which is undefined on an empty vector.
    ASSERT_FALSE(localStops.empty());
    walkSheet(local, localStops.front(), QStringLiteral("tab-walk-local-prompt"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
