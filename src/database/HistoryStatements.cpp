#include "database/HistoryRows.h"
#include "database/SQLiteDatabase.h"

#include "foundation/Clock.h"
#include "foundation/Text.h"

#include <string>
#include <string_view>
#include <utility>

// The prompt history in history.sqlite. Every method prepares its statement
// afresh and releases it before returning; the history store groups them into
// transactions. Stored rows are untrusted: metadata that breaks a rule ends
// the whole read with invalidRow, and a row holding a value over the
// history's limit, in any column a read takes from it or from its metadata
// row, is left out by each read before any of its values is read ({over} in
// a statement stands for those rows, found by their sizes first). A key may
// be of any size in a damaged file, so no read uses an index: a lookup
// through one may read every key it passes.
namespace scrivlet {

namespace {

constexpr std::string_view kInsertStub =
    "    INSERT INTO prompt_stubs (id, text, display_name, instruction_id, created_at, updated_at)\n"
    "    VALUES (?, ?, ?, ?, ?, ?)";

constexpr std::string_view kUpdateStubDisplayName =
    "    UPDATE prompt_stubs SET display_name = ?, updated_at = ?\n"
    "    WHERE id = ?";

constexpr std::string_view kDeleteStub = "DELETE FROM prompt_stubs WHERE id = ?";

// What a history read takes from one table. `key`, when there is one, is
// only compared (a metadata row's entry or response); `columns` are returned
// in this order. A statement selects {columns} of its tables from these
// lists, and the size check covers the key and every column, so a column
// added to a read is checked with it.
struct TableRead {
    const char* table;
    const char* key;  // or nullptr
    std::vector<const char*> columns;

    std::vector<const char*> checked() const
    {
        std::vector<const char*> all;
        if (key != nullptr) {
            all.push_back(key);
        }
        all.insert(all.end(), columns.begin(), columns.end());
        return all;
    }

