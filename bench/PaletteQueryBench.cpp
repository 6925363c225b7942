#include "database/SQLiteDatabase.h"
#include "support/BareCandidateRows.h"
#include "support/Goals.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// Saved prompts in a file on disk: @RECIPES@ of them with @REVISIONS@
// revisions each, every @EVERY@th a literal prompt whose latest revision the
// first 36 of them pin to the 36 slots; the others are slot templates, which
// the search must pass over. Texts are a few hundred characters.
constexpr const char* kFill = R"SQL(
BEGIN;
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < @RECIPES@)
INSERT INTO recipes(id, name, is_favorite, created_at, updated_at)
SELECT printf('%08X-0000-4000-8000-%012X', k, k),
       CASE k % 8 WHEN 0 THEN 'Review' WHEN 1 THEN 'Refactor' WHEN 2 THEN 'Explain' WHEN 3 THEN 'Document'
                  WHEN 4 THEN 'Summarise' WHEN 5 THEN 'Translate' WHEN 6 THEN 'Debug' ELSE 'Draft' END
       || ' ' ||
       CASE (k / 8) % 7 WHEN 0 THEN 'the parser' WHEN 1 THEN 'release notes' WHEN 2 THEN 'the café menu'
                        WHEN 3 THEN 'the database layer' WHEN 4 THEN 'the test suite' WHEN 5 THEN 'an API client'
                        ELSE 'the build script' END
       || ' ' || k,
       k % 23 = 0, 1700000000 - k * 60, 1700000000 - k * 60
FROM n;
WITH RECURSIVE r(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM r WHERE v < @REVISIONS@)
INSERT INTO recipe_revisions(id, recipe_id, revision_number, template, syntax_version, created_at,
                             content_kind, topic)
SELECT printf('%08X-%04X-4000-8000-%012X', recipes.rowid, v, recipes.rowid), recipes.id, v,
       CASE WHEN recipes.rowid % @EVERY@ = 0
            THEN 'Read the code below carefully. Point out anything that could fail at run time, anything '
                 || 'that is hard to follow, and anything that duplicates existing helpers. Suggest the smallest '
                 || 'change that fixes each problem, and say how you would verify it.' || char(10)
                 || 'Keep the answer short and concrete; cite line numbers. Version ' || v || '.'
            ELSE 'Summarise {{input}} for a reader who has not seen it before. Keep the names of people, '
                 || 'files and functions exactly as written, list open questions at the end, and answer in '
                 || '{{language}}. Version ' || v || '.'
       END,
       1, created_at + v,
       CASE WHEN recipes.rowid % @EVERY@ = 0 THEN 'literalPrompt' ELSE 'slotTemplate' END,
       CASE recipes.rowid % 3 WHEN 0 THEN NULL WHEN 1 THEN 'backend' ELSE 'writing' END
FROM recipes, r;
INSERT INTO recipe_slot_bindings(id, slot, recipe_id, revision_id)
SELECT printf('B0000000-0000-4000-8000-%012X', rowid), substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', rowid / @EVERY@, 1),
       id, printf('%08X-%04X-4000-8000-%012X', rowid, @REVISIONS@, rowid)
FROM recipes WHERE rowid % @EVERY@ = 0 AND rowid / @EVERY@ <= 36;
COMMIT;
)SQL";

struct Library {
    QTemporaryDir folder;
    std::unique_ptr<SQLiteDatabase> database;
    QString path() const { return folder.path() + QStringLiteral("/recipes.sqlite"); }
};

std::unique_ptr<Library> makeLibrary(int recipes, int revisions, int every)
{
    auto made = std::make_unique<Library>();
    auto opened = SQLiteDatabase::open(made->path());
    std::string fill = kFill;
    for (const auto& [name, value] : {std::pair{std::string("@RECIPES@"), recipes},
                                      std::pair{std::string("@REVISIONS@"), revisions},
                                      std::pair{std::string("@EVERY@"), every}}) {
        for (auto at = fill.find(name); at != std::string::npos; at = fill.find(name)) {
            fill.replace(at, name.size(), std::to_string(value));
        }
    }
    if (!opened || !(*opened)->run(fill)) {
        std::abort();
    }
    made->database = std::move(*opened);
    // Checked, so a broken fill cannot pass as fast.
    const auto pinned = made->database->queryPalettePrompts(QString());
    if (!pinned || pinned->size() != 36) {
        std::abort();
    }
    return made;
}

// 10,000 saved prompts, three revisions each, 200 of them literal prompts.
SQLiteDatabase& library()
{
    static const std::unique_ptr<Library> shared = makeLibrary(10'000, 3, 50);
    return *shared->database;
}

// The most the library holds: 200 literal prompts with 2,000 revisions.
Library& fullLibraryFile()
{
    static const std::unique_ptr<Library> shared = makeLibrary(200, 10, 1);
    return *shared;
}

SQLiteDatabase& fullLibrary()
{
    return *fullLibraryFile().database;
}

void search(benchmark::State& state, SQLiteDatabase& database, const QString& query)
{
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = database.queryPalettePrompts(query);
        if (!found) {
            state.SkipWithError("the search failed");
            return;
        }
        rows = found->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The floor of both goals: the same candidate rows read by the bare
// statement on a connection of its own (support/BareCandidateRows.h).
void bareCandidateRows(benchmark::State& state)
{
    bench::readBareCandidateRows(state, fullLibraryFile().path());
}
BENCHMARK(bareCandidateRows)->Unit(benchmark::kMicrosecond);

// The palette opening on an empty search field: the pinned prompts.
void paletteQueryEmpty(benchmark::State& state)
{
    search(state, fullLibrary(), QString());
}
BENCHMARK(paletteQueryEmpty)->Unit(benchmark::kMicrosecond);

// A keystroke into the search field.
void paletteQueryFiveLetters(benchmark::State& state)
{
    search(state, fullLibrary(), QStringLiteral("notes"));
}
BENCHMARK(paletteQueryFiveLetters)->Unit(benchmark::kMicrosecond);

// Far past what the library may hold, to see how the query grows; no goal.
void paletteQuery10000RecipesEmpty(benchmark::State& state)
{
    search(state, library(), QString());
}
BENCHMARK(paletteQuery10000RecipesEmpty)->Unit(benchmark::kMicrosecond);

void paletteQuery10000RecipesFiveLetters(benchmark::State& state)
{
    search(state, library(), QStringLiteral("notes"));
}
BENCHMARK(paletteQuery10000RecipesFiveLetters)->Unit(benchmark::kMicrosecond);

// Both against the bare statement reading the same candidate rows.
const bool emptyGoal = scrivlet::bench::addGoal({.name = "palette.query_full_library_empty",
                                                 .benchmark = "paletteQueryEmpty",
                                                 .target = 1.8,
                                                 .unit = "x",
                                                 .floor = "bareCandidateRows"});

const bool searchGoal = scrivlet::bench::addGoal({.name = "palette.query_full_library_5_letters",
                                                  .benchmark = "paletteQueryFiveLetters",
                                                  .target = 2.0,
                                                  .unit = "x",
                                                  .floor = "bareCandidateRows"});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
