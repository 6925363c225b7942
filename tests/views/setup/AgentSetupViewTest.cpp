#include "views/setup/AgentSetupView.h"

#include "components/KitText.h"
#include "components/SelectableText.h"
#include "services/settings/AgentSetupSheetModel.h"
#include "views/settings/SettingsView.h"

#include "components/KitTesting.h"
#include "components/LookChecks.h"
#include "services/settings/ProvidersTesting.h"
#include "components/QuestionKeys.h"
#include "components/TabOrder.h"
#include "components/TabWalk.h"
#include "models/improve/ScrivletError.h"
#include "services/setup/AgentSetupTesting.h"
#include "support/ProcessChecks.h"
#include "views/DesktopEvents.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include "components/workspace/WorkspaceIndicators.h"
#include <QPushButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
namespace Model = AgentSetupSheetModel;

class AgentSetupViewTest : public test::AgentSetupTest {
protected:
    std::unique_ptr<AgentSetupView> view;
    int closes = 0;
    std::vector<QUrl> opened;

    void show()
    {
        view = std::make_unique<AgentSetupView>(
            *coordinator, [this] { ++closes; }, [this](const QUrl& url) { opened.push_back(url); });
        view->show();
    }

    // Probes, grants and the Improve service are fakes here, so no child is
    // ever started; the descriptor count is left out because work the sheet
    // starts without holding it lets its worker threads go asynchronously.
    void TearDown() override
    {
        view.reset();
        coordinator.reset();
        store.reset();
    }

    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::size_t requests() const { return improve ? improve->calls.size() : 0; }

    // Claude Code connected through the sheet: its target. By default on the
    // runtime the build bundles, the only one a connection test can verify.
    Uuid connectClaude(AgentSetupCoordinator::LaunchCapture runtime = {})
    {
        installTool(AgentFamily::Claude);
        make(std::move(runtime));
        show();
        click(view->discoverButton());
        waitIdle();
        click(view->connectButton());
        click(view->consentConnectButton());
        waitIdle();
        return coordinator->outcomes().at(QStringLiteral("claude")).targetID();
    }

    void waitIdle()
    {
        EXPECT_TRUE(test::runEventLoopUntil([this] { return coordinator->phase().isIdle(); }, 60s));
        EXPECT_EQ(coordinator->issue(), std::nullopt) << coordinator->issue().value_or(QString()).toStdString();
    }
};

TEST_F(AgentSetupViewTest, BeforeDiscoveryEveryRowIsUncheckedAndNothingCanConnect)
{
    make(standInRuntime());
    show();
    EXPECT_EQ(view->header()->text(), QStringLiteral("Set up your agents"));
    for (AgentFamily family : AgentFamilies::allCases) {
        SCOPED_TRACE(AgentFamilies::id(family).toStdString());
        const auto& row = view->row(family);
        EXPECT_EQ(row.status->text(), Model::kNotChecked);
        EXPECT_FALSE(row.toggle->isEnabled());
        EXPECT_FALSE(row.version->isVisible());
        EXPECT_FALSE(row.executable->isVisible());
        EXPECT_FALSE(row.outcome->isVisible());
        EXPECT_FALSE(row.testConnection->isVisible());
        EXPECT_FALSE(row.recheckGrant->isVisible());
    }
    EXPECT_TRUE(view->row(AgentFamily::Agy).unavailableReason->isVisible());
    EXPECT_EQ(view->discoverButton()->text(), QStringLiteral("Discover Agents"));
    EXPECT_FALSE(view->connectButton()->isEnabled());
    EXPECT_FALSE(view->progress()->isVisible());
    EXPECT_EQ(view->closeButton()->text(), QStringLiteral("Close"));

    click(view->row(AgentFamily::Claude).installation);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), Model::installationURL(AgentFamily::Claude));
}