    // The columns, each after "alias.", or bare when the alias is empty.
    std::string selected(std::string_view alias, bool withKey = false) const
    {
        std::string list;
        for (const char* column : withKey ? checked() : columns) {
            list += (list.empty() ? "" : ", ") + (alias.empty() ? std::string() : std::string(alias) + ".") + column;
        }
        return list;
    }
};

const TableRead kStubRead{
    "prompt_stubs", nullptr, {"id", "text", "display_name", "instruction_id", "created_at", "updated_at"}};
const TableRead kGroupMetadataRead{
    "palette_stub_metadata", "stub_id", {"group_id", "instruction_name", "nudge", "kept_response_id"}};
const TableRead kResponseRead{"stub_responses",
                              nullptr,
                              {"id", "stub_id", "text", "created_at", "instruction_id", "instruction_snapshot",
                               "error", "duration_ms"}};
const TableRead kResponseMetadataRead{
    "palette_response_metadata",
    "response_id",
    {"target_id", "target_name", "requested_model", "reported_model", "cli", "incomplete", "truncated"}};

// The metadata rows not left out, taken whole before the join so that the
// join reads no value of a row left out.
constexpr std::string_view kGroupMetadataWith =
    "WITH m AS MATERIALIZED (\n"
    "    SELECT {metadata key and columns} FROM palette_stub_metadata NOT INDEXED\n"
    "    WHERE rowid NOT IN ({metadata over}))\n";

constexpr std::string_view kQueryStubs =
    "SELECT {entry columns}, {metadata columns}\n"
    "FROM prompt_stubs p NOT INDEXED LEFT JOIN m ON m.stub_id = p.id\n"
    "WHERE p.rowid NOT IN ({over})\n"
    "ORDER BY p.created_at DESC LIMIT 500";

// The entries, among those not left out, whose metadata row is left out.
constexpr std::string_view kStubsOfOversizedMetadata =
    "SELECT p.rowid FROM prompt_stubs p NOT INDEXED\n"
    "WHERE p.rowid NOT IN ({over}) AND p.id IN (SELECT stub_id FROM palette_stub_metadata NOT INDEXED\n"
    "    WHERE rowid IN ({metadata over}) AND rowid NOT IN ({metadata keys over}))";

constexpr std::string_view kStubCount = "SELECT COUNT(*) FROM prompt_stubs";

constexpr std::string_view kDeleteOldestStubs =
    "    DELETE FROM prompt_stubs WHERE id IN (\n"
    "        SELECT id FROM prompt_stubs ORDER BY created_at ASC LIMIT ?\n"
    "    )";

constexpr std::string_view kInsertResponse =
    "    INSERT INTO stub_responses\n"
    "    (id, stub_id, text, created_at, instruction_id, instruction_snapshot, error, duration_ms)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kResponseMetadataWith =
    "WITH m AS MATERIALIZED (\n"
    "    SELECT {metadata key and columns} FROM palette_response_metadata NOT INDEXED\n"
    "    WHERE rowid NOT IN ({metadata over}))\n";

constexpr std::string_view kQueryResponses =
    "SELECT {response columns}, {metadata columns}\n"
    "FROM stub_responses r NOT INDEXED LEFT JOIN m ON m.response_id = r.id\n"
    "WHERE r.rowid NOT IN ({over}) AND r.stub_id = ? ORDER BY r.created_at ASC";

// The entry's responses, among those not left out, whose metadata row is left out.
constexpr std::string_view kResponsesOfOversizedMetadata =
    "SELECT r.rowid FROM stub_responses r NOT INDEXED\n"
    "WHERE r.rowid NOT IN ({over}) AND r.stub_id = ? AND r.id IN (SELECT response_id\n"
    "    FROM palette_response_metadata NOT INDEXED\n"
    "    WHERE rowid IN ({metadata over}) AND rowid NOT IN ({metadata keys over}))";

// A response's rows whose entry is this one, compared once their sizes are known.
constexpr std::string_view kResponsesOfStub = "WHERE rowid NOT IN ({over}) AND stub_id = ?";

constexpr std::string_view kInsertGroupMetadata =
    "INSERT INTO palette_stub_metadata(stub_id, group_id, instruction_name, nudge, kept_response_id) "
    "VALUES (?, ?, ?, ?, ?)";

constexpr std::string_view kInsertResponseMetadata =
    "INSERT INTO palette_response_metadata(response_id, target_id, target_name, requested_model, reported_model, "
    "cli, incomplete, truncated)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSelectKeepableResponse =
    "SELECT r.id FROM stub_responses r JOIN palette_response_metadata m ON m.response_id = r.id\n"
    "WHERE r.id = ? AND r.stub_id = ? AND r.error IS NULL AND r.text != '' AND m.incomplete = 0 AND "
    "m.truncated = 0";

constexpr std::string_view kUpdateKeptResponse =
    "UPDATE palette_stub_metadata SET kept_response_id = ? WHERE stub_id = ?";

// The responses' part is run once, not once per entry.
constexpr std::string_view kSearchHistory =
    "SELECT {entry columns}, {metadata columns}\n"
    "FROM prompt_stubs p NOT INDEXED LEFT JOIN m ON m.stub_id = p.id\n"
    "WHERE p.rowid NOT IN ({over}) AND (? = '' OR instr(lower(p.text), lower(?)) > 0 OR p.id IN\n"
    "    (SELECT r.stub_id FROM stub_responses r NOT INDEXED WHERE r.rowid NOT IN ({responses over})\n"
    "        AND instr(lower(r.text), lower(?)) > 0))\n"
    "ORDER BY p.created_at DESC, p.id ASC LIMIT ?";

constexpr std::string_view kDeleteAllStubs = "DELETE FROM prompt_stubs";

// Storage limits in UTF-8 bytes.
constexpr qsizetype kUuidTextBytes = 36;
constexpr qsizetype kInstructionNameBytes = 512;
constexpr qsizetype kNudgeBytes = 4'096;
constexpr qsizetype kTargetNameBytes = 512;
constexpr qsizetype kModelTextBytes = 256;

constexpr std::int64_t kSearchLimitMaximum = 50;

// The statement with `marker` replaced by `text`.
std::string replacing(std::string sql, std::string_view marker, std::string_view text)
{
    return sql.replace(sql.find(marker), marker.size(), text);
}

// The statement with `marker` replaced by the rowids, as a list SQLite
// takes also when it is empty.
std::string leavingOut(std::string sql, std::string_view marker, const std::vector<std::int64_t>& rowids)
{
    std::string list;
    for (const std::int64_t rowid : rowids) {
        list += (list.empty() ? "" : ",") + std::to_string(rowid);
    }
    return replacing(std::move(sql), marker, list);
}

template <class Rows>
std::vector<std::int64_t> rowidsOf(const Rows& rows)
{
    std::vector<std::int64_t> rowids;
    for (const auto& row : rows) {
        rowids.push_back(row.rowid);
    }
    return rowids;
}

// A read of `main` joined with the metadata of `metadata` (the CTE `with`),
// its select lists in place; the row lists are still to be put in.
std::string joinedRead(std::string_view with, std::string_view statement, const TableRead& main,
                       std::string_view mainAlias, std::string_view mainMarker, const TableRead& metadata)
{
    return replacing(replacing(std::string(with), "{metadata key and columns}", metadata.selected("", true))
                         + replacing(std::string(statement), mainMarker, main.selected(mainAlias)),
                     "{metadata columns}", metadata.selected("m"));
}

std::optional<QString> uuidText(const std::optional<Uuid>& id)
{
    return id ? std::optional<QString>(id->upperText()) : std::nullopt;
}

// Steps a statement that returns no rows.
DatabaseResult<void> execute(SQLiteStatement& statement)
{
    if (auto stepped = statement.step(); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    return {};
}

DatabaseResult<void> executePrepared(DatabaseResult<SQLiteStatement>& statement)
{
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return execute(*statement);
}

// A TEXT column of valid UTF-8 within `maximumBytes` and without NUL.
std::optional<QString> validText(const SQLiteStatement& row, int column, qsizetype maximumBytes)
{
    if (!row.isText(column)) {
        return std::nullopt;
    }
    auto text = row.string(column);
    if (!text || !SQLiteDatabase::validDisplayString(text, maximumBytes)) {
        return std::nullopt;
    }
    return text;
}

std::optional<Uuid> validUuid(const SQLiteStatement& row, int column)
{
    const auto text = validText(row, column, kUuidTextBytes);
    return text ? Uuid::parse(*text) : std::nullopt;
}

// NULL reads as absent; anything else must be a valid text.
DatabaseResult<std::optional<QString>> optionalText(const SQLiteStatement& row, int column, qsizetype maximumBytes)
{
    if (row.isNull(column)) {
        return std::optional<QString>();
    }
    auto text = validText(row, column, maximumBytes);
    if (!text) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    return text;
}

DatabaseResult<std::optional<Uuid>> optionalUuid(const SQLiteStatement& row, int column)
{
    if (row.isNull(column)) {
        return std::optional<Uuid>();
    }
    const auto id = validUuid(row, column);
    if (!id) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    return id;
}

// INTEGER 0 or 1; a flag stored as text or as any other number is refused.
std::optional<bool> validFlag(const SQLiteStatement& row, int column)
{
    if (!row.isInteger(column)) {
        return std::nullopt;
    }
    const std::int64_t value = row.int64(column);
    if (value != 0 && value != 1) {
        return std::nullopt;
    }
    return value == 1;
}

// Columns offset to offset+3: group_id, instruction_name, nudge,
// kept_response_id. A NULL group_id means the stub has no metadata row.
DatabaseResult<std::optional<HistoryGroupMetadata>> decodeHistoryGroupMetadata(const SQLiteStatement& row,
                                                                               int offset)
{
    if (row.isNull(offset)) {
        return std::optional<HistoryGroupMetadata>();
    }
    const auto groupID = validUuid(row, offset);
    if (!groupID) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    auto instructionName = optionalText(row, offset + 1, kInstructionNameBytes);
    if (!instructionName) {
        return std::unexpected(std::move(instructionName.error()));
    }
    auto nudge = optionalText(row, offset + 2, kNudgeBytes);
    if (!nudge) {
        return std::unexpected(std::move(nudge.error()));
    }
    const auto keptResponseID = optionalUuid(row, offset + 3);
    if (!keptResponseID) {
        return std::unexpected(keptResponseID.error());
    }
    return HistoryGroupMetadata{*groupID, std::move(*instructionName), std::move(*nudge), *keptResponseID};
}

// Columns offset to offset+6: target_id, target_name, requested_model,
// reported_model, cli, incomplete, truncated. A NULL target_id means the
// response has no metadata row.
DatabaseResult<std::optional<HistoryResponseMetadata>> decodeHistoryResponseMetadata(const SQLiteStatement& row,
                                                                                     int offset)
{
    if (row.isNull(offset)) {
        return std::optional<HistoryResponseMetadata>();
    }
    const auto targetID = validUuid(row, offset);
    auto targetName = validText(row, offset + 1, kTargetNameBytes);
    if (!targetID || !targetName || targetName->isEmpty()) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    auto requestedModel = optionalText(row, offset + 2, kModelTextBytes);
    auto reportedModel = optionalText(row, offset + 3, kModelTextBytes);
    auto cli = optionalText(row, offset + 4, kModelTextBytes);
    const auto incomplete = validFlag(row, offset + 5);
    const auto truncated = validFlag(row, offset + 6);
    if (!requestedModel || !reportedModel || !cli || !incomplete || !truncated) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    return HistoryResponseMetadata{*targetID,
                                   std::move(*targetName),
                                   std::move(*requestedModel),
                                   std::move(*reportedModel),
                                   std::move(*cli),
                                   *incomplete,
                                   *truncated};
}

// What a list read does with a row whose identity or text is unusable.
enum class UnusableRow { Skip, Refuse };

// Reads every row of the statement; no partial list is ever returned.
template <class Value, class Metadata>
DatabaseResult<std::vector<Value>> readList(DatabaseResult<SQLiteStatement>& statement,
                                            std::optional<Value> (*fromRow)(const SQLiteStatement&),
                                            DatabaseResult<std::optional<Metadata>> (*decodeMetadata)(
                                                const SQLiteStatement&, int),
                                            int metadataOffset, UnusableRow unusable)
{
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<Value> values;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) {
            return std::unexpected(std::move(stepped.error()));
        }
        if (!*stepped) {
            return values;
        }
        auto value = fromRow(*statement);
        if (!value) {
            if (unusable == UnusableRow::Skip) {
                continue;
            }
            return databaseFailure(HistoryDatabaseIssue::invalidRow());
        }
        auto metadata = decodeMetadata(*statement, metadataOffset);
        if (!metadata) {
            return std::unexpected(std::move(metadata.error()));
        }
        value->paletteMetadata = std::move(*metadata);
        values.push_back(std::move(*value));
    }
}

bool isValidSearchQuery(const QString& query)
{
    return RecipeValidation::query(query).has_value() && !text::containsNul(query);
}

} // namespace

