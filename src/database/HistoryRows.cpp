/*
 * Reads history rows by column position, so a query must select its columns in exactly the order
 * the builders expect. A missing identity or text rejects the whole row, while the other columns
 * never do.
 */
#include "database/HistoryRows.h"

namespace scrivlet {

namespace {

// The column's text parsed as a UUID; nothing for NULL, bytes that are not
// UTF-8 or text that is not a UUID.
std::optional<Uuid> uuidColumn(const SQLiteStatement& row, int column)
{
    const auto text = row.string(column);
    return text ? Uuid::parse(*text) : std::nullopt;
}

// The column holds seconds since 1970, with any fraction kept by the double.
Date dateColumn(const SQLiteStatement& row, int column)
{
    return Date::fromSecondsSince1970(row.doubleValue(column));
}

} // namespace

std::optional<PromptStub> promptStubFromRow(const SQLiteStatement& row)
{
    const auto id = uuidColumn(row, 0);
    auto text = row.string(1);
    if (!id || !text) {
        return std::nullopt;
    }
    // Filled by position, so these values must stay in the order of PromptStub's members.
    return PromptStub{*id,
                      std::move(*text),
                      row.string(2),
                      uuidColumn(row, 3),
                      dateColumn(row, 4),
                      dateColumn(row, 5)};
}

std::optional<StubResponse> stubResponseFromRow(const SQLiteStatement& row)
{
    const auto id = uuidColumn(row, 0);
    const auto stubID = uuidColumn(row, 1);
    auto text = row.string(2);
    if (!id || !stubID || !text) {
        return std::nullopt;
    }
    // The NULL test keeps an absent duration apart from a stored 0.
    return StubResponse{*id,
                        *stubID,
                        std::move(*text),
                        dateColumn(row, 3),
                        uuidColumn(row, 4),
                        row.string(5),
                        row.string(6),
                        row.isNull(7) ? std::nullopt : std::optional<std::int64_t>(row.int64(7))};
}

} // namespace scrivlet
