#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "app/SettingsContent.h"
#include "components/KitText.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "views/setup/AgentSetupView.h"

#include "components/KitTesting.h"
#include "services/setup/AgentSetupTesting.h"
#include "support/ProcessChecks.h"
#include "support/WidgetRendering.h"
#include "support/WindowClosing.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The delegate over a first-run settings store, making its agent-setup
// coordinator over fake probes and grants and a stand-in runtime.
class AppDelegateAgentSetupTest : public test::AgentSetupTest {
protected:
    void SetUp() override
    {
        AgentSetupTest::SetUp();
        installTool(AgentFamily::Codex);
        runtime = standInRuntime();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [this] { ++quits; },
            .isSystemTrayAvailable = [] { return false; },
            .scheduler = &scheduler,
            .clock = &clock,
            .makeAgentSetupCoordinator =
                [this](SettingsStore& settings) {
                    ++made;
                    return std::make_unique<AgentSetupCoordinator>(
                        settings, AgentDiscoveryService(toolsFolder(), probes()),
                        [this] {
                            auto service = std::make_unique<test::FakeImprovementService>();
                            improve = service.get();
                            return service;
                        },
                        appfolders::resourcesFolder(), configDirectory, leases.get(), runtime, fakeGrant(), clock);
                },
        });
        delegate->setSettingsStore(store.get());
    }

    // Probes, grants and the Improve service are fakes: no child is started.
    void TearDown() override
    {
        delegate.reset();
        store.reset();
    }

    // Opens Set Up Agents as the active window, laid out to the end.
    void openSetup()
    {
        ASSERT_TRUE(delegate->windows().openAgentSetup());
        QWidget* window = delegate->windows().agentSetupWindow();
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(test::runEventLoopUntil([window] { return window->isActiveWindow(); }));
        for (int round = 0; round < 4; ++round) {
            test::drainPostedEvents();
        }
    }

    // Discovers the installed tools and leaves a consent waiting for the user.
    void awaitConsent(AgentSetupCoordinator& setup)
    {
        QCoro::Task<void> discovery = setup.discoverAgents();
        test::finishTask(discovery);
        ASSERT_TRUE(setup.prepareConnectionConsent()) << setup.issue().value_or(QString()).toStdString();
        ASSERT_TRUE(setup.pendingConsent());
    }

    AgentSetupCoordinator::LaunchCapture runtime;
    std::unique_ptr<AppDelegate> delegate;
    int made = 0;
    int quits = 0;
};

TEST_F(AppDelegateAgentSetupTest, FirstRunOpensSetupAndClosingTheWindowEndsItsConsent)
{
    ASSERT_TRUE(store->isImprovementSetupPending());
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->windows().agentSetupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Set Up Agents"));
    ASSERT_NE(window->findChild<AgentSetupView*>(), nullptr);
    AgentSetupCoordinator& setup = *delegate->windows().ensureAgentSetupCoordinator();

    awaitConsent(setup);
    window->close();  // the title bar's close button
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(setup.pendingConsent()) << "the consent goes with the window";

    // Reopened for a setup recovery: the same window over the same coordinator.
    ImprovementRecovery setupRecovery;
    setupRecovery.action = ImprovementRecovery::Action::Setup;
    EXPECT_TRUE(delegate->windows().openAgentRecovery(setupRecovery));
    EXPECT_EQ(delegate->windows().agentSetupWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->windows().ensureAgentSetupCoordinator(), &setup);
    EXPECT_EQ(made, 1);

    // The sheet's own close button closes the window, with the same effect.
    awaitConsent(setup);
    window->findChild<AgentSetupView*>()->consentPanel()->hide();
    window->findChild<AgentSetupView*>()->closeButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(setup.pendingConsent());
}