DatabaseResult<void> SQLiteDatabase::insertStub(const PromptStub& stub)
{
    auto statement = prepare(kInsertStub);
    if (statement) {
        statement->bind(stub.id.upperText(), 1);
        statement->bind(stub.text, 2);
        statement->bind(stub.displayName, 3);
        statement->bind(uuidText(stub.instructionID), 4);
        statement->bind(stub.createdAt.secondsSince1970(), 5);
        statement->bind(stub.updatedAt.secondsSince1970(), 6);
    }
    return executePrepared(statement);
}

DatabaseResult<void> SQLiteDatabase::updateStubDisplayName(const Uuid& id, const std::optional<QString>& displayName)
{
    auto statement = prepare(kUpdateStubDisplayName);
    if (statement) {
        statement->bind(displayName, 1);
        statement->bind(Clock::live().now().secondsSince1970(), 2);
        statement->bind(id.upperText(), 3);
    }
    return executePrepared(statement);
}

DatabaseResult<void> SQLiteDatabase::deleteStub(const Uuid& id)
{
    auto statement = prepare(kDeleteStub);
    if (statement) {
        statement->bind(id.upperText(), 1);
    }
    return executePrepared(statement);
}

DatabaseResult<SQLiteDatabase::HistoryLeftOut> SQLiteDatabase::historyRowsLeftOut(
    std::vector<std::int64_t> over, const char* metadataTable, const std::vector<const char*>& metadataColumns,
    std::string_view belonging, const std::optional<QString>& parameter)
{
    const auto metadataOver = rowsStoringMore(metadataTable, metadataColumns, kHistoryTextBytes);
    if (!metadataOver) {
        return std::unexpected(metadataOver.error());
    }
    HistoryLeftOut leftOut{std::move(over), rowidsOf(*metadataOver)};
    // A metadata row whose key is over the limit belongs to no row read.
    std::vector<std::int64_t> keysOver;
    for (const OversizedRow& row : *metadataOver) {
        if (row.column == 0) {
            keysOver.push_back(row.rowid);
        }
    }
    if (keysOver.size() == metadataOver->size()) {
        return leftOut;
    }
    auto statement = prepare(leavingOut(
        leavingOut(leavingOut(std::string(belonging), "{over}", leftOut.rows), "{metadata over}", leftOut.metadataRows),
        "{metadata keys over}", keysOver));
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (parameter) {
        statement->bind(*parameter, 1);
    }
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) {
            return std::unexpected(std::move(stepped.error()));
        }
        if (!*stepped) {
            return leftOut;
        }
        leftOut.rows.push_back(statement->int64(0));
    }
}