TEST_F(AgentSetupViewTest, DiscoveryFillsTheRowsAndTheTogglesWriteTheSelection)
{
    installTool(AgentFamily::Codex);
    installTool(AgentFamily::Agy);
    make(standInRuntime());
    show();
    click(view->discoverButton());
    waitIdle();

    const auto& codex = view->row(AgentFamily::Codex);
    EXPECT_TRUE(codex.status->text().endsWith(QStringLiteral("Found \u00B7 compatible")));
    EXPECT_TRUE(codex.version->isVisible());
    EXPECT_EQ(codex.executable->text(), test::realPath(toolPath(AgentFamily::Codex)));
    EXPECT_TRUE(codex.toggle->isEnabled());
    EXPECT_TRUE(codex.toggle->isChecked());

    const auto& grok = view->row(AgentFamily::Grok);
    EXPECT_EQ(grok.status->text(), QStringLiteral("Not found"));
    EXPECT_EQ(grok.version->text(), Model::kVersionUnknown);
    EXPECT_FALSE(grok.executable->isVisible());
    EXPECT_FALSE(grok.toggle->isEnabled());

    // Found and compatible, but never connectable in this release.
    EXPECT_FALSE(view->row(AgentFamily::Agy).toggle->isEnabled());

    EXPECT_EQ(view->discoverButton()->text(), QStringLiteral("Discover Again"));
    EXPECT_TRUE(view->connectButton()->isEnabled());
    click(codex.toggle);
    EXPECT_FALSE(coordinator->selectedFamilyIDs().contains(QStringLiteral("codex")));
    EXPECT_FALSE(view->connectButton()->isEnabled()) << "nothing connectable is selected";
    click(codex.toggle);
    EXPECT_TRUE(coordinator->selectedFamilyIDs().contains(QStringLiteral("codex")));
}

