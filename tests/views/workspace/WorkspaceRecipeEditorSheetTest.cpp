// The recipe editor sheet as the Workspace window's root view hosts it, over
// a Workspace state with a real recipe store: opened from the Run screen's
// "Save as Recipe" menu or the Recipes screen's revision actions, it belongs
// to the window and stays with its form whatever screen is shown.
#include "views/workspace/WorkspaceRootView.h"

#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "support/WindowClosing.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/SavePromptView.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "support/WidgetRendering.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Puts a real WorkspaceRootView in a plain window over the state and store that the base class
// holds. show() has to run before the other helpers, since they reach through root or window. A
// test then usually goes in one order: hold a session, show(), open a sheet with choose(), settle
// the store so that its replies arrive, and redraw() so that the views catch up and closed sheets
// are really deleted.
class WorkspaceRecipeEditorSheetTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The window goes here, in the derived destructor, because the base class's members, among
    // them the state the views were built over, are destroyed after this body. The redraw then
    // delivers whatever deletions the teardown posted.
    ~WorkspaceRecipeEditorSheetTest() override
    {
        window.reset();
        redraw();
    }

    // The Workspace window with its root view, on the screen the state shows.
    WorkspaceRootView& show()
    {
        // A test may call show() again: the assignment destroys the earlier window with its whole
        // view tree, so references, sheets and actions taken from it are dead from here on.
        window = std::make_unique<QWidget>();
        ScrivletTheme::applyToWindow(*window, Appearance::Dark);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes it a child of the window, which then deletes it;
        // root just points at it.
        root = new WorkspaceRootView(*state, nullptr, [] { return false; }, WorkspaceAgentRecovery{});
        layout->addWidget(root);
        window->resize(1100, 760);
        window->show();
        redraw();
        return *root;
    }

    RunScreenView& runScreen() const
    {
        // Run has to be the screen shown: on another one the cast gives null. A function that
        // returns a reference can't use ASSERT, so the check is an EXPECT.
        auto* screen = qobject_cast<RunScreenView*>(root->screenView());
        EXPECT_NE(screen, nullptr);
        return *screen;
    }

    // The recipe editor sheets shown over the window, whoever hosts them.
    QList<RecipeEditorView*> shownSheets() const
    {
        // Searches the whole tree under the window instead of asking the root view, so a second
        // sheet hosted by some screen would be counted too.
        QList<RecipeEditorView*> shown;
        for (RecipeEditorView* sheet : window->findChildren<RecipeEditorView*>()) {
            if (sheet->isVisible()) {
                shown << sheet;
            }
        }
        return shown;
    }

    void redraw()
    {
        // Deferred deletions are sent by name because, outside a running event loop, draining
        // posted events need not deliver them. The rounds repeat since handling an event or
        // deleting a widget can post more events.
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The menu's items as they stand when it opens.
    QList<QAction*> menuItems()
    {
        QMenu* menu = runScreen().recipeMenuButton()->menu();
        // Emitted by hand, so that whatever prepares the items on opening runs without a popup
        // being shown, which would grab the input.
        Q_EMIT menu->aboutToShow();
        return menu->actions();
    }

    void choose(const QString& item)
    {
        for (QAction* action : menuItems()) {
            if (action->text() == item) {
                // The loop is left right after the trigger, for the redraw may rebuild the menu
                // and leave the remaining actions of the list dangling.
                action->trigger();
                redraw();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }

    // Owns all the views; root is valid as long as this window is.
    std::unique_ptr<QWidget> window;
    WorkspaceRootView* root = nullptr;
};

TEST_F(WorkspaceRecipeEditorSheetTest, TheMenuOffersTheTextsTheSessionHasAndStaysShutWhileAnEditorIsOpen)
{
    // The order matters: "no session" has to come before anything is held, and the last case
    // leaves "Now" as the current text and "Before" as the original, which the steps after the
    // loop use.
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool menuEnabled;
        bool fromOriginal;
        bool fromCurrent;
    } cases[] = {
        {"no session", [] {}, false, false, false},
        {"a typed prompt", [&] { holdSession(QStringLiteral("Now")); }, true, false, true},
        {"an improved prompt", [&] { holdSession(QStringLiteral("Now"), QStringLiteral("Before")); }, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Built anew for each case, so the menu is checked as a window first shown over that
        // session has it.
        show();
        EXPECT_EQ(runScreen().recipeMenuButton()->isEnabled(), c.menuEnabled);
        const QList<QAction*> items = menuItems();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items.at(0)->text(), QStringLiteral("From Original"));
        EXPECT_EQ(items.at(0)->isEnabled(), c.fromOriginal);
        EXPECT_EQ(items.at(1)->text(), QStringLiteral("From Current"));
        EXPECT_EQ(items.at(1)->isEnabled(), c.fromCurrent);
    }
    EXPECT_EQ(runScreen().recipeMenuButton()->accessibleName(), QStringLiteral("Save as recipe from Original or Current"));

    choose(QStringLiteral("From Original"));
    ASSERT_TRUE(state->recipeSheets().recipeEditor());
    EXPECT_EQ(state->recipeSheets().recipeEditor()->templateText(), QStringLiteral("Before"));
    EXPECT_FALSE(runScreen().recipeMenuButton()->isEnabled());
    // Holding the form keeps its address taken, so the comparison below can't be met by a new form
    // that happens to land at the same place.
    const std::shared_ptr<RecipeEditorForm> open = state->recipeSheets().recipeEditor();
    // choose() triggers the action itself and so gets past the disabled button: the refusal has to
    // come from behind the menu.
    choose(QStringLiteral("From Current"));  // refused while one is open
    EXPECT_EQ(state->recipeSheets().recipeEditor(), open);
}

TEST_F(WorkspaceRecipeEditorSheetTest, FromCurrentSavesTheExactTemplateWithItsVariablesListed)
{
    // Text that is easily altered on the way: a CRLF and a U+2028, both of which a QTextDocument's
    // plain text gives back as simple newlines, escaped braces, and a variable used twice. The
    // preview below counts two variables, file and risk: the second {{file}} adds none and the
    // escaped {{literal}} is not one.
    const QString prompt = QStringLiteral("Review {{file}}\r\nfor {{risk}} \\{{literal\\}} \u2028 {{file}}");
    holdSession(prompt);
    show();
    choose(QStringLiteral("From Current"));
    RecipeEditorView* sheet = root->recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(RecipeEditorView::kWidth, RecipeEditorView::kHeight));
    EXPECT_EQ(sheet->templateEditor()->text(), prompt);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("recipeEditorPreview"))->text(),
              QStringLiteral("Variables (2): file, risk"));

    QTest::keyClicks(sheet->nameField(), QStringLiteral("Code review"));
    QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
    redraw();
    // The store has not been settled yet, so the save is still under way: the sheet stays up and
    // its button is off, which keeps a second click from saving twice.
    EXPECT_EQ(root->recipeEditorSheet(), sheet);  // saving
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());

    // Lets the store's reply arrive; the redraw after it deletes the sheet whose form has ended.
    settle(*store);
    redraw();
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_EQ(root->recipeEditorSheet(), nullptr);
    ASSERT_EQ(store->recipes().size(), 1u);
    EXPECT_EQ(store->recipes().front().name, QStringLiteral("Code review"));
    EXPECT_EQ(toasts.back().message, QStringLiteral("Recipe saved"));
    EXPECT_TRUE(runScreen().recipeMenuButton()->isEnabled());

    // Read back from the file by a store opened afresh.
    const std::unique_ptr<RecipeStore> reread = open();
    test::Reply<std::vector<RecipeRevisionSummary>> revisions;
    ASSERT_EQ(reread->recipes().size(), 1u);
    // Loads answer through the callback, so a reply is read after its store has settled. The
    // summaries come first because they supply the revision id that the full load below needs.
    ASSERT_TRUE(reread->loadRevisions(reread->recipes().front().id, revisions.callback()));
    settle(*reread);
    ASSERT_TRUE(revisions.value() && revisions.value()->size() == 1u);
    test::Reply<RecipeStoreSnapshot> revision;
    ASSERT_TRUE(reread->loadRevision(reread->recipes().front().id, revisions.value()->front().id, revision.callback()));
    settle(*reread);
    ASSERT_TRUE(revision.value());
    // Compared with the text the session was given, not with what the editor showed, so a change
    // made anywhere on the way to the file would be caught.
    EXPECT_EQ(revision.value()->revision.templateText, prompt);
    EXPECT_EQ(revision.value()->revision.contentKind, RecipeContentKind::SlotTemplate);
}

