#include "app/AppDelegate.h"
#include "app/ScrivletApp.h"
#include "app/SettingsContent.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "views/setup/AgentSetupView.h"

#include "services/setup/AgentSetupTesting.h"

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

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