TEST_F(AgentSetupViewTest, NothingIsConnectedBeforeTheConsentPanelSaysSo)
{
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    show();
    click(view->discoverButton());
    waitIdle();
    const QSet<QString> selection = coordinator->selectedFamilyIDs();

    click(view->connectButton());
    ASSERT_TRUE(view->consentPanel());
    EXPECT_TRUE(grants.empty());
    // Declining connects nothing and keeps the selection.
    click(view->consentCancelButton());
    EXPECT_FALSE(coordinator->pendingConsent());
    EXPECT_FALSE(view->consentPanel());
    EXPECT_TRUE(grants.empty());
    EXPECT_EQ(coordinator->selectedFamilyIDs(), selection);
    EXPECT_TRUE(view->connectButton()->isEnabled());

    // Escape on the panel declines as well.
    click(view->connectButton());
    ASSERT_TRUE(view->consentPanel());
    QTest::keyClick(view->consentPanel(), Qt::Key_Escape);
    EXPECT_FALSE(coordinator->pendingConsent());
    EXPECT_TRUE(grants.empty());

    // The panel opens with the keys on Cancel, and Return presses the
    // button that has them: connecting takes a Tab first.
    for (const bool tabbed : {false, true}) {
        SCOPED_TRACE(tabbed ? "Tab, Return" : "Return");
        click(view->connectButton());
        ASSERT_TRUE(view->consentPanel());
        QApplication::setActiveWindow(view->consentPanel());
        ASSERT_TRUE(test::runEventLoopUntil([this] { return view->consentPanel()->isActiveWindow(); }));
        ASSERT_EQ(view->consentPanel()->focusWidget(), view->consentCancelButton());
        if (tabbed) {
            QTest::keyClick(view->consentPanel()->focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(view->consentPanel()->focusWidget(), view->consentConnectButton());
        }
        QTest::keyClick(view->consentPanel()->focusWidget(), Qt::Key_Return);
        waitIdle();
        EXPECT_FALSE(coordinator->pendingConsent());
        EXPECT_FALSE(view->consentPanel());
        ASSERT_EQ(grants.empty(), !tabbed) << (tabbed ? "Return on Connect declined" : "Return on Cancel connected");
    }
    EXPECT_FALSE(view->consentPanel());
    ASSERT_EQ(grants.size(), 1u);
    const auto& codex = view->row(AgentFamily::Codex);
    EXPECT_TRUE(codex.outcome->isVisible());
    EXPECT_TRUE(codex.outcome->text().endsWith(QStringLiteral("Agent configuration saved")));
    EXPECT_EQ(codex.connection->text(), Model::kNotTested);
    EXPECT_TRUE(codex.testConnection->isVisible());
    // Connected, the sheet offers only the way back.
    EXPECT_EQ(view->closeButton()->text(), QStringLiteral("Return to Scrivlet"));
    EXPECT_FALSE(view->skipButton()->isVisible());
}

// After a restart nothing is recorded in this run: the connections saved in
// the settings show their agents connected, and "Skip for Now" is offered
// only while first-run setup is pending, the one state it changes.
TEST_F(AgentSetupViewTest, AfterARestartSavedConnectionsShowConnectedAndSkipOnlyWhilePending)
{
    installTool(AgentFamily::Claude);
    make(standInRuntime());
    connectAll();
    ASSERT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Completed);
    struct Case {
        const char* name;
        std::optional<ImprovementSetupStatus> status;
        bool connected;
        bool offersSkip;
    };
    const Case cases[] = {
        {"completed", ImprovementSetupStatus::Completed, true, false},
        {"skipped before", ImprovementSetupStatus::Skipped, true, false},
        {"never required", std::nullopt, true, false},
        {"still pending", ImprovementSetupStatus::Pending, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        coordinator.reset();
        AppSettings settings = store->settings();
        settings.improvementSetupStatus = c.status;
        ASSERT_EQ(store->saveAcknowledged(settings), std::nullopt);
        store.reset();
        openStore();
        make(standInRuntime());
        show();

        EXPECT_EQ(view->header()->text(),
                  c.connected ? QStringLiteral("Your agents are connected") : QStringLiteral("Set up your agents"));
        EXPECT_EQ(view->closeButton()->text(), c.connected ? QStringLiteral("Return to Scrivlet") : QStringLiteral("Close"));
        EXPECT_EQ(view->skipButton()->isVisible(), c.offersSkip);
        // Saved, and sign-in not tested: no line says the saved connection was never checked.
        const auto& claude = view->row(AgentFamily::Claude);
        EXPECT_EQ(claude.status->text(), Model::kSavedNotRechecked) << "not discovered in this run";
        ASSERT_TRUE(claude.outcome->isVisible());
        EXPECT_TRUE(claude.outcome->text().endsWith(QStringLiteral("Agent configuration saved")));
        EXPECT_EQ(claude.connection->text(), Model::kNotTested);
        EXPECT_TRUE(claude.testConnection->isVisible());
        const auto& codex = view->row(AgentFamily::Codex);
        EXPECT_EQ(codex.status->text(), Model::kNotChecked) << "nothing saved, nothing discovered";
        EXPECT_FALSE(codex.outcome->isVisible());
        EXPECT_FALSE(codex.testConnection->isVisible());
    }

    // The sheet follows the settings: a disabled agent is no longer connected.
    AppSettings disabled = store->settings();
    ASSERT_TRUE(disabled.primaryImprovementTargetMetadata.has_value());
    disabled.primaryImprovementTargetMetadata->enabled = false;
    disabled.improvementSetupStatus = ImprovementSetupStatus::Completed;
    ASSERT_EQ(store->saveAcknowledged(disabled), std::nullopt);
    EXPECT_FALSE(view->row(AgentFamily::Claude).outcome->isVisible());
    EXPECT_EQ(view->header()->text(), QStringLiteral("Set up your agents"));
    EXPECT_FALSE(view->skipButton()->isVisible());
}

// Set Up Agents reopened after agents were connected: their
// check boxes cannot be changed until discovery runs again,
// and their names read at 4.5:1 or better against the row in both looks,
// as every other row's name does, whatever the box's state. The box alone
// shows the disabled look.
TEST_F(AgentSetupViewTest, EveryRowsNameReadsWhateverItsCheckBoxsState)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    connectAll();
    ASSERT_EQ(store->settings().improvementSetupStatus, ImprovementSetupStatus::Completed);
    coordinator.reset();
    store.reset();
    openStore();
    make(standInRuntime());
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        test::ApplicationLook look(appearance);
        view = std::make_unique<AgentSetupView>(*coordinator, [] {});
        ScrivletTheme::applyToWindow(*view, appearance);
        view->setAutoFillBackground(true);
        test::keepRender(test::renderWidget(*view),
                         QStringLiteral("agent-setup-reopened-") + test::appearanceName(appearance));
        auto* list = view->findChild<QScrollArea*>();
        ASSERT_NE(list, nullptr);
        int connectedNames = 0;
        for (AgentFamily family : AgentFamilies::allCases) {
            const auto& row = view->row(family);
            SCOPED_TRACE(AgentFamilies::name(family).toStdString());
            // Each row measured where the list shows it whole.
            list->ensureWidgetVisible(row.frame, 0, 0);
            const QImage image = test::renderWidget(*view);
            const std::optional<test::ShownInk> name = test::shownInk(*view, image, *row.toggle);
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->text, AgentFamilies::name(family));
            EXPECT_GE(name->contrast, 4.5) << "ink " << name->ink.name().toStdString() << " on "
                                           << name->under.name().toStdString();
            if (row.outcome->isVisible()) {
                ++connectedNames;
                EXPECT_FALSE(row.toggle->isEnabled()) << "connected, not yet discovered again";
            }
        }
        EXPECT_EQ(connectedNames, 2) << "Claude Code and Codex, their saved connections shown";
    }
}

