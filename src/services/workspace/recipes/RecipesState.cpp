/*
 * Joins the recipe library model to the Workspace's sheets, clipboard, toasts and usage counters.
 * A selection first meets the open fill form, which is cancelled when it belongs to something
 * else, and then reaches the library. Opening a sheet goes the other way: the library's selection
 * is read and handed to the sheets as a recipe with its revision. Copying and opening as a session
 * take such a pair from the caller and check that its ids match. Usage counters work on a snapshot
 * of the store's recipes, known only once the store has committed and reports no issue.
 */
#include "services/workspace/recipes/RecipesState.h"

#include "foundation/MainThread.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/session/WorkspaceHandoffCoordinator.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kPromptCopied = QStringLiteral("Prompt copied");
const QString kPromptCopiedUsageUnsaved = QStringLiteral("Prompt copied. Usage could not be saved.");
const QString kSuggestionsUnsaved = QStringLiteral("Usage suggestions could not be saved.");

// The recipe and the revision belong together.
bool savedPromptBelongsTogether(const RecipeStoreSnapshot& snapshot)
{
    // A copy takes its text from the revision but counts under the recipe's id, so recipe A paired
    // with a revision of recipe B would put B's text on the clipboard and credit A.
    return snapshot.recipe.id == snapshot.revision.recipeID;
}

} // namespace

// The library is built from the owner's store and clock right here, so the owner must have both
// ready before it creates this object. The owner is kept by reference and must outlive it.
RecipesState::RecipesState(WorkspaceState& owner)
    : owner_(owner), recipeLibrary_(std::make_unique<RecipeLibraryState>(owner.recipeStore(), owner.clock()))
{
}

// Defined here because the header only forward-declares RecipeLibraryState, and the unique_ptr
// needs the complete type to delete it.
RecipesState::~RecipesState() = default;

// ---- the Recipes screen's selection ----

void RecipesState::selectRecipeLibraryRecipe(const Uuid& recipeID)
{
    requireMainThread();
    // A fill of the recipe being selected stays; one of any other goes.
    const std::shared_ptr<RecipeFillForm>& fill = owner_.recipeSheets().recipeFill();
    if (fill && fill->snapshot().recipe.id != recipeID) {
        owner_.recipeSheets().cancelRecipeFill(fill->id());
    }
    recipeLibrary_->selectRecipe(recipeID);
}

void RecipesState::selectRecipeLibraryRevision(const Uuid& revisionID)
{
    requireMainThread();
    // A fill of the chosen revision stays; one of any other goes.
    const std::shared_ptr<RecipeFillForm>& fill = owner_.recipeSheets().recipeFill();
    // Compares revisions, not recipes: a fill on one revision goes when another revision of the
    // same recipe is chosen, whereas selecting that recipe again would have kept it.
    if (fill && fill->snapshot().revision.id != revisionID) {
        owner_.recipeSheets().cancelRecipeFill(fill->id());
    }
    recipeLibrary_->selectRevision(revisionID);
}

bool RecipesState::openSelectedRecipeFill()
{
    requireMainThread();
    const RecipeLibraryState& library = *recipeLibrary_;
    const std::optional<Recipe> recipe = library.selectedRecipe();
    // The snapshot and the recipe are dereferenced below, so each is checked here besides the
    // library's own permission.
    if (!library.canEditRevision() || !library.snapshot() || !recipe) {
        return false;
    }
    // The recipe as listed now, so a rename since the load shows.
    return owner_.recipeSheets().openRecipeFill(RecipeStoreSnapshot{*recipe, library.snapshot()->revision});
}

bool RecipesState::openSelectedRecipeRevisionEditor()
{
    requireMainThread();
    const RecipeLibraryState& library = *recipeLibrary_;
    const std::optional<Recipe> recipe = library.selectedRecipe();
    const std::optional<Uuid> latest = library.latestRevisionID();
    // The editor also needs the latest revision's id, so nothing opens while the library knows
    // none.
    if (!library.canEditRevision() || !library.snapshot() || !recipe || !latest) {
        return false;
    }
    return owner_.recipeSheets().openRecipeRevisionEditor(RecipeStoreSnapshot{*recipe, library.snapshot()->revision},
                                                          *latest);
}

