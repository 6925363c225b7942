/*
 * Builds the column lists that select recipe and revision rows, and decodes such rows into checked
 * records. Lists and decoders are tied by position alone: a column added, dropped or moved in a
 * list shifts the indexes its decoder reads. The SQL side caps each text before it is sent as
 * hexadecimal, and a decoder then goes from type names to ranges to decoded content. The first
 * failed test ends the decode with an error, so a caller gets a complete record or none.
 */
#include "database/RecipeRowDecoding.h"

#include "foundation/Text.h"

#include <QByteArray>

namespace scrivlet::recipedb {

namespace {

constexpr int kNameMaximumBytes = RecipeValidation::kNameMaximumBytes;
constexpr int kUuidTextLength = 36;
// Equals the 16 written into the SQL of revisionMetadataColumns, so the two have to change
// together.
constexpr int kContentKindMaximumBytes = 16;
constexpr std::int64_t kRevisionsPerRecipe = 50;

// An upper-case hexadecimal digit's value; lower case is refused.
int hexDigitValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'A' && unit <= u'F') {
        // For example 'B' gives 66 - 65 + 10 = 11.
        return unit - u'A' + 10;
    }
    // Negative, because 0 is the value of a real digit.
    return -1;
}

bool hasType(const SQLiteStatement& row, int column, QLatin1StringView typeName)
{
    // A column without a string compares unequal to each type name, so it fails the test instead
    // of passing as "null".
    return row.string(column) == typeName;
}

bool hasType(const std::optional<QString>& typeName, QLatin1StringView expected)
{
    return typeName == expected;
}

const QLatin1StringView kText("text");
const QLatin1StringView kInteger("integer");
const QLatin1StringView kNull("null");

} // namespace

const std::string& recipeColumns()
{
    // The cast to BLOB makes length count bytes instead of characters and makes hex show the
    // stored bytes as they are. A CASE without ELSE yields NULL for a value of the wrong length,
    // which decodeText then refuses. The type name of column n stands at n + 5.
    static const std::string columns =
        "CASE WHEN length(CAST(id AS BLOB)) = 36 THEN hex(CAST(id AS BLOB)) END,\n"
        "CASE WHEN length(CAST(name AS BLOB)) <= "
        + std::to_string(kNameMaximumBytes)
        + "\n    THEN hex(CAST(name AS BLOB)) END, is_favorite, created_at, updated_at,\n"
          "typeof(id), typeof(name), typeof(is_favorite), typeof(created_at), typeof(updated_at)";
    return columns;
}

const std::string& revisionMetadataColumns()
{
    // The template and provenance are represented by their lengths only, so listing revisions does
    // not load their texts. For columns 0 to 5 the type name stands at n + 6. Further columns may
    // be appended from index 18 on, as selectRecipeRevision does.
    static const std::string columns =
        "CASE WHEN length(CAST(id AS BLOB)) = 36 THEN hex(CAST(id AS BLOB)) END,\n"
        "CASE WHEN length(CAST(recipe_id AS BLOB)) = 36 THEN hex(CAST(recipe_id AS BLOB)) END,\n"
        "revision_number, syntax_version, created_at,\n"
        "length(CAST(template AS BLOB)), typeof(id), typeof(recipe_id),\n"
        "typeof(revision_number), typeof(syntax_version), typeof(created_at), typeof(template),\n"
        "CASE WHEN length(CAST(content_kind AS BLOB)) <= 16 THEN hex(CAST(content_kind AS BLOB)) END,\n"
        "typeof(content_kind),\n"
        "CASE WHEN length(CAST(topic AS BLOB)) <= "
        + std::to_string(RecipeRevision::kTopicMaximumBytes)
        + " THEN hex(CAST(topic AS BLOB)) END,\n"
          "typeof(topic), length(CAST(provenance AS BLOB)), typeof(provenance)";
    return columns;
}

DatabaseResult<QString> decodeText(const std::optional<QString>& hex, qsizetype maximumBytes)
{
    // Two digits make one byte, so an identifier of 36 bytes arrives as 72 digits, and an odd
    // count cannot be whole bytes.
    if (!hex || hex->size() > 2 * maximumBytes || hex->size() % 2 != 0) {
        return invalidRow();
    }
    QByteArray bytes(hex->size() / 2, Qt::Uninitialized);
    for (qsizetype index = 0; index < bytes.size(); ++index) {
        const int high = hexDigitValue(hex->at(2 * index).unicode());
        const int low = hexDigitValue(hex->at(2 * index + 1).unicode());
        if (high < 0 || low < 0) {
            return invalidRow();
        }
        // The digits "4A" give 4 * 16 + 10 = 74, the byte of the letter J.
        bytes[index] = static_cast<char>(high * 16 + low);
    }
    // A zero byte is valid UTF-8, so the strict decoding below cannot be relied on to refuse it.
    if (bytes.contains('\0')) {
        return invalidRow();
    }
    auto decoded = text::decodeUtf8Strictly(bytes);
    if (!decoded) {
        return invalidRow();
    }
    return std::move(*decoded);
}

