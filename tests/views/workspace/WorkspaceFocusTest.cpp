// The Workspace window driven by keys as a new user drives it, on the
// offscreen platform: where the keyboard focus goes when the control that
// held it is rebuilt or removed, where the caret stands after a hand-off, and
// what an action brings into view.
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

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The control's own accessible action, as a screen reader does it.
void screenReader(QWidget& control, const QString& action)
{
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
    ASSERT_TRUE(read && read->actionInterface());
    read->actionInterface()->doAction(action);
}

using namespace WorkspaceEvents;
using test::drainPostedEvents;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Names a widget for a failure message.
std::string describe(const QWidget* widget)
{
    if (!widget) {
        return "nothing";
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* button = qobject_cast<const StyledButton*>(widget)) {
        name += u" \""_s + button->title() + u"\""_s;
    } else if (!widget->objectName().isEmpty()) {
        name += u" "_s + widget->objectName();
    }
    return name.toStdString();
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

// The application's event loop, with keys and clicks as the desktop sends
// them: into the window, each press and each release on a turn of its own,
// and between them whatever the running loop does, in its own order
// (deferred deletes, zero-time timers, posted calls and events). Nothing is
// settled by hand.
class Desktop {
public:
    // Runs `act` inside the running event loop, then lets the loop run until it is quiet.
    static void run(const std::function<void()>& act)
    {
        QEventLoop loop;
        Quiet quiet(loop);
        QMetaObject::invokeMethod(&loop, act, Qt::QueuedConnection);
        quiet.start();
        loop.exec();
    }

    // One key pressed and let go on whatever window has the keys.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        run([=] {
            if (QWindow* window = keysWindow()) {
                QTest::keyPress(window, key, modifiers);
            }
        });
        run([=] {
            if (QWindow* window = keysWindow()) {
                QTest::keyRelease(window, key, modifiers);
            }
        });
    }

    // A pointer click on `control`, in its window.
    static void click(QWidget& control)
    {
        QWindow* window = control.window()->windowHandle();
        const QPoint at = control.mapTo(control.window(), control.rect().center());
        run([=] { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at); });
        run([=] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at); });
    }

    // The control's own accessible action, as a screen reader's call arrives: on a turn of the loop.
    static void screenReader(QWidget& control, const QString& action)
    {
        const QPointer<QWidget> target(&control);
        run([=] {
            QAccessibleInterface* read = target ? QAccessible::queryAccessibleInterface(target) : nullptr;
            ASSERT_TRUE(read && read->actionInterface());
            read->actionInterface()->doAction(action);
        });
    }

    // A screen reader's press of `button`: Qt plays it as a click held down
    // for a moment on a timer of its own, which the loop waits for.
    static void screenReaderPress(QAbstractButton& button)
    {
        const QPointer<QAbstractButton> target(&button);
        QEventLoop held;
        QObject::connect(&button, &QAbstractButton::clicked, &held, &QEventLoop::quit, Qt::QueuedConnection);
        QObject::connect(&button, &QObject::destroyed, &held, &QEventLoop::quit, Qt::QueuedConnection);
        bool clicked = false;
        QObject::connect(&button, &QAbstractButton::clicked, &held, [&clicked] { clicked = true; });
        screenReader(button, QAccessibleActionInterface::pressAction());
        if (!clicked && target) {
            // Bounded only against a hang: the press ends on Qt's own timer.
            QTimer::singleShot(std::chrono::seconds(5), &held, &QEventLoop::quit);
            held.exec();
        }
        EXPECT_TRUE(clicked) << "the press did nothing";
        run([] {});
    }

private:
    // Quits the loop after a dozen turns. It runs last on each turn, at the
    // lowest priority, so each turn delivers what the one before it posted.
    class Quiet final : public QObject {
    public:
        explicit Quiet(QEventLoop& loop) : loop_(loop) {}

        void start() { QCoreApplication::postEvent(this, new QEvent(type()), std::numeric_limits<int>::min()); }

    protected:
        bool event(QEvent* event) override
        {
            if (event->type() != type()) {
                return QObject::event(event);
            }
            if (--turns_ > 0) {
                start();
            } else {
                loop_.quit();
            }
            return true;
        }

    private:
        static QEvent::Type type()
        {
            static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
            return registered;
        }

        QEventLoop& loop_;
        int turns_ = 12;
    };

    // None while no window has them (a dialog that went with the press): the key goes nowhere.
    static QWindow* keysWindow()
    {
        QWidget* window = QApplication::activeWindow();
        return window ? window->windowHandle() : QGuiApplication::focusWindow();
    }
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
bool shownInItsScrollArea(const QWidget& widget)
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
void scrollAsTheUserTo(QWidget& widget)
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
void renderBothLooks(QWidget& window, const QString& name)
{
    for (const Appearance appearance : test::kAppearances) {
        ScrivletTheme::applyToWindow(window, appearance);
        test::keepRender(test::renderWidget(window, window.size()), name + u"-"_s + test::appearanceName(appearance));
    }
}

// The visible text of that exact wording under `root`.
QWidget* shownLine(const QWidget& root, const QString& text)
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
StyledButton* shownButton(const QWidget& root, const QString& title)
{
    for (auto* button : root.findChildren<StyledButton*>()) {
        if (button->isVisible() && button->title() == title) {
            return button;
        }
    }
    return nullptr;
}

// The Workspace window's own parts outside the screen: the keys never belong there unless the user put them there.
bool inWindowChrome(const WorkspaceRootView& root, const QWidget* widget)
{
    return widget && (root.storageArea()->isAncestorOf(widget) || root.sidebar()->isAncestorOf(widget));
}

// ---- the Run, Workshop and hand-off flows ----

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

// The question over an edited revision opens on "Keep Editing" however
// "Apply Improvement" was pressed, so one more press keeps the edit;
// replacing takes a Shift+Tab back to its button, and then the keys go beside
// Apply on its card, never into the prompt editor, which the answer did not open.
TEST_F(WorkspaceFocusTest, TheReplacementQuestionOpensOnKeepEditingHoweverApplyWasPressed)
{
    const struct {
        const char* name;
        std::function<void(StyledButton&)> press;
    } routes[] = {
        {"Space after Tab",
         [](StyledButton& apply) {
             apply.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"Space after a screen reader's focus action",
         [&](StyledButton& apply) {
             screenReader(apply, QAccessibleActionInterface::setFocusAction());
             ASSERT_EQ(QApplication::focusWidget(), &apply);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"Space after the keys were set by the program",
         [](StyledButton& apply) {
             apply.setFocus(Qt::OtherFocusReason);
             QTest::keyClick(&apply, Qt::Key_Space);
         }},
        {"a pointer click", [](StyledButton& apply) { QTest::mouseClick(&apply, Qt::LeftButton); }},
    };
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        bool replaces;
    } answers[] = {
        {"Space keeps editing", {{Qt::Key_Space, Qt::NoModifier}}, false},
        {"Return keeps editing", {{Qt::Key_Return, Qt::NoModifier}}, false},
        {"Shift+Tab to Replace Current Revision, Space",
         {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Space, Qt::NoModifier}},
         true},
    };
    for (const auto& route : routes) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(route.name) + ", " + answer.name);
            driver.reset();
            started.clear();
            WorkspaceState& workspace = improvedThenEdited();
            WorkspaceWindowDriver& window = show(workspace);
            ImprovementCard& card = *runScreen().improvementCard();
            StyledButton* apply = card.button(u"Apply Improvement"_s);
            ASSERT_NE(apply, nullptr);
            runScreen().editor()->setFocus(Qt::TabFocusReason);
            window.settle();
            route.press(*apply);
            window.settle();
            ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());
            ASSERT_EQ(QApplication::focusWidget(), card.button(u"Keep Editing"_s))
                << "the keys go to " << describe(QApplication::focusWidget());

            for (const auto& [key, modifiers] : answer.keys) {
                window.press(key, modifiers);
            }
            EXPECT_FALSE(workspace.requests().pendingRevisionReplacement());
            EXPECT_EQ(workspace.prompt(),
                      answer.replaces ? u"Fix the crash in parser.cpp."_s : u"Fix the crash, edited"_s);
            window.expectFocusOnScreen();
            if (!answer.replaces) {
                window.expectSpaceAndReturnKeepTheSession(workspace);
                continue;
            }
            // Answering opened no editor: the keys go beside Apply, which is off
            // now, on its card, where a key types nothing into the new text.
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused, card.button(u"Save as Prompt"_s)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(keysMayRestOn(*focused));
            const PromptSession before = *workspace.session();
            for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
                window.press(again);
                // What it opened goes unanswered, and the window has the keys back.
                for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                    window.settle();
                }
                window.activate();
            }
            ASSERT_TRUE(workspace.session());
            EXPECT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s) << "one more key typed into the prompt";
            EXPECT_EQ(workspace.session()->submissions, before.submissions);
        }
    }
}

// Improve pressed with the keys has them back once it ends and is on again,
// however it was pressed and wherever the keys waited while it ran; not where
// the user moved them meanwhile, nor where a click left them.
TEST_F(WorkspaceFocusTest, ImproveHasTheKeysBackOnceItEnds)
{
    const struct {
        const char* name;
        std::function<void(StyledButton&)> press;
        // The keys were in the prompt editor as the button was clicked: they stay there.
        bool fromEditor = false;
    } routes[] = {
        {"Space after Tab",
         [](StyledButton& improve) {
             improve.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&improve, Qt::Key_Space);
         }},
        {"Space after a screen reader's focus action",
         [&](StyledButton& improve) {
             screenReader(improve, QAccessibleActionInterface::setFocusAction());
             QTest::keyClick(&improve, Qt::Key_Space);
         }},
        {"a click while it has the keys",
         [](StyledButton& improve) {
             improve.setFocus(Qt::TabFocusReason);
             QTest::mouseClick(&improve, Qt::LeftButton);
         }},
        {"a click while the editor has the keys",
         [](StyledButton& improve) { QTest::mouseClick(&improve, Qt::LeftButton); }, true},
    };
    for (const auto& route : routes) {
        for (const bool movedMeanwhile : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (movedMeanwhile ? ", the editor clicked meanwhile" : ""));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = readyToImprove();
            WorkspaceWindowDriver& window = show(workspace);
            runScreen().editor()->setFocus(Qt::MouseFocusReason);
            window.settle();
            StyledButton* improve = runScreen().improveControls()->improveButton();
            ASSERT_TRUE(improve && improve->isEnabled());
            route.press(*improve);
            window.settle();
            ASSERT_EQ(workspace.improve().improvementPhase(), RunPhase::running()) << "Improve did not start";
            window.expectFocusOnScreen();
            if (movedMeanwhile) {
                QTest::mouseClick(runScreen().editor()->viewport(), Qt::LeftButton);
                window.settle();
            }

            finishImprove();
            window.settle();
            ASSERT_NE(workspace.improve().improvementPhase(), RunPhase::running());
            StyledButton* again = runScreen().improveControls()->improveButton();
            ASSERT_TRUE(again && again->isEnabled());
            if (movedMeanwhile || route.fromEditor) {
                EXPECT_EQ(QApplication::focusWidget(), runScreen().editor())
                    << "the keys go to " << describe(QApplication::focusWidget());
            } else {
                EXPECT_EQ(QApplication::focusWidget(), again)
                    << "the keys go to " << describe(QApplication::focusWidget());
            }
        }
    }
}

// Run, and Run Current Revision Again on its output, pressed by keys as the
// desktop delivers them: while the run lasts the keys rest where a key types
// nothing, never in the prompt; once it ends they are back on the control
// (built anew with the new output), in view, and one more Space types nothing.
TEST_F(WorkspaceFocusTest, RunPressedByKeysHasTheKeysBackOnceTheRunEnds)
{
    install({u"claude"_s});
    const struct {
        const char* name;
        const char16_t* title;
        Opened opened;
    } routes[] = {
        {"Run by Tab, Space", u"Run", Opened::Tab},
        {"Run by a screen reader's focus action, Space", u"Run", Opened::ScreenReaderFocus},
        {"Run Current Revision Again by Tab, Space", u"Run Current Revision Again", Opened::Tab},
        {"Run Current Revision Again by a screen reader's focus action, Space", u"Run Current Revision Again",
         Opened::ScreenReaderFocus},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        show(workspace).fit({960, 540});
        const QString title = QString::fromUtf16(route.title);
        if (title != u"Run"_s) {
            workspace.run().startRun();
            Desktop::run([] {});
            complete(u"claude"_s, u"The crash comes from the parser."_s);
            Desktop::run([] {});
        }
        const QString prompt = workspace.prompt();
        QWidget* control = shownButton(runScreen(), title);
        ASSERT_TRUE(control && control->isEnabled());
        if (route.opened == Opened::Tab) {
            const std::vector<QWidget*> stops = tabStopsInLayoutOrder(runScreen());
            const auto at = std::find(stops.begin(), stops.end(), control);
            ASSERT_TRUE(at != stops.end() && at != stops.begin());
            scrollAsTheUserTo(**(at - 1));
            (*(at - 1))->setFocus(Qt::TabFocusReason);
            Desktop::run([] {});
            Desktop::key(Qt::Key_Tab);
        } else {
            Desktop::screenReader(*control, QAccessibleActionInterface::setFocusAction());
        }
        ASSERT_EQ(QApplication::focusWidget(), control) << "the keys go to " << describe(QApplication::focusWidget());
        Desktop::key(Qt::Key_Space);
        ASSERT_EQ(workspace.run().runPhase(), RunPhase::running()) << "nothing runs";
        QWidget* resting = QApplication::focusWidget();
        ASSERT_NE(resting, nullptr);
        EXPECT_TRUE(resting == runScreen().editor() ? false : resting == &runScreen() || keysMayRestOn(*resting))
            << "while it runs the keys go to " << describe(resting);
        EXPECT_TRUE(runScreen().isAncestorOf(resting) || resting == &runScreen());

        complete(u"claude"_s, u"The parser reads past the end."_s);
        Desktop::run([] {});
        ASSERT_NE(workspace.run().runPhase(), RunPhase::running());
        QWidget* back = shownButton(runScreen(), title);
        ASSERT_TRUE(back && back->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), back) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_TRUE(shownInItsScrollArea(*back)) << "the control with the keys is out of view";

        Desktop::key(Qt::Key_Space);
        EXPECT_EQ(workspace.prompt(), prompt) << "one more Space typed into the prompt";
    }
}

// The question over an edited revision answered by replacing it, as the
// desktop delivers keys, clicks and a screen reader's press: answering opens
// no editor. On the Run screen the keys go beside Apply (gone or off); the
// Workshop's "Replace and Open Run" leaves them, on arrival at Run, on its
// first control where a key types nothing. Never into the prompt, where the
// next Space or Return would land in the middle of the new text.
TEST_F(WorkspaceFocusTest, ReplacingFromTheQuestionOpensNoEditor)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const auto workshop = [this] { return qobject_cast<WorkshopScreenView*>(driver->screen()); };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        ImprovementCard* card = run ? run->improvementCard() : nullptr;
        return card ? card->button(title) : nullptr;
    };
    struct Screen {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> asker;
        std::function<QWidget*()> replace;
    };
    const Screen screens[] = {
        {"Run: Replace Current Revision",
         [this] { show(improvedThenEdited()).fit({960, 540}); },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Replace Current Revision"_s); }},
        {"Workshop: Replace and Open Run",
         [this, reply] {
             install({u"claude"_s});
             WorkspaceState& workspace = open();
             workspace.goToWorkshop();
             WorkspaceWindowDriver& window = show(workspace);
             window.fit({960, 540});
             workspace.workshop().requestCoach(true);
             complete(u"claude"_s, reply);
             window.settle();
             workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
             EXPECT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
             window.settle();
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->runButton() : nullptr; },
         [=]() -> QWidget* {
             return workshop() && workshop()->confirmation() ? workshop()->confirmation()->replaceButton() : nullptr;
         }},
    };
    const struct {
        const char* name;
        std::function<void(QWidget& replace)> answer;
    } answers[] = {
        {"Shift+Tab, Space",
         [](QWidget& replace) {
             Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), &replace);
             Desktop::key(Qt::Key_Space);
         }},
        {"Shift+Tab, Return",
         [](QWidget& replace) {
             Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), &replace);
             Desktop::key(Qt::Key_Return);
         }},
        {"a click", [](QWidget& replace) { Desktop::click(replace); }},
        {"a screen reader's press",
         [](QWidget& replace) {
             auto* button = qobject_cast<QAbstractButton*>(&replace);
             ASSERT_NE(button, nullptr);
             Desktop::screenReaderPress(*button);
         }},
    };
    for (const Screen& screen : screens) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(screen.name) + ", answered by " + answer.name);
            driver.reset();
            started.clear();
            screen.open();
            WorkspaceState& workspace = *state;
            const QString edited = workspace.prompt();
            QWidget* asker = screen.asker();
            ASSERT_TRUE(asker && asker->isEnabled());
            Desktop::screenReader(*asker, QAccessibleActionInterface::setFocusAction());
            Desktop::key(Qt::Key_Space);
            ASSERT_TRUE(workspace.requests().pendingRevisionReplacement()) << "nothing asked";
            QWidget* replace = screen.replace();
            ASSERT_NE(replace, nullptr);
            answer.answer(*replace);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(workspace.requests().pendingRevisionReplacement()) << "the question stays";
            const QString replaced = workspace.prompt();
            ASSERT_NE(replaced, edited) << "nothing was replaced";
            const qsizetype caret = workspace.sessionState().revisionEditor().cursorLocation();

            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            ASSERT_NE(driver->screen(), nullptr);
            EXPECT_TRUE(driver->screen()->isAncestorOf(focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(keysMayRestOn(*focused)) << "the keys go to " << describe(focused);
            EXPECT_TRUE(shownInItsScrollArea(*focused)) << describe(focused) << " is out of view";
            if (workspace.screen() == WorkspaceScreen::Run && driver->screen() == &runScreen()) {
                EXPECT_NE(focused, runScreen().editor());
            }
            EXPECT_EQ(workspace.sessionState().revisionEditor().cursorLocation(), caret)
                << "the session's caret moved";

            Desktop::key(Qt::Key_Space);
            EXPECT_EQ(workspace.prompt(), replaced) << "one more Space typed into the new text";
        }
    }
}

// Run All on the Compare screen, pressed by keys, has them back once every
// column has answered.
TEST_F(WorkspaceFocusTest, CompareRunAllHasTheKeysBackOnceTheColumnsAnswer)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Compare);
    WorkspaceWindowDriver& window = show(workspace);
    auto* compare = qobject_cast<CompareScreenView*>(window.screen());
    ASSERT_NE(compare, nullptr);
    StyledButton* runAll = compare->runAllButton();
    ASSERT_TRUE(runAll && runAll->isEnabled());
    runAll->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_FALSE(runAll->isEnabled()) << "Run All started nothing";
    window.expectFocusOnScreen();

    complete(u"claude"_s, u"Read the config once."_s);
    complete(u"codex"_s, u"Read it twice."_s);
    window.settle();
    ASSERT_TRUE(runAll->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), runAll) << "the keys go to " << describe(QApplication::focusWidget());
}

TEST_F(WorkspaceFocusTest, ApplyingTheImprovementByKeysKeepsTheComposersBottomRowOnItsCard)
{
    WorkspaceState& workspace = improving();
    WorkspaceWindowDriver& window = show(workspace);
    finishImprove();
    window.settle();
    StyledButton* apply = runScreen().improvementCard()->button(u"Apply Improvement"_s);
    ASSERT_NE(apply, nullptr);
    apply->setFocus(Qt::TabFocusReason);
    window.settle();
    // The event loop delivers what the key posted before it deletes the
    // widgets the key let go: the layouts rise while the old card still stands.
    QTest::keyClick(apply, Qt::Key_Space);
    for (int turn = 0; turn < 3; ++turn) {
        drainPostedEvents();
    }
    window.settle();
    ASSERT_EQ(workspace.prompt(), u"Fix the crash in parser.cpp."_s);

    const auto* card = runScreen().findChild<QWidget*>(u"runComposerCard"_s);
    auto* footer = runScreen().findChild<QWidget*>(u"runComposerFooter"_s);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(footer, nullptr);
    for (auto* button : footer->findChildren<StyledButton*>()) {
        SCOPED_TRACE(button->title().toStdString());
        EXPECT_TRUE(button->isVisible());
        const QRect onFooter = button->geometry();
        EXPECT_TRUE(footer->rect().contains(onFooter))
            << "it stands at " << onFooter.y() << ".." << onFooter.bottom() << " in a row " << footer->height()
            << " tall";
        const QRect onCard(button->mapTo(card, QPoint(0, 0)), button->size());
        EXPECT_TRUE(card->rect().contains(onCard));
        EXPECT_TRUE(shownInItsScrollArea(*button));
    }
    renderBothLooks(window.window(), u"workspace-run-after-apply"_s);
}

