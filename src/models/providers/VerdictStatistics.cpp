/*
 * Turns the verdict and run logs into win rankings, a suggested default tool per task, and run
 * timings. Verdicts are filtered and tallied by winCounts(), then put in a fixed order by
 * sortedWins(); topOverall() and taskBreakdowns() share that path, and suggestedDefault() builds
 * on the breakdowns. Timings go through successfulDurations() and upperMedian(). No results are
 * kept between calls, but tie-breaking and fastestMedian() depend on the order of
 * Provider::known().
 */
#include "models/providers/VerdictStatistics.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace scrivlet::verdictstats {

namespace {

constexpr double kWeekSeconds = 604'800;
constexpr std::int64_t kSuggestionMinimumTotal = 5;
constexpr double kSuggestionMinimumShare = 0.7;
constexpr std::int64_t kFastestMinimumSamples = 2;

// Catalogue position, with ids outside the catalogue after every known one.
std::size_t rank(const QString& providerID)
{
    // The largest std::size_t sorts after every real position; all unknown ids share it, which
    // leaves their order to the id.
    return Provider::catalogueIndex(providerID).value_or(std::numeric_limits<std::size_t>::max());
}

// Most wins first; ties by catalogue position, then id.
std::vector<ProviderWins> sortedWins(const std::map<QString, std::int64_t>& counts)
{
    // Wins are negated so that one ascending tuple sort puts the most wins first while position
    // and id still ascend. With codex on 3 and aider and an unknown "x" on 2, the keys are (-3, 1,
    // codex), (-2, 3, aider) and (-2, max, x), already in final order.
    std::vector<std::tuple<std::int64_t, std::size_t, QString>> keyed;
    keyed.reserve(counts.size());
    for (const auto& [id, wins] : counts) {
        keyed.emplace_back(-wins, rank(id), id);
    }
    std::ranges::sort(keyed);
    std::vector<ProviderWins> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [negativeWins, position, id] : keyed) {
        sorted.push_back({id, -negativeWins});
    }
    return sorted;
}

template <class Filter>
std::map<QString, std::int64_t> winCounts(const std::vector<WorkspaceVerdict>& verdicts, Filter include)
{
    std::map<QString, std::int64_t> counts;
    for (const WorkspaceVerdict& verdict : verdicts) {
        // A verdict without a winner adds nothing here, though it still counts in
        // TaskBreakdown::total. An id gets its entry with its first win, so no count is 0.
        if (verdict.winnerID && include(verdict)) {
            ++counts[*verdict.winnerID];
        }
    }
    return counts;
}

std::vector<std::int64_t> successfulDurations(const std::vector<ProviderRunRecord>& runs, const QString& providerID)
{
    std::vector<std::int64_t> durations;
    for (const ProviderRunRecord& run : runs) {
        if (run.succeeded && run.providerID == providerID) {
            durations.push_back(run.durationMs);
        }
    }
    return durations;
}

// Reorders the caller's vector, which is why it takes a reference to a scratch copy and not the
// log itself.
std::optional<std::int64_t> upperMedian(std::vector<std::int64_t>& durations)
{
    if (durations.empty()) {
        return std::nullopt;
    }
    // For an even count this is the higher of the two middle values, with no averaging: 10, 20,
    // 30, 40 gives index 2, so 30. The empty case must return first, as there would be no element
    // to read.
    const auto middle = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2);
    std::ranges::nth_element(durations, middle);
    return *middle;
}

} // namespace

std::int64_t verdictsThisWeek(const std::vector<WorkspaceVerdict>& verdicts, Date now)
{
    // There is no upper bound, so a verdict dated after `now` is counted too.
    const Date cutoff = now.adding(-kWeekSeconds);
    return std::ranges::count_if(verdicts, [&](const WorkspaceVerdict& verdict) { return verdict.createdAt > cutoff; });
}

