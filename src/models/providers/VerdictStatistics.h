#pragma once

#include "models/providers/Provider.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Figures derived from the run and verdict log as it is in memory (newest
// first): pure functions, computed afresh on every read.
namespace scrivlet::verdictstats {

struct ProviderWins {
    QString providerID;
    std::int64_t wins = 0;
    bool operator==(const ProviderWins&) const = default;
};

struct TaskBreakdown {
    TaskKind task = TaskKind::Review;
    std::int64_t total = 0;          // verdicts of this task, with or without a winner
    std::vector<ProviderWins> wins;  // providers with at least one win, most first

    QString id() const { return rawValue(task); }
    std::optional<ProviderWins> leader() const
    {
        return wins.empty() ? std::nullopt : std::optional<ProviderWins>(wins.front());
    }
    bool operator==(const TaskBreakdown&) const = default;
};

struct FastestMedian {
    QString providerID;
    std::int64_t medianMs = 0;
    std::int64_t samples = 0;
    bool operator==(const FastestMedian&) const = default;
};

struct SuggestedDefault {
    TaskKind task = TaskKind::Review;
    QString providerID;
    std::int64_t wins = 0;
    std::int64_t total = 0;
    bool operator==(const SuggestedDefault&) const = default;
};

// Verdicts later than `now` minus seven days; one exactly at the cutoff is not.
std::int64_t verdictsThisWeek(const std::vector<WorkspaceVerdict>& verdicts, Date now);
std::int64_t blindVerdictCount(const std::vector<WorkspaceVerdict>& verdicts);

// Equal win counts are ordered by catalogue position, ids outside the
// catalogue after it, then by id, so every list and leader is fixed.
std::optional<ProviderWins> topOverall(const std::vector<WorkspaceVerdict>& verdicts);
// One per task kind with verdicts, largest total first; equal totals keep the
// task kinds' declaration order.
std::vector<TaskBreakdown> taskBreakdowns(const std::vector<WorkspaceVerdict>& verdicts);
// The first breakdown with at least 5 verdicts whose leader holds at least 70%
// of them and is not already the task's default in `excluding`.
std::optional<SuggestedDefault> suggestedDefault(const std::vector<WorkspaceVerdict>& verdicts,
                                                 const std::map<TaskKind, QString>& excluding);

// The upper middle of the provider's successful run durations.
std::optional<std::int64_t> medianDurationMs(const std::vector<ProviderRunRecord>& runs, const QString& providerID);
// The catalogue provider with the smallest median over at least 2 successful
// runs; the earlier in the catalogue among equals.
std::optional<FastestMedian> fastestMedian(const std::vector<ProviderRunRecord>& runs);
// createdAt of the provider's newest run, successful or not.
std::optional<Date> lastUsed(const std::vector<ProviderRunRecord>& runs, const QString& providerID);

} // namespace scrivlet::verdictstats
