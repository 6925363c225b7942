// The Recipes screen on the offscreen platform over a Workspace with a real
// recipe store: searching, filtering and paging the list, selecting a saved
// prompt and one exact revision, pinning it to a slot, renaming, marking as
// favourite and deleting with the confirmation, the parked reload that the
// screen resumes when the store's keys settle, the sheets' entries, and
// renders in both looks.
#include "components/workspace/FocusKeeper.h"
#include "views/workspace/recipes/RecipesScreenView.h"

#include "components/KitText.h"
#include "components/PopUpPicker.h"
#include "components/SelectableText.h"
#include "components/editing/RecipeLiteralTextEditor.h"
#include "components/StyledButton.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/prompts/PromptUsageSettings.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "support/WidgetRendering.h"
#include "views/workspace/recipes/RecipeDetailPane.h"
#include "views/workspace/recipes/RecipeListView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using LoadKind = RecipeStore::LoadState::Kind;

// The default locale of the test, put back however it ends.
class DefaultLocale {
public:
    // The member previous_ is built before this body runs, and a default-constructed QLocale is a
    // copy of the default locale of that moment, so it holds the old default by the time
    // setDefault() replaces it.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    // A copy would put the old locale back when the copy ends, while the first object still needs
    // its own locale in force, so copying is ruled out.
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale previous_;
};

// The name must be a raw value that RecipeSlot accepts, such as "1" or "4", because the optional
// is dereferenced without a check. A mistyped name is an error in the test and is not reported as
// a failed expectation.
RecipeSlot slotCalled(const char* name)
{
    return *RecipeSlot::fromRawValue(QString::fromLatin1(name));
}

// Joins the recipe store's fixture to the screen's, so that a test can act on the store, on the
// Workspace state or on the widgets and look at the result in the other two. Tests fill the store
// first, then call show(), and only then use the helpers that read view. The helpers that act
// through the widgets settle everything before they return, so the next line of a test sees the
// final state.
class RecipesScreenViewTest : public test::WorkspaceScreenViewTest<test::WorkspaceRecipeStoreTest> {
protected:
    // The Workspace is switched to the Recipes screen before the view is built, so the view starts
    // from a state in which it is the current screen. A test may call this again for another size
    // or look; view then points at the new screen, and pointers taken from the earlier one, such
    // as the list, have to be fetched again.
    RecipesScreenView& show(Appearance appearance = Appearance::Light, QSize size = {1100, 860})
    {
        state->setScreen(WorkspaceScreen::Recipes);
        view = &showScreen([this] { return new RecipesScreenView(*state); }, appearance, size);
        settleAll();
        return *view;
    }

    // The screen's redraws, and the store's work.
    using WorkspaceScreenViewTest::settle;
    using WorkspaceRecipeStoreTest::settle;

    // The store's work and the screen's reactions to it, until both are quiet.
    void settleAll()
    {
        // An answer from the store can make the screen ask the store for more, as the resumed
        // revision load does, so one pass over each is not enough. The rounds are a fixed four,
        // not a wait for silence: a chain of requests longer than that would still be under way on
        // return.
        for (int round = 0; round < 4; ++round) {
            settle(*store);
            settle();
        }
    }

    RecipeLibraryState& library() { return state->recipes().recipeLibrary(); }
    // Needs show() first, since view is null until then. The pane is looked up at each call, so
    // the result belongs to the screen shown last.
    RecipeDetailPane& detail() { return *view->detailPane(); }

    // Reads the rows the list was given, in their order from top to bottom, whether or not they
    // are scrolled into view. Tests can therefore compare the result with a whole expected list,
    // order included.
    QStringList rowNames() const
    {
        QStringList names;
        for (const RecipesScreenPresentation::ListRow& row : view->recipeList()->rows()) {
            names << row.name;
        }
        return names;
    }

    // A click on the row of that name, as the user makes it.
    void clickRow(const QString& name)
    {
        // The first row of that name is taken, so a test that clicks needs names that differ. This
        // reference goes into the list's own rows, which the click may replace; the loop therefore
        // returns right after settling and does not read it again.
        const QList<RecipesScreenPresentation::ListRow>& rows = view->recipeList()->rows();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.at(row).name == name) {
                RecipeListView* list = view->recipeList();
                // The row's rectangle is in viewport coordinates, so the click reaches a row only
                // when it is in view. Scrolling comes first, and rowRect() is asked for
                // afterwards, when it gives the new position.
                list->scrollTo(list->model()->index(static_cast<int>(row), 0));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
                settleAll();
                return;
            }
        }
        // This failure does not stop the test: the caller goes on with the selection it had
        // before, so later failures in the same test may only follow from this one.
        ADD_FAILURE() << "no row " << name.toStdString();
    }

    // Replaces the whole search text with real key presses, so the field reports each character as
    // it would for a user. Typing "rel" passes through "r" and "re" before it arrives, and the
    // store is settled only after the last key.
    void type(const QString& text)
    {
        view->searchField()->setFocus();
        view->searchField()->selectAll();
        // An empty string would send no keys at all and leave the old text standing, so the
        // selected text is removed with Backspace instead.
        if (text.isEmpty()) {
            QTest::keyClick(view->searchField(), Qt::Key_Backspace);
        } else {
            QTest::keyClicks(view->searchField(), text);
        }
        settleAll();
    }

    // The checks come first because QAbstractButton::click() does nothing on a disabled button,
    // yet works on a hidden one, which no user could press. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(window.get()));
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        button->click();
        settleAll();
    }

    // Presses the alert's button of that title.
    void answer(const QString& title)
    {
        // The alert has to be open already. Its button is found by the exact title the user reads,
        // and the loop is left as soon as that button is clicked, because the answer takes the
        // alert down and its buttons should not be looked at again.
        QMessageBox* box = view->alert();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == title) {
                button->click();
                settleAll();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // Pins a slot past the Workspace state, as a starting point for a test. The nullopt stands
    // where a caller replacing a pin passes the slot's current binding, so this helper is for
    // slots that are still free. Only the store is settled, which is enough because the tests call
    // it before show().
    void pinThroughStore(RecipeSlot slot, const RecipeStoreSnapshot& snapshot)
    {
        test::Reply<RecipeSlotBinding> reply;
        ASSERT_TRUE(store->assignRecipeSlot(slot, snapshot.recipe.id, snapshot.revision.id, std::nullopt,
                                            reply.callback()));
        settle(*store);
    }

    // Adds a revision after the one in the given snapshot and keeps its content kind. A function
    // that returns a value cannot use ASSERT, so a refused request is reported with EXPECT and an
    // empty revision comes back; its id then matches nothing the test compares it with.
    RecipeRevision appended(const RecipeStoreSnapshot& recipe, const QString& text)
    {
        test::Reply<RecipeAppendResult> reply;
        EXPECT_TRUE(store->appendRecipeRevision(recipe.recipe.id, recipe.revision.id, text, 1,
                                                recipe.revision.contentKind, std::nullopt, std::nullopt,
                                                test::kWorkspaceNow, reply.callback()));
        settle(*store);
        return reply.value() ? reply.value()->revision : RecipeRevision{};
    }

    // Draws the window as it stands in light and then in dark, and keeps each image under the name
    // with "-light" or "-dark" added. The only check is that an image came out; nothing is
    // compared with a stored picture.
    void renderBothLooks(const QString& name)
    {
        for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ScrivletTheme::applyToWindow(*window, appearance);
            settle();
            const QImage image = test::renderWidget(*window, window->size());
            ASSERT_FALSE(image.isNull());
            test::keepRender(image, name + (appearance == Appearance::Dark ? QStringLiteral("-dark")
                                                                           : QStringLiteral("-light")));
        }
        // The window is left light whatever look show() was given, so the checks after a render
        // start from one known look.
        ScrivletTheme::applyToWindow(*window, Appearance::Light);
        settle();
    }

    // Null until show() sets it. It is a plain pointer that this class never deletes, and it must
    // not be used once the window that shows the screen is gone.
    RecipesScreenView* view = nullptr;
};

