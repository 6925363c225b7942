#pragma once

// What the Workspace focus tests share: the window as the application shows it,
// the fixtures that open it over a workspace, and what they read of the keys.
#include "components/AccessibleInterfaces.h"
#include "components/KitText.h"
#include "components/SelectableText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/editing/SessionTextView.h"
#include "foundation/UserDefaults.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "components/KitTesting.h"
#include "views/workspace/WorkspaceRootDialogView.h"
#include "views/workspace/WorkspaceRootView.h"
#include "components/workspace/ProviderPicker.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "views/workspace/splittests/SplitTestsJudgingView.h"
#include "views/workspace/splittests/SplitTestsScreenView.h"
#include "components/TabOrder.h"
#include "components/TabWalk.h"
#include "components/workspace/FocusKeeper.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/history/HistoryWidgets.h"
#include "components/KitStyle.h"
#include "components/FocusRing.h"
#include "components/workspace/WorkspaceViews.h"
#include "views/workspace/providers/ProviderRowViews.h"
#include "views/workspace/providers/ProvidersScreenView.h"
#include "stores/RecipeStore.h"
#include "database/SQLiteDatabase.h"
#include "foundation/DateText.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/workspace/compare/CompareScreenView.h"
#include "views/workspace/defaults/TaskDefaultsScreenView.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipeListView.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "support/AccessibleTree.h"
#include "support/ProcessChecks.h"
#include "views/palette/AgentPicker.h"
#include "views/workspace/run/RunImproveViews.h"
#include "views/workspace/run/RunOutputCard.h"
#include "views/workspace/run/RunProviderMenu.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/SavePromptView.h"
#include "views/workspace/workshop/WorkshopScreenView.h"
#include "views/workspace/workshop/WorkshopSuggestionViews.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QStyleOptionButton>
#include <QStyle>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>
#include "views/DesktopEvents.h"
#include "views/KeysSweep.h"

namespace scrivlet::test::focus {

using namespace WorkspaceEvents;
using test::drainPostedEvents;
using test::Desktop;
using test::describe;
using test::keysHolder;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The control's own accessible action, as a screen reader does it.
inline void screenReader(QWidget& control, const QString& action)
{
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
    ASSERT_TRUE(read && read->actionInterface());
    read->actionInterface()->doAction(action);
}


// The window a Workspace test drives, as the application shows it.
class WorkspaceWindowDriver {
public:
    WorkspaceWindowDriver(WorkspaceState& workspace, QSize size = {1240, 780})
    {
        WorkspaceWindowController::Environment environment;
        environment.defaults = [this] {
            return UserDefaults::open(defaults_.filePath(u"Scrivlet.conf"_s));
        };
        controller_ = std::make_unique<WorkspaceWindowController>(
            workspace, [] { return false; }, [](const ImprovementRecovery&) { return false; }, environment);
        controller_->show();
        window().resize(size);
        activate();
    }

    ~WorkspaceWindowDriver()
    {
        controller_.reset();
        drainPostedEvents();
    }

    QWidget& window() const { return *controller_->window(); }
    WorkspaceRootView& root() const { return *controller_->rootView(); }
    QWidget* screen() const { return root().screenView(); }

    // The window comes to the front, as the window manager brings it back
    // when a sheet or an alert on it closes.
    void activate() const
    {
        QApplication::setActiveWindow(&window());
        EXPECT_TRUE(test::runEventLoopUntil([&] { return window().isActiveWindow(); }));
        settle();
    }

    // The window in `room`, below its minimum as a small screen's window manager makes it.
    void fit(QSize room) const
    {
        window().setMinimumSize(window().minimumSize().boundedTo(room));
        window().resize(room);
        settle();
        EXPECT_EQ(window().size(), room);
    }

    // One key on whatever has the keyboard focus, as a keyboard sends it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // Characters typed where the keys go.
    void type(const QString& text) const
    {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle();
    }

    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The keys go to the screen shown: never to the storage bar, the sidebar or nowhere.
    void expectFocusOnScreen() const
    {
        QWidget* focused = window().focusWidget();
        EXPECT_TRUE(focused && screen() && (focused == screen() || screen()->isAncestorOf(focused)))
            << "the keys go to " << describe(focused);
    }

