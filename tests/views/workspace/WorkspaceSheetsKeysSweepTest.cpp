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
using test::MenusClose;
using test::SweepPress;
using test::ShownTexts;
using test::shownWindows;
using test::wholeInView;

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
    const struct {
        const char* name;
        // Shows the screen and returns the control that opens the sheet.
        std::function<QWidget*()> opener;
        // Fills the sheet as a user would before pressing its buttons.
        std::function<void()> fill;
        // Its Save of that title is refused, and the sheet stays.
        QString refusedSave = {};
        // The control in the sheet that asks the question swept instead, pressed as the user does.
        std::function<QWidget*()> asks = {};
        // The session file the Workspace opens over, when not a healthy one.
        QByteArray sessionFile = {};
        // Buttons that open a text to edit, with the keys in it (each named with its reason).
        QStringList opensField = {};
        // The part of the sheet whose buttons are swept, when a scene before swept the rest.
        std::function<QWidget*()> within = {};
    } scenes[] = {
        {"New Prompt, blank", newPrompt, [] {}},
        {"New Prompt, filled in", newPrompt, [&] { typed(u"Greeting"_s); }},
        {"New Prompt, a name too long", newPrompt, [&] { typed(QString(95, u'n')); }, u"Save Prompt"_s},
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
         [] {}, u"Save as New Revision"_s},
        {"Edit a Copy", [&]() -> QWidget* { return recipesWith(*review).detailPane()->editCopyButton(); }, [] {}},
        {"Delete Entry's question", [&]() -> QWidget* { return recipesWith(*review).detailPane()->deleteButton(); },
         [] {}},
        {"Clear Session's question",
         [this]() -> QWidget* { return shownButton(*driver->root().storageArea(), u"Clear Session\u2026"_s); }, [] {}},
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
         {}, [&]() -> QWidget* { return saveSheet()->assignButton(); }},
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
         {},
         {},
         {},
         // It opens the kept copy to edit, as Edit a Copy opens one with the keys in it.
         {u"scrivlet::StyledButton \"Resume Existing Copy\" #1"_s},
         [this]() -> QWidget* { return driver->root().localPromptSheet()->pendingSourceCard(); }},
        // Run holds another prompt: opening this one asks whether to replace it.
        {"Open in Workspace's question",
         [&]() -> QWidget* { return recipesWith(*review).detailPane()->openButton(); }, [] {}},
        // A damaged session file is kept as it is; Retry and Reset each ask first.
        {"Retry's question",
         [this]() -> QWidget* { return shownButton(*driver->root().storageArea(), u"Retry"_s); }, [] {}, {}, {},
         "{ damaged by hand"},
        {"Reset's question",
         [this]() -> QWidget* {
             return shownButton(*driver->root().storageArea(), u"Reset with Recovery Copy\u2026"_s);
         },
         [] {}, {}, {}, "{ damaged by hand"},
    };
    // The sheet or question shown over the window.
    const auto sheetShown = [] { return QApplication::activeModalWidget(); };
    const auto buttons = [](QWidget& sheet) {
        QList<QAbstractButton*> found;
        for (const auto& [name, button] : test::sweptButtons(sheet)) {
            found << button;
        }
        return found;
    };
    // Buttons that go on to the Run screen, which opens on its prompt to edit: a session opened,
    // or the Workspace started over empty (the opener stands in the window's storage bar, where
    // the keys go only when the user puts them there).
    const auto toRun = [](const QAbstractButton& button) {
        // A storage question answered puts them on the screen too, not back on the bar.
        static const QStringList titles = {u"Open in Run"_s,
                                           u"Open in Workspace"_s,
                                           u"Open Session"_s,
                                           u"Clear Session"_s,
                                           WorkspaceReplacementDialogText::actionTitle(),
                                           u"Discard Edits and Retry"_s,
                                           u"Create Copy and Reset"_s};
        const auto* styled = qobject_cast<const StyledButton*>(&button);
        return styled && titles.contains(styled->title());
    };
    QPointer<QWidget> opener;
    // What opened the sheet a question was asked from.
    QPointer<QWidget> sheetOpener;
    const auto fresh = [&](const auto& scene) {
        driver.reset();
        openLibrary(u"recipes-"_s + QString::number(++libraries) + u".sqlite"_s);
        // Nor a local copy left by a row before.
        draftStore.reset();
        folder.erase(kDraftPath);
        folder.erase(kSessionPath + u".recovery"_s);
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
        opener = pressOn(scene.opener());
        EXPECT_NE(sheetShown(), nullptr) << "no sheet opens";
        scene.fill();
        settleAll();
        sheetOpener = opener;
        if (scene.asks) {
            const QWidget* asked = sheetShown();
            opener = pressOn(scene.asks());
            EXPECT_NE(sheetShown(), asked) << "no question opens";
        }
    };
    for (const auto& scene : scenes) {
        if (refusedOnly && scene.refusedSave.isEmpty()) {
            continue;
        }
        fresh(scene);
        ASSERT_NE(sheetShown(), nullptr) << scene.name;
        const auto named = [&] { return test::sweptButtons(scene.within ? *scene.within() : *sheetShown()); };
        QStringList names;
        for (const auto& entry : named()) {
            names << entry.first;
        }
        for (const QString& name : names) {
            for (const SweepPress press : test::kSweepPresses) {
                SCOPED_TRACE(std::string(scene.name) + ": " + name.toStdString() + " by " + test::sweepPressName(press));
                fresh(scene);
                QPointer<QWidget> sheet = sheetShown();
                ASSERT_TRUE(sheet);
                QPointer<QAbstractButton> button;
                for (const auto& entry : named()) {
                    if (entry.first == name) {
                        button = entry.second;
                    }
                }
                ASSERT_TRUE(button) << "not shown again";
                const bool goesToRun = toRun(*button);
                const bool opensField = scene.opensField.contains(name);
                test::approach(*button, press);
                const QList<QWidget*> windowsBefore = shownWindows();
                const QList<QAbstractButton*> shownBefore = buttons(*sheet);
                const QPointer<QWidget> before = QApplication::focusWidget();
                // Where the keys were as it was pressed, for a failure's message.
                const std::string from = ", from " + describe(before);
                const bool beforeInView = before && wholeInView(*before);
                MenusClose menus;
                test::pressBy(*button, press);
                settleAll();
                QWidget* focused = keysHolder();
                const bool sheetGone = !sheet || !sheet->isVisible();
                const auto* styled = qobject_cast<const StyledButton*>(button.data());
                if (styled && styled->title() == scene.refusedSave) {
                    ASSERT_FALSE(sheetGone) << "the save was not refused";
                }
                if (sheetGone && goesToRun) {
                    // A question may ask first whether to replace what Run holds: its Cancel has the keys.
                    if (WorkspaceRootDialogView* dialog = driver->root().dialog()) {
                        EXPECT_EQ(focused, dialog->cancelButton()) << "the question opens on " << describe(focused);
                        continue;
                    }
                    driver->activate();
                    focused = QApplication::focusWidget();
                    auto* run = qobject_cast<RunScreenView*>(driver->screen());
                    EXPECT_TRUE(run && focused == run->editor()) << "the keys go to " << describe(focused);
                    continue;
                }
                if (sheetGone) {
                    // Closed by its own button: the window manager gives the keys back to the
                    // window below (a sheet a question was asked from, while it stays), and they
                    // go to what opened the question or sheet while it remains.
                    const auto remains = [](const QWidget* widget) {
                        return widget && widget->isVisible() && widget->isEnabled();
                    };
                    if (!remains(opener) && remains(sheetOpener)) {
                        opener = sheetOpener;
                    }
                    if (remains(opener) && opener->window() != &driver->window()) {
                        QApplication::setActiveWindow(opener->window());
                        settleAll();
                    } else {
                        driver->activate();
                    }
                    focused = QApplication::focusWidget();
                    ASSERT_NE(focused, nullptr) << "the keys go nowhere";
                    EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view";
                    if (remains(opener)) {
                        EXPECT_EQ(focused, opener.data())
                            << "closed, the keys go to " << describe(focused) << ", not to " << describe(opener);
                        continue;
                    }
                    // Its opener gone with what the sheet did: where the program put them, one more
                    // Space and Return open nothing and change no text.
                    EXPECT_TRUE(keysMayRestOn(*focused)) << "its opener gone, the keys go to " << describe(focused);
                    const ShownTexts texts(driver->window());
                    Desktop::key(Qt::Key_Space);
                    Desktop::key(Qt::Key_Return);
                    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
                        << "the next keys on " << describe(focused) << " opened something";
                    EXPECT_EQ(texts.changedNow(), QString())
                        << "the next keys on " << describe(focused) << " changed a text";
                    continue;
                }
                if (opensField) {
                    ASSERT_NE(focused, nullptr) << "the keys go nowhere";
                    EXPECT_TRUE(focused->testAttribute(Qt::WA_InputMethodEnabled) && sheet &&
                                sheet->isAncestorOf(focused))
                        << "the keys go to " << describe(focused) << from;
                    EXPECT_TRUE(wholeInView(*focused)) << describe(focused) << " has the keys out of view" << from;
                    continue;
                }
                // A question shown inside the sheet comes up with the keys on a control it shows.
                const bool asks = qobject_cast<QAbstractButton*>(focused) && focused != button.data() &&
                                  !shownBefore.contains(static_cast<QAbstractButton*>(focused));
                if (asks || menus.opened || shownWindows() != windowsBefore || sheetShown() != sheet.data()) {
                    // It opened a menu or a question over the sheet: closed, the keys come back to it.
                    if (asks) {
                        Desktop::key(Qt::Key_Escape);
                    }
                    for (int round = 0; round < 3 && (shownWindows() != windowsBefore || sheetShown() != sheet.data());
                         ++round) {
                        Desktop::key(Qt::Key_Escape);
                    }
                    ASSERT_TRUE(sheet && sheet->isVisible()) << "Escape closed the sheet, not what it opened";
                    focused = keysHolder();
                    if (button && button->isVisible() && (press != SweepPress::Click || focused != before.data())) {
                        EXPECT_EQ(focused, button.data()) << "closed, the keys go to " << describe(focused)
                                                          << from;
                    }
                } else if (button && button->isVisible() && button->isEnabled()) {
                    if (press == SweepPress::Click) {
                        EXPECT_TRUE(focused == button.data() || focused == before.data())
                            << "the keys go to " << describe(focused) << from;
                    } else {
                        EXPECT_EQ(focused, button.data()) << "the keys go to " << describe(focused) << from;
                    }
                } else {
                    ASSERT_NE(focused, nullptr) << "the keys go nowhere";
                    EXPECT_TRUE(focused == before.data() || keysMayRestOn(*focused))
                        << "the keys go to " << describe(focused) << from;
                    EXPECT_TRUE(wholeInView(*focused))
                        << describe(focused) << " has the keys out of view" << from;
                    if (focused != before.data()) {
                        // Where the program put them, one more Space and Return change no text.
                        const ShownTexts texts(*sheet);
                        Desktop::key(Qt::Key_Space);
                        if (QApplication::focusWidget() == focused) {
                            Desktop::key(Qt::Key_Return);
                        }
                        EXPECT_EQ(texts.changedNow(), QString()) << "the next keys on " << describe(focused)
                                                                 << " changed a text";
                    }
                    continue;
                }
                // A click leaves them where the user had them, scrolled away by the user's own hand.
                if (focused && !(focused == before.data() && !beforeInView)) {
                    EXPECT_TRUE(wholeInView(*focused))
                        << describe(focused) << " has the keys out of view" << from;
                }
            }
        }
    }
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
