// Every button of the Compare window, in each state it shows, pressed by
// Space, by a click and by a screen reader, through the running event loop as
// the desktop delivers them: once the action has settled, the keys are on the
// button while it remains, else where their next press changes no text and
// nothing saved, and they are in view.
#include "views/compare/CompareView.h"
#include "views/compare/CompareWindow.h"

#include "components/workspace/FocusKeeper.h"
#include "services/compare/CompareTesting.h"
#include "views/DesktopEvents.h"
#include "views/KeysSweep.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::Desktop;
using test::success;
using test::SweepExpect;
using test::SweepScene;
using test::sweepScenes;

// A Compare window of its own, over fresh stores and fake agents: one per row.
class CompareBench final : public test::CompareControllerTest {
public:
    void TestBody() override {}
    using test::CompareControllerTest::compare;

    // The window in front at a laptop's size, the prompt in it.
    void open()
    {
        CompareWindowController& owner = compare();
        owner.setWindowFactory([this](CompareWindowController& controller) {
            auto made = std::make_unique<CompareWindow>(controller, CompareViewEnvironment{&clock, &scheduler});
            window = made.get();
            return made;
        });
        owner.show(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        window->resize(1024, 600);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(test::runEventLoopUntil([this] { return window->isActiveWindow(); }));
    }

    // Run All on as many targets as there are outcomes (three when none), then
    // the fake agents answer in turn from `first`.
    void run(std::size_t first, const std::vector<test::AttemptOutcome>& outcomes)
    {
        const qsizetype targets = outcomes.empty() ? 3 : qsizetype(outcomes.size());
        while (compare().selectedTargets().size() > targets) {
            compare().toggleTarget(compare().selectedTargets().back().id);
        }
        compare().submit();
        if (!outcomes.empty()) {
            settleAll(first, outcomes);
        }
    }

    CompareWindow* window = nullptr;
};

// Two columns answered: what a third would show, the second shows already.
const std::vector<test::AttemptOutcome>& answers()
{
    static const std::vector<test::AttemptOutcome> two = {success(QStringLiteral("First answer.")),
                                                          success(QStringLiteral("Second answer."))};
    return two;
}

TEST(CompareKeysSweepTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    // It leaves the results for the compose stage, which opens on its prompt to edit.
    const QHash<QString, SweepExpect> editAndRerun = {
        {QStringLiteral("scrivlet::StyledButton \"Edit & rerun\" #1"), SweepExpect::OpensField}};
    std::unique_ptr<CompareBench> bench;
    const auto run = [&](std::size_t first, const std::vector<test::AttemptOutcome>& outcomes) {
        bench->run(first, outcomes);
    };
    const std::vector<SweepScene> scenes = {
        {"before running", [] {}},
        {"running", [&] { run(0, {}); }, editAndRerun},
        {"answered", [&] { run(0, answers()); }, editAndRerun},
        {"one column failed",
         [&] {
             run(0, {success(QStringLiteral("First answer.")), success(QStringLiteral("Cut short"), std::nullopt, true),
                     test::failure(ScrivletError::timeout())});
         },
         editAndRerun},
        {"the diff",
         [&] {
             run(0, answers());
             bench->compare().openDiff();
         }},
        {"after Edit & rerun",
         [&] {
             run(0, answers());
             bench->compare().edit();
             run(answers().size(), answers());
         },
         editAndRerun},
    };
    sweepScenes(scenes, {.arrange =
                             [&](const SweepScene& scene) {
                                 bench.reset();
                                 bench = std::make_unique<CompareBench>();
                                 bench->open();
                                 scene.prepare();
                                 Desktop::run([] {});
                             },
                         .root = [&]() -> QWidget* { return bench->window; },
                         .toFront =
                             [&] {
                                 QApplication::setActiveWindow(bench->window);
                                 Desktop::run([] {});
                             },
                         // The prompt, and which result is kept.
                         .state =
                             [&] {
                                 const auto kept = bench->compare().keptResultID();
                                 return bench->compare().source() + QStringLiteral(" / ")
                                     + (kept ? kept->upperText() : QString());
                             }});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