TEST_F(WorkspaceFocusTest, RunningAgainFromTheOutputKeepsTheKeysOnTheNewOutput)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    window.press(Qt::Key_Return, Qt::ControlModifier);
    complete(u"claude"_s, u"The crash comes from the parser."_s);
    window.settle();
    QPointer<QWidget> output = runScreen().findChild<QWidget*>(u"runOutputText"_s);
    ASSERT_TRUE(output);
    QTest::mouseClick(output, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), output.data());

    // Ctrl+Return in the output runs again: the output card is replaced.
    window.press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(workspace.run().runPhase(), RunPhase::running());
    window.expectFocusOnScreen();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), u"runOutputText"_s) << "the new output stands where the old one stood";
    EXPECT_NE(focused, output.data());
    window.expectSpaceAndReturnKeepTheSession(workspace);
}

TEST_F(WorkspaceFocusTest, TabFromAClickedOutputGoesToItsOwnButtons)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    workspace.run().startRun();
    window.settle();
    complete(u"claude"_s, u"The crash comes from the parser."_s);
    window.settle();
    QWidget* output = runScreen().findChild<QWidget*>(u"runOutputText"_s);
    ASSERT_NE(output, nullptr);
    QTest::mouseClick(output, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), output);

    // The text is no stop of its own, but the keys go on from where it stands.
    window.press(Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    auto* copy = qobject_cast<StyledButton*>(next);
    EXPECT_TRUE(copy && copy->title().startsWith(u"Copy"_s) && output->parentWidget()->isAncestorOf(copy))
        << "Tab goes to " << describe(next);
    window.press(Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), output) << "the text is no stop";
    EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
}

// "Open in Run" pressed twice by keys asks, then keeps editing: the question
// opens on "Keep Editing", and replacing takes a Tab back to its button.
TEST_F(WorkspaceFocusTest, AnsweringTheWorkshopsQuestionByKeysKeepsTheKeysOffTheStorageBar)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        WorkspaceScreen after;
    } answers[] = {
        {"Space again keeps editing", {{Qt::Key_Space, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Return keeps editing", {{Qt::Key_Return, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Escape keeps editing", {{Qt::Key_Escape, Qt::NoModifier}}, WorkspaceScreen::Workshop},
        {"Shift+Tab to Replace and Open Run, Space",
         {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Space, Qt::NoModifier}},
         WorkspaceScreen::Run},
    };
    install({u"claude"_s});
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        driver.reset();
        WorkspaceState& workspace = open();
        workspace.goToWorkshop();
        WorkspaceWindowDriver& window = show(workspace);
        workspace.workshop().requestCoach(true);
        complete(u"claude"_s, reply);
        window.settle();
        workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
        ASSERT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
        window.settle();
        auto* workshop = qobject_cast<WorkshopScreenView*>(window.screen());
        ASSERT_NE(workshop, nullptr);
        QWidget* openInRun = shownButton(*workshop, u"Open in Run"_s);
        ASSERT_NE(openInRun, nullptr);
        openInRun->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());
        ASSERT_NE(workshop->confirmation(), nullptr);
        ASSERT_EQ(QApplication::focusWidget(), workshop->confirmation()->keepButton())
            << "the keys go to " << describe(QApplication::focusWidget());

        for (const auto& [key, modifiers] : answer.keys) {
            window.press(key, modifiers);
        }
        EXPECT_FALSE(workspace.requests().pendingRevisionReplacement());
        EXPECT_EQ(workspace.screen(), answer.after);
        EXPECT_EQ(workspace.prompt() == u"Edited after coaching"_s, answer.after == WorkspaceScreen::Workshop)
            << "the edited revision was replaced";
        window.expectFocusOnScreen();
        if (answer.after == WorkspaceScreen::Run) {
            // Answering opened no editor on arrival: Run's first control where a key types nothing.
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(keysMayRestOn(*focused)) << "the keys go to " << describe(focused);
        }
        const QString kept = workspace.prompt();
        window.expectSpaceAndReturnKeepTheSession(workspace);
        EXPECT_EQ(workspace.prompt(), kept) << "one more key typed into the prompt";
        started.clear();
    }
}

// A question about replacing an edited revision, asked and answered as the
// desktop delivers keys, clicks and a screen reader's actions, gives the keys
// back to the control that asked it, whatever order the loop runs its
// deferred deletes, zero-time timers and posted events in: a further Space
// there asks again and types nothing into the prompt.
TEST_F(WorkspaceFocusTest, AReplacementQuestionGivesTheKeysBackToItsAskerAsTheDesktopDeliversKeys)
{
    const QString reply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    struct Screen {
        const char* name;
        // Brings up the screen with its question's asker; returns the edited prompt.
        std::function<QString()> open;
        std::function<QWidget*()> asker;
        std::function<QWidget*()> keep;
        // The control that comes before the asker in the Tab order.
        std::function<QWidget*()> before;
    };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        ImprovementCard* card = runScreen().improvementCard();
        return card ? card->button(title) : nullptr;
    };
    const auto workshop = [this] { return qobject_cast<WorkshopScreenView*>(driver->screen()); };
    const Screen screens[] = {
        {"Run: Apply Improvement",
         [this] {
             WorkspaceState& workspace = improvedThenEdited();
             show(workspace).fit({960, 540});
             return workspace.prompt();
         },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Keep Editing"_s); },
         [=] { return improvementButton(u"Save as Prompt"_s); }},
        // The answer's long text lays itself out a few lines at a time after
        // the question goes, and the closed question shortens the page.
        {"Run: Apply Improvement under a 120-line answer",
         [this] {
             QStringList lines;
             for (int line = 1; line <= 120; ++line) {
                 lines << u"Line %1 of the improved prompt, long enough to be read."_s.arg(line);
             }
             WorkspaceState& workspace = improvedThenEdited(lines.join(u'\n'));
             show(workspace).fit({960, 540});
             return workspace.prompt();
         },
         [=] { return improvementButton(u"Apply Improvement"_s); },
         [=] { return improvementButton(u"Keep Editing"_s); },
         [=] { return improvementButton(u"Save as Prompt"_s); }},
        {"Workshop: Open in Run",
         [this, reply] {
             install({u"claude"_s});
             WorkspaceState& workspace = open();
             workspace.goToWorkshop();
             WorkspaceWindowDriver& window = show(workspace);
             window.fit({960, 540});
             workspace.workshop().requestCoach(true);
             complete(u"claude"_s, reply);
             window.settle();
             workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
             EXPECT_EQ(workspace.sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
             window.settle();
             return workspace.prompt();
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->runButton() : nullptr; },
         [=]() -> QWidget* {
             return workshop() && workshop()->confirmation() ? workshop()->confirmation()->keepButton() : nullptr;
         },
         [=]() -> QWidget* { return workshop() ? workshop()->footer()->compareButton() : nullptr; }},
    };
    const struct {
        const char* name;
        std::function<void(QWidget& keep)> answer;
    } answers[] = {
        {"Space", [](QWidget&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](QWidget&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](QWidget&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press",
         [](QWidget& keep) {
             auto* button = qobject_cast<QAbstractButton*>(&keep);
             ASSERT_NE(button, nullptr);
             Desktop::screenReaderPress(*button);
         }},
    };
    const auto ask = [&](const Screen& screen, Opened opened, const std::function<void(QWidget& keep)>& answer) {
        driver.reset();
        started.clear();
        const QString edited = screen.open();
        WorkspaceState& workspace = *state;
        QWidget* asker = screen.asker();
        ASSERT_TRUE(asker && asker->isVisible() && asker->isEnabled());
        switch (opened) {
        case Opened::Tab:
            screen.before()->setFocus(Qt::TabFocusReason);
            Desktop::run([] {});
            Desktop::key(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), asker)
                << "Tab goes to " << describe(QApplication::focusWidget());
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::ScreenReaderFocus:
            Desktop::screenReader(*asker, QAccessibleActionInterface::setFocusAction());
            ASSERT_EQ(QApplication::focusWidget(), asker);
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::Click:
            // Scrolled to as the user scrolls to what they click: by the bar's own steps.
            scrollAsTheUserTo(*asker);
            ASSERT_TRUE(shownInItsScrollArea(*asker)) << "scrolled out of reach";
            Desktop::click(*asker);
            break;
        }
        ASSERT_TRUE(workspace.requests().pendingRevisionReplacement()) << "nothing asked";
        QWidget* keep = screen.keep();
        ASSERT_NE(keep, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), keep) << "the keys go to " << describe(QApplication::focusWidget());

        answer(*keep);
        ASSERT_FALSE(workspace.requests().pendingRevisionReplacement()) << "the question stays";
        EXPECT_EQ(workspace.prompt(), edited);
        EXPECT_EQ(QApplication::focusWidget(), screen.asker())
            << "the keys go to " << describe(QApplication::focusWidget()) << ", not to "
            << describe(screen.asker());
        // Whole in view, with its ring, however the page changed height after it took the keys.
        if (QWidget* back = screen.asker(); back && back == QApplication::focusWidget()) {
            EXPECT_TRUE(shownInItsScrollArea(*back)) << "the control with the keys is out of view";
            EXPECT_TRUE(QRect(QPoint(0, 0), back->window()->size())
                            .contains(QRect(back->mapTo(back->window(), QPoint(0, 0)), back->size())))
                << "the control with the keys is outside the window";
        }

        // One more Space asks again, and types nothing.
        Desktop::key(Qt::Key_Space);
        EXPECT_EQ(workspace.prompt(), edited);
        EXPECT_TRUE(workspace.requests().pendingRevisionReplacement()) << "Space did not ask again";
        EXPECT_EQ(QApplication::focusWidget(), screen.keep())
            << "the keys go to " << describe(QApplication::focusWidget());
    };
    for (const Screen& screen : screens) {
        for (const auto& opening : kOpenings) {
            for (const auto& answer : answers) {
                SCOPED_TRACE(std::string(screen.name) + " by " + opening.name + ", answered by " + answer.name);
                ask(screen, opening.opened, answer.answer);
            }
        }
    }
}

// Clear Session asks in a window of its own, on Cancel; answered without
// clearing as the desktop delivers keys, clicks and a screen reader's
// actions, it gives the keys back to "Clear Session…", where a further
// Space asks again and clears nothing.
TEST_F(WorkspaceFocusTest, ClearSessionAnsweredAsTheDesktopDeliversKeysGivesTheKeysBackToItsButton)
{
    install({u"claude"_s});
    const struct {
        const char* name;
        std::function<void(WorkspaceRootDialogView& dialog)> answer;
    } answers[] = {
        {"Space", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](WorkspaceRootDialogView&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press of Cancel",
         [](WorkspaceRootDialogView& dialog) { Desktop::screenReaderPress(*dialog.cancelButton()); }},
    };
    // The window manager gives the window the keys back as the dialog on it goes.
    const auto backToTheWindow = [this] {
        Desktop::run([this] { QApplication::setActiveWindow(&driver->window()); });
    };
    const auto ask = [&](Opened opened, const std::function<void(WorkspaceRootDialogView& dialog)>& answer) {
        driver.reset();
        WorkspaceState& workspace = open();
        show(workspace).fit({960, 540});
        const Uuid session = workspace.session()->sessionID;
        QWidget* clear = shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s);
        ASSERT_NE(clear, nullptr);
        switch (opened) {
        case Opened::Tab:
            // Back from the control after it.
            clear->setFocus(Qt::TabFocusReason);
            Desktop::key(Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), clear);
            Desktop::key(Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_EQ(QApplication::focusWidget(), clear)
                << "Shift+Tab goes to " << describe(QApplication::focusWidget());
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::ScreenReaderFocus:
            Desktop::screenReader(*clear, QAccessibleActionInterface::setFocusAction());
            ASSERT_EQ(QApplication::focusWidget(), clear);
            Desktop::key(Qt::Key_Space);
            break;
        case Opened::Click:
            Desktop::click(*clear);
            break;
        }
        WorkspaceRootDialogView* dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr) << "nothing asked";
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        // The window manager gives the dialog the keys.
        Desktop::run([dialog] { QApplication::setActiveWindow(dialog); });

        answer(*dialog);
        backToTheWindow();
        ASSERT_EQ(driver->root().dialog(), nullptr) << "the question stays";
        ASSERT_TRUE(workspace.session());
        EXPECT_EQ(workspace.session()->sessionID, session);
        EXPECT_EQ(QApplication::focusWidget(), clear) << "the keys go to " << describe(QApplication::focusWidget());

        Desktop::key(Qt::Key_Space);
        dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr) << "Space did not ask again";
        EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
        Desktop::run([dialog] { QApplication::setActiveWindow(dialog); });
        Desktop::key(Qt::Key_Escape);
        backToTheWindow();
        ASSERT_TRUE(workspace.session());
        EXPECT_EQ(workspace.session()->sessionID, session);
    };
    for (const auto& opening : kOpenings) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(opening.name) + ", answered by " + answer.name);
            ask(opening.opened, answer.answer);
        }
    }
}

TEST_F(WorkspaceFocusTest, AfterAReplaceTheCaretStandsAtTheEndOfTheNewText)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    // The caret stood early in the old prompt.
    workspace.sessionState().revisionEditor().select({3, 0});
    const QString incoming = u"Summarize the total lines across files"_s;
    ASSERT_EQ(WorkspaceHandoffCoordinator::shared()
                  .open(QuickPromptHandoff{incoming, SessionProvenance::typed()}, workspace)
                  .kind,
              SessionOpenResult::Kind::RequiresReplacement);
    window.settle();
    WorkspaceRootDialogView* dialog = window.root().dialog();
    ASSERT_NE(dialog, nullptr);
    // Return on the action, reached with Tab.
    dialog->actionButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog->actionButton(), Qt::Key_Return);
    window.settle();
    ASSERT_EQ(workspace.prompt(), incoming);
    ASSERT_EQ(QApplication::focusWidget(), runScreen().editor());

    window.type(u"Z"_s);
    EXPECT_EQ(workspace.prompt(), incoming + u"Z"_s);
}

TEST_F(WorkspaceFocusTest, TheReplacementQuestionComesWhollyIntoViewInASmallWindow)
{
    WorkspaceState& workspace = improvedThenEdited();
    WorkspaceWindowDriver& window = show(workspace, {1000, 640});
    ImprovementCard& card = *runScreen().improvementCard();
    card.button(u"Apply Improvement"_s)->setFocus(Qt::TabFocusReason);
    window.press(Qt::Key_Space);
    ASSERT_TRUE(workspace.requests().pendingRevisionReplacement());

    QWidget* question = shownLine(
        card, u"Your revision changed after Improve. Replace the current revision with this candidate?"_s);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(shownInItsScrollArea(*question));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Replace Current Revision"_s)));
    EXPECT_TRUE(shownInItsScrollArea(*card.button(u"Keep Editing"_s)));
    renderBothLooks(window.window(), u"workspace-replacement-question-small-window"_s);
}

// Typing before a sheet and typing after it are two undo steps: the keys left the editor.
TEST_F(WorkspaceFocusTest, UndoAfterASheetOpenedAndClosedTakesBackOnlyTheTypingSinceThen)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    SessionTextView* editor = runScreen().editor();
    editor->setFocus(Qt::OtherFocusReason);
    window.press(Qt::Key_End, Qt::ControlModifier);
    window.type(u" alpha"_s);

    ASSERT_TRUE(workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    window.settle();
    RecipeEditorView* sheet = window.root().recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    window.settle();
    window.press(Qt::Key_Escape);
    ASSERT_EQ(window.root().recipeEditorSheet(), nullptr);
    window.activate();
    // Back in the editor as the keeper of the keys or a Tab brings them, the caret where it was.
    editor = runScreen().editor();
    if (QApplication::focusWidget() != editor) {
        editor->setFocus(Qt::OtherFocusReason);
        window.settle();
    }
    window.type(u" beta"_s);
    ASSERT_EQ(workspace.prompt(), kPrompt + u" alpha beta"_s);

    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
    window.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt);
    window.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(workspace.prompt(), kPrompt + u" alpha"_s);
}

// ---- what comes into view ----

// Where `widget` lies in the viewport of the Workspace's screen area.
QRect placeInScreenArea(WorkspaceWindowDriver& window, const QWidget& widget)
{
    return {widget.mapTo(window.root().contentArea()->viewport(), QPoint()), widget.size()};
}

// A Run, a Compare batch and a split test, started by key or by button in a
// window on a 960 x 540 screen and on a 1280 x 800 screen at scale 2, come
// into view as they start: the control that says the request runs down to
// the card or the columns its results come in, or as much of that as the
// view holds from the top. A start by key leaves the screen at its side.
TEST_F(WorkspaceFocusTest, ARequestStartedByKeyOrButtonComesIntoViewWithWhatSaysItRuns)
{
    install({u"claude"_s, u"codex"_s});
    struct Start {
        const char* name;
        WorkspaceScreen screen;
        bool byKey;
        const char* status;
        std::function<QWidget*(QWidget& screen)> result;
    };
    const auto named = [](const char* name) {
        return [name](QWidget& screen) { return screen.findChild<QWidget*>(QString::fromLatin1(name)); };
    };
    const auto runCard = [](QWidget& screen) -> QWidget* {
        for (RunOutputCard* card : screen.findChildren<RunOutputCard*>()) {
            if (card->isVisible()) {
                return card;
            }
        }
        return nullptr;
    };
    const auto judging = [](QWidget& screen) -> QWidget* { return screen.findChild<SplitTestsJudgingView*>(); };
    const Start starts[] = {
        {"Run by Ctrl+Return", WorkspaceScreen::Run, true, "runButton", runCard},
        {"Run by its button", WorkspaceScreen::Run, false, "runButton", runCard},
        {"Compare by Ctrl+Return", WorkspaceScreen::Compare, true, "compareRunAll", named("compareBoard")},
        {"Compare by Run All", WorkspaceScreen::Compare, false, "compareRunAll", named("compareBoard")},
        {"a split test by Space", WorkspaceScreen::Tests, true, "splitTestsTitle", judging},
        {"a split test by its button", WorkspaceScreen::Tests, false, "splitTestsTitle", judging},
    };
    for (const QSize room : {QSize(958, 515), QSize(636, 372)}) {
        for (const Start& start : starts) {
            SCOPED_TRACE(std::string(start.name) + " at " + std::to_string(room.width()) + " x " +
                         std::to_string(room.height()));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = open();
            if (start.screen == WorkspaceScreen::Tests) {
                workspace.splitTests().beginTestSetup();
            }
            workspace.setScreen(start.screen);
            WorkspaceWindowDriver& window = show(workspace);
            window.fit(room);
            QWidget& screen = *window.screen();
            QScrollArea& area = *window.root().contentArea();
            ASSERT_EQ(area.verticalScrollBar()->value(), 0);
            if (start.screen == WorkspaceScreen::Tests) {
                auto* run = screen.findChild<QWidget*>(u"splitTestsRun"_s);
                ASSERT_NE(run, nullptr);
                if (start.byKey) {
                    run->setFocus(Qt::TabFocusReason);
                    window.press(Qt::Key_Space);
                } else {
                    QTest::mouseClick(run, Qt::LeftButton);
                }
            } else if (start.byKey) {
                ASSERT_TRUE(qobject_cast<SessionTextView*>(QApplication::focusWidget()))
                    << "the keys are in " << describe(QApplication::focusWidget());
                window.press(Qt::Key_Return, Qt::ControlModifier);
            } else {
                auto* button = screen.findChild<QWidget*>(QString::fromLatin1(start.status));
                ASSERT_NE(button, nullptr);
                QTest::mouseClick(button, Qt::LeftButton);
            }
            window.settle();
            ASSERT_FALSE(started.empty()) << "nothing started";

            QWidget* status = screen.findChild<QWidget*>(QString::fromLatin1(start.status));
            QWidget* result = start.result(screen);
            ASSERT_NE(status, nullptr);
            ASSERT_NE(result, nullptr);
            const QRect said = placeInScreenArea(window, *status);
            const QRect shown = placeInScreenArea(window, *result);
            const int height = area.viewport()->height();
            const std::string scrolled = "scrolled by " + std::to_string(area.verticalScrollBar()->value()) +
                                         " in a view " + std::to_string(height) + " high";
            // The results' head: where the first outputs say that they run.
            const int head = std::min(shown.height(), 60);
            if (shown.bottom() - said.top() < height) {
                EXPECT_GE(said.top(), 0) << scrolled;
                EXPECT_LT(shown.bottom(), height) << scrolled;
            } else {
                EXPECT_GE(shown.top(), 0) << scrolled;
                EXPECT_LT(shown.top() + head, height) << "the results' head at " << shown.top() << ", " << scrolled;
            }
            if (start.byKey) {
                EXPECT_EQ(area.horizontalScrollBar()->value(), 0);
            }
        }
    }
}

