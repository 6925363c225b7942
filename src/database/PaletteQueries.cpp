#include "database/RecipeRowDecoding.h"
#include "database/SQLiteDatabase.h"

#include "foundation/Text.h"
#include "models/prompts/SearchRanking.h"

#include <algorithm>

// The palette's reads of the saved literal prompts: the search that runs while
// the user types, and the exact records behind a picked row or slot.
namespace scrivlet {

using recipedb::invalidRow;

namespace {

// One bound row per slot plus one unbound row per recipe: 200 + 36.
constexpr qsizetype kMaximumCandidateRows = 236;
constexpr qsizetype kPreviewCharacters = 100;

// Every row the search may list: every slot binding of a literal prompt, and
// the latest revision of every literal prompt that no slot pins. One more row
// than can exist is read, so that damage is noticed.
constexpr const char* kCandidateRows =
    "SELECT r.id, r.name, v.id, v.template, v.topic, b.id, b.slot, r.is_favorite, r.updated_at\n"
    "FROM recipes r JOIN recipe_revisions v ON v.recipe_id = r.id AND v.content_kind = 'literalPrompt'\n"
    "LEFT JOIN recipe_slot_bindings b ON b.recipe_id = r.id AND b.revision_id = v.id\n"
    "WHERE b.id IS NOT NULL OR v.revision_number =\n"
    "    (SELECT MAX(latest.revision_number) FROM recipe_revisions latest WHERE latest.recipe_id = r.id)\n"
    "ORDER BY r.is_favorite DESC, r.updated_at DESC, r.id ASC, b.slot ASC LIMIT 237";

std::optional<Uuid> paletteUuidColumn(const SQLiteStatement& row, int column)
{
    if (!row.isText(column)) {
        return std::nullopt;
    }
    const auto text = row.string(column);
    return text ? Uuid::parse(*text) : std::nullopt;
}

// A candidate row with the revision's full text, which the ranking searches
// and the preview is cut from once the row is listed.
struct CandidateRow {
    PaletteSavedPrompt prompt;
    QString body;
};

// What the palette shows and pastes is tested; the full record checks run
// only when a row is picked.
DatabaseResult<CandidateRow> candidateRow(const SQLiteStatement& row)
{
    const auto recipeID = paletteUuidColumn(row, 0);
    const auto revisionID = paletteUuidColumn(row, 2);
    if (!recipeID || !revisionID) {
        return invalidRow();
    }
    auto name = row.isText(1) ? row.string(1) : std::nullopt;
    if (!name) {
        return invalidRow();
    }
    auto body = row.isText(3) ? row.string(3) : std::nullopt;
    if (!body || text::utf8ByteCount(*body) > maximumBytes(RecipeContentKind::LiteralPrompt)
        || text::containsNul(*body)) {
        return invalidRow();
    }
    std::optional<RecipeSlotBinding> binding;
    if (!row.isNull(5)) {
        const auto bindingID = paletteUuidColumn(row, 5);
        const auto slotText = row.isText(6) ? row.string(6) : std::nullopt;
        const auto slot = slotText ? RecipeSlot::fromRawValue(*slotText) : std::nullopt;
        if (!bindingID || !slot) {
            return invalidRow();
        }
        binding = RecipeSlotBinding{*bindingID, *slot, *recipeID, *revisionID};
    }
    // Absent only when NULL; any other value must be readable text.
    std::optional<QString> topic;
    if (!row.isNull(4)) {
        topic = row.isText(4) ? row.string(4) : std::nullopt;
        if (!topic) {
            return invalidRow();
        }
    }
    PaletteSavedPrompt prompt{
        .id = *recipeID,
        .revisionID = *revisionID,
        .name = std::move(*name),
        .topic = topic,
        .preview = QString(),
        .binding = std::move(binding),
        .score = 0,
    };
    return CandidateRow{std::move(prompt), std::move(*body)};
}

QString preview(const QString& body)
{
    QString preview = text::graphemePrefix(body, kPreviewCharacters);
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return preview;
}

} // namespace

DatabaseResult<std::vector<PaletteSavedPrompt>> SQLiteDatabase::queryPalettePrompts(const QString& query)
{
    if (auto valid = RecipeValidation::query(query); !valid) {
        return recipedb::recordIssue(valid.error());
    }
    // A keystroke, not damage: refused as a validation issue, so the store
    // reports it without failing its storage.
    if (text::containsNul(query)) {
        return recipedb::recordIssue(RecipeValidationIssue::queryContainsNUL());
    }
    auto statement = prepare(kCandidateRows);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    std::vector<CandidateRow> rows;
    while (true) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            break;
        }
        if (static_cast<qsizetype>(rows.size()) == kMaximumCandidateRows) {
            return invalidRow();
        }
        auto candidate = candidateRow(*statement);
        if (!candidate) {
            return std::unexpected(candidate.error());
        }
        rows.push_back(std::move(*candidate));
    }
    statement->finalize();

    // An empty query lists the pinned rows in statement order; a search the
    // rows scoring above 0, best first, ties in statement order. Texts are
    // folded for a search only, and previews cut for the listed rows only:
    // both cost far more than reading the rows.
    const SearchRanking::Query folded(query);
    std::vector<SearchRanking::Candidate> candidates;
    if (!folded.isEmpty()) {
        candidates.reserve(rows.size());
        for (const CandidateRow& row : rows) {
            candidates.emplace_back(row.prompt.name, row.prompt.topic, row.body, row.prompt.binding.has_value());
        }
    }
    std::vector<SearchRanking::Ranked> ranked;
    if (folded.isEmpty()) {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index].prompt.binding
                && static_cast<qsizetype>(ranked.size()) < SearchRanking::kResultLimit) {
                ranked.push_back({static_cast<qsizetype>(index), 0});
            }
        }
    } else {
        ranked = SearchRanking::rank(candidates, folded);
    }
    std::vector<PaletteSavedPrompt> listed;
    listed.reserve(ranked.size());
    for (const SearchRanking::Ranked& entry : ranked) {
        CandidateRow& row = rows[static_cast<std::size_t>(entry.index)];
        row.prompt.score = entry.score;
        row.prompt.preview = preview(row.body);
        listed.push_back(std::move(row.prompt));
    }
    return listed;
}

