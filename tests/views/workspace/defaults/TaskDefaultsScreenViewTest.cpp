// The Task Defaults screen on the offscreen platform over the real Workspace
// state, registry and verdict log: what the selects, menus and switches call
// through real clicks, where the open menu hangs, and renders in both looks.
#include "views/workspace/defaults/TaskDefaultsScreenView.h"

#include "components/KitText.h"
#include "components/ToastCenter.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "support/WheelTurns.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "services/workspace/run/RunState.h"

#include "components/KitTesting.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

// Shared ground for the tests below. A test puts tools and verdicts in place, calls show() once
// the Workspace is open, then drives the screen with real clicks and compares the widgets with the
// stored state. The helpers that touch rows or the menu read the screen pointer, so they work only
// after show() has run; recordWins() does not use it and can come before open().
class TaskDefaultsScreenViewTest : public WorkspaceScreenViewTest<> {
protected:
    TaskDefaultsScreenView& show(Appearance appearance = Appearance::Light, QSize size = QSize(900, 680))
    {
        // The lambda reads state when the view is built, so open() must have made the Workspace by
        // then. The reference is kept as a pointer for the helpers, and a second show() points
        // them at the newer view.
        screen = &showScreen([this] { return new TaskDefaultsScreenView(state->taskDefaults(), *state); }, appearance, size,
                             ScreenScroll::Free);
        settle();
        return *screen;
    }

    // Clicks the middle of the target and lets the resulting updates finish, so callers can check
    // widgets straight away. A null target records a fatal failure but returns only from this
    // helper; the calling test runs on.
    void click(QWidget* target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }

    // The select is a toggle: this opens the task's menu, moves the menu here from another task,
    // or closes it if it already hangs from this select. Tests must know which state they start
    // from.
    void clickSelect(TaskKind task) { click(screen->row(task)->select()); }

    // Finds a row by the name it displays, so callers pass nameOf(id) rather than the id. The
    // result is null when the menu is closed or has no such row, and the pointer is good only
    // while that menu stays open.
    ProviderPickerRow* menuRow(const QString& name) const
    {
        if (screen->menu() == nullptr) {
            return nullptr;
        }
        for (ProviderPickerRow* row : screen->menu()->rows()) {
            if (row->entry().name == name) {
                return row;
            }
        }
        return nullptr;
    }

    // Lists the rows in menu order, marking the selected one with " *"; with no stored default the
    // first entry reads "Ask each time *". The menu must be open, as it is not checked for null
    // here.
    QStringList menuTexts() const
    {
        QStringList texts;
        for (ProviderPickerRow* row : screen->menu()->rows()) {
            texts << row->entry().name + (row->entry().isSelected ? u" *"_s : QString());
        }
        return texts;
    }

    void recordWins(TaskKind task, const QString& winner, int times)
    {
        for (int i = 0; i < times; ++i) {
            // Each verdict gets a fresh id so that repeated wins stay separate entries. The loser
            // is fixed as claude, so pass another tool as the winner.
            verdicts->recordVerdict(WorkspaceVerdict{
                .id = Uuid::generate(), .task = task, .winnerID = winner, .loserIDs = {u"claude"_s},
                .source = VerdictSource::Compare, .blind = false, .createdAt = clock.now()});
        }
    }

    // Null until show() runs. The test that builds its own WorkspaceRootView never sets it and so
    // cannot use the helpers that read it.
    TaskDefaultsScreenView* screen = nullptr;
};

