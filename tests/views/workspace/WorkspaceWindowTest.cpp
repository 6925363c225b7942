#include "components/DialogPlacement.h"
#include "components/KitTesting.h"
#include "components/KitText.h"
#include "components/Motion.h"
#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/ToastCenter.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceViews.h"
#include "foundation/ChildProcess.h"
#include "foundation/UserDefaults.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "components/AccessibleInterfaces.h"
#include "support/AccessibleTree.h"
#include "support/ProcessChecks.h"
#include "support/WidgetRendering.h"
#include "support/WindowClosing.h"
#include "views/settings/StorageStatusBanner.h"
#include "views/workspace/WorkspaceRootView.h"
#include "views/workspace/WorkspaceSidebar.h"
#include "views/workspace/WorkspaceStorageBar.h"
#include "views/workspace/WorkspaceSourceFocus.h"
#include "views/workspace/WorkspaceSymbols.h"
#include "views/workspace/WorkspaceToastView.h"
#include "views/workspace/WorkspaceWindowController.h"
#include "views/workspace/WorkspaceWindowReader.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/SavePromptView.h"
#include "views/workspace/splittests/SplitTestsJudgingView.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QMap>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::drainPostedEvents;

class WorkspaceWindowTest : public test::WorkspaceScreenTest {
protected:
    ~WorkspaceWindowTest() override
    {
        controller.reset();
        drainPostedEvents();
    }

    WorkspaceWindowController& makeController(WorkspaceState& workspace)
    {
        WorkspaceWindowController::Environment environment;
        environment.defaults = [this] {
            // A window made anew reads what the last one wrote.
            openedDefaults.reset();
            openedDefaults = UserDefaults::open(defaultsFile);
            return openedDefaults;
        };
        environment.toasts = &toasts;
        controller = std::make_unique<WorkspaceWindowController>(
            workspace, [] { return false; }, [](const ImprovementRecovery&) { return false; }, environment);
        return *controller;
    }

    // Shows the window and makes it the active one, as a click on it would.
    QWidget& showActive(WorkspaceWindowController& owner)
    {
        owner.show();
        QWidget& window = *owner.window();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(test::runEventLoopUntil([&] { return window.isActiveWindow(); }));
        return window;
    }

    void key(QWidget& window, Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, pressed, modifiers);
        drainPostedEvents();
    }

    void renderBothLooks(QWidget& widget, const QString& name, QSize size = {})
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(widget, appearance);
            const QImage image = test::renderWidget(widget, size);
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
    }

    QTemporaryDir defaultsFolder;
    QString defaultsFile = defaultsFolder.filePath(QStringLiteral("Scrivlet.conf"));
    // The defaults the last window made was given.
    std::shared_ptr<UserDefaults> openedDefaults;
    ToastCenter toasts{scheduler};
    std::unique_ptr<WorkspaceWindowController> controller;
};

TEST_F(WorkspaceWindowTest, TheSidebarListsFourSectionsOfEightScreensAndFollowsTheScreenShown)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    WorkspaceState& workspace = open();
    WorkspaceSidebar sidebar(workspace);

    QStringList titles;
    for (const KitText* title : sidebar.sectionTitles()) {
        titles << title->text();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("RUN"), QStringLiteral("LEARN"), QStringLiteral("CRAFT"),
                                   QStringLiteral("SETUP")}));
    QStringList rows;
    for (const WorkspaceSidebarRow* row : sidebar.rows()) {
        rows << row->text();
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Run"), QStringLiteral("Compare"), QStringLiteral("Split Tests"),
                                 QStringLiteral("Insights"), QStringLiteral("Task Defaults"),
                                 QStringLiteral("Prompt Workshop"), QStringLiteral("Recipes"),
                                 QStringLiteral("Providers")}));
    EXPECT_EQ(sidebar.width(), 200);
    EXPECT_TRUE(sidebar.row(WorkspaceScreen::Run)->isSelectedScreen());

    // A click shows the row's screen; a change made elsewhere moves the mark.
    sidebar.row(WorkspaceScreen::Tests)->click();
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Tests);
    EXPECT_TRUE(sidebar.row(WorkspaceScreen::Tests)->isSelectedScreen());
    workspace.setScreen(WorkspaceScreen::Insights);
    EXPECT_TRUE(sidebar.row(WorkspaceScreen::Insights)->isSelectedScreen());
    EXPECT_FALSE(sidebar.row(WorkspaceScreen::Tests)->isSelectedScreen());
    // Compare prepares its selection on every click.
    sidebar.row(WorkspaceScreen::Compare)->click();
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Compare);
    EXPECT_EQ(workspace.compare().compareSelection(), (QStringList{QStringLiteral("claude"), QStringLiteral("codex")}));

    // The Split Tests count follows the test verdicts, without a cap; other verdicts do not count.
    EXPECT_EQ(sidebar.row(WorkspaceScreen::Tests)->badgeCount(), std::nullopt);
    verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), std::nullopt, QStringLiteral("claude"),
                                             {QStringLiteral("codex")}, VerdictSource::Compare, false, clock.now()});
    EXPECT_EQ(sidebar.row(WorkspaceScreen::Tests)->badgeCount(), std::nullopt);
    for (int index = 0; index < 12; ++index) {
        verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), std::nullopt, QStringLiteral("claude"),
                                                 {QStringLiteral("codex")}, VerdictSource::BlindTest, true,
                                                 clock.now()});
    }
    EXPECT_EQ(sidebar.row(WorkspaceScreen::Tests)->badgeCount(), 12);
    EXPECT_EQ(sidebar.row(WorkspaceScreen::Run)->badgeCount(), std::nullopt);

    // The card names the agent the next Run uses, and the keys that choose another.
    EXPECT_EQ(sidebar.nextRunCard()->providerName()->text(), workspace.run().effectiveRunProvider().name);
    EXPECT_EQ(sidebar.nextRunCard()->hint()->text(), QStringLiteral("Ctrl+1\u20134: For this prompt"));
    workspace.run().selectProvider(QStringLiteral("codex"));
    drainPostedEvents();
    EXPECT_EQ(sidebar.nextRunCard()->providerName()->text(), Provider::byID(QStringLiteral("codex"))->name);

    workspace.setScreen(WorkspaceScreen::Tests);
    renderBothLooks(sidebar, QStringLiteral("workspace-sidebar"), QSize(200, 640));
}

// Counts the paints each watched widget gets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(const QList<WorkspaceSidebarRow*>& rows)
    {
        for (WorkspaceSidebarRow* row : rows) {
            row->installEventFilter(this);
        }
    }
    QMap<const QObject*, int> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
        }
        return false;
    }
};

TEST_F(WorkspaceWindowTest, OnlySidebarRowsWhoseLookChangedArePaintedAgain)
{
    install({QStringLiteral("claude")});
    WorkspaceState& workspace = open();
    WorkspaceSidebar sidebar(workspace);
    sidebar.resize(200, 640);
    sidebar.show();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return sidebar.isVisible(); }));
    drainPostedEvents();
    const auto paintedRows = [&](const std::function<void()>& change) {
        PaintCounter counter(sidebar.rows());
        change();
        drainPostedEvents();
        QList<WorkspaceScreen> painted;
        for (const WorkspaceSidebarRow* row : sidebar.rows()) {
            if (counter.paints.value(row) > 0) {
                painted << row->screen();
            }
        }
        return painted;
    };

    EXPECT_EQ(paintedRows([&] { workspace.setScreen(WorkspaceScreen::Insights); }),
              (QList<WorkspaceScreen>{WorkspaceScreen::Run, WorkspaceScreen::Insights}));
    // A change no row shows paints none; a new blind verdict changes the Split Tests badge.
    EXPECT_EQ(paintedRows([&] { workspace.run().selectProvider(QStringLiteral("claude")); }), QList<WorkspaceScreen>{});
    EXPECT_EQ(paintedRows([&] {
                  verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), std::nullopt, QStringLiteral("claude"),
                                                           {QStringLiteral("codex")}, VerdictSource::BlindTest, true,
                                                           clock.now()});
              }),
              QList<WorkspaceScreen>{WorkspaceScreen::Tests});
}

// Notes the frames a window paints and when a watched object goes.
class FrameOrder final : public QObject {
public:
    FrameOrder(QWidget& window, QObject& watched)
    {
        window.installEventFilter(this);
        connect(&watched, &QObject::destroyed, this, [this] { events << QStringLiteral("deleted"); });
    }
    QStringList events;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            events << QStringLiteral("frame");
        }
        return false;
    }
};