TEST_F(RecipesScreenViewTest, TheSearchFilterAndPagesDriveTheStoreAndTheListFollowsIt)
{
    saved(QStringLiteral("Review the parser"), QStringLiteral("Review {{file}}"));
    saved(QStringLiteral("Release notes"), QStringLiteral("Notes for {{version}}"));
    const RecipeStoreSnapshot draft = saved(QStringLiteral("Draft a reply"), QStringLiteral("Reply to {{who}}"));
    test::Reply<Recipe> favourite;
    ASSERT_TRUE(store->setRecipeFavorite(draft.recipe.id, true, test::kWorkspaceNow, favourite.callback()));
    settle(*store);
    show();
    EXPECT_EQ(namedFirstControl(*view), view->searchField());  // the search takes the keys when the screen is shown
    EXPECT_EQ(rowNames().size(), 3);
    EXPECT_EQ(rowNames().first(), QStringLiteral("Draft a reply"));  // favourites first
    EXPECT_EQ(view->pageText()->text(), QStringLiteral("Page 1 \u00B7 3 matches"));
    EXPECT_FALSE(view->firstPageButton()->isEnabled());
    EXPECT_FALSE(view->nextPageButton()->isEnabled());

    // The search looks inside the name and ignores case: "re" is found in "Review the parser", in
    // "Release notes" and in "Draft a reply", so the count stays at 3. One more letter, "rel",
    // leaves only "Release notes".
    type(QStringLiteral("re"));
    EXPECT_EQ(store->query(), QStringLiteral("re"));
    EXPECT_EQ(rowNames().size(), 3);
    type(QStringLiteral("rel"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Release notes")});
    EXPECT_EQ(view->pageText()->text(), QStringLiteral("Page 1 \u00B7 1 matches"));

    // The filter keeps the query; the query keeps the filter.
    view->favoritesOnlyBox()->click();
    settleAll();
    EXPECT_TRUE(store->favoritesOnly());
    EXPECT_EQ(store->query(), QStringLiteral("rel"));
    // The one favourite is "Draft a reply", which does not contain "rel", and the one match of
    // "rel" is not a favourite. The list is empty only if both conditions are applied together.
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_EQ(view->listMessage(), QStringLiteral("No recipe names match this search and filter."));
    type(QString());
    EXPECT_TRUE(store->favoritesOnly());
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Draft a reply")});

    // A query over the store's limits: the list says so; the store keeps the last query it took.
    type(QString(130, QLatin1Char('x')));
    // The keys arrive one at a time, so the store is asked for 1, 2, 3 and more letters in turn.
    // It takes the query up to 128 letters and refuses those of 129 and 130, which is why the
    // query below is 128 long while the field holds 130.
    EXPECT_TRUE(view->listMessage().startsWith(QStringLiteral("Recipe library unavailable. ")));
    EXPECT_EQ(store->query(), QString(128, QLatin1Char('x')));
    // The field keeps what was typed and stays enabled, so the user can shorten the text and
    // search again. Writing the store's query back into it would delete letters under the user's
    // hands.
    EXPECT_EQ(view->searchField()->text(), QString(130, QLatin1Char('x')));
    EXPECT_TRUE(view->searchField()->isEnabled());
    renderBothLooks(QStringLiteral("recipes-search-refused"));
}

TEST_F(RecipesScreenViewTest, NextAndFirstPageThroughALargeLibrary)
{
    seed(60);
    // The Workspace state is built over the store, so it goes before the store is replaced. The
    // store then finishes its work, is opened again with the seeded recipes in it, and gets a new
    // state.
    state.reset();
    settle(*store);
    store = open();
    state = build();
    show();
    EXPECT_EQ(rowNames().size(), RecipeStore::kPageSize);
    EXPECT_TRUE(view->nextPageButton()->isEnabled());
    click(view->nextPageButton());
    // The store counts pages from 0 and the screen from 1, so page 1 here reads "Page 2" below. Of
    // the 60 recipes the first page takes kPageSize, and the 10 left over make this the last page,
    // which turns the Next button off.
    EXPECT_EQ(store->page(), 1);
    EXPECT_EQ(rowNames().size(), 10);
    EXPECT_EQ(view->pageText()->text(), QStringLiteral("Page 2 \u00B7 60 matches"));
    EXPECT_FALSE(view->nextPageButton()->isEnabled());
    click(view->firstPageButton());
    EXPECT_EQ(store->page(), 0);
    EXPECT_EQ(rowNames().size(), RecipeStore::kPageSize);
}

TEST_F(RecipesScreenViewTest, ChoosingARowShowsItsLatestRevisionExactlyAndThePickerShowsAnOlderOne)
{
    // The text holds what a text widget tends to change on the way through: a CRLF, a U+2028 line
    // separator and a no-break space, which QTextDocument's plain text gives back as ordinary line
    // breaks and spaces. The braces look like a placeholder, but in a literal prompt they are
    // plain text.
    const QString first = QStringLiteral("Line one\r\nkeep {{braces}} \u2028 and\u00A0spaces");
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), first, RecipeContentKind::LiteralPrompt);
    const RecipeRevision second = appended(notes, QStringLiteral("Second text"));
    show();
    EXPECT_TRUE(view->noSelectionText()->isVisibleTo(window.get()));
    EXPECT_FALSE(detail().isVisibleTo(window.get()));
    renderBothLooks(QStringLiteral("recipes-no-selection"));

    clickRow(QStringLiteral("Notes"));
    EXPECT_EQ(library().selectedRecipeID(), notes.recipe.id);
    EXPECT_FALSE(view->noSelectionText()->isVisibleTo(window.get()));
    EXPECT_EQ(detail().nameText()->text(), QStringLiteral("Notes"));
    EXPECT_EQ(detail().revisionPicker()->count(), 2);
    // The picker lists the newest revision first, so index 0 is revision 2 and index 1 is revision
    // 1. Only the start of the entry is compared; what follows the content kind is left open.
    EXPECT_TRUE(detail().revisionPicker()->itemText(0).startsWith(QStringLiteral("Revision 2 \u00B7 Literal Prompt")));
    EXPECT_EQ(library().selectedRevisionID(), second.id);
    EXPECT_EQ(detail().previewText()->text(), QStringLiteral("Second text"));

    // The picker's choice goes through the Workspace state.
    detail().revisionPicker()->activated(1);
    settleAll();
    EXPECT_EQ(library().selectedRevisionID(), notes.revision.id);
    EXPECT_EQ(detail().previewText()->text(), first);  // byte for byte
    // Emitting activated() by hand does not move a combo box's own index. The 1 found here was
    // therefore set by the screen from the revision the state now has selected, which shows that
    // the choice made the full round.
    EXPECT_EQ(detail().revisionPicker()->currentIndex(), 1);
    // The height is the same fixed one for a text this short, so changing revisions does not move
    // the controls below the preview.
    EXPECT_EQ(detail().previewText()->parentWidget()->height(), RecipeDetailPane::kPreviewHeight);
    EXPECT_FALSE(detail().previewText()->isEditable());

    // A click in the list's empty space keeps the selection.
    RecipeListView* list = view->recipeList();
    // Notes is the only row, so a point 4 above the bottom edge of the viewport lies well below it
    // and hits no entry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 4));
    settleAll();
    EXPECT_EQ(library().selectedRecipeID(), notes.recipe.id);
    // The state's selection and the list's highlight are two things: the list could drop its
    // highlight while the library still has the recipe selected. Both are checked for that reason.
    ASSERT_FALSE(list->selectionModel()->selectedIndexes().isEmpty());
    renderBothLooks(QStringLiteral("recipes-literal-selected"));
}