DatabaseResult<RecipeStoreSnapshot> SQLiteDatabase::queryPaletteSnapshot(const PaletteSavedPrompt& prompt)
{
    auto recipe = queryRecipe(prompt.id);
    if (!recipe) {
        return std::unexpected(recipe.error());
    }
    if (!*recipe) {
        return databaseFailure(RecipeDatabaseIssue::notFound());
    }
    auto revision = queryRecipeRevision(prompt.id, prompt.revisionID);
    if (!revision) {
        return std::unexpected(revision.error());
    }
    if (!*revision || (*revision)->contentKind != RecipeContentKind::LiteralPrompt) {
        return databaseFailure(RecipeDatabaseIssue::notFound());
    }
    if (prompt.binding) {
        const auto bindings = queryRecipeSlotBindings();
        if (!bindings) {
            return std::unexpected(bindings.error());
        }
        const auto current = std::ranges::find(*bindings, prompt.binding->slot, &RecipeSlotBinding::slot);
        if (current == bindings->end() || *current != *prompt.binding) {
            return databaseFailure(RecipeDatabaseIssue::slotConflict());
        }
    }
    return RecipeStoreSnapshot{std::move(**recipe), std::move(**revision)};
}

DatabaseResult<std::optional<SQLiteDatabase::RecipeWithRevision>> SQLiteDatabase::queryRecipeSlotSnapshot(
    RecipeSlot slot)
{
    const auto bindings = queryRecipeSlotBindings();
    if (!bindings) {
        return std::unexpected(bindings.error());
    }
    const auto binding = std::ranges::find(*bindings, slot, &RecipeSlotBinding::slot);
    if (binding == bindings->end()) {
        return std::nullopt;
    }
    // The schema and the writers never let a binding point at a missing or
    // non-literal revision, so either is damage.
    auto recipe = queryRecipe(binding->recipeID);
    if (!recipe) {
        return std::unexpected(recipe.error());
    }
    if (!*recipe) {
        return invalidRow();
    }
    auto revision = queryRecipeRevision(binding->recipeID, binding->revisionID);
    if (!revision) {
        return std::unexpected(revision.error());
    }
    if (!*revision || (*revision)->contentKind != RecipeContentKind::LiteralPrompt) {
        return invalidRow();
    }
    return std::optional<RecipeWithRevision>(RecipeWithRevision{std::move(**recipe), std::move(**revision)});
}

} // namespace scrivlet