TEST_F(TaskDefaultsScreenViewTest, TheSelectOpensClosesAndMovesTheOneMenuWhichHangsOverTheRowsBelow)
{
    open();
    install({u"claude"_s, u"codex"_s});
    TaskDefaultsScreenView& view = show();
    EXPECT_EQ(view.menu(), nullptr);

    clickSelect(TaskKind::Review);
    ASSERT_NE(view.menu(), nullptr);
    EXPECT_EQ(state->taskDefaults().openDefaultMenu(), TaskKind::Review);
    // Two installed tools make three rows, because "Ask each time" comes first and is selected
    // while nothing is stored.
    EXPECT_EQ(menuTexts(), QStringList({u"Ask each time *"_s, nameOf(u"claude"_s), nameOf(u"codex"_s)}));
    // Right edges aligned, 34 points below the top of the select, above the
    // rows below it and the callout.
    ProviderPickerButton* select = view.row(TaskKind::Review)->select();
    // Menu and select sit under different parents, so the select's corner is mapped into the
    // view's coordinates. QRect::right() is the last pixel inside, one less than left plus width:
    // a menu at x 600 and 200 wide has right() 799, and the + 1 makes it match a select edge at
    // 800.
    const QPoint selectTopRight = select->mapTo(&view, QPoint(select->width(), 0));
    EXPECT_EQ(view.menu()->geometry().right() + 1, selectTopRight.x());
    EXPECT_EQ(view.menu()->y(), selectTopRight.y() + 34);
    EXPECT_EQ(view.menu()->width(), 200);
    const QPoint overDebugging = view.row(TaskKind::Debugging)->mapTo(&view, view.row(TaskKind::Debugging)->rect().center());
    // Takes x from the menu and y from the Debugging row, a point where the two overlap. The
    // containment check comes first, since the hit test would prove nothing about stacking if the
    // menu did not reach that row.
    const QPoint probe(view.menu()->geometry().center().x(), overDebugging.y());
    ASSERT_TRUE(view.menu()->geometry().contains(probe));
    // childAt() returns the deepest widget at the point, which may be a row inside the menu, so a
    // descendant counts as well. If the Debugging row were stacked on top, one of its own widgets
    // would come back.
    QWidget* hit = view.childAt(probe);
    EXPECT_TRUE(hit == view.menu() || view.menu()->isAncestorOf(hit)) << "the menu covers the row below";

    // A second click on the same select closes the menu, and both the widget and the stored open
    // task must agree.
    clickSelect(TaskKind::Review);
    EXPECT_EQ(view.menu(), nullptr);
    EXPECT_EQ(state->taskDefaults().openDefaultMenu(), std::nullopt);

    clickSelect(TaskKind::Review);
    clickSelect(TaskKind::Docs);
    ASSERT_NE(view.menu(), nullptr);
    EXPECT_EQ(view.menu()->task(), TaskKind::Docs) << "the menu moved";
    // The search covers the whole widget tree under the view, so a replaced menu left behind as a
    // child would be counted too.
    EXPECT_EQ(view.findChildren<DefaultProviderMenu*>().size(), 1);

    // Hover starts off each time the menu opens.
    ProviderPickerRow* codex = menuRow(nameOf(u"codex"_s));
    ASSERT_NE(codex, nullptr);
    EXPECT_FALSE(codex->isHovered());
    // The event is sent straight to the row, so hover does not depend on where the platform thinks
    // the pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(codex, &enter);
    EXPECT_TRUE(codex->isHovered());
    // Keys and time close nothing.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Moves the test's scheduler on instead of waiting, so a timed close falling within those ten
    // seconds would show up here.
    scheduler.advance(std::chrono::seconds(10));
    settle();
    EXPECT_EQ(view.menu()->task(), TaskKind::Docs);
    // A rebuilt menu would start without hover, so the flag still being set shows that the same
    // row widget survived the refreshes.
    EXPECT_TRUE(menuRow(nameOf(u"codex"_s))->isHovered()) << "an unchanged menu is kept";
}

TEST_F(TaskDefaultsScreenViewTest, TheKeysReachAnOpenMenuRightAfterItsSelectAndMoveWithin)
{
    open();
    install({u"claude"_s, u"codex"_s});
    TaskDefaultsScreenView& view = show();
    // QApplication::focusWidget() reports a widget only while its window is active, and every key
    // press below is sent to that widget.
    QApplication::setActiveWindow(window.get());
    clickSelect(TaskKind::Review);
    ASSERT_NE(view.menu(), nullptr);
    // The order is "Ask each time", claude, codex, so rows[1] is claude. These pointers are used
    // only until Space closes the menu.
    const QList<ProviderPickerRow*> rows = view.menu()->rows();
    ASSERT_EQ(rows.size(), 3);
    const auto key = [&](Qt::Key pressed) {
        // The focus widget is looked up anew for each press, so a sequence of keys follows the
        // focus as a user's typing would.
        QTest::keyClick(QApplication::focusWidget(), pressed);
        settle();
    };

    view.row(TaskKind::Review)->select()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]) << "Tab goes from the select into its menu";
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), rows[2]);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), rows[2]) << "the last row stays";
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view.row(TaskKind::Review)->autoApplySwitch())
        << "after the menu, on to the row's switch";
    // The last Tab took the focus out of the menu, so it is put back on the last row before Up is
    // tried.
    rows[2]->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);

    key(Qt::Key_Space);
    EXPECT_EQ(state->taskDefaults().taskDefaults().at(TaskKind::Review), u"claude"_s);
    EXPECT_EQ(view.menu(), nullptr) << "choosing closes the menu";
}