TEST_F(RecipesScreenViewTest, PinningAFreeSlotIsImmediateAndAnOccupiedOneAsksFirst)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("Pin me"), RecipeContentKind::LiteralPrompt);
    const RecipeStoreSnapshot other = saved(QStringLiteral("Other"), QStringLiteral("Pinned"), RecipeContentKind::LiteralPrompt);
    pinThroughStore(slotCalled("1"), other);
    show();
    clickRow(QStringLiteral("Notes"));
    ASSERT_TRUE(detail().slotSection()->isVisibleTo(window.get()));
    // The first free slot is the suggestion, and the picker shows it.
    EXPECT_EQ(detail().slotPicker()->currentText(), QStringLiteral("Slot 2 \u00B7 Unused"));
    EXPECT_EQ(detail().suggestionButton()->title(), QStringLiteral("Use Suggested Slot 2"));
    EXPECT_EQ(detail().assignButton()->title(), QStringLiteral("Assign This Revision"));

    // Slot 2 is free, so this click assigns at once and no alert comes between. The notice, the
    // library's binding and the new Unassign button below are the three places where the result
    // has to appear.
    click(detail().assignButton());
    EXPECT_EQ(library().bindingNotice(), QStringLiteral("Slot 2 pins \u201CNotes\u201D revision 1."));
    ASSERT_TRUE(library().binding(slotCalled("2")));
    EXPECT_EQ(library().binding(slotCalled("2"))->revisionID, notes.revision.id);
    EXPECT_NE(detail().unassignButton(slotCalled("2")), nullptr);
    // Its pin is listed, and the list takes room for it.
    auto* pinned = detail().findChild<QScrollArea*>(QStringLiteral("recipePinnedSlots"));
    ASSERT_NE(pinned, nullptr);
    EXPECT_TRUE(pinned->isVisibleTo(window.get()));
    EXPECT_GT(pinned->height(), 20);

    // Picking slot 1 assigns nothing; its button asks before replacing Other's pin.
    detail().slotPicker()->activated(0);
    // The signal is emitted with index 0, which is slot 1. Choosing a slot only changes where the
    // button will act, so Other's pin has to be untouched after everything has settled.
    settleAll();
    EXPECT_EQ(detail().selectedSlot(), slotCalled("1"));
    EXPECT_EQ(library().binding(slotCalled("1"))->recipeID, other.recipe.id);
    // The ellipsis is the visible difference between the two cases: the title ends without it when
    // the click assigns at once, as for slot 2 above, and with it when a question comes first.
    EXPECT_EQ(detail().assignButton()->title(), QStringLiteral("Assign This Revision\u2026"));
    click(detail().assignButton());
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), QStringLiteral("Replace Slot 1?"));
    EXPECT_EQ(view->alert()->informativeText(),
              QStringLiteral("Slot 1 currently pins \u201COther\u201D revision 1. Pin \u201CNotes\u201D revision 1 instead?"));
    answer(QStringLiteral("Cancel"));
    EXPECT_FALSE(library().bindingConfirmation());
    EXPECT_EQ(view->alert(), nullptr);
    EXPECT_EQ(library().binding(slotCalled("1"))->recipeID, other.recipe.id);

    click(detail().assignButton());
    answer(QStringLiteral("Replace Slot"));
    // Notes is now pinned to slot 1 and slot 2 at the same time. A recipe may hold several slots,
    // and taking slot 1 did not release slot 2, which is why slot 2 can be released below.
    EXPECT_EQ(library().binding(slotCalled("1"))->recipeID, notes.recipe.id);
    EXPECT_EQ(view->alert(), nullptr);

    // Releasing asks too.
    click(detail().unassignButton(slotCalled("2")));
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), QStringLiteral("Unassign Slot 2?"));
    renderBothLooks(QStringLiteral("recipes-slots"));
    answer(QStringLiteral("Unassign Slot"));
    EXPECT_FALSE(library().binding(slotCalled("2")));
    EXPECT_EQ(library().bindingNotice(), QStringLiteral("Slot 2 is unassigned. The saved prompt remains."));
}

