/*
 * Compares database errors and turns them into short text. Both jobs are recursive, because a
 * TransactionError holds two further DatabaseErrors: equality and describe follow its pointers
 * down to the errors inside. describe picks the text by the alternative the variant holds and
 * leaves the larger enums to two file-local helpers.
 */
#include "database/DatabaseError.h"

namespace scrivlet {

// DatabaseError lists TransactionError as an alternative, so the two errors sit behind pointers;
// held by value, the type would contain itself. Copies share the same const errors.
TransactionError::TransactionError(DatabaseError operationError, DatabaseError rollbackError)
    : operation(std::make_shared<const DatabaseError>(std::move(operationError))),
      rollback(std::make_shared<const DatabaseError>(std::move(rollbackError)))
{
}

bool TransactionError::operator==(const TransactionError& other) const
{
    // The pointer test comes first: it settles shared errors without a deep comparison and makes
    // two nulls equal. One null against an error is unequal. A moved-from TransactionError has
    // null pointers.
    const auto same = [](const std::shared_ptr<const DatabaseError>& a, const std::shared_ptr<const DatabaseError>& b) {
        return a == b || (a && b && *a == *b);
    };
    return same(operation, other.operation) && same(rollback, other.rollback);
}

namespace {

QString describeSQLite(const SQLiteError& error)
{
    switch (error.kind) {
    case SQLiteError::Kind::OpenFailed:
        return QStringLiteral("openFailed(%1)").arg(error.message);
    case SQLiteError::Kind::ExecuteFailed:
        return QStringLiteral("executeFailed(%1)").arg(error.message);
    case SQLiteError::Kind::PrepareFailed:
        return QStringLiteral("prepareFailed(%1)").arg(error.message);
    case SQLiteError::Kind::StepFailed:
        return QStringLiteral("stepFailed(%1)").arg(error.code);
    }
    // Reached only by a kind outside the enumerators. With no default label, compilers that check
    // enum switches can point out a newly added Kind.
    return QStringLiteral("sqlite");
}

QString describeIssue(const RecipeDatabaseIssue& issue)
{
    switch (issue.kind) {
    case RecipeDatabaseIssue::Kind::LimitReached:
        // A LimitReached without its limit reads "limitReached(0)" instead of dereferencing an
        // empty optional.
        return QStringLiteral("limitReached(%1)").arg(issue.limit ? maximum(*issue.limit) : 0);
    case RecipeDatabaseIssue::Kind::NotFound:
        return QStringLiteral("notFound");
    case RecipeDatabaseIssue::Kind::LatestRevisionConflict:
        return QStringLiteral("latestRevisionConflict");
    case RecipeDatabaseIssue::Kind::ContentKindConflict:
        return QStringLiteral("contentKindConflict");
    case RecipeDatabaseIssue::Kind::SlotConflict:
        return QStringLiteral("slotConflict");
    case RecipeDatabaseIssue::Kind::LiteralPromptRequired:
        return QStringLiteral("literalPromptRequired");
    case RecipeDatabaseIssue::Kind::BindingConfirmationRequired:
        return QStringLiteral("bindingConfirmationRequired");
    case RecipeDatabaseIssue::Kind::InvalidRow:
        return QStringLiteral("invalidRow");
    }
    return QStringLiteral("recipeDatabaseIssue");
}

} // namespace

QString describe(const DatabaseError& error)
{
    // The branches are chosen at compile time, so each may use members only its own alternative
    // has. The last else serves TransactionError; a new alternative without its own branch ends up
    // there and fails to compile unless it has matching members.
    return std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SQLiteError>) {
                return describeSQLite(value);
            } else if constexpr (std::is_same_v<T, ConnectionError>) {
                switch (value.kind) {
                case ConnectionError::Kind::Closed:
                    return QStringLiteral("closed");
                case ConnectionError::Kind::UnresolvedTransaction:
                    return QStringLiteral("unresolvedTransaction");
                case ConnectionError::Kind::CloseFailed:
                    return QStringLiteral("closeFailed(%1)").arg(value.code);
                }
                return QStringLiteral("connection");
            } else if constexpr (std::is_same_v<T, FutureSchemaVersion>) {
                return QStringLiteral("futureSchemaVersion(found: %1, supported: %2)")
                    .arg(value.found)
                    .arg(value.supported);
            } else if constexpr (std::is_same_v<T, MaintenanceError>) {
                // The kind is written as its position in the enum: requiresV4(3) gives
                // "maintenance(1, found: 3)". Reordering the enumerators changes the text.
                return QStringLiteral("maintenance(%1, found: %2)").arg(static_cast<int>(value.kind)).arg(value.found);
            } else if constexpr (std::is_same_v<T, FileError>) {
                return QStringLiteral("%1 failed: %2").arg(value.operation, value.name());
            } else if constexpr (std::is_same_v<T, RecipeDatabaseIssue>) {
                return describeIssue(value);
            } else if constexpr (std::is_same_v<T, HistoryDatabaseIssue>) {
                return QStringLiteral("historyIssue(%1)")
                    .arg(value.kind == HistoryDatabaseIssue::Kind::NotFound ? QStringLiteral("notFound")
                                                                            : QStringLiteral("invalidRow"));
            } else if constexpr (std::is_same_v<T, RecipeRecordIssue>) {
                return QStringLiteral("recordIssue(%1)").arg(value.index());
            } else {
                // Describes both inner errors by recursion, the operation's first: step codes 19
                // and 1 give "rollbackFailed(stepFailed(19), stepFailed(1))". Passing both to one
                // arg call keeps a "%2" inside the first text from being replaced by the second.
                return QStringLiteral("rollbackFailed(%1, %2)")
                    .arg(value.operation ? describe(*value.operation) : QString(),
                         value.rollback ? describe(*value.rollback) : QString());
            }
        },
        error);
}

} // namespace scrivlet
