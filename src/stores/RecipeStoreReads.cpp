/*
 * Answers requests for saved revisions and slot bindings from what the store already holds, or by
 * handing enqueue a database query for the queue and a completion for the main thread. The two
 * revision loads follow the selection: they refuse a duplicate key before selecting the recipe,
 * then take a generation stamp, show the loading state and only then enqueue. When the result
 * arrives, the stamp and the selected recipe decide whether the store's fields change. The palette
 * and slot reads set no fields here and pass the caller's completion straight on.
 */
#include "stores/RecipeStore.h"

#include "stores/RecipeStoreWorker.h"

#include <utility>

// The six reads besides the library search. The revision list and the exact
// revision publish into the store while their stamp and selection are still
// current; the palette and slot reads only hand their result to the caller,
// who keeps its own request token.
namespace scrivlet {

bool RecipeStore::loadRevisions(const Uuid& recipeID, Completion<std::vector<RecipeRevisionSummary>> completion)
{
    requireMainThread();
    const PendingKey key = PendingKey::revisions(recipeID);
    // Checked before selectRecipe, so a refused call leaves the selection and the shown list as
    // they were.
    if (pendingOperations_.contains(key)) {
        if (completion) {
            completion(std::unexpected(Issue::alreadyPending()));
        }
        return false;
    }
    selectRecipe(recipeID);
    // Still loaded after the selection means this recipe was already the selected one, so the held
    // list, even an empty one, answers before the call returns.
    if (revisionsState_.kind() == LoadState::Kind::Loaded) {
        if (completion) {
            completion(revisionSummaries_);
        }
        return true;
    }
    // Read after selectRecipe, which makes older loads stale; a stamp taken earlier could make
    // this load discard its own result.
    const std::uint64_t stamp = selectionGeneration_;
    // Set before enqueue, because a refused operation runs the completion inside that call; set
    // afterwards, loading would overwrite the failure and stay.
    assign(revisionsState_, LoadState::loading(), &RecipeStore::revisionsStateChanged);
    return enqueue<std::vector<RecipeRevisionSummary>>(
        Operation::Revisions, key, false,
        [recipeID](RecipeWorker&, SQLiteDatabase& db) { return db.queryRecipeRevisions(recipeID); },
        [this, self = QPointer<RecipeStore>(this), stamp, recipeID,
         completion = std::move(completion)](Result<std::vector<RecipeRevisionSummary>> result) {
            // Gone or not, the caller hears the result; only a current one is shown.
            if (self && stamp == selectionGeneration_ && selectedRecipeID_ == recipeID) {
                if (result) {
                    // Copied, because the caller receives the same result below. The rows go in
                    // before the state, so a listener to the loaded state finds them in place.
                    assign(revisionSummaries_, *result, &RecipeStore::revisionSummariesChanged);
                    assign(revisionsState_, LoadState::loaded(), &RecipeStore::revisionsStateChanged);
                } else {
                    assign(revisionsState_, LoadState::failed(result.error()), &RecipeStore::revisionsStateChanged);
                }
            }
            if (completion) {
                completion(std::move(result));
            }
        });
}

bool RecipeStore::loadRevision(const Uuid& recipeID, const Uuid& revisionID, Completion<Snapshot> completion)
{
    requireMainThread();
    if (selectedSnapshot_ && selectedSnapshot_->recipe.id == recipeID && selectedSnapshot_->revision.id == revisionID) {
        // Whatever exact load is still in flight would replace what is asked for.
        ++revisionGeneration_;
        assign(revisionState_, LoadState::loaded(), &RecipeStore::revisionStateChanged);
        if (completion) {
            completion(*selectedSnapshot_);
        }
        return true;
    }
    const PendingKey key = PendingKey::revision(revisionID);
    if (pendingOperations_.contains(key)) {
        if (completion) {
            completion(std::unexpected(Issue::alreadyPending()));
        }
        return false;
    }
    selectRecipe(recipeID);
    // Each queued load takes a new number. If one load gets 5 and the next gets 6, the first
    // result compares 5 with 6: its caller still hears it, but selectedSnapshot_ stays untouched.
    const std::uint64_t stamp = ++revisionGeneration_;
    assign(revisionState_, LoadState::loading(), &RecipeStore::revisionStateChanged);
    return enqueue<Snapshot>(
        Operation::Revision, key, false,
        [recipeID, revisionID](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<Snapshot> {
            auto revision = db.queryRecipeRevision(recipeID, revisionID);
            if (!revision) {
                return std::unexpected(revision.error());
            }
            // The recipe half is the worker's entry as it is now.
            const auto recipe = worker.cachedRecipe(recipeID);
            // A missing revision and a recipe absent from the worker's list both end as notFound;
            // a failed query has already returned its own error.
            if (!*revision || !recipe) {
                return databaseFailure(RecipeDatabaseIssue::notFound());
            }
            return Snapshot{*recipe, std::move(**revision)};
        },
        [this, self = QPointer<RecipeStore>(this), stamp, recipeID,
         completion = std::move(completion)](Result<Snapshot> result) {
            if (self && stamp == revisionGeneration_ && selectedRecipeID_ == recipeID) {
                if (result) {
                    assign(selectedSnapshot_, std::optional<Snapshot>(*result), &RecipeStore::selectedSnapshotChanged);
                    assign(revisionState_, LoadState::loaded(), &RecipeStore::revisionStateChanged);
                } else {
                    // The snapshot is not cleared here, so another revision of the same recipe can
                    // remain in selectedSnapshot_ while the state is failed.
                    assign(revisionState_, LoadState::failed(result.error()), &RecipeStore::revisionStateChanged);
                }
            }
            if (completion) {
                completion(std::move(result));
            }
        });
}

bool RecipeStore::searchPalette(const QString& query, Completion<std::vector<PaletteSavedPrompt>> completion)
{
    // Overlapping searches each complete, and nothing here tells the caller which one is newest.
    return enqueue<std::vector<PaletteSavedPrompt>>(
        Operation::PaletteSearch, PendingKey::palette(), false,
        [query](RecipeWorker&, SQLiteDatabase& db) { return db.queryPalettePrompts(query); }, std::move(completion));
}

bool RecipeStore::loadPaletteSnapshot(const PaletteSavedPrompt& row, Completion<Snapshot> completion)
{
    return enqueue<Snapshot>(
        Operation::PaletteSnapshot, PendingKey::palette(), false,
        [row](RecipeWorker&, SQLiteDatabase& db) { return db.queryPaletteSnapshot(row); }, std::move(completion));
}

bool RecipeStore::loadRecipeSlotBindings(Completion<std::vector<RecipeSlotBinding>> completion)
{
    // The key is the same for every call, so a second request during the first is refused, not
    // joined to it.
    return enqueue<std::vector<RecipeSlotBinding>>(
        Operation::Bindings, PendingKey::bindings(), false,
        [](RecipeWorker&, SQLiteDatabase& db) { return db.queryRecipeSlotBindings(); }, std::move(completion));
}

bool RecipeStore::loadRecipeSlotSnapshot(RecipeSlot slot, Completion<std::optional<Snapshot>> completion)
{
    // Assigning and unassigning this slot use the same key, so this read is refused while either
    // is pending.
    return enqueue<std::optional<Snapshot>>(
        Operation::SlotSnapshot, PendingKey::slot(slot), false,
        [slot](RecipeWorker&, SQLiteDatabase& db) -> DatabaseResult<std::optional<Snapshot>> {
            auto bound = db.queryRecipeSlotSnapshot(slot);
            if (!bound) {
                return std::unexpected(bound.error());
            }
            // A free slot is a success holding an empty optional, distinct from the error above.
            if (!*bound) {
                return std::optional<Snapshot>();
            }
            // Both halves come from the query, unlike loadRevision, which takes the recipe from
            // the worker's list.
            return std::optional<Snapshot>(Snapshot{std::move((*bound)->recipe), std::move((*bound)->revision)});
        },
        std::move(completion));
}

} // namespace scrivlet
