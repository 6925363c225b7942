/*
 * Ties launcher slots to one revision of a recipe and measures how full the recipe library is.
 * Assigning and unassigning each run in an exclusive transaction, inside which the present
 * bindings are read, compared with the caller's expectation and then written. The helpers that do
 * the deleting and inserting open no transaction themselves and depend on the one around them.
 * Binding rows are selected as hex text along with their storage types, so that decoding can
 * refuse a malformed row instead of using it. Errors travel as the unexpected half of the result,
 * through the transaction's lambda to the caller.
 */
#include "database/RecipeRowDecoding.h"
#include "database/SQLiteDatabase.h"

#include <algorithm>

// The launcher slots and the library's capacity. Every change of a slot
// states what the caller believes the slot holds and is refused when it holds
// anything else, so a confirmation given for one state never applies to
// another.
namespace scrivlet {

using recipedb::invalidRow;

namespace {

// The four columns of a binding row, in table order, as parameters 1 to 4.
void bindAllColumns(SQLiteStatement& statement, const RecipeSlotBinding& binding)
{
    statement.bind(binding.id.upperText(), 1);
    statement.bind(binding.slot.rawValue(), 2);
    statement.bind(binding.recipeID.upperText(), 3);
    statement.bind(binding.revisionID.upperText(), 4);
}

// The most rows queryRecipeSlotBindings accepts. The literal 37 in its SQL is this count plus one,
// so the two change together.
constexpr std::int64_t kSlotCount = 36;

// The binding of `slot` among `bindings`, if any.
std::optional<RecipeSlotBinding> bindingOf(const std::vector<RecipeSlotBinding>& bindings, RecipeSlot slot)
{
    const auto found = std::ranges::find(bindings, slot, &RecipeSlotBinding::slot);
    if (found == bindings.end()) {
        return std::nullopt;
    }
    return *found;
}

// Turns one row of queryRecipeSlotBindings into a binding and relies on that query's column order:
// 0 to 3 hold the values in hex, 4 to 7 their storage types.
DatabaseResult<RecipeSlotBinding> decodeBinding(const SQLiteStatement& row)
{
    // The CAST in the query would make a blob or a number look like text, so the stored type is
    // checked through the separate typeof columns.
    for (int column = 4; column <= 7; ++column) {
        if (row.string(column) != QLatin1StringView("text")) {
            return invalidRow();
        }
    }
    // The query gives NULL here unless the stored slot is exactly one byte long.
    const auto slotText = recipedb::decodeText(row.string(1), 1);
    if (!slotText) {
        return std::unexpected(slotText.error());
    }
    const auto slot = RecipeSlot::fromRawValue(*slotText);
    if (!slot) {
        return invalidRow();
    }
    const auto id = recipedb::decodeID(row.string(0));
    const auto recipeID = recipedb::decodeID(row.string(2));
    const auto revisionID = recipedb::decodeID(row.string(3));
    if (!id || !recipeID || !revisionID) {
        return invalidRow();
    }
    return RecipeSlotBinding{*id, *slot, *recipeID, *revisionID};
}

} // namespace

// Counts recipes but stops one past the limit, so a huge table costs no full scan. Were the limit
// 100, a table of 5000 rows would count as 101: enough to show there are too many, but not a true
// total.
DatabaseResult<std::int64_t> SQLiteDatabase::boundedRecipeCount()
{
    auto statement = prepare("SELECT COUNT(*) FROM (SELECT id FROM recipes LIMIT ?)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(maximum(RecipeStorageLimit::Recipes) + 1, 1);
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return invalidRow();
    }
    return statement->int64(0);
}

// Decides whether one more revision with `bytes` of template fits, and one more recipe too when
// `addRecipe` is set. A library already above a limit is reported as invalid, one exactly at it as
// full. It only reads, so the answer holds for a later insert only if nothing else writes in
// between.
DatabaseResult<void> SQLiteDatabase::checkRecipeCapacity(bool addRecipe, std::int64_t bytes)
{
    const auto count = boundedRecipeCount();
    if (!count) {
        return std::unexpected(count.error());
    }
    const std::int64_t maximumRecipes = maximum(RecipeStorageLimit::Recipes);
    if (*count > maximumRecipes) {
        return invalidRow();
    }
    // A new revision of an existing recipe may still pass when the recipe count is at its maximum.
    if (addRecipe && *count == maximumRecipes) {
        return databaseFailure(RecipeDatabaseIssue::limitReached(RecipeStorageLimit::Recipes));
    }
    // The cast to BLOB makes length() count bytes; on text it counts characters, so "é" in UTF-8
    // would be 1 instead of 2. SUM over no rows is NULL, which COALESCE turns into 0.
    auto statement = prepare("SELECT COUNT(*), COALESCE(SUM(length(CAST(template AS BLOB))), 0)\n"
                             "FROM (SELECT template FROM recipe_revisions LIMIT ?)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    const std::int64_t maximumRevisions = maximum(RecipeStorageLimit::TotalRevisions);
    const std::int64_t maximumBytes = maximum(RecipeStorageLimit::StoredTemplateBytes);
    statement->bind(maximumRevisions + 1, 1);
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return invalidRow();
    }
    const std::int64_t revisions = statement->int64(0);
    const std::int64_t usedBytes = statement->int64(1);
    // More than the library ever writes: the file was changed by someone else.
    if (revisions > maximumRevisions || usedBytes > maximumBytes) {
        return invalidRow();
    }
    // Not tied to `addRecipe`, because a new recipe and a new revision both take up a revision
    // row.
    if (revisions == maximumRevisions) {
        return databaseFailure(RecipeDatabaseIssue::limitReached(RecipeStorageLimit::TotalRevisions));
    }
    // Subtracting cannot overflow as `usedBytes + bytes` could, and the check above keeps the
    // difference from being negative. With a maximum of 1000 and 990 used, 10 bytes fit and 11 do
    // not.
    if (maximumBytes - usedBytes < bytes) {
        return databaseFailure(RecipeDatabaseIssue::limitReached(RecipeStorageLimit::StoredTemplateBytes));
    }
    return {};
}

DatabaseResult<std::vector<RecipeSlotBinding>> SQLiteDatabase::queryRecipeSlotBindings()
{
    // A value of the wrong byte length comes out as NULL, so an oversized cell is not carried into
    // the result. 36 bytes is the length of a UUID written with hyphens.
    auto statement = prepare(
        "SELECT CASE WHEN length(CAST(id AS BLOB)) = 36 THEN hex(CAST(id AS BLOB)) END,\n"
        "    CASE WHEN length(CAST(slot AS BLOB)) = 1 THEN hex(CAST(slot AS BLOB)) END,\n"
        "    CASE WHEN length(CAST(recipe_id AS BLOB)) = 36 THEN hex(CAST(recipe_id AS BLOB)) END,\n"
        "    CASE WHEN length(CAST(revision_id AS BLOB)) = 36 THEN hex(CAST(revision_id AS BLOB)) END,\n"
        "    typeof(id), typeof(slot), typeof(recipe_id), typeof(revision_id)\n"
        "FROM recipe_slot_bindings ORDER BY slot LIMIT 37");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    auto bindings = recipedb::decodeRows(*statement, decodeBinding);
    if (!bindings) {
        return std::unexpected(bindings.error());
    }
    // The query lets one row too many through on purpose: 37 rows prove a surplus, which LIMIT 36
    // would have cut off unnoticed.
    if (static_cast<std::int64_t>(bindings->size()) > kSlotCount) {
        return invalidRow();
    }
    return bindings;
}

// Deletes the row only if all four columns match. No match counts as success as well, so both
// callers compare the binding first, in the same transaction.
DatabaseResult<void> SQLiteDatabase::removeRecipeSlot(const RecipeSlotBinding& binding)
{
    auto statement = prepare(
        "DELETE FROM recipe_slot_bindings WHERE id = ? AND slot = ? AND recipe_id = ? AND revision_id = ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    bindAllColumns(*statement, binding);
    if (const auto row = statement->step(); !row) {
        return std::unexpected(row.error());
    }
    return {};
}

// The work of assignRecipeSlot, to be run inside its transaction: the bindings read here must
// still hold at the insert, and the delete and insert are separate statements. All checks come
// before the first write.
DatabaseResult<RecipeSlotBinding> SQLiteDatabase::changeRecipeSlot(
    RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
    const std::optional<RecipeSlotBinding>& expectedBinding)
{
    const auto bindings = queryRecipeSlotBindings();
    if (!bindings) {
        return std::unexpected(bindings.error());
    }
    // An occupied slot needs its occupant as the expected binding; a free
    // slot needs none.
    if (bindingOf(*bindings, slot) != expectedBinding) {
        return databaseFailure(RecipeDatabaseIssue::slotConflict());
    }
    if (expectedBinding && expectedBinding->slot != slot) {
        return databaseFailure(RecipeDatabaseIssue::slotConflict());
    }
    const auto revision = queryRecipeRevision(recipeID, revisionID);
    if (!revision) {
        return std::unexpected(revision.error());
    }
    // The outer result carries a database error, the inner optional a revision that does not
    // exist.
    if (!*revision) {
        return databaseFailure(RecipeDatabaseIssue::notFound());
    }
    if ((*revision)->contentKind != RecipeContentKind::LiteralPrompt) {
        return databaseFailure(RecipeDatabaseIssue::literalPromptRequired());
    }
    if (expectedBinding) {
        // The slot is unique: the occupant goes before the new row comes in.
        if (auto removed = removeRecipeSlot(*expectedBinding); !removed) {
            return std::unexpected(removed.error());
        }
    }
    // Each assignment gets a fresh id, even for the same recipe and revision, so a binding the
    // caller kept from before no longer matches the stored row.
    const RecipeSlotBinding binding{Uuid::generate(), slot, recipeID, revisionID};
    auto statement =
        prepare("INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id) VALUES (?, ?, ?, ?)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    bindAllColumns(*statement, binding);
    if (const auto row = statement->step(); !row) {
        return std::unexpected(row.error());
    }
    return binding;
}

DatabaseResult<RecipeSlotBinding> SQLiteDatabase::assignRecipeSlot(
    RecipeSlot slot, const Uuid& recipeID, const Uuid& revisionID,
    const std::optional<RecipeSlotBinding>& expectedBinding)
{
    // The transaction's lambda returns no value, so the new binding leaves it through this
    // variable, which is set whenever the lambda succeeds.
    std::optional<RecipeSlotBinding> result;
    auto written = inExclusiveTransaction([&]() -> DatabaseResult<void> {
        auto binding = changeRecipeSlot(slot, recipeID, revisionID, expectedBinding);
        if (!binding) {
            return std::unexpected(binding.error());
        }
        result = std::move(*binding);
        return {};
    });
    if (!written) {
        return std::unexpected(written.error());
    }
    return *result;
}

DatabaseResult<void> SQLiteDatabase::unassignRecipeSlot(const RecipeSlotBinding& binding)
{
    return inExclusiveTransaction([&]() -> DatabaseResult<void> {
        const auto bindings = queryRecipeSlotBindings();
        if (!bindings) {
            return std::unexpected(bindings.error());
        }
        // A free slot yields nullopt, which equals no binding, so unassigning a slot that is
        // already free is a conflict and not a silent success.
        if (bindingOf(*bindings, binding.slot) != binding) {
            return databaseFailure(RecipeDatabaseIssue::slotConflict());
        }
        return removeRecipeSlot(binding);
    });
}

} // namespace scrivlet