// Improve, pressed by pointer or by Space on a 960 x 540 and a 1024 x 600
// screen, comes into view as a Run does: as it starts, from the button that
// says it runs down to its card; as it ends, its card with Apply
// Improvement. The keys stay where they were, on the screen, never moved
// into the card, and the screen stays at its side.
TEST_F(WorkspaceFocusTest, AnImproveComesIntoViewAsItStartsAndAsItEnds)
{
    for (const QSize room : {QSize(958, 515), QSize(1022, 575)}) {
        for (const bool byKey : {false, true}) {
            SCOPED_TRACE(std::string(byKey ? "by Space" : "by pointer") + " at " + std::to_string(room.width()) +
                         " x " + std::to_string(room.height()));
            driver.reset();
            started.clear();
            WorkspaceState& workspace = readyToImprove();
            WorkspaceWindowDriver& window = show(workspace);
            window.fit(room);
            QScrollArea& area = *window.root().contentArea();
            area.verticalScrollBar()->setValue(0);
            window.settle();
            ASSERT_EQ(area.verticalScrollBar()->value(), 0);
            StyledButton* improve = runScreen().improveControls()->improveButton();
            ASSERT_NE(improve, nullptr);
            ASSERT_TRUE(improve->isEnabled());
            if (byKey) {
                improve->setFocus(Qt::TabFocusReason);
                window.settle();
                window.press(Qt::Key_Space);
            } else {
                QTest::mouseClick(improve, Qt::LeftButton);
            }
            window.settle();
            ASSERT_EQ(workspace.improve().improvementPhase().kind, RunPhase::Kind::Running);
            QWidget* const keys = QApplication::focusWidget();
            window.expectFocusOnScreen();

            const int height = area.viewport()->height();
            const auto scrolled = [&] {
                return "scrolled by " + std::to_string(area.verticalScrollBar()->value()) + " in a view " +
                       std::to_string(height) + " high";
            };
            StyledButton* status = runScreen().improveControls()->improveButton();
            ImprovementCard* card = runScreen().improvementCard();
            ASSERT_EQ(status->title(), u"Improving\u2026"_s);
            ASSERT_TRUE(card->isVisible());
            const QRect said = placeInScreenArea(window, *status);
            const QRect shown = placeInScreenArea(window, *card);
            if (shown.bottom() - said.top() < height) {
                EXPECT_GE(said.top(), 0) << scrolled();
                EXPECT_LT(shown.bottom(), height) << "the running card is cut, " << scrolled();
            } else {
                EXPECT_GE(shown.top(), 0) << scrolled();
                EXPECT_LT(shown.top() + 60, height) << "the card's head at " << shown.top() << ", " << scrolled();
            }
            EXPECT_FALSE(card->isAncestorOf(QApplication::focusWidget())) << "the keys were moved into the card";
            EXPECT_EQ(area.horizontalScrollBar()->value(), 0);

            finishImprove();
            window.settle();
            StyledButton* apply = card->button(u"Apply Improvement"_s);
            ASSERT_NE(apply, nullptr);
            const QRect done = placeInScreenArea(window, *card);
            EXPECT_GE(done.top(), 0) << scrolled();
            if (done.height() < height) {
                EXPECT_LT(done.bottom(), height) << "the finished card is cut, " << scrolled();
            }
            EXPECT_TRUE(area.viewport()->rect().contains(placeInScreenArea(window, *apply)))
                << "Apply Improvement out of view, " << scrolled();
            EXPECT_FALSE(card->isAncestorOf(QApplication::focusWidget()))
                << "the end moved the keys into the card, from " << describe(keys);
            window.expectFocusOnScreen();
            EXPECT_EQ(area.horizontalScrollBar()->value(), 0);
            renderBothLooks(window.window(), u"workspace-improve-done-in-view-%1x%2-%3"_s.arg(room.width())
                                                 .arg(room.height())
                                                 .arg(byKey ? u"keys"_s : u"pointer"_s));
        }
    }
}

// A Run that ends while its card is in view keeps its end in view; one that
// ends while the user has scrolled back up to the prompt leaves the view there.
TEST_F(WorkspaceFocusTest, ARunsEndComesIntoViewOnlyWhileItsCardIsWatched)
{
    install({u"claude"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    window.fit({958, 515});
    QScrollArea& area = *window.root().contentArea();
    const auto card = [&]() -> QWidget* {
        for (RunOutputCard* each : window.screen()->findChildren<RunOutputCard*>()) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    };

    window.press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(workspace.run().isRunning());
    fail(u"claude"_s);
    window.settle();
    ASSERT_EQ(workspace.run().runPhase().kind, RunPhase::Kind::Failed);
    ASSERT_NE(card(), nullptr);
    const QRect failed = placeInScreenArea(window, *card());
    EXPECT_GE(failed.top(), 0);
    EXPECT_LT(failed.bottom(), area.viewport()->height()) << "the failure's card is cut by the view";
    renderBothLooks(window.window(), u"workspace-run-failed-in-view"_s);

    window.press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(workspace.run().isRunning());
    area.verticalScrollBar()->setValue(0);
    window.settle();
    fail(u"claude"_s);
    window.settle();
    EXPECT_EQ(area.verticalScrollBar()->value(), 0) << "the end pulled the view from the prompt";
}

// In a Workspace narrower than its screens (a 1280 x 800 screen at scale 2),
// every screen opens at its left edge with its title whole, and each Tab
// moves the view sideways only as far as shows the control it reaches: not
// at all while that control and its ring show, and never past the leading
// edge of a control wider than the view.
TEST_F(WorkspaceFocusTest, ANarrowScreenOpensAtItsLeftEdgeAndTabMovesItOnlyAsFarAsNeeded)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Insights);
    WorkspaceWindowDriver& window = show(workspace);
    window.fit({636, 372});
    QScrollArea& area = *window.root().contentArea();
    QScrollBar& sideways = *area.horizontalScrollBar();
    const int room = FocusRing::kRoom;
    for (const WorkspaceScreen screen :
         {WorkspaceScreen::Run, WorkspaceScreen::Compare, WorkspaceScreen::Tests, WorkspaceScreen::Insights,
          WorkspaceScreen::Defaults, WorkspaceScreen::Workshop, WorkspaceScreen::Recipes, WorkspaceScreen::Providers}) {
        SCOPED_TRACE(label(screen).toStdString());
        QTest::mouseClick(window.root().sidebar()->row(screen), Qt::LeftButton);
        window.settle();
        ASSERT_EQ(workspace.screen(), screen);
        EXPECT_EQ(sideways.value(), 0) << "opened scrolled sideways";
        auto* header = window.screen()->findChild<WorkspaceScreenHeader*>();
        ASSERT_NE(header, nullptr);
        // Its words: a header that wraps lays its title out across its width.
        QRectF words;
        for (const QRectF& line : header->title()->textRects()) {
            words = words.united(line);
        }
        ASSERT_FALSE(words.isEmpty());
        const QRect title(header->title()->mapTo(area.viewport(), words.toAlignedRect().topLeft()),
                          words.toAlignedRect().size());
        EXPECT_GE(title.left(), 0);
        EXPECT_LE(title.right(), area.viewport()->width() - 1) << "the title is cut";

        QWidget* page = area.widget();
        const int width = area.viewport()->width();
        // Ten stops on with Tab, then back with Shift+Tab, within the screen.
        bool back = false;
        for (int step = 0; step < 20; ++step) {
            back = back || step == 10;
            QWidget* from = QApplication::focusWidget();
            const bool typesTabs = qobject_cast<QPlainTextEdit*>(from) && !qobject_cast<QPlainTextEdit*>(from)->tabChangesFocus();
            const int before = sideways.value();
            window.press(back ? Qt::Key_Backtab : Qt::Key_Tab, typesTabs ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* now = QApplication::focusWidget();
            if (!now || !page->isAncestorOf(now)) {
                if (back) {
                    break;
                }
                back = true;
                continue;
            }
            // The box whose ring shows round the control, when it hands the keys to it.
            QWidget* field = now;
            for (QWidget* up = now->parentWidget(); up && up != page; up = up->parentWidget()) {
                QWidget* proxy = up->focusProxy();
                while (proxy && proxy->focusProxy()) {
                    proxy = proxy->focusProxy();
                }
                field = proxy == now ? up : field;
            }
            const QRect place(field->mapTo(page, QPoint()), field->size());
            const QRect ringed = place.adjusted(-room, 0, room, 0);
            const int after = sideways.value();
            const std::string where = describe(now) + " from " + std::to_string(place.left()) + " to " +
                                      std::to_string(place.right()) + ", view from " + std::to_string(before) +
                                      " to " + std::to_string(after) + ", " + std::to_string(width) + " wide";
            if (ringed.left() >= before && ringed.right() < before + width) {
                EXPECT_EQ(after, before) << "moved though it showed: " << where;
            } else if (ringed.width() <= width) {
                EXPECT_GE(ringed.left(), after) << where;
                EXPECT_LT(ringed.right(), after + width) << where;
            } else {
                EXPECT_TRUE((place.left() >= after && place.left() < after + width) || after == before) << where;
            }
        }
    }
}

// A screen's heading that takes the keys (Insights, Providers, the Prompt
// Workshop, Split Tests) is marked by a bar under its title, in the ring's
// colour, and never boxed as a field is: no outline stands round it, and the
// mark stays inside what the screen's area shows, also in a window 640
// points wide, in the light and the dark look.
TEST_F(WorkspaceFocusTest, AHeadingWithTheKeysIsMarkedUnderItsTitleNeverBoxedAsAField)
{
    install({u"claude"_s, u"codex"_s});
    WorkspaceState& workspace = open();
    WorkspaceWindowDriver& window = show(workspace);
    for (const QSize room : {QSize(640, 540), QSize(960, 540)}) {
        window.fit(room);
        for (const WorkspaceScreen screen : {WorkspaceScreen::Insights, WorkspaceScreen::Providers,
                                             WorkspaceScreen::Workshop, WorkspaceScreen::Tests}) {
            SCOPED_TRACE(label(screen).toStdString() + " at " + std::to_string(room.width()));
            workspace.setScreen(screen);
            window.settle();
            auto* header = window.screen()->findChild<WorkspaceScreenHeader*>();
            ASSERT_NE(header, nullptr);
            ASSERT_TRUE(header->focusPolicy() & Qt::TabFocus) << "the heading takes no keys";
            header->setFocus(Qt::TabFocusReason);
            window.settle();
            ASSERT_EQ(QApplication::focusWidget(), header);
            QList<FocusRing*> marks;
            for (FocusRing* ring : window.window().findChildren<FocusRing*>()) {
                if (ring->target() == header && ring->isFocused()) {
                    marks << ring;
                }
            }
            ASSERT_EQ(marks.size(), 1);
            const FocusRing& mark = *marks.front();
            EXPECT_TRUE(mark.marksHeading()) << "the heading is ringed as a field is";
            const QRect bar(mark.mapTo(window.root().contentArea()->viewport(),
                                       mark.drawnShape().toAlignedRect().topLeft()),
                            mark.drawnShape().toAlignedRect().size());
            EXPECT_TRUE(window.root().contentArea()->viewport()->rect().contains(bar))
                << "the mark " << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height()
                << " runs past the screen's area";
            const QRect title = placeInScreenArea(window, *header->title());
            EXPECT_LE(bar.height(), 3) << "the mark is no bar";
            // As long as the title's last line, not the heading's whole width.
            const std::vector<QRectF> lines = header->title()->textRects();
            ASSERT_FALSE(lines.empty());
            EXPECT_LE(bar.width(), std::ceil(lines.back().width()) + 1) << "the mark runs on past the title";
            EXPECT_GE(bar.top(), title.top()) << "the mark stands above the title";
            for (const Appearance appearance : test::kAppearances) {
                SCOPED_TRACE(test::appearanceName(appearance).toStdString());
                ScrivletTheme::applyToWindow(window.window(), appearance);
                window.settle();
                test::expectFocusRingShown(window.window(), *header);
                // Nothing in the ring's colour along the heading's sides: no box.
                const QRect place(header->mapTo(&window.window(), QPoint()), header->size());
                const QImage image = window.window().grab().toImage().convertToFormat(QImage::Format_ARGB32);
                const QRgb ring = ScrivletTheme::Colors::focusRing.resolve(*header).rgb();
                int boxed = 0;
                for (int y = place.top() + 4; y < place.bottom() - 4; ++y) {
                    for (const int x : {place.left() - FocusRing::kRoom + 1, place.left() - 1}) {
                        if (image.rect().contains(x, y) && image.pixel(x, y) == ring) {
                            ++boxed;
                        }
                    }
                }
                EXPECT_EQ(boxed, 0) << "an outline stands beside the heading";
            }
        }
    }
}

// ---- every sheet and question, answered every way ----

// The Workspace window over a recipe library of its own, as well as the
// recording request driver: every screen can open what it opens.
class WorkspaceClosingFocusTest : public WorkspaceFocusTest {
protected:
    WorkspaceClosingFocusTest()
    {
        const QString file = home.filePath(u"recipes.sqlite"_s);
        library = std::make_unique<RecipeStore>(
            [file] { return SQLiteDatabase::open(file); }, u"org.scrivlet.Scrivlet.recipes.test"_s,
            [](RecipeStore::Operation) -> DatabaseResult<void> { return {}; },
            [this](std::function<void()> delivery) {
                std::lock_guard lock(deliveriesLock);
                deliveries.push_back(std::move(delivery));
            });
        recipeStore = library.get();
    }

    ~WorkspaceClosingFocusTest() override
    {
        driver.reset();
        state.reset();
        settleLibrary();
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

TEST_F(WorkspaceClosingFocusTest, EverySheetAndQuestionGivesTheKeysBackWhenItCloses)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const QString coachReply = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;

    const auto saveSheet = [this] { return driver->root().savePromptSheet(); };
    const auto typeNewPrompt = [this, saveSheet] {
        SavePromptView* sheet = saveSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->nameField(), u"Greeting"_s);
        QTest::keyClick(sheet->nameField(), Qt::Key_Tab);
        sheet->bodyEditor()->textView()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->bodyEditor()->textView(), u"Hello there"_s);
        settleAll();
    };
    const auto newPrompt = [this] {
        auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
        return pressOn(shownButton(recipes, u"New Prompt"_s));
    };
    const auto runEditor = [this] {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        return run ? static_cast<QWidget*>(run->editor()) : nullptr;
    };
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const auto improvementButton = [this](const QString& title) -> QWidget* {
        auto* run = qobject_cast<RunScreenView*>(driver->screen());
        return run && run->improvementCard() ? run->improvementCard()->button(title) : nullptr;
    };
    const auto workshopQuestion = [this, &coachReply] {
        auto& workshop = screen<WorkshopScreenView>(WorkspaceScreen::Workshop);
        state->workshop().requestCoach(true);
        complete(u"claude"_s, coachReply);
        settleAll();
        state->workshop().applySuggestion(state->workshop().coachSuggestions().front());
        EXPECT_EQ(state->sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
        settleAll();
        QWidget* opener = pressOn(shownButton(workshop, u"Open in Run"_s));
        EXPECT_NE(workshop.confirmation(), nullptr);
        return opener;
    };
    const auto improvementQuestion = [this, improvementButton] {
        screen<RunScreenView>(WorkspaceScreen::Run);
        const ImprovementInstruction tighten{Uuid::generate(), u"Tighten"_s, u"Be brief."_s, Date(1.0), Date(1.0)};
        preferences([&](AppSettings& value) { value.instructions = {tighten}; });
        state->improve().selectInstruction(tighten.id);
        state->improve().startImprove();
        settleAll();
        for (const Started& entry : started) {
            if (entry.operation.isImprovement()) {
                entry.sink(Improved{entry.operation.requestID,
                                    ImprovementResult{u"Fix the crash in parser.cpp."_s, std::nullopt, false}, 700});
            }
        }
        settleAll();
        EXPECT_EQ(state->sessionState().setEditableText(u"Fix the crash, edited"_s), std::nullopt);
        settleAll();
        return pressOn(improvementButton(u"Apply Improvement"_s));
    };

    struct Closing {
        const char* name;
        // Brings up the screen and presses the opener by keys; returns the opener.
        std::function<QWidget*()> open;
        // Answers what came up, by keys.
        std::function<void()> answer;
        // Where the keys go when it is not the opener (or the opener built anew).
        std::function<QWidget*()> expected;
    };
    std::vector<Closing> closings = {
        {"Recipes: New Prompt, saved", newPrompt,
         [&] {
             typeNewPrompt();
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}},
        {"Recipes: New Prompt, saved and assigned", newPrompt,
         [&] {
             typeNewPrompt();
             state->savePrompt().savePromptForm()->setSelectedSlot(RecipeSlot::fromRawValue(u"2"_s));
             settleAll();
             pressOn(saveSheet()->assignButton());
         },
         {}},
        {"Recipes: New Prompt, cancelled", newPrompt, [&] { pressOn(saveSheet()->cancelButton()); }, {}},
        {"Recipes: New Prompt, Escaped", newPrompt, [&] { key(Qt::Key_Escape); }, {}},
        {"Recipes: Fill Recipe, cancelled",
         [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] { pressOn(driver->root().recipeFillSheet()->cancelButton()); }, [&] { return detail()->fillButton(); }},
        {"Recipes: Fill Recipe, Escaped", [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->fillButton(); }},
        {"Recipes: Fill Recipe, opened in Run", [&] { return pressOn(recipesWith(triage).detailPane()->fillButton()); },
         [&] {
             RecipeFillView* sheet = driver->root().recipeFillSheet();
             ASSERT_NE(sheet, nullptr);
             QTest::keyClicks(sheet->valueEditors().first()->textView(), u"the login bug"_s);
             settleAll();
             pressOn(sheet->openButton());
             if (WorkspaceRootDialogView* dialog = driver->root().dialog()) {
                 dialog->actionButton()->setFocus(Qt::TabFocusReason);
                 QTest::keyClick(dialog->actionButton(), Qt::Key_Return);
             }
         },
         runEditor},
        {"Recipes: Save as New Revision, Escaped",
         [&] { return pressOn(recipesWith(triage).detailPane()->newRevisionButton()); }, [&] { key(Qt::Key_Escape); },
         [&] { return detail()->newRevisionButton(); }},
        {"Recipes: Save as New Revision, saved",
         [&] { return pressOn(recipesWith(triage).detailPane()->newRevisionButton()); },
         [&] {
             RecipeEditorView* sheet = driver->root().recipeEditorSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->templateEditor()->textView()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet->templateEditor()->textView(), Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(sheet->templateEditor()->textView(), u" Now."_s);
             settleAll();
             pressOn(sheet->primaryButton());
         },
         [&] { return detail()->newRevisionButton(); }},
        {"Recipes: Edit a Copy, closed", [&] { return pressOn(recipesWith(review).detailPane()->editCopyButton()); },
         [&] { pressOn(driver->root().localPromptSheet()->closeButton()); },
         [&] { return detail()->editCopyButton(); }},
        {"Recipes: Edit a Copy, Escaped", [&] { return pressOn(recipesWith(review).detailPane()->editCopyButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->editCopyButton(); }},
        // Back from the question its "Open in Workspace" asked, the sheet still answers to its opener.
        {"Recipes: Edit a Copy, its replacement question and then the sheet Escaped",
         [&] {
             QWidget* opener = pressOn(recipesWith(review).detailPane()->editCopyButton());
             pressOn(driver->root().localPromptSheet()->openButton());
             EXPECT_NE(driver->root().dialog(), nullptr) << "nothing asks to replace the workspace";
             key(Qt::Key_Escape);
             EXPECT_NE(driver->root().localPromptSheet(), nullptr) << "the sheet is not back";
             return opener;
         },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->editCopyButton(); }},
        {"Recipes: Delete Entry, Escaped", [&] { return pressOn(recipesWith(review).detailPane()->deleteButton()); },
         [&] { key(Qt::Key_Escape); }, [&] { return detail()->deleteButton(); }},
        {"Run: Save as Prompt on the output, saved",
         [&] { return pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
         [&] {
             QTest::keyClicks(saveSheet()->nameField(), u"Parser answer"_s);
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}},
        {"Run: Save as Prompt on the output, Escaped",
         [&] { return pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s)); }, [&] { key(Qt::Key_Escape); }, {}},
        {"Run: the agent menu, an agent chosen",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             auto* menu = driver->screen()->findChild<QWidget*>(u"providerMenu"_s);
             ASSERT_NE(menu, nullptr);
             key(Qt::Key_Tab);
             ASSERT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << describe(QApplication::focusWidget());
             key(Qt::Key_Space);
         },
         [&] {
             auto* run = qobject_cast<RunScreenView*>(driver->screen());
             return static_cast<QWidget*>(run->providerPicker());
         }},
        {"Run: the agent menu, Escaped on its picker",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             ASSERT_TRUE(state->run().providerMenuOpen());
             key(Qt::Key_Escape);
             EXPECT_FALSE(state->run().providerMenuOpen()) << "Escape left the menu open";
             EXPECT_EQ(driver->screen()->findChild<QWidget*>(u"providerMenu"_s), nullptr);
         },
         {}},
        {"Run: the agent menu, Escaped on an agent",
         [&] { return pressOn(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&] {
             auto* menu = driver->screen()->findChild<QWidget*>(u"providerMenu"_s);
             ASSERT_NE(menu, nullptr);
             key(Qt::Key_Tab);
             ASSERT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << describe(QApplication::focusWidget());
             key(Qt::Key_Escape);
             EXPECT_FALSE(state->run().providerMenuOpen()) << "Escape left the menu open";
             EXPECT_EQ(state->run().selectedProviderID(), std::nullopt) << "Escape chose an agent";
         },
         {}},
        {"Run: the Improve question, Keep Editing", improvementQuestion,
         [&] { pressOn(improvementButton(u"Keep Editing"_s)); },
         [&] { return improvementButton(u"Apply Improvement"_s); }},
        {"Run: the Improve question, Escaped", improvementQuestion, [&] { key(Qt::Key_Escape); },
         [&] { return improvementButton(u"Apply Improvement"_s); }},
        // Answering opens no editor: beside Apply, off once the candidate is in.
        {"Run: the Improve question, replaced", improvementQuestion,
         [&] { pressOn(improvementButton(u"Replace Current Revision"_s)); },
         [&] { return improvementButton(u"Save as Prompt"_s); }},
        {"Run: a hand-off's replacement, Escaped",
         [&] {
             auto& run = screen<RunScreenView>(WorkspaceScreen::Run);
             run.editor()->setFocus(Qt::TabFocusReason);
             settleAll();
             EXPECT_EQ(WorkspaceHandoffCoordinator::shared()
                           .open(QuickPromptHandoff{u"Incoming"_s, SessionProvenance::typed()}, *state)
                           .kind,
                       SessionOpenResult::Kind::RequiresReplacement);
             settleAll();
             return run.editor();
         },
         [&] { key(Qt::Key_Escape); }, {}},
        {"Compare: Save as Prompt on a column, Escaped",
         [&] {
             CompareScreenView& compare = comparedOnAllThree();
             return pressOn(shownButton(*compare.resultColumns().first(), u"Save as Prompt"_s));
         },
         [&] { key(Qt::Key_Escape); }, {}},
        {"Workshop: Open in Run's question, Escaped", workshopQuestion, [&] { key(Qt::Key_Escape); }, {}},
        {"Workshop: Open in Run's question, Keep Editing", workshopQuestion,
         [&] {
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             pressOn(workshop->confirmation()->keepButton());
         },
         {}},
        {"Workshop: Open in Run's question, replaced", workshopQuestion,
         [&] {
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             pressOn(workshop->confirmation()->replaceButton());
         },
         // Nor on arrival at Run: its first control where a key types nothing.
         [&]() -> QWidget* {
             auto* run = qobject_cast<RunScreenView*>(driver->screen());
             return run ? firstRestingStop(*run) : nullptr;
         }},
    };
    // Opened with the pointer, which gives the opener no keys of its own: they
    // come back to it all the same.
    const auto clicked = [this](QWidget* control) -> QWidget* {
        EXPECT_NE(control, nullptr);
        // The click may rebuild what holds it: the control while it lasts.
        const QPointer<QWidget> opener(control);
        if (opener) {
            QTest::mouseClick(opener, Qt::LeftButton);
            settleAll();
        }
        return opener.data();
    };
    closings.push_back({"Run: Save as Prompt on the output clicked, Escaped",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] { key(Qt::Key_Escape); }, {}});
    closings.push_back({"Run: Save as Prompt on the output clicked, cancelled",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] { pressOn(saveSheet()->cancelButton()); }, {}});
    closings.push_back({"Run: Save as Prompt on the output clicked, saved",
                        [&] { return clicked(shownButton(runWithOutput(), u"Save as Prompt"_s)); },
                        [&] {
                            QTest::keyClicks(saveSheet()->nameField(), u"Parser answer"_s);
                            QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
                        },
                        {}});
    closings.push_back({"Compare: Save as Prompt on a column clicked, Escaped",
                        [&] {
                            CompareScreenView& compare = comparedOnAllThree();
                            return clicked(shownButton(*compare.resultColumns().first(), u"Save as Prompt"_s));
                        },
                        [&] { key(Qt::Key_Escape); }, {}});
    closings.push_back({"Run: the Improve question clicked, Keep Editing",
                        [&] {
                            improvementQuestion();
                            // Asked again, from the pointer this time.
                            pressOn(improvementButton(u"Keep Editing"_s));
                            auto* run = qobject_cast<RunScreenView*>(driver->screen());
                            run->editor()->setFocus(Qt::TabFocusReason);
                            settleAll();
                            return clicked(improvementButton(u"Apply Improvement"_s));
                        },
                        [&] { pressOn(improvementButton(u"Keep Editing"_s)); },
                        [&] { return improvementButton(u"Apply Improvement"_s); }});
    // The route that left the keys on "Clear Session…": Recipes chosen with
    // the mouse, "New Prompt" clicked, the prompt saved. The click gave
    // "New Prompt" the keys, and they come back to it.
    closings.push_back(
        {"Recipes chosen with the mouse: New Prompt clicked, saved",
         [&] {
             WorkspaceSidebar* sidebar = driver->root().sidebar();
             QTest::mouseClick(sidebar->row(WorkspaceScreen::Insights), Qt::LeftButton);
             settleAll();
             QTest::mouseClick(sidebar->row(WorkspaceScreen::Recipes), Qt::LeftButton);
             settleAll();
             auto* recipes = qobject_cast<RecipesScreenView*>(driver->screen());
             QWidget* opener = shownButton(*recipes, u"New Prompt"_s);
             QTest::mouseClick(opener, Qt::LeftButton);
             settleAll();
             return opener;
         },
         [&] {
             typeNewPrompt();
             QTest::keyClick(saveSheet()->nameField(), Qt::Key_Return);
         },
         {}});
    for (const Closing& closing : closings) {
        SCOPED_TRACE(closing.name);
        driver.reset();
        started.clear();
        show(open());
        settleAll();
        const QPointer<QWidget> opener = closing.open();
        ASSERT_TRUE(opener || closing.expected) << "nothing to press";
        closing.answer();
        settleAll();
        // The window manager brings the window back when a sheet or an alert on it closes.
        driver->activate();

        QWidget* focused = QApplication::focusWidget();
        const QPointer<QWidget> expected = closing.expected ? closing.expected() : opener.data();
        ASSERT_TRUE(expected) << "the opener is gone";
        EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                            << describe(expected);
        EXPECT_FALSE(inWindowChrome(driver->root(), focused)) << describe(focused);
        EXPECT_TRUE(focused && focused->isVisible()) << "the keys are nowhere";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Another saved prompt's copy asked for while a local draft exists: the
// sheet comes up only to ask which to edit, on its Cancel. Cancelled by any
// key, the sheet goes and the keys go back to "Edit a Copy", never into the
// draft kept, which the next Space would type into.
TEST_F(WorkspaceClosingFocusTest, CancellingWhichCopyToEditGivesTheKeysBackToEditACopy)
{
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot notes = saved(u"Notes"_s, u"Take notes as you go."_s, RecipeContentKind::LiteralPrompt);
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const auto candidate = [this] {
        return state->localPromptEditor().session() ? state->localPromptEditor().session()->draft().candidate
                                                    : QString();
    };
    const struct {
        const char* name;
        Qt::Key key;
    } answers[] = {
        {"Space on Cancel", Qt::Key_Space},
        {"Return on Cancel", Qt::Key_Return},
        {"Escape", Qt::Key_Escape},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        driver.reset();
        show(open());
        settleAll();
        // A copy of one saved prompt, edited and kept.
        pressOn(recipesWith(review).detailPane()->editCopyButton());
        ASSERT_NE(driver->root().localPromptSheet(), nullptr);
        QTest::keyClicks(driver->root().localPromptSheet()->candidateEditor(), u"Kept. "_s);
        pressOn(driver->root().localPromptSheet()->closeButton());
        driver->activate();
        const QString kept = candidate();
        ASSERT_TRUE(kept.startsWith(u"Kept. "_s));

        // Another one asked for: which copy to edit?
        QWidget* opener = pressOn(recipesWith(notes).detailPane()->editCopyButton());
        LocalPromptEditorView* sheet = driver->root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->pendingQuestionButton());
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelPendingButton())
            << "the question opens on " << describe(QApplication::focusWidget());
        key(answer.key);
        driver->activate();

        EXPECT_EQ(driver->root().localPromptSheet(), nullptr) << "the sheet stays after the question went";
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, detail()->editCopyButton()) << "the keys go to " << describe(focused) << ", not to "
                                                       << describe(opener);
        key(Qt::Key_Space);
        EXPECT_EQ(candidate(), kept) << "the next Space was typed into the draft kept";
        if (LocalPromptEditorView* again = driver->root().localPromptSheet()) {
            // Space on "Edit a Copy" asks again, on its Cancel.
            EXPECT_EQ(QApplication::focusWidget(), again->cancelPendingButton());
        }
    }
}

