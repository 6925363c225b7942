/*
 * Turns each change of the library into one queued operation. A method packs its arguments into a
 * lambda and hands it to enqueue(), which refuses it at once when the key is already pending or
 * storage has failed; otherwise perform() runs the lambda on the store's queue and the completion
 * gets the result on the main thread. The lambdas share one pattern: write through the database
 * first, return its error untouched, and change the worker's cached list after a success. They
 * capture by value, because the caller's references may be gone by the time the queue reaches
 * them.
 */
#include "stores/RecipeStore.h"

#include "stores/RecipeStoreWorker.h"

#include <utility>

// Every change of the library. Nothing is checked on the main thread: the
// database layer validates and writes each change in one exclusive
// transaction on the worker, which then updates its cached list (growing its
// version) only for a change that reached the file.
namespace scrivlet {

// Keyed by the submission, as the recipe has no ID yet. Sending the same submission again while it
// is pending is refused, while two different submissions can wait side by side.
bool RecipeStore::createRecipe(const QString& name, const QString& templateText, std::int64_t syntaxVersion,
                               RecipeContentKind contentKind, const std::optional<QString>& topic,
                               const std::optional<RecipeProvenance>& provenance,
                               const std::optional<RecipeSlot>& assigning,
                               const std::optional<RecipeSlotBinding>& expectedBinding, const Uuid& submissionID,
                               Date now, Completion<Snapshot> completion)
{
    return enqueue<Snapshot>(
        Operation::Create, PendingKey::submit(submissionID), true,
        [=](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<Snapshot> {
            auto created = db.createRecipe(name, templateText, syntaxVersion, contentKind, topic, provenance, now,
                                           Uuid::generate(), Uuid::generate(), assigning, expectedBinding);
            if (!created) {
                return std::unexpected(created.error());
            }
            // The cached list takes its entry before the next line moves the recipe out of
            // `created`.
            worker.upsert(created->recipe);
            return Snapshot{std::move(created->recipe), std::move(created->revision)};
        },
        std::move(completion));
}

// Shares its key with rename, favorite and delete: while one of them is pending for this recipe,
// another is refused with alreadyPending, not queued behind it.
bool RecipeStore::appendRecipeRevision(const Uuid& recipeID, const Uuid& expectedLatestRevisionID,
                                       const QString& templateText, std::int64_t syntaxVersion,
                                       RecipeContentKind contentKind, const std::optional<QString>& topic,
                                       const std::optional<RecipeProvenance>& provenance, Date now,
                                       Completion<RecipeAppendResult> completion)
{
    return enqueue<RecipeAppendResult>(
        Operation::Append, PendingKey::recipe(recipeID), true,
        [=](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<RecipeAppendResult> {
            auto appended = db.appendRecipeRevision(recipeID, expectedLatestRevisionID, templateText, syntaxVersion,
                                                    contentKind, topic, provenance, now, Uuid::generate());
            // An error and a NoChange result both leave here, before the cached list is touched,
            // so its version doesn't grow for a revision that was not added.
            if (!appended || appended->kind == RecipeAppendResult::Kind::NoChange) {
                return appended;
            }
            // The file now holds the new update time; the cached entry follows it.
            std::optional<Recipe> recipe = worker.cachedRecipe(recipeID);
            if (!recipe) {
                // The recipe is not in the cached list, so the stored one is the base for the
                // entry.
                auto stored = db.queryRecipe(recipeID);
                if (!stored) {
                    return std::unexpected(stored.error());
                }
                recipe = std::move(*stored);
            }
            // Still empty when the query succeeded but found no recipe; the list then stays as it
            // is.
            if (recipe) {
                recipe->updatedAt = now;
                worker.upsert(*recipe);
            }
            return appended;
        },
        std::move(completion));
}

bool RecipeStore::renameRecipe(const Uuid& id, const QString& name, Date now, Completion<Recipe> completion)
{
    return enqueue<Recipe>(
        Operation::Rename, PendingKey::recipe(id), true,
        [=](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<Recipe> {
            // The database returns the whole recipe after the change, so the cached entry is
            // replaced by it instead of being patched field by field.
            auto renamed = db.renameRecipe(id, name, now);
            if (renamed) {
                worker.upsert(*renamed);
            }
            return renamed;
        },
        std::move(completion));
}

bool RecipeStore::setRecipeFavorite(const Uuid& id, bool isFavorite, Date now, Completion<Recipe> completion)
{
    return enqueue<Recipe>(
        Operation::Favorite, PendingKey::recipe(id), true,
        [=](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<Recipe> {
            auto changed = db.setRecipeFavorite(id, isFavorite, now);
            if (changed) {
                worker.upsert(*changed);
            }
            return changed;
        },
        std::move(completion));
}

bool RecipeStore::deleteRecipe(const Uuid& id, const std::optional<std::vector<RecipeSlotBinding>>& confirmedBindings,
                               Completion<Uuid> completion)
{
    return enqueue<Uuid>(
        Operation::Delete, PendingKey::recipe(id), true,
        [=](RecipeWorker& worker, SQLiteDatabase& db) -> DatabaseResult<Uuid> {
            // Only the error matters here: the completion gets the ID it asked to delete, and the
            // entry leaves the cached list only after the database agreed.
            if (auto deleted = db.deleteRecipe(id, confirmedBindings); !deleted) {
                return std::unexpected(deleted.error());
            }
            worker.remove(id);
            return id;
        },
        std::move(completion));
}

bool RecipeStore::assignRecipeSlot(RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
                                   const std::optional<RecipeSlotBinding>& expectedBinding,
                                   Completion<RecipeSlotBinding> completion)
{
    // Pins are not part of the library list: nothing is installed afterwards.
    return enqueue<RecipeSlotBinding>(
        Operation::AssignSlot, PendingKey::slot(slot), true,
        [=](RecipeWorker&, SQLiteDatabase& db) {
            // The key is the slot, not the recipe, so pins for two slots can be pending together,
            // and a pin is not refused because its recipe has a rename waiting.
            return db.assignRecipeSlot(slot, recipeID, revisionID, expectedBinding);
        },
        std::move(completion));
}

bool RecipeStore::unassignRecipeSlot(const RecipeSlotBinding& binding, Completion<RecipeSlotBinding> completion)
{
    // Uses the same slot key as assignRecipeSlot(), so an assignment and a removal for one slot
    // are never pending together. On success the caller gets back the binding it passed in.
    return enqueue<RecipeSlotBinding>(
        Operation::UnassignSlot, PendingKey::slot(binding.slot), true,
        [=](RecipeWorker&, SQLiteDatabase& db) -> DatabaseResult<RecipeSlotBinding> {
            if (auto removed = db.unassignRecipeSlot(binding); !removed) {
                return std::unexpected(removed.error());
            }
            return binding;
        },
        std::move(completion));
}

} // namespace scrivlet