// Tab visits every control of the sheet, each a button or check box that
// shows the focus ring, and nothing that shows no focus (a label, the list).
TEST_F(AgentSetupViewTest, TabReachesEveryControlAndOnlyControls)
{
    make(standInRuntime());
    show();
    QApplication::setActiveWindow(view.get());
    view->row(AgentFamily::Codex).toggle->setFocus();
    QSet<QWidget*> visited;
    for (int step = 0; step < 40; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(focused)) << focused->metaObject()->className();
        visited.insert(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(view.get()) && button->isEnabled()) {
            EXPECT_TRUE(visited.contains(button)) << button->text().toStdString();
        }
    }
}

// Tab round the sheet, and round each question it opens, in both looks,
// through setup from nothing found to a connection test that failed: every
// stop shows its ring, is what assistive tools find with the keys, and reads
// with a name.
TEST_F(AgentSetupViewTest, EveryStopShowsItsRingAndReadsWithANameInEachState)
{
    make();
    show();
    // As the window that hosts the sheet does.
    keepFocusInView(*view, 16);
    const auto idle = [this] {
        ASSERT_TRUE(test::runEventLoopUntil([this] { return coordinator->phase().isIdle(); }, 60s));
        test::drainPostedEvents();
    };
    const auto sheet = [this]() -> QWidget* { return view.get(); };
    // The first row's check box, or its link while the box is off.
    const auto firstOfSheet = [this]() -> QWidget* {
        const auto& row = view->row(AgentFamilies::allCases.front());
        return row.toggle->isEnabled() ? static_cast<QWidget*>(row.toggle) : row.installation;
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<QWidget*()> window;
        std::function<QWidget*()> first;
    } states[] = {
        {"not-checked", [] {}, sheet, firstOfSheet},
        {"none-found", [&] { click(view->discoverButton()); idle(); }, sheet, firstOfSheet},
        {"found",
         [&] {
             installTool(AgentFamily::Claude);
             installTool(AgentFamily::Codex);
             click(view->discoverButton());
             idle();
         },
         sheet, firstOfSheet},
        {"consent",
         [&] {
             // Codex's project grant is refused; Claude Code connects.
             grantReplies = {QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("denied")},
                             QuirnAllowResult{QStringLiteral("allowed"), true, std::nullopt}};
             click(view->connectButton());
             ASSERT_NE(view->consentPanel(), nullptr);
         },
         [this] { return view->consentPanel(); }, [this] { return view->consentCancelButton(); }},
        {"connected-and-failed",
         [&] {
             click(view->consentConnectButton());
             idle();
             ASSERT_TRUE(view->row(AgentFamily::Claude).testConnection->isVisible());
             ASSERT_FALSE(view->row(AgentFamily::Codex).testConnection->isVisible());
         },
         sheet, firstOfSheet},
        {"test-question",
         [&] {
             click(view->row(AgentFamily::Claude).testConnection);
             ASSERT_NE(view->testConfirmation(), nullptr);
         },
         [this] { return view->testConfirmation(); },
         [this] { return test::firstButtonOf(*view->testConfirmation()); }},
        {"testing",
         [&] {
             for (QAbstractButton* button : view->testConfirmation()->buttons()) {
                 if (button->text() == QStringLiteral("Test Connection")) {
                     button->click();
                     break;
                 }
             }
             ASSERT_EQ(requests(), 1u);
         },
         sheet, firstOfSheet},
        {"test-failed",
         [&] {
             improve->answer(std::unexpected(ImprovementError(ScrivletError::timeout())));
             idle();
             ASSERT_TRUE(view->row(AgentFamily::Claude).testConnection->isEnabled());
         },
         sheet, firstOfSheet},
    };
    for (const auto& shown : states) {
        SCOPED_TRACE(shown.name);
        shown.arrange();
        ASSERT_FALSE(HasFatalFailure());
        QWidget* window = shown.window();
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(test::runEventLoopUntil([window] { return window->isActiveWindow(); }));
        test::walkTabOrder(*window, *shown.first(), QStringLiteral("tab-walk-agent-setup-") +
                                                     QString::fromLatin1(shown.name));
    }
}

