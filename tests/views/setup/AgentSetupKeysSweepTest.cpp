// Every button of Set Up Agents, in each state the window shows, pressed by
// Space, by a click and by a screen reader through the running event loop:
// once the action has settled the keys are on the button while it remains,
// else where their next press changes no text and no saved data, in view.
#include "views/setup/AgentSetupView.h"

#include "services/setup/AgentSetupTesting.h"
#include "support/EventLoop.h"
#include "views/KeysSweep.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::SweepExpect;

class AgentSetupKeysSweepTest : public test::AgentSetupTest {
protected:
    std::unique_ptr<AgentSetupView> view;
    // The pages it opened in the browser, and its closing.
    QStringList opened;

    // The fakes start no child: no descriptor count (see AgentSetupViewTest).
    void TearDown() override
    {
        view.reset();
        coordinator.reset();
        store.reset();
    }

    // A window over settings and grants of its own: a row before may have connected an agent.
    void fresh()
    {
        view.reset();
        coordinator.reset();
        store.reset();
        QFile::remove(settingsPath());
        QDir(configDirectory).removeRecursively();
        openStore();
        make(standInRuntime());
        opened.clear();
        view = std::make_unique<AgentSetupView>(
            *coordinator,
            [this] {
                opened << u"closed"_s;
                view->hide();
            },
            [this](const QUrl& url) { opened << url.toString(); });
        view->show();
        toFront();
    }

    void toFront()
    {
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
        test::drainPostedEvents();
    }

    void waitIdle() { EXPECT_TRUE(test::runEventLoopUntil([this] { return coordinator->phase().isIdle(); }, 60s)); }
};

TEST_F(AgentSetupKeysSweepTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    installTool(AgentFamily::Claude);
    installTool(AgentFamily::Codex);
    // "Close" ("Return to Scrivlet" once an agent is connected) closes the
    // window it stands in, which is left to hold no keys: not pressed. So
    // does "Skip for Now": pressed, the window goes.
    const QHash<QString, SweepExpect> closes = {{u"QPushButton \"Close\" #1"_s, SweepExpect::NotPressed},
                                                {u"QPushButton \"Skip for Now\" #1"_s, SweepExpect::LeavesWindow}};
    const std::vector<test::SweepScene> scenes = {
        {"before discovery", [] {}, closes},
        {"discovered",
         [&] {
             view->discoverButton()->click();
             waitIdle();
         },
         closes},
        // Its question: a closing question gives the keys back to "Connect Selected Agents".
        {"asking to connect",
         [&] {
             view->discoverButton()->click();
             waitIdle();
             // Asked as the user asks it, from the keys on the button.
             view->connectButton()->setFocus(Qt::TabFocusReason);
             test::Desktop::key(Qt::Key_Space);
             ASSERT_NE(view->consentPanel(), nullptr);
         },
         {},
         [&]() -> QWidget* { return view->consentPanel(); }},
        {"connected",
         [&] {
             view->discoverButton()->click();
             waitIdle();
             view->connectButton()->click();
             ASSERT_NE(view->consentConnectButton(), nullptr);
             view->consentConnectButton()->click();
             waitIdle();
         },
         {{u"QPushButton \"Return to Scrivlet\" #1"_s, SweepExpect::NotPressed}}},
    };
    test::sweepScenes(scenes, {.arrange =
                                   [&](const test::SweepScene& scene) {
                                       fresh();
                                       scene.prepare();
                                       toFront();
                                   },
                               .root = [&]() -> QWidget* { return view.get(); },
                               .toFront = [&] { toFront(); },
                               .settled = [&] { waitIdle(); },
                               // The window stays, and no page opens in the browser.
                               .state = [&] { return opened.join(u' ') + (view->isVisible() ? u""_s : u" hidden"_s); },
                               .opener = [&]() -> QWidget* { return view->connectButton(); }});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