TEST_F(WorkspaceWindowTest, AScreenTakenDownGoesAfterTheNewScreensFrameAndDoesNothingUntilThen)
{
    install({QStringLiteral("claude")});
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    QWidget& window = showActive(owner);
    drainPostedEvents();
    QPointer<QWidget> run = owner.rootView()->screenView();
    ASSERT_TRUE(run);
    QWidget* part = run->findChild<QWidget*>();
    ASSERT_NE(part, nullptr);
    // Work the Run screen had queued for its next turn.
    int queuedRan = 0;
    QMetaObject::invokeMethod(run, [&queuedRan] { ++queuedRan; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(part, [&queuedRan] { ++queuedRan; }, Qt::QueuedConnection);
    FrameOrder order(window, *run);

    workspace.setScreen(WorkspaceScreen::Insights);
    ASSERT_TRUE(run) << "kept until the frame";
    EXPECT_FALSE(run->isVisible());
    EXPECT_FALSE(window.isAncestorOf(run));
    EXPECT_NE(owner.rootView()->screenView(), run.data());
    drainPostedEvents();
    EXPECT_TRUE(run.isNull());
    EXPECT_EQ(queuedRan, 0);
    // Frames after it (a focus ring placed once the layout's pass is over) are the new screen's.
    ASSERT_GE(order.events.size(), 2);
    EXPECT_EQ(order.events.first(2), (QStringList{QStringLiteral("frame"), QStringLiteral("deleted")}));
}

TEST_F(WorkspaceWindowTest, TheToastIsTintedByItsKind)
{
    const ToastCenter::Toast success{Uuid::generate(), QStringLiteral("Copied \u2014 Ctrl+V anywhere"),
                                     ToastCenter::ToastKind::Success, 2};
    const ToastCenter::Toast info{Uuid::generate(), QStringLiteral("<b>not bold</b>"), ToastCenter::ToastKind::Info, 2};
    WorkspaceToastView successView(success);
    WorkspaceToastView infoView(info);
    EXPECT_EQ(successView.tint(), ScrivletWorkspaceTheme::Colors::signal);
    EXPECT_EQ(successView.symbol()->name(), QStringLiteral("checkmark"));
    EXPECT_EQ(infoView.tint(), ScrivletWorkspaceTheme::Colors::synapse);
    EXPECT_EQ(infoView.symbol()->name(), QStringLiteral("info.circle"));
    EXPECT_EQ(infoView.message()->text(), QStringLiteral("<b>not bold</b>")) << "plain text";
    renderBothLooks(successView, QStringLiteral("workspace-toast-success"));
    renderBothLooks(infoView, QStringLiteral("workspace-toast-info"));
}

TEST_F(WorkspaceWindowTest, OneWindowAt1240By780ThatCtrlLHidesAndShowBringsBack)
{
    install({QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")});
    WorkspaceState& workspace = open(std::nullopt);
    WorkspaceWindowController& owner = makeController(workspace);
    EXPECT_EQ(owner.window(), nullptr) << "no window before the first show";

    QWidget& window = showActive(owner);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Scrivlet \u2014 Workspace"));
    EXPECT_EQ(window.size(), QSize(1240, 780));
    EXPECT_EQ(window.minimumSize(), QSize(1000, 640));
    EXPECT_TRUE(owner.isKeyMonitorInstalled());
    ASSERT_NE(owner.rootView(), nullptr);
    EXPECT_EQ(owner.rootView()->header()->height(), 38);
    EXPECT_EQ(owner.rootView()->headerHint()->text(), QStringLiteral("Open the palette from the Scrivlet tray menu."));
    EXPECT_EQ(owner.rootView()->storageBar()->title()->text(), QStringLiteral("Workspace Saved"));
    owner.show();
    EXPECT_EQ(owner.window(), &window) << "a second show brings the same window";
    // Keys go to the Run editor, not to the storage bar's first button.
    EXPECT_TRUE(qobject_cast<SessionTextView*>(QApplication::focusWidget()));

    // A blank prompt: Ctrl+Return runs nothing and never reaches the editor.
    key(window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(started.empty());
    // Ctrl+2 picks the second installed tool for this prompt.
    key(window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(workspace.run().selectedProviderID(), QStringLiteral("codex"));
    // Ctrl+L hides the window without closing it; show brings it back as it was.
    workspace.setScreen(WorkspaceScreen::Insights);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == owner.rootView()->screenView() || owner.rootView()->screenView()->isAncestorOf(focused))
        << "the focus went with the Run screen: it moves to the new one";
    key(window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(owner.isKeyMonitorInstalled());
    owner.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(owner.rootView()->sidebar()->row(WorkspaceScreen::Insights)->isSelectedScreen());

    // Closing only hides; the monitor goes and the next show puts exactly one back.
    window.close();
    EXPECT_FALSE(owner.isKeyMonitorInstalled());
    showActive(owner);
    EXPECT_TRUE(owner.isKeyMonitorInstalled());
    EXPECT_EQ(owner.window(), &window);

    // Keys of another window are never the Workspace's.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return other.isActiveWindow(); }));
    QTest::keyClick(&other, Qt::Key_L, Qt::ControlModifier);
    drainPostedEvents();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WorkspaceWindowTest, ShowingTheWindowAgainBringsTheSheetOpenOnItToTheFront)
{
    install({QStringLiteral("claude")});
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    showActive(owner);
    ASSERT_TRUE(workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    drainPostedEvents();
    RecipeEditorView* sheet = owner.rootView()->recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);

    // Another window comes to the front; a route from outside shows the
    // Workspace again, on another screen: the sheet it waits on comes first.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return other.isActiveWindow(); }));
    workspace.setScreen(WorkspaceScreen::Providers);
    owner.show();
    EXPECT_TRUE(test::runEventLoopUntil([&] { return sheet->isActiveWindow(); }));
    EXPECT_EQ(QApplication::activeWindow(), sheet);
}

TEST_F(WorkspaceWindowTest, EveryShortcutIsOffWhileADialogIsOpenOnTheWindow)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    QWidget& window = showActive(owner);

    // Text handed over while a session is held waits for the user's answer.
    auto& handoff = WorkspaceHandoffCoordinator::shared();
    const QString incoming = QStringLiteral("R\u00E9sum\u00E9 the build");
    ASSERT_EQ(handoff.open(QuickPromptHandoff{incoming, SessionProvenance::typed()}, workspace).kind,
              SessionOpenResult::Kind::RequiresReplacement);
    drainPostedEvents();
    WorkspaceRootDialogView* dialog = owner.rootView()->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->title(), QStringLiteral("Replace current workspace?"));
    EXPECT_TRUE(dialog->message().contains(
        QStringLiteral("(%1 bytes, 0 results, 0 running requests) with the copied prompt (18 bytes)")
            .arg(kPrompt.toUtf8().size())))
        << dialog->message().toStdString();

    // Ctrl+L and Ctrl+2 do nothing to the Workspace while the dialog is up.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    drainPostedEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(workspace.run().selectedProviderID(), std::nullopt);

    // Escape is Cancel: the session stays.
    QTest::keyClick(dialog, Qt::Key_Escape);
    drainPostedEvents();
    EXPECT_EQ(owner.rootView()->dialog(), nullptr);
    EXPECT_EQ(workspace.sessionState().pendingSessionOpen(), std::nullopt);
    EXPECT_EQ(workspace.prompt(), kPrompt);

    // Again, and Replace: the text becomes the session, on Run.
    workspace.setScreen(WorkspaceScreen::Recipes);
    ASSERT_EQ(handoff.open(QuickPromptHandoff{incoming, SessionProvenance::typed()}, workspace).kind,
              SessionOpenResult::Kind::RequiresReplacement);
    drainPostedEvents();
    dialog = owner.rootView()->dialog();
    ASSERT_NE(dialog, nullptr);
    // Return on the action, reached with Tab.
    dialog->actionButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog->actionButton(), Qt::Key_Return);
    drainPostedEvents();
    EXPECT_EQ(workspace.prompt(), incoming);
    EXPECT_EQ(workspace.screen(), WorkspaceScreen::Run);
    EXPECT_EQ(owner.rootView()->dialog(), nullptr);

    renderBothLooks(window, QStringLiteral("workspace-window"), QSize(1240, 780));
}

TEST_F(WorkspaceWindowTest, AConfirmationForAnOpeningThatChangedIsAskedAgainWithTheNewFigures)
{
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    showActive(owner);
    auto& handoff = WorkspaceHandoffCoordinator::shared();
    ASSERT_EQ(handoff.open(QuickPromptHandoff{QStringLiteral("New"), SessionProvenance::typed()}, workspace).kind,
              SessionOpenResult::Kind::RequiresReplacement);
    drainPostedEvents();
    const std::optional<Uuid> first = owner.rootView()->dialogID();
    ASSERT_TRUE(first);
    // The session is edited while the dialog is up.
    ASSERT_EQ(workspace.sessionState().setEditableText(QStringLiteral("\u00E9\u00E9\u00E9")), std::nullopt);
    owner.rootView()->confirmDialog(*first);
    drainPostedEvents();
    EXPECT_EQ(workspace.prompt(), QStringLiteral("\u00E9\u00E9\u00E9")) << "nothing replaced";
    const std::optional<Uuid> renewed = owner.rootView()->dialogID();
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    ASSERT_NE(owner.rootView()->dialog(), nullptr);
    EXPECT_TRUE(owner.rootView()->dialog()->message().contains(QStringLiteral("(6 bytes, 0 results")));
    // A press for the old dialog does nothing.
    owner.rootView()->confirmDialog(*first);
    EXPECT_EQ(owner.rootView()->dialogID(), renewed);
    owner.rootView()->confirmDialog(*renewed);
    drainPostedEvents();
    EXPECT_EQ(workspace.prompt(), QStringLiteral("New"));
}

// In a child this program starts with the screens its parent chose: shows the
// Workspace window over the user defaults file named by the variable, first
// moved to the frame to keep when one is given, then made afresh, and writes
// where the fresh window shows to the report file.
constexpr const char* kFrameChildVariable = "SCRIVLET_WORKSPACE_FRAME_DEFAULTS";
constexpr const char* kFrameToKeepVariable = "SCRIVLET_WORKSPACE_FRAME_KEEP";  // "x y width height"
constexpr const char* kFrameReportVariable = "SCRIVLET_WORKSPACE_FRAME_REPORT";

TEST_F(WorkspaceWindowTest, ChildShowsTheWindowOnItsScreens)
{
    if (!qEnvironmentVariableIsSet(kFrameChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    defaultsFile = qEnvironmentVariable(kFrameChildVariable);
    WorkspaceState& workspace = open();
    const QStringList keep = qEnvironmentVariable(kFrameToKeepVariable).split(u' ', Qt::SkipEmptyParts);
    if (keep.size() == 4) {
        makeController(workspace).show();
        controller->window()->setGeometry(QRect(keep[0].toInt(), keep[1].toInt(), keep[2].toInt(), keep[3].toInt()));
        drainPostedEvents();
        controller.reset();
    }
    makeController(workspace).show();
    drainPostedEvents();
    const QRect shown = controller->window()->geometry();
    QFile report(qEnvironmentVariable(kFrameReportVariable));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QStringLiteral("%1 %2 %3 %4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()).toUtf8());
}

// One run of the child above on `screens` (offscreen screens as the platform's
// configuration file has them) at `scale`; where the window showed.
std::optional<QRect> showInChild(const QTemporaryDir& folder, const QString& screens, const QString& keep,
                                 const QString& scale = QStringLiteral("1"))
{
    const QString configuration = folder.filePath(QStringLiteral("screens.json"));
    const QString report = folder.filePath(QStringLiteral("shown"));
    QFile::remove(report);
    QFile file(configuration);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("{\"screens\": [%1]}").arg(screens).toUtf8());
    file.close();
    Environment environment = currentEnvironment();
    environment.erase(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.erase(QStringLiteral("GTEST_SHARD_INDEX"));
    environment[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen:configfile=") + configuration;
    environment[QStringLiteral("QT_SCALE_FACTOR")] = scale;
    environment[QString::fromLatin1(kFrameChildVariable)] = folder.filePath(QStringLiteral("Scrivlet.conf"));
    environment[QString::fromLatin1(kFrameToKeepVariable)] = keep;
    environment[QString::fromLatin1(kFrameReportVariable)] = report;
    const ChildCommand command{QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--gtest_filter=WorkspaceWindowTest.ChildShowsTheWindowOnItsScreens")},
                               environment,
                               {}};
    auto child = ChildProcess::launch(command, {});
    EXPECT_TRUE(child.has_value());
    if (!child) {
        return std::nullopt;
    }
    const auto ended = (*child)->waitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(ended && ended->isExit(0));
    QFile shown(report);
    if (!shown.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the child reported nothing";
        return std::nullopt;
    }
    const QList<QByteArray> numbers = shown.readAll().split(' ');
    if (numbers.size() != 4) {
        return std::nullopt;
    }
    return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
}

// Its frame is kept in the user defaults and, as far as the screens there are
// then allow, it comes back there. The offscreen platform draws a frame of 2
// points (1 at twice the scale) around the window.
TEST(WorkspaceWindowFrame, AMovedWindowReopensAtItsFrameAsFarAsTheScreensAllow)
{
    const QString laptop = QStringLiteral(R"({"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080})");
    const QString right = QStringLiteral(R"({"name": "B", "x": 1920, "y": 0, "width": 1920, "height": 1080})");
    const QString both = laptop + u',' + right;
    const QString smaller = QStringLiteral(R"({"name": "A", "x": 0, "y": 0, "width": 1600, "height": 900})");
    struct Case {
        const char* name;
        QString keptOn;
        QString keep;
        QString shownOn;
        QString scale;
        QRect shown;
    };
    const Case cases[] = {
        {"where it was", both, QStringLiteral("37 52 1100 700"), both, QStringLiteral("1"), QRect(37, 52, 1100, 700)},
        {"the second screen gone: onto the first", both, QStringLiteral("2000 100 1100 700"), laptop,
         QStringLiteral("1"), QRect(818, 100, 1100, 700)},
        {"a smaller screen: shrunk to it", laptop, QStringLiteral("100 80 1598 975"), smaller, QStringLiteral("1"),
         QRect(2, 2, 1596, 896)},
        // 960 × 540 at twice the scale, smaller than the Workspace's minimum:
        // the minimum gives way and the window fills the screen's free area.
        {"twice the scale: the whole screen, nothing out of reach", laptop, QStringLiteral("100 80 1598 975"), laptop,
         QStringLiteral("2"), QRect(1, 1, 958, 538)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QTemporaryDir folder;
        ASSERT_TRUE(showInChild(folder, item.keptOn, item.keep).has_value());
        EXPECT_EQ(showInChild(folder, item.shownOn, QString(), item.scale), item.shown);
    }
}

// A frame only fitted to a smaller screen is not kept over the user's own:
// when the larger screen is back, so is the frame chosen there.
TEST(WorkspaceWindowFrame, AFrameFittedToASmallerScreenLeavesTheKeptOneForTheLargerScreen)
{
    const QString laptop = QStringLiteral(R"({"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080})");
    QTemporaryDir folder;
    ASSERT_TRUE(showInChild(folder, laptop, QStringLiteral("100 80 1598 975")).has_value());
    EXPECT_EQ(showInChild(folder, laptop, QString(), QStringLiteral("2")), QRect(1, 1, 958, 538));
    EXPECT_EQ(showInChild(folder, laptop, QString()), QRect(100, 80, 1598, 975));
}

// A frame kept on a larger screen than the one there is now: the window
// comes back inside the screen's free area, shrunk as far as needed, its
// minimum unchanged on a screen that holds it.
TEST_F(WorkspaceWindowTest, AFrameKeptOnALargerScreenOpensInsideThisOne)
{
    WorkspaceState& workspace = open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.width(), WorkspaceWindowController::kMinimumWidth);
    ASSERT_GT(area.height(), WorkspaceWindowController::kMinimumHeight);
    {
        QWidget earlier;
        earlier.setGeometry(QRect(area.x() + 100, area.y() + 80, area.width() + 400, area.height() + 300));
        QSettings kept(defaultsFile, QSettings::IniFormat);
        kept.setValue(WorkspaceWindowController::frameKey(), earlier.saveGeometry());
    }
    WorkspaceWindowController& owner = makeController(workspace);
    owner.show();
    drainPostedEvents();
    EXPECT_EQ(owner.window()->frameGeometry(), area) << "moved in and shrunk to the screen";
    EXPECT_EQ(owner.window()->minimumSize(),
              QSize(WorkspaceWindowController::kMinimumWidth, WorkspaceWindowController::kMinimumHeight));
}

// The whole frame (title bar and borders included) in a frame kept by Qt's
// geometry save: the first rectangle after its magic number and version.
QRect keptWholeFrame(const QByteArray& kept)
{
    QDataStream stream(kept);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    stream >> magic >> major >> minor >> frame;
    return magic == 0x1D9D0CB ? frame : QRect();
}

// Set in a child that shows the Workspace on the screen its parent chose.
constexpr const char* kEveryShowingChildVariable = "SCRIVLET_WORKSPACE_EVERY_SHOWING";

// However the window went away (closed as the window manager closes it,
// hidden by Ctrl+L, or with the whole application), it comes back with the
// frame kept in the user defaults, and that frame lies inside the screen's
// free area: a close does not lower it by its title bar. The offscreen
// platform's frame stands for a window manager's that is there only once the
// window manager has mapped the window, and gone when it is unmapped, as on
// X11.
TEST_F(WorkspaceWindowTest, EveryShowingShowsTheKeptFrameInsideTheScreen)
{
    if (!qEnvironmentVariableIsSet(kEveryShowingChildVariable)) {
        for (const QSize screen : {QSize(960, 540), QSize(1024, 600), QSize(1920, 1080)}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen.width()).arg(screen.height()).toStdString());
            test::expectPassesOnScreenInChild(
                QStringLiteral("WorkspaceWindowTest.EveryShowingShowsTheKeptFrameInsideTheScreen"),
                kEveryShowingChildVariable, screen, 1, std::chrono::seconds(120));
        }
        return;
    }
    // The window the window manager has mapped, and framed.
    const QWindow* mapped = nullptr;
    setWindowManagerPartSource([&mapped](const QWindow& window) {
        return &window == mapped && window.isVisible() ? window.frameMargins() : QMargins();
    });
    const auto platformPart = qScopeGuard([] { setWindowManagerPartSource({}); });
    WorkspaceState& workspace = open();
    const auto settle = [] {
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
    };
    const auto text = [](const QRect& frame) {
        return QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    };
    // The whole frame of the window as last shown.
    QRect shown;
    const auto showAgain = [&] {
        if (!controller) {
            makeController(workspace);
        }
        controller->show();
        settle();
        QWidget& window = *controller->window();
        ASSERT_TRUE(window.isVisible());
        // The window manager frames the window it mapped, which moves it.
        mapped = window.windowHandle();
        QMoveEvent framed(window.pos(), window.pos());
        QCoreApplication::sendEvent(&window, &framed);
        settle();
        const QRect frame = window.frameGeometry();
        ASSERT_NE(frame, window.geometry()) << "the platform draws a frame round the window";
        EXPECT_TRUE(window.screen()->availableGeometry().contains(frame)) << text(frame).toStdString();
        if (shown.isValid()) {
            EXPECT_EQ(text(frame), text(shown)) << "shown again where it was left";
        }
        shown = frame;
    };
    const struct {
        const char* name;
        std::function<void()> goAway;
    } ways[] = {
        {"closed as the window manager closes it", [&] { test::closeFromWindowManager(*controller->window()); }},
        {"closed a second time", [&] { test::closeFromWindowManager(*controller->window()); }},
        {"closed a third time", [&] { test::closeFromWindowManager(*controller->window()); }},
        {"hidden", [&] { controller->window()->hide(); }},
        {"the application ended",
         [&] {
             controller.reset();
             openedDefaults.reset();
         }},
        {"closed after a restart", [&] { test::closeFromWindowManager(*controller->window()); }},
    };
    showAgain();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.goAway();
        mapped = nullptr;
        settle();
        const auto defaults = openedDefaults ? openedDefaults : UserDefaults::open(defaultsFile);
        EXPECT_EQ(text(keptWholeFrame(defaults->value(WorkspaceWindowController::frameKey()).toByteArray())),
                  text(shown))
            << "the frame kept is the one shown";
        showAgain();
    }
}

// A defaults file kept as it is says so in the storage warnings, and no
// frame is saved over it, until Reset with Backup moves it aside.
TEST_F(WorkspaceWindowTest, AKeptDefaultsFileIsShownUntilResetWithABackup)
{
    const QByteArray damaged = "[General]\nrepositoryQuestion.library.v1=@ByteArray(kept)\n[Workspace\n";
    const auto bytesAt = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        QFile file(defaultsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    owner.show();
    drainPostedEvents();
    StorageStatusBanner* banner = owner.rootView()->storageWarnings()->defaultsBanner();
    EXPECT_TRUE(banner->isVisibleTo(owner.window()));
    EXPECT_TRUE(banner->guidanceText()->text().contains(defaultsFile));
    owner.saveFrame();
    owner.windowWillClose();
    EXPECT_EQ(bytesAt(defaultsFile), damaged);

    ASSERT_NE(banner->actionButton(), nullptr);
    EXPECT_EQ(banner->actionButton()->title(), QStringLiteral("Reset with Backup"));
    banner->actionButton()->click();
    drainPostedEvents();
    EXPECT_FALSE(banner->isVisibleTo(owner.window()));
    const QStringList backups =
        QDir(defaultsFolder.path()).entryList({QStringLiteral("Scrivlet.conf.backup-*")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(bytesAt(defaultsFolder.filePath(backups.first())), damaged);
    owner.saveFrame();
    owner.windowWillClose();
    const QSettings kept(defaultsFile, QSettings::IniFormat);
    EXPECT_FALSE(kept.value(WorkspaceWindowController::frameKey()).toByteArray().isEmpty());
    EXPECT_EQ(kept.value(QStringLiteral("repositoryQuestion.library.v1")).toByteArray(), QByteArray("kept"));
}

// On a screen smaller than the Workspace's minimum (a 1280 x 800 screen at
// twice the scale) the window gives way, its minimum capped as keepOnScreen
// caps it, and only the screen scrolls: the header, the storage bar with its
// buttons and the sidebar stay in view, and a screen chosen low in the
// sidebar opens with its title in view, wherever the last one was scrolled.
TEST_F(WorkspaceWindowTest, BelowItsMinimumOnlyTheScreenScrolls)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    WorkspaceState& workspace = open();
    WorkspaceWindowController& owner = makeController(workspace);
    QWidget& window = showActive(owner);
    const QSize room(636, 372);  // 640 x 400 less the window manager's part
    window.setMinimumSize(window.minimumSize().boundedTo(room));
    window.resize(room);
    for (int round = 0; round < 3; ++round) {
        drainPostedEvents();
    }
    ASSERT_EQ(window.size(), room);
    WorkspaceRootView& root = *owner.rootView();
    const auto inView = [&](const QWidget& part) {
        return window.rect().contains(QRect(part.mapTo(&window, QPoint()), part.size()));
    };
    EXPECT_TRUE(inView(*root.header()));
    EXPECT_TRUE(inView(*root.storageBar()));
    for (const QAbstractButton* button : root.storageBar()->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window)) {
            EXPECT_TRUE(inView(*button)) << button->text().toStdString();
        }
    }
    for (const WorkspaceScreen screen : {WorkspaceScreen::Providers, WorkspaceScreen::Recipes, WorkspaceScreen::Run}) {
        SCOPED_TRACE(label(screen).toStdString());
        // The screen shown scrolled to its end.
        QScrollBar* scroll = root.contentArea()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        // Its row, given the keys as Tab would, and then chosen.
        WorkspaceSidebarRow* row = root.sidebar()->row(screen);
        ASSERT_NE(row, nullptr);
        row->setFocus(Qt::TabFocusReason);
        drainPostedEvents();
        EXPECT_TRUE(inView(*row));
        row->click();
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
        }
        ASSERT_EQ(workspace.screen(), screen);
        EXPECT_TRUE(inView(*root.header()));
        EXPECT_TRUE(inView(*root.storageBar()));
        auto* header = root.screenView()->findChild<WorkspaceScreenHeader*>();
        ASSERT_NE(header, nullptr);
        const QWidget& title = *header->title();
        EXPECT_TRUE(inView(title)) << "title at " << title.mapTo(&window, QPoint()).y() << ", scrolled by "
                                   << scroll->value();
        // The screen takes the window's width, so what sits at its right edge is in view too.
        for (const QAbstractButton* button : header->parentWidget()->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(&window) && button->mapTo(header->parentWidget(), QPoint()).y() <= header->y()) {
                EXPECT_LE(button->mapTo(&window, QPoint(button->width(), 0)).x(), window.width())
                    << button->text().toStdString();
            }
        }
    }
}