TEST_F(RecipesScreenViewTest, RenameAndFavouriteWriteTheSelectedRecipe)
{
    saved(QStringLiteral("Notes"), QStringLiteral("Body"), RecipeContentKind::LiteralPrompt);
    show();
    clickRow(QStringLiteral("Notes"));
    EXPECT_EQ(detail().nameField()->text(), QStringLiteral("Notes"));
    detail().nameField()->selectAll();
    // The draft keeps the two spaces on each side exactly as typed, so the field does not change
    // under the user. They are dropped only when the name is saved, and the stored name is then
    // written back to the field.
    QTest::keyClicks(detail().nameField(), QStringLiteral("  Meeting notes  "));
    EXPECT_EQ(library().nameDraft(), QStringLiteral("  Meeting notes  "));
    click(detail().renameButton());
    EXPECT_EQ(detail().nameText()->text(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(detail().nameField()->text(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Meeting notes")});

    EXPECT_EQ(detail().favoriteButton()->title(), QStringLiteral("Favorite"));
    click(detail().favoriteButton());
    ASSERT_TRUE(library().selectedRecipe());
    EXPECT_TRUE(library().selectedRecipe()->isFavorite);
    EXPECT_EQ(detail().favoriteButton()->title(), QStringLiteral("Unfavorite"));
    EXPECT_TRUE(view->recipeList()->rows().first().isFavorite);

    // A blank name is refused and said so under the preview.
    detail().nameField()->selectAll();
    // With the whole name selected, one Backspace empties the field and so the draft. The Rename
    // button stays enabled for an empty name; the refusal comes after the click, as an issue the
    // user can read.
    QTest::keyClick(detail().nameField(), Qt::Key_Backspace);
    click(detail().renameButton());
    auto* issue = detail().findChild<SelectableText*>(QStringLiteral("recipeMetadataIssue"));
    ASSERT_TRUE(issue && issue->isVisibleTo(window.get()));
    EXPECT_TRUE(issue->text().startsWith(QStringLiteral("Recipe action failed. ")));
}

// The rename field shows a long name from its start, as the name reads, for
// each recipe chosen: not its end, where Qt leaves the caret.
TEST_F(RecipesScreenViewTest, TheRenameFieldShowsALongNameFromItsStart)
{
    const QStringList names{QStringLiteral("Review this diff and test for concurrency bugs before it merges"),
                            QStringLiteral("Summarise the failing build log and name the first error in it")};
    for (const QString& name : names) {
        saved(name, QStringLiteral("Body"), RecipeContentKind::LiteralPrompt);
    }
    show(Appearance::Light, {800, 640});
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        clickRow(name);
        QLineEdit& field = *detail().nameField();
        ASSERT_EQ(field.text(), name);
        // This makes the next check mean something: a name that fits its field shows from the
        // start whatever the caret does, so the test would pass without proving anything.
        ASSERT_GT(field.fontMetrics().horizontalAdvance(name), field.width()) << "longer than its field";
        // The field works out which part shows as it paints.
        field.grab();
        // A point 8 from the left edge falls on the first letters shown. The result is 0 or 1 when
        // the field shows the start of the name and a far larger number when it has scrolled to
        // the end. The second round goes from one long name to another, where setting the text
        // moves the caret again.
        EXPECT_LE(field.cursorPositionAt(QPoint(8, field.height() / 2)), 1)
            << "shows from character " << field.cursorPositionAt(QPoint(8, field.height() / 2));
    }
}

// With nothing chosen, the detail column says so in words that wrap inside
// it, in a Workspace as narrow as on a small screen at scale 2.
TEST_F(RecipesScreenViewTest, TheNoSelectionLineReadsWholeInANarrowColumn)
{
    saved(QStringLiteral("Notes"), QStringLiteral("Body"));
    show(Appearance::Light, {440, 640});
    auto* column = view->findChild<QScrollArea*>(QStringLiteral("recipesDetailColumn"));
    auto* line = view->findChild<KitText*>(QStringLiteral("recipesNoSelection"));
    ASSERT_NE(column, nullptr);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisibleTo(window.get()));
    // Both sides are brought into the viewport's coordinates. QRect::right() is the last column
    // inside the rectangle, left + width - 1, so it is compared with the viewport's width less 1.
    const QRect shown(line->mapTo(column->viewport(), QPoint()), line->size());
    EXPECT_LE(shown.right(), column->viewport()->width() - 1)
        << "reaches " << shown.right() << " in a column " << column->viewport()->width() << " wide";
    // heightForWidth() gives the height that all the wrapped lines need at the width the label
    // really has. A label lower than that would cut its last lines while its width still looked
    // right.
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every line";
}

// The list stays where the user scrolled it through a rename or a favourite,
// also while the store searches again after the write and the screen draws
// that in between; an entry that moves (newest first, favourites first) is
// kept selected and in view.
TEST_F(RecipesScreenViewTest, ARenameOrAFavouriteKeepsTheListWhereItWasAndTheEntryInView)
{
    for (int number = 1; number <= 12; ++number) {
        saved(QStringLiteral("Entry %1").arg(number, 2, 10, QLatin1Char('0')), QStringLiteral("text"),
              RecipeContentKind::LiteralPrompt);
    }
    show();
    RecipeListView& list = *view->recipeList();
    // True only when the whole row lies inside the viewport; a row cut at the edge counts as out
    // of view. The row is looked up by recipe id because its position may have changed since the
    // click.
    const auto selectedRowShows = [&] {
        const std::optional<Uuid> selected = library().selectedRecipeID();
        const QList<RecipesScreenPresentation::ListRow>& rows = list.rows();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (selected && rows.at(row).id == *selected) {
                return list.viewport()->rect().contains(list.rowRect(row));
            }
        }
        return false;
    };
    // The write completes and the store's search runs on: the screen draws
    // that before the search's answer, as the application's does.
    const auto pressWhileTheListReloads = [&](QAbstractButton* button) {
        // An ASSERT in a lambda leaves only the lambda, so the loop below asks HasFatalFailure()
        // after each change.
        ASSERT_TRUE(button->isEnabled());
        button->click();
        store->flush();
        // Finished work is delivered by hand here. This batch holds the answer to the write, and
        // delivering it starts the new search, whose own answer is not part of the batch. That
        // stops the store exactly between the two.
        for (auto& delivery : takeDeliveries()) {
            delivery();
        }
        // Proves that the moment in between was reached. The settle() that follows draws the
        // screen while the list is still loading, and settleAll() then brings in the search's
        // answer. Settling everything at once could hide a list that jumps to the top in between.
        ASSERT_EQ(store->searchState().kind(), LoadKind::Loading);
        settle();
        settleAll();
    };
    const auto renameTo = [&](const QString& name) {
        // The typed text replaces the whole name, so " renamed" is saved as "renamed" without its
        // leading space, not added to "Entry 07" or whichever entry was chosen.
        detail().nameField()->selectAll();
        QTest::keyClicks(detail().nameField(), name);
        pressWhileTheListReloads(detail().renameButton());
    };
    const struct {
        const char* name;
        // Seconds the clock moves on first: the entry written later goes first in the list.
        int later;
        std::function<void()> act;
        // True when the entry keeps its place, and the scroll position must then be exactly the
        // same; false when it moves to the top, where the first row must be the chosen recipe.
        bool stays;
    } changes[] = {
        {"renamed in its place", 0, [&] { renameTo(QStringLiteral(" renamed")); }, true},
        {"renamed, moving to the top", 60, [&] { renameTo(QStringLiteral(" renamed again")); }, false},
        {"made a favourite, moving to the top", 0, [&] { pressWhileTheListReloads(detail().favoriteButton()); },
         false},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // An entry far down, at the top of the list scrolled to its end, as
        // the user scrolls and clicks.
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
        settle();
        qsizetype top = 0;
        // Finds the first row that is wholly in view once the list is scrolled to its end.
        // Clicking such a row needs no scrolling, so the position noted below is the one the user
        // chose. The assertion after the loop also covers the case where no row was found, when
        // top equals the number of rows.
        while (top < list.rows().size() && !list.viewport()->rect().contains(list.rowRect(top))) {
            ++top;
        }
        ASSERT_LT(top, list.rows().size() - 1);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rowRect(top).center());
        settleAll();
        const int scrolled = list.verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0) << "the list does not scroll";
        ASSERT_TRUE(selectedRowShows());
        const std::optional<Uuid> selected = library().selectedRecipeID();
        // The clock moves before the change is made, so the write gets the later time. With 60
        // seconds the rename is the newest entry and goes first; with 0 the rename keeps its
        // place, and the favourite goes first because favourites do.
        clock.advance(std::chrono::seconds(change.later));

        change.act();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(library().selectedRecipeID(), selected);
        EXPECT_TRUE(selectedRowShows()) << "the entry went out of view";
        const QModelIndexList shownSelected = list.selectionModel()->selectedIndexes();
        ASSERT_EQ(shownSelected.size(), 1);
        EXPECT_EQ(list.rows().at(shownSelected.front().row()).id, *selected);
        if (change.stays) {
            EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
        } else {
            EXPECT_EQ(list.rows().first().id, *selected);
        }
    }
}

TEST_F(RecipesScreenViewTest, DeletingAsksWithTheRevisionCountAndThePinsThenLeavesNothingSelected)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("one"), RecipeContentKind::LiteralPrompt);
    // The second revision and the pin on slot 4 are there for the question's text, which has to
    // name both: "all 2 revisions" and "Assigned slots 4".
    appended(notes, QStringLiteral("two"));
    pinThroughStore(slotCalled("4"), notes);
    saved(QStringLiteral("Kept"), QStringLiteral("stays"), RecipeContentKind::LiteralPrompt);
    show();
    clickRow(QStringLiteral("Notes"));
    click(detail().deleteButton());
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->text(), QStringLiteral("Delete \u201CNotes\u201D?"));
    EXPECT_EQ(view->alert()->informativeText(),
              QStringLiteral("Remove this entry and all 2 revisions? Assigned slots 4 will also be removed. Copied "
                             "workspace sessions, history and backups remain. This cannot be undone."));
    renderBothLooks(QStringLiteral("recipes-delete-question"));
    // The question is a window of its own and takes the screen's look as it changes.
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        // renderBothLooks() leaves the window light, so going to dark first makes both rounds a
        // real change of look. Starting with light would let the first round pass without the
        // alert having followed anything.
        ScrivletTheme::applyToWindow(*window, appearance);
        settle();
        EXPECT_EQ(ScrivletTheme::appearanceOf(*view->alert()), appearance);
    }
    // Escape is the question's cancel.
    QTest::keyClick(view->alert(), Qt::Key_Escape);
    settleAll();
    EXPECT_FALSE(library().deleteConfirmation());
    EXPECT_EQ(view->alert(), nullptr);
    EXPECT_EQ(rowNames().size(), 2);

    click(detail().deleteButton());
    answer(QStringLiteral("Delete Entry"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Kept")});
    // The selection becomes empty and does not move on to "Kept", so the next press of a button
    // cannot act on a recipe the user never chose.
    EXPECT_EQ(library().selectedRecipeID(), std::nullopt);
    EXPECT_TRUE(view->noSelectionText()->isVisibleTo(window.get()));
    EXPECT_FALSE(library().binding(slotCalled("4")));
    EXPECT_EQ(view->alert(), nullptr);
}

TEST_F(RecipesScreenViewTest, AParkedRevisionLoadResumesOnlyWhileTheScreenFollowsTheStoresKeys)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("Body"), RecipeContentKind::LiteralPrompt);
    // The round without the screen has to come first, because show() builds a view that stays. It
    // proves that the state alone leaves the load parked and that the screen is what resumes it.
    for (const bool withScreen : {false, true}) {
        SCOPED_TRACE(withScreen ? "with the screen" : "without it");
        // Drops the selection, and with it the load the round before left parked, so that each
        // round starts from a library with nothing chosen.
        state->recipes().recipeLibrary().selectRecipe(std::nullopt);
        if (withScreen) {
            show();
        }
        // Another reader holds the recipe's revision list when the user picks it.
        store->selectRecipe(notes.recipe.id);
        test::Reply<std::vector<RecipeRevisionSummary>> other;
        // This request is made first and not yet answered, so the recipe's revision list is
        // already being read when the library asks for the same one on the next line.
        ASSERT_TRUE(store->loadRevisions(notes.recipe.id, other.callback()));
        state->recipes().selectRecipeLibraryRecipe(notes.recipe.id);
        EXPECT_EQ(library().revisionsState().kind(), LoadKind::Loading);  // parked, not failed

        // Two rounds, because two answers are needed. The first answers the other reader, and the
        // screen, if there is one, reacts by starting the parked load again; the second answers
        // that load. Without the screen nothing asks again and the state stays at Loading.
        settle(*store);
        settle();
        settle(*store);
        settle();
        // The other reader gets exactly one answer in both rounds: resuming the library's load
        // neither takes its reply nor repeats it.
        EXPECT_EQ(other.calls(), 1);
        EXPECT_EQ(library().revisionsState().kind(), withScreen ? LoadKind::Loaded : LoadKind::Loading);
        EXPECT_EQ(library().snapshot().has_value(), withScreen);
        if (withScreen) {
            EXPECT_EQ(detail().previewText()->text(), QStringLiteral("Body"));
        }
    }
}

