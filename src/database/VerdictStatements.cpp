/*
 * Logs verdicts and provider runs in two tables, each with an insert, a newest-first query and an
 * eviction of the oldest rows. Inserts and evictions bind their parameters and hand the statement
 * to one helper that steps it; queries share a template that maps row by row. Inserting does not
 * evict, so the caller has to ask for that separately. The column order in the SQL constants, the
 * bind positions (from 1) and the column indices in the mapping lambdas (from 0) must change
 * together.
 */
#include "database/SQLiteDatabase.h"

#include <string>
#include <string_view>
#include <utility>

// The Workspace's run and verdict log in cockpit.sqlite. Each method prepares
// its statement afresh and releases it before returning; no transaction: an
// insert and the eviction after it are separate statements. Stored rows are
// untrusted: one that cannot be a record is passed over, never repaired.
namespace scrivlet {

namespace {

// Rows with the same created_at are ordered by rowid, which keeps their order fixed from one query
// to the next.
constexpr std::string_view kQueryVerdicts =
    "    SELECT id, task, winner_id, loser_ids, source, blind, created_at\n"
    "    FROM cockpit_verdicts ORDER BY created_at DESC, rowid DESC LIMIT ?";

constexpr std::string_view kQueryRuns =
    "    SELECT id, provider_id, task, duration_ms, succeeded, source, created_at\n"
    "    FROM provider_runs ORDER BY created_at DESC, rowid DESC LIMIT ?";

constexpr std::string_view kInsertVerdict =
    "    INSERT INTO cockpit_verdicts (id, task, winner_id, loser_ids, source, blind, created_at)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertRun =
    "    INSERT INTO provider_runs (id, provider_id, task, duration_ms, succeeded, source, created_at)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?)";

// The table names are ours, never a caller's text.
std::string evictionSQL(std::string_view table)
{
    // The ordering is the exact reverse of the queries', so what goes is what they would list
    // last. With 120 rows and a cap of 100 the inner LIMIT is 20. SQLite reads a negative LIMIT as
    // no limit, so without max(0, ...) 80 rows would give -20 and empty the table.
    std::string sql = "    DELETE FROM ";
    sql += table;
    sql += " WHERE id IN (\n        SELECT id FROM ";
    sql += table;
    sql += " ORDER BY created_at ASC, rowid ASC\n        LIMIT max(0, (SELECT COUNT(*) FROM ";
    sql += table;
    sql += ") - ?)\n    )";
    return sql;
}

std::optional<QString> taskText(const std::optional<TaskKind>& task)
{
    return task ? std::optional<QString>(rawValue(*task)) : std::nullopt;
}

// Missing text and text that names no task both give nullopt; the record is then kept without a
// task.
std::optional<TaskKind> taskAt(const SQLiteStatement& row, int column)
{
    const auto text = row.string(column);
    return text ? taskKindFromRawValue(*text) : std::nullopt;
}

std::optional<Uuid> uuidAt(const SQLiteStatement& row, int column)
{
    const auto text = row.string(column);
    return text ? Uuid::parse(*text) : std::nullopt;
}

// Steps once; a row or done both succeed.
DatabaseResult<void> runOnce(DatabaseResult<SQLiteStatement> statement)
{
    // A failed prepare arrives here as an error, so the methods below only have to skip their
    // binds.
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto stepped = statement->step(); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    return {};
}

// Runs `sql` with `limit` as its one parameter and collects what `map` makes of each row. Rows for
// which `map` returns nullopt are left out but have already counted towards the LIMIT, so the
// result can be shorter than `limit` although older valid rows exist. A failing step discards the
// records read so far.
template <class Record, class Map>
DatabaseResult<std::vector<Record>> queryRows(SQLiteDatabase& db, std::string_view sql, std::int64_t limit, Map map)
{
    auto statement = db.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    statement->bind(limit, 1);
    std::vector<Record> records;
    while (true) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            break;
        }
        if (auto record = map(*statement)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

} // namespace

DatabaseResult<std::vector<WorkspaceVerdict>> SQLiteDatabase::queryVerdicts(std::int64_t limit)
{
    return queryRows<WorkspaceVerdict>(*this, kQueryVerdicts, limit,
                                       [](const SQLiteStatement& row) -> std::optional<WorkspaceVerdict> {
        const auto id = uuidAt(row, 0);
        const auto sourceText = row.string(4);
        const auto source = sourceText ? verdictSourceFromRawValue(*sourceText) : std::nullopt;
        // Without an id or a known source the row is dropped; the other columns may be missing.
        if (!id || !source) {
            return std::nullopt;
        }
        QStringList losers;
        // Splitting an empty string gives one empty part, so this filter is what turns a verdict
        // without losers back into an empty list.
        for (const QString& loser : row.string(3).value_or(QString()).split(QLatin1Char(','))) {
            if (!loser.isEmpty()) {
                losers << loser;
            }
        }
        return WorkspaceVerdict{
            .id = *id,
            .task = taskAt(row, 1),
            .winnerID = row.string(2),
            .loserIDs = losers,
            .source = *source,
            .blind = row.int64(5) != 0,
            .createdAt = Date::fromSecondsSince1970(row.doubleValue(6)),
        };
    });
}

DatabaseResult<std::vector<ProviderRunRecord>> SQLiteDatabase::queryProviderRuns(std::int64_t limit)
{
    return queryRows<ProviderRunRecord>(*this, kQueryRuns, limit,
                                        [](const SQLiteStatement& row) -> std::optional<ProviderRunRecord> {
        const auto id = uuidAt(row, 0);
        const auto providerID = row.string(1);
        if (!id || !providerID) {
            return std::nullopt;
        }
        // A missing source is read as "run", while a missing task stays empty.
        return ProviderRunRecord{
            .id = *id,
            .providerID = *providerID,
            .task = taskAt(row, 2),
            .durationMs = row.int64(3),
            .succeeded = row.int64(4) != 0,
            .source = row.string(5).value_or(QStringLiteral("run")),
            .createdAt = Date::fromSecondsSince1970(row.doubleValue(6)),
        };
    });
}

DatabaseResult<void> SQLiteDatabase::insertVerdict(const WorkspaceVerdict& verdict)
{
    auto statement = prepare(kInsertVerdict);
    if (statement) {
        statement->bind(verdict.id.upperText(), 1);
        statement->bind(taskText(verdict.task), 2);
        statement->bind(verdict.winnerID, 3);
        // queryVerdicts splits on this comma, so an id must not contain one: "a,b" and "c" would
        // come back as three ids.
        statement->bind(verdict.loserIDs.join(QLatin1Char(',')), 4);
        statement->bind(rawValue(verdict.source), 5);
        // SQLite has no boolean type; the flag is stored as 0 or 1 and read back as "not zero".
        statement->bind(std::int64_t{verdict.blind ? 1 : 0}, 6);
        statement->bind(verdict.createdAt.secondsSince1970(), 7);
    }
    return runOnce(std::move(statement));
}

DatabaseResult<void> SQLiteDatabase::insertProviderRun(const ProviderRunRecord& run)
{
    auto statement = prepare(kInsertRun);
    if (statement) {
        statement->bind(run.id.upperText(), 1);
        statement->bind(run.providerID, 2);
        statement->bind(taskText(run.task), 3);
        statement->bind(run.durationMs, 4);
        statement->bind(std::int64_t{run.succeeded ? 1 : 0}, 5);
        statement->bind(run.source, 6);
        statement->bind(run.createdAt.secondsSince1970(), 7);
    }
    return runOnce(std::move(statement));
}

// Keeps the `cap` newest verdicts by created_at; a cap of 0 empties the table, and a table at or
// below the cap is left as it is.
DatabaseResult<void> SQLiteDatabase::evictVerdictsBeyond(std::int64_t cap)
{
    auto statement = prepare(evictionSQL("cockpit_verdicts"));
    if (statement) {
        statement->bind(cap, 1);
    }
    return runOnce(std::move(statement));
}

// Runs have a cap of their own: this leaves the verdicts untouched.
DatabaseResult<void> SQLiteDatabase::evictProviderRunsBeyond(std::int64_t cap)
{
    auto statement = prepare(evictionSQL("provider_runs"));
    if (statement) {
        statement->bind(cap, 1);
    }
    return runOnce(std::move(statement));
}

} // namespace scrivlet
