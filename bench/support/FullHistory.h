#pragma once

// A full history file (500 entries, two responses each) written through the
// history store's own statements. Header only: the programs link the
// application's libraries, the support library does not.
#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"

#include <QString>

#include <cstdlib>

namespace scrivlet::bench {

inline PromptStub historyStub(Date createdAt)
{
    return PromptStub{
        .id = Uuid::generate(),
        .text = QStringLiteral("Refactor the parser so that errors carry line numbers. ").repeated(6),
        .instructionID = Uuid::generate(),
        .createdAt = createdAt,
        .updatedAt = createdAt,
        .paletteMetadata = HistoryGroupMetadata{.groupID = Uuid::generate(),
                                                .instructionName = QStringLiteral("Make it specific")},
    };
}

// The history store's own write of a new entry.
inline void insertHistoryStub(SQLiteDatabase& database, const PromptStub& stub)
{
    if (!HistoryStore::insertStubKeepingLimit(database, stub)) {
        std::abort();
    }
}

// Fills `database` to the 500 entries it keeps, two responses each, WAL
// included; returns the next second to use.
inline double fillHistory(SQLiteDatabase& database)
{
    double seconds = 800'000'000;
    for (std::size_t i = 0; i < HistoryStore::kMaximumStubs; ++i) {
        const PromptStub stub = historyStub(Date(seconds += 1));
        insertHistoryStub(database, stub);
        for (int r = 0; r < 2; ++r) {
            const StubResponse response{
                .id = Uuid::generate(),
                .stubID = stub.id,
                .text = QStringLiteral("An improved prompt. ").repeated(40),
                .createdAt = Date(seconds),
                .instructionID = stub.instructionID,
                .instructionSnapshot = QStringLiteral("Make it specific"),
                .durationMs = 4200,
            };
            if (!database.insertResponse(response)) {
                std::abort();
            }
        }
    }
    return seconds;
}

} // namespace scrivlet::bench
