// The Run screen's "Save as Recipe" menu and the recipe editor sheet it
// presents, over a Workspace state with a real recipe store.
#include "views/workspace/run/RunScreenView.h"

#include "components/ScrivletTheme.h"
#include "components/StyledButton.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "support/WindowClosing.h"
#include "views/workspace/sheets/RecipeEditorView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Drives the "Save as Recipe" menu of a RunScreenView and the editor sheet it presents, over the
// inherited Workspace state and recipe store. A test first puts a session in place with
// holdSession(), then calls show() to build the screen, and picks a menu item with choose(), which
// opens a form in the state. Nothing here runs an event loop, so redraw() has to follow a change
// before the screen is read, and settle() has to follow a store operation before its result is.
// Tests compare the form in the state with the sheet on the screen, since the two change at
// different moments.
class RunRecipeSheetTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The screen refers to *state, so it goes first, and redraw() then carries out deletions it
    // posted while the inherited state still stands.
    ~RunRecipeSheetTest() override
    {
        screen.reset();
        redraw();
    }

    // Needs a state in place. A second call builds a new screen before the old one is destroyed,
    // so references returned earlier are dead afterwards. Dark is the look that a later change to
    // Light is told apart from.
    RunScreenView& show()
    {
        screen = std::make_unique<RunScreenView>(*state, [](const ImprovementRecovery&) { return true; });
        ScrivletTheme::applyToWindow(*screen, Appearance::Dark);
        screen->resize(960, 700);
        screen->show();
        redraw();
        return *screen;
    }

    // Several rounds, because handling one event can post another. Deferred deletions are sent
    // explicitly: with no event loop running, Qt would otherwise leave objects passed to
    // deleteLater() alive.
    void redraw()
    {
        for (int round = 0; round < 3; ++round) {
            test::drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The menu's items as they stand when it opens.
    QList<QAction*> menuItems()
    {
        QMenu* menu = screen->recipeMenuButton()->menu();
        // Emitted by hand, so that slots preparing the menu run without a popup opening.
        Q_EMIT menu->aboutToShow();
        return menu->actions();
    }

    // Matches the item's full text. QAction::trigger() does nothing on a disabled action, so
    // choosing a refused item passes quietly and the caller has to check the state. It returns
    // straight after redraw(), which may have replaced the listed actions.
    void choose(const QString& item)
    {
        for (QAction* action : menuItems()) {
            if (action->text() == item) {
                action->trigger();
                redraw();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }

    std::unique_ptr<RunScreenView> screen;
};

TEST_F(RunRecipeSheetTest, TheMenuOffersTheTextsTheSessionHasAndStaysShutWhileAnEditorIsOpen)
{
    // The cases share one state and run in order. The last one leaves "Now" with the original
    // "Before", which the steps after the loop rely on.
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
        show();
        EXPECT_EQ(screen->recipeMenuButton()->isEnabled(), c.menuEnabled);
        const QList<QAction*> items = menuItems();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items.at(0)->text(), QStringLiteral("From Original"));
        EXPECT_EQ(items.at(0)->isEnabled(), c.fromOriginal);
        EXPECT_EQ(items.at(1)->text(), QStringLiteral("From Current"));
        EXPECT_EQ(items.at(1)->isEnabled(), c.fromCurrent);
    }
    EXPECT_EQ(screen->recipeMenuButton()->accessibleName(), QStringLiteral("Save as recipe from Original or Current"));

    choose(QStringLiteral("From Original"));
    ASSERT_TRUE(state->recipeEditor());
    EXPECT_EQ(state->recipeEditor()->templateText(), QStringLiteral("Before"));
    EXPECT_FALSE(screen->recipeMenuButton()->isEnabled());
    // Holding the form keeps its address from being reused, so the comparison below proves that it
    // is the same form.
    const std::shared_ptr<RecipeEditorForm> open = state->recipeEditor();
    choose(QStringLiteral("From Current"));  // refused while one is open
    EXPECT_EQ(state->recipeEditor(), open);
}

TEST_F(RunRecipeSheetTest, FromCurrentSavesTheExactTemplateWithItsVariablesListed)
{
    // The text has two variables for the preview: {{file}} occurs twice but is listed once, and
    // the braces escaped with backslashes are no variable. CR LF and U+2028 are there to show that
    // line ends are kept as they are.
    const QString prompt = QStringLiteral("Review {{file}}\r\nfor {{risk}} \\{{literal\\}} \u2028 {{file}}");
    holdSession(prompt);
    show();
    choose(QStringLiteral("From Current"));
    RecipeEditorView* sheet = screen->recipeEditorSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(RecipeEditorView::kWidth, RecipeEditorView::kHeight));
    // A window of its own, it takes the Workspace's look, also when that changes.
    EXPECT_EQ(ScrivletTheme::appearanceOf(*sheet), Appearance::Dark);
    ScrivletTheme::applyToWindow(*screen, Appearance::Light);
    EXPECT_EQ(ScrivletTheme::appearanceOf(*sheet), Appearance::Light);
    EXPECT_EQ(sheet->templateEditor()->text(), prompt);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("recipeEditorPreview"))->text(),
              QStringLiteral("Variables (2): file, risk"));

    QTest::keyClicks(sheet->nameField(), QStringLiteral("Code review"));
    QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
    redraw();
    // The save is still under way until settle(*store), so the sheet stays, with its primary
    // button disabled against a second click.
    EXPECT_EQ(screen->recipeEditorSheet(), sheet);  // saving
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());

    settle(*store);
    redraw();
    EXPECT_EQ(state->recipeEditor(), nullptr);
    EXPECT_EQ(screen->recipeEditorSheet(), nullptr);
    ASSERT_EQ(store->recipes().size(), 1u);
    EXPECT_EQ(store->recipes().front().name, QStringLiteral("Code review"));
    EXPECT_EQ(toasts.back().message, QStringLiteral("Recipe saved"));
    EXPECT_TRUE(screen->recipeMenuButton()->isEnabled());

    // Read back from the file by a store opened afresh.
    const std::unique_ptr<RecipeStore> reread = open();
    // Loads answer through a callback: the call returns whether it was accepted, and the value is
    // there once the store has settled.
    test::Reply<std::vector<RecipeRevisionSummary>> revisions;
    ASSERT_EQ(reread->recipes().size(), 1u);
    ASSERT_TRUE(reread->loadRevisions(reread->recipes().front().id, revisions.callback()));
    settle(*reread);
    ASSERT_TRUE(revisions.value() && revisions.value()->size() == 1u);
    test::Reply<RecipeStoreSnapshot> revision;
    ASSERT_TRUE(reread->loadRevision(reread->recipes().front().id, revisions.value()->front().id, revision.callback()));
    settle(*reread);
    ASSERT_TRUE(revision.value());
    EXPECT_EQ(revision.value()->revision.templateText, prompt);
    EXPECT_EQ(revision.value()->revision.contentKind, RecipeContentKind::SlotTemplate);
}