    // Space, then Return, clear nothing and ask nothing the user did not ask.
    void expectSpaceAndReturnKeepTheSession(const WorkspaceState& workspace) const
    {
        ASSERT_TRUE(workspace.session());
        const PromptSession before = *workspace.session();
        press(Qt::Key_Space);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Space opened a question";
        press(Qt::Key_Return);
        ASSERT_TRUE(workspace.session()) << "the session was cleared";
        EXPECT_EQ(workspace.session()->sessionID, before.sessionID);
        EXPECT_EQ(workspace.session()->submissions, before.submissions);
        EXPECT_EQ(workspace.session()->results.size(), before.results.size());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

private:
    QTemporaryDir defaults_;
    std::unique_ptr<WorkspaceWindowController> controller_;
};

// The ways the desktop lets a user press the control that asks a question.
enum class Opened { Tab, ScreenReaderFocus, Click };
const struct {
    const char* name;
    Opened opened;
} kOpenings[] = {
    {"Tab, Space", Opened::Tab},
    {"a screen reader's focus action, Space", Opened::ScreenReaderFocus},
    {"a click", Opened::Click},
};

// True when all of `widget` lies inside the visible part of the scroll area that holds it.
inline bool shownInItsScrollArea(const QWidget& widget)
{
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (area && area->widget() && area->widget()->isAncestorOf(&widget)) {
            const QRect shown(widget.mapTo(area->viewport(), QPoint(0, 0)), widget.size());
            return widget.isVisible() && area->viewport()->rect().contains(shown);
        }
    }
    return false;
}

// Scrolls the area that holds `widget` by its bar's own steps, as the
// user's wheel, arrows or drag do, until all of it shows: the user taking the
// area over, which ends any hold the program keeps on what it gave the keys to.
inline void scrollAsTheUserTo(QWidget& widget)
{
    for (QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(parent);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(&widget)) {
            continue;
        }
        QScrollBar* bar = area->verticalScrollBar();
        for (int step = 0; step < 500 && !shownInItsScrollArea(widget); ++step) {
            const int before = bar->value();
            const bool above = widget.mapTo(area->viewport(), QPoint(0, 0)).y() < 0;
            bar->triggerAction(above ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
            if (bar->value() == before) {
                break;
            }
        }
        return;
    }
}

// Keeps what `window` shows now, in the light and the dark look.
inline void renderBothLooks(QWidget& window, const QString& name)
{
    for (const Appearance appearance : test::kAppearances) {
        ScrivletTheme::applyToWindow(window, appearance);
        test::keepRender(test::renderWidget(window, window.size()), name + u"-"_s + test::appearanceName(appearance));
    }
}

// The visible text of that exact wording under `root`.
inline QWidget* shownLine(const QWidget& root, const QString& text)
{
    for (auto* line : root.findChildren<KitText*>()) {
        if (line->isVisible() && line->text() == text) {
            return line;
        }
    }
    for (auto* line : root.findChildren<SelectableText*>()) {
        if (line->isVisible() && line->text() == text) {
            return line;
        }
    }
    return nullptr;
}

// The shown button of that title under `root`.
inline StyledButton* shownButton(const QWidget& root, const QString& title)
{
    for (auto* button : root.findChildren<StyledButton*>()) {
        if (button->isVisible() && button->title() == title) {
            return button;
        }
    }
    return nullptr;
}

// The Workspace window's own parts outside the screen: the keys never belong there unless the user put them there.
inline bool inWindowChrome(const WorkspaceRootView& root, const QWidget* widget)
{
    return widget && (root.storageArea()->isAncestorOf(widget) || root.sidebar()->isAncestorOf(widget));
}

class WorkspaceFocusTest : public test::WorkspaceScreenTest {
protected:
    ~WorkspaceFocusTest() override { driver.reset(); }