// A screen reader works a control through its accessible action. While a
// sheet or a question is up over the Workspace, nothing behind it acts that
// way either, as neither the pointer nor the keys reach it: the sidebar
// switches no screen, a button presses nothing, a field takes no text, a
// list selects no row (by the list's selection or the row's own action) and
// the keys stay where they were. With it gone, the same action acts.
TEST_F(WorkspaceClosingFocusTest, NothingBehindASheetOrQuestionActsByItsAccessibleAction)
{
    installAccessibleInterfaces();
    install({u"claude"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    saved(u"Summarise"_s, u"Summarise the change."_s, RecipeContentKind::LiteralPrompt);
    const struct {
        const char* name;
        WorkspaceScreen shown;
        // Brings the sheet or question up over the screen shown.
        std::function<void()> open;
    } surfaces[] = {
        {"Recipes: New Prompt", WorkspaceScreen::Recipes,
         [&] { ASSERT_TRUE(state->savePrompt().openNewSavedPrompt()); }},
        {"Run: Save as Recipe", WorkspaceScreen::Run,
         [&] { ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current)); }},
        {"Recipes: Edit a Copy", WorkspaceScreen::Recipes,
         [&] { ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review)); }},
        {"Run: the Clear Session question", WorkspaceScreen::Run,
         [&] { pressOn(shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s)); }},
    };
    const auto act = [](QWidget* control, const QString& action) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(read && read->actionInterface());
        read->actionInterface()->doAction(action);
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        driver.reset();
        show(open());
        state->setScreen(surface.shown);
        settleAll();
        QWidget* screenShown = driver->screen();
        surface.open();
        settleAll();
        QWidget* keys = driver->window().focusWidget();
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "nothing came up";

        for (WorkspaceSidebarRow* row : driver->root().sidebar()->rows()) {
            SCOPED_TRACE(label(row->screen()).toStdString());
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row);
            ASSERT_TRUE(read && read->actionInterface());
            EXPECT_EQ(read->actionInterface()->actionNames(), QStringList()) << "it offers an action";
            act(row, QAccessibleActionInterface::pressAction());
            EXPECT_FALSE(row->isDown()) << "pressed behind the sheet";
            act(row, QAccessibleActionInterface::setFocusAction());
        }
        QList<QAbstractButton*> pressed;
        // Of the window's own controls; the sheet's are its children too.
        const auto behind = [this](const QWidget* widget) {
            return widget->isVisible() && widget->window() == &driver->window();
        };
        for (auto* button : driver->window().findChildren<QAbstractButton*>()) {
            if (behind(button) && button->isEnabled()) {
                QObject::connect(button, &QAbstractButton::pressed, button, [&pressed, button] { pressed << button; });
                act(button, QAccessibleActionInterface::pressAction());
            }
        }
        for (auto* field : driver->window().findChildren<QLineEdit*>()) {
            if (!behind(field) || field->isReadOnly()) {
                continue;
            }
            const QString before = field->text();
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(field);
            ASSERT_TRUE(read && read->editableTextInterface());
            read->editableTextInterface()->insertText(0, u"x"_s);
            read->setText(QAccessible::Value, u"typed from behind"_s);
            EXPECT_EQ(field->text(), before) << "a field behind took text";
        }
        int listsBehind = 0;
        for (auto* list : driver->window().findChildren<QAbstractItemView*>()) {
            if (!behind(list) || !list->model() || list->model()->rowCount(list->rootIndex()) == 0) {
                continue;
            }
            SCOPED_TRACE(list->accessibleName().toStdString());
            ++listsBehind;
            const QModelIndexList selected = list->selectionModel()->selectedIndexes();
            const QModelIndex current = list->currentIndex();
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
            ASSERT_TRUE(read && read->tableInterface()) << "a list with no table to select in";
            QAccessibleTableInterface* table = read->tableInterface();
            for (int row = 0; row < table->rowCount(); ++row) {
                // Select a row, and every other way a screen reader changes the selection.
                EXPECT_FALSE(table->selectRow(row)) << "row " << row << " selected behind it";
                EXPECT_FALSE(table->unselectRow(row));
                QAccessibleInterface* cell = table->cellAt(row, 0);
                ASSERT_TRUE(cell && cell->actionInterface());
                EXPECT_EQ(cell->actionInterface()->actionNames(), QStringList()) << "row " << row << " offers an action";
                cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
                QAccessibleInterface* child = read->child(read->indexOfChild(cell));
                ASSERT_EQ(child, cell) << "the row reads as another in its list";
                child->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            EXPECT_FALSE(table->selectColumn(0));
            EXPECT_FALSE(table->unselectColumn(0));
            EXPECT_EQ(list->selectionModel()->selectedIndexes(), selected) << "the selection changed behind it";
            EXPECT_EQ(list->currentIndex(), current);
        }
        if (surface.shown == WorkspaceScreen::Recipes) {
            EXPECT_GE(listsBehind, 1) << "the saved prompts are not listed behind it";
        }
        settleAll();
        EXPECT_EQ(state->screen(), surface.shown) << "the screen switched behind it";
        EXPECT_EQ(driver->screen(), screenShown);
        EXPECT_EQ(pressed.size(), 0) << "pressed behind it: " << describe(pressed.value(0));
        EXPECT_EQ(driver->window().focusWidget(), keys) << "the keys moved to " << describe(driver->window().focusWidget());
        EXPECT_EQ(QApplication::activeModalWidget(), modal);

        // The same action with nothing up acts.
        key(Qt::Key_Escape);
        driver->activate();
        ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
        if (surface.shown == WorkspaceScreen::Recipes) {
            RecipeListView* list = driver->root().findChild<RecipeListView*>();
            ASSERT_NE(list, nullptr);
            QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(list)->tableInterface();
            const int row = list->currentIndex().row() == 0 ? 1 : 0;
            EXPECT_TRUE(table->selectRow(row)) << "the list takes no accessible selection at all";
            EXPECT_TRUE(table->isRowSelected(row));
            settleAll();
            // The detail beside the list shows the row selected.
            EXPECT_EQ(state->recipes().recipeLibrary().selectedRecipeID(), list->rows().at(row).id);
            EXPECT_EQ(list->currentIndex().row(), row);
        }
        WorkspaceSidebarRow* insights = driver->root().sidebar()->row(WorkspaceScreen::Insights);
        act(insights, QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(insights->isDown()) << "the sidebar takes no accessible action at all";
    }
}

// What a button says, whichever kind it is.
QString buttonTitle(const QWidget* widget)
{
    if (const auto* styled = qobject_cast<const StyledButton*>(widget)) {
        return styled->title();
    }
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button ? button->text().remove(u'&') : QString();
}

// What has the keys: in a question or sheet shown over the window if one is, else in the window.
QWidget* keysHolder()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isModal() && top->focusWidget()) {
            return top->focusWidget();
        }
    }
    return QApplication::focusWidget();
}

// Tab to what asks, Space, Space: the question comes up with the keys on
// Cancel, so the second Space takes nothing away.
TEST_F(WorkspaceClosingFocusTest, TwoSpacesOnWhatAsksAboutWhatCannotBeUndoneTakeNothingAway)
{
    install({u"claude"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto sessionKept = [this] { return state->session() && state->prompt() == kPrompt; };
    const auto rootAsks = [this] { return driver->root().dialog() != nullptr; };
    struct Question {
        const char* name;
        // The first Space, on what asks: the question is up after it.
        std::function<void()> ask;
        std::function<bool()> asking;
        // True while what the question would take away is still there.
        std::function<bool()> kept;
    };
    const std::vector<Question> questions = {
        {"Clear Session", [&] { pressOn(shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s)); },
         rootAsks, sessionKept},
        {"Replace current workspace",
         [&] {
             EXPECT_EQ(WorkspaceHandoffCoordinator::shared()
                           .open(QuickPromptHandoff{u"Incoming"_s, SessionProvenance::typed()}, *state)
                           .kind,
                       SessionOpenResult::Kind::RequiresReplacement);
             settleAll();
         },
         rootAsks, sessionKept},
        {"Delete Entry", [&] { pressOn(recipesWith(review).detailPane()->deleteButton()); },
         [&] { return QApplication::activeModalWidget() != nullptr; },
         [&] {
             settleAll();
             return state->recipes().recipeLibrary().selectedRecipeID() == review.recipe.id;
         }},
        {"Discard Local Copy",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             ASSERT_NE(driver->root().localPromptSheet(), nullptr);
             pressOn(driver->root().localPromptSheet()->discardButton());
         },
         [&] { return state->localPromptEditor().confirmation().has_value(); },
         [&] { return state->localPromptEditor().session() != nullptr; }},
        {"Save as New Revision",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             LocalPromptEditorView* sheet = driver->root().localPromptSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->appendGroup()->setExpanded(true);
             pressOn(sheet->appendButton());
         },
         [&] { return state->localPromptEditor().confirmation().has_value(); },
         [&] { return state->localPromptEditor().expectedLatestRevisionID() == review.revision.id; }},
    };
    for (const Question& question : questions) {
        SCOPED_TRACE(question.name);
        driver.reset();
        started.clear();
        show(open());
        settleAll();
        question.ask();
        ASSERT_TRUE(question.asking()) << "nothing asks";
        QWidget* focused = keysHolder();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(buttonTitle(focused), u"Cancel"_s) << "the keys go to " << describe(focused);
        QTest::keyClick(focused, Qt::Key_Space);
        settleAll();
        EXPECT_TRUE(question.kept()) << "the second Space took it away";
        EXPECT_FALSE(question.asking()) << "Space on Cancel left the question up";
    }
}