TEST_F(AgentSetupViewTest, ConfiguredAgentOffersItsTestOnlyAsTheCoordinatorAllows)
{
    const Uuid target = connectClaude(standInRuntime());
    const auto& claude = view->row(AgentFamily::Claude);
    ASSERT_TRUE(claude.testConnection->isVisible());
    // Whether the runtime here counts as the bundled one depends on the machine: the button follows the
    // coordinator's verdict either way, and nothing runs before a confirmation.
    EXPECT_EQ(claude.testConnection->isEnabled(), !coordinator->unavailableTestConnectionReason(target).has_value());
    EXPECT_FALSE(view->testConfirmation());
    EXPECT_EQ(requests(), 0u);
}

TEST_F(AgentSetupViewTest, AConfirmedConnectionTestSendsOneRequestAndShowsItsOutcome)
{
    const Uuid target = connectClaude();
    const auto& claude = view->row(AgentFamily::Claude);
    ASSERT_EQ(coordinator->unavailableTestConnectionReason(target), std::nullopt);

    // Cancel sends nothing and offers the test again.
    click(claude.testConnection);
    ASSERT_TRUE(view->testConfirmation());
    QTest::keyClick(view->testConfirmation(), Qt::Key_Escape);
    EXPECT_FALSE(view->testConfirmation());
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(claude.connection->text(), Model::kNotTested);

    click(claude.testConnection);
    ASSERT_TRUE(view->testConfirmation());
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : view->testConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("Test Connection"))
            confirm = button;
    }
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_EQ(requests(), 1u);
    EXPECT_EQ(improve->calls.front().prompt, QStringLiteral("Reply with a brief connection confirmation."));
    EXPECT_TRUE(claude.connection->text().endsWith(QStringLiteral("Testing connection\u2026")))
        << claude.connection->text().toStdString();
    EXPECT_FALSE(claude.testConnection->isEnabled()) << "one test at a time";

    ImprovementExecutionMetadata reported;
    reported.reportedModel = QStringLiteral("claude-opus");
    improve->answer(ImprovementResult{QStringLiteral("Confirmed."), reported, false});
    waitIdle();
    EXPECT_TRUE(claude.connection->text().endsWith(QStringLiteral("Connection succeeded \u00B7 claude-opus")))
        << claude.connection->text().toStdString();
    EXPECT_TRUE(claude.testConnection->isEnabled());
    EXPECT_EQ(requests(), 1u);
}