// The sidebar's area in the root view: the scroll area round the sidebar.
QScrollArea* sidebarArea(WorkspaceRootView& root)
{
    return root.findChild<QScrollArea*>(QStringLiteral("workspaceSidebarArea"));
}

// A window shorter than the sidebar (a 960 x 540 screen less the window
// manager's title bar) shows a scroll bar beside its rows, as the screen area
// does, over none of them: scrolled by it to its end, the sidebar shows its
// last row and the next-run card whole. A window tall enough shows no bar.
TEST_F(WorkspaceWindowTest, ASidebarShorterThanItsContentShowsThatItScrolls)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    WorkspaceState& workspace = open();
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    ScrivletTheme::applyToWindow(root, Appearance::Light);
    root.setAutoFillBackground(true);
    root.show();
    QScrollArea* area = sidebarArea(root);
    ASSERT_NE(area, nullptr);
    struct Case {
        QSize size;
        bool scrolls;
    };
    for (const Case& c : {Case{QSize(958, 515), true}, Case{QSize(1240, 780), false}}) {
        const std::string name = std::to_string(c.size.width()) + " x " + std::to_string(c.size.height());
        root.resize(c.size);
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
        }
        QScrollBar* bar = nullptr;
        for (QScrollBar* candidate : area->findChildren<QScrollBar*>()) {
            bar = candidate->isVisible() ? candidate : bar;
        }
        ASSERT_EQ(bar != nullptr, c.scrolls) << name;
        // In the area's coordinates: the bar stands over the viewport's edge.
        const auto inArea = [area](const QWidget& part) { return QRect(part.mapTo(area, QPoint()), part.size()); };
        const QRect shown = inArea(*area->viewport());
        if (bar) {
            const QRect barRect = inArea(*bar);
            EXPECT_TRUE(shown.contains(barRect)) << name << ": in the sidebar's column";
            EXPECT_EQ(bar->orientation(), Qt::Vertical) << name;
            EXPECT_GT(bar->maximum(), 0) << name;
            QList<QWidget*> parts{root.sidebar()->nextRunCard()};
            for (WorkspaceSidebarRow* row : root.sidebar()->rows()) {
                parts << row;
            }
            for (QWidget* part : parts) {
                EXPECT_FALSE(inArea(*part).intersects(barRect)) << name << ": " << part->accessibleName().toStdString();
            }
            bar->setValue(bar->maximum());
            drainPostedEvents();
        }
        for (QWidget* part : {static_cast<QWidget*>(root.sidebar()->row(WorkspaceScreen::Providers)),
                              static_cast<QWidget*>(root.sidebar()->nextRunCard())}) {
            EXPECT_TRUE(shown.contains(inArea(*part))) << name << ": " << part->metaObject()->className();
        }
        renderBothLooks(root, QStringLiteral("workspace-sidebar-%1x%2").arg(c.size.width()).arg(c.size.height()),
                        c.size);
        if (bar) {
            bar->setValue(0);
        }
    }
}

