// Every button inside each sheet and question the Workspace opens, in a sheet
// freshly opened from its control, pressed by Space, by a click and by a
// screen reader, through the running event loop as the desktop delivers them:
// a press that closes the sheet gives the keys back to what opened it; one
// that leaves it open leaves them on the button, or where their next press
// changes no text and nothing saved, and in view.
#include "views/workspace/WorkspaceFocusFixture.h"

#include "models/workspace/WorkspaceRootDialog.h"
#include "views/KeysSweep.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace test::focus;
using test::SweepExpect;

class WorkspaceSheetsKeysSweepTest : public WorkspaceClosingFocusTest {
protected:
    // Every row; with `refusedOnly`, only those of the sheets whose Save is refused.
    void sweep(bool refusedOnly);
};

void WorkspaceSheetsKeysSweepTest::sweep(bool refusedOnly)
{
    install({u"claude"_s, u"codex"_s});
    int libraries = 0;
    std::optional<RecipeStoreSnapshot> triage;
    std::optional<RecipeStoreSnapshot> review;
    std::optional<RecipeStoreSnapshot> notes;
    const auto newPrompt = [this]() -> QWidget* {
        auto& recipes = screen<RecipesScreenView>(WorkspaceScreen::Recipes);
        return shownButton(recipes, u"New Prompt"_s);
    };
    const auto saveSheet = [this] { return driver->root().savePromptSheet(); };
    // A name and a body typed, the keys left in the body as the user leaves them.
    const auto typed = [&](const QString& name) {
        SavePromptView* sheet = saveSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->nameField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->nameField(), name);
        sheet->bodyEditor()->textView()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(sheet->bodyEditor()->textView(), u"Hello there"_s);
        settleAll();
    };
    // The button of that title in the Workspace's question, while one is shown.
    const auto questionButton = [this](const QString& title) -> QWidget* {
        WorkspaceRootDialogView* dialog = driver ? driver->root().dialog() : nullptr;
        return dialog ? shownButton(*dialog, title) : nullptr;
    };
    const auto storageButton = [this](const QString& title) -> QWidget* {
        return shownButton(*driver->root().storageArea(), title);
    };
    const auto damaged = QByteArrayLiteral("{ damaged by hand");
    // Its Save is refused, and the sheet stays.
    const auto refused = [](const QString& title) {
        return QHash<QString, SweepExpect>{{u"scrivlet::StyledButton \""_s + title + u"\" #1"_s, SweepExpect::Refused}};
    };
    struct Scene {
        const char* name;
        // Shows the screen and returns the control that opens the sheet.
        std::function<QWidget*()> opener;
        // Fills the sheet as a user would before pressing its buttons.
        std::function<void()> fill;
        QHash<QString, SweepExpect> exceptions = {};
        // The control in the sheet that asks the question swept instead, pressed
        // as the user does (while it is shown: it is that question's opener).
        std::function<QWidget*()> asks = {};
        // The session file the Workspace opens over, when not a healthy one,
        // and a recovery copy kept beside it.
        QByteArray sessionFile = {};
        QByteArray recoveryCopy = {};
        // The part of the sheet whose buttons are swept, when a scene before swept the rest.
        std::function<QWidget*()> within = {};
        // The question `asks` opens follows that answer of another question, which
        // left the keys on the screen: it gives them back there, not to a control named here.
        bool followsAnswer = false;
    };
    const Scene scenes[] = {
        {"New Prompt, blank", newPrompt, [] {}},
        {"New Prompt, filled in", newPrompt, [&] { typed(u"Greeting"_s); }},
        {"New Prompt, a name too long", newPrompt, [&] { typed(QString(95, u'n')); }, refused(u"Save Prompt"_s)},
        {"Save as Prompt on Run's output",
         [this]() -> QWidget* { return shownButton(runWithOutput(), u"Save as Prompt"_s); }, [] {}},
        {"Fill Recipe, a value typed", [&]() -> QWidget* { return recipesWith(*triage).detailPane()->fillButton(); },
         [&] {
             RecipeFillView* sheet = driver->root().recipeFillSheet();
             ASSERT_NE(sheet, nullptr);
             QTest::keyClicks(sheet->valueEditors().first()->textView(), u"the login bug"_s);
             settleAll();
         }},
        // Nothing changed: the library refuses the new revision.
        {"Save as New Revision", [&]() -> QWidget* { return recipesWith(*triage).detailPane()->newRevisionButton(); },
         [] {}, refused(u"Save as New Revision"_s)},
        {"Edit a Copy", [&]() -> QWidget* { return recipesWith(*review).detailPane()->editCopyButton(); }, [] {}},
        {"Delete Entry's question", [&]() -> QWidget* { return recipesWith(*review).detailPane()->deleteButton(); },
         [] {}},
        {"Clear Session's question", [&] { return storageButton(u"Clear Session\u2026"_s); }, [] {}},
        // Slot 3 already holds a prompt: assigning it to the new one asks first.
        {"Save Prompt's question before replacing a slot",
         [this]() -> QWidget* {
             test::Reply<RecipeStoreSnapshot> pinned;
             EXPECT_TRUE(library->createRecipe(u"Deploy notes"_s, u"Pinned text"_s, 1, RecipeContentKind::LiteralPrompt,
                                               std::nullopt, std::nullopt, *RecipeSlot::fromRawValue(u"3"_s),
                                               std::nullopt, Uuid::generate(), clock.now(), pinned.callback()));
             settleLibrary();
             return shownButton(runWithOutput(), u"Save as Prompt"_s);
         },
         [&] {
             typed(u"Replacement"_s);
             saveSheet()->slotPicker()->activated(3);
             settleAll();
         },
         {},
         [&]() -> QWidget* { return saveSheet() ? saveSheet()->assignButton() : nullptr; }},
        // A copy of another prompt kept: which copy to edit?
        {"Edit a Copy with a copy kept",
         [&]() -> QWidget* {
             pressOn(recipesWith(*review).detailPane()->editCopyButton());
             LocalPromptEditorView* kept = driver->root().localPromptSheet();
             EXPECT_NE(kept, nullptr);
             if (kept) {
                 QTest::keyClicks(kept->candidateEditor(), u"Kept. "_s);
                 pressOn(kept->closeButton());
             }
             driver->activate();
             return recipesWith(*notes).detailPane()->editCopyButton();
         },
         [] {},
         // It opens the kept copy to edit, as Edit a Copy opens one with the keys in it.
         {{u"scrivlet::StyledButton \"Resume Existing Copy\" #1"_s, SweepExpect::OpensField}},
         {},
         {},
         {},
         [this]() -> QWidget* { return driver->root().localPromptSheet()->pendingSourceCard(); }},
        // Run holds another prompt: opening this one asks whether to replace it.
        {"Open in Workspace's question",
         [&]() -> QWidget* { return recipesWith(*review).detailPane()->openButton(); }, [] {}},
        // The same, asked from the copy being edited, which comes back if the question is cancelled.
        {"Edit a Copy's Open in Workspace question",
         [&]() -> QWidget* { return recipesWith(*review).detailPane()->editCopyButton(); },
         [] {},
         {},
         [this]() -> QWidget* {
             LocalPromptEditorView* sheet = driver->root().localPromptSheet();
             return sheet ? sheet->openButton() : nullptr;
         }},
        // A damaged session file is kept as it is; Retry and Reset each ask first.
        {"Retry's question", [&] { return storageButton(u"Retry"_s); }, [] {}, {}, {}, damaged},
        {"Reset's question", [&] { return storageButton(u"Reset with Recovery Copy\u2026"_s); }, [] {}, {}, {},
         damaged},
        // A recovery copy kept from before: replacing it is a question of its own.
        {"Reset's question over a recovery copy", [&] { return storageButton(u"Reset with Recovery Copy\u2026"_s); },
         [] {}, {}, [&] { return questionButton(u"Create Copy and Reset"_s); }, damaged, "an earlier copy", {}, true},
    };
    // The sheet or question shown over the window.
    const auto sheetShown = [] { return QApplication::activeModalWidget(); };
    const Scene* current = nullptr;
    QPointer<QWidget> sheetOpener;
    std::vector<test::SweepScene> swept;
    for (const Scene& scene : scenes) {
        const bool refuses = std::ranges::any_of(scene.exceptions,
                                                 [](SweepExpect expect) { return expect == SweepExpect::Refused; });
        if (!refusedOnly || refuses) {
            swept.push_back({scene.name, {}, scene.exceptions, scene.within});
        }
    }
    test::sweepScenes(
        swept,
        {.arrange =
             [&](const test::SweepScene& shown) {
                 current = &*std::ranges::find_if(
                     scenes, [&](const Scene& scene) { return std::string_view(scene.name) == shown.name; });
                 const Scene& scene = *current;
                 driver.reset();
                 openLibrary(u"recipes-"_s + QString::number(++libraries) + u".sqlite"_s);
                 // Nor a local copy left by a row before.
                 draftStore.reset();
                 folder.erase(kDraftPath);
                 folder.erase(kSessionPath + u".recovery"_s);
                 if (!scene.recoveryCopy.isEmpty()) {
                     folder.put(kSessionPath + u".recovery"_s, scene.recoveryCopy);
                 }
                 triage = saved(u"Triage"_s, u"Triage {{issue}} today."_s, RecipeContentKind::SlotTemplate);
                 review = saved(u"Review"_s, u"Review the diff carefully."_s, RecipeContentKind::LiteralPrompt);
                 notes = saved(u"Notes"_s, u"Summarise the notes."_s, RecipeContentKind::LiteralPrompt);
                 started.clear();
                 if (scene.sessionFile.isEmpty()) {
                     show(open());
                 } else {
                     state.reset();
                     sessionStore.reset();
                     draftStore.reset();
                     folder.put(kSessionPath, scene.sessionFile);
                     show(build(true));
                 }
                 sheetOpener = pressOn(scene.opener());
                 EXPECT_NE(sheetShown(), nullptr) << "no sheet opens";
                 scene.fill();
                 settleAll();
                 if (scene.asks) {
                     const QWidget* asked = sheetShown();
                     pressOn(scene.asks());
                     EXPECT_NE(sheetShown(), asked) << "no question opens";
                 }
             },
         .root = sheetShown,
         .toFront =
             [&] {
                 if (QWidget* sheet = sheetShown()) {
                     QApplication::setActiveWindow(sheet);
                     settleAll();
                 } else {
                     driver->activate();
                 }
             },
         .settled = [&] { settleAll(); },
         .state = [&] { return state->prompt(); },
         // Buttons that go on to the Run screen: a session opened, or the
         // Workspace started over empty (a storage question's opener stands in
         // the window's storage bar, where the keys go only when the user puts them there).
         .exceptionOf =
             [](const QAbstractButton& button) {
                 static const QStringList titles = {u"Open in Run"_s,
                                                    u"Open in Workspace"_s,
                                                    u"Open Session"_s,
                                                    u"Clear Session"_s,
                                                    WorkspaceReplacementDialogText::actionTitle(),
                                                    u"Discard Edits and Retry"_s,
                                                    u"Create Copy and Reset"_s,
                                                    u"Replace Copy and Reset"_s};
                 const auto* styled = qobject_cast<const StyledButton*>(&button);
                 return styled && titles.contains(styled->title()) ? SweepExpect::Answers : SweepExpect::Rule;
             },
         // What asked the question shown, else what opened the sheet, while it remains.
         .opener = [&]() -> QWidget* {
             if (current->followsAnswer) {
                 return nullptr;
             }
             for (QWidget* opener : {current->asks ? current->asks() : nullptr, sheetOpener.data()}) {
                 if (opener && opener->isVisible() && opener->isEnabled()) {
                     return opener;
                 }
             }
             return nullptr;
         }});
}

TEST_F(WorkspaceSheetsKeysSweepTest, EveryButtonOfASheetLeavesTheKeysWhereTheyHarmNothingHoweverItIsPressed)
{
    sweep(false);
}

// Set in a child that sweeps the refused saves on the small screen its parent chose.
constexpr const char* kRefusalsSmallScreenVariable = "SCRIVLET_SHEETS_SWEEP_SMALL_SCREEN";

TEST_F(WorkspaceSheetsKeysSweepTest, ChildSweepsTheRefusedSavesOnItsScreen)
{
    if (!qEnvironmentVariableIsSet(kRefusalsSmallScreenVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    sweep(true);
}

// On a 960 x 540 screen a refused save's sentence moves the sheet's view:
// the keys stay where they were, and in view.
TEST_F(WorkspaceSheetsKeysSweepTest, ARefusedSaveLeavesTheKeysInViewOnASmallScreen)
{
    test::expectPassesOnScreenInChild(u"WorkspaceSheetsKeysSweepTest.ChildSweepsTheRefusedSavesOnItsScreen"_s,
                                      kRefusalsSmallScreenVariable, QSize(960, 540), 1.0, std::chrono::seconds(180));
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
