#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/PromptUsageSettings.h"
#include "models/prompts/RecipeModels.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QList>
#include <QObject>

#include <memory>

namespace scrivlet {

class RecipeLibraryState;
class WorkspaceState;

// The Recipes screen's operations on the Workspace: the library model it
// shows, the selection that cancels a fill of another recipe, the sheets it
// opens on the selected revision, and the saved-prompt actions with their
// usage counting. Its observed fields are the library's. Main thread only.
class RecipesState final : public QObject {
    Q_OBJECT

public:
    explicit RecipesState(WorkspaceState& owner);
    ~RecipesState() override;

    // The library model, built once over the recipe store and kept for the state's lifetime.
    RecipeLibraryState& recipeLibrary() const { return *recipeLibrary_; }
    // Selects a recipe in the library; a fill of another recipe is cancelled first.
    void selectRecipeLibraryRecipe(const Uuid& recipeID);
    // Selects a revision of the selected recipe; a fill of another revision is cancelled first.
    void selectRecipeLibraryRevision(const Uuid& revisionID);
    // Open the fill sheet or the recipe editor on the library's selected
    // revision (under the recipe's current name); false unless it is loaded and current.
    bool openSelectedRecipeFill();
    bool openSelectedRecipeRevisionEditor();
    // Shows a frequently used saved prompt on the Recipes screen; one no
    // longer in the library refreshes the library and says so.
    bool openFrequentSavedPrompt(const Uuid& recipeID);

    // ---- saved-prompt actions ----
    // Copies the revision's text as stored and counts the copy; a recipe and
    // revision that do not belong together are ignored.
    void copySavedPrompt(const RecipeStoreSnapshot& snapshot);
    // Opens a literal revision as the session through the shared hand-off
    // coordinator; refused as invalidRecords while a sheet is open.
    SessionOpenResult openSavedPrompt(const RecipeStoreSnapshot& snapshot);
    // The most used saved prompts; empty while counting is off or the library is not known.
    QList<Recipe> frequentSavedPromptEntries() const;
    // Drops the counters of saved prompts no longer in a known library.
    void refreshPromptUsageSuggestions();

private:
    // The library for usage counting: the store's recipes once committed and
    // healthy, else not known.
    PromptUsageSettings::LibrarySnapshot promptUsageLibrarySnapshot() const;

    WorkspaceState& owner_;
    std::unique_ptr<RecipeLibraryState> recipeLibrary_;
};

} // namespace scrivlet