// Closing hides the one window, which keeps its native window (and with it
// the frame the window manager gave it), whichever close button did it;
// opened again, it stands whole on the screen with the keys on its first step,
// "Discover Agents", in view, rather than where they were left at its end or
// on a row's link, which opens a browser.
TEST_F(AppDelegateAgentSetupTest, ClosedEitherWayTheWindowIsKeptAndReopensAtItsTop)
{
    openSetup();
    QWidget* window = delegate->windows().agentSetupWindow();
    auto* view = window->findChild<AgentSetupView*>();
    auto* fit = window->findChild<QScrollArea*>(QStringLiteral("agentSetupFit"));
    ASSERT_TRUE(view && fit);
    QWindow* native = window->windowHandle();
    ASSERT_TRUE(native && native->handle());
    const auto* platformWindow = native->handle();
    const QRect area = window->screen()->availableGeometry();
    // Taller than the screen, as on a small one: the window stops at its
    // free area and its content scrolls.
    view->setMinimumHeight(area.height() + 300);
    for (int round = 0; round < 4; ++round) {
        test::drainPostedEvents();
    }

    AgentSetupCoordinator& setup = *delegate->windows().ensureAgentSetupCoordinator();
    const struct {
        const char* name;
        std::function<void()> close;
    } closings[] = {
        {"the window manager's close button", [window] { test::closeFromWindowManager(*window); }},
        {"its Close button", [view] { view->closeButton()->click(); }},
        {"the window manager's close button again", [window] { test::closeFromWindowManager(*window); }},
        // Wherever the keys are in it, as on its first step right after it opens.
        {"Escape", [window] { QTest::keyClick(window->focusWidget(), Qt::Key_Escape); }},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.name);
        // Read to its end, the keys on its last button.
        view->closeButton()->setFocus(Qt::TabFocusReason);
        test::drainPostedEvents();
        ASSERT_GT(fit->verticalScrollBar()->value(), 0) << "the window does not scroll";
        awaitConsent(setup);
        view->consentPanel()->hide();

        closing.close();
        test::drainPostedEvents();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(setup.pendingConsent()) << "the consent goes with the window";
        EXPECT_EQ(window->windowHandle(), native);
        EXPECT_EQ(native->handle(), platformWindow) << "the native window was destroyed";

        openSetup();
        EXPECT_EQ(delegate->windows().agentSetupWindow(), window);
        EXPECT_EQ(native->handle(), platformWindow) << "a new native window";
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && view->isAncestorOf(focused));
        EXPECT_EQ(focused, view->discoverButton());
        EXPECT_TRUE(fit->viewport()->rect().contains(QRect(focused->mapTo(fit->viewport(), QPoint()), focused->size())))
            << "the keys are out of view";
        EXPECT_TRUE(area.contains(window->frameGeometry()));
    }
    EXPECT_EQ(made, 1);
}

// On a screen too short for the whole window, as at 960 × 540, the rows'
// list gives up its height first: the window opens with its title and its
// first step, "Discover Agents", whole in view together, never scrolled down
// to the button with the title cut at the top.
TEST_F(AppDelegateAgentSetupTest, OnAShortScreenTheTitleAndTheFirstStepOpenInView)
{
    openSetup();
    QWidget* window = delegate->windows().agentSetupWindow();
    auto* view = window->findChild<AgentSetupView*>();
    auto* fit = window->findChild<QScrollArea*>(QStringLiteral("agentSetupFit"));
    ASSERT_TRUE(view && fit);
    const QRect area = window->screen()->availableGeometry();
    ASSERT_EQ(fit->verticalScrollBar()->maximum(), 0) << "the screen is short already";
    // 100 points taller than the screen, less than the list can give up.
    const int whole = view->heightForWidth(view->width());
    view->header()->setMinimumHeight(view->header()->height() + area.height() - whole + 100);
    view->closeButton()->click();
    ASSERT_FALSE(window->isVisible());

    openSetup();
    const auto inView = [fit](const QWidget& widget) {
        return fit->viewport()->rect().contains(QRect(widget.mapTo(fit->viewport(), QPoint()), widget.size()));
    };
    EXPECT_EQ(QApplication::focusWidget(), view->discoverButton());
    EXPECT_TRUE(inView(*view->header())) << "the title is cut";
    EXPECT_TRUE(inView(*view->discoverButton())) << "the keys are out of view";
    EXPECT_TRUE(area.contains(window->frameGeometry()));
}

