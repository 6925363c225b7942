#include "database/SQLiteDatabase.h"
#include "foundation/Log.h"
#include "stores/RecipeStore.h"
#include "support/BareCandidateRows.h"
#include "support/Goals.h"
#include "support/SavedPromptLibrary.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// A library at its limits on disk (support/SavedPromptLibrary.h).
struct Library {
    QTemporaryDir folder;
    QString path;
    std::unique_ptr<RecipeStore> store;
    // A second connection to the same file, for the query alone.
    std::unique_ptr<SQLiteDatabase> database;
};

std::unique_ptr<Library> makeLibrary()
{
    // Each read's info line is still written, but not printed between the results.
    Log::setSink([](const Log::Entry&) {});
    auto made = std::make_unique<Library>();
    made->path = made->folder.path() + QStringLiteral("/recipes.sqlite");
    const QString path = made->path;
    bench::writeFullLibrary(path);
    made->store = std::make_unique<RecipeStore>([path] { return SQLiteDatabase::open(path); });
    auto database = SQLiteDatabase::open(path);
    if (!database) {
        std::abort();
    }
    made->database = std::move(*database);
    if (!made->store->canPersist() ||
        made->store->recipes().size() != static_cast<std::size_t>(bench::kLibraryRecipes)) {
        std::abort();
    }
    return made;
}

Library& library()
{
    static const std::unique_ptr<Library> shared = makeLibrary();
    return *shared;
}

// One palette read: from the call to its completion on the main thread.
void paletteRead(benchmark::State& state, const QString& query)
{
    RecipeStore& recipes = *library().store;
    std::size_t rows = 0;
    for (auto _ : state) {
        bool done = false;
        bool failed = false;
        recipes.searchPalette(query, [&](RecipeStore::Result<std::vector<PaletteSavedPrompt>> result) {
            done = true;
            failed = !result;
            rows = result ? result->size() : 0;
        });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (failed) {
            state.SkipWithError("the palette read failed");
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The palette opening on an empty search field: the pinned prompts.
void storePaletteReadEmpty(benchmark::State& state)
{
    paletteRead(state, QString());
}
BENCHMARK(storePaletteReadEmpty)->Unit(benchmark::kMicrosecond);

// A keystroke into the search field.
void storePaletteReadFiveLetters(benchmark::State& state)
{
    paletteRead(state, QStringLiteral("notes"));
}
BENCHMARK(storePaletteReadFiveLetters)->Unit(benchmark::kMicrosecond);

// The same query on the calling thread, without the store: what the queue
// and the way back to the main thread add is the difference.
void queryAloneFiveLetters(benchmark::State& state)
{
    SQLiteDatabase& database = *library().database;
    for (auto _ : state) {
        auto found = database.queryPalettePrompts(QStringLiteral("notes"));
        if (!found) {
            state.SkipWithError("the query failed");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(queryAloneFiveLetters)->Unit(benchmark::kMicrosecond);

// The floor: the bare statement reading the same candidate rows on the
// calling thread (support/BareCandidateRows.h).
void bareCandidateRows(benchmark::State& state)
{
    bench::readBareCandidateRows(state, library().path);
}
BENCHMARK(bareCandidateRows)->Unit(benchmark::kMicrosecond);

// Against the bare statement reading the same rows on the calling thread.
const bool readGoal = scrivlet::bench::addGoal({.name = "palette.store_read_full_library",
                                                .benchmark = "storePaletteReadFiveLetters",
                                                .target = 3.0,
                                                .unit = "x",
                                                .floor = "bareCandidateRows"});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