TEST_F(RecipesScreenViewTest, TheTemplateActionsOpenTheFillAndTheEditor)
{
    const RecipeStoreSnapshot greeting = saved(QStringLiteral("Greeting"), QStringLiteral("Hi {{who}}"));
    show();
    clickRow(QStringLiteral("Greeting"));
    // A template offers Fill and New Revision, while the slots and Open belong to literal prompts,
    // so those controls must be hidden here, not merely disabled.
    EXPECT_FALSE(detail().slotSection()->isVisibleTo(window.get()));
    EXPECT_FALSE(detail().openButton()->isVisibleTo(window.get()));
    EXPECT_EQ(detail().previewText()->text(), QStringLiteral("Hi {{who}}"));  // placeholders as written
    renderBothLooks(QStringLiteral("recipes-template-selected"));

    click(detail().fillButton());
    ASSERT_NE(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_EQ(state->recipeSheets().recipeFill()->snapshot().revision.id, greeting.revision.id);
    // While one of the two sheets is open, both template buttons are off, so a second sheet cannot
    // be asked for from this pane. They come back when the sheet is cancelled, and click() relies
    // on that for the next button.
    EXPECT_FALSE(detail().fillButton()->isEnabled());
    EXPECT_FALSE(detail().newRevisionButton()->isEnabled());
    // A sheet is cancelled by the id of the form that is open now. The id is read from the state
    // at that moment because each opening makes a form of its own.
    state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());
    settleAll();

    // The editor opens on the selected revision; its sheet is the root view's.
    click(detail().newRevisionButton());
    ASSERT_NE(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_TRUE(state->recipeSheets().recipeEditor()->isAppend());
    EXPECT_EQ(state->recipeSheets().recipeEditor()->selectedSnapshot()->revision.id, greeting.revision.id);
    EXPECT_FALSE(detail().newRevisionButton()->isEnabled());
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());
    settleAll();
    EXPECT_TRUE(detail().newRevisionButton()->isEnabled());
}

TEST_F(RecipesScreenViewTest, TheLiteralActionsAndTheHeaderEntriesReachTheWorkspace)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("Exact body"), RecipeContentKind::LiteralPrompt);
    show();
    // In a fresh Workspace there is no local copy to resume, no save draft to recover and no
    // prompt used often, so these entries stay out of the screen until there is something behind
    // them.
    EXPECT_FALSE(view->resumeLocalCopyButton()->isVisibleTo(window.get()));
    EXPECT_FALSE(view->recoverSaveDraftButton()->isVisibleTo(window.get()));
    EXPECT_FALSE(view->frequentStrip()->isVisibleTo(window.get()));
    clickRow(QStringLiteral("Notes"));

    click(detail().editCopyButton());
    ASSERT_TRUE(state->localPrompt().localPromptPresentation());
    EXPECT_TRUE(view->resumeLocalCopyButton()->isVisibleTo(window.get()));
    const Uuid presentationID = state->localPrompt().localPromptPresentation()->id;
    // Closing takes two steps: the editor is closed, and then the sheet is reported as gone. The
    // id is kept in a variable beforehand, so that both calls name the same presentation.
    state->localPrompt().closeLocalPromptEditor(presentationID);
    state->localPrompt().localPromptDidDismiss(presentationID);  // as the root view reports the sheet gone
    settleAll();

    click(view->newPromptButton());
    ASSERT_NE(state->savePrompt().savePromptForm(), nullptr);
    EXPECT_EQ(state->savePrompt().savePromptForm()->source().label(), QStringLiteral("New Prompt"));
    state->savePrompt().cancelSavePrompt(state->savePrompt().savePromptForm()->id());
    settleAll();

    // The fixture's own text stands in for the system clipboard, so the test does not depend on
    // what the machine has copied and does not overwrite it.
    clipboardText = QStringLiteral("From the clipboard");
    click(view->saveClipboardButton());
    ASSERT_NE(state->savePrompt().savePromptForm(), nullptr);
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), QStringLiteral("From the clipboard"));
    state->savePrompt().cancelSavePrompt(state->savePrompt().savePromptForm()->id());
    settleAll();

    click(detail().openButton());
    ASSERT_TRUE(state->session());
    EXPECT_EQ(state->session()->editableText, QStringLiteral("Exact body"));
    (void)notes;
}

// In a Workspace at its narrowest the screen is as wide as the window's
// content: the titles wrap beside the buttons, whole, and no button is cut.
TEST_F(RecipesScreenViewTest, AtTheNarrowestWindowTheHeaderWrapsItsTitlesAndKeepsEveryButton)
{
    saved(QStringLiteral("Notes"), QStringLiteral("Exact body"), RecipeContentKind::LiteralPrompt);
    // 1,000 points of window less the 200 of the sidebar.
    show(Appearance::Light, {800, 860});
    clickRow(QStringLiteral("Notes"));
    // Opening a copy for editing and closing it again leaves a local copy to resume. That puts the
    // Resume button beside the other two, which is the crowded header this test is about.
    click(detail().editCopyButton());
    ASSERT_TRUE(state->localPrompt().localPromptPresentation());
    const Uuid presentationID = state->localPrompt().localPromptPresentation()->id;
    state->localPrompt().closeLocalPromptEditor(presentationID);
    state->localPrompt().localPromptDidDismiss(presentationID);
    settleAll();
    ASSERT_TRUE(view->resumeLocalCopyButton()->isVisibleTo(window.get()));

    EXPECT_LE(view->width(), 800);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(view->resumeLocalCopyButton()),
                                    static_cast<QAbstractButton*>(view->newPromptButton()),
                                    static_cast<QAbstractButton*>(view->saveClipboardButton())}) {
        // The point mapped is the one just past the button's last column, so it may equal the
        // screen's width but not exceed it.
        EXPECT_LE(button->mapTo(view, QPoint(button->width(), 0)).x(), view->width()) << button->text().toStdString();
    }
    auto* titles = view->findChild<WorkspaceScreenHeader*>();
    ASSERT_NE(titles, nullptr);
    auto* subtitle = qobject_cast<KitText*>(titles->subtitle());
    ASSERT_NE(subtitle, nullptr);
    EXPECT_GT(subtitle->heightForWidth(subtitle->width()), subtitle->fontMetrics().height() * 3 / 2) << "it wraps";
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << "every line shows";
}