// Set in a child that opens Set Up Agents on the small screen its parent chose.
constexpr const char* kSetupSmallScreenVariable = "SCRIVLET_AGENT_SETUP_SMALL_SCREEN";

TEST_F(AppDelegateAgentSetupTest, ChildOpensSetupOnItsScreen)
{
    if (!qEnvironmentVariableIsSet(kSetupSmallScreenVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    openSetup();
    QWidget* window = delegate->windows().agentSetupWindow();
    auto* view = window->findChild<AgentSetupView*>();
    auto* fit = window->findChild<QScrollArea*>(QStringLiteral("agentSetupFit"));
    ASSERT_TRUE(view && fit);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
    EXPECT_EQ(QApplication::focusWidget(), view->discoverButton());
    EXPECT_TRUE(test::openingFaults(*fit, *view->header()).isEmpty())
        << test::openingFaults(*fit, *view->header()).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(test::cutAtTheRight(*fit).isEmpty())
        << test::cutAtTheRight(*fit).join(QStringLiteral(", ")).toStdString();
    const QRect free = window->screen()->availableGeometry();
    test::keepRender(test::renderWidget(*window, window->size()),
                     QStringLiteral("agent-setup-opened-%1x%2").arg(free.width()).arg(free.height()));
}

// On the smallest screens (960 x 540, 1024 x 600, and 1280 x 800 at twice
// the scale: 640 x 400) Set Up Agents opens at its top with its title and its
// first step in view, narrower than it is made rather than scrolling sideways.
TEST_F(AppDelegateAgentSetupTest, OnTheSmallestScreensItOpensAtItsTopWithoutScrollingSideways)
{
    test::expectPassesOnTheSmallestScreens(QStringLiteral("AppDelegateAgentSetupTest.ChildOpensSetupOnItsScreen"),
                                           kSetupSmallScreenVariable, std::chrono::seconds(180));
}

TEST_F(AppDelegateAgentSetupTest, QuitDismissesSetupAndOpensItNoMore)
{
    ASSERT_TRUE(delegate->windows().openAgentSetup());
    AgentSetupCoordinator& setup = *delegate->windows().ensureAgentSetupCoordinator();
    awaitConsent(setup);

    delegate->quitApp();
    EXPECT_FALSE(setup.pendingConsent());
    // Quit waits for the cleanup of setup's own Improve service.
    EXPECT_EQ(quits, 0);
    ASSERT_NE(improve, nullptr);
    improve->ticket->finish(true);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return quits == 1; }));
    delegate->windows().agentSetupWindow()->close();
    EXPECT_FALSE(delegate->windows().openAgentSetup());
    EXPECT_FALSE(delegate->windows().agentSetupWindow()->isVisible());
    EXPECT_EQ(delegate->windows().ensureAgentSetupCoordinator(), nullptr);
}

TEST_F(AppDelegateAgentSetupTest, SettingsReachesTheSameCoordinatorAndSetupWindow)
{
    auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
    ASSERT_TRUE(database);
    HistoryStore history(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
    PaletteSettingsNavigation navigation;
    const std::unique_ptr<QWidget> content =
        ScrivletApp::settingsContent(*store, history, nullptr, &navigation, delegate.get());
    const SettingsWindowState& state = static_cast<SettingsContent&>(*content).state();
    EXPECT_EQ(state.agentSetupCoordinator(), delegate->windows().ensureAgentSetupCoordinator());
    ASSERT_TRUE(state.onOpenAgentSetup());
    EXPECT_TRUE(state.onOpenAgentSetup()());
    ASSERT_NE(delegate->windows().agentSetupWindow(), nullptr);
    EXPECT_TRUE(delegate->windows().agentSetupWindow()->isVisible());
    EXPECT_EQ(made, 1);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