TEST_F(RunRecipeSheetTest, ClosingTheSheetAnyWayCancelsTheFormItWasOpenedFor)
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
        // A QPointer turns null when its object is destroyed, so the check below tells a deleted
        // sheet from a hidden one.
        const QPointer<RecipeEditorView> sheet = screen->recipeEditorSheet();
        ASSERT_TRUE(sheet);
        c.close(*sheet);
        redraw();
        EXPECT_EQ(state->recipeEditor(), nullptr);
        EXPECT_TRUE(sheet.isNull());
    }
    EXPECT_TRUE(store->recipes().empty());

    // A sheet for a form that was replaced meanwhile cancels only its own.
    choose(QStringLiteral("From Current"));
    const QPointer<RecipeEditorView> stale = screen->recipeEditorSheet();
    const Uuid first = state->recipeEditor()->id();
    // Cancelling and opening again without redraw() leaves the first sheet on the screen while the
    // state already holds the second form. Its Cancel button must then act on the first form's id,
    // not on whichever form is open.
    state->cancelRecipeEditor(first);
    ASSERT_TRUE(state->openRecipeEditor(RecipeWorkspaceSource::Current));
    const std::shared_ptr<RecipeEditorForm> second = state->recipeEditor();
    ASSERT_TRUE(stale);
    QTest::mouseClick(stale->cancelButton(), Qt::LeftButton);  // before the screen redraws
    EXPECT_EQ(state->recipeEditor(), second);
    redraw();
    EXPECT_TRUE(stale.isNull());
    ASSERT_NE(screen->recipeEditorSheet(), nullptr);
    EXPECT_EQ(screen->recipeEditorSheet()->form(), second);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