// An action done by keys that takes away the control with the keys, or a
// question that closes, leaves them where the same key once more changes no
// saved data and no text: a question goes back to the button that asked it,
// also on a sheet shown again behind it; a button that goes passes them to
// what its action made, or to the nearest control that only opens or shows
// something, else to its part's fallback (a copy's Close); a sheet with
// nothing of the kind keeps them itself. A question
// asked as a sheet opens comes up in view with the keys on its Cancel.
// Buttons of a screen answer Space only: the action is done by Space there,
// then each key is pressed once more.
TEST_F(WorkspaceClosingFocusTest, AnActionByKeysLeavesTheKeysWhereTheSameKeyOnceMoreChangesNothing)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot notes = saved(u"Notes"_s, u"Write release notes."_s, RecipeContentKind::LiteralPrompt);
    const auto root = [this]() -> WorkspaceRootView& { return driver->root(); };
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    // A key on `control`, which has the keys.
    const auto keyOn = [this](QWidget* control, Qt::Key pressed) {
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        settleAll();
        QTest::keyClick(control, pressed);
        settleAll();
    };
    const auto openFillQuestion = [&] {
        pressOn(recipesWith(triage).detailPane()->fillButton());
        RecipeFillView* sheet = root().recipeFillSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->valueEditors().first()->textView(), u"Ada"_s);
        settleAll();
        pressOn(sheet->openButton());
        ASSERT_NE(root().dialog(), nullptr) << "nothing asks to replace the workspace";
    };
    const auto openCopyQuestion = [&] {
        pressOn(recipesWith(review).detailPane()->editCopyButton());
        ASSERT_NE(root().localPromptSheet(), nullptr);
        pressOn(root().localPromptSheet()->openButton());
        ASSERT_NE(root().dialog(), nullptr) << "nothing asks to replace the workspace";
    };
    // The question answered by Escape, or by `key` on its Cancel, which has the keys.
    const auto cancelQuestion = [&](std::optional<Qt::Key> onCancel) {
        WorkspaceRootDialogView* dialog = root().dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        QTest::keyClick(dialog->cancelButton(), onCancel.value_or(Qt::Key_Escape));
        settleAll();
    };
    const auto compareColumn = [this]() -> CompareResultColumn* {
        auto* compare = qobject_cast<CompareScreenView*>(driver->screen());
        return compare && !compare->resultColumns().isEmpty() ? compare->resultColumns().first() : nullptr;
    };
    const auto judging = [this]() -> SplitTestsJudgingView* {
        auto* tests = qobject_cast<SplitTestsScreenView*>(driver->screen());
        return tests ? tests->judgingSection() : nullptr;
    };
    const auto judged = [&] {
        auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
        pressOn(tests.newTestButton());
        state->splitTests().setTestAID(u"codex"_s);
        state->splitTests().setTestBID(u"gemini"_s);
        settleAll();
        pressOn(tests.runButton());
        complete(u"codex"_s, u"codex answer"_s);
        complete(u"gemini"_s, u"gemini answer"_s);
        settleAll();
        ASSERT_NE(judging(), nullptr);
    };

    struct Action {
        const char* name;
        // Brings up what the action is done on.
        std::function<void()> prepare;
        // The action by keys.
        std::function<void()> act;
        // Where the keys go.
        std::function<QWidget*()> expected;
    };
    const std::vector<Action> actions = {
        {"Fill Recipe: the replacement question Escaped", openFillQuestion, [&] { cancelQuestion(std::nullopt); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Fill Recipe: the replacement question's Cancel by Space", openFillQuestion,
         [&] { cancelQuestion(Qt::Key_Space); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Fill Recipe: the replacement question's Cancel by Return", openFillQuestion,
         [&] { cancelQuestion(Qt::Key_Return); },
         [&] { return root().recipeFillSheet() ? root().recipeFillSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question Escaped", openCopyQuestion, [&] { cancelQuestion(std::nullopt); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question's Cancel by Space", openCopyQuestion,
         [&] { cancelQuestion(Qt::Key_Space); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: the replacement question's Cancel by Return", openCopyQuestion,
         [&] { cancelQuestion(Qt::Key_Return); },
         [&] { return root().localPromptSheet() ? root().localPromptSheet()->openButton() : nullptr; }},
        {"Edit a Copy: Save as New Prompt",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             LocalPromptEditorView* sheet = root().localPromptSheet();
             ASSERT_NE(sheet, nullptr);
             // A new generation of the copy, which it has not saved yet.
             QTest::keyClick(sheet->candidateEditor(), Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(sheet->candidateEditor(), u" Again."_s);
             sheet->nameField()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(sheet->nameField(), u"Review again"_s);
             settleAll();
         },
         [&] {
             keyOn(root().localPromptSheet()->saveButton(), Qt::Key_Space);
             ASSERT_TRUE(state->localPromptEditor().isSavedAsNew()) << "nothing was saved";
         },
         // The save, off for good, leaves them on Close, the next step, which shows its ring.
         [&] { return static_cast<QWidget*>(root().localPromptSheet()->closeButton()); }},
        {"Edit a Copy on another prompt while a copy is kept",
         [&] {
             pressOn(recipesWith(review).detailPane()->editCopyButton());
             ASSERT_NE(root().localPromptSheet(), nullptr);
             // What it says ("Candidate copied.") is shown again as the sheet opens.
             pressOn(root().localPromptSheet()->copyButton());
             pressOn(root().localPromptSheet()->closeButton());
             driver->activate();
             recipesWith(notes);
         },
         [&] { keyOn(detail()->editCopyButton(), Qt::Key_Space); },
         [&]() -> QWidget* {
             LocalPromptEditorView* sheet = root().localPromptSheet();
             EXPECT_TRUE(sheet && shownInItsScrollArea(*sheet->pendingSourceCard())) << "the question is out of view";
             return sheet ? sheet->cancelPendingButton() : nullptr;
         }},
        {"Compare: Prefer this",
         [&] {
             comparedOnAllThree();
         },
         [&] { keyOn(compareColumn()->preferButton(), Qt::Key_Space); },
         [&] { return compareColumn() ? compareColumn()->saveAsPromptButton() : nullptr; }},
        {"Split Tests: A is better", judged,
         [&] { keyOn(judging()->column(SplitSlot::A)->judgeButton(), Qt::Key_Space); },
         [&] { return judging() ? judging()->insightsButton() : nullptr; }},
        {"Split Tests: a tie", judged, [&] { keyOn(judging()->tieButton(), Qt::Key_Space); },
         [&] { return judging() ? judging()->insightsButton() : nullptr; }},
    };
    // What the same key once more must leave as it was.
    struct Kept {
        QString prompt;
        std::optional<QString> preferred;
        std::size_t verdicts = 0;
        std::int64_t clipboard = 0;
        std::optional<QString> copy;
        std::optional<RecipeTemplate::Values> fill;
        bool operator==(const Kept&) const = default;
    };
    const auto kept = [this] {
        const auto& copy = state->localPromptEditor().session();
        const auto& fill = state->recipeSheets().recipeFill();
        return Kept{state->prompt(),
                    state->compare().comparePreferredID(),
                    state->splitTests().testHistory().size(),
                    pasteboard->changeCount(),
                    copy ? std::optional(copy->draft().candidate) : std::nullopt,
                    fill ? std::optional(fill->values()) : std::nullopt};
    };
    for (const Action& action : actions) {
        for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return}) {
            SCOPED_TRACE(std::string(action.name) + (again == Qt::Key_Space ? ", Space once more" : ", Return once more"));
            driver.reset();
            started.clear();
            show(open());
            settleAll();
            action.prepare();
            ASSERT_FALSE(HasFatalFailure());
            action.act();
            ASSERT_FALSE(HasFatalFailure());

            QWidget* focused = keysHolder();
            const QPointer<QWidget> expected = action.expected();
            ASSERT_TRUE(expected) << "nothing to take the keys";
            EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                                << describe(expected);
            ASSERT_NE(focused, nullptr);

            const Kept before = kept();
            QTest::keyClick(focused, again);
            settleAll();
            EXPECT_TRUE(kept() == before) << "the same key once more changed something";
            // Whatever it opened goes unanswered before the next round.
            for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                settleAll();
            }
        }
    }
}

// Where the keys go after a verdict does not hang on how they reached "Prefer
// this": by Tab or Shift+Tab, set there by a screen reader's focus action or
// by the program, they go beside it on its column, never into the prompt
// field, which the verdict did not open; and the next Space changes nothing.
// A click moves no keys: they stay where the user left them.
TEST_F(WorkspaceClosingFocusTest, AVerdictLeavesTheKeysBesideItHoweverTheyReachedPreferThis)
{
    install({u"claude"_s, u"codex"_s});
    enum class Start { Editor, Prefer };
    const struct {
        const char* name;
        // Where the keys were as the column came in.
        Start start;
        // How the keys reach "Prefer this", and the verdict given.
        std::function<void(StyledButton&)> press;
        // The keys stay in the prompt field: the user left them there.
        bool staysInEditor = false;
    } ways[] = {
        {"Tab, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"Shift+Tab, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::BacktabFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"set directly, Space", Start::Editor,
         [](StyledButton& prefer) {
             prefer.setFocus(Qt::OtherFocusReason);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"a screen reader's focus action, Space", Start::Editor,
         [&](StyledButton& prefer) {
             screenReader(prefer, QAccessibleActionInterface::setFocusAction());
             ASSERT_EQ(QApplication::focusWidget(), &prefer);
             QTest::keyClick(&prefer, Qt::Key_Space);
         }},
        {"a click on it while it has the keys", Start::Prefer,
         [](StyledButton& prefer) { QTest::mouseClick(&prefer, Qt::LeftButton); }},
        {"a click while the prompt field has the keys", Start::Editor,
         [](StyledButton& prefer) { QTest::mouseClick(&prefer, Qt::LeftButton); }, true},
    };
    for (const int index : {0, 1}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + ", column " + std::to_string(index + 1));
            driver.reset();
            started.clear();
            show(open());
            settleAll();
            auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
            compare.promptEditor()->setFocus(Qt::MouseFocusReason);
            settleAll();
            compare.runAllButton()->click();
            settleAll();
            complete(u"claude"_s, u"Read the config once."_s);
            complete(u"codex"_s, u"Read it twice."_s);
            settleAll();
            ASSERT_EQ(compare.resultColumns().size(), 2);
            const auto column = [&compare, index] { return compare.resultColumns().at(index); };
            StyledButton* prefer = column()->preferButton();
            ASSERT_TRUE(prefer && prefer->isEnabled());
            if (way.start == Start::Prefer) {
                prefer->setFocus(Qt::TabFocusReason);
                settleAll();
            } else {
                ASSERT_EQ(QApplication::focusWidget(), compare.promptEditor());
            }

            way.press(*prefer);
            settleAll();
            ASSERT_TRUE(state->compare().comparePreferredID()) << "no verdict";
            QWidget* focused = keysHolder();
            if (way.staysInEditor) {
                EXPECT_EQ(focused, compare.promptEditor()) << "the keys go to " << describe(focused);
            } else {
                EXPECT_EQ(focused, column()->saveAsPromptButton()) << "the keys go to " << describe(focused);
            }

            const QString prompt = state->prompt();
            const auto preferred = state->compare().comparePreferredID();
            if (!way.staysInEditor) {
                ASSERT_NE(focused, nullptr);
                QTest::keyClick(focused, Qt::Key_Space);
                settleAll();
                EXPECT_EQ(state->prompt(), prompt) << "the next Space typed into the revision";
                EXPECT_EQ(state->compare().comparePreferredID(), preferred);
                // Whatever it opened goes unanswered before the next round.
                for (int round = 0; round < 3 && QApplication::activeModalWidget(); ++round) {
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                    settleAll();
                }
            }
        }
    }
}

// However "Clear Session" closes, the keys end on a control of the screen
// or on what asked, and the window shown again starts on its screen.
TEST_F(WorkspaceClosingFocusTest, ClearSessionClosedAnyWayLeavesTheKeysWhereTheyHarmNothing)
{
    install({u"claude"_s});
    const struct {
        const char* name;
        Qt::Key key;
        // Tab to the action first; else the key is on Cancel, which has the keys.
        bool onAction;
        bool clears;
    } closings[] = {
        {"Escape", Qt::Key_Escape, false, false},
        {"Space on Cancel", Qt::Key_Space, false, false},
        {"Return on Cancel", Qt::Key_Return, false, false},
        {"Return on Clear Session, which clears", Qt::Key_Return, true, true},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.name);
        driver.reset();
        show(open());
        settleAll();
        QWidget* clear = shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s);
        pressOn(clear);
        WorkspaceRootDialogView* dialog = driver->root().dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->focusWidget(), dialog->cancelButton());
        if (closing.onAction) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(dialog->focusWidget(), dialog->actionButton());
        }
        QTest::keyClick(dialog->focusWidget(), closing.key);
        settleAll();
        driver->activate();
        ASSERT_EQ(driver->root().dialog(), nullptr);
        EXPECT_EQ(state->session().has_value(), !closing.clears);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (closing.clears) {
            EXPECT_FALSE(inWindowChrome(driver->root(), focused)) << "the keys go to " << describe(focused);
        } else {
            EXPECT_EQ(focused, clear) << "the keys go to " << describe(focused);
        }

        // Hidden and shown again: the window starts on its screen.
        driver->window().hide();
        settleAll();
        driver->window().show();
        driver->activate();
        focused = QApplication::focusWidget();
        EXPECT_TRUE(focused && !inWindowChrome(driver->root(), focused) && focused->isVisible())
            << "the keys go to " << describe(focused);
    }
}

// What assistive tools read as having the keys in `window`: its focus child,
// and that one's own, as far down as they go (a list names its row).
QAccessibleInterface* accessibleFocus(QWidget& window)
{
    QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(&window);
    while (focus) {
        QAccessibleInterface* inner = focus->focusChild();
        if (!inner || inner == focus) {
            break;
        }
        focus = inner;
    }
    return focus;
}

// The local copy's sheet, opened by keys from "Edit a Copy" or "Resume Local
// Copy" and closed by Close or Escape, gives the keys back to that button,
// whether the library has answered the reload that follows before or after
// the window has the keys again; and assistive tools are told the same.
TEST_F(WorkspaceClosingFocusTest, TheLocalCopyGivesTheKeysBackToTheButtonThatOpenedIt)
{
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto detail = [this] { return qobject_cast<RecipesScreenView*>(driver->screen())->detailPane(); };
    const struct {
        const char* name;
        std::function<QWidget*()> opener;
    } openers[] = {
        {"Edit a Copy", [&] { return static_cast<QWidget*>(detail()->editCopyButton()); }},
        {"Resume Local Copy",
         [this] {
             return static_cast<QWidget*>(qobject_cast<RecipesScreenView*>(driver->screen())->resumeLocalCopyButton());
         }},
    };
    const struct {
        const char* name;
        bool escapes;
    } closings[] = {
        {"Close", false},
        {"Escape", true},
    };
    for (const auto& opener : openers) {
        for (const auto& closing : closings) {
            for (const bool libraryFirst : {true, false}) {
                SCOPED_TRACE(std::string(opener.name) + ", " + closing.name +
                             (libraryFirst ? ", the library answers first" : ", the window has the keys first"));
                driver.reset();
                show(open());
                settleAll();
                recipesWith(review);
                if (std::string_view(opener.name) == "Resume Local Copy") {
                    // A copy kept from before.
                    pressOn(detail()->editCopyButton());
                    pressOn(driver->root().localPromptSheet()->closeButton());
                    driver->activate();
                }
                QWidget* pressed = pressOn(opener.opener());
                ASSERT_NE(driver->root().localPromptSheet(), nullptr);

                // The sheet goes; the window manager gives the window the keys
                // back, and the library answers the reload when it does.
                QWidget* focused = QApplication::focusWidget();
                ASSERT_NE(focused, nullptr);
                if (closing.escapes) {
                    QTest::keyClick(focused, Qt::Key_Escape);
                } else {
                    driver->root().localPromptSheet()->closeButton()->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(driver->root().localPromptSheet()->closeButton(), Qt::Key_Space);
                }
                WorkspaceWindowDriver::settle();
                if (libraryFirst) {
                    settleAll();
                }
                driver->activate();
                settleAll();

                ASSERT_EQ(driver->root().localPromptSheet(), nullptr);
                focused = QApplication::focusWidget();
                const QPointer<QWidget> expected = opener.opener();
                ASSERT_TRUE(expected && expected->isVisible()) << "the opener is gone";
                EXPECT_EQ(focused, expected.data()) << "the keys go to " << describe(focused) << ", not to "
                                                    << describe(expected) << " (pressed " << describe(pressed) << ")";
                QAccessibleInterface* read = accessibleFocus(driver->window());
                EXPECT_TRUE(read && read->object() == focused) << "assistive tools read another control";
            }
        }
    }
}