TEST_F(TaskDefaultsScreenViewTest, EveryRowsMenuCanBeScrolledToInAShortWindow)
{
    open();
    install({u"claude"_s, u"codex"_s, u"gemini"_s, u"aider"_s});
    TaskDefaultsScreenView& view = show(Appearance::Light, QSize(1200, 300));
    // The menu is not closed between tasks, so each click after the first moves it. Four installed
    // tools and "Ask each time" give the five rows.
    for (const TaskKind task : kAllTaskKinds) {
        SCOPED_TRACE(rawValue(task).toStdString());
        clickSelect(task);
        ASSERT_NE(view.menu(), nullptr);
        EXPECT_EQ(view.menu()->rows().size(), 5);
        // bottom() is the last pixel row inside the menu, so anything below height() means the
        // menu lies wholly within the view, where the scroll area can reach it.
        EXPECT_LT(view.menu()->geometry().bottom(), view.height()) << "the screen holds the whole menu";
    }
}

// The wheel turned over a select, closed or with its menu open, scrolls the
// screen: no default changes and settings.json is not written.
TEST_F(TaskDefaultsScreenViewTest, TheWheelOverASelectOrItsMenuScrollsTheScreenAndChoosesNothing)
{
    // Set before open() so the Workspace starts with codex stored for Review. Docs is left without
    // a default, which lets the test cover a select with a stored choice and one without.
    preferences([](AppSettings& value) {
        value.workspaceTaskDefaults = QMap<QString, QString>{{u"review"_s, u"codex"_s}};
    });
    open();
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    // Pending writes go out before the file is read; otherwise a late save from the setup could
    // look like a change made by the wheel.
    ASSERT_EQ(settings->flush(), std::nullopt);
    const auto savedSettings = [this] {
        QFile file(home.filePath(u"settings.json"_s));
        // A file that cannot be opened reads as empty, which is why the baseline is checked for
        // content: two failed reads would otherwise compare as equal.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray saved = savedSettings();
    ASSERT_FALSE(saved.isEmpty());
    TaskDefaultsScreenView& view = show(Appearance::Light, QSize(1200, 300));

    const auto turnOver = [&](QWidget* target) {
        ASSERT_NE(target, nullptr);
        scroll->ensureWidgetVisible(target, 0, 100);
        settle();
        int scrolled = 0;
        // Turns go both ways because a scroll bar resting at one end ignores a turn towards that
        // end, while the next opposite turn moves it. Only one move has to be seen. The turns add
        // up to -1 rather than 0, so opposite steps do not simply cancel out.
        for (const int notches : {-1, 1, 1, -1, -1}) {
            const int before = scroll->verticalScrollBar()->value();
            turnWheel(*target, notches);
            settle();
            scrolled += scroll->verticalScrollBar()->value() != before ? 1 : 0;
        }
        EXPECT_GT(scrolled, 0) << "the screen scrolled";
    };
    for (const TaskKind task : {TaskKind::Review, TaskKind::Docs}) {
        SCOPED_TRACE(rawValue(task).toStdString());
        turnOver(view.row(task)->select());
        EXPECT_EQ(view.menu(), nullptr) << "the wheel opens no menu";
    }
    clickSelect(TaskKind::Review);
    turnOver(menuRow(nameOf(u"gemini"_s)));

    EXPECT_EQ(state->taskDefaults().taskDefaults().at(TaskKind::Review), u"codex"_s);
    EXPECT_EQ(state->taskDefaults().taskDefaults().count(TaskKind::Docs), 0u);
    EXPECT_EQ(view.row(TaskKind::Review)->select()->name(), nameOf(u"codex"_s));
    EXPECT_TRUE(toasts.isEmpty());
    // Gives a delayed save time to run, then flushes, so that the byte comparison would see a
    // write that was merely waiting.
    scheduler.advance(2s);
    EXPECT_EQ(settings->flush(), std::nullopt);
    EXPECT_EQ(savedSettings(), saved) << "settings.json is unchanged";
}

TEST_F(TaskDefaultsScreenViewTest, ChoosingAMenuRowSavesClosesTheMenuAndEvenTheSameChoiceSavesAgain)
{
    open();
    install({u"claude"_s, u"codex"_s});
    // Switched on before the defaults change, so the end of the test can show that choosing and
    // clearing a default leave this flag alone.
    state->taskDefaults().toggleAutoApply(TaskKind::Shell);
    TaskDefaultsScreenView& view = show();
    // Held across the whole loop, so the test also relies on the row widget outliving the refresh
    // after each choice.
    TaskDefaultRowView* shell = view.row(TaskKind::Shell);
    EXPECT_EQ(shell->select()->name(), u"Ask each time"_s);
    EXPECT_FALSE(shell->select()->showsCatalogueTool());

    // One menu choice with its expected outcome. An empty stored means the task has no entry in
    // the map, and toastStart is only a prefix, because the text after the last " · " is not
    // checked.
    struct Step {
        const char* name;
        QString row;
        std::optional<QString> stored;
        QString toastStart;
        QString selectName;
    };
    const QString codex = nameOf(u"codex"_s);
    const std::vector<Step> steps = {
        {"pick", codex, u"codex"_s, u"Shell one-liners default → "_s + codex + u" · "_s, codex},
        {"pick the selected one again", codex, u"codex"_s, u"Shell one-liners default → "_s + codex + u" · "_s, codex},
        {"ask each time", u"Ask each time"_s, std::nullopt, u"Shell one-liners default cleared · "_s,
         u"Ask each time"_s},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clickSelect(TaskKind::Shell);
        // Cleared after the menu opens and before the row is clicked, so the single toast expected
        // below can come only from the choice.
        toasts.clear();
        click(menuRow(step.row));
        EXPECT_EQ(view.menu(), nullptr);
        EXPECT_EQ(state->taskDefaults().openDefaultMenu(), std::nullopt);
        const auto stored = state->taskDefaults().taskDefaults().find(TaskKind::Shell);
        // The iterator from find() is compared with end() from a second call, which is valid only
        // while taskDefaults() returns a reference to the same map.
        EXPECT_EQ(stored == state->taskDefaults().taskDefaults().end() ? std::nullopt : std::optional(stored->second), step.stored);
        ASSERT_EQ(toasts.size(), 1);
        EXPECT_TRUE(toasts[0].startsWith(step.toastStart)) << toasts[0].toStdString();
        EXPECT_EQ(shell->select()->name(), step.selectName);
    }
    EXPECT_TRUE(state->taskDefaults().taskAutoApply().at(TaskKind::Shell)) << "clearing the default keeps the switch";
    EXPECT_TRUE(shell->autoApplySwitch()->isOn());
}

TEST_F(TaskDefaultsScreenViewTest, TheSwitchCallsToggleOnlyForTheUsersChangeAndFollowsTheStoredFlag)
{
    // Five wins for codex are what bring up the Debugging suggestion that the badge checks and
    // acceptSuggestion() rely on.
    recordWins(TaskKind::Debugging, u"codex"_s, 5);
    open();
    install({u"claude"_s, u"codex"_s});
    TaskDefaultsScreenView& view = show();
    NeonToggle* debugging = view.row(TaskKind::Debugging)->autoApplySwitch();
    EXPECT_FALSE(debugging->isOn());
    ASSERT_NE(view.row(TaskKind::Debugging)->suggestionBadge(), nullptr);
    EXPECT_EQ(view.row(TaskKind::Debugging)->suggestionBadge()->text(), u"◆ suggested: "_s + nameOf(u"codex"_s));

    click(debugging);
    EXPECT_TRUE(state->taskDefaults().taskAutoApply().at(TaskKind::Debugging));
    // Comparing the whole list also shows that one click gave exactly one toast.
    EXPECT_EQ(toasts, QStringList{u"Debugging auto-apply on · applied for this session · saving…"_s});
    click(debugging);
    EXPECT_FALSE(state->taskDefaults().taskAutoApply().at(TaskKind::Debugging));
    EXPECT_FALSE(debugging->isOn());

    // A change made elsewhere is shown without being written back.
    toasts.clear();
    // Accepting stores codex as the default and turns auto-apply on. If the switch answered its
    // own refresh by calling toggle, the flag would flip back to false and a second toast would
    // appear; the checks below catch both.
    state->taskDefaults().acceptSuggestion();
    settle();
    EXPECT_TRUE(debugging->isOn());
    EXPECT_TRUE(state->taskDefaults().taskAutoApply().at(TaskKind::Debugging));
    EXPECT_EQ(toasts.size(), 1) << "only the acceptance's own toast";
    EXPECT_EQ(view.row(TaskKind::Debugging)->suggestionBadge(), nullptr) << "the suggestion went";
    EXPECT_EQ(view.row(TaskKind::Debugging)->select()->name(), nameOf(u"codex"_s));
}

// Six switches alike on one screen: assistive tools hear each by its task.
TEST_F(TaskDefaultsScreenViewTest, EachAutoApplySwitchIsNamedForItsTask)
{
    open();
    install({u"claude"_s});
    TaskDefaultsScreenView& view = show();
    QStringList names;
    for (const TaskKind task : kAllTaskKinds) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view.row(task)->autoApplySwitch());
        ASSERT_NE(read, nullptr);
        // Names are gathered in kAllTaskKinds order, so the comparison pins the order of the tasks
        // as well as the wording.
        names << read->text(QAccessible::Name);
    }
    EXPECT_EQ(names, QStringList({u"Code review auto-apply"_s, u"Debugging auto-apply"_s, u"Writing auto-apply"_s,
                                  u"Code generation auto-apply"_s, u"Shell one-liners auto-apply"_s,
                                  u"Explaining auto-apply"_s}));
}