// "Test this connection?" opens on Cancel and Tab reaches both its buttons.
// Once it closes, by either answer or Escape, and the window has the keys
// back, they are on the row's "Test Connection"; while the test runs they
// wait on the row, never on the "Installation & Sign-In" link beside it,
// whose next Space opens a browser.
TEST_F(AgentSetupViewTest, TheConnectionQuestionGivesTheKeysBackToTheRowsTestConnection)
{
    const Uuid target = connectClaude();
    const auto& claude = view->row(AgentFamily::Claude);
    ASSERT_EQ(coordinator->unavailableTestConnectionReason(target), std::nullopt);
    using test::focusedButtonTitle;
    const struct {
        const char* name;
        int tabs;
        Qt::Key key;
        bool tests;
    } answers[] = {
        {"Escape", 0, Qt::Key_Escape, false},
        {"Return on Cancel", 0, Qt::Key_Return, false},
        {"Return on Test Connection", 1, Qt::Key_Return, true},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        QApplication::setActiveWindow(view.get());
        claude.testConnection->setFocus(Qt::TabFocusReason);
        QTest::keyClick(claude.testConnection, Qt::Key_Space);
        QMessageBox* question = view->testConfirmation();
        ASSERT_NE(question, nullptr);
        const std::size_t sent = requests();
        test::answerQuestionByKeys(*question, QStringLiteral("Test Connection"), answer.tabs, answer.key);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(view->testConfirmation(), nullptr);
        // The window manager activates the window again.
        QApplication::setActiveWindow(view.get());
        test::drainPostedEvents();
        if (answer.tests) {
            ASSERT_EQ(requests(), sent + 1);
            ASSERT_FALSE(claude.testConnection->isEnabled()) << "the test runs";
            EXPECT_EQ(QApplication::focusWidget(), claude.frame) << "the keys are on " << focusedButtonTitle();
            improve->answer(ImprovementResult{QStringLiteral("Confirmed."), std::nullopt, false});
            waitIdle();
            test::drainPostedEvents();
        } else {
            EXPECT_EQ(requests(), sent) << "nothing was sent";
        }
        ASSERT_TRUE(claude.testConnection->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), claude.testConnection) << "the keys are on " << focusedButtonTitle();
    }
}

// "Connect these agents?" is asked by "Connect Selected Agents": declined or
// answered, by keys, clicks or a screen reader's presses, the keys are back
// there once the window has them, never on "Return to Scrivlet" or a row's
// link, whose next Space would close the window or open a browser.
TEST_F(AgentSetupViewTest, TheConsentQuestionGivesTheKeysBackToConnectSelectedAgents)
{
    using test::Desktop;
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    show();
    const auto toFront = [this](QWidget& window) {
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(test::runEventLoopUntil([&window] { return window.isActiveWindow(); }));
    };
    toFront(*view);
    click(view->discoverButton());
    waitIdle();
    enum class Press { Keys, Pointer, ScreenReader };
    const auto press = [](Press how, QPushButton& button) {
        switch (how) {
        case Press::Keys:
            // The keys are there already (a Tab from Cancel to the answer).
            ASSERT_EQ(QApplication::focusWidget(), &button) << "the keys are on " << test::focusedButtonTitle();
            Desktop::key(Qt::Key_Space);
            break;
        case Press::Pointer:
            Desktop::click(button);
            break;
        case Press::ScreenReader:
            Desktop::screenReaderPress(button);
            break;
        }
    };
    const struct {
        const char* name;
        Press press;
        bool connects;
    } answers[] = {
        {"Space, Cancel", Press::Keys, false},         {"Space, Connect These Agents", Press::Keys, true},
        {"clicks, Cancel", Press::Pointer, false},     {"clicks, Connect These Agents", Press::Pointer, true},
        {"screen reader, Cancel", Press::ScreenReader, false},
        {"screen reader, Connect These Agents", Press::ScreenReader, true},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        const std::size_t granted = grants.size();
        // A screen reader's press moves no keys: they stay on a row's link.
        if (answer.press == Press::Keys) {
            view->connectButton()->setFocus(Qt::TabFocusReason);
        } else {
            view->row(AgentFamily::Codex).installation->setFocus(Qt::TabFocusReason);
        }
        press(answer.press, *view->connectButton());
        ASSERT_FALSE(HasFatalFailure());
        QDialog* panel = view->consentPanel();
        ASSERT_NE(panel, nullptr);
        toFront(*panel);
        ASSERT_EQ(panel->focusWidget(), view->consentCancelButton()) << "it opens on Cancel";
        QPushButton* reply = answer.connects ? view->consentConnectButton() : view->consentCancelButton();
        if (answer.press == Press::Keys && answer.connects) {
            Desktop::key(Qt::Key_Tab);
        }
        press(answer.press, *reply);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(view->consentPanel(), nullptr);
        // The window manager activates the window again as the question
        // closes, while the connection still runs.
        toFront(*view);
        waitIdle();
        test::drainPostedEvents();
        EXPECT_EQ(grants.size(), granted + (answer.connects ? 1 : 0));
        EXPECT_EQ(QApplication::focusWidget(), view->connectButton())
            << "the keys are on " << test::focusedButtonTitle();
    }
    EXPECT_EQ(view->closeButton()->text(), QStringLiteral("Return to Scrivlet"));
}