// The sheets that edit a saved prompt's text (Edit a Copy, Fill Recipe, the
// recipe editor) are drawn dark over a light Workspace as over a dark one,
// and stay so when the Workspace's look changes under them; the save-prompt
// sheet takes the Workspace's look, and follows it.
TEST_F(WorkspaceRecipeEditorSheetTest, TheSheetsThatEditSavedTextAreDarkAndSaveAsPromptFollowsTheWorkspace)
{
    // "save-as-recipe" below takes its text from this session through the Run screen's menu.
    holdSession(QStringLiteral("Triage {{issue}} today."));
    const RecipeStoreSnapshot triage =
        saved(QStringLiteral("Triage"), QStringLiteral("Triage {{issue}} today."), RecipeContentKind::SlotTemplate);
    const RecipeStoreSnapshot review =
        saved(QStringLiteral("Review"), QStringLiteral("Review the diff."), RecipeContentKind::LiteralPrompt);
    // Both steps are functions because show() replaces the root view in every pass: a sheet
    // pointer taken here would be stale. They look root up when they are called.
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> sheet;
        // None: the Workspace's look.
        std::optional<Appearance> look;
    } sheets[] = {
        {"edit-a-copy", [&] { state->localPrompt().editSavedPromptCopy(review); },
         [&] { return static_cast<QWidget*>(root->localPromptSheet()); }, Appearance::Dark},
        {"fill-recipe", [&] { state->recipeSheets().openRecipeFill(triage); },
         [&] { return static_cast<QWidget*>(root->recipeFillSheet()); }, Appearance::Dark},
        {"save-as-recipe", [&] { choose(QStringLiteral("From Current")); },
         [&] { return static_cast<QWidget*>(root->recipeEditorSheet()); }, Appearance::Dark},
        {"save-as-new-revision", [&] { state->recipeSheets().openRecipeRevisionEditor(triage, triage.revision.id); },
         [&] { return static_cast<QWidget*>(root->recipeEditorSheet()); }, Appearance::Dark},
        {"save-as-prompt", [&] { state->savePrompt().openNewSavedPrompt(); },
         [&] { return static_cast<QWidget*>(root->savePromptSheet()); }, std::nullopt},
    };
    for (const auto& shown : sheets) {
        for (const Appearance workspace : {Appearance::Light, Appearance::Dark}) {
            const Appearance other = workspace == Appearance::Light ? Appearance::Dark : Appearance::Light;
            SCOPED_TRACE(std::string(shown.name) + (workspace == Appearance::Light ? " over a light Workspace"
                                                                                    : " over a dark Workspace"));
            // choose() needs the Run screen, so each pass starts there, before the window is
            // built.
            state->setScreen(WorkspaceScreen::Run);
            show();
            ScrivletTheme::applyToWindow(*window, workspace);
            redraw();
            shown.open();
            settle(*store);
            redraw();
            QWidget* sheet = shown.sheet();
            ASSERT_NE(sheet, nullptr);
            ASSERT_TRUE(sheet->isVisible());
            // With a look set, value_or gives Dark whatever the Workspace has. Without one,
            // "save-as-prompt" over a light Workspace has to be Light here and Dark after the
            // switch below.
            EXPECT_EQ(ScrivletTheme::appearanceOf(*sheet), shown.look.value_or(workspace));
            // Sheet and look both go into the name, as in
            // "workspace-sheet-fill-recipe-over-light", so the ten passes don't share one.
            test::keepRender(test::renderWidget(*sheet, sheet->size()),
                             QStringLiteral("workspace-sheet-%1-over-%2")
                                 .arg(QString::fromLatin1(shown.name),
                                      workspace == Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark")));

            // The Workspace's look changes while the sheet is up.
            ScrivletTheme::applyToWindow(*window, other);
            redraw();
            EXPECT_EQ(ScrivletTheme::appearanceOf(*sheet), shown.look.value_or(other));

            // The next pass needs a clean start: an editor still open would refuse the next recipe
            // form. That is why a sheet left up ends the test below.
            QTest::keyClick(sheet, Qt::Key_Escape);
            redraw();
            ASSERT_EQ(shown.sheet(), nullptr) << "Escape left the sheet up";
        }
    }
}

TEST_F(WorkspaceRecipeEditorSheetTest, ClosingTheSheetAnyWayCancelsTheFormItWasOpenedFor)
{
    holdSession(QStringLiteral("Now {{x}}"));
    show();
    const struct {
        const char* name;
        std::function<void(RecipeEditorView&)> close;
    } cases[] = {
        {"Cancel", [](RecipeEditorView& sheet) { QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton); }},
        {"Escape", [](RecipeEditorView& sheet) { QTest::keyClick(sheet.nameField(), Qt::Key_Escape); }},
        {"the window manager", [](RecipeEditorView& sheet) { EXPECT_FALSE(test::closeFromWindowManager(sheet)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choose(QStringLiteral("From Current"));
        // A QPointer turns null when its widget is deleted, so the check after closing proves that
        // the sheet is gone and not merely hidden.
        const QPointer<RecipeEditorView> sheet = root->recipeEditorSheet();
        ASSERT_TRUE(sheet);
        c.close(*sheet);
        redraw();
        EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
        EXPECT_TRUE(sheet.isNull());
    }
    // None of the three ways of closing wrote a recipe.
    EXPECT_TRUE(store->recipes().empty());

    // A sheet for a form that was replaced meanwhile cancels only its own.
    choose(QStringLiteral("From Current"));
    const QPointer<RecipeEditorView> stale = root->recipeEditorSheet();
    // Copied before the cancel, after which the state no longer holds this form to ask.
    const Uuid first = state->recipeSheets().recipeEditor()->id();
    state->recipeSheets().cancelRecipeEditor(first);
    // Opened on the state and not through choose(), which redraws: the old sheet has to be still
    // up, with its ended form, when its Cancel is clicked.
    ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    const std::shared_ptr<RecipeEditorForm> second = state->recipeSheets().recipeEditor();
    ASSERT_TRUE(stale);
    QTest::mouseClick(stale->cancelButton(), Qt::LeftButton);  // before the screen redraws
    // The click names the first form, which has already ended, so the second one is untouched.
    EXPECT_EQ(state->recipeSheets().recipeEditor(), second);
    redraw();
    EXPECT_TRUE(stale.isNull());
    ASSERT_NE(root->recipeEditorSheet(), nullptr);
    EXPECT_EQ(root->recipeEditorSheet()->form(), second);
}

TEST_F(WorkspaceRecipeEditorSheetTest, TheSheetStaysWithItsFormOnEveryScreenAndStillSaves)
{
    holdSession(QStringLiteral("Review {{file}}"));
    show();
    choose(QStringLiteral("From Current"));
    const std::shared_ptr<RecipeEditorForm> form = state->recipeSheets().recipeEditor();
    ASSERT_TRUE(form);
    // Exactly one sheet, which also makes front() valid on the next line.
    ASSERT_EQ(shownSheets().size(), 1);
    const QPointer<RecipeEditorView> sheet = shownSheets().front();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("File review"));

    // Screen switches from within (the sidebar) or from outside (Settings'
    // "Open Workspace Providers", the tray's routes) leave it where it is.
    for (const WorkspaceScreen screen : {WorkspaceScreen::Providers, WorkspaceScreen::Recipes, WorkspaceScreen::Compare,
                                         WorkspaceScreen::Tests, WorkspaceScreen::Insights, WorkspaceScreen::Defaults,
                                         WorkspaceScreen::Workshop, WorkspaceScreen::Run, WorkspaceScreen::Providers}) {
        SCOPED_TRACE(rawValue(screen).toStdString());
        // The list passes through Run, where the sheet was opened, and ends on Providers, so the
        // save after the loop is made away from the screen it came from.
        state->setScreen(screen);
        settle(*store);
        redraw();
        ASSERT_FALSE(sheet.isNull()) << "the form kept its sheet";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->form(), form);
        // Equal to a list of this one sheet: it was neither replaced nor joined by a second one
        // that the new screen opened for the same form.
        EXPECT_EQ(shownSheets(), QList<RecipeEditorView*>{sheet.data()});
    }
    // The name was typed but not saved before nine screen switches; a sheet built anew on the way
    // could have lost it.
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("File review"));

    QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
    settle(*store);
    redraw();
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(shownSheets().isEmpty());
    ASSERT_EQ(store->recipes().size(), 1u);
    EXPECT_EQ(store->recipes().front().name, QStringLiteral("File review"));
    EXPECT_EQ(toasts.back().message, QStringLiteral("Recipe saved"));
}