std::int64_t blindVerdictCount(const std::vector<WorkspaceVerdict>& verdicts)
{
    return std::ranges::count_if(verdicts, [](const WorkspaceVerdict& verdict) { return verdict.blind; });
}

std::optional<ProviderWins> topOverall(const std::vector<WorkspaceVerdict>& verdicts)
{
    const auto sorted = sortedWins(winCounts(verdicts, [](const WorkspaceVerdict&) { return true; }));
    return sorted.empty() ? std::nullopt : std::optional<ProviderWins>(sorted.front());
}

std::vector<TaskBreakdown> taskBreakdowns(const std::vector<WorkspaceVerdict>& verdicts)
{
    std::vector<TaskBreakdown> breakdowns;
    for (const TaskKind kind : kAllTaskKinds) {
        // A verdict without a task equals no kind, so it appears in no breakdown, although
        // topOverall() counts it.
        const auto ofKind = [kind](const WorkspaceVerdict& verdict) { return verdict.task == kind; };
        const std::int64_t total = std::ranges::count_if(verdicts, ofKind);
        if (total == 0) {
            continue;
        }
        breakdowns.push_back({kind, total, sortedWins(winCounts(verdicts, ofKind))});
    }
    // The sort must be stable: the breakdowns were added in kAllTaskKinds order, and that order
    // decides between equal totals.
    std::ranges::stable_sort(breakdowns, std::ranges::greater(), &TaskBreakdown::total);
    return breakdowns;
}

std::optional<SuggestedDefault> suggestedDefault(const std::vector<WorkspaceVerdict>& verdicts,
                                                 const std::map<TaskKind, QString>& excluding)
{
    for (const TaskBreakdown& breakdown : taskBreakdowns(verdicts)) {
        const auto leader = breakdown.leader();
        // The leader is absent when none of the task's verdicts has a winner, however many there
        // are.
        if (breakdown.total < kSuggestionMinimumTotal || !leader) {
            continue;
        }
        // The share is taken of all the task's verdicts, including those without a winner. 7 wins
        // of 10 pass, as exactly 0.7 is enough; 7 of 11, about 0.64, do not.
        if (static_cast<double>(leader->wins) / static_cast<double>(breakdown.total) < kSuggestionMinimumShare) {
            continue;
        }
        const auto current = excluding.find(breakdown.task);
        // A task that already uses its leader is passed over, and the search goes on to the task
        // with the next largest total.
        if (current != excluding.end() && current->second == leader->providerID) {
            continue;
        }
        return SuggestedDefault{breakdown.task, leader->providerID, leader->wins, breakdown.total};
    }
    return std::nullopt;
}

std::optional<std::int64_t> medianDurationMs(const std::vector<ProviderRunRecord>& runs, const QString& providerID)
{
    auto durations = successfulDurations(runs, providerID);
    return upperMedian(durations);
}

std::optional<FastestMedian> fastestMedian(const std::vector<ProviderRunRecord>& runs)
{
    std::optional<FastestMedian> fastest;
    // Walks the catalogue rather than the log, so runs of an id outside it are ignored.
    for (const Provider& provider : Provider::known()) {
        auto durations = successfulDurations(runs, provider.id);
        const auto samples = static_cast<std::int64_t>(durations.size());
        const auto median = upperMedian(durations);
        if (!median || samples < kFastestMinimumSamples) {
            continue;
        }
        // Strictly less, so on equal medians the earlier catalogue entry stays.
        if (!fastest || *median < fastest->medianMs) {
            fastest = FastestMedian{provider.id, *median, samples};
        }
    }
    return fastest;
}

std::optional<Date> lastUsed(const std::vector<ProviderRunRecord>& runs, const QString& providerID)
{
    // Relies on the log being newest first: the first match is returned without comparing dates.
    for (const ProviderRunRecord& run : runs) {
        if (run.providerID == providerID) {
            return run.createdAt;
        }
    }
    return std::nullopt;
}

} // namespace scrivlet::verdictstats
