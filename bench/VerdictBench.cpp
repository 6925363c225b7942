#include "models/providers/VerdictStatistics.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace scrivlet;

// 10,000 verdicts (five times what the store keeps) over the whole catalogue
// and two ids outside it, every task and none, a tenth without a winner, over
// thirty days; and the 5,000 runs the store keeps at most.
struct Log {
    std::vector<WorkspaceVerdict> verdicts;
    std::vector<ProviderRunRecord> runs;
    Date now = Date(800'000'000.0);
};

Log makeLog()
{
    std::mt19937 random(7);
    const QStringList providers{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini"),
                                QStringLiteral("aider"),  QStringLiteral("llm"),   QStringLiteral("retired"),
                                QStringLiteral("custom")};
    Log log;
    for (int i = 0; i < 10'000; ++i) {
        const auto pick = providers[static_cast<qsizetype>(random() % providers.size())];
        const auto task = random() % 7;
        log.verdicts.push_back(WorkspaceVerdict{
            Uuid::generate(),
            task == 6 ? std::nullopt : std::optional<TaskKind>(kAllTaskKinds[task]),
            random() % 10 == 0 ? std::nullopt : std::optional<QString>(pick),
            {providers[static_cast<qsizetype>(random() % providers.size())]},
            VerdictSource::Compare,
            random() % 2 == 0,
            log.now.adding(-static_cast<double>(i) * 259.2),
        });
    }
    for (int i = 0; i < 5'000; ++i) {
        log.runs.push_back(ProviderRunRecord{Uuid::generate(), providers[static_cast<qsizetype>(random() % 5)],
                                             std::nullopt, static_cast<std::int64_t>(random() % 60'000),
                                             random() % 5 != 0, QStringLiteral("run"), log.now.adding(-i)});
    }
    return log;
}

// Every figure the Insights, Compare, Run and Providers screens read at once.
void verdictStatistics(benchmark::State& state)
{
    const Log log = makeLog();
    const std::map<TaskKind, QString> defaults{{TaskKind::Review, QStringLiteral("claude")}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(verdictstats::verdictsThisWeek(log.verdicts, log.now));
        benchmark::DoNotOptimize(verdictstats::blindVerdictCount(log.verdicts));
        benchmark::DoNotOptimize(verdictstats::topOverall(log.verdicts));
        benchmark::DoNotOptimize(verdictstats::taskBreakdowns(log.verdicts));
        benchmark::DoNotOptimize(verdictstats::suggestedDefault(log.verdicts, defaults));
        benchmark::DoNotOptimize(verdictstats::fastestMedian(log.runs));
        for (const Provider& provider : Provider::known()) {
            benchmark::DoNotOptimize(verdictstats::medianDurationMs(log.runs, provider.id));
            benchmark::DoNotOptimize(verdictstats::lastUsed(log.runs, provider.id));
        }
    }
}
BENCHMARK(verdictStatistics)->Unit(benchmark::kMicrosecond);

const bool statisticsGoal = scrivlet::bench::addGoal({
    .name = "providers.verdict_statistics_10000",
    .benchmark = "verdictStatistics",
    .target = 5.0,
    .unit = "ms",
    .floor = std::nullopt,
});

} // namespace
