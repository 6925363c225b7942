/*
 * Stores each recipe as one row with a chain of numbered revisions, and reads both back as checked
 * records. Append, metadata change and delete call the read methods inside their own transaction,
 * so they decide on the rows they are about to change. The small insert and update helpers neither
 * validate nor open a transaction; they rely on their callers for both. An append must name the
 * latest revision its caller saw, and deleting a recipe that slots use must name those bindings,
 * so a stale view is refused instead of overwritten.
 */
#include "database/RecipeRowDecoding.h"
#include "database/SQLiteDatabase.h"

#include "foundation/Json.h"
#include "foundation/Text.h"

#include <algorithm>
#include <string>

// The recipes and their revisions. Every write runs in one exclusive
// transaction and validates every value before it writes; every read tests
// each stored row (RecipeRowDecoding) and fails whole at the first bad one.
namespace scrivlet {

using recipedb::invalidRow;
using recipedb::recordIssue;

namespace {

constexpr qsizetype kProvenanceMaximumBytes = RecipeProvenance::kEncodedMaximumBytes;

// The stored provenance: JSON of a RecipeProvenance that passes its own check.
std::optional<RecipeProvenance> decodeProvenance(const QString& json)
{
    const QByteArray bytes = json.toUtf8();
    const auto parsed = parseJson(withoutByteOrderMark(bytes));
    if (!parsed) {
        return std::nullopt;
    }
    auto provenance = decodeJson<RecipeProvenance>(*parsed);
    // JSON can parse and still hold values the record does not accept, so both steps must pass.
    // The caller turns the empty result into invalidRow.
    if (!provenance || !provenance->validate()) {
        return std::nullopt;
    }
    return provenance;
}

} // namespace

// A recipe that does not exist is a successful, empty result; an error means that the read failed
// or the row is damaged. Callers must test both levels before they use the record.
DatabaseResult<std::optional<Recipe>> SQLiteDatabase::queryRecipe(const Uuid& id)
{
    auto statement = prepare("SELECT " + recipedb::recipeColumns() + " FROM recipes WHERE id = ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    // Identifiers are stored as upper-case text and compared as such, so binding another spelling
    // would find nothing.
    statement->bind(id.upperText(), 1);
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return std::nullopt;
    }
    auto recipe = recipedb::decodeRecipe(*statement);
    if (!recipe) {
        return std::unexpected(recipe.error());
    }
    return std::optional<Recipe>(std::move(*recipe));
}

DatabaseResult<std::vector<Recipe>> SQLiteDatabase::queryRecipes()
{
    // Counted first, so that a table over the limit fails instead of being cut.
    const auto count = boundedRecipeCount();
    if (!count) {
        return std::unexpected(count.error());
    }
    // A table holding exactly the maximum still passes; one recipe more fails the whole list.
    if (*count > maximum(RecipeStorageLimit::Recipes)) {
        return invalidRow();
    }
    // Favorites come first, then the most recently updated. The id settles equal times, so that
    // the order stays the same from one read to the next.
    auto statement = prepare("SELECT " + recipedb::recipeColumns()
                             + " FROM recipes\nORDER BY is_favorite DESC, updated_at DESC, id ASC LIMIT ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(maximum(RecipeStorageLimit::Recipes), 1);
    return recipedb::decodeRows(*statement, recipedb::decodeRecipe);
}

// Reads one full revision: the one with the given id, or without an id the one with the highest
// number. The recipe id is part of the condition in both cases, so a revision belonging to another
// recipe is not found.
DatabaseResult<std::optional<RecipeRevision>> SQLiteDatabase::selectRecipeRevision(
    const Uuid& recipeID, const std::optional<Uuid>& revisionID)
{
    // The metadata fill columns 0 to 17, so the template's hexadecimal is column 18 and the
    // provenance's is column 19. The kind is not known until the row is read, so the SQL caps the
    // template at the literal-prompt limit, and the decoding below applies the limit of the row's
    // own kind.
    std::string sql = "SELECT " + recipedb::revisionMetadataColumns()
        + ",\n    CASE WHEN length(CAST(template AS BLOB)) <= "
        + std::to_string(maximumBytes(RecipeContentKind::LiteralPrompt)) + "\n         THEN hex(CAST(template AS BLOB)) END,\n    CASE WHEN length(CAST(provenance AS BLOB)) <= "
        + std::to_string(kProvenanceMaximumBytes)
        + "\n         THEN hex(CAST(provenance AS BLOB)) END\nFROM recipe_revisions WHERE recipe_id = ? ";
    if (revisionID) {
        sql += "AND id = ?";
    }
    // Without an id this picks the latest revision. With one it changes nothing about which row
    // matches.
    sql += "\nORDER BY revision_number DESC LIMIT 1";
    auto statement = prepare(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(recipeID.upperText(), 1);
    // The second placeholder exists only when the id condition was added above, so both tests must
    // stay the same.
    if (revisionID) {
        statement->bind(revisionID->upperText(), 2);
    }
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return std::nullopt;
    }
    // The metadata go first because they supply the kind that sets the template's limit and have
    // the type names tested that the steps below rely on.
    const auto summary = recipedb::decodeRevisionSummary(*statement);
    if (!summary) {
        return std::unexpected(summary.error());
    }
    auto templateText = recipedb::decodeText(statement->string(18), maximumBytes(summary->contentKind));
    if (!templateText) {
        return std::unexpected(templateText.error());
    }
    std::optional<RecipeProvenance> provenance;
    // The type name tells an absent provenance from an oversized one. Both give NULL in column 19,
    // but an oversized text still has the type "text", so it goes to decodeText and is refused
    // instead of being taken for absent.
    if (statement->string(17) != QLatin1StringView("null")) {
        const auto json = recipedb::decodeText(statement->string(19), kProvenanceMaximumBytes);
        if (!json) {
            return std::unexpected(json.error());
        }
        provenance = decodeProvenance(*json);
        if (!provenance) {
            return invalidRow();
        }
    }
    // SQLite's byte count and the decoded text must agree, which ties the summary's length to the
    // text actually returned.
    if (text::utf8ByteCount(*templateText) != summary->templateBytes) {
        return invalidRow();
    }
    auto revision = RecipeRevision::create(summary->id, summary->recipeID, summary->revisionNumber,
                                           std::move(*templateText), summary->syntaxVersion, summary->contentKind,
                                           summary->topic, std::move(provenance), summary->createdAt);
    if (!revision) {
        return invalidRow();
    }
    return std::optional<RecipeRevision>(std::move(*revision));
}

DatabaseResult<std::optional<RecipeRevision>> SQLiteDatabase::latestRecipeRevision(const Uuid& recipeID)
{
    // Unlike queryRecipeRevision this does not look at the recipe row; appendRecipeRevision has
    // read it before calling.
    return selectRecipeRevision(recipeID, std::nullopt);
}

DatabaseResult<std::optional<RecipeRevision>> SQLiteDatabase::queryRecipeRevision(const Uuid& recipeID,
                                                                                  const Uuid& revisionID)
{
    // The recipe is read first, so a damaged recipe row fails the lookup even when the revision
    // itself is sound. A missing recipe gives an empty result here, whereas queryRecipeRevisions
    // reports notFound.
    const auto recipe = queryRecipe(recipeID);
    if (!recipe) {
        return std::unexpected(recipe.error());
    }
    if (!*recipe) {
        return std::nullopt;
    }
    return selectRecipeRevision(recipeID, revisionID);
}

DatabaseResult<std::vector<RecipeRevisionSummary>> SQLiteDatabase::queryRecipeRevisions(const Uuid& recipeID)
{
    const auto recipe = queryRecipe(recipeID);
    if (!recipe) {
        return std::unexpected(recipe.error());
    }
    if (!*recipe) {
        return databaseFailure(RecipeDatabaseIssue::notFound());
    }
    auto statement = prepare("SELECT " + recipedb::revisionMetadataColumns()
                             + " FROM recipe_revisions\nWHERE recipe_id = ? ORDER BY revision_number DESC LIMIT ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(recipeID.upperText(), 1);
    // One past the most a recipe may hold, so that an over-full chain is seen.
    statement->bind(maximum(RecipeStorageLimit::RevisionsPerRecipe) + 1, 2);
    auto decoded = recipedb::decodeRows(*statement, recipedb::decodeRevisionSummary);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    const std::vector<RecipeRevisionSummary>& summaries = *decoded;
    // A stored chain is numbered 1 to n without gap, all of one kind.
    const auto count = static_cast<std::int64_t>(summaries.size());
    // A recipe without any revision counts as damage too, because createRecipe writes the first
    // revision together with the recipe.
    if (count < 1 || count > maximum(RecipeStorageLimit::RevisionsPerRecipe)) {
        return invalidRow();
    }
    for (std::int64_t index = 0; index < count; ++index) {
        const RecipeRevisionSummary& summary = summaries[static_cast<std::size_t>(index)];
        // Rows come newest first, so with three revisions the indexes 0, 1 and 2 must hold the
        // numbers 3, 2 and 1. A gap or a repeated number breaks the sequence at some index and
        // fails the list.
        if (summary.recipeID != recipeID || summary.revisionNumber != count - index
            || summary.contentKind != summaries.front().contentKind) {
            return invalidRow();
        }
    }
    return summaries;
}

// Writes the revision exactly as given. Callers must have validated it, set its final number and
// opened the transaction.
DatabaseResult<void> SQLiteDatabase::insertRecipeRevision(const RecipeRevision& revision)
{
    std::optional<QString> provenance;
    if (revision.provenance) {
        const auto encoded = revision.provenance->encoded();
        if (!encoded) {
            return recordIssue(encoded.error());
        }
        // Turned into a string so that it is stored as text: decodeRevisionSummary accepts only
        // text or NULL in this column and would refuse a blob on the next read.
        provenance = text::decodeUtf8Leniently(*encoded);
    }
    auto statement = prepare(
        "INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,\n"
        "    content_kind, topic, provenance)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(revision.id.upperText(), 1);
    statement->bind(revision.recipeID.upperText(), 2);
    statement->bind(revision.revisionNumber, 3);
    statement->bind(revision.templateText, 4);
    statement->bind(revision.syntaxVersion, 5);
    statement->bind(revision.createdAt.secondsSince1970(), 6);
    statement->bind(rawValue(revision.contentKind), 7);
    statement->bind(revision.topic, 8);
    statement->bind(provenance, 9);
    // An INSERT returns no row, so only a failed step matters here.
    if (const auto row = statement->step(); !row) {
        return std::unexpected(row.error());
    }
    return {};
}

// Overwrites name, favorite flag and update time together, so a caller changing one of them must
// pass the stored values of the others. An id that matches no row is not an error to SQLite, which
// is why callers read the recipe first in the same transaction.
DatabaseResult<void> SQLiteDatabase::updateRecipeMetadata(const Uuid& id, const QString& name, bool isFavorite,
                                                          Date now)
{
    auto statement = prepare("UPDATE recipes SET name = ?, is_favorite = ?, updated_at = ? WHERE id = ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(name, 1);
    // Stored as the integer 0 or 1, the only two values decodeRecipe accepts.
    statement->bind(std::int64_t{isFavorite ? 1 : 0}, 2);
    statement->bind(now.secondsSince1970(), 3);
    statement->bind(id.upperText(), 4);
    if (const auto row = statement->step(); !row) {
        return std::unexpected(row.error());
    }
    return {};
}

// Creates a recipe with its revision number 1 and, if a slot is given, binds that revision to it.
// The returned records are the ones built here, not read back, so the values bound below must
// match them.
DatabaseResult<SQLiteDatabase::RecipeWithRevision> SQLiteDatabase::createRecipe(
    const QString& name, const QString& templateText, std::int64_t syntaxVersion, RecipeContentKind contentKind,
    const std::optional<QString>& topic, const std::optional<RecipeProvenance>& provenance, Date now,
    const Uuid& recipeID, const Uuid& revisionID, const std::optional<RecipeSlot>& assigning,
    const std::optional<RecipeSlotBinding>& expectedBinding)
{
    // An expected binding only makes sense for a slot being assigned.
    if (!assigning && expectedBinding) {
        return databaseFailure(RecipeDatabaseIssue::slotConflict());
    }
    // Both records are built and checked before the transaction starts, so refused input never
    // takes the exclusive lock. Creation and update time are the same instant.
    auto recipe = Recipe::create(recipeID, name, false, now, now);
    if (!recipe) {
        return recordIssue(recipe.error());
    }
    auto revision = RecipeRevision::create(revisionID, recipeID, 1, templateText, syntaxVersion, contentKind, topic,
                                           provenance, now);
    if (!revision) {
        return recordIssue(revision.error());
    }
    if (auto valid = recipedb::validateDate(now); !valid) {
        return std::unexpected(valid.error());
    }
    auto written = inExclusiveTransaction([&]() -> DatabaseResult<void> {
        // Checked inside the transaction, so no other writer can use up the room between the check
        // and the inserts. The flag is true because a recipe is added; an append passes false.
        if (auto capacity = checkRecipeCapacity(true, text::utf8ByteCount(revision->templateText)); !capacity) {
            return capacity;
        }
        auto statement = prepare("INSERT INTO recipes(id, name, is_favorite, created_at, updated_at)\n"
                                 "VALUES (?, ?, ?, ?, ?)");
        if (!statement) {
            return std::unexpected(statement.error());
        }
        statement->bind(recipe->id.upperText(), 1);
        statement->bind(recipe->name, 2);
        statement->bind(std::int64_t{0}, 3);
        statement->bind(now.secondsSince1970(), 4);
        statement->bind(now.secondsSince1970(), 5);
        if (const auto row = statement->step(); !row) {
            return std::unexpected(row.error());
        }
        // The order follows the references: the revision names the recipe row just written, and
        // the slot binding below names both.
        if (auto inserted = insertRecipeRevision(*revision); !inserted) {
            return inserted;
        }
        if (assigning) {
            if (auto binding = changeRecipeSlot(*assigning, recipeID, revisionID, expectedBinding); !binding) {
                return std::unexpected(binding.error());
            }
        }
        return {};
    });
    if (!written) {
        return std::unexpected(written.error());
    }
    return RecipeWithRevision{std::move(*recipe), std::move(*revision)};
}

// Adds a revision to an existing recipe, or reports NoChange when the content equals the latest
// one. The checks run in a fixed order, so a stale caller hears of the conflict before any limit.
DatabaseResult<RecipeAppendResult> SQLiteDatabase::appendRecipeRevision(
    const Uuid& recipeID, const Uuid& expectedLatestRevisionID, const QString& templateText,
    std::int64_t syntaxVersion, RecipeContentKind contentKind, const std::optional<QString>& topic,
    const std::optional<RecipeProvenance>& provenance, Date now, const Uuid& revisionID)
{
    // The number 1 is only a placeholder that lets the content be checked before the transaction;
    // the real number is set once the chain has been read.
    auto candidate = RecipeRevision::create(revisionID, recipeID, 1, templateText, syntaxVersion, contentKind, topic,
                                            provenance, now);
    if (!candidate) {
        return recordIssue(candidate.error());
    }
    if (auto valid = recipedb::validateDate(now); !valid) {
        return std::unexpected(valid.error());
    }
    // The transaction's function returns no value, so the outcome is handed out through this
    // variable. Each path that ends in success sets it, which the dereference at the end depends
    // on.
    std::optional<RecipeAppendResult> result;
    auto written = inExclusiveTransaction([&]() -> DatabaseResult<void> {
        const auto recipe = queryRecipe(recipeID);
        if (!recipe) {
            return std::unexpected(recipe.error());
        }
        if (!*recipe) {
            return databaseFailure(RecipeDatabaseIssue::notFound());
        }
        const auto latest = latestRecipeRevision(recipeID);
        if (!latest) {
            return std::unexpected(latest.error());
        }
        if (!*latest) {
            return databaseFailure(RecipeDatabaseIssue::notFound());
        }
        // The caller's view must be current, even for identical content:
        // nothing is ever merged.
        if ((*latest)->id != expectedLatestRevisionID) {
            return databaseFailure(RecipeDatabaseIssue::latestRevisionConflict());
        }
        // A chain keeps one kind for its whole life. queryRecipeRevisions refuses a mixed one, so
        // storing another kind would make the recipe's history unreadable.
        if ((*latest)->contentKind != contentKind) {
            return databaseFailure(RecipeDatabaseIssue::contentKindConflict());
        }
        // Read before the content is compared, so a damaged chain fails the append even when
        // nothing would be stored.
        const auto summaries = queryRecipeRevisions(recipeID);
        if (!summaries) {
            return std::unexpected(summaries.error());
        }
        // Comes before the limit test: a recipe with a full chain still answers NoChange for
        // identical content and fails only for new content.
        if (candidate->hasSameContent(**latest)) {
            result = RecipeAppendResult::noChange(**latest);
            return {};
        }
        const auto count = static_cast<std::int64_t>(summaries->size());
        if (count >= maximum(RecipeStorageLimit::RevisionsPerRecipe)) {
            return databaseFailure(RecipeDatabaseIssue::limitReached(RecipeStorageLimit::RevisionsPerRecipe));
        }
        // The next number is derived from the count, so the count has to equal the latest number,
        // or the new revision would collide or leave a gap.
        if (count != (*latest)->revisionNumber) {
            return invalidRow();
        }
        if (auto capacity = checkRecipeCapacity(false, text::utf8ByteCount(candidate->templateText)); !capacity) {
            return capacity;
        }
        RecipeRevision revision = *candidate;
        // With 7 stored revisions the new one becomes number 8. The record is validated again
        // because its number changed after the first check.
        revision.revisionNumber = count + 1;
        if (auto valid = revision.validate(); !valid) {
            return recordIssue(valid.error());
        }
        if (auto inserted = insertRecipeRevision(revision); !inserted) {
            return inserted;
        }
        // Name and flag are written back as stored; only the update time moves, which lifts the
        // recipe among those with the same favorite state in queryRecipes.
        const Recipe& stored = **recipe;
        if (auto updated = updateRecipeMetadata(stored.id, stored.name, stored.isFavorite, now); !updated) {
            return updated;
        }
        result = RecipeAppendResult::appended(std::move(revision));
        return {};
    });
    if (!written) {
        return std::unexpected(written.error());
    }
    return std::move(*result);
}

// Shared by renaming and marking as favorite. An empty optional leaves that field as stored, and
// since the recipe is read inside the transaction, the untouched field is written back with its
// current value.
DatabaseResult<Recipe> SQLiteDatabase::changeRecipeMetadata(const Uuid& id, const std::optional<QString>& name,
                                                            std::optional<bool> favorite, Date now)
{
    if (auto valid = recipedb::validateDate(now); !valid) {
        return std::unexpected(valid.error());
    }
    std::optional<Recipe> result;
    auto written = inExclusiveTransaction([&]() -> DatabaseResult<void> {
        auto recipe = queryRecipe(id);
        if (!recipe) {
            return std::unexpected(recipe.error());
        }
        if (!*recipe) {
            return databaseFailure(RecipeDatabaseIssue::notFound());
        }
        Recipe changed = std::move(**recipe);
        if (name) {
            changed.name = *name;
        }
        if (favorite) {
            changed.isFavorite = *favorite;
        }
        // Set even when the new name or flag equals the old one, so such a call still changes the
        // recipe's place in the list.
        changed.updatedAt = now;
        if (auto valid = changed.validate(); !valid) {
            return recordIssue(valid.error());
        }
        if (auto updated = updateRecipeMetadata(changed.id, changed.name, changed.isFavorite, now); !updated) {
            return updated;
        }
        result = std::move(changed);
        return {};
    });
    if (!written) {
        return std::unexpected(written.error());
    }
    return std::move(*result);
}

DatabaseResult<Recipe> SQLiteDatabase::renameRecipe(const Uuid& id, const QString& name, Date now)
{
    auto validName = RecipeValidation::name(name);
    if (!validName) {
        return recordIssue(validName.error());
    }
    // Passes on the validator's result and not the caller's text. decodeRecipe refuses a stored
    // name that differs from its validated form, so storing the raw input could make the recipe
    // unreadable.
    return changeRecipeMetadata(id, std::move(*validName), std::nullopt, now);
}

DatabaseResult<Recipe> SQLiteDatabase::setRecipeFavorite(const Uuid& id, bool isFavorite, Date now)
{
    return changeRecipeMetadata(id, std::nullopt, isFavorite, now);
}

// Without a list, the recipe is deleted only if no slot uses it; otherwise the caller is told to
// ask for confirmation. An empty list is a confirmation that there are no bindings, and it fails
// with slotConflict if one exists.
DatabaseResult<void> SQLiteDatabase::deleteRecipe(
    const Uuid& id, const std::optional<std::vector<RecipeSlotBinding>>& confirmedBindings)
{
    return inExclusiveTransaction([&]() -> DatabaseResult<void> {
        const auto recipe = queryRecipe(id);
        if (!recipe) {
            return std::unexpected(recipe.error());
        }
        if (!*recipe) {
            return databaseFailure(RecipeDatabaseIssue::notFound());
        }
        auto bindings = queryRecipeSlotBindings();
        if (!bindings) {
            return std::unexpected(bindings.error());
        }
        std::vector<RecipeSlotBinding> bound;
        std::ranges::copy_if(*bindings, std::back_inserter(bound),
                             [&](const RecipeSlotBinding& binding) { return binding.recipeID == id; });
        if (!confirmedBindings) {
            if (!bound.empty()) {
                return databaseFailure(RecipeDatabaseIssue::bindingConfirmationRequired());
            }
        } else {
            // Exactly the bindings the user was shown: none added, none gone,
            // none named twice.
            const auto& confirmed = *confirmedBindings;
            const auto named = [&](const RecipeSlotBinding& binding) {
                return std::ranges::count(confirmed, binding) == 1;
            };
            // Both tests are needed. With A and B bound, confirming A twice has the right size but
            // counts A as 2 and B as 0, while confirming A, B and C counts each bound one once but
            // has the wrong size.
            if (confirmed.size() != bound.size() || !std::ranges::all_of(bound, named)) {
                return databaseFailure(RecipeDatabaseIssue::slotConflict());
            }
            // The slots are released before the recipe row goes, so no binding is left naming a
            // deleted recipe. A removal that fails ends the deletion with its error.
            for (const RecipeSlotBinding& binding : bound) {
                if (auto removed = removeRecipeSlot(binding); !removed) {
                    return removed;
                }
            }
        }
        auto statement = prepare("DELETE FROM recipes WHERE id = ?");
        if (!statement) {
            return std::unexpected(statement.error());
        }
        statement->bind(id.upperText(), 1);
        if (const auto row = statement->step(); !row) {
            return std::unexpected(row.error());
        }
        return {};
    });
}

} // namespace scrivlet