// Two prompts of one name are told apart by their ids' first 8 characters,
// which stay whole in the list at the window's minimum and default sizes.
TEST_F(RecipesScreenViewTest, EachRowShowsItsShortIdentifierWhole)
{
    // The same name twice on purpose: the rows can then be told apart only by the ids, and the ids
    // of both rows are collected and compared at the end of each round.
    saved(QStringLiteral("Review"), QStringLiteral("First body"));
    saved(QStringLiteral("Review"), QStringLiteral("Second body"));
    for (const QSize size : {QSize(800, 640), QSize(1040, 780)}) {
        show(Appearance::Light, size);
        // show() builds a new screen for each size, so the list is taken from it again and not
        // kept from the round before.
        RecipeListView* list = view->recipeList();
        ASSERT_EQ(list->rows().size(), 2);
        QStringList ids;
        for (qsizetype row = 0; row < list->rows().size(); ++row) {
            const QString shortID = list->rows().at(row).id.upperText().left(8);
            const QString shown = list->shownDetail(row);
            EXPECT_TRUE(shown.endsWith(shortID)) << shown.toStdString();
            EXPECT_TRUE(QString(shown).replace(u'\n', u' ').contains(QStringLiteral(" \u00B7 ") + shortID))
                << shown.toStdString();
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Created "))) << shown.toStdString();
            for (const QString& line : shown.split(u'\n')) {
                EXPECT_LE(QFontMetrics(ScrivletWorkspaceTheme::Fonts::caption()).horizontalAdvance(line),
                          list->rowRect(row).width() - 16);
            }
            ids << shortID;
        }
        EXPECT_NE(ids.front(), ids.back());
    }
    renderBothLooks(QStringLiteral("recipes-same-names"));
}

// At the Workspace's minimum size (the screen 800 wide beside the sidebar)
// every control of the detail lies whole inside the column's viewport, clear
// of its scroll bar; a picker too narrow for its choice shows it whole on hover.
TEST_F(RecipesScreenViewTest, AtTheMinimumWindowEveryDetailControlIsWholeInTheColumn)
{
    const QString longName = QStringLiteral("A saved prompt with a rather long name to pin");
    const RecipeStoreSnapshot literal = saved(longName, QStringLiteral("Slot text"), RecipeContentKind::LiteralPrompt);
    // A pin on the older revision shows both of its row's buttons.
    pinThroughStore(slotCalled("1"), literal);
    // The pin above was made on the first revision. With this newer one saved, the slot is behind
    // the recipe's latest text, and its row then offers Update as well as Unassign.
    appended(literal, QStringLiteral("Newer text"));
    saved(QStringLiteral("Template"), QStringLiteral("Review {{file}}"));
    struct Case {
        QString row;
        // A function and not a ready list, because the slot's Update and Unassign buttons depend
        // on the recipe that is chosen. It is called after the click on the row, and a button that
        // is missing comes back as null and is reported by name or as "a button".
        QList<QAbstractButton*> (*buttons)(RecipeDetailPane&);
    };
    const std::vector<Case> cases = {
        {longName,
         [](RecipeDetailPane& pane) {
             return QList<QAbstractButton*>{pane.renameButton(), pane.favoriteButton(),  pane.reloadButton(),
                                            pane.openButton(),   pane.copyButton(),      pane.editCopyButton(),
                                            pane.deleteButton(), pane.reloadSlotsButton(), pane.assignButton(),
                                            pane.suggestionButton(), pane.updateButton(slotCalled("1")),
                                            pane.unassignButton(slotCalled("1"))};
         }},
        {QStringLiteral("Template"),
         [](RecipeDetailPane& pane) {
             return QList<QAbstractButton*>{pane.renameButton(), pane.favoriteButton(), pane.reloadButton(),
                                            pane.fillButton(), pane.newRevisionButton(), pane.deleteButton()};
         }},
    };
    show(Appearance::Light, {800, 640});
    auto* column = view->findChild<QScrollArea*>(QStringLiteral("recipesDetailColumn"));
    ASSERT_NE(column, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        clickRow(c.row);
        QWidget* viewport = column->viewport();
        // Nothing runs on under the scroll bar: the content is no wider than the viewport.
        EXPECT_LE(column->widget()->width(), viewport->width());
        // The ASSERTs leave only this lambda, so one missing or hidden control is reported and the
        // rest of the pane is still checked.
        const auto expectWhole = [&](QWidget* control, const char* what) {
            ASSERT_NE(control, nullptr) << what;
            ASSERT_TRUE(control->isVisibleTo(window.get())) << what;
            const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
            EXPECT_GE(shown.left(), 0) << what;
            EXPECT_LE(shown.right(), viewport->width() - 1)
                << what << " reaches " << shown.right() << " in a viewport " << viewport->width() << " wide";
        };
        for (QAbstractButton* button : c.buttons(detail())) {
            // The bytes made by toUtf8() live until the end of this whole statement, so the
            // pointer into them stays good for the duration of the call. Do not keep it in a
            // variable before the call.
            expectWhole(button, button ? button->text().toUtf8().constData() : "a button");
        }
        expectWhole(detail().nameField(), "the name field");
        expectWhole(detail().revisionPicker(), "the revision picker");
        // Only the literal prompt has a slot section. The template goes through the same loop and
        // skips this one check.
        if (detail().slotSection()->isVisibleTo(window.get())) {
            expectWhole(detail().slotPicker(), "the slot picker");
        }
        // The preview, its own scroll bar included, stays left of the column's scroll bar.
        QWidget* well = detail().previewText()->parentWidget();
        expectWhole(well, "the preview");
        if (column->verticalScrollBar()->isVisible()) {
            QScrollBar* bar = column->verticalScrollBar();
            EXPECT_LT(well->mapTo(column, QPoint(well->width(), 0)).x(), bar->mapTo(column, QPoint(0, 0)).x());
        }

        // The revision's title, too long beside its label and Reload, shows whole on a line below.
        auto* picker = qobject_cast<PopUpPicker*>(detail().revisionPicker());
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->shownText(), picker->currentText());
    }
    clickRow(longName);
    renderBothLooks(QStringLiteral("detail-minimum"));
    // At a height of 640 the slot section lies below the fold, so the column is scrolled to its
    // end for a second pair of images that shows it.
    column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
    renderBothLooks(QStringLiteral("detail-minimum-slots"));
}