// A screen that would overflow its area sideways by a few pixels is laid out
// at the area's width without a sideways scroll bar; a screen much wider than
// its area still scrolls sideways. Task Defaults and Run are each given a
// window a few pixels narrower than they need, and one far narrower.
TEST_F(WorkspaceWindowTest, AScreenWithinAFewPixelsOfItsAreaShowsNoSidewaysBar)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    auto session = PromptSession::create(kPrompt, SessionProvenance::typed(), Uuid::generate(), clock.now());
    ASSERT_TRUE(session);
    session->editRevision = 27;
    folder.put(kSessionPath, PromptSessionEnvelope(*session, 1).boundedData()->data);
    WorkspaceState& workspace = build(true);
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    ScrivletTheme::applyToWindow(root, Appearance::Light);
    root.setAutoFillBackground(true);
    root.show();
    const auto settle = [] {
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
    };
    struct Case {
        WorkspaceScreen screen;
        int over;
        bool scrollsSideways;
    };
    const std::vector<Case> cases = {
        {WorkspaceScreen::Defaults, 3, false},
        {WorkspaceScreen::Run, 5, false},
        {WorkspaceScreen::Defaults, 60, true},
        {WorkspaceScreen::Run, 80, true},
    };
    for (const Case& c : cases) {
        const std::string name = label(c.screen).toStdString() + " over by " + std::to_string(c.over);
        workspace.setScreen(c.screen);
        root.resize(958, 515);
        settle();
        QScrollArea* area = root.contentArea();
        QWidget* screen = area->widget();
        ASSERT_NE(screen, nullptr) << name;
        // The window's width beside the area, and what the screen needs.
        const int beside = root.width() - area->viewport()->width();
        const int needs = screen->layout()->totalMinimumSize().width();
        root.resize(needs + beside - c.over, 515);
        settle();
        const int overflow = screen->layout()->totalMinimumSize().width() - area->viewport()->width();
        EXPECT_GT(overflow, 0) << name << ": the case is one of overflow";
        EXPECT_EQ(area->horizontalScrollBar()->isVisible(), c.scrollsSideways) << name << ", over by " << overflow;
        if (!c.scrollsSideways) {
            EXPECT_EQ(screen->width(), area->viewport()->width()) << name;
        }
        test::keepRender(
            test::renderWidget(root, root.size()),
            QStringLiteral("workspace-sideways-%1-%2").arg(label(c.screen)).arg(c.over).replace(u' ', u'-'));
    }
}