// Assistive tools look for the control with the keys through the window's
// tree: what they meet first is that control, never the box round an editor
// nor a question's row of buttons, and it says what it is, which task for six
// selects alike, and what an editor or a text holds.
TEST_F(WorkspaceClosingFocusTest, AssistiveToolsReadTheControlWithTheKeysAsWhatItIs)
{
    installAccessibleInterfaces();
    install({u"claude"_s, u"codex"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    show(open());
    state->taskDefaults().setDefault(TaskKind::Debugging, u"codex"_s);
    settleAll();
    const auto select = [this](TaskKind task) {
        return [this, task]() -> QWidget* {
            return screen<TaskDefaultsScreenView>(WorkspaceScreen::Defaults).row(task)->select();
        };
    };
    const QString output = u"The crash comes from the parser."_s;
    const auto recipePane = [&] { return recipesWith(review).detailPane(); };
    const auto improve = [this] { return screen<RunScreenView>(WorkspaceScreen::Run).improveControls(); };
    const auto savePromptSheet = [this]() -> SavePromptView* {
        if (!driver->root().savePromptSheet()) {
            pressOn(shownButton(runWithOutput(), u"Save as Prompt"_s));
        }
        return driver->root().savePromptSheet();
    };
    const QString kAuthenticationFailure = u"Claude Code needs authentication. Reconnect on the Providers screen."_s;
    // The sentence of a Run that failed for want of sign-in (selected with a click).
    const auto failureSentence = [this]() -> QWidget* {
        auto& run = screen<RunScreenView>(WorkspaceScreen::Run);
        state->run().startRun();
        settleAll();
        const Started* started = request(u"claude"_s);
        if (!started) {
            return nullptr;
        }
        started->sink(WorkspaceEvents::Failed{started->operation.requestID, WorkspaceFailure::authentication()});
        settleAll();
        return run.findChild<SelectableTextBlock*>(u"runOutputFailureMessage"_s);
    };
    // A button of the question "Delete Entry…" asks, which has the keys.
    QPointer<QMessageBox> question;
    const auto questionButton = [&](const QString& title) -> QWidget* {
        if (!question) {
            RecipesScreenView& recipes = recipesWith(review);
            pressOn(recipes.detailPane()->deleteButton());
            question = recipes.alert();
        }
        if (!question) {
            return nullptr;
        }
        QApplication::setActiveWindow(question);
        settleAll();
        for (QAbstractButton* button : question->buttons()) {
            if (button->text() == title) {
                return button;
            }
        }
        return nullptr;
    };
    const struct {
        const char* what;
        std::function<QWidget*()> reach;
        QString name;
        // An editor's contents, as its text.
        std::optional<QString> text;
        // What it reads as, where that is not what Qt gives its kind.
        std::optional<QAccessible::Role> role = std::nullopt;
    } controls[] = {
        {"Run: prompt editor", [this]() -> QWidget* { return screen<RunScreenView>(WorkspaceScreen::Run).editor(); },
         u"Editable prompt revision"_s, kPrompt},
        {"Compare: prompt field",
         [this]() -> QWidget* { return screen<CompareScreenView>(WorkspaceScreen::Compare).promptEditor(); },
         u"Editable prompt revision"_s, kPrompt},
        {"Task Defaults: Code review", select(TaskKind::Review), u"Code review default provider: Ask each time"_s, {}},
        {"Task Defaults: Debugging", select(TaskKind::Debugging), u"Debugging default provider: Codex CLI"_s, {}},
        {"Task Defaults: Writing", select(TaskKind::Writing), u"Writing default provider: Ask each time"_s, {}},
        {"Task Defaults: Code generation", select(TaskKind::Codegen),
         u"Code generation default provider: Ask each time"_s, {}},
        {"Task Defaults: Shell one-liners", select(TaskKind::Shell),
         u"Shell one-liners default provider: Ask each time"_s, {}},
        {"Task Defaults: Explaining", select(TaskKind::Docs), u"Explaining default provider: Ask each time"_s, {}},
        {"Recipes: Delete Entry", [&]() -> QWidget* { return recipePane()->deleteButton(); },
         u"Ask to delete selected recipe and all revisions"_s, {}},
        // Pickers read as what they choose, their choice as their text.
        {"Recipes: revision picker", [&]() -> QWidget* { return recipePane()->revisionPicker(); },
         u"Select immutable recipe revision"_s,
         u"Revision 1 \u00B7 Literal Prompt \u00B7 "_s + dateText::abbreviated(review.revision.createdAt)},
        {"Recipes: slot picker", [&]() -> QWidget* { return recipePane()->slotPicker(); }, u"Slot"_s, u"Slot 1 \u00B7 Unused"_s},
        {"Run: agent for Improve", [&]() -> QWidget* { return improve()->agentPicker()->popUp(); },
         u"Agent for Improve"_s, u"Claude Code \u2014 not set up"_s},
        {"Run: instruction", [&]() -> QWidget* { return improve()->instructionPicker(); },
         u"Improvement instruction"_s, u"Choose instruction"_s},
        // A long text reads as a label does, its text its name.
        {"Run: failure sentence", failureSentence, kAuthenticationFailure, kAuthenticationFailure},
        // A screen's title that holds the keys is said as a heading.
        {"Providers: title",
         [this]() -> QWidget* { return screen<ProvidersScreenView>(WorkspaceScreen::Providers).header(); },
         u"Providers"_s, {}, QAccessible::Heading},
        {"Split Tests: title",
         [this]() -> QWidget* { return screen<SplitTestsScreenView>(WorkspaceScreen::Tests).header(); },
         u"Split Tests"_s, {}, QAccessible::Heading},
        // A picker says which slot it chooses for, as the Run screen's does.
        {"Split Tests: slot A",
         [this]() -> QWidget* {
             state->splitTests().beginTestSetup();
             return screen<SplitTestsScreenView>(WorkspaceScreen::Tests).picker(SplitSlot::A);
         },
         u"Provider A: Claude Code"_s, {}},
        {"Save as Prompt: body",
         [&]() -> QWidget* {
             SavePromptView* sheet = savePromptSheet();
             return sheet ? sheet->bodyEditor()->textView() : nullptr;
         },
         u"Saved prompt literal text"_s, output},
        {"Save as Prompt: slot picker",
         [&]() -> QWidget* {
             SavePromptView* sheet = savePromptSheet();
             return sheet ? sheet->slotPicker() : nullptr;
         },
         u"Launcher slot"_s, u"Choose a slot (optional)"_s},
        // Last: the question stays up.
        {"Recipes: the delete question's Cancel", [&] { return questionButton(u"Cancel"_s); }, u"Cancel"_s, {}},
        {"Recipes: the delete question's Delete Entry", [&] { return questionButton(u"Delete Entry"_s); },
         u"Delete Entry"_s, {}},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.what);
        QWidget* reached = control.reach();
        ASSERT_NE(reached, nullptr);
        reached->setFocus(Qt::TabFocusReason);
        settleAll();
        ASSERT_EQ(QApplication::focusWidget(), reached);

        QAccessibleInterface* read = test::firstFocusedInTree(QAccessible::queryAccessibleInterface(reached->window()));
        ASSERT_NE(read, nullptr) << "nothing reports the keys";
        EXPECT_EQ(read->object(), reached) << "the keys are read on " << read->text(QAccessible::Name).toStdString();
        EXPECT_EQ(read->text(QAccessible::Name), control.name);
        if (control.role) {
            EXPECT_EQ(read->role(), *control.role);
        }
        QAccessibleTextInterface* text = read->textInterface();
        if (control.text) {
            ASSERT_NE(text, nullptr) << "its contents are not read";
            EXPECT_EQ(text->text(0, text->characterCount()), *control.text);
        }
    }
}

// A click on an entry of the list leaves the keys on the list, though the
// list gives way to its progress row while the library searches again: the
// arrow keys then move the selection, and typing renames nothing.
TEST_F(WorkspaceClosingFocusTest, AClickOnAListEntryLeavesTheKeysOnTheList)
{
    saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    saved(u"slotted"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    show(open());
    settleAll();
    auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
    RecipeListView* list = recipes.recipeList();
    ASSERT_EQ(list->rows().size(), 2);
    const QList<RecipesScreenPresentation::ListRow> before = list->rows();
    recipes.searchField()->setFocus(Qt::TabFocusReason);
    settleAll();
    const RecipeLibraryState& library = state->recipes().recipeLibrary();
    for (const int row : {1, 0, 1}) {
        SCOPED_TRACE(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
        // The views answer before the store does, as they do while it searches on its own thread.
        WorkspaceWindowDriver::settle();
        settleAll();
        driver->activate();
        ASSERT_EQ(library.selectedRecipeID(), before.at(row).id);
        EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
    }
    key(Qt::Key_Up);
    EXPECT_EQ(library.selectedRecipeID(), before.at(0).id) << "the arrow did not move the selection";
    EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
    key(Qt::Key_X);
    key(Qt::Key_Return);
    for (qsizetype row = 0; row < before.size(); ++row) {
        EXPECT_EQ(list->rows().at(row).name, before.at(row).name) << "typing renamed an entry";
    }
}

// In a window on a 960 x 540 screen, choosing a Recipes entry keeps the
// screen where the user has it: a click on a row it shows (with the keys
// elsewhere, or already on the list) moves nothing, the title and New
// Prompt stay in view; an arrow moves the view only as far as shows the row
// it goes to, when that row would be out of view.
TEST_F(WorkspaceClosingFocusTest, ChoosingAListEntryKeepsTheScreenWhereItIsUnlessTheEntryWouldBeOutOfView)
{
    for (int index = 0; index < 12; ++index) {
        saved(u"Prompt %1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Review the diff."_s, RecipeContentKind::LiteralPrompt);
    }
    show(open()).fit({958, 515});
    auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
    QScrollArea& area = *driver->root().contentArea();
    QScrollBar& down = *area.verticalScrollBar();
    RecipeListView* list = recipes.recipeList();
    ASSERT_EQ(list->rows().size(), 12);
    const RecipeLibraryState& library = state->recipes().recipeLibrary();
    const auto inView = [&](const QWidget& widget, const QRect& rect) {
        const QRect placed(widget.mapTo(area.viewport(), rect.topLeft()), rect.size());
        return area.viewport()->rect().contains(placed);
    };
    ASSERT_GT(down.maximum(), 0) << "the screen fits the window: nothing to keep";
    ASSERT_FALSE(inView(*list, list->rect())) << "the list shows whole: nothing would move";

    struct Start {
        const char* name;
        // Where the screen stands before the click.
        int scrolled;
        // The keys on the list already (a second click), else on the search.
        bool keysOnList;
    };
    for (const Start start : {Start{"at the top, keys on the search", 0, false},
                              Start{"at the top, keys on the list", 0, true},
                              Start{"scrolled a little, keys on the search", 30, false}}) {
        SCOPED_TRACE(start.name);
        (start.keysOnList ? static_cast<QWidget*>(list) : recipes.searchField())->setFocus(Qt::TabFocusReason);
        settleAll();
        down.setValue(start.scrolled);
        settleAll();
        ASSERT_EQ(down.value(), start.scrolled);
        // The lowest row wholly in view.
        int row = 0;
        while (row + 1 < list->rows().size() && inView(*list->viewport(), list->rowRect(row + 1))) {
            ++row;
        }
        ASSERT_TRUE(inView(*list->viewport(), list->rowRect(row)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
        settleAll();
        ASSERT_EQ(library.selectedRecipeID(), list->rows().at(row).id);
        EXPECT_EQ(QApplication::focusWidget(), list) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(down.value(), start.scrolled) << "the click moved the screen";
        if (start.scrolled == 0) {
            EXPECT_TRUE(inView(*recipes.newPromptButton(), recipes.newPromptButton()->rect()));
            EXPECT_TRUE(inView(*recipes.saveClipboardButton(), recipes.saveClipboardButton()->rect()));
        }
    }
    renderBothLooks(driver->window(), u"workspace-recipes-row-clicked-small-screen"_s);

    // Down the list by keys: each row chosen shows, and the screen moves
    // only once a row would fall below it.
    down.setValue(0);
    settleAll();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    settleAll();
    ASSERT_EQ(down.value(), 0);
    bool moved = false;
    for (int row = 1; row < list->rows().size(); ++row) {
        SCOPED_TRACE(row);
        const int before = down.value();
        const bool wouldShow = inView(*list->viewport(), list->rowRect(row));
        key(Qt::Key_Down);
        ASSERT_EQ(library.selectedRecipeID(), list->rows().at(row).id);
        ASSERT_EQ(QApplication::focusWidget(), list);
        EXPECT_TRUE(inView(*list->viewport(), list->rowRect(row))) << "the chosen row is out of view";
        if (wouldShow) {
            EXPECT_EQ(down.value(), before) << "the screen moved for a row in view";
        } else {
            const int bottom = list->viewport()->mapTo(area.viewport(), list->rowRect(row).bottomLeft()).y();
            EXPECT_GE(bottom, area.viewport()->height() - 40)
                << "the screen moved past the row: it ends at " << bottom << " in a view "
                << area.viewport()->height() << " high";
        }
        moved = moved || down.value() != before;
    }
    EXPECT_TRUE(moved) << "no row fell below the screen: the keys never needed it to move";
}

// Every sheet of the Recipes screen, opened from an entry chosen with the
// mouse by a click or by Tab and Space, and closed by Escape, by its Cancel
// or Close, or by its action: the keys come back to the control that opened
// it, as the window manager gives the window the keys back, and a typed
// character and Return rename nothing.
// Set in a child that opens every sheet of the Workspace on the small screen its parent chose.
constexpr const char* kSheetsSmallScreenVariable = "SCRIVLET_WORKSPACE_SHEETS_SMALL_SCREEN";

TEST_F(WorkspaceClosingFocusTest, ChildOpensEverySheetOnItsScreen)
{
    if (!qEnvironmentVariableIsSet(kSheetsSmallScreenVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    install({u"claude"_s});
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto recipes = [this] { return qobject_cast<RecipesScreenView*>(driver->screen()); };
    const auto choose = [&](const RecipeStoreSnapshot& entry) {
        recipesWith(entry);
        return recipes()->detailPane();
    };
    struct Opening {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<Opening> openings = {
        {"Save as Recipe", [&] { state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current); }},
        {"Save as New Revision", [&] { pressOn(choose(triage)->newRevisionButton()); }},
        {"Fill Recipe", [&] { pressOn(choose(triage)->fillButton()); }},
        {"Edit a Copy", [&] { pressOn(choose(review)->editCopyButton()); }},
        {"Save as Prompt",
         [&] {
             choose(review);
             pressOn(shownButton(*recipes(), u"New Prompt"_s));
         }},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.name);
        driver.reset();
        show(open());
        settleAll();
        opening.open();
        settleAll();
        WorkspaceRootView& root = driver->root();
        QWidget* sheet = nullptr;
        for (QWidget* shown : std::initializer_list<QWidget*>{root.localPromptSheet(), root.recipeFillSheet(),
                                                              root.recipeEditorSheet(), root.savePromptSheet()}) {
            sheet = shown ? shown : sheet;
        }
        ASSERT_NE(sheet, nullptr) << "no sheet came up";
        QApplication::setActiveWindow(sheet);
        settleAll();
        const QRect free = sheet->screen()->availableGeometry();
        EXPECT_TRUE(free.contains(sheet->frameGeometry())) << "past the screen's edge";
        KitText* heading = nullptr;
        for (KitText* text : sheet->findChildren<KitText*>()) {
            heading = !heading && text->text() == sheet->windowTitle() ? text : heading;
        }
        ASSERT_NE(heading, nullptr) << "no heading";
        auto* area = sheet->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(test::openingFaults(*area, *heading).isEmpty())
            << test::openingFaults(*area, *heading).join(u", "_s).toStdString();
        test::keepRender(test::renderWidget(*sheet), u"sheet-opened-%1x%2-"_s.arg(free.width()).arg(free.height()) +
                                                         QString::fromLatin1(opening.name).replace(u' ', u'-'));
        key(Qt::Key_Escape);
    }
}

// Every sheet of the Workspace opens at its top on the smallest screens
// (960 x 540, 1024 x 600, and 1280 x 800 at twice the scale: 640 x 400):
// its heading in view, the keys where they go shown, the view scrolled no
// further than the field with the keys needs and never sideways.
TEST_F(WorkspaceClosingFocusTest, EverySheetOpensAtItsTopOnTheSmallestScreens)
{
    test::expectPassesOnTheSmallestScreens(u"WorkspaceClosingFocusTest.ChildOpensEverySheetOnItsScreen"_s,
                                           kSheetsSmallScreenVariable, std::chrono::seconds(180));
}

// A sheet opened from the Recipes screen by a click, by keys or by a screen
// reader's press (which moves no keys) gives them back, when it closes, to
// the control that opened it.
TEST_F(WorkspaceClosingFocusTest, EverySheetOfTheRecipesScreenGivesTheKeysBackToWhatOpenedIt)
{
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(u"slotted"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto recipes = [this] { return qobject_cast<RecipesScreenView*>(driver->screen()); };
    const auto detail = [recipes] { return recipes()->detailPane(); };
    const auto sheet = [this]() -> QWidget* {
        WorkspaceRootView& root = driver->root();
        for (QWidget* shown : std::initializer_list<QWidget*>{root.localPromptSheet(), root.recipeFillSheet(),
                                                              root.recipeEditorSheet(), root.savePromptSheet()}) {
            if (shown) {
                return shown;
            }
        }
        return nullptr;
    };
    // The ways a user presses a control; a screen reader's press leaves the keys where they were.
    enum class Pressed { Click, Keys, ScreenReader };
    const auto press = [this](QWidget* control, Pressed pressed) {
        ASSERT_NE(control, nullptr);
        switch (pressed) {
        case Pressed::Click:
            QTest::mouseClick(control, Qt::LeftButton);
            settleAll();
            break;
        case Pressed::Keys: pressOn(control); break;
        case Pressed::ScreenReader: {
            auto* button = qobject_cast<QAbstractButton*>(control);
            ASSERT_NE(button, nullptr);
            Desktop::screenReaderPress(*button);
            settleAll();
            break;
        }
        }
    };
    struct Opening {
        const char* name;
        const RecipeStoreSnapshot* entry;
        std::function<QWidget*()> opener;
        std::function<QWidget*()> cancel;
        // Closes the sheet by its action, where it has one that leaves the screen shown.
        std::function<void()> act;
    };
    const std::vector<Opening> openings = {
        {"Edit a Copy", &review, [&] { return static_cast<QWidget*>(detail()->editCopyButton()); },
         [&] { return static_cast<QWidget*>(driver->root().localPromptSheet()->closeButton()); }, {}},
        {"Resume Local Copy", &review, [&] { return static_cast<QWidget*>(recipes()->resumeLocalCopyButton()); },
         [&] { return static_cast<QWidget*>(driver->root().localPromptSheet()->closeButton()); }, {}},
        {"Fill Recipe", &triage, [&] { return static_cast<QWidget*>(detail()->fillButton()); },
         [&] { return static_cast<QWidget*>(driver->root().recipeFillSheet()->cancelButton()); }, {}},
        {"Save as New Revision", &triage, [&] { return static_cast<QWidget*>(detail()->newRevisionButton()); },
         [&] { return static_cast<QWidget*>(driver->root().recipeEditorSheet()->cancelButton()); },
         [&] {
             SessionTextView* text = driver->root().recipeEditorSheet()->templateEditor()->textView();
             text->setFocus(Qt::TabFocusReason);
             QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(text, u" Now."_s);
             settleAll();
             pressOn(driver->root().recipeEditorSheet()->primaryButton());
         }},
        {"New Prompt", &review, [&] { return static_cast<QWidget*>(shownButton(*recipes(), u"New Prompt"_s)); },
         [&] { return static_cast<QWidget*>(driver->root().savePromptSheet()->cancelButton()); },
         [&] {
             SavePromptView* save = driver->root().savePromptSheet();
             QTest::keyClicks(save->nameField(), u"Greeting"_s);
             save->bodyEditor()->textView()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(save->bodyEditor()->textView(), u"Hello there"_s);
             settleAll();
             QTest::keyClick(save->nameField(), Qt::Key_Return);
         }},
    };
    enum class Closing { Escape, Cancel, Action };
    for (const Opening& opening : openings) {
        for (const Pressed clicks : {Pressed::Click, Pressed::Keys, Pressed::ScreenReader}) {
            for (const Closing closing : {Closing::Escape, Closing::Cancel, Closing::Action}) {
                if (closing == Closing::Action && !opening.act) {
                    continue;
                }
                SCOPED_TRACE(std::string(opening.name) +
                             (clicks == Pressed::Click  ? ", clicked"
                              : clicks == Pressed::Keys ? ", by Tab and Space"
                                                        : ", by a screen reader's press") +
                             ", closed by " +
                             (closing == Closing::Escape ? "Escape" : closing == Closing::Cancel ? "Cancel" : "action"));
                driver.reset();
                show(open());
                settleAll();
                auto& shown = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
                if (std::string_view(opening.name) == "Resume Local Copy" && !state->localPromptEditor().session()) {
                    // A copy kept from before.
                    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(review));
                    settleAll();
                    pressOn(driver->root().localPromptSheet()->closeButton());
                    driver->activate();
                }
                // The entry chosen with the mouse, as a new user chooses it.
                RecipeListView* list = shown.recipeList();
                qsizetype row = 0;
                while (row < list->rows().size() && list->rows().at(row).id != opening.entry->recipe.id) {
                    ++row;
                }
                ASSERT_LT(row, list->rows().size());
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
                WorkspaceWindowDriver::settle();
                settleAll();
                driver->activate();

                press(opening.opener(), clicks);
                QWidget* up = sheet();
                ASSERT_NE(up, nullptr) << "no sheet came up";
                // The window manager gives the sheet the keys, and the window them back once it goes.
                QApplication::setActiveWindow(up->window());
                settleAll();
                switch (closing) {
                case Closing::Escape: key(Qt::Key_Escape); break;
                case Closing::Cancel: press(opening.cancel(), clicks); break;
                case Closing::Action: opening.act(); break;
                }
                // The views answer before the library does.
                WorkspaceWindowDriver::settle();
                settleAll();
                driver->activate();
                settleAll();

                ASSERT_EQ(sheet(), nullptr) << "the sheet stayed";
                QWidget* focused = QApplication::focusWidget();
                const QPointer<QWidget> expected = opening.opener();
                ASSERT_TRUE(expected && expected->isVisible()) << "the opener is gone";
                EXPECT_EQ(focused, expected.data())
                    << "the keys go to " << describe(focused) << ", not to " << describe(expected);
                ASSERT_TRUE(state->recipes().recipeLibrary().selectedRecipe());
                const QString name = state->recipes().recipeLibrary().selectedRecipe()->name;
                key(Qt::Key_X);
                if (QApplication::activeModalWidget() || sheet()) {
                    continue;
                }
                key(Qt::Key_Return);
                settleAll();
                ASSERT_TRUE(state->recipes().recipeLibrary().selectedRecipe());
                EXPECT_EQ(state->recipes().recipeLibrary().selectedRecipe()->name, name) << "typing renamed it";
            }
        }
    }
}

// ---- a screen chosen, however ----

TEST_F(WorkspaceClosingFocusTest, AScreenChosenInTheSidebarGivesTheKeysToItsFirstControl)
{
    install({u"claude"_s, u"codex"_s});
    const RecipeStoreSnapshot review =
        saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
    const auto named = [this](const char* name) {
        return [this, name]() -> QWidget* { return driver->screen()->findChild<QWidget*>(QString::fromLatin1(name)); };
    };
    const auto titled = [this](const QString& title) {
        return [this, title]() -> QWidget* { return shownButton(*driver->screen(), title); };
    };
    const auto title = [this]() -> QWidget* { return driver->screen()->findChild<WorkspaceScreenHeader*>(); };
    struct Chosen {
        WorkspaceScreen screen;
        std::function<QWidget*()> first;
        // Chooses a recipe before the screen is chosen again.
        bool withRecipe = false;
        // With no prompt to run: the screen's buttons are off.
        bool withoutPrompt = false;
    };
    const Chosen screens[] = {
        {WorkspaceScreen::Recipes, named("recipesSearch")},
        {WorkspaceScreen::Recipes, named("recipesSearch"), true},
        {WorkspaceScreen::Run, named("runPromptText")},
        {WorkspaceScreen::Compare, named("comparePrompt")},
        {WorkspaceScreen::Workshop, titled(u"Get suggestions"_s)},
        // Its title, never the screen itself, while there is nothing to coach.
        {WorkspaceScreen::Workshop, title, false, true},
        {WorkspaceScreen::Tests, titled(u"New split test"_s)},
        // Its title, before the empty state's button.
        {WorkspaceScreen::Insights, title},
        {WorkspaceScreen::Defaults, named("taskDefaultSelect")},
        // Never on a row's button, which decides or replaces the clipboard at once.
        {WorkspaceScreen::Providers, title},
    };
    const struct {
        const char* name;
        std::function<void(WorkspaceSidebarRow&)> choose;
    } ways[] = {
        {"clicked", [](WorkspaceSidebarRow& row) { QTest::mouseClick(&row, Qt::LeftButton); }},
        // Tab past a screen's last control reaches the storage bar.
        {"clicked with the keys on Clear Session",
         [this](WorkspaceSidebarRow& row) {
             driver->root().storageBar()->clearButton()->setFocus(Qt::TabFocusReason);
             QTest::mouseClick(&row, Qt::LeftButton);
         }},
        {"by keys",
         [](WorkspaceSidebarRow& row) {
             row.setFocus(Qt::TabFocusReason);
             QTest::keyClick(&row, Qt::Key_Space);
         }},
    };
    for (const auto& way : ways) {
        for (const Chosen& chosen : screens) {
            SCOPED_TRACE(std::string(way.name) + " " + std::to_string(static_cast<int>(chosen.screen)) +
                         (chosen.withRecipe ? " with a recipe" : "") + (chosen.withoutPrompt ? " without a prompt" : ""));
            driver.reset();
            // Right after a start, on another screen.
            WorkspaceState& workspace = open();
            if (chosen.withoutPrompt) {
                ASSERT_EQ(workspace.sessionState().setEditableText(QString()), std::nullopt);
            }
            workspace.setScreen(WorkspaceScreen::Insights);
            show(workspace);
            settleAll();
            if (chosen.withRecipe) {
                workspace.setScreen(WorkspaceScreen::Recipes);
                settleAll();
                workspace.recipes().recipeLibrary().selectRecipe(review.recipe.id);
                settleAll();
                workspace.setScreen(WorkspaceScreen::Insights);
                settleAll();
            }
            way.choose(*driver->root().sidebar()->row(chosen.screen));
            settleAll();
            ASSERT_EQ(workspace.screen(), chosen.screen);

            QWidget* first = chosen.first();
            ASSERT_NE(first, nullptr);
            QWidget* focused = QApplication::focusWidget();
            EXPECT_EQ(focused, first) << "the keys go to " << describe(focused);
            // Tab and Shift+Tab go to stops that show, and back.
            key(Qt::Key_Tab, first->inherits("scrivlet::SessionTextView") ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* next = QApplication::focusWidget();
            EXPECT_TRUE(next && next != focused && next->isVisible() && (next->focusPolicy() & Qt::TabFocus))
                << "Tab goes to " << describe(next);
            key(Qt::Key_Backtab);
            EXPECT_EQ(QApplication::focusWidget(), focused) << "Shift+Tab goes to " << describe(QApplication::focusWidget());
        }
    }
}

// Every provider menu of the Workspace works by keys alike, in the window as
// it is shown: Space on its picker opens it with the keys on the chosen row,
// Up and Down move between the rows, Return chooses the row with the keys and
// nothing else, Escape on a row or on the picker closes the menu and chooses
// nothing, and the keys are back on the picker. A menu built anew while it
// has the keys gives them to the same tool's row.
TEST_F(WorkspaceClosingFocusTest, EveryProviderMenuWorksByKeys)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const struct {
        const char* name;
        // Shows the screen; its picker.
        std::function<QAbstractButton*()> picker;
        std::function<ProviderPickerMenu*()> menu;
        std::function<std::optional<QString>()> chosen;
    } menus[] = {
        {"Run",
         [&] { return static_cast<QAbstractButton*>(screen<RunScreenView>(WorkspaceScreen::Run).providerPicker()); },
         [&]() -> ProviderPickerMenu* { return qobject_cast<RunScreenView*>(driver->screen())->providerMenu(); },
         [&] { return state->run().selectedProviderID(); }},
        {"Split Tests",
         [&] {
             state->splitTests().beginTestSetup();
             auto& tests = screen<SplitTestsScreenView>(WorkspaceScreen::Tests);
             return static_cast<QAbstractButton*>(tests.picker(SplitSlot::A));
         },
         [&] {
             auto* tests = qobject_cast<SplitTestsScreenView*>(driver->screen());
             return qobject_cast<ProviderPickerMenu*>(tests->providerMenu());
         },
         [&] { return std::optional(state->splitTests().testAID()); }},
        {"Task Defaults",
         [&] {
             return static_cast<QAbstractButton*>(
                 screen<TaskDefaultsScreenView>(WorkspaceScreen::Defaults).row(TaskKind::Debugging)->select());
         },
         [&]() -> ProviderPickerMenu* { return qobject_cast<TaskDefaultsScreenView*>(driver->screen())->menu(); },
         [&]() -> std::optional<QString> {
             const auto& defaults = state->taskDefaults().taskDefaults();
             const auto found = defaults.find(TaskKind::Debugging);
             return found == defaults.end() ? std::nullopt : std::optional(found->second);
         }},
    };
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.name);
        driver.reset();
        install({u"claude"_s, u"codex"_s, u"gemini"_s});
        show(open());
        const QPointer<QAbstractButton> picker = menu.picker();
        ASSERT_TRUE(picker);
        const std::optional<QString> before = menu.chosen();
        const auto rowWithKeys = [&]() -> ProviderPickerRow* {
            auto* row = qobject_cast<ProviderPickerRow*>(QApplication::focusWidget());
            return row && menu.menu() && menu.menu()->isAncestorOf(row) ? row : nullptr;
        };

        pressOn(picker);
        ProviderPickerMenu* open = menu.menu();
        ASSERT_NE(open, nullptr) << "Space opened no menu";
        const QList<ProviderPickerRow*> rows = open->rows();
        ASSERT_GE(rows.size(), 2);
        const auto chosenRow =
            std::ranges::find_if(rows, [](const ProviderPickerRow* row) { return row->entry().isSelected; });
        ASSERT_NE(chosenRow, rows.end());
        const qsizetype current = chosenRow - rows.begin();
        ASSERT_LT(current + 1, rows.size());
        EXPECT_EQ(QApplication::focusWidget(), rows[current])
            << "the keys go to " << describe(QApplication::focusWidget());
        key(Qt::Key_Down);
        EXPECT_EQ(QApplication::focusWidget(), rows[current + 1])
            << "Down went to " << describe(QApplication::focusWidget());
        key(Qt::Key_Up);
        EXPECT_EQ(QApplication::focusWidget(), rows[current]) << "Up went to " << describe(QApplication::focusWidget());

        // Escape on a row, and on the picker.
        key(Qt::Key_Escape);
        EXPECT_EQ(menu.menu(), nullptr) << "Escape left the menu open";
        EXPECT_EQ(QApplication::focusWidget(), picker.data())
            << "the keys go to " << describe(QApplication::focusWidget());
        pressOn(picker);
        ASSERT_NE(menu.menu(), nullptr);
        picker->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Escape);
        EXPECT_EQ(menu.menu(), nullptr) << "Escape on the picker left the menu open";
        EXPECT_EQ(QApplication::focusWidget(), picker.data());
        EXPECT_EQ(menu.chosen(), before) << "Escape chose";

        // Built anew, with one more tool, while a row has the keys.
        pressOn(picker);
        key(Qt::Key_Down);
        ProviderPickerRow* row = rowWithKeys();
        ASSERT_NE(row, nullptr);
        const std::optional<QString> tool = row->entry().providerID;
        const QPointer<ProviderPickerMenu> old = menu.menu();
        install({u"claude"_s, u"codex"_s, u"gemini"_s, u"aider"_s});
        settleAll();
        ASSERT_NE(menu.menu(), nullptr);
        EXPECT_EQ(old, nullptr) << "the menu was not built anew";
        row = rowWithKeys();
        ASSERT_NE(row, nullptr) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(row->entry().providerID, tool);

        // Return chooses that row only, and the keys are back on the picker.
        key(Qt::Key_Return);
        EXPECT_EQ(menu.menu(), nullptr);
        EXPECT_EQ(menu.chosen(), tool);
        EXPECT_EQ(QApplication::focusWidget(), picker.data())
            << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// ---- rings ----

// How many pixels of `area` (in `window`'s coordinates) show the focus ring's colour.
int ringPixelsIn(QWidget& window, const QRect& area)
{
    const QImage image = window.grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ring = ScrivletTheme::Colors::focusRing.resolve(window);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({std::abs(qRed(pixel) - ring.red()), std::abs(qGreen(pixel) - ring.green()),
                          std::abs(qBlue(pixel) - ring.blue())}) <= 40) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(WorkspaceClosingFocusTest, RingsKeepClearOfTheChevronAndTheTextBesideThem)
{
    // Under the kit's style, as the application runs: it draws the check box's ring.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(new KitStyle);
    install({u"claude"_s});
    show(open());
    settleAll();
    const struct {
        const char* name;
        // Shows the control with the keys; returns it and what its ring must not touch, in the control.
        std::function<std::pair<QWidget*, QRect>()> focus;
    } cases[] = {
        {"Favorites only",
         [&]() -> std::pair<QWidget*, QRect> {
             auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
             QCheckBox* box = recipes.favoritesOnlyBox();
             box->setFocus(Qt::TabFocusReason);
             QStyleOptionButton option;
             option.initFrom(box);
             return {box, box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box)};
         }},
        {"the disclosure of a Run's submitted prompt",
         [&]() -> std::pair<QWidget*, QRect> {
             RunScreenView& run = runWithOutput();
             auto* provenance = run.findChild<WorkspaceSubmissionProvenanceView*>();
             EXPECT_NE(provenance, nullptr);
             QWidget* row = provenance->disclosureButton();
             row->setFocus(Qt::TabFocusReason);
             auto* chevron = row->findChild<history::Chevron*>();
             return {row, chevron->geometry()};
         }},
        {"the recipe editor's syntax disclosure",
         [&]() -> std::pair<QWidget*, QRect> {
             EXPECT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
             settleAll();
             RecipeEditorView* sheet = driver->root().recipeEditorSheet();
             QApplication::setActiveWindow(sheet);
             auto* row = sheet->findChild<QWidget*>(u"recipeEditorSyntaxToggle"_s);
             row->setFocus(Qt::TabFocusReason);
             auto* chevron = row->findChild<history::Chevron*>();
             return {row, chevron->geometry()};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [control, content] = c.focus();
        settleAll();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->hasFocus());
        QWidget& window = *control->window();
        for (const Appearance appearance : test::kAppearances) {
            ScrivletTheme::applyToWindow(window, appearance);
            settleAll();
            // The ring shows round the control, and not a pixel of it on what the control shows.
            test::expectFocusRingShown(window, *control);
            const QRect around(control->mapTo(&window, content.topLeft()) - QPoint(1, 1), content.size() + QSize(2, 2));
            EXPECT_EQ(ringPixelsIn(window, around), 0) << test::appearanceName(appearance).toStdString();
        }
    }
    QApplication::setStyle(style);
}

TEST_F(WorkspaceFocusTest, TheSplitTestsTitleKeepsTheKeysAboveTheVerdictsOnceTheOutputsAreIn)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const struct {
        const char* name;
        bool fails;
        // The control the keys go to once the outputs are in (none: they stay on the title, above
        // the verdicts), and after pressing it with the mouse, if any.
        std::optional<QString> first;
        std::optional<QString> afterClick;
    } outcomes[] = {
        {"both answer", false, std::nullopt, std::nullopt},
        {"one fails", true, u"Back to tests"_s, u"New split test"_s},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        workspace.setScreen(WorkspaceScreen::Tests);
        WorkspaceWindowDriver& window = show(workspace);
        auto* tests = qobject_cast<SplitTestsScreenView*>(window.screen());
        ASSERT_NE(tests, nullptr);
        tests->newTestButton()->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        // The setup opens on its first choice, never on its Cancel.
        EXPECT_EQ(QApplication::focusWidget(), tests->picker(SplitSlot::A))
            << "the keys go to " << describe(QApplication::focusWidget());
        workspace.splitTests().setTestAID(u"codex"_s);
        workspace.splitTests().setTestBID(u"gemini"_s);
        window.settle();
        tests->runButton()->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        QWidget* title = tests->findChild<QWidget*>(u"splitTestsTitle"_s);
        ASSERT_EQ(QApplication::focusWidget(), title) << "the keys rest on the title while the outputs come";

        complete(u"codex"_s, u"codex answer"_s);
        outcome.fails ? fail(u"gemini"_s) : complete(u"gemini"_s, u"gemini answer"_s);
        window.settle();
        const auto titleRingShown = [title] {
            for (FocusRing* ring : title->window()->findChildren<FocusRing*>()) {
                if (ring->target() == title && ring->isFocused()) {
                    return true;
                }
            }
            return false;
        };
        if (!outcome.first) {
            // One Space here must not record a verdict.
            EXPECT_EQ(QApplication::focusWidget(), title) << "the keys go to " << describe(QApplication::focusWidget());
            EXPECT_TRUE(titleRingShown());
            const auto verdicts = workspace.splitTests().testHistory().size();
            window.press(Qt::Key_Space);
            EXPECT_EQ(workspace.splitTests().testHistory().size(), verdicts) << "Space recorded a verdict";
            EXPECT_EQ(workspace.splitTests().testMode(), SplitTestsState::TestMode::Judging);
            continue;
        }
        auto* first = qobject_cast<StyledButton*>(QApplication::focusWidget());
        EXPECT_TRUE(first && first->title() == *outcome.first) << "the keys go to " << describe(QApplication::focusWidget());
        EXPECT_FALSE(titleRingShown());
        if (outcome.afterClick) {
            // Pressed with the mouse, which takes no keys: the keys follow to the list.
            title->setFocus(Qt::TabFocusReason);
            window.settle();
            QTest::mouseClick(shownButton(*tests, *outcome.first), Qt::LeftButton);
            window.settle();
            auto* next = qobject_cast<StyledButton*>(QApplication::focusWidget());
            EXPECT_TRUE(next && next->title() == *outcome.afterClick)
                << "the keys go to " << describe(QApplication::focusWidget());
            EXPECT_FALSE(titleRingShown());
        }
    }
}

// After an action by keys, the keys go to what it made, never to the control
// that takes it back (Reset) or to one that decides (another row's default).
TEST_F(WorkspaceFocusTest, AppliedSuggestionsLeaveTheKeysOnTheCandidateNotOnReset)
{
    const QString reply = uR"({"score":50,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.","why":"It helps.","delta":12},
        {"id":"steps","title":"List the steps","addition":"List the steps to reproduce.","why":"It helps.","delta":9}]})"_s;
    install({u"claude"_s});
    const struct {
        const char* name;
        // The control pressed with Space; the chips already applied by then.
        std::function<QWidget*(WorkshopSuggestionsSection&)> pressed;
    } actions[] = {
        {"Apply all suggestions", [](WorkshopSuggestionsSection& section) { return section.applyAllButton(); }},
        {"the last suggestion chip", [](WorkshopSuggestionsSection& section) -> QWidget* { return section.chips().last(); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        driver.reset();
        started.clear();
        WorkspaceState& workspace = open();
        workspace.goToWorkshop();
        WorkspaceWindowDriver& window = show(workspace);
        workspace.workshop().requestCoach(true);
        complete(u"claude"_s, reply);
        window.settle();
        auto* workshop = qobject_cast<WorkshopScreenView*>(window.screen());
        ASSERT_NE(workshop, nullptr);
        ASSERT_NE(workshop->suggestionsSection(), nullptr);
        if (std::string_view(action.name) != "Apply all suggestions") {
            workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
            window.settle();
        }
        QWidget* pressed = action.pressed(*workshop->suggestionsSection());
        ASSERT_NE(pressed, nullptr);
        pressed->setFocus(Qt::TabFocusReason);
        window.press(Qt::Key_Space);
        ASSERT_EQ(workshop, window.screen());
        EXPECT_EQ(QApplication::focusWidget(), workshop->copyPromptButton())
            << "the keys go to " << describe(QApplication::focusWidget());
        const QString candidate = workspace.workshop().workshopResult();
        window.press(Qt::Key_Space);
        EXPECT_EQ(workspace.workshop().workshopResult(), candidate) << "the next Space took the additions back";
    }
}

TEST_F(WorkspaceFocusTest, ProvidersKeepTheKeysOffAnotherRowsDefaultAfterAnAction)
{
    install({u"claude"_s, u"codex"_s, u"gemini"_s});
    const auto makesDefault = [](const QWidget* widget) {
        const auto* button = qobject_cast<const StyledButton*>(widget);
        return button && button->title() == u"Make Workspace default"_s;
    };
    const auto row = [](ProvidersScreenView& view, const QString& id) -> ProviderRowView* {
        for (ProviderRowView* shown : view.providerRows()) {
            if (shown->row().id == id) {
                return shown;
            }
        }
        return nullptr;
    };
    const struct {
        const char* name;
        // Presses the action with Space; returns where the keys should be after, if known.
        std::function<QWidget*(ProvidersScreenView&, WorkspaceWindowDriver&)> act;
    } actions[] = {
        {"Make Workspace default",
         [this, &row](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             ProviderRowView* codex = row(view, u"codex"_s);
             EXPECT_NE(codex, nullptr);
             StyledButton* button = codex ? codex->actionButton(ProviderRowAction::MakeWorkspaceDefault) : nullptr;
             EXPECT_NE(button, nullptr);
             if (button) {
                 button->setFocus(Qt::TabFocusReason);
                 window.press(Qt::Key_Space);
             }
             EXPECT_EQ(state->run().activeProviderID(), u"codex"_s);
             // Every control after it decides or replaces the clipboard (Gemini's
             // default, the install command of the tool not installed): the title.
             return view.findChild<WorkspaceScreenHeader*>();
         }},
        {"Make Workspace default on the last row",
         [this, &row](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             install({u"claude"_s, u"codex"_s, u"gemini"_s, u"aider"_s});
             window.settle();
             ProviderRowView* aider = row(view, u"aider"_s);
             StyledButton* button = aider ? aider->actionButton(ProviderRowAction::MakeWorkspaceDefault) : nullptr;
             EXPECT_NE(button, nullptr);
             if (button) {
                 button->setFocus(Qt::TabFocusReason);
                 window.press(Qt::Key_Space);
             }
             EXPECT_EQ(state->run().activeProviderID(), u"aider"_s);
             // Nothing after it but what decides or starts work: the title.
             return view.findChild<WorkspaceScreenHeader*>();
         }},
        {"Rescan",
         [this](ProvidersScreenView& view, WorkspaceWindowDriver& window) -> QWidget* {
             view.scanButton()->setFocus(Qt::TabFocusReason);
             window.press(Qt::Key_Space);
             EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
             window.settle();
             return view.scanButton();
         }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        driver.reset();
        WorkspaceState& workspace = open();
        workspace.setScreen(WorkspaceScreen::Providers);
        WorkspaceWindowDriver& window = show(workspace);
        auto* view = qobject_cast<ProvidersScreenView*>(window.screen());
        ASSERT_NE(view, nullptr);
        // The pass that showing the screen starts is over: "Scan for CLIs" is on.
        EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
        window.settle();
        QWidget* scan = view->scanButton();
        ASSERT_TRUE(scan && scan->isEnabled());
        const QString active = workspace.run().activeProviderID();
        QWidget* expected = action.act(*view, window);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_FALSE(makesDefault(focused)) << "one more Space makes another agent the default";
        if (expected != scan) {
            EXPECT_NE(focused, scan) << "one more Space starts a scan";
        }
        EXPECT_TRUE(focused && focused->isVisible() && !inWindowChrome(window.root(), focused))
            << "the keys go to " << describe(focused);
        if (expected) {
            EXPECT_EQ(focused, expected) << "the keys go to " << describe(focused);
        }
        const QString chosen = workspace.run().activeProviderID();
        window.press(Qt::Key_Space);
        EXPECT_EQ(workspace.run().activeProviderID(), chosen) << "was " << active.toStdString();
        EXPECT_TRUE(test::runEventLoopUntil([this] { return !registry->isScanning(); }, 5s));
    }
}

// ---- the saved-prompt library and its sheets ----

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

TEST_F(WorkspaceLibraryFocusTest, UpdatingASlotGivesTheKeysToItsRowAndKeepsThePaneWhereItWas)
{
    const RecipeSlot slot = *RecipeSlot::fromRawValue(u"1"_s);
    test::Reply<RecipeStoreSnapshot> created;
    ASSERT_TRUE(store->createRecipe(u"Review"_s, u"one"_s, 1, RecipeContentKind::LiteralPrompt, std::nullopt,
                                    std::nullopt, slot, std::nullopt, Uuid::generate(), test::kWorkspaceNow,
                                    created.callback()));
    settle(*store);
    ASSERT_TRUE(created.value());
    test::Reply<RecipeAppendResult> appended;
    ASSERT_TRUE(store->appendRecipeRevision(created.value()->recipe.id, created.value()->revision.id, u"two"_s, 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                            test::kWorkspaceNow, appended.callback()));
    settle(*store);
    ASSERT_TRUE(appended.value());
    WorkspaceWindowDriver& window = showRecipes();
    // Small enough that the slots lie below the fold of both scrolling panes.
    window.window().resize(1000, 620);
    settleAll();
    select(RecipeStoreSnapshot{created.value()->recipe, appended.value()->revision});
    StyledButton* update = recipes().detailPane()->updateButton(slot);
    ASSERT_NE(update, nullptr);
    update->setFocus(Qt::TabFocusReason);
    settleAll();
    auto* pane = recipes().findChild<QScrollArea*>(u"recipesDetailColumn"_s);
    ASSERT_NE(pane, nullptr);
    const int paneScroll = pane->verticalScrollBar()->value();
    const int screenScroll = window.root().contentArea()->verticalScrollBar()->value();
    ASSERT_GT(paneScroll + screenScroll, 0) << "nothing scrolled to keep";

    QTest::keyClick(update, Qt::Key_Space);
    settleAll();
    auto* alert = recipes().findChild<QMessageBox*>(u"recipesAlert"_s);
    ASSERT_NE(alert, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (alert->buttonRole(button) == QMessageBox::DestructiveRole) {
            confirm = button;
        }
    }
    pressOn(confirm);
    window.activate();
    EXPECT_EQ(state->recipes().recipeLibrary().binding(slot)->revisionID, appended.value()->revision.id);

    // The slot's row is built anew without "Update Slot": the keys go to
    // what now stands there, and neither pane moves but to show it whole.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, recipes().detailPane()->unassignButton(slot)) << "the keys go to " << describe(focused);
    EXPECT_NEAR(pane->verticalScrollBar()->value(), paneScroll, 24);
    EXPECT_EQ(window.root().contentArea()->verticalScrollBar()->value(), screenScroll);
    EXPECT_TRUE(shownInItsScrollArea(*focused));
}

// A rename writes while the row is off, and a sheet opened from the detail
// pane turns its button off until it closes: neither moves the screen, the
// detail pane or the keys, while it lasts or after.
TEST_F(WorkspaceLibraryFocusTest, ARenameOrACancelledSheetLeavesThePanesAndTheKeysWhereTheyWere)
{
    const RecipeStoreSnapshot triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s);
    WorkspaceWindowDriver& window = showRecipes();
    // As on a 960 x 540 screen: the screen and the detail pane both scroll.
    window.window().setMinimumSize(0, 0);
    window.window().resize(960, 500);
    settleAll();
    select(triage);
    RecipeDetailPane& detail = *recipes().detailPane();
    QScrollArea& screenArea = *window.root().contentArea();
    auto* paneArea = recipes().findChild<QScrollArea*>(u"recipesDetailColumn"_s);
    ASSERT_NE(paneArea, nullptr);
    int screenScroll = 0;
    int paneScroll = 0;
    const auto expectPanesKept = [&] {
        EXPECT_EQ(screenArea.verticalScrollBar()->value(), screenScroll);
        EXPECT_EQ(paneArea->verticalScrollBar()->value(), paneScroll);
    };
    // Opens a sheet from `button`; the panes stay while it is up; `close` on the sheet's window.
    const auto throughSheet = [&](QWidget* button, Qt::Key close) {
        QTest::keyClick(button, Qt::Key_Space);
        settleAll();
        QWidget* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr) << "no sheet";
        SCOPED_TRACE("while the sheet is up");
        expectPanesKept();
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet, close);
    };
    const struct {
        const char* name;
        QWidget* control;
        // Presses `control`, as the user does it.
        std::function<void()> act;
        QString listed;
    } actions[] = {
        {"renamed by Return in the name field", detail.nameField(),
         [&] {
             detail.nameField()->selectAll();
             QTest::keyClicks(detail.nameField(), u"Triage renamed"_s);
             QTest::keyClick(detail.nameField(), Qt::Key_Return);
         },
         u"Triage renamed"_s},
        {"renamed by the Rename button", detail.renameButton(),
         [&] {
             detail.nameField()->setText(u"Triage again"_s);
             state->recipes().recipeLibrary().setNameDraft(u"Triage again"_s);
             QTest::keyClick(detail.renameButton(), Qt::Key_Space);
         },
         u"Triage again"_s},
        {"Fill Recipe cancelled", detail.fillButton(),
         [&] {
             throughSheet(detail.fillButton(), Qt::Key_Tab);
             RecipeFillView* sheet = window.root().recipeFillSheet();
             ASSERT_NE(sheet, nullptr);
             sheet->cancelButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet->cancelButton(), Qt::Key_Space);
         },
         u"Triage again"_s},
        {"Fill Recipe escaped", detail.fillButton(), [&] { throughSheet(detail.fillButton(), Qt::Key_Escape); },
         u"Triage again"_s},
        {"Save as New Revision escaped", detail.newRevisionButton(),
         [&] { throughSheet(detail.newRevisionButton(), Qt::Key_Escape); }, u"Triage again"_s},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        // From the screen's top, each pane scrolled as far as the control needs.
        recipes().searchField()->setFocus(Qt::TabFocusReason);
        settleAll();
        screenArea.verticalScrollBar()->setValue(0);
        action.control->setFocus(Qt::TabFocusReason);
        settleAll();
        screenScroll = screenArea.verticalScrollBar()->value();
        paneScroll = paneArea->verticalScrollBar()->value();
        ASSERT_TRUE(shownInItsScrollArea(*action.control));

        action.act();
        // The views answer before the store does, as they do while it writes on its own thread.
        WorkspaceWindowDriver::settle();
        settleAll();
        window.activate();

        expectPanesKept();
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, action.control) << "the keys go to " << describe(focused);
        const QList<RecipesScreenPresentation::ListRow>& rows = recipes().recipeList()->rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().name, action.listed);
    }
}

