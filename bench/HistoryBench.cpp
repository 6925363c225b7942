#include "database/SQLiteDatabase.h"
#include "stores/HistoryStore.h"
#include "support/Goals.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace scrivlet;

PromptStub makeStub(Date createdAt)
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
void insertAndPrune(SQLiteDatabase& database, const PromptStub& stub)
{
    if (!HistoryStore::insertStubKeepingLimit(database, stub)) {
        std::abort();
    }
}

// A full history file (500 stubs, two responses each) on disk, WAL included.
void historyInsertWithPrune(benchmark::State& state)
{
    QTemporaryDir folder;
    auto opened = SQLiteDatabase::open(folder.path() + QStringLiteral("/history.sqlite"));
    if (!opened) {
        state.SkipWithError("cannot open the database");
        return;
    }
    SQLiteDatabase& database = **opened;
    double seconds = 800'000'000;
    for (std::size_t i = 0; i < HistoryStore::kMaximumStubs; ++i) {
        const PromptStub stub = makeStub(Date(seconds += 1));
        insertAndPrune(database, stub);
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
    for (auto _ : state) {
        insertAndPrune(database, makeStub(Date(seconds += 1)));
    }
}
BENCHMARK(historyInsertWithPrune)->Unit(benchmark::kMicrosecond);

const bool goals = scrivlet::bench::addGoal({.name = "history.insert_with_prune_500",
                                             .benchmark = "historyInsertWithPrune",
                                             .target = 1.0,
                                             .unit = "ms",
                                             .floor = std::nullopt});

} // namespace
