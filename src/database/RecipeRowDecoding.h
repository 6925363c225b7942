#pragma once

#include "database/DatabaseError.h"
#include "database/RecipeRecords.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QString>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <variant>

// Reading the saved-prompt tables: stored rows are untrusted, so every
// identifier and text arrives as the hexadecimal form of its stored bytes and
// every column's type, length, encoding and range is tested. Any failed test
// is invalidRow; nothing is repaired or skipped. Shared by the recipe, slot
// and palette statements.
namespace scrivlet::recipedb {

// The refusal every failed read test gives.
inline std::unexpected<DatabaseError> invalidRow()
{
    return databaseFailure(RecipeDatabaseIssue::invalidRow());
}

// A record validator's issue, passed to the caller unchanged.
inline std::unexpected<DatabaseError> recordIssue(RecipeRecordIssue issue)
{
    return databaseFailure(std::move(issue));
}

// Result columns 0 to 9 of a recipe row: id and name as hexadecimal (NULL when
// the id is not 36 bytes or the name over 320), is_favorite, created_at,
// updated_at, then the five type names.
const std::string& recipeColumns();

// Result columns 0 to 17 of a revision row without its text and provenance:
// identifiers, number, syntax version, creation time, the text's byte length,
// type names, the content kind and topic as hexadecimal, the provenance's byte
// length and type name.
const std::string& revisionMetadataColumns();

// Upper-case hexadecimal of at most `maximumBytes` bytes, none of them 0,
// that are valid UTF-8. An empty text decodes to the empty text.
DatabaseResult<QString> decodeText(const std::optional<QString>& hex, qsizetype maximumBytes);

// The hexadecimal of an identifier stored in its canonical upper-case form.
DatabaseResult<Uuid> decodeID(const std::optional<QString>& hex);

// "real" or "integer".
bool isNumeric(const std::optional<QString>& typeName);

// A time must be a finite number of seconds.
DatabaseResult<void> validateDate(Date date);

// A row of recipeColumns().
DatabaseResult<Recipe> decodeRecipe(const SQLiteStatement& row);

// A row whose first 18 columns are revisionMetadataColumns().
DatabaseResult<RecipeRevisionSummary> decodeRevisionSummary(const SQLiteStatement& row);

// Every row of the statement decoded in order. The first failing step or row
// ends the read: no partial list is returned.
template <class Decode>
auto decodeRows(SQLiteStatement& statement, Decode decode)
    -> DatabaseResult<std::vector<typename std::invoke_result_t<Decode, const SQLiteStatement&>::value_type>>
{
    std::vector<typename std::invoke_result_t<Decode, const SQLiteStatement&>::value_type> values;
    for (;;) {
        const auto row = statement.step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return values;
        }
        auto value = decode(statement);
        if (!value) {
            return std::unexpected(value.error());
        }
        values.push_back(std::move(*value));
    }
}

} // namespace scrivlet::recipedb