    WorkspaceWindowDriver& show(WorkspaceState& workspace, QSize size = {1240, 780})
    {
        driver = std::make_unique<WorkspaceWindowDriver>(workspace, size);
        return *driver;
    }

    RunScreenView& runScreen() const
    {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        EXPECT_NE(run, nullptr);
        return *run;
    }

    // A Workspace whose Improve is under way.
    WorkspaceState& improving()
    {
        WorkspaceState& workspace = readyToImprove();
        workspace.improve().startImprove();
        return workspace;
    }

    // An agent and an instruction chosen for Improve.
    WorkspaceState& readyToImprove()
    {
        const ImprovementInstruction tighten{Uuid::generate(), u"Tighten"_s, u"Be brief."_s, Date(1.0), Date(1.0)};
        ImprovementTargetPreference target;
        target.id = Uuid::generate();
        target.name = u"Codex"_s;
        target.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        target.execution.cli = u"codex"_s;
        target.execution.model = u"gpt-5"_s;
        target.execution.modelSelection = ImprovementModelSelection::explicitModel(u"gpt-5"_s);
        preferences([&](AppSettings& value) {
            value.instructions = {tighten};
            value.improvementTargets = QList<ImprovementTargetPreference>{target};
            value.selectedImprovementTargetID = target.id;
        });
        install({u"claude"_s});
        WorkspaceState& workspace = open();
        workspace.improve().selectInstruction(tighten.id);
        return workspace;
    }

    void finishImprove(const QString& output = u"Fix the crash in parser.cpp."_s)
    {
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                entry.sink(Improved{entry.operation.requestID, ImprovementResult{output, std::nullopt, false}, 700});
            }
        }
    }

    // A Workspace whose Improve finished with a candidate.
    WorkspaceState& improved(const QString& output = u"Fix the crash in parser.cpp."_s)
    {
        WorkspaceState& workspace = improving();
        finishImprove(output);
        return workspace;
    }

    // The same, and then the prompt was edited.
    WorkspaceState& improvedThenEdited(const QString& output = u"Fix the crash in parser.cpp."_s)
    {
        WorkspaceState& workspace = improved(output);
        EXPECT_EQ(workspace.sessionState().setEditableText(u"Fix the crash, edited"_s), std::nullopt);
        return workspace;
    }

    std::unique_ptr<WorkspaceWindowDriver> driver;
};

// The Workspace window over a recipe library of its own, as well as the
// recording request driver: every screen can open what it opens.
class WorkspaceClosingFocusTest : public WorkspaceFocusTest {
protected:
    WorkspaceClosingFocusTest() { openLibrary(u"recipes.sqlite"_s); }

    ~WorkspaceClosingFocusTest() override
    {
        driver.reset();
        state.reset();
        settleLibrary();
    }

    // A library of its own in `name`, empty, for the workspaces opened from now on.
    void openLibrary(const QString& name)
    {
        if (library) {
            driver.reset();
            state.reset();
            settleLibrary();
        }
        const QString file = home.filePath(name);
        library = std::make_unique<RecipeStore>(
            [file] { return SQLiteDatabase::open(file); }, u"org.scrivlet.Scrivlet.recipes.test"_s,
            [](RecipeStore::Operation) -> DatabaseResult<void> { return {}; },
            [this](std::function<void()> delivery) {
                std::lock_guard lock(deliveriesLock);
                deliveries.push_back(std::move(delivery));
            });
        recipeStore = library.get();
    }

    // Runs the library's work and its deliveries until it is idle.
    void settleLibrary()
    {
        for (;;) {
            library->flush();
            std::vector<std::function<void()>> ready;
            {
                std::lock_guard lock(deliveriesLock);
                ready = std::exchange(deliveries, {});
            }
            if (ready.empty()) {
                return;
            }
            for (auto& delivery : ready) {
                delivery();
            }
        }
    }