TEST_F(AgentSetupViewTest, CloseDismissesAndClosesTheWindow)
{
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    show();
    click(view->discoverButton());
    waitIdle();
    click(view->connectButton());
    ASSERT_TRUE(view->consentPanel());
    view->consentPanel()->hide();  // reach the sheet's own button behind the panel
    click(view->closeButton());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(coordinator->pendingConsent());
    EXPECT_FALSE(view->consentPanel());
}

// Keys as a keyboard user drives the window: Space and Return press the
// button that has them, and a button gone for the discovery gets them back.
TEST_F(AgentSetupViewTest, KeysStayWithDiscoverAndReturnPressesTheFocusedButton)
{
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(test::runEventLoopUntil([this] { return view->isActiveWindow(); }));
    const struct {
        const char* name;
        Qt::Key key;
    } presses[] = {{"Return", Qt::Key_Return}, {"Space", Qt::Key_Space}};
    int phases = 0;
    QObject::connect(coordinator.get(), &AgentSetupCoordinator::phaseChanged, view.get(), [&phases] { ++phases; });
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        view->discoverButton()->setFocus(Qt::TabFocusReason);
        phases = 0;
        QTest::keyClick(view->discoverButton(), press.key);
        EXPECT_GT(phases, 0) << "the key pressed nothing";
        EXPECT_NE(QApplication::focusWidget(), view->closeButton()) << "the keys went on to Close";
        waitIdle();
        EXPECT_EQ(closes, 0);
        EXPECT_FALSE(coordinator->discoveries().empty());
        EXPECT_EQ(QApplication::focusWidget(), view->discoverButton());
    }
    // Return on "Close" closes, as Space would.
    view->closeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->closeButton(), Qt::Key_Return);
    EXPECT_EQ(closes, 1);
}

// Set in a child that opens the consent panel on the small screen its parent chose.
constexpr const char* kConsentChildVariable = "SCRIVLET_CONSENT_PANEL_SMALL_SCREEN";

class ConsentPanelPlacementTest : public AgentSetupViewTest {
protected:
    // Two agents to connect, the panel asked for and laid out.
    QDialog* open()
    {
        installTool(AgentFamily::Codex);
        installTool(AgentFamily::Claude);
        make(standInRuntime());
        show();
        click(view->discoverButton());
        waitIdle();
        click(view->connectButton());
        test::drainPostedEvents();
        return view->consentPanel();
    }

    // The panel as it stands on its screen: its frame inside the free area,
    // both buttons whole inside it, and its text reachable by the scroll bar,
    // which runs to its end.
    static void expectWholeOnItsScreen(QDialog& panel)
    {
        const QRect free = panel.screen()->availableGeometry();
        EXPECT_TRUE(free.contains(panel.frameGeometry()))
            << "frame " << panel.frameGeometry().y() << ".." << panel.frameGeometry().bottom() << " on " << free.y()
            << ".." << free.bottom();
        for (QPushButton* button : panel.findChildren<QPushButton*>()) {
            const QRect placed(button->mapTo(&panel, QPoint()), button->size());
            EXPECT_TRUE(panel.rect().contains(placed)) << button->text().toStdString();
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << "not squeezed";
        }
        auto* area = panel.findChild<QScrollArea*>(QStringLiteral("consentScroll"));
        ASSERT_TRUE(area);
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), area->widget()->height() > area->viewport()->height())
            << "only a panel shorter than its text scrolls it";
        EXPECT_EQ(area->verticalScrollBar()->maximum() + area->viewport()->height(), area->widget()->height());
        EXPECT_GE(area->widget()->height(), area->widget()->heightForWidth(area->widget()->width())) << "text cut";
    }
};

