#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "stores/RecipeStore.h"

#include <algorithm>

// What the Workspace does with the Recipes screen's selection: pick a recipe,
// open the fill sheet or the recipe editor on the selected revision, and jump
// to a frequently used saved prompt.
namespace scrivlet {

void WorkspaceState::selectRecipeLibraryRecipe(const Uuid& recipeID)
{
    requireMainThread();
    // A fill of the recipe being selected stays; one of any other goes.
    if (recipeFill_ && recipeFill_->snapshot().recipe.id != recipeID) {
        cancelRecipeFill(recipeFill_->id());
    }
    recipeLibrary_->selectRecipe(recipeID);
}

void WorkspaceState::selectRecipeLibraryRevision(const Uuid& revisionID)
{
    requireMainThread();
    // A fill of the chosen revision stays; one of any other goes.
    if (recipeFill_ && recipeFill_->snapshot().revision.id != revisionID) {
        cancelRecipeFill(recipeFill_->id());
    }
    recipeLibrary_->selectRevision(revisionID);
}

bool WorkspaceState::openSelectedRecipeFill()
{
    requireMainThread();
    const RecipeLibraryState& library = *recipeLibrary_;
    const std::optional<Recipe> recipe = library.selectedRecipe();
    if (!library.canEditRevision() || !library.snapshot() || !recipe) {
        return false;
    }
    // The recipe as listed now, so a rename since the load shows.
    return openRecipeFill(RecipeStoreSnapshot{*recipe, library.snapshot()->revision});
}

bool WorkspaceState::openSelectedRecipeRevisionEditor()
{
    requireMainThread();
    const RecipeLibraryState& library = *recipeLibrary_;
    const std::optional<Recipe> recipe = library.selectedRecipe();
    const std::optional<Uuid> latest = library.latestRevisionID();
    if (!library.canEditRevision() || !library.snapshot() || !recipe || !latest) {
        return false;
    }
    return openRecipeRevisionEditor(RecipeStoreSnapshot{*recipe, library.snapshot()->revision}, *latest);
}

bool WorkspaceState::openFrequentSavedPrompt(const Uuid& recipeID)
{
    requireMainThread();
    const RecipeStore& store = *recipeStore_;
    const bool listed = store.hasCommittedSnapshot() && !store.storageHealth().issue()
        && std::ranges::any_of(store.recipes(), [&](const Recipe& recipe) { return recipe.id == recipeID; });
    if (listed) {
        setScreen(WorkspaceScreen::Recipes);
        selectRecipeLibraryRecipe(recipeID);
        return true;
    }
    recipeLibrary_->appear();
    showToast(QStringLiteral("That saved prompt is no longer available. Refresh the library."),
              WorkspaceToasts::Kind::Info, 2.0);
    return false;
}

} // namespace scrivlet