TEST_F(TaskDefaultsScreenViewTest, AnUnavailableDefaultNamesTheActiveAgentAsItChanges)
{
    open();
    install({u"claude"_s, u"codex"_s});
    // gemini is not installed, so this stored default cannot be used and the warning names the
    // active agent instead, claude at first.
    state->taskDefaults().setDefault(TaskKind::Debugging, u"gemini"_s);
    TaskDefaultsScreenView& view = show();
    // Reads the label afresh on each call, so the same lambda serves before and after the active
    // agent changes.
    const auto warning = [&] { return view.row(TaskKind::Debugging)->warning()->text(); };
    EXPECT_EQ(warning(), u"Saved default unavailable. Auto-apply would use "_s + nameOf(u"claude"_s) + u"."_s);

    // The active agent is chosen elsewhere (the Providers screen).
    state->run().makeActive(u"codex"_s);
    settle();
    EXPECT_EQ(warning(), u"Saved default unavailable. Auto-apply would use "_s + nameOf(u"codex"_s) + u"."_s);
}

TEST_F(TaskDefaultsScreenViewTest, AMenuLeftOpenIsOpenAgainAfterAnotherScreen)
{
    open();
    install({u"claude"_s});
    // Declared before the root view, which is given its address, so it is destroyed after that
    // view.
    ToastCenter toastCenter{scheduler};
    // Set before the root view is built, so the root comes up on Defaults without a switch.
    state->setScreen(WorkspaceScreen::Defaults);
    WorkspaceRootView root(*state, &toastCenter, [] { return false; }, {});
    root.resize(1240, 780);
    root.show();
    settle();
    auto* first = qobject_cast<TaskDefaultsScreenView*>(root.screenView());
    ASSERT_NE(first, nullptr);
    click(first->row(TaskKind::Writing)->select());
    ASSERT_NE(first->menu(), nullptr);

    state->setScreen(WorkspaceScreen::Providers);
    settle();
    state->setScreen(WorkspaceScreen::Defaults);
    settle();
    // The view is fetched again and first is no longer used, since changing screens may replace
    // the widget. Which menu is open lives in the state, and that is how the returning screen
    // knows to show Writing's menu.
    auto* again = qobject_cast<TaskDefaultsScreenView*>(root.screenView());
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->menu(), nullptr);
    EXPECT_EQ(again->menu()->task(), TaskKind::Writing);
    EXPECT_TRUE(again->menu()->isVisible());
}