// Run's "Editable revision · N" row wraps as the result
// card's buttons do, so a three-digit (or longer) revision keeps the screen
// within the Workspace's width at 960 x 540: no sideways scroll bar, every
// button of the row whole and inside the view, in both looks.
TEST_F(WorkspaceWindowTest, TheRunRevisionRowWrapsRatherThanWidenTheScreen)
{
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    for (const int revision : {7, 123, 123456}) {
        SCOPED_TRACE(revision);
        auto session = PromptSession::create(kPrompt, SessionProvenance::typed(), Uuid::generate(), clock.now());
        ASSERT_TRUE(session);
        session->editRevision = revision;
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        folder.put(kSessionPath, PromptSessionEnvelope(*session, 1).boundedData()->data);
        WorkspaceState& workspace = build(true);
        workspace.setScreen(WorkspaceScreen::Run);
        for (const Appearance appearance : test::kAppearances) {
            WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
            ScrivletTheme::applyToWindow(root, appearance);
            root.setAutoFillBackground(true);
            root.resize(958, 515);
            root.show();
            for (int round = 0; round < 4; ++round) {
                drainPostedEvents();
            }
            QScrollArea* area = root.contentArea();
            QWidget* screen = area->widget();
            ASSERT_NE(screen, nullptr);
            auto* label = screen->findChild<KitText*>(QStringLiteral("runRevisionLabel"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QStringLiteral("Editable revision \u00B7 ") + QString::number(revision));
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
                << "the screen needs " << screen->layout()->totalMinimumSize().width() << " of "
                << area->viewport()->width();
            EXPECT_LE(screen->layout()->totalMinimumSize().width(), area->viewport()->width())
                << "laid out within the view, not squeezed into it";
            EXPECT_LE(screen->width(), area->viewport()->width());
            EXPECT_TRUE(test::cutAtTheRight(*area).isEmpty())
                << test::cutAtTheRight(*area).join(QStringLiteral(", ")).toStdString();
            auto* row = screen->findChild<QWidget*>(QStringLiteral("runRevisionActions"));
            ASSERT_NE(row, nullptr);
            for (const StyledButton* button : row->findChildren<StyledButton*>()) {
                if (button->isVisibleTo(row)) {
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->title().toStdString();
                    EXPECT_TRUE(row->rect().contains(QRect(button->mapTo(row, QPoint()), button->size())))
                        << button->title().toStdString() << " outside its row";
                }
            }
            EXPECT_EQ(test::textsNotWhole(*row), QStringList());
            test::keepRender(test::renderWidget(root, root.size()), QStringLiteral("workspace-run-revision-%1-%2")
                                                                        .arg(revision)
                                                                        .arg(test::appearanceName(appearance)));
        }
    }
}

// Compare with every tool not signed in, in the window a
// 960 x 540 and a 1024 x 600 screen leave it (and at its own size): each
// column's sign-in box shows its sentence whole, wrapped in the column, its
// "Reconnect" whole and its note whole beside or under it, in both looks.
TEST_F(WorkspaceWindowTest, CompareSignInBoxesShowWholeOnSmallScreens)
{
    install({QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")});
    for (const QSize size : {QSize(958, 515), QSize(1022, 575), QSize(1240, 780)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        started.clear();
        WorkspaceState& workspace = open();
        workspace.compare().prepareCompareSelection();
        workspace.compare().startCompare();
        ASSERT_EQ(started.size(), 3U);
        for (const Started& each : std::vector<Started>(started)) {
            each.sink(WorkspaceEvents::Failed{each.operation.requestID, WorkspaceFailure::authentication()});
        }
        workspace.setScreen(WorkspaceScreen::Compare);
        for (const Appearance appearance : test::kAppearances) {
            WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
            ScrivletTheme::applyToWindow(root, appearance);
            root.setAutoFillBackground(true);
            root.resize(size);
            root.show();
            for (int round = 0; round < 4; ++round) {
                drainPostedEvents();
            }
            QScrollArea* area = root.contentArea();
            ASSERT_NE(area->widget(), nullptr);
            const QList<QWidget*> panels =
                area->widget()->findChildren<QWidget*>(QStringLiteral("compareFailurePanel"));
            ASSERT_EQ(panels.size(), 3);
            for (QWidget* panel : panels) {
                EXPECT_EQ(test::textsNotWhole(*panel), QStringList());
                const auto* reconnect = panel->findChild<StyledButton*>();
                ASSERT_NE(reconnect, nullptr);
                EXPECT_EQ(reconnect->title(), QStringLiteral("Reconnect"));
                EXPECT_GE(reconnect->width(), reconnect->sizeHint().width()) << "its title cut";
                for (const QWidget* part : panel->findChildren<QWidget*>()) {
                    if (part->isVisibleTo(panel)) {
                        EXPECT_TRUE(panel->rect().contains(QRect(part->mapTo(panel, QPoint()), part->size())))
                            << part->metaObject()->className() << " reaches out of its box";
                    }
                }
                QWidget* column = panel->parentWidget();
                EXPECT_TRUE(column->rect().contains(QRect(panel->mapTo(column, QPoint()), panel->size())))
                    << "the box reaches out of its column";
            }
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            drainPostedEvents();
            test::keepRender(test::renderWidget(root, root.size()),
                             QStringLiteral("workspace-compare-sign-in-%1x%2-%3")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(test::appearanceName(appearance)));
        }
    }
}

// Set in a child that opens Save as Prompt on the screen its parent chose.
constexpr const char* kSaveSheetChildVariable = "SCRIVLET_SAVE_SHEET_SCREEN";

// Run's "Save as Prompt", pressed under an answer, opens
// its sheet centred over the Workspace the first time and every time after,
// on a screen smaller than the sheet (960 x 540, 1024 x 600) and on one that
// holds it whole, its frame inside the screen.
TEST_F(WorkspaceWindowTest, SaveAsPromptOpensCentredOverTheWorkspaceEachTime)
{
    if (!qEnvironmentVariableIsSet(kSaveSheetChildVariable)) {
        for (const QSize screen : {QSize(960, 540), QSize(1024, 600), QSize(1920, 1080)}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen.width()).arg(screen.height()).toStdString());
            test::expectPassesOnScreenInChild(
                QStringLiteral("WorkspaceWindowTest.SaveAsPromptOpensCentredOverTheWorkspaceEachTime"),
                kSaveSheetChildVariable, screen, 1, std::chrono::seconds(120));
        }
        return;
    }
    install({QStringLiteral("claude")});
    WorkspaceState& workspace = open();
    workspace.setScreen(WorkspaceScreen::Run);
    WorkspaceWindowController& owner = makeController(workspace);
    QWidget& window = showActive(owner);
    const QRect free = window.screen()->availableGeometry();
    for (int round = 0; round < 4; ++round) {
        drainPostedEvents();
    }
    for (const char* time : {"the first time", "the second time", "the third time"}) {
        SCOPED_TRACE(time);
        started.clear();
        workspace.run().startRun();
        ASSERT_FALSE(started.empty());
        for (const Started& each : std::vector<Started>(started)) {
            each.sink(WorkspaceEvents::Completed{each.operation.requestID, QStringLiteral("An answer."), 900});
        }
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
        StyledButton* save = nullptr;
        for (StyledButton* button : window.findChildren<StyledButton*>()) {
            if (button->title() == QStringLiteral("Save as Prompt") && button->isVisibleTo(&window)) {
                save = button;
            }
        }
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
        SavePromptView* sheet = owner.rootView()->savePromptSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisible());
        const QRect frame = sheet->frameGeometry();
        const QRect under = window.frameGeometry();
        EXPECT_LE(std::abs(frame.center().x() - under.center().x()), 1)
            << "the sheet at x " << frame.x() << ", " << frame.width() << " wide, over the Workspace at x "
            << under.x() << ", " << under.width() << " wide";
        EXPECT_TRUE(free.contains(frame)) << "the sheet at " << frame.x() << "," << frame.y() << " " << frame.width()
                                          << "x" << frame.height() << " on a free area " << free.width() << "x"
                                          << free.height();
        if (frame.height() < free.height()) {
            EXPECT_LE(std::abs(frame.center().y() - under.center().y()), 1) << "centred up and down too";
        }
        QTest::keyClick(sheet, Qt::Key_Escape);
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
        ASSERT_EQ(owner.rootView()->savePromptSheet(), nullptr) << "Escape closes it";
    }
}

// On a 960 x 540 screen (the window 958 x 515 there) every screen, in each
// of its states, fits the Workspace's width: a row of buttons goes on onto a
// new line before the screen scrolls sideways, and no button's title is cut.
TEST_F(WorkspaceWindowTest, OnASmallScreenEveryScreenInEveryStateFitsWithoutScrollingSideways)
{
    const QString claude = QStringLiteral("claude");
    const QString codex = QStringLiteral("codex");
    const QString answer = QStringLiteral("A line of the answer, long enough to wrap in the card's column.\n").repeated(4);
    const QString coachReply = QStringLiteral(
        R"({"score":62,"suggestions":[{"id":"stack","title":"Paste the full trace","addition":"Include the full )"
        R"(stack trace.","why":"The coach cannot see where it fails.","delta":12}]})");
    // Ends every request started so far, each the same way.
    const auto completeAll = [&] {
        for (const Started& each : std::vector<Started>(started)) {
            each.sink(WorkspaceEvents::Completed{each.operation.requestID, answer, 1'400});
        }
    };
    const auto failAll = [&](const WorkspaceFailure& failure) {
        for (const Started& each : std::vector<Started>(started)) {
            each.sink(WorkspaceEvents::Failed{each.operation.requestID, failure});
        }
    };
    const auto splitTest = [&](WorkspaceState& workspace) {
        workspace.splitTests().beginTestSetup();
        workspace.splitTests().setTestAID(claude);
        workspace.splitTests().setTestBID(codex);
        workspace.splitTests().startTest();
    };
    struct Case {
        const char* name;
        WorkspaceScreen screen;
        std::function<void(WorkspaceState&)> reach;
    };
    const std::vector<Case> cases = {
        {"Run, empty", WorkspaceScreen::Run, [](WorkspaceState&) {}},
        {"Run, running", WorkspaceScreen::Run, [](WorkspaceState& workspace) { workspace.run().startRun(); }},
        {"Run, completed", WorkspaceScreen::Run,
         [&](WorkspaceState& workspace) {
             workspace.run().startRun();
             completeAll();
         }},
        {"Run, failed", WorkspaceScreen::Run,
         [&](WorkspaceState& workspace) {
             workspace.run().startRun();
             failAll(WorkspaceFailure::processExit(2, QStringLiteral("Error: the tool stopped.")));
         }},
        {"Run, with a sign-in to recover", WorkspaceScreen::Run,
         [&](WorkspaceState& workspace) {
             workspace.run().startRun();
             failAll(WorkspaceFailure::authentication());
         }},
        {"Compare, empty", WorkspaceScreen::Compare,
         [](WorkspaceState& workspace) { workspace.compare().prepareCompareSelection(); }},
        {"Compare, running", WorkspaceScreen::Compare,
         [](WorkspaceState& workspace) {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
         }},
        {"Compare, completed", WorkspaceScreen::Compare,
         [&](WorkspaceState& workspace) {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
             completeAll();
         }},
        {"Compare, failed", WorkspaceScreen::Compare,
         [&](WorkspaceState& workspace) {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
             failAll(WorkspaceFailure::processExit(2));
         }},
        // The tools not signed in: each column's sign-in box.
        {"Compare, with a sign-in to recover", WorkspaceScreen::Compare,
         [&](WorkspaceState& workspace) {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
             failAll(WorkspaceFailure::authentication());
         }},

        {"Split Tests, empty", WorkspaceScreen::Tests, [](WorkspaceState&) {}},
        {"Split Tests, set up", WorkspaceScreen::Tests,
         [](WorkspaceState& workspace) { workspace.splitTests().beginTestSetup(); }},
        {"Split Tests, running", WorkspaceScreen::Tests, splitTest},
        {"Split Tests, completed", WorkspaceScreen::Tests,
         [&](WorkspaceState& workspace) {
             splitTest(workspace);
             completeAll();
         }},
        {"Split Tests, judged", WorkspaceScreen::Tests,
         [&](WorkspaceState& workspace) {
             splitTest(workspace);
             completeAll();
             workspace.splitTests().judgeTest(QStringLiteral("A"));
         }},
        {"Split Tests, failed", WorkspaceScreen::Tests,
         [&](WorkspaceState& workspace) {
             splitTest(workspace);
             failAll(WorkspaceFailure::processExit(2));
         }},
        {"Workshop, empty", WorkspaceScreen::Workshop, [](WorkspaceState&) {}},
        {"Workshop, running", WorkspaceScreen::Workshop,
         [](WorkspaceState& workspace) { workspace.workshop().requestCoach(false); }},
        {"Workshop, completed", WorkspaceScreen::Workshop,
         [&](WorkspaceState& workspace) {
             workspace.workshop().requestCoach(false);
             for (const Started& each : std::vector<Started>(started)) {
                 each.sink(WorkspaceEvents::Completed{each.operation.requestID, coachReply, 900});
             }
         }},
        {"Workshop, failed", WorkspaceScreen::Workshop,
         [&](WorkspaceState& workspace) {
             workspace.workshop().requestCoach(false);
             failAll(WorkspaceFailure::processExit(2));
         }},
        {"Insights, empty", WorkspaceScreen::Insights, [](WorkspaceState&) {}},
        {"Insights, with verdicts", WorkspaceScreen::Insights,
         [&](WorkspaceState&) {
             for (int index = 0; index < 4; ++index) {
                 verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), TaskKind::Debugging, claude, {codex},
                                                          VerdictSource::Compare, false, clock.now()});
             }
         }},
        {"Task Defaults", WorkspaceScreen::Defaults, [](WorkspaceState&) {}},
        {"Recipes", WorkspaceScreen::Recipes, [](WorkspaceState&) {}},
        {"Providers", WorkspaceScreen::Providers, [](WorkspaceState&) {}},
        {"Providers, with a sign-in to recover", WorkspaceScreen::Providers,
         [&](WorkspaceState& workspace) {
             workspace.run().startRun();
             failAll(WorkspaceFailure::authentication());
         }},
    };
    install({claude, codex, QStringLiteral("gemini")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        const bool empty = std::string_view(c.name) == "Run, empty";
        WorkspaceState& workspace = open(empty ? std::nullopt : std::optional(kPrompt));
        c.reach(workspace);
        workspace.setScreen(c.screen);
        WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
        ScrivletTheme::applyToWindow(root, Appearance::Light);
        root.setAutoFillBackground(true);
        root.resize(958, 515);
        root.show();
        for (int round = 0; round < 4; ++round) {
            drainPostedEvents();
        }
        QScrollArea* area = root.contentArea();
        ASSERT_NE(area->widget(), nullptr);
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
            << "the screen needs " << area->widget()->layout()->totalMinimumSize().width() << " of "
            << area->viewport()->width();
        EXPECT_TRUE(test::cutAtTheRight(*area).isEmpty()) << test::cutAtTheRight(*area).join(QStringLiteral(", ")).toStdString();
        for (const StyledButton* button : area->widget()->findChildren<StyledButton*>()) {
            if (button->isVisibleTo(area->widget())) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->title().toStdString() << " is cut";
            }
        }
        // Every sentence shows whole: wrapped, or cut with an ellipsis.
        EXPECT_EQ(test::textsNotWhole(*area->widget()), QStringList());
        test::keepRender(test::renderWidget(root, root.size()),
                         QStringLiteral("workspace-small-screen-%1")
                             .arg(QString::fromLatin1(c.name))
                             .replace(QStringLiteral(", "), QStringLiteral("-"))
                             .replace(u' ', u'-'));
        // And at every width the window takes between that screen's and its
        // own, with a scroll bar beside the screen and without one: a text
        // wraps where it is drawn, in the height that wrap needs. The window
        // widens step by step, as a user drags its edge.
        root.hide();
        for (const int height : {515, WorkspaceWindowController::kHeight}) {
            WorkspaceRootView swept(workspace, &toasts, [] { return false; }, {});
            ScrivletTheme::applyToWindow(swept, Appearance::Light);
            swept.setAutoFillBackground(true);
            swept.show();
            for (int width = 958; width <= WorkspaceWindowController::kWidth;
                 width = width == WorkspaceWindowController::kWidth
                     ? width + 1
                     : std::min(width + 10, int(WorkspaceWindowController::kWidth))) {
                swept.resize(width, height);
                for (int round = 0; round < 4; ++round) {
                    drainPostedEvents();
                }
                EXPECT_EQ(test::textsNotWhole(*swept.contentArea()->widget()), QStringList())
                    << "the window " << width << " x " << height;
            }
        }
    }
}

