#include "models/prompts/RecipeTemplate.h"
#include "models/prompts/SearchRanking.h"
#include "support/Goals.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace {

using namespace scrivlet;

// A slot template of 64 variable uses: 32 names (the most a template may
// have), each used twice, between literal runs, filled with values of about 60
// characters.
struct FillCase {
    RecipeTemplate::Parsed parsed;
    RecipeTemplate::Values values;
};

FillCase fillCase()
{
    QString text = QStringLiteral("You are reviewing a change. Follow every instruction below.\n");
    RecipeTemplate::Values values;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < RecipeTemplate::kMaxVariables; ++k) {
            text += QStringLiteral("Step %1: consider {{field_%2}} and report on it.\n").arg(round * 32 + k).arg(k);
            values.insert(QStringLiteral("field_%1").arg(k),
                          QStringLiteral("the module's error handling around file %1, including retries").arg(k));
        }
    }
    return {*RecipeTemplate::parse(text, 1), values};
}

void renderTemplateOf64Variables(benchmark::State& state)
{
    const FillCase fill = fillCase();
    for (auto _ : state) {
        auto rendered = RecipeTemplate::render(fill.parsed, fill.values, 1);
        benchmark::DoNotOptimize(rendered);
    }
}
BENCHMARK(renderTemplateOf64Variables)->Unit(benchmark::kMicrosecond);

// 10,000 saved prompts with names, topics and bodies of a few hundred
// characters, some with accents; folded once, as a search over an unchanged
// library keeps them. The query is folded on every run, as each keystroke does.
std::vector<SearchRanking::Candidate> candidates()
{
    const QStringList verbs = {QStringLiteral("Review"), QStringLiteral("Refactor"), QStringLiteral("Explain"),
                               QStringLiteral("Document"), QStringLiteral("Optimise"), QStringLiteral("Résumé of"),
                               QStringLiteral("Debug"), QStringLiteral("Translate")};
    const QStringList nouns = {QStringLiteral("parser"), QStringLiteral("build script"), QStringLiteral("café menu"),
                               QStringLiteral("database layer"), QStringLiteral("test suite"),
                               QStringLiteral("release notes"), QStringLiteral("API client")};
    const QStringList topics = {QStringLiteral("backend"), QStringLiteral("frontend"), QStringLiteral("ops"),
                                QStringLiteral("writing"), QStringLiteral("Sécurité")};
    const QString body = QStringLiteral(
        "Read the code below carefully. Point out anything that could fail at run time, anything that is hard "
        "to follow, and anything that duplicates existing helpers. Suggest the smallest change that fixes each "
        "problem, and say how you would verify it. Keep the answer short and concrete; cite line numbers. ");
    std::vector<SearchRanking::Candidate> list;
    list.reserve(10'000);
    for (int k = 0; k < 10'000; ++k) {
        const QString name = verbs[k % verbs.size()] + u' ' + nouns[(k / 8) % nouns.size()] + u' '
            + QString::number(k);
        const std::optional<QString> topic =
            k % 3 == 0 ? std::nullopt : std::optional<QString>(topics[k % topics.size()]);
        list.emplace_back(name, topic, body + QString::number(k), k % 50 == 0);
    }
    return list;
}

void rankTenThousandNames(benchmark::State& state)
{
    const std::vector<SearchRanking::Candidate> library = candidates();
    std::size_t rows = 0;
    for (auto _ : state) {
        // Few names hold the phrase, so most rows are scored word by word.
        const SearchRanking::Query query(QStringLiteral("refactor tests smallest"));
        auto ranked = SearchRanking::rank(library, query);
        rows = ranked.size();
        benchmark::DoNotOptimize(ranked);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(rankTenThousandNames)->Unit(benchmark::kMicrosecond);

const bool renderGoal = scrivlet::bench::addGoal({
    .name = "recipe.render_64_variables",
    .benchmark = "renderTemplateOf64Variables",
    .target = 1.0,
    .unit = "ms",
    .floor = std::nullopt,
});

const bool rankGoal = scrivlet::bench::addGoal({
    .name = "palette.rank_10000_names",
    .benchmark = "rankTenThousandNames",
    .target = 5.0,
    .unit = "ms",
    .floor = std::nullopt,
});

} // namespace
