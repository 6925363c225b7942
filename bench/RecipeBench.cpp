#include "models/prompts/RecipeTemplate.h"
#include "models/prompts/SearchRanking.h"
#include "support/Goals.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace scrivlet;

// A slot template of 64 variable uses: 32 names (the most a template may
// have), each used twice, between literal runs, filled with values of about 60
// characters.
struct FillCase {
    RecipeTemplate::Parsed parsed;
    RecipeTemplate::Values values;
    // The filled text's pieces in order: literal runs and values.
    QStringList pieces;
};

FillCase fillCase()
{
    QString text = QStringLiteral("You are reviewing a change. Follow every instruction below.\n");
    RecipeTemplate::Values values;
    QStringList pieces{text};
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < RecipeTemplate::kMaxVariables; ++k) {
            text += QStringLiteral("Step %1: consider {{field_%2}} and report on it.\n").arg(round * 32 + k).arg(k);
            const QString value =
                QStringLiteral("the module's error handling around file %1, including retries").arg(k);
            values.insert(QStringLiteral("field_%1").arg(k), value);
            pieces << QStringLiteral("Step %1: consider ").arg(round * 32 + k) << value
                   << QStringLiteral(" and report on it.\n");
        }
    }
    return {*RecipeTemplate::parse(text, 1), values, pieces};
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

// The floor of the fill: the same text built by appending its literal runs
// and values, split in advance, to one string.
void appendFilledPieces(benchmark::State& state)
{
    const FillCase fill = fillCase();
    if (fill.pieces.join(QString()) != *RecipeTemplate::render(fill.parsed, fill.values, 1)) {
        state.SkipWithError("the pieces do not make the rendered text");
        return;
    }
    for (auto _ : state) {
        QString rendered;
        for (const QString& piece : fill.pieces) {
            rendered += piece;
        }
        benchmark::DoNotOptimize(rendered);
    }
}
BENCHMARK(appendFilledPieces)->Unit(benchmark::kMicrosecond);

// 10,000 saved prompts with names, topics and bodies of a few hundred
// characters, some with accents; folded once, as a search over an unchanged
// library keeps them. The query is folded on every run, as each keystroke does.
// One saved prompt's texts as given.
struct PlainPrompt {
    QString name;
    std::optional<QString> topic;
    QString body;
};

std::vector<PlainPrompt> plainPrompts()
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
    std::vector<PlainPrompt> list;
    list.reserve(10'000);
    for (int k = 0; k < 10'000; ++k) {
        const QString name = verbs[k % verbs.size()] + u' ' + nouns[(k / 8) % nouns.size()] + u' '
            + QString::number(k);
        const std::optional<QString> topic =
            k % 3 == 0 ? std::nullopt : std::optional<QString>(topics[k % topics.size()]);
        list.push_back({name, topic, body + QString::number(k)});
    }
    return list;
}

std::vector<SearchRanking::Candidate> candidates()
{
    std::vector<SearchRanking::Candidate> list;
    list.reserve(10'000);
    int k = 0;
    for (const PlainPrompt& prompt : plainPrompts()) {
        list.emplace_back(prompt.name, prompt.topic, prompt.body, k++ % 50 == 0);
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

// The floor of the ranking: the least a search of the same texts does. The
// texts lower-cased once in advance, the query's words lower-cased on every
// run; each prompt scored by how many words its name, topic or body holds,
// and the best 50 kept, ties in library order.
void plainWordCount10000(benchmark::State& state)
{
    std::vector<QString> texts;
    for (const PlainPrompt& prompt : plainPrompts()) {
        texts.push_back((prompt.name + u'\n' + prompt.topic.value_or(QString()) + u'\n' + prompt.body).toLower());
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const QStringList words = QStringLiteral("refactor tests smallest").toLower().split(u' ', Qt::SkipEmptyParts);
        std::vector<std::pair<int, std::size_t>> scored;
        for (std::size_t index = 0; index < texts.size(); ++index) {
            int score = 0;
            for (const QString& word : words) {
                score += texts[index].contains(word) ? 1 : 0;
            }
            if (score > 0) {
                scored.emplace_back(-score, index);
            }
        }
        const auto kept = std::min<std::size_t>(scored.size(), SearchRanking::kResultLimit);
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end());
        scored.resize(kept);
        rows = scored.size();
        benchmark::DoNotOptimize(scored);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(plainWordCount10000)->Unit(benchmark::kMicrosecond);

// Against appending the same pieces.
const bool renderGoal = scrivlet::bench::addGoal({
    .name = "recipe.render_64_variables",
    .benchmark = "renderTemplateOf64Variables",
    .target = 3.5,
    .unit = "x",
    .floor = "appendFilledPieces",
});

// Against the plain word count over the same texts.
const bool rankGoal = scrivlet::bench::addGoal({
    .name = "palette.rank_10000_names",
    .benchmark = "rankTenThousandNames",
    .target = 0.4,
    .unit = "x",
    .floor = "plainWordCount10000",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
