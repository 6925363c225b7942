#include "models/providers/VerdictStatistics.h"
#include "support/Goals.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <vector>

namespace {
namespace SCRIVLET_FILE_LOCAL {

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

// The floor: the least those figures need, one pass over the verdicts
// tallying wins and losses per provider and task, one over the runs
// gathering each provider's durations, and each provider's median by
// nth_element.
void plainVerdictTally(benchmark::State& state)
{
    const Log log = makeLog();
    for (auto _ : state) {
        QHash<QString, std::array<int, 16>> tally;
        for (const WorkspaceVerdict& verdict : log.verdicts) {
            const std::size_t task = verdict.task ? static_cast<std::size_t>(*verdict.task) : 7;
            if (verdict.winnerID) {
                ++tally[*verdict.winnerID][task];
            }
            for (const QString& loser : verdict.loserIDs) {
                ++tally[loser][8 + task];
            }
        }
        QHash<QString, std::vector<std::int64_t>> durations;
        for (const ProviderRunRecord& run : log.runs) {
            if (run.succeeded) {
                durations[run.providerID].push_back(run.durationMs);
            }
        }
        std::int64_t fastest = std::numeric_limits<std::int64_t>::max();
        for (std::vector<std::int64_t>& values : durations) {
            const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
            std::nth_element(values.begin(), middle, values.end());
            fastest = std::min(fastest, *middle);
        }
        benchmark::DoNotOptimize(tally);
        benchmark::DoNotOptimize(fastest);
    }
}
BENCHMARK(plainVerdictTally)->Unit(benchmark::kMicrosecond);

// Against one plain tallying pass over the same verdicts and runs.
const bool statisticsGoal = scrivlet::bench::addGoal({
    .name = "providers.verdict_statistics_10000",
    .benchmark = "verdictStatistics",
    .target = 7.5,
    .unit = "x",
    .floor = "plainVerdictTally",
});

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