TEST_F(ConsentPanelPlacementTest, ChildOpensThePanelOnItsScreen)
{
    if (!qEnvironmentVariableIsSet(kConsentChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    QDialog* panel = open();
    ASSERT_TRUE(panel);
    expectWholeOnItsScreen(*panel);
}

// Where the screen has room the panel shows all it asks at once; on a short
// screen (1280 x 800 at twice the scale: 640 x 400) it still stands inside
// the screen's free area, and on one too short for all of it its text
// scrolls above the buttons, to its end.
TEST_F(ConsentPanelPlacementTest, ThePanelStandsWholeOnTheScreenItOpensOn)
{
    QDialog* panel = open();
    ASSERT_TRUE(panel);
    expectWholeOnItsScreen(*panel);
    auto* area = panel->findChild<QScrollArea*>(QStringLiteral("consentScroll"));
    EXPECT_TRUE(area && !area->verticalScrollBar()->isVisible()) << "nothing scrolls";
    for (const QSize screen : {QSize(1280, 800), QSize(1280, 560)}) {
        SCOPED_TRACE(screen.height());
        test::expectPassesOnScreenInChild(QStringLiteral("ConsentPanelPlacementTest.ChildOpensThePanelOnItsScreen"),
                                          kConsentChildVariable, screen, 2, std::chrono::seconds(120));
    }
}

TEST_F(AgentSetupViewTest, Renders)
{
    installTool(AgentFamily::Codex);
    make(standInRuntime());
    for (Appearance appearance : test::kAppearances) {
        view = std::make_unique<AgentSetupView>(*coordinator, [] {});
        ScrivletTheme::applyToWindow(*view, appearance);
        view->setAutoFillBackground(true);
        if (!coordinator->hasDiscovered()) {
            view->show();
            click(view->discoverButton());
            waitIdle();
        }
        const QImage image = test::renderWidget(*view);
        test::keepRender(image, QStringLiteral("agent-setup-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());
    }
}

using AgentWindowsLookTest = test::ProvidersTest;

// Set Up Agents and Settings › Providers, built in one look with a found, a
// missing and a connected agent and then switched to the other as the
// Appearance setting switches it: every text they show reads off what is
// painted under it, at the top of their lists and at the end.
TEST_F(AgentWindowsLookTest, EveryTextReadsAfterTheLookChanges)
{
    installTool(AgentFamily::Codex);
    installTool(AgentFamily::Claude);
    build();
    discover();
    coordinator->setSelectedFamilyIDs({QStringLiteral("claude")});
    const std::optional<AgentSetupConsent> consent = coordinator->prepareConnectionConsent();
    ASSERT_TRUE(consent.has_value());
    connect(*consent);
    ASSERT_TRUE(coordinator->setupOutcome(QStringLiteral("claude")).has_value());

    struct Window {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        QSize size;
    };
    const Window windows[] = {
        {"agent-setup", [&] { return std::make_unique<AgentSetupView>(*coordinator, [] {}); }, QSize()},
        {"settings-providers",
         [&] {
             auto view = std::make_unique<SettingsView>(*window);
             window->selectSection(PaletteSettingsSection::Providers);
             return view;
         },
         SettingsView::kMinimumSize},
    };
    for (const auto& [from, to] : {std::pair(Appearance::Light, Appearance::Dark),
                                   std::pair(Appearance::Dark, Appearance::Light)}) {
        for (const Window& shown : windows) {
            const QString name = QString::fromLatin1(shown.name) + QStringLiteral("-switched-to-") +
                                 test::appearanceName(to);
            SCOPED_TRACE(name.toStdString());
            test::ApplicationLook look(from);
            look.switchTo(from, *store);
            std::unique_ptr<QWidget> widget = shown.make();
            test::renderWidget(*widget, shown.size);
            look.switchTo(to, *store);
            for (const bool atEnd : {false, true}) {
                SCOPED_TRACE(atEnd ? "at the end" : "at the top");
                if (atEnd) {
                    for (QScrollArea* area : widget->findChildren<QScrollArea*>())
                        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                }
                const QImage image = test::renderWidget(*widget, shown.size);
                test::keepRender(image, name + (atEnd ? QStringLiteral("-end") : QStringLiteral("-top")));
                EXPECT_EQ(test::faintTexts(*widget, image), QStringList());
            }
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
