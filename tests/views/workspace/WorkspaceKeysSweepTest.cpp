// Every button of every Workspace screen, pressed by Space, by a click and by
// a screen reader, through the running event loop as the desktop delivers
// them: once the action has settled, the keys are on the button while it
// remains, else where their next press changes no text and no saved data, and
// they are in view.
#include "views/workspace/WorkspaceFocusFixture.h"

#include "views/KeysSweep.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;
using test::SweepExpect;
using test::SweepScene;
using test::sweepScenes;

TEST_F(WorkspaceClosingFocusTest, EveryButtonLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    install({u"claude"_s, u"codex"_s});
    int libraries = 0;
    std::optional<RecipeStoreSnapshot> review;
    const QString coached = uR"({"score":62,"suggestions":[
        {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.",
         "why":"It helps.","delta":12}]})"_s;
    const std::vector<SweepScene> scenes = {
        {"Run", [] {}},
        {"Run with an output", [&] { runWithOutput(); }},
        {"Compare answered",
         [&] {
             auto& compare = screen<CompareScreenView>(WorkspaceScreen::Compare);
             compare.runAllButton()->click();
             settleAll();
             complete(u"claude"_s, u"Read the config once."_s);
             complete(u"codex"_s, u"Read it twice."_s);
             settleAll();
         }},
        {"Split Tests", [&] { screen<SplitTestsScreenView>(WorkspaceScreen::Tests); }},
        {"Insights", [&] { state->setScreen(WorkspaceScreen::Insights); }},
        {"Defaults", [&] { state->setScreen(WorkspaceScreen::Defaults); }},
        {"Workshop coached",
         [&] {
             state->goToWorkshop();
             settleAll();
             state->workshop().requestCoach(true);
             complete(u"claude"_s, coached);
         }},
        // The revision edited after coaching: Open in Run asks, in the screen, before replacing it.
        {"Workshop asking before replacing the revision",
         [&] {
             state->goToWorkshop();
             settleAll();
             state->workshop().requestCoach(true);
             complete(u"claude"_s, coached);
             settleAll();
             state->workshop().applySuggestion(state->workshop().coachSuggestions().front());
             EXPECT_EQ(state->sessionState().setEditableText(u"Edited after coaching"_s), std::nullopt);
             settleAll();
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             ASSERT_NE(workshop, nullptr);
             pressOn(workshop->footer()->runButton());
             ASSERT_NE(workshop->confirmation(), nullptr) << "nothing asked";
         },
         {},
         [&]() -> QWidget* {
             auto* workshop = qobject_cast<WorkshopScreenView*>(driver->screen());
             return workshop ? workshop->confirmation() : nullptr;
         }},
        {"Recipes with a prompt chosen", [&] { recipesWith(*review); }},
        {"Providers", [&] { state->setScreen(WorkspaceScreen::Providers); }},
    };
    sweepScenes(
        scenes,
        {.arrange =
             [&](const SweepScene& scene) {
                 driver.reset();
                 // Each row of the Recipes scene starts from a library of its own: a press may save to it (a
                 // favourite, a slot).
                 const bool savesToTheLibrary = std::string_view(scene.name).starts_with("Recipes");
                 if (!review || savesToTheLibrary) {
                     openLibrary(u"recipes-"_s + QString::number(++libraries) + u".sqlite"_s);
                     review = saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
                 }
                 started.clear();
                 show(open());
                 scene.prepare();
                 settleAll();
             },
         .root = [&] { return driver->screen(); },
         .toFront = [&] { driver->activate(); },
         .state = [&] { return state->prompt(); },
         // The provider pickers open their pop-up in the window; buttons that take the user to another
         // screen have it open as it does when chosen.
         .exceptionOf =
             [](const QAbstractButton& button) {
                 if (qobject_cast<const ProviderPickerButton*>(&button)) {
                     return SweepExpect::OpensPopUp;
                 }
                 static const QStringList toScreens = {u"Compare"_s, u"Would another CLI do better? \u2192"_s,
                                                       u"Refine in Workshop"_s, u"Open in Run"_s,
                                                       u"Send to Compare"_s};
                 const auto* styled = qobject_cast<const StyledButton*>(&button);
                 const bool toScreen =
                     styled && toScreens.contains(styled->accessibleName().isEmpty() ? styled->title()
                                                                                     : styled->accessibleName());
                 return toScreen ? SweepExpect::OpensScreen : SweepExpect::Rule;
             }});
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