// The creation line breaks before the id when it does not fit, never inside
// the id, at any width that holds the id; the separator goes with the id
// wherever the two fit one line.
TEST_F(RecipesScreenViewTest, TheCreationLineNeverBreaksInsideTheID)
{
    // A hyphen before a letter is a place where a line may break.
    const QRegularExpression breakable(QStringLiteral("-[A-F]"));
    std::optional<RecipeStoreSnapshot> notes;
    // The test cannot choose an id, so it saves recipes until one has a hyphen followed by a
    // letter, such as "-A". It stops at the first such id, and the assertion below fails if 40
    // saves gave none.
    for (int attempt = 0; attempt < 40 && !notes; ++attempt) {
        const RecipeStoreSnapshot made =
            saved(QStringLiteral("Notes %1").arg(attempt), QStringLiteral("Body"), RecipeContentKind::LiteralPrompt);
        if (made.recipe.id.upperText().contains(breakable)) {
            notes = made;
        }
    }
    ASSERT_TRUE(notes);
    show(Appearance::Light, {800, 640});
    clickRow(notes->recipe.name);
    const std::optional<RecipesScreenPresentation::Detail> shown = RecipesScreenPresentation::detail(*state, std::nullopt);
    ASSERT_TRUE(shown);

    QWidget holder;
    // The pane stands alone in a plain widget, so that its width can be set freely without the
    // screen's layout deciding it. The holder owns the pane and deletes it at the end of the test.
    auto* pane = new RecipeDetailPane(*state, &holder);
    pane->show(*shown);
    holder.resize(900, 1400);
    holder.show();
    const QString id = notes->recipe.id.upperText();
    const QFont font = pane->creationText()->font();
    // Rounded up, because text widths are fractions: an id 300.4 wide does not fit a room of 300.
    const auto idWidth = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("ID ") + id)));
    // Starts at a width that just holds "ID " and the id, where a break is forced before them, and
    // goes up to 560 in steps of 3, so that the points where the line changes its layout are
    // passed closely and not jumped over.
    for (int width = idWidth + 16; width <= 560; width += 3) {
        pane->setGeometry(0, 0, width, 1400);
        SelectableText& line = *pane->creationText();
        const int room = line.contentsRect().width();
        // The lines the label shows: its own breaks, then wrapping between words.
        QStringList lines;
        // The label does not tell which lines it draws, so they are worked out here from its text,
        // its font and its inner width. Breaks already in the text split it first, and each part
        // is then wrapped on its own.
        for (const QString& paragraph : line.text().split(u'\n')) {
            QTextLayout layout(paragraph, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine laid = layout.createLine(); laid.isValid(); laid = layout.createLine()) {
                // QTextLayout decides how much text goes on a line when the line gets its width,
                // so this has to come before textStart() and textLength() are read and before the
                // next line is created.
                laid.setLineWidth(room);
                lines << paragraph.mid(laid.textStart(), laid.textLength());
            }
            layout.endLayout();
        }
        // The id has to stand complete within a single line. Had it been broken at one of its
        // hyphens, each line would hold only a part and none would contain the whole.
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const QString& text) { return text.contains(id); }))
            << "at " << room << ": " << lines.join(u'|').toStdString();
        if (QFontMetricsF(font).horizontalAdvance(shown->creationLine) <= room) {
            EXPECT_EQ(line.text(), shown->creationLine) << "one line where it fits, at " << room;
        }
        // Where the separator and the id fit one line together, the break has to come before the
        // separator. Only in a room too narrow for both may the separator be left at the end of
        // the line above.
        if (QFontMetricsF(font).horizontalAdvance(QStringLiteral("\u00B7 ID ") + id) <= room) {
            EXPECT_FALSE(line.text().contains(QStringLiteral("\u00B7\n"))) << "at " << room << ": " << lines.join(u'|').toStdString();
        }
    }
}

// A row's creation line is shown whole in the list column, its time and id
// included, at the window's minimum and default sizes and in a window on a
// small screen: on one line where it fits, else on two, broken before the
// separator of the id, the row as tall as its lines.
TEST_F(RecipesScreenViewTest, ARowsCreationLineIsWholeWhereItFits)
{
    saved(QStringLiteral("Notes"), QStringLiteral("Body"));
    const QFontMetrics caption(ScrivletWorkspaceTheme::Fonts::caption());
    const QFontMetrics name(ScrivletWorkspaceTheme::Fonts::labelLarge());
    // The two locales write dates of different lengths, so the same column width can be enough for
    // one and too narrow for the other. The default is set before show(), so it is in force when
    // the rows' texts are made, and it is put back at the end of each round.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        // The locale's dates, whatever the machine's.
        const DefaultLocale shownIn(locale);
        for (const QSize size : {QSize(440, 640), QSize(800, 640), QSize(1040, 780)}) {
            SCOPED_TRACE(locale.name().toStdString() + " at " + std::to_string(size.width()));
            show(Appearance::Light, size);
            RecipeListView* list = view->recipeList();
            ASSERT_EQ(list->rows().size(), 1);
            const QString whole = list->rows().front().detail();
            const QString shown = list->shownDetail(0);
            // Turning the one permitted break back into a space has to give the full text again. A
            // shortened line, a lost character or a break at some other place would all make the
            // two differ.
            EXPECT_EQ(QString(shown).replace(QStringLiteral("\n\u00B7 "), QStringLiteral(" \u00B7 ")), whole)
                << shown.toStdString();
            const QStringList lines = shown.split(u'\n');
            for (const QString& line : lines) {
                EXPECT_LE(caption.horizontalAdvance(line), list->rowRect(0).width() - 16) << line.toStdString();
            }
            if (caption.horizontalAdvance(whole) <= list->rowRect(0).width() - 16) {
                EXPECT_EQ(shown, whole) << "one line where it fits";
            }
            // The row needs room for the name and for every caption line it shows, so a line
            // broken in two has to make its row taller. A fixed row height would pass at the wide
            // sizes and fail at the narrow one.
            EXPECT_GE(list->rowRect(0).height(), name.height() + lines.size() * caption.height())
                << "every line inside its row";
        }
    }
}

