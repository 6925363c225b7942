#include "services/workspace/recipes/RecipeLibraryState.h"

#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <utility>

// Rename, favourite and delete of the selected saved prompt. One write at a
// time; its answer changes what is shown only while the recipe it concerned
// is still selected under the same selection. A delete names the pins the
// user confirmed, so a pin added since is never released unseen.
namespace scrivlet {

bool RecipeLibraryState::renameSelected()
{
    requireMainThread();
    const std::optional<Recipe> recipe = selectedRecipe();
    if (!recipe || isMetadataPending()) {
        return false;
    }
    return mutateMetadata(*recipe, [this, id = recipe->id](RecipeStore::Completion<Recipe> completion) {
        return store_.renameRecipe(id, nameDraft_, clock_.now(), std::move(completion));
    });
}

bool RecipeLibraryState::toggleSelectedFavorite()
{
    requireMainThread();
    const std::optional<Recipe> recipe = selectedRecipe();
    if (!recipe || isMetadataPending()) {
        return false;
    }
    return mutateMetadata(*recipe, [this, id = recipe->id, favorite = !recipe->isFavorite](
                                       RecipeStore::Completion<Recipe> completion) {
        return store_.setRecipeFavorite(id, favorite, clock_.now(), std::move(completion));
    });
}

bool RecipeLibraryState::mutateMetadata(const Recipe& recipe,
                                        const std::function<bool(RecipeStore::Completion<Recipe>)>& submit)
{
    const MetadataRequest request = beginMetadataRequest(recipe.id);
    // A refusal at once runs this before submit returns: the request is already recorded.
    return submit([self = QPointer<RecipeLibraryState>(this), request](RecipeStore::Result<Recipe> result) {
        if (!self || !self->finishMetadataRequest(request)) {
            return;
        }
        if (!result) {
            self->set(self->metadataIssue_, std::optional<Issue>(result.error()), Field::MetadataIssue);
            return;
        }
        // The store's list already holds the changed record; the field follows the stored (trimmed) name.
        self->set(self->nameDraft_, result->name, Field::NameDraft);
    });
}

RecipeLibraryState::MetadataRequest RecipeLibraryState::beginMetadataRequest(const Uuid& recipeID)
{
    const MetadataRequest request{Uuid::generate(), recipeID, recipeSelectionID_};
    set(metadataRequest_, std::optional<MetadataRequest>(request), Field::MetadataRequest);
    set(metadataIssue_, std::optional<Issue>(), Field::MetadataIssue);
    return request;
}

bool RecipeLibraryState::finishMetadataRequest(const MetadataRequest& request)
{
    if (metadataRequest_ != request) {
        return false;
    }
    set(metadataRequest_, std::optional<MetadataRequest>(), Field::MetadataRequest);
    // Another recipe (or the same one again, after another) was selected
    // meanwhile: the write happened, but it is not this selection's news.
    return selectedRecipeID_ == request.recipeID && recipeSelectionID_ == request.selectionID;
}

bool RecipeLibraryState::canDelete() const
{
    requireMainThread();
    return selectedRecipe() && knownRevisionCount().value_or(0) > 0 && !isMetadataPending() && !isBindingPending()
        && bindingsState().kind() == LoadState::Kind::Loaded && store_.canPersist();
}

bool RecipeLibraryState::requestDelete()
{
    requireMainThread();
    if (!canDelete()) {
        return false;
    }
    set(bindingConfirmation_, std::optional<BindingConfirmation>(), Field::BindingConfirmation);
    const Recipe recipe = *selectedRecipe();
    std::vector<RecipeSlotBinding> pins;
    std::ranges::copy_if(bindings_, std::back_inserter(pins),
                         [&](const RecipeSlotBinding& binding) { return binding.recipeID == recipe.id; });
    const DeleteConfirmation confirmation{
        .id = Uuid::generate(),
        .recipe = recipe,
        .revisionCount = *knownRevisionCount(),
        .bindings = std::move(pins),
    };
    set(deleteConfirmation_, std::optional<DeleteConfirmation>(confirmation), Field::DeleteConfirmation);
    return true;
}

void RecipeLibraryState::cancelDelete(const Uuid& confirmationID)
{
    requireMainThread();
    if (deleteConfirmation_ && deleteConfirmation_->id == confirmationID) {
        set(deleteConfirmation_, std::optional<DeleteConfirmation>(), Field::DeleteConfirmation);
    }
}

bool RecipeLibraryState::confirmDelete(const Uuid& confirmationID)
{
    requireMainThread();
    if (!deleteConfirmation_ || deleteConfirmation_->id != confirmationID
        || selectedRecipeID_ != deleteConfirmation_->recipe.id || isMetadataPending() || isBindingPending_) {
        return false;
    }
    const MetadataRequest request = beginMetadataRequest(deleteConfirmation_->recipe.id);
    const DeleteConfirmation confirmation = *std::exchange(deleteConfirmation_, std::nullopt);
    Q_EMIT changed(Field::DeleteConfirmation);
    // Exactly the pins shown, an empty list included: the store refuses when
    // the recipe's pins are not those any more.
    return store_.deleteRecipe(
        confirmation.recipe.id, confirmation.bindings,
        [self = QPointer<RecipeLibraryState>(this), request](RecipeStore::Result<Uuid> result) {
            if (!self || !self->finishMetadataRequest(request)) {
                return;
            }
            if (!result) {
                self->set(self->metadataIssue_, std::optional<Issue>(result.error()), Field::MetadataIssue);
                if (result.error().kind() == Issue::Kind::SlotConflict) {
                    // What the user confirmed is out of date: read the pins again before another try.
                    self->set(self->bindingsState_, LoadState::failed(Issue::slotConflict()), Field::BindingsState);
                }
                return;
            }
            self->selectRecipe(std::nullopt);
            self->reloadBindings();
        });
}

} // namespace scrivlet