DatabaseResult<std::string> SQLiteDatabase::entryRead(std::string_view statement, std::size_t* overLimit)
{
    const auto over = rowsStoringMore(kStubRead.table, kStubRead.checked(), kHistoryTextBytes);
    if (!over) {
        return std::unexpected(over.error());
    }
    const auto leftOut = historyRowsLeftOut(rowidsOf(*over), kGroupMetadataRead.table, kGroupMetadataRead.checked(),
                                            kStubsOfOversizedMetadata, std::nullopt);
    if (!leftOut) {
        return std::unexpected(leftOut.error());
    }
    if (overLimit != nullptr) {
        *overLimit = leftOut->rows.size();
    }
    const std::string sql = joinedRead(kGroupMetadataWith, statement, kStubRead, "p", "{entry columns}",
                                       kGroupMetadataRead);
    return leavingOut(leavingOut(sql, "{metadata over}", leftOut->metadataRows), "{over}", leftOut->rows);
}

DatabaseResult<std::vector<PromptStub>> SQLiteDatabase::queryStubs(std::size_t* overLimit)
{
    const auto sql = entryRead(kQueryStubs, overLimit);
    if (!sql) {
        return std::unexpected(sql.error());
    }
    auto statement = prepare(*sql);
    return readList(statement, promptStubFromRow, decodeHistoryGroupMetadata, 6, UnusableRow::Skip);
}