TEST_F(WorkspaceRecipeEditorSheetTest, ARevisionEditorFromRecipesReloadsTheSelectionOnceItsSheetGoes)
{
    using LoadKind = RecipeStore::LoadState::Kind;
    const RecipeStoreSnapshot greeting = saved(QStringLiteral("Greeting"), QStringLiteral("Hi {{who}}"));
    state->setScreen(WorkspaceScreen::Recipes);
    show();
    state->recipes().selectRecipeLibraryRecipe(greeting.recipe.id);
    // Settling answers what was asked of the store, and the redraw lets the views react and
    // perhaps ask for more, which the next round then answers.
    for (int round = 0; round < 4; ++round) {
        settle(*store);
        redraw();
    }
    auto* recipes = qobject_cast<RecipesScreenView*>(root->screenView());
    ASSERT_NE(recipes, nullptr);
    // click() does nothing on a disabled button, so a selection not yet loaded is reported here
    // and not as a missing sheet.
    ASSERT_TRUE(recipes->detailPane()->newRevisionButton()->isEnabled());
    recipes->detailPane()->newRevisionButton()->click();
    redraw();
    RecipeEditorView* sheet = root->recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->form(), state->recipeSheets().recipeEditor());
    // An append form adds a revision to the selected recipe instead of creating a new one.
    EXPECT_TRUE(sheet->form()->isAppend());

    // Closed by the window's close button: the form it showed is cancelled and the selection read again.
    EXPECT_FALSE(test::closeFromWindowManager(*sheet));
    redraw();
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_EQ(root->recipeEditorSheet(), nullptr);
    // Checked before the store is settled again, while the reload is still under way. Once it is
    // done the same revision is selected as before, and nothing would show that it had been read
    // again.
    EXPECT_EQ(state->recipes().recipeLibrary().revisionsState().kind(), LoadKind::Loading);
    for (int round = 0; round < 4; ++round) {
        settle(*store);
        redraw();
    }
    // The reload brings back the revision that was selected before the sheet opened, and it can be
    // edited again.
    EXPECT_EQ(state->recipes().recipeLibrary().selectedRevisionID(), greeting.revision.id);
    EXPECT_TRUE(state->recipes().recipeLibrary().canEditRevision());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