bool RecipesState::openFrequentSavedPrompt(const Uuid& recipeID)
{
    requireMainThread();
    const RecipeStore& store = owner_.recipeStore();
    // A store with an issue counts as not listing the prompt, even when the id is still among its
    // recipes.
    const bool listed = store.hasCommittedSnapshot() && !store.storageHealth().issue()
        && std::ranges::any_of(store.recipes(), [&](const Recipe& recipe) { return recipe.id == recipeID; });
    if (listed) {
        owner_.setScreen(WorkspaceScreen::Recipes);
        // Goes through the method above rather than straight to the library, so an open fill of
        // another recipe is cancelled here too.
        selectRecipeLibraryRecipe(recipeID);
        return true;
    }
    recipeLibrary_->appear();
    owner_.toasts_.show(QStringLiteral("That saved prompt is no longer available. Refresh the library."),
                     WorkspaceToasts::Kind::Info, 2.0);
    return false;
}

// ---- saved-prompt actions ----

PromptUsageSettings::LibrarySnapshot RecipesState::promptUsageLibrarySnapshot() const
{
    // Counters are only ever pruned against a library that is fully known.
    const RecipeStore& store = owner_.recipeStore();
    // Not the same as an available but empty list, which would say that no saved prompt is left
    // and make every counter look out of date.
    if (!store.hasCommittedSnapshot() || store.storageHealth().issue()) {
        return PromptUsageSettings::LibrarySnapshot::unavailable();
    }
    const std::vector<Recipe>& recipes = store.recipes();
    return PromptUsageSettings::LibrarySnapshot::available(QList<Recipe>(recipes.begin(), recipes.end()));
}

void RecipesState::copySavedPrompt(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    if (!savedPromptBelongsTogether(snapshot)) {
        return;
    }
    // The text as stored, template or literal; a failed copy has shown its own toast.
    if (!owner_.copyToClipboard(snapshot.revision.templateText)) {
        return;
    }
    // Counted only after the copy has succeeded. A failure to save the count changes the toast
    // alone, since the text is already on the clipboard.
    const std::optional<StorageIssue> issue = PromptUsageRecorder(owner_.settingsStore())
        .record(PromptUsageSettings::Action::ExplicitCopy, snapshot.recipe.id);
    if (issue) {
        owner_.toasts_.show(kPromptCopiedUsageUnsaved, WorkspaceToasts::Kind::Info);
    } else {
        owner_.toasts_.show(kPromptCopied, WorkspaceToasts::Kind::Success);
    }
}

SessionOpenResult RecipesState::openSavedPrompt(const RecipeStoreSnapshot& snapshot)
{
    requireMainThread();
    // Slot templates are filled through the fill form, never opened as they stand.
    if (owner_.hasOpenSheet() || snapshot.revision.contentKind != RecipeContentKind::LiteralPrompt ||
        !savedPromptBelongsTogether(snapshot) || !snapshot.revision.validate()) {
        // An open sheet, a slot template, a mismatched pair and an invalid revision all give this
        // same result, so the caller cannot tell them apart.
        return SessionOpenResult::rejected(SessionInputIssue::InvalidRecords);
    }
    QuickPromptHandoff handoff{
        .text = snapshot.revision.templateText,
        .provenance = SessionProvenance::recipe(snapshot.recipe.id, snapshot.revision.id, snapshot.recipe.name),
    };
    return WorkspaceHandoffCoordinator::shared().open(std::move(handoff), owner_);
}

QList<Recipe> RecipesState::frequentSavedPromptEntries() const
{
    requireMainThread();
    // Without stored usage settings, counting is taken to be off.
    const PromptUsageSettings usage = owner_.settingsStore().promptUsage().value_or(PromptUsageSettings(false));
    return usage.frequentEntries(promptUsageLibrarySnapshot());
}

void RecipesState::refreshPromptUsageSuggestions()
{
    requireMainThread();
    // Only the pruning matters here; the list is read through frequentSavedPromptEntries().
    const PromptUsageRecorder::Suggestions suggestions =
        PromptUsageRecorder(owner_.settingsStore()).suggestions(promptUsageLibrarySnapshot());
    if (suggestions.issue) {
        owner_.toasts_.show(kSuggestionsUnsaved, WorkspaceToasts::Kind::Info);
    }
}

} // namespace scrivlet