// The frequent prompts strip that appears while the screen is open is as tall
// as its buttons.
TEST_F(RecipesScreenViewTest, TheFrequentPromptsStripIsAsTallAsItsButtons)
{
    const RecipeStoreSnapshot often = saved(QStringLiteral("Often"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    show(Appearance::Light, {800, 640});
    EXPECT_FALSE(view->frequentStrip()->isVisibleTo(window.get()));

    // The result is false when the setting was written, here and for record() below, hence
    // ASSERT_FALSE around calls that are meant to succeed.
    ASSERT_FALSE(PromptUsageRecorder(*settings).setEnabled(true));
    // Five uses are enough for a prompt to qualify; the next test shows that four are not.
    for (int use = 0; use < 5; ++use) {
        ASSERT_FALSE(PromptUsageRecorder(*settings).record(PromptUsageSettings::Action::ExplicitCopy, often.recipe.id));
    }
    settleAll();
    ASSERT_TRUE(view->frequentStrip()->isVisibleTo(window.get()));
    const QList<StyledButton*> buttons = view->frequentButtons();
    ASSERT_EQ(buttons.size(), 1);
    StyledButton* button = buttons.front();
    // The strip appears in a layout that is already on screen. If its height were not worked out
    // again at that moment, the button would be squeezed below the height it asks for.
    EXPECT_EQ(button->height(), button->sizeHint().height());
    const QRect inStrip(button->mapTo(view->frequentStrip(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(view->frequentStrip()->rect().contains(inStrip))
        << "button at " << inStrip.top() << "+" << inStrip.height() << " in a strip " << view->frequentStrip()->height()
        << " tall";
    renderBothLooks(QStringLiteral("recipes-frequent"));
}

// The frequent prompts strip is there only while a prompt qualifies: with
// counting on and none used enough it takes no room and reads as nothing,
// so switching counting on or off alone moves nothing.
TEST_F(RecipesScreenViewTest, TheFrequentPromptsStripIsAbsentWhileNoPromptQualifies)
{
    const RecipeStoreSnapshot often = saved(QStringLiteral("Often"), QStringLiteral("a"), RecipeContentKind::LiteralPrompt);
    show(Appearance::Light, {1000, 640});
    const auto listTop = [this] { return view->recipeList()->mapTo(window.get(), QPoint(0, 0)).y(); };
    const auto stripAbsent = [this] {
        // Being hidden on screen and being hidden from a screen reader are checked separately. If
        // there were no accessible object at all, the strip would not count as absent, so a
        // missing interface fails the check and does not pass it.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view->frequentStrip());
        return !view->frequentStrip()->isVisibleTo(window.get()) && read && read->state().invisible;
    };
    // The list's top with counting off is the measure for the whole test: it has to be the same
    // number after each change that shows no strip, which also catches an empty gap left above the
    // list.
    const int without = listTop();
    EXPECT_TRUE(stripAbsent()) << "counting off";

    ASSERT_FALSE(PromptUsageRecorder(*settings).setEnabled(true));
    settleAll();
    EXPECT_TRUE(stripAbsent()) << "counting on, nothing used";
    EXPECT_EQ(listTop(), without);

    for (int use = 0; use < 4; ++use) {
        ASSERT_FALSE(PromptUsageRecorder(*settings).record(PromptUsageSettings::Action::ExplicitCopy, often.recipe.id));
    }
    settleAll();
    EXPECT_TRUE(stripAbsent()) << "used, not yet often enough";
    EXPECT_EQ(listTop(), without);

    // The fifth use is the one that tips it: after four the strip was absent, and with this one it
    // shows a single button with the prompt's name.
    ASSERT_FALSE(PromptUsageRecorder(*settings).record(PromptUsageSettings::Action::ExplicitCopy, often.recipe.id));
    settleAll();
    ASSERT_FALSE(stripAbsent()) << "one qualifies";
    ASSERT_EQ(view->frequentButtons().size(), 1);
    EXPECT_EQ(shownTexts(*view->frequentStrip()), QStringList{QStringLiteral("Frequent prompts")});
    EXPECT_EQ(view->frequentButtons().front()->title(), QStringLiteral("Often"));
    // The list moves down by at least the strip's height, so the strip takes room of its own and
    // does not lie over the first rows.
    EXPECT_GE(listTop(), without + view->frequentStrip()->height());

    ASSERT_FALSE(PromptUsageRecorder(*settings).setEnabled(false));
    settleAll();
    EXPECT_TRUE(stripAbsent()) << "counting switched off";
    EXPECT_EQ(listTop(), without);
}

// Every field the screen shows, changed through the library and the
// Workspace's sheets, the store answering at once.
TEST_F(RecipesScreenViewTest, FollowsEachFieldItShows)
{
    const RecipeStoreSnapshot notes =
        saved(QStringLiteral("Notes"), QStringLiteral("Pin me"), RecipeContentKind::LiteralPrompt);
    // Gives Notes two revisions. Selecting it shows the newest, so choosing the first one later is
    // a real change, and the pin below on the first revision is one that can be moved to the
    // newer.
    appended(notes, QStringLiteral("Second text"));
    const RecipeStoreSnapshot other = saved(QStringLiteral("Other"), QStringLiteral("Fill {{x}}"));
    pinThroughStore(slotCalled("1"), notes);
    // Returns the selection as a step to be run later. The snapshot is captured by value, so the
    // step does not depend on the variable it was made from.
    const auto select = [this](const RecipeStoreSnapshot& recipe) {
        return [this, recipe] {
            library().selectRecipe(recipe.recipe.id);
            settleAll();
        };
    };
    // Wraps a change whose result comes only with the store's answer. Changes that show at once
    // are passed without it, and so are those that last only until the answer: assigning slot 7 is
    // left unsettled so that the pending state is still there, while slot 8 is settled so that the
    // new binding is.
    const auto settled = [this](const std::function<void()>& change) {
        return [this, change] {
            change();
            settleAll();
        };
    };
    // The slot has to be bound when this is called, since the optional is dereferenced unchecked.
    // Slot 1 is pinned before the list is built and no entry releases it; one only asks to.
    const auto pinnedSlot = [this](const char* name) { return *library().binding(slotCalled(name)); };
    // Each entry gives the names of the fields it covers, then a step that prepares the Workspace,
    // then the change the screen has to follow. The preparation is separate so that, for example,
    // the selection of a recipe is not taken for the change of its name draft.
    const QList<test::FieldChange> changes{
        {{QStringLiteral("RecipeLibraryState::SelectedRecipeID"), QStringLiteral("RecipeLibraryState::Revisions"),
          QStringLiteral("RecipeLibraryState::RevisionsState"), QStringLiteral("RecipeLibraryState::BindingsState")},
         {}, select(notes)},
        {{QStringLiteral("RecipeLibraryState::SelectedRevisionID"), QStringLiteral("RecipeLibraryState::RevisionState"),
          QStringLiteral("RecipeLibraryState::Snapshot")},
         select(notes), settled([&] { library().selectRevision(notes.revision.id); })},
        {{QStringLiteral("RecipeLibraryState::NameDraft")}, select(notes),
         [this] { library().setNameDraft(QStringLiteral("Renamed")); }},
        {{QStringLiteral("RecipeLibraryState::MetadataIssue")}, select(notes),
         settled([this] {
             // A draft of one space is blank once trimmed, so the rename is refused and leaves an
             // issue without changing the stored name.
             library().setNameDraft(QStringLiteral(" "));
             library().renameSelected();
         })},
        // The store has not answered yet.
        {{QStringLiteral("RecipeLibraryState::MetadataRequest")}, select(notes),
         [this] { library().toggleSelectedFavorite(); }},
        {{QStringLiteral("RecipeLibraryState::DeleteConfirmation")}, select(notes),
         [this] { library().requestDelete(); }},
        {{QStringLiteral("RecipeLibraryState::BindingConfirmation")}, select(notes),
         [&] { library().requestUnassign(pinnedSlot("1")); }},
        {{QStringLiteral("RecipeLibraryState::IsBindingPending")}, select(notes),
         [this] { library().requestAssignSelectedRevision(slotCalled("7")); }},
        {{QStringLiteral("RecipeLibraryState::Bindings"), QStringLiteral("RecipeLibraryState::SlotSnapshots"),
          QStringLiteral("RecipeLibraryState::BindingNotice")},
         select(notes), settled([this] { library().requestAssignSelectedRevision(slotCalled("8")); })},
        // Another window pins slot 1 while its move to the newer revision is asked about.
        {{QStringLiteral("RecipeLibraryState::BindingIssue")},
         [&] {
             select(notes)();
             // Slot 1 holds the first revision of Notes and the newest is selected, so this
             // request ends in a question. The store call below then gives the slot to Other, and
             // the confirmation that follows rests on a pin that is no longer there, which is what
             // produces the issue.
             ASSERT_TRUE(library().requestAssignSelectedRevision(slotCalled("1")));
             test::Reply<RecipeSlotBinding> moved;
             ASSERT_TRUE(store->assignRecipeSlot(slotCalled("1"), other.recipe.id, other.revision.id,
                                                 pinnedSlot("1"), moved.callback()));
             settleAll();
         },
         settled([this] { library().confirmBinding(library().bindingConfirmation()->id); })},
        {{QStringLiteral("RecipeSheetsState::RecipeEditor")}, select(other),
         [this] { state->recipes().openSelectedRecipeRevisionEditor(); }},
        {{QStringLiteral("RecipeSheetsState::RecipeFill")}, select(other),
         [this] { state->recipes().openSelectedRecipeFill(); }},
        {{QStringLiteral("LocalPromptState::LocalPromptPresentation"),
          QStringLiteral("LocalPromptEditorController::Session")},
         select(notes), settled([&] { state->localPrompt().editSavedPromptCopy(*library().snapshot()); })},
        {{QStringLiteral("SavePromptState::SavePromptRecoveryForms")},
         [this] { state->savePrompt().openNewSavedPrompt(); },
         [this] { WorkspaceStateTesting::retainSavePromptDraft(*state, state->savePrompt().savePromptForm()); }},
    };
    // The first function builds the state and the screen anew when it is called, and the helper
    // then runs the entries of the list against what it returns.
    test::expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows.
            window.reset();
            settleAll();
            // Only the Workspace state is new; the store and what earlier entries wrote to it
            // stay. Selections, drafts and open questions start empty, but a pin such as the one
            // on slot 8 is still there for later entries, so their order matters when one is
            // added.
            state = build();
            RecipesScreenView& screen = show();
            return test::ShownView{&screen, {&screen.redraw()}};
        },
        changes);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
