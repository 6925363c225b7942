#pragma once

#include "foundation/Files.h"
#include "models/prompts/RecipeModels.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

// Everything a database operation can fail with. Nothing here throws: every
// operation returns a DatabaseResult, and the owning store turns the error
// into its storage state.
namespace scrivlet {

// A failure reported by SQLite itself.
struct SQLiteError {
    enum class Kind {
        OpenFailed,     // message: SQLite's message for the connection
        ExecuteFailed,  // message: SQLite's message, "unknown", or "Missing schema version"
        PrepareFailed,  // message: SQLite's message for the connection
        StepFailed,     // code: the result code of the step
    };

    Kind kind = Kind::ExecuteFailed;
    QString message;
    int code = 0;

    static SQLiteError openFailed(QString message) { return {Kind::OpenFailed, std::move(message), 0}; }
    static SQLiteError executeFailed(QString message) { return {Kind::ExecuteFailed, std::move(message), 0}; }
    static SQLiteError prepareFailed(QString message) { return {Kind::PrepareFailed, std::move(message), 0}; }
    static SQLiteError stepFailed(int code) { return {Kind::StepFailed, {}, code}; }

    bool operator==(const SQLiteError&) const = default;
};

// A connection that cannot be used.
struct ConnectionError {
    enum class Kind {
        Closed,                 // no handle
        UnresolvedTransaction,  // a ROLLBACK failed earlier; only a new connection recovers
        CloseFailed,            // declared for completeness; nothing raises it
    };

    Kind kind = Kind::Closed;
    int code = 0;  // the result code of closeFailed

    static ConnectionError closed() { return {Kind::Closed, 0}; }
    static ConnectionError unresolvedTransaction() { return {Kind::UnresolvedTransaction, 0}; }

    bool operator==(const ConnectionError&) const = default;
};

// A database file whose schema is newer than this build understands.
struct FutureSchemaVersion {
    std::int64_t found = 0;
    std::int64_t supported = 0;

    bool operator==(const FutureSchemaVersion&) const = default;
};

// Refusals of a maintenance opening and of the identity check. Only
// invalidSource, requiresV4 and requiresV5 are ever raised.
struct MaintenanceError {
    enum class Kind {
        InvalidSource,  // the path is not a regular file, or its identity cannot be read
        RequiresV4,
        RequiresV5,
        InvalidBackupDestination,
        ActiveConnections,
        CheckpointIncomplete,
        SidecarNotEmpty,
        IntegrityCheckFailed,
        BackupChanged,
        SourceChanged,
        DataLossNotAuthorized,
    };

    Kind kind = Kind::InvalidSource;
    std::int64_t found = 0;  // the version found, for requiresV4 and requiresV5

    static MaintenanceError invalidSource() { return {Kind::InvalidSource, 0}; }
    static MaintenanceError requiresV4(std::int64_t found) { return {Kind::RequiresV4, found}; }
    static MaintenanceError requiresV5(std::int64_t found) { return {Kind::RequiresV5, found}; }

    bool operator==(const MaintenanceError&) const = default;
};

// The refusals of the saved-prompt statements.
struct RecipeDatabaseIssue {
    enum class Kind {
        LimitReached,  // limit: which capacity
        NotFound,
        LatestRevisionConflict,
        ContentKindConflict,
        SlotConflict,
        LiteralPromptRequired,
        BindingConfirmationRequired,
        InvalidRow,
    };

    Kind kind = Kind::InvalidRow;
    std::optional<RecipeStorageLimit> limit;  // present exactly for limitReached

    static RecipeDatabaseIssue limitReached(RecipeStorageLimit limit) { return {Kind::LimitReached, limit}; }
    static RecipeDatabaseIssue notFound() { return {Kind::NotFound, std::nullopt}; }
    static RecipeDatabaseIssue latestRevisionConflict() { return {Kind::LatestRevisionConflict, std::nullopt}; }
    static RecipeDatabaseIssue contentKindConflict() { return {Kind::ContentKindConflict, std::nullopt}; }
    static RecipeDatabaseIssue slotConflict() { return {Kind::SlotConflict, std::nullopt}; }
    static RecipeDatabaseIssue literalPromptRequired() { return {Kind::LiteralPromptRequired, std::nullopt}; }
    static RecipeDatabaseIssue bindingConfirmationRequired()
    {
        return {Kind::BindingConfirmationRequired, std::nullopt};
    }
    static RecipeDatabaseIssue invalidRow() { return {Kind::InvalidRow, std::nullopt}; }

    bool operator==(const RecipeDatabaseIssue&) const = default;
};

// The refusals of the history statements.
struct HistoryDatabaseIssue {
    enum class Kind {
        InvalidRow,  // a stored row, a value to store or a search argument breaks a rule
        NotFound,    // the response to keep is not one that can be kept
    };

    Kind kind = Kind::InvalidRow;

    static HistoryDatabaseIssue invalidRow() { return {Kind::InvalidRow}; }
    static HistoryDatabaseIssue notFound() { return {Kind::NotFound}; }

    bool operator==(const HistoryDatabaseIssue&) const = default;
};

struct TransactionError;

// One failure of a database operation: SQLite's, the connection's, the
// opening's, a file-system error of the identity check, a refusal of the
// saved-prompt or history statements, or the issue of a record validator,
// passed on unchanged.
using DatabaseError = std::variant<SQLiteError, ConnectionError, FutureSchemaVersion, MaintenanceError, FileError,
                                   RecipeDatabaseIssue, HistoryDatabaseIssue, RecipeRecordIssue, TransactionError>;

// A ROLLBACK that failed after a failed body, DDL or COMMIT: the first error,
// then the ROLLBACK's. The connection is unusable from then on.
struct TransactionError {
    std::shared_ptr<const DatabaseError> operation;
    std::shared_ptr<const DatabaseError> rollback;

    TransactionError(DatabaseError operationError, DatabaseError rollbackError);

    bool operator==(const TransactionError& other) const;
};

template <class T>
using DatabaseResult = std::expected<T, DatabaseError>;

// The error as one unexpected value, so that any alternative can be returned
// from a function giving a DatabaseResult.
template <class E>
std::unexpected<DatabaseError> databaseFailure(E error)
{
    return std::unexpected<DatabaseError>(DatabaseError(std::move(error)));
}

// The case of the error, when it is of that alternative.
template <class E>
const E* errorAs(const DatabaseError& error)
{
    return std::get_if<E>(&error);
}

// A short description for log lines and test output: the alternative and its
// case, never a stored value.
QString describe(const DatabaseError& error);

} // namespace scrivlet