TEST_F(WorkspaceLibraryFocusTest, InsideASheetAControlThatGoesLeavesTheKeysOnTheSheet)
{
    WorkspaceWindowDriver& window = showRecipes();
    ASSERT_TRUE(
        state->localPrompt().editSavedPromptCopy(
            saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    pressOn(sheet->discardButton());
    ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());

    // Confirmed: the question and the copy go; nothing is left to type in or
    // to save, so the keys wait on the sheet instead of on "Close".
    QTest::keyClick(sheet->confirmButton(), Qt::Key_Space);
    settleAll();
    EXPECT_FALSE(state->localPromptEditor().session());
    EXPECT_EQ(QApplication::focusWidget(), sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settleAll();
    EXPECT_EQ(window.root().localPromptSheet(), sheet) << "a key closed the sheet";
}

// Saved as a new prompt by keys, the copy's Save turns off for good: the keys
// go to Close, the next step, which Return answers too and which shows its
// ring, never to the sheet itself, where nothing would show them. Saved by
// Return in its name, they wait while the fields are off and come back there.
TEST_F(WorkspaceLibraryFocusTest, SavingTheCopyAsANewPromptByKeysLeavesTheKeysOnCloseWithItsRing)
{
    const struct {
        const char* name;
        // Saves the named copy from the sheet by keys.
        std::function<void(LocalPromptEditorView&)> save;
        // Where the keys rest after it: Close, or the field Return was pressed in, off while it wrote.
        std::function<QWidget*(LocalPromptEditorView&)> rests;
    } routes[] = {
        {"Space on Save as New Prompt", [this](LocalPromptEditorView& sheet) { pressOn(sheet.saveButton()); },
         [](LocalPromptEditorView& sheet) { return sheet.closeButton(); }},
        {"Return in the name field",
         [this](LocalPromptEditorView& sheet) {
             sheet.nameField()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.nameField(), Qt::Key_Return);
             settleAll();
         },
         [](LocalPromptEditorView& sheet) { return sheet.nameField(); }},
    };
    // Under the kit's style, as the application runs: it draws the fields' rings.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(new KitStyle);
    WorkspaceWindowDriver& window = showRecipes();
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        const QString number = QString::number(&route - routes);
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
            saved(u"Review "_s + number, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
        settleAll();
        LocalPromptEditorView* sheet = window.root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->nameField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->nameField(), u"Reviewed "_s + number);
        settleAll();
        route.save(*sheet);
        settleAll();
        ASSERT_TRUE(state->localPromptEditor().isSavedAsNew()) << "not saved";
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, route.rests(*sheet)) << "the keys go to " << describe(focused);
        if (focused == route.rests(*sheet)) {
            for (const Appearance appearance : test::kAppearances) {
                ScrivletTheme::applyToWindow(*sheet, appearance);
                settleAll();
                test::expectFocusRingShown(*sheet, *focused);
            }
        }
        // Return, the next step, closes the sheet and keeps the copy.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settleAll();
        EXPECT_EQ(window.root().localPromptSheet(), nullptr);
        EXPECT_TRUE(state->localPromptEditor().session()) << "closing lost the copy";
        window.activate();
    }
    QApplication::setStyle(style);
}