// After a verdict, with answers long enough for the screen to scroll up and
// down, Split Tests fits the Workspace's minimum size without a sideways
// scroll bar, each card's header within its card.
TEST_F(WorkspaceWindowTest, SplitTestsFitsTheWorkspaceMinimumAfterAVerdict)
{
    install({QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")});
    WorkspaceState& workspace = open();
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    ScrivletTheme::applyToWindow(root, Appearance::Light);
    root.setAutoFillBackground(true);
    const QSize minimum(WorkspaceWindowController::kMinimumWidth, WorkspaceWindowController::kMinimumHeight);
    root.resize(minimum);
    root.show();
    workspace.splitTests().setBlindTests(true);
    workspace.splitTests().beginTestSetup();
    workspace.splitTests().setTestAID(QStringLiteral("codex"));
    workspace.splitTests().setTestBID(QStringLiteral("gemini"));
    workspace.setScreen(WorkspaceScreen::Tests);
    workspace.splitTests().startTest();
    drainPostedEvents();
    const QString answer = QStringLiteral("A line of the answer.\n").repeated(40);
    complete(QStringLiteral("codex"), answer, 1'500);
    complete(QStringLiteral("gemini"), answer, 2'400);
    drainPostedEvents();
    workspace.splitTests().judgeTest(QStringLiteral("B"));
    for (int round = 0; round < 4; ++round) {
        drainPostedEvents();
    }
    ASSERT_EQ(workspace.splitTests().testVerdictSlot(), std::optional(QStringLiteral("B")));
    QScrollArea* area = root.contentArea();
    ASSERT_TRUE(area->verticalScrollBar()->isVisible()) << "the screen scrolls up and down";
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_LE(area->widget()->layout()->totalMinimumSize().width(), area->viewport()->width());
    const auto columns = area->widget()->findChildren<SplitTestColumnView*>();
    ASSERT_EQ(columns.size(), 2);
    for (SplitTestColumnView* column : columns) {
        ASSERT_NE(column->durationLabel(), nullptr);
        const QRect label(column->durationLabel()->mapTo(column, QPoint()), column->durationLabel()->size());
        EXPECT_TRUE(column->rect().contains(label)) << column->objectName().toStdString();
    }
    renderBothLooks(root, QStringLiteral("workspace-split-tests-verdict-minimum"), minimum);
}

TEST_F(WorkspaceWindowTest, TheScreenIsBuiltAfreshEachTimeItIsShown)
{
    WorkspaceState& workspace = open();
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    const QPointer<QWidget> first = root.screenView();
    ASSERT_TRUE(first);
    EXPECT_TRUE(root.contentArea()->widgetResizable());
    workspace.setScreen(WorkspaceScreen::Providers);
    drainPostedEvents();
    EXPECT_FALSE(first) << "the old screen view is gone";
    ASSERT_NE(root.screenView(), nullptr);

    // The toast sits over the top of the window while there is one, coming
    // in from above unless motion is reduced.
    root.resize(1240, 780);
    root.show();
    drainPostedEvents();
    EXPECT_EQ(root.toastView(), nullptr);
    toasts.show(QStringLiteral("Saved"), ToastCenter::ToastKind::Success, 2);
    ASSERT_NE(root.toastView(), nullptr);
    EXPECT_LT(root.toastView()->y(), 46) << "on its way in";
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(root.toastView(), nullptr);
    Motion::setReduceMotion(true);
    toasts.show(QStringLiteral("Saved again"), ToastCenter::ToastKind::Info, 2);
    ASSERT_NE(root.toastView(), nullptr);
    EXPECT_EQ(root.toastView()->y(), 46);
    EXPECT_EQ(root.toastView()->x(), (1240 - root.toastView()->width()) / 2);
    Motion::setReduceMotion(false);
}

// A screen reader goes on reading the Workspace while its parts are built
// anew: each screen in turn with its lists, the toasts that come, replace
// each other and go, a Run's output, Compare's and Split Tests' results and
// the recipe sheet. After each, every interface it kept from before and
// every one now in the windows answers, also for a child just past its last
// (a count a step behind). Under the address sanitizer, a freed widget read
// shows here.
TEST_F(WorkspaceWindowTest, AScreenReaderReadsTheWorkspaceWhileItsPartsAreBuiltAnew)
{
    installAccessibleInterfaces();
    install({QStringLiteral("claude"), QStringLiteral("codex")});
    WorkspaceState& workspace = open();
    showActive(makeController(workspace));
    const auto screen = [&workspace](WorkspaceScreen shown) { return [&workspace, shown] { workspace.setScreen(shown); }; };
    const auto toast = [this](const char* message) {
        return [this, message] { toasts.show(QString::fromLatin1(message), ToastCenter::ToastKind::Success, 2); };
    };
    const struct {
        const char* name;
        std::function<void()> rebuild;
    } rebuilds[] = {
        {"a toast", toast("Copied")},
        {"a toast in its place", toast("Saved")},
        {"the toast gone", [this] { scheduler.advance(std::chrono::seconds(3)); }},
        {"a Run's output",
         [&] {
             workspace.run().startRun();
             drainPostedEvents();
             complete(QStringLiteral("claude"), QStringLiteral("The crash comes from the parser."));
         }},
        {"Compare", screen(WorkspaceScreen::Compare)},
        {"its results",
         [&] {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
             drainPostedEvents();
             complete(QStringLiteral("claude"), QStringLiteral("Read the config once."));
             complete(QStringLiteral("codex"), QStringLiteral("Read it once and check it."));
         }},
        {"Split Tests", screen(WorkspaceScreen::Tests)},
        {"its results",
         [&] {
             workspace.splitTests().beginTestSetup();
             workspace.splitTests().setTestAID(QStringLiteral("claude"));
             workspace.splitTests().setTestBID(QStringLiteral("codex"));
             workspace.splitTests().startTest();
             drainPostedEvents();
             complete(QStringLiteral("claude"), QStringLiteral("claude answer"));
             complete(QStringLiteral("codex"), QStringLiteral("codex answer"));
         }},
        {"Insights", screen(WorkspaceScreen::Insights)},
        {"Task Defaults", screen(WorkspaceScreen::Defaults)},
        {"Prompt Workshop", screen(WorkspaceScreen::Workshop)},
        {"Recipes", screen(WorkspaceScreen::Recipes)},
        {"Providers", screen(WorkspaceScreen::Providers)},
        {"the recipe sheet", [&] { workspace.recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current); }},
        {"the recipe sheet closed",
         [&] {
             ASSERT_NE(workspace.recipeSheets().recipeEditor(), nullptr);
             workspace.recipeSheets().cancelRecipeEditor(workspace.recipeSheets().recipeEditor()->id());
         }},
        {"Run", screen(WorkspaceScreen::Run)},
    };
    test::AccessibleReader reader;
    reader.readApplication();
    for (const auto& step : rebuilds) {
        SCOPED_TRACE(step.name);
        step.rebuild();
        reader.readAgain();
        EXPECT_GT(reader.kept(), 0);
    }
}

// At the window's minimum and default sizes, nothing on the Compare screen
// stands under the content's scroll bar or past the visible width.
TEST_F(WorkspaceWindowTest, TheCompareControlsStayClearOfTheScrollBarAtEverySize)
{
    install({QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")});
    WorkspaceState& workspace = open();
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    ScrivletTheme::applyToWindow(root, Appearance::Light);
    root.setAutoFillBackground(true);
    workspace.setScreen(WorkspaceScreen::Compare);
    root.show();
    for (const QSize size : {QSize(WorkspaceWindowController::kMinimumWidth, WorkspaceWindowController::kMinimumHeight),
                             QSize(WorkspaceWindowController::kWidth, WorkspaceWindowController::kHeight)}) {
        root.resize(size);
        for (int round = 0; round < 3; ++round) {
            drainPostedEvents();
        }
        QScrollArea* area = root.contentArea();
        ASSERT_NE(area->widget(), nullptr);
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
        for (const char* name : {"compareRunAll", "compareCopyPrompt", "compareHighlightToggle"}) {
            auto* control = area->widget()->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
            EXPECT_LE(shown.right(), area->viewport()->width() - 1) << name << " at " << size.width();
        }
        test::keepRender(test::renderWidget(root, size),
                         QStringLiteral("workspace-compare-%1x%2").arg(size.width()).arg(size.height()));
    }
}

TEST_F(WorkspaceWindowTest, AToastRewordedWhenItsSaveSettlesChangesItsWordsWhereItStands)
{
    WorkspaceState& workspace = open();
    WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
    root.resize(1240, 780);
    root.show();
    drainPostedEvents();
    Motion::setReduceMotion(true);
    const QString saving =
        QStringLiteral("Debugging default \u2192 Codex CLI \u00b7 applied for this session \u00b7 saving\u2026");
    toasts.show(saving, ToastCenter::ToastKind::Info, 2);
    const QPointer<WorkspaceToastView> shown = root.toastView();
    ASSERT_TRUE(shown);
    toasts.revise(saving, QStringLiteral("Debugging default \u2192 Codex CLI \u00b7 saved"));
    drainPostedEvents();
    EXPECT_EQ(root.toastView(), shown.data()) << "the same toast, not a new one coming in";
    EXPECT_EQ(shown->message()->text(), QStringLiteral("Debugging default \u2192 Codex CLI \u00b7 saved"));
    EXPECT_EQ(shown->y(), 46);
    EXPECT_EQ(shown->x(), (1240 - shown->width()) / 2) << "centred again at its new width";
    renderBothLooks(*shown, QStringLiteral("workspace-toast-reworded"));
    Motion::setReduceMotion(false);
}

// A toast keeps its message on one line where the window has room for it;
// in a narrower window it wraps and the capsule grows to hold every line.
TEST_F(WorkspaceWindowTest, AToastTooWideForItsWindowWrapsAndGrowsToItsLines)
{
    WorkspaceState& workspace = open();
    Motion::setReduceMotion(true);
    const QString message =
        QStringLiteral("Settings is unavailable right now. Finish any active improvement, then try again.");
    struct Case {
        int width;
        bool wraps;
    };
    for (const Case c : {Case{1240, false}, Case{480, true}}) {
        SCOPED_TRACE(c.width);
        WorkspaceRootView root(workspace, &toasts, [] { return false; }, {});
        root.resize(c.width, 600);
        root.show();
        drainPostedEvents();
        toasts.show(message, ToastCenter::ToastKind::Info, 2);
        drainPostedEvents();
        const QPointer<WorkspaceToastView> shown = root.toastView();
        ASSERT_TRUE(shown);
        KitText& text = *shown->message();
        const int lineHeight = QFontMetrics(text.font()).height();
        EXPECT_EQ(text.height() >= 2 * lineHeight, c.wraps) << text.height();
        EXPECT_GE(text.height(), text.heightForWidth(text.width())) << "every line shown";
        EXPECT_TRUE(shown->rect().contains(QRect(text.mapTo(shown.data(), QPoint(0, 0)), text.size())));
        EXPECT_LE(shown->geometry().right(), c.width - 16);
        EXPECT_GE(shown->x(), 16);
        test::keepRender(test::renderWidget(root, root.size()), QStringLiteral("workspace-toast-%1").arg(c.width));
        toasts.setToast(std::nullopt);
        drainPostedEvents();
    }
    Motion::setReduceMotion(false);
}

// ---- focus ----

TEST(WorkspaceSourceFocus, TextViewsAreFoundDepthFirstAndNotSearchedInside)
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* first = new QPlainTextEdit;
    auto* group = new QWidget;
    auto* groupLayout = new QVBoxLayout(group);
    auto* second = new QTextEdit;
    auto* third = new SessionTextView;
    groupLayout->addWidget(second);
    groupLayout->addWidget(third);
    layout->addWidget(first);
    layout->addWidget(group);
    auto* last = new QPlainTextEdit;
    layout->addWidget(last);
    // A text view's own children are not searched.
    new QPlainTextEdit(first->viewport());

    EXPECT_EQ(WorkspaceSourceFocus::textViews(&root), (QList<QWidget*>{first, second, third, last}));
    EXPECT_EQ(WorkspaceSourceFocus::textViews(first), QList<QWidget*>{first});
    EXPECT_TRUE(WorkspaceSourceFocus::textViews(new QWidget(&root)).isEmpty());
}

TEST_F(WorkspaceWindowTest, TheFocusGoesToTheEditorWhoseSessionHoldsThePromptByteForByte)
{
    WorkspaceState& workspace = open(std::nullopt);
    const QString text = QStringLiteral("one\r\ntwo\u2028three\u00A0four\rfive");
    ASSERT_EQ(WorkspaceHandoffCoordinator::shared()
                  .open(QuickPromptHandoff{text, SessionProvenance::typed()}, workspace)
                  .kind,
              SessionOpenResult::Kind::Opened);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // A plain widget showing the same words is never taken for the editor.
    auto* lookalike = new QPlainTextEdit(text);
    auto* readOnly = new SessionTextView;
    readOnly->attach(&workspace.sessionState().revisionEditor());
    readOnly->setReadOnly(true);
    auto* editor = new SessionTextView;
    editor->attach(&workspace.sessionState().revisionEditor());
    layout->addWidget(lookalike);
    layout->addWidget(readOnly);
    layout->addWidget(editor);
    window.show();
    QApplication::setActiveWindow(&window);

    const WorkspaceFocusWindow focus = workspaceFocusWindow(window);
    const QList<WorkspaceFocusWindow::TextView> views = focus.textViews();
    ASSERT_EQ(views.size(), 3);
    EXPECT_EQ(views[0].text, std::nullopt);
    EXPECT_FALSE(views[1].editable);
    EXPECT_EQ(views[2].text, text);
    WorkspaceHandoffCoordinator::shared().focusWorkspace(&focus, workspace);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return editor->hasFocus(); }));
    EXPECT_FALSE(WorkspaceHandoffCoordinator::shared().focusRequest());
}

TEST(WorkspaceWindowReader, ReportsItsWindowOnceAStayOneTurnLater)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QWidget;
    layout->addWidget(view);
    QList<QWidget*> reported;
    new WorkspaceWindowReader(*view, [&](QWidget* host) { reported.append(host); });
    window.show();
    EXPECT_TRUE(reported.isEmpty()) << "deferred";
    drainPostedEvents();
    EXPECT_EQ(reported, QList<QWidget*>{&window});
    window.hide();
    window.show();
    drainPostedEvents();
    EXPECT_EQ(reported.size(), 1) << "once per stay";

    // Out of the window and back: reported again. Out and back before the turn: once.
    view->setParent(nullptr);
    layout->addWidget(view);
    view->show();
    drainPostedEvents();
    EXPECT_EQ(reported.size(), 2);
    QWidget elsewhere;
    elsewhere.show();
    view->setParent(&elsewhere);
    view->show();
    view->setParent(&window);
    view->show();
    drainPostedEvents();
    EXPECT_EQ(reported.size(), 2) << "never reported while elsewhere";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