DatabaseResult<std::int64_t> SQLiteDatabase::stubCount()
{
    auto statement = prepare(kStubCount);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    const auto stepped = statement->step();
    if (!stepped) {
        return std::unexpected(stepped.error());
    }
    return *stepped ? statement->int64(0) : 0;
}

DatabaseResult<void> SQLiteDatabase::deleteOldestStubs(std::int64_t count)
{
    if (count < 1) {
        return {};
    }
    auto statement = prepare(kDeleteOldestStubs);
    if (statement) {
        statement->bind(count, 1);
    }
    return executePrepared(statement);
}

DatabaseResult<void> SQLiteDatabase::insertResponse(const StubResponse& response)
{
    auto statement = prepare(kInsertResponse);
    if (statement) {
        statement->bind(response.id.upperText(), 1);
        statement->bind(response.stubID.upperText(), 2);
        statement->bind(response.text, 3);
        statement->bind(response.createdAt.secondsSince1970(), 4);
        statement->bind(uuidText(response.instructionID), 5);
        statement->bind(response.instructionSnapshot, 6);
        statement->bind(response.error, 7);
        if (response.durationMs) {
            statement->bind(*response.durationMs, 8);
        } else {
            statement->bindNull(8);
        }
    }
    return executePrepared(statement);
}

DatabaseResult<std::vector<StubResponse>> SQLiteDatabase::queryResponses(const Uuid& stubID, std::size_t* overLimit)
{
    // A row whose entry is over the limit belongs to no entry read; the
    // others are compared with the entry, then checked whole.
    const auto entriesOver = rowsStoringMore(kResponseRead.table, {"stub_id"}, kHistoryTextBytes);
    if (!entriesOver) {
        return std::unexpected(entriesOver.error());
    }
    std::vector<std::int64_t> over = rowidsOf(*entriesOver);
    const auto ownOver = rowsStoringMore(kResponseRead.table, kResponseRead.checked(), kHistoryTextBytes,
                                         leavingOut(std::string(kResponsesOfStub), "{over}", over),
                                         stubID.upperText());
    if (!ownOver) {
        return std::unexpected(ownOver.error());
    }
    for (const OversizedRow& row : *ownOver) {
        over.push_back(row.rowid);
    }
    const auto leftOut = historyRowsLeftOut(std::move(over), kResponseMetadataRead.table,
                                            kResponseMetadataRead.checked(), kResponsesOfOversizedMetadata,
                                            stubID.upperText());
    if (!leftOut) {
        return std::unexpected(leftOut.error());
    }
    // Only the entry's own are counted.
    if (overLimit != nullptr) {
        *overLimit = leftOut->rows.size() - entriesOver->size();
    }
    const std::string sql = joinedRead(kResponseMetadataWith, kQueryResponses, kResponseRead, "r",
                                       "{response columns}", kResponseMetadataRead);
    auto statement = prepare(
        leavingOut(leavingOut(sql, "{metadata over}", leftOut->metadataRows), "{over}", leftOut->rows));
    if (statement) {
        statement->bind(stubID.upperText(), 1);
    }
    return readList(statement, stubResponseFromRow, decodeHistoryResponseMetadata, 8, UnusableRow::Skip);
}