DatabaseResult<Uuid> decodeID(const std::optional<QString>& hex)
{
    const auto decoded = decodeText(hex, kUuidTextLength);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    const auto id = Uuid::parse(*decoded);
    // Only the canonical form: a lower-case or otherwise different spelling
    // would never match the identifiers the statements bind.
    if (!id || id->upperText() != *decoded) {
        return invalidRow();
    }
    return *id;
}

bool isNumeric(const std::optional<QString>& typeName)
{
    return typeName == QLatin1StringView("real") || typeName == QLatin1StringView("integer");
}

DatabaseResult<void> validateDate(Date date)
{
    if (!date.isFinite()) {
        return invalidRow();
    }
    return {};
}

DatabaseResult<Recipe> decodeRecipe(const SQLiteStatement& row)
{
    // Types are tested before any value is read, because SQLite converts on reading: a text in
    // is_favorite could come back as the number 0 and look like a valid flag.
    if (!hasType(row, 5, kText) || !hasType(row, 6, kText) || !hasType(row, 7, kInteger)
        || !isNumeric(row.string(8)) || !isNumeric(row.string(9))) {
        return invalidRow();
    }
    const std::int64_t favorite = row.int64(2);
    if (favorite != 0 && favorite != 1) {
        return invalidRow();
    }
    const auto id = decodeID(row.string(0));
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto name = decodeText(row.string(1), kNameMaximumBytes);
    if (!name) {
        return std::unexpected(name.error());
    }
    const Date createdAt = Date::fromSecondsSince1970(row.doubleValue(3));
    const Date updatedAt = Date::fromSecondsSince1970(row.doubleValue(4));
    if (!validateDate(createdAt) || !validateDate(updatedAt)) {
        return invalidRow();
    }
    // A stored name must be exactly what the validator keeps: an untrimmed
    // name was not written by this library.
    const auto validName = RecipeValidation::name(*name);
    if (!validName || *validName != *name) {
        return invalidRow();
    }
    auto recipe = Recipe::create(*id, *name, favorite == 1, createdAt, updatedAt);
    // Any refusal here is reported as a bad row and not as a validation issue, since the values
    // came from the file and not from a caller.
    if (!recipe || !recipe->validate()) {
        return invalidRow();
    }
    return std::move(*recipe);
}

DatabaseResult<RecipeRevisionSummary> decodeRevisionSummary(const SQLiteStatement& row)
{
    if (!hasType(row, 6, kText) || !hasType(row, 7, kText) || !hasType(row, 11, kText)
        || !hasType(row, 8, kInteger) || !hasType(row, 9, kInteger) || !isNumeric(row.string(10))) {
        return invalidRow();
    }
    const std::int64_t revisionNumber = row.int64(2);
    const std::int64_t syntaxVersion = row.int64(3);
    if (revisionNumber < 1 || revisionNumber > kRevisionsPerRecipe || syntaxVersion != RecipeTemplate::kSyntaxVersion) {
        return invalidRow();
    }
    const auto topicType = row.string(15);
    const auto provenanceType = row.string(17);
    // Only topic and provenance may be NULL; the content kind must be text in each row.
    if (!hasType(row, 13, kText) || !(hasType(topicType, kNull) || hasType(topicType, kText))
        || !(hasType(provenanceType, kNull) || hasType(provenanceType, kText))) {
        return invalidRow();
    }
    const auto kindText = decodeText(row.string(12), kContentKindMaximumBytes);
    if (!kindText) {
        return std::unexpected(kindText.error());
    }
    const auto kind = recipeContentKindFromRawValue(*kindText);
    if (!kind) {
        return invalidRow();
    }
    const std::int64_t templateBytes = row.int64(5);
    // The upper limit depends on the kind, which is why the kind is decoded before the length is
    // judged.
    if (templateBytes < 1 || templateBytes > maximumBytes(*kind)) {
        return invalidRow();
    }
    // A NULL provenance has no length to test. For a text only the size is checked here;
    // selectRecipeRevision parses the JSON.
    if (hasType(provenanceType, kText)) {
        const std::int64_t provenanceBytes = row.int64(16);
        if (provenanceBytes < 1 || provenanceBytes > RecipeProvenance::kEncodedMaximumBytes) {
            return invalidRow();
        }
    }
    std::optional<QString> topic;
    if (hasType(topicType, kText)) {
        auto decoded = decodeText(row.string(14), RecipeRevision::kTopicMaximumBytes);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        // One grapheme can take several bytes, so the byte limit in decodeText does not replace
        // this count.
        if (text::graphemeCount(*decoded) > RecipeRevision::kTopicMaximumGraphemes) {
            return invalidRow();
        }
        topic = std::move(*decoded);
    }
    const Date createdAt = Date::fromSecondsSince1970(row.doubleValue(4));
    if (!validateDate(createdAt)) {
        return invalidRow();
    }
    const auto id = decodeID(row.string(0));
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto recipeID = decodeID(row.string(1));
    if (!recipeID) {
        return std::unexpected(recipeID.error());
    }
    // The values are matched to the fields by position, so they must follow the order in which
    // RecipeRevisionSummary declares them.
    return RecipeRevisionSummary{*id,           *recipeID, revisionNumber, syntaxVersion, createdAt,
                                 templateBytes, *kind,     std::move(topic)};
}

} // namespace scrivlet::recipedb
