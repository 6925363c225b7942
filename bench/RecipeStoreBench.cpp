#include "database/SQLiteDatabase.h"
#include "foundation/Log.h"
#include "stores/RecipeStore.h"
#include "support/Goals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

using namespace scrivlet;

constexpr int kRecipes = 200;
constexpr int kRevisionsPerRecipe = 10;
constexpr int kPinned = 36;

// A library at its limits on disk, written through the library's own
// statements: 200 literal prompts of ten revisions each (2,000 in all), the
// latest revision of the first 36 pinned to the 36 slots. Texts are a few
// hundred characters.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<RecipeStore> store;
    // A second connection to the same file, for the query alone.
    std::unique_ptr<SQLiteDatabase> database;
};

QString promptText(int recipe, int revision)
{
    return QStringLiteral("Read the code below carefully. Point out anything that could fail at run time, anything "
                          "that is hard to follow, and anything that duplicates existing helpers. Suggest the "
                          "smallest change that fixes each problem, and say how you would verify it.\n"
                          "Keep the answer short and concrete; cite line numbers. Prompt %1, version %2.")
        .arg(recipe)
        .arg(revision);
}

QString recipeName(int recipe)
{
    static const std::array<const char*, 8> verbs = {"Review", "Refactor", "Explain",   "Document",
                                                     "Summarise", "Translate", "Debug", "Draft"};
    static const std::array<const char*, 7> subjects = {
        "the parser",     "release notes", "the café menu", "the database layer",
        "the test suite", "an API client", "the build script"};
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1StringView(verbs[static_cast<std::size_t>(recipe % 8)]),
             QString::fromUtf8(subjects[static_cast<std::size_t>((recipe / 8) % 7)]))
        .arg(recipe);
}

std::unique_ptr<Library> makeLibrary()
{
    // Each read's info line is still written, but not printed between the results.
    Log::setSink([](const Log::Entry&) {});
    auto made = std::make_unique<Library>();
    const QString path = made->folder.path() + QStringLiteral("/recipes.sqlite");
    {
        auto opened = SQLiteDatabase::open(path);
        if (!opened) {
            std::abort();
        }
        SQLiteDatabase& db = **opened;
        const QString slots = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        for (int recipe = 0; recipe < kRecipes; ++recipe) {
            const Date created(700'000'000.0 + recipe * 60.0);
            auto first = db.createRecipe(recipeName(recipe), promptText(recipe, 1), 1,
                                         RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, created,
                                         Uuid::generate(), Uuid::generate(), std::nullopt, std::nullopt);
            if (!first) {
                std::abort();
            }
            Uuid latest = first->revision.id;
            for (int revision = 2; revision <= kRevisionsPerRecipe; ++revision) {
                auto appended = db.appendRecipeRevision(first->recipe.id, latest, promptText(recipe, revision), 1,
                                                        RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                                        created.adding(revision), Uuid::generate());
                if (!appended) {
                    std::abort();
                }
                latest = appended->revision.id;
            }
            if (recipe < kPinned) {
                const auto slot = RecipeSlot::fromRawValue(QStringView(slots).sliced(recipe, 1));
                if (!slot || !db.assignRecipeSlot(*slot, first->recipe.id, latest, std::nullopt)) {
                    std::abort();
                }
            }
        }
    }
    made->store = std::make_unique<RecipeStore>([path] { return SQLiteDatabase::open(path); });
    auto database = SQLiteDatabase::open(path);
    if (!database) {
        std::abort();
    }
    made->database = std::move(*database);
    if (!made->store->canPersist() || made->store->recipes().size() != static_cast<std::size_t>(kRecipes)) {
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

const bool readGoal = scrivlet::bench::addGoal({.name = "palette.store_read_full_library",
                                                .benchmark = "storePaletteReadFiveLetters",
                                                .target = 5.0,
                                                .unit = "ms",
                                                .floor = std::nullopt});

} // namespace