// The copy opens with the keys in its candidate, the one text it edits; a
// discard still asked when the sheet closed never comes back with the keys.
TEST_F(WorkspaceLibraryFocusTest, TheLocalCopyOpensInItsCandidateAndNeverOnItsDiscard)
{
    WorkspaceWindowDriver& window = showRecipes();
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
        saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt)));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sheet->candidateEditor())
        << "the keys go to " << describe(QApplication::focusWidget());

    pressOn(sheet->discardButton());
    EXPECT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());
    // Closed while it asks; the question stays asked.
    pressOn(sheet->closeButton());
    ASSERT_EQ(window.root().localPromptSheet(), nullptr);
    ASSERT_TRUE(state->localPromptEditor().confirmation());
    window.activate();

    ASSERT_TRUE(state->localPrompt().resumeLocalPromptDraft());
    settleAll();
    sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused, sheet->candidateEditor()) << "the keys go to " << describe(focused);
    EXPECT_NE(focused, sheet->confirmButton());
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Space);
    settleAll();
    EXPECT_TRUE(state->localPromptEditor().session()) << "one Space discarded the copy";
}

// The local copy's buttons that ask about what cannot be undone, shown.
const struct {
    const char* name;
    std::function<StyledButton*(LocalPromptEditorView&)> asker;
} kLocalCopyAskers[] = {
    {"Discard Local Copy?", [](LocalPromptEditorView& sheet) { return sheet.discardButton(); }},
    {"Save as New Revision?",
     [](LocalPromptEditorView& sheet) {
         sheet.appendGroup()->setExpanded(true);
         return sheet.appendButton();
     }},
};

// Escape while the sheet asks about what cannot be undone takes back the
// question only: the sheet, the copy and its base stay, and the keys go back
// to the button that asked.
TEST_F(WorkspaceLibraryFocusTest, EscapeDismissesTheLocalCopysQuestionAndNotTheSheet)
{
    WorkspaceWindowDriver& window = showRecipes();
    const RecipeStoreSnapshot source = saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt);
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(source));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    for (const auto& asker : kLocalCopyAskers) {
        SCOPED_TRACE(asker.name);
        StyledButton* asks = asker.asker(*sheet);
        pressOn(asks);
        ASSERT_TRUE(state->localPromptEditor().confirmation());
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settleAll();
        EXPECT_EQ(window.root().localPromptSheet(), sheet) << "Escape closed the sheet";
        EXPECT_FALSE(state->localPromptEditor().confirmation()) << "the question is still asked";
        EXPECT_TRUE(state->localPromptEditor().session());
        EXPECT_EQ(state->localPromptEditor().expectedLatestRevisionID(), source.revision.id);
        EXPECT_EQ(QApplication::focusWidget(), asks) << "the keys go to " << describe(QApplication::focusWidget());
    }
    // With nothing asked, Escape closes the sheet, as ever.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settleAll();
    EXPECT_EQ(window.root().localPromptSheet(), nullptr);
    EXPECT_TRUE(state->localPromptEditor().session()) << "closing keeps the copy";
}

// The same questions answered without discarding or appending as the
// desktop delivers keys, clicks and a screen reader's actions: the keys go
// back to the button that asked, where a further Space asks again.
TEST_F(WorkspaceLibraryFocusTest, TheLocalCopysQuestionGivesTheKeysBackToItsAskerAsTheDesktopDeliversKeys)
{
    WorkspaceWindowDriver& window = showRecipes();
    const RecipeStoreSnapshot source = saved(u"Review"_s, u"# Goal\nReview it.\n"_s, RecipeContentKind::LiteralPrompt);
    const struct {
        const char* name;
        std::function<void(StyledButton& asks)> open;
    } openings[] = {
        {"Tab, Space",
         [](StyledButton& asks) {
             asks.setFocus(Qt::TabFocusReason);
             Desktop::key(Qt::Key_Space);
         }},
        {"a screen reader's focus action, Space",
         [](StyledButton& asks) {
             Desktop::screenReader(asks, QAccessibleActionInterface::setFocusAction());
             Desktop::key(Qt::Key_Space);
         }},
        {"a click",
         [](StyledButton& asks) {
             revealInScrollArea(asks);
             Desktop::click(asks);
         }},
    };
    const struct {
        const char* name;
        std::function<void(LocalPromptEditorView& sheet)> answer;
    } answers[] = {
        {"Space", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Space); }},
        {"Return", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Return); }},
        {"Escape", [](LocalPromptEditorView&) { Desktop::key(Qt::Key_Escape); }},
        {"a screen reader's press of Cancel",
         [](LocalPromptEditorView& sheet) { Desktop::screenReaderPress(*sheet.cancelConfirmationButton()); }},
    };
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(source));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    // The window manager gives the sheet the keys.
    Desktop::run([sheet] { QApplication::setActiveWindow(sheet); });
    const QString copy = state->localPromptEditor().session()->draft().candidate;
    const auto ask = [&](const auto& asker, const auto& opening, const auto& answer) {
        StyledButton* asks = asker.asker(*sheet);
        ASSERT_TRUE(asks && asks->isVisible() && asks->isEnabled());
        opening.open(*asks);
        ASSERT_TRUE(state->localPromptEditor().confirmation()) << "nothing asked";
        ASSERT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton())
            << "the keys go to " << describe(QApplication::focusWidget());

        answer.answer(*sheet);
        EXPECT_EQ(window.root().localPromptSheet(), sheet) << "the sheet went";
        ASSERT_FALSE(state->localPromptEditor().confirmation()) << "the question stays";
        ASSERT_TRUE(state->localPromptEditor().session());
        EXPECT_EQ(state->localPromptEditor().session()->draft().candidate, copy);
        EXPECT_EQ(QApplication::focusWidget(), asks) << "the keys go to " << describe(QApplication::focusWidget());

        Desktop::key(Qt::Key_Space);
        EXPECT_TRUE(state->localPromptEditor().confirmation()) << "Space did not ask again";
        EXPECT_EQ(QApplication::focusWidget(), sheet->cancelConfirmationButton())
            << "the keys go to " << describe(QApplication::focusWidget());
        Desktop::key(Qt::Key_Escape);
        ASSERT_FALSE(state->localPromptEditor().confirmation());
    };
    for (const auto& asker : kLocalCopyAskers) {
        for (const auto& opening : openings) {
            for (const auto& answer : answers) {
                SCOPED_TRACE(std::string(asker.name) + " by " + opening.name + ", answered by " + answer.name);
                ask(asker, opening, answer);
            }
        }
    }
}

TEST_F(WorkspaceLibraryFocusTest, OpenInWorkspacePutsTheCaretAtTheEndOfTheOpenedText)
{
    const QString text = u"Count the total lines across files"_s;
    const RecipeStoreSnapshot literal = saved(u"Count"_s, text, RecipeContentKind::LiteralPrompt);
    WorkspaceWindowDriver& window = showRecipes();
    state->sessionState().revisionEditor().select({3, 0});
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal));
    settleAll();
    LocalPromptEditorView* sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->openButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet->openButton(), Qt::Key_Space);
    settleAll();
    window.activate();
    WorkspaceRootDialogView* dialog = window.root().dialog();
    ASSERT_NE(dialog, nullptr) << "the edited session is replaced only when the user says so";
    dialog->actionButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog->actionButton(), Qt::Key_Return);
    settleAll();
    ASSERT_EQ(state->prompt(), text);
    ASSERT_TRUE(qobject_cast<SessionTextView*>(QApplication::focusWidget()));

    window.type(u"Z"_s);
    EXPECT_EQ(state->prompt(), text + u"Z"_s);

    // Edited again later, the copy opens in its candidate as ever, not on
    // the "Open in Workspace" that sent it away before.
    ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(literal));
    settleAll();
    sheet = window.root().localPromptSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sheet->candidateEditor())
        << "the keys go to " << describe(QApplication::focusWidget());
}

TEST_F(WorkspaceLibraryFocusTest, WhatASheetsActionSaysComesIntoItsView)
{
    WorkspaceWindowDriver& window = showRecipes();
    {
        SCOPED_TRACE("save-prompt sheet: a save refused for its name");
        ASSERT_TRUE(state->savePrompt().openNewSavedPrompt());
        settleAll();
        SavePromptView* sheet = window.root().savePromptSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        settleAll();
        ASSERT_TRUE(sheet->presentation().issue);
        QWidget* issue = shownLine(*sheet, *sheet->presentation().issue);
        ASSERT_NE(issue, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*issue));
        renderBothLooks(*sheet, u"save-prompt-refused-name-in-view"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        settleAll();
    }
    {
        SCOPED_TRACE("recipe editor: a revision saved elsewhere meanwhile");
        const RecipeStoreSnapshot recipe = saved(u"Triage"_s, u"Triage {{issue}}."_s);
        select(recipe);
        ASSERT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
        settleAll();
        RecipeEditorView* sheet = window.root().recipeEditorSheet();
        ASSERT_NE(sheet, nullptr);
        test::Reply<RecipeAppendResult> elsewhere;
        ASSERT_TRUE(store->appendRecipeRevision(recipe.recipe.id, recipe.revision.id, u"Triage {{issue}} now."_s, 1,
                                                RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt,
                                                test::kWorkspaceNow, elsewhere.callback()));
        settle(*store);
        sheet->primaryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->primaryButton(), Qt::Key_Space);
        settleAll();
        ASSERT_TRUE(state->recipeSheets().recipeEditor() && state->recipeSheets().recipeEditor()->issue());
        QWidget* conflict = nullptr;
        for (QWidget* line : sheet->findChildren<QWidget*>()) {
            if (line->isVisible() && line->accessibleName().startsWith(u"Recipe save error: "_s)) {
                conflict = line;
            }
        }
        ASSERT_NE(conflict, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*conflict));
        renderBothLooks(*sheet, u"recipe-editor-conflict-in-view"_s);
        QTest::keyClick(sheet, Qt::Key_Escape);
        settleAll();
    }
    const struct {
        const char* name;
        std::function<void(LocalPromptEditorView& sheet)> act;
        // How the answer starts, where the fixture decides it.
        std::optional<QString> answer;
    } localActions[] = {
        {"local prompt sheet: Copy Candidate",
         [](LocalPromptEditorView& sheet) {
             sheet.copyButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.copyButton(), Qt::Key_Space);
         },
         std::nullopt},
        {"local prompt sheet: Save as New Revision",
         [this](LocalPromptEditorView& sheet) {
             sheet.candidateEditor()->setFocus(Qt::TabFocusReason);
             QTest::keyClicks(sheet.candidateEditor(), u"Then again."_s);
             sheet.appendButton()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(sheet.appendButton(), Qt::Key_Space);
             settleAll();
             if (sheet.confirmButton()->isVisible()) {
                 QTest::keyClick(sheet.confirmButton(), Qt::Key_Space);
             }
         },
         u"Saved revision 2"_s},
    };
    for (const auto& action : localActions) {
        SCOPED_TRACE(action.name);
        const QString number = QString::number(&action - localActions);
        const QString text = u"# Goal\nReview it.\n# Steps\nRead it twice.\n"_s.repeated(3);
        ASSERT_TRUE(state->localPrompt().editSavedPromptCopy(
            saved(u"Review "_s + number, text, RecipeContentKind::LiteralPrompt)));
        settleAll();
        LocalPromptEditorView* sheet = window.root().localPromptSheet();
        ASSERT_NE(sheet, nullptr);
        action.act(*sheet);
        settleAll();
        ASSERT_TRUE(state->localPromptEditor().notice());
        EXPECT_TRUE(!action.answer || state->localPromptEditor().notice()->startsWith(*action.answer))
            << state->localPromptEditor().notice()->toStdString();
        QWidget* notice = shownLine(*sheet, *state->localPromptEditor().notice());
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(shownInItsScrollArea(*notice));
        test::keepRender(test::renderWidget(*sheet, sheet->size()),
                         u"local-prompt-answer-in-view-"_s + number);
        sheet->closeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->closeButton(), Qt::Key_Space);
        settleAll();
        ASSERT_EQ(window.root().localPromptSheet(), nullptr);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