DatabaseResult<void> SQLiteDatabase::insertHistoryGroupMetadata(const Uuid& stubID,
                                                                const HistoryGroupMetadata& metadata)
{
    if (!validDisplayString(metadata.instructionName, kInstructionNameBytes)
        || !validDisplayString(metadata.nudge, kNudgeBytes)) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    auto statement = prepare(kInsertGroupMetadata);
    if (statement) {
        statement->bind(stubID.upperText(), 1);
        statement->bind(metadata.groupID.upperText(), 2);
        statement->bind(metadata.instructionName, 3);
        statement->bind(metadata.nudge, 4);
        statement->bind(uuidText(metadata.keptResponseID), 5);
    }
    return executePrepared(statement);
}

DatabaseResult<void> SQLiteDatabase::insertHistoryResponseMetadata(const Uuid& responseID,
                                                                   const HistoryResponseMetadata& metadata)
{
    if (metadata.targetName.isEmpty() || !validDisplayString(metadata.targetName, kTargetNameBytes)
        || !validDisplayString(metadata.requestedModel, kModelTextBytes)
        || !validDisplayString(metadata.reportedModel, kModelTextBytes)
        || !validDisplayString(metadata.cli, kModelTextBytes)) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    auto statement = prepare(kInsertResponseMetadata);
    if (statement) {
        statement->bind(responseID.upperText(), 1);
        statement->bind(metadata.targetID.upperText(), 2);
        statement->bind(metadata.targetName, 3);
        statement->bind(metadata.requestedModel, 4);
        statement->bind(metadata.reportedModel, 5);
        statement->bind(metadata.cli, 6);
        statement->bind(std::int64_t(metadata.incomplete ? 1 : 0), 7);
        statement->bind(std::int64_t(metadata.truncated ? 1 : 0), 8);
    }
    return executePrepared(statement);
}

DatabaseResult<void> SQLiteDatabase::keepHistoryResponse(const Uuid& stubID, const Uuid& responseID)
{
    // The eligibility test and the update see the same rows.
    return inExclusiveTransaction([&]() -> DatabaseResult<void> {
        {
            auto select = prepare(kSelectKeepableResponse);
            if (!select) {
                return std::unexpected(std::move(select.error()));
            }
            select->bind(responseID.upperText(), 1);
            select->bind(stubID.upperText(), 2);
            const auto found = select->step();
            if (!found) {
                return std::unexpected(found.error());
            }
            if (!*found) {
                return databaseFailure(HistoryDatabaseIssue::notFound());
            }
        }
        auto update = prepare(kUpdateKeptResponse);
        if (update) {
            update->bind(responseID.upperText(), 1);
            update->bind(stubID.upperText(), 2);
        }
        return executePrepared(update);
    });
}

DatabaseResult<std::vector<PromptStub>> SQLiteDatabase::searchHistory(const QString& query, std::int64_t limit)
{
    if (!isValidSearchQuery(query) || limit < 1 || limit > kSearchLimitMaximum) {
        return databaseFailure(HistoryDatabaseIssue::invalidRow());
    }
    // Neither an entry left out of the other reads nor a response over the
    // limit is searched.
    const auto sql = entryRead(kSearchHistory, nullptr);
    if (!sql) {
        return std::unexpected(sql.error());
    }
    const auto responsesOver = rowsStoringMore(kResponseRead.table, kResponseRead.checked(), kHistoryTextBytes);
    if (!responsesOver) {
        return std::unexpected(responsesOver.error());
    }
    auto statement = prepare(leavingOut(*sql, "{responses over}", rowidsOf(*responsesOver)));
    if (statement) {
        statement->bind(query, 1);
        statement->bind(query, 2);
        statement->bind(query, 3);
        statement->bind(limit, 4);
    }
    return readList(statement, promptStubFromRow, decodeHistoryGroupMetadata, 6, UnusableRow::Refuse);
}

DatabaseResult<void> SQLiteDatabase::deleteAllStubs()
{
    return run(kDeleteAllStubs);
}

} // namespace scrivlet