    void settleAll()
    {
        for (int round = 0; round < 4; ++round) {
            settleLibrary();
            WorkspaceWindowDriver::settle();
        }
    }

    // The Compare screen with all three agents answered.
    CompareScreenView& comparedOnAllThree()
    {
        auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
        compare.runAllButton()->click();
        settleAll();
        complete(u"claude"_s, u"Read the config once."_s);
        complete(u"codex"_s, u"Read it twice."_s);
        complete(u"gemini"_s, u"Cache it."_s);
        settleAll();
        return compare;
    }

    RecipeStoreSnapshot saved(const QString& name, const QString& text, RecipeContentKind kind)
    {
        test::Reply<RecipeStoreSnapshot> reply;
        EXPECT_TRUE(library->createRecipe(name, text, 1, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          Uuid::generate(), clock.now(), reply.callback()));
        settleLibrary();
        return *reply.value();
    }

    template <typename View>
    View& screen(WorkspaceScreen shown)
    {
        state->setScreen(shown);
        settleAll();
        auto* view = qobject_cast<View*>(driver->screen());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    // The Recipes screen with `recipe` chosen.
    RecipesScreenView& recipesWith(const RecipeStoreSnapshot& recipe)
    {
        auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
        state->recipes().recipeLibrary().selectRecipe(recipe.recipe.id);
        settleAll();
        state->recipes().recipeLibrary().selectRevision(recipe.revision.id);
        settleAll();
        return recipes;
    }

    // Space on `control`, reached with Tab; the control while it lasts.
    QWidget* pressOn(QWidget* control)
    {
        EXPECT_NE(control, nullptr);
        const QPointer<QWidget> pressed(control);
        if (!pressed) {
            return nullptr;
        }
        pressed->setFocus(Qt::TabFocusReason);
        settleAll();
        QTest::keyClick(pressed, Qt::Key_Space);
        settleAll();
        return pressed.data();
    }

    // A key on whatever has the keys now, in whichever window.
    void key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, pressed, modifiers);
        settleAll();
    }

    RunScreenView& runWithOutput()
    {
        auto& run = screen<RunScreenView>(WorkspaceScreen::Run);
        state->run().startRun();
        settleAll();
        complete(u"claude"_s, u"The crash comes from the parser."_s);
        settleAll();
        return run;
    }

    std::unique_ptr<RecipeStore> library;
    std::mutex deliveriesLock;
    std::vector<std::function<void()>> deliveries;
};

// What a button says, whichever kind it is.
inline QString buttonTitle(const QWidget* widget)
{
    if (const auto* styled = qobject_cast<const StyledButton*>(widget)) {
        return styled->title();
    }
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button ? button->text().remove(u'&') : QString();
}

class WorkspaceLibraryFocusTest : public test::WorkspaceRecipeStoreTest {
protected:
    ~WorkspaceLibraryFocusTest() override { driver.reset(); }

    WorkspaceWindowDriver& showRecipes()
    {
        holdSession(u"Fix the crash: Traceback (most recent call last)"_s);
        state->setScreen(WorkspaceScreen::Recipes);
        driver = std::make_unique<WorkspaceWindowDriver>(*state);
        settleAll();
        return *driver;
    }

    void settleAll()
    {
        for (int round = 0; round < 4; ++round) {
            settle(*store);
            WorkspaceWindowDriver::settle();
        }
    }

    RecipesScreenView& recipes() const
    {
        auto* view = qobject_cast<RecipesScreenView*>(driver->screen());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    void select(const RecipeStoreSnapshot& snapshot)
    {
        state->recipes().recipeLibrary().selectRecipe(snapshot.recipe.id);
        settleAll();
        state->recipes().recipeLibrary().selectRevision(snapshot.revision.id);
        settleAll();
    }

    // The key that presses `button`, with the keyboard focus on it first.
    void pressOn(QAbstractButton* button, Qt::Key key = Qt::Key_Space)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, key);
        settleAll();
    }

    std::unique_ptr<WorkspaceWindowDriver> driver;
};

} // namespace scrivlet::test::focus
