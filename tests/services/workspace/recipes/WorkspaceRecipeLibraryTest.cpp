/*
 * Checks how a selection in the recipe library drives the fill and editor sheets, and when a
 * frequent saved prompt may open. Recipes are written through the store, selected through
 * recipes(), and the sheets are then read back from recipeSheets(). Loads are asynchronous, so a
 * selection becomes usable after settle() has let the store finish; several tests look at the
 * state before that on purpose. The fixture's state, store and toasts are shared by the helpers
 * and the test bodies, and the last test replaces the state with one that was given no store.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/sheets/RecipeEditorForm.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using LoadState = RecipeStore::LoadState;
using Toast = test::WorkspaceToast;
const Date kNow = test::kWorkspaceNow;

// Compared whole, so text, kind and duration must all match. Both refusal tests below expect this
// one message, whether the recipe is missing from the list or the library itself failed to load.
const Toast kUnavailable{QStringLiteral("That saved prompt is no longer available. Refresh the library."),
                         WorkspaceToasts::Kind::Info, 2.0};

class WorkspaceRecipeLibraryTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The next revision of a saved recipe, written through the store.
    RecipeRevision appended(const RecipeStoreSnapshot& recipe, const QString& text)
    {
        // EXPECT is used here because ASSERT needs a function that returns void. If no reply
        // arrives, the default revision returned makes the caller's later id comparisons fail
        // instead of reading an empty optional.
        test::Reply<RecipeAppendResult> reply;
        EXPECT_TRUE(store->appendRecipeRevision(recipe.recipe.id, recipe.revision.id, text, 1,
                                                recipe.revision.contentKind, std::nullopt, std::nullopt, kNow,
                                                reply.callback()));
        settle(*store);
        return reply.value() ? reply.value()->revision : RecipeRevision{};
    }

    // Selects the recipe on the Recipes screen and lets its loads finish.
    void select(const Uuid& recipeID)
    {
        state->recipes().selectRecipeLibraryRecipe(recipeID);
        settle(*store);
    }

    // Looked up on each call rather than kept, because the library belongs to the current state
    // and a stored reference would dangle once a test resets that state.
    RecipeLibraryState& library() { return state->recipes().recipeLibrary(); }
};

// Compares addresses, not contents: the library must sit on the fixture's own store and stay the
// same object after the screen changes. The empty list of pending operations shows that building
// it queued no read.
TEST_F(WorkspaceRecipeLibraryTest, TheLibraryIsBuiltOnceOverTheRecipeStoreAndLoadsNothingYet)
{
    RecipeLibraryState* const built = &state->recipes().recipeLibrary();
    EXPECT_EQ(&built->store(), store.get());
    EXPECT_EQ(built->selectedRecipeID(), std::nullopt);
    EXPECT_TRUE(store->pendingOperations().empty());
    state->setScreen(WorkspaceScreen::Recipes);
    EXPECT_EQ(&state->recipes().recipeLibrary(), built);
}

// Walks one recipe through nothing selected, loading, loaded, renamed, and an older revision
// chosen. The two revisions, "Hi" then "Hello", let the test tell the selected revision from the
// latest one.
TEST_F(WorkspaceRecipeLibraryTest, FillAndEditorOpenOnlyOnALoadedSelectionUnderTheRecipesCurrentName)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Greeting"), QStringLiteral("Hi {{who}}"));
    const RecipeRevision second = appended(first, QStringLiteral("Hello {{who}}"));
    EXPECT_FALSE(state->recipes().openSelectedRecipeFill());  // nothing selected
    EXPECT_FALSE(state->recipes().openSelectedRecipeRevisionEditor());

    // Selects directly instead of through select(), which would settle the store and skip the
    // loading state that the next two checks need.
    state->recipes().selectRecipeLibraryRecipe(first.recipe.id);
    EXPECT_FALSE(state->recipes().openSelectedRecipeFill());  // still loading
    EXPECT_FALSE(state->recipes().openSelectedRecipeRevisionEditor());
    settle(*store);
    // Choosing a recipe lands on its newest revision, here the appended "Hello" text and not the
    // first one.
    ASSERT_EQ(library().selectedRevisionID(), second.id);

    // The rename comes after the selection has loaded, so a sheet that reused the name from that
    // load would still show "Greeting".
    test::Reply<Recipe> renamed;
    ASSERT_TRUE(store->renameRecipe(first.recipe.id, QStringLiteral("Welcome"), kNow, renamed.callback()));
    settle(*store);
    ASSERT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
    ASSERT_TRUE(state->recipeSheets().recipeEditor()->selectedSnapshot());
    EXPECT_EQ(state->recipeSheets().recipeEditor()->selectedSnapshot()->recipe.name, QStringLiteral("Welcome"));
    EXPECT_EQ(state->recipeSheets().recipeEditor()->selectedSnapshot()->revision, second);
    EXPECT_EQ(state->recipeSheets().recipeEditor()->expectedLatestRevisionID(), second.id);
    EXPECT_FALSE(state->recipes().openSelectedRecipeFill());  // one sheet at a time
    // Closes the editor so that the next open is not refused for having another sheet up.
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());

    // An older revision: the editor still expects the latest one.
    library().selectRevision(first.revision.id);
    settle(*store);
    ASSERT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
    EXPECT_EQ(state->recipeSheets().recipeEditor()->selectedSnapshot()->revision, first.revision);
    EXPECT_EQ(state->recipeSheets().recipeEditor()->expectedLatestRevisionID(), second.id);
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());

    // The fill takes the chosen older revision, yet carries the recipe's new name: "Hi {{who}}"
    // under "Welcome".
    ASSERT_TRUE(state->recipes().openSelectedRecipeFill());
    EXPECT_EQ(state->recipeSheets().recipeFill()->snapshot().recipe.name, QStringLiteral("Welcome"));
    EXPECT_EQ(state->recipeSheets().recipeFill()->snapshot().revision, first.revision);
    EXPECT_EQ(state->recipeSheets().recipeFillPresentation(), state->recipeSheets().recipeFill());
}

// A literal prompt loads like any other recipe, but both sheets refuse it and no form is left
// behind.
TEST_F(WorkspaceRecipeLibraryTest, ALiteralPromptIsNeitherFilledNorEditedHere)
{
    const RecipeStoreSnapshot literal =
        saved(QStringLiteral("Literal"), QStringLiteral("As is"), RecipeContentKind::LiteralPrompt);
    select(literal.recipe.id);
    // Shows the selection has finished loading, so the refusals below come from the content kind
    // and not from a pending load.
    ASSERT_TRUE(library().canEditRevision());
    EXPECT_FALSE(state->recipes().openSelectedRecipeFill());
    EXPECT_FALSE(state->recipes().openSelectedRecipeRevisionEditor());
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
}

// A fill survives selecting its own recipe again and is cancelled by selecting a different one.
TEST_F(WorkspaceRecipeLibraryTest, SelectingAnotherRecipeCancelsAFillOfAnother)
{
    const RecipeStoreSnapshot filled = saved(QStringLiteral("Filled"), QStringLiteral("Hi {{who}}"));
    const RecipeStoreSnapshot next = saved(QStringLiteral("Next"), QStringLiteral("Bye {{who}}"));
    const struct {
        const char* name;
        Uuid selecting;
        bool kept;
    } cases[] = {
        {"the filled recipe", filled.recipe.id, true},
        {"another recipe", next.recipe.id, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(filled.recipe.id);
        ASSERT_TRUE(state->recipes().openSelectedRecipeFill());
        // Holding a shared pointer keeps the form readable after the state has dropped it, which
        // the check on its values relies on.
        const std::shared_ptr<RecipeFillForm> form = state->recipeSheets().recipeFill();
        form->setValues({{QStringLiteral("who"), QStringLiteral("you")}});

        select(c.selecting);
        EXPECT_EQ(library().selectedRecipeID(), c.selecting);
        // Compares pointers, so a kept fill must be the very same form and not a new one opened
        // for the same recipe.
        EXPECT_EQ(state->recipeSheets().recipeFill() == form, c.kept);
        EXPECT_EQ(form->values().empty(), !c.kept);  // a cancelled form is reset
        // The kept case leaves its fill open; it has to close before the next round can open its
        // own.
        if (state->recipeSheets().recipeFill()) {
            state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());
        }
    }
}

// Same rule as for recipes, one level down: both rounds stay within one recipe and fill its second
// revision. The order of the cases matters, because the last one leaves the first revision
// selected for the check after the loop.
TEST_F(WorkspaceRecipeLibraryTest, ChoosingAnotherRevisionCancelsAFillOfAnotherRevisionFirst)
{
    const RecipeStoreSnapshot first = saved(QStringLiteral("Greeting"), QStringLiteral("Hi {{who}}"));
    const RecipeRevision second = appended(first, QStringLiteral("Hello {{who}}"));
    const struct {
        const char* name;
        Uuid choosing;
        bool kept;
    } cases[] = {
        {"the filled revision", second.id, true},
        {"another revision", first.revision.id, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(first.recipe.id);
        // Chosen explicitly so that each round starts from the second revision, whatever the round
        // before it left selected.
        library().selectRevision(second.id);
        settle(*store);
        ASSERT_TRUE(state->recipes().openSelectedRecipeFill());
        const std::shared_ptr<RecipeFillForm> form = state->recipeSheets().recipeFill();
        form->setValues({{QStringLiteral("who"), QStringLiteral("you")}});

        // No settle() before the next three checks: the form's fate and the selected id must
        // already be decided when the call returns. The snapshot follows later, once the store has
        // loaded it.
        state->recipes().selectRecipeLibraryRevision(c.choosing);
        // The form is settled before the selection moves.
        EXPECT_EQ(state->recipeSheets().recipeFill() == form, c.kept);
        EXPECT_EQ(form->values().empty(), !c.kept);
        EXPECT_EQ(library().selectedRevisionID(), c.choosing);
        settle(*store);
        ASSERT_TRUE(library().snapshot());
        EXPECT_EQ(library().snapshot()->revision.id, c.choosing);
        if (state->recipeSheets().recipeFill()) {
            state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());
        }
    }
    // An id the loaded list does not hold changes nothing.
    state->recipes().selectRecipeLibraryRevision(Uuid::generate());
    // Still the revision chosen in the last round, since a freshly generated id matches nothing in
    // the list.
    EXPECT_EQ(library().selectedRevisionID(), first.revision.id);
}

// Starts with a fill open on a different recipe, so opening the frequent prompt has to change the
// screen, move the selection and close that fill in a single call.
TEST_F(WorkspaceRecipeLibraryTest, AFrequentSavedPromptOpensOnTheRecipesScreenWhileTheLibraryListsIt)
{
    const RecipeStoreSnapshot frequent = saved(QStringLiteral("Frequent"), QStringLiteral("Hi {{who}}"));
    const RecipeStoreSnapshot filled = saved(QStringLiteral("Filled"), QStringLiteral("Bye {{who}}"));
    select(filled.recipe.id);
    ASSERT_TRUE(state->recipes().openSelectedRecipeFill());

    ASSERT_TRUE(state->recipes().openFrequentSavedPrompt(frequent.recipe.id));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Recipes);
    EXPECT_EQ(library().selectedRecipeID(), frequent.recipe.id);
    EXPECT_EQ(state->recipeSheets().recipeFill(), nullptr);  // the fill of another recipe closed
    EXPECT_TRUE(toasts.empty());
    // The selection moved at once, but the revision can be edited only after its load has
    // finished.
    settle(*store);
    EXPECT_TRUE(library().canEditRevision());
}

TEST_F(WorkspaceRecipeLibraryTest, AFrequentSavedPromptTheLibraryNoLongerListsRefreshesItAndSaysSo)
{
    const RecipeStoreSnapshot kept = saved(QStringLiteral("Kept"), QStringLiteral("Hi {{who}}"));
    select(kept.recipe.id);
    // A generated id stands for a recipe that is counted somewhere but is not in the library's
    // list.
    const Uuid gone = Uuid::generate();

    EXPECT_FALSE(state->recipes().openFrequentSavedPrompt(gone));
    EXPECT_EQ(toasts, std::vector<Toast>{kUnavailable});
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    // A refused open leaves the earlier selection alone; the screen stays on Run as well.
    EXPECT_EQ(library().selectedRecipeID(), kept.recipe.id);
    // The library was refreshed: a new search and a new read of the bindings.
    EXPECT_EQ(store->searchState(), LoadState::loading());
    EXPECT_EQ(library().bindingsState(), LoadState::loading());
    // Lets the loads started by the refresh finish before the fixture is torn down.
    settle(*store);
}

// The prompt exists in the fixture's store, so the refusal comes from the library being unable to
// load and not from an unknown id.
TEST_F(WorkspaceRecipeLibraryTest, WithoutAUsableLibraryNoFrequentSavedPromptOpens)
{
    const RecipeStoreSnapshot listed = saved(QStringLiteral("Listed"), QStringLiteral("Hi {{who}}"));
    state.reset();
    // Built without a recipe store: the library reads the state's unavailable one.
    WorkspaceStateOptions options;
    // Neither callback does anything, so a request started by this state would get no events back.
    // No recipe store is set in the options.
    options.workspaceDriver = WorkspaceRequestDriver{
        .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
        .cancel = [](const Uuid&) {},
    };
    options.workspaceEffects = [](const WorkspaceEffect&) {};
    options.clock = &clock;
    state = std::make_unique<WorkspaceState>(
        registry, runner, *verdicts, *settings,
        WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind kind, double seconds) {
            toasts.push_back({message, kind, seconds});
        }},
        std::move(options));
    EXPECT_EQ(&state->recipes().recipeLibrary().store(), &state->recipeStore());

    EXPECT_FALSE(state->recipes().openFrequentSavedPrompt(listed.recipe.id));
    EXPECT_EQ(toasts, std::vector<Toast>{kUnavailable});
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
    EXPECT_EQ(state->recipes().recipeLibrary().bindingsState().kind(), LoadState::Kind::Failed);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