TEST_F(TaskDefaultsScreenViewTest, EveryStateInBothLooks)
{
    recordWins(TaskKind::Writing, u"gemini"_s, 5);
    preferences([](AppSettings& value) {
        // The three stored defaults cover three cases: codex is installed, aider is not, and
        // my-own-tool is no catalogue tool, so its select shows the raw id. The other tasks have
        // no default.
        value.workspaceTaskDefaults = QMap<QString, QString>{
            {u"review"_s, u"codex"_s}, {u"debugging"_s, u"aider"_s}, {u"codegen"_s, u"my-own-tool"_s}};
        value.workspaceTaskAutoApply = QMap<QString, bool>{{u"review"_s, true}, {u"codegen"_s, true}};
    });
    open();
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    for (const Appearance appearance : kAppearances) {
        TaskDefaultsScreenView& view = show(appearance, QSize(900, 760));
        EXPECT_EQ(view.row(TaskKind::Review)->select()->name(), nameOf(u"codex"_s));
        EXPECT_TRUE(view.row(TaskKind::Review)->select()->showsCatalogueTool());
        EXPECT_EQ(view.row(TaskKind::Codegen)->select()->name(), u"my-own-tool"_s);
        EXPECT_FALSE(view.row(TaskKind::Codegen)->select()->showsCatalogueTool());
        for (const TaskKind task : {TaskKind::Debugging, TaskKind::Codegen}) {
            // isVisibleTo() asks whether the label would show if the view were shown, so the
            // answer does not depend on the window itself being visible.
            EXPECT_TRUE(view.row(task)->warning()->isVisibleTo(&view));
            EXPECT_EQ(view.row(task)->warning()->text(),
                      u"Saved default unavailable. Auto-apply would use "_s + nameOf(u"claude"_s) + u"."_s);
        }
        EXPECT_FALSE(view.row(TaskKind::Review)->warning()->isVisibleTo(&view));
        EXPECT_EQ(view.callout()->label()->text(), TaskDefaultsScreenText::callout());
        keepRender(renderWidget(*window, QSize(900, 760)), u"task-defaults-"_s + appearanceName(appearance));

        clickSelect(TaskKind::Review);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // Hover is set by hand so the picture includes a highlighted row besides the selected one.
        // The menu must be open here, as the row is not checked for null.
        QApplication::sendEvent(menuRow(nameOf(u"gemini"_s)), &enter);
        keepRender(renderWidget(*window, QSize(900, 760)), u"task-defaults-menu-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
        // Both looks share one state, so a menu left open would carry over. The second pass's
        // click on Review would then close it, and menuRow() would return null.
        state->taskDefaults().setOpenDefaultMenu(std::nullopt);
        settle();
    }
}

TEST_F(TaskDefaultsScreenViewTest, FollowsEachFieldItShows)
{
    // Codex CLI won every Debugging verdict: the screen suggests it as that task's default.
    recordWins(TaskKind::Debugging, u"codex"_s, 5);
    // Each entry names a field, an optional preparation and the change that must reach the screen.
    // Only the active agent needs preparing: it shows in the warning alone, so Writing first gets
    // a default that is not installed.
    const QList<FieldChange> changes{
        {{u"TaskDefaultsState::TaskDefaults"_s}, {},
         [this] { state->taskDefaults().setDefault(TaskKind::Writing, u"codex"_s); }},
        {{u"TaskDefaultsState::TaskAutoApply"_s}, {},
         [this] { state->taskDefaults().toggleAutoApply(TaskKind::Writing); }},
        {{u"TaskDefaultsState::OpenDefaultMenu"_s}, {},
         [this] { state->taskDefaults().setOpenDefaultMenu(TaskKind::Writing); }},
        {{u"TaskDefaultsState::DismissedSuggestionKey"_s}, {}, [this] { state->taskDefaults().dismissSuggestion(); }},
        // A default that is not installed names the active agent in its place.
        {{u"RunState::ActiveProviderID"_s},
         [this] { state->taskDefaults().setDefault(TaskKind::Writing, u"gemini"_s); },
         [this] { state->run().makeActive(u"codex"_s); }},
    };
    expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows; the defaults start afresh.
            window.reset();
            // Lets events left by the closed window finish before its Workspace is replaced. From
            // the reset until show() runs, the screen pointer must not be used.
            settle();
            // Restores default settings before open() reads them, so a default or switch stored
            // for one field cannot affect the next. The verdicts recorded above are not recorded
            // again here.
            preferences([](AppSettings& value) { value = AppSettings(); });
            install({u"claude"_s, u"codex"_s});
            open();
            TaskDefaultsScreenView& view = show();
            return ShownView{&view, {&view.redraw()}};
        },
        changes);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
