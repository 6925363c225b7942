/*
 * Checks the figures drawn from two lists: verdicts, which say which provider won a comparison,
 * and runs, which hold durations and outcomes. The helpers verdict, add and run build records with
 * fresh identifiers and a fixed time, and each test passes its own list to the functions under
 * test. Input is often added in an order other than the expected one, so a result that merely
 * follows the input fails.
 */
#include "models/providers/VerdictStatistics.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace scrivlet::verdictstats {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// A fixed time in place of the clock keeps the tests of the week's limit exact on every run.
const Date kNow(700'000'000.0);

WorkspaceVerdict verdict(std::optional<TaskKind> task, std::optional<QString> winner, bool blind = false,
                         Date createdAt = kNow)
{
    return WorkspaceVerdict{Uuid::generate(), task, std::move(winner), {}, VerdictSource::Compare, blind, createdAt};
}

// `count` verdicts of `task`, won by `winner` (none: without a winner).
void add(std::vector<WorkspaceVerdict>& list, TaskKind task, std::optional<QString> winner, int count)
{
    for (int i = 0; i < count; ++i) {
        // The winner is copied each time, since every verdict in the loop needs it.
        list.push_back(verdict(task, winner));
    }
}

ProviderRunRecord run(const QString& provider, std::int64_t ms, bool succeeded = true, Date createdAt = kNow)
{
    return ProviderRunRecord{Uuid::generate(), provider, std::nullopt, ms, succeeded, QStringLiteral("run"), createdAt};
}

// Empty input gives zero for counts and no value for choices, so nothing is divided by a total of
// zero.
TEST(VerdictStatisticsTest, NoVerdictsGiveZerosAndNothing)
{
    const std::vector<WorkspaceVerdict> none;
    EXPECT_EQ(verdictsThisWeek(none, kNow), 0);
    EXPECT_EQ(blindVerdictCount(none), 0);
    EXPECT_FALSE(topOverall(none));
    EXPECT_TRUE(taskBreakdowns(none).empty());
    EXPECT_FALSE(suggestedDefault(none, {}));
}

// A week is 7 × 86,400 = 604,800 seconds. A verdict of exactly that age is out, and one a second
// younger is in. Both results are 2 but from different rows: the week has the last two, while the
// blind count has the first and the last, whatever their age.
TEST(VerdictStatisticsTest, TheWeekEndsStrictlyAfterTheCutoffAndBlindVerdictsAreCounted)
{
    const std::vector<WorkspaceVerdict> list{
        verdict(std::nullopt, std::nullopt, true, kNow.adding(-604'800)),
        verdict(std::nullopt, std::nullopt, false, kNow.adding(-604'799)),
        verdict(std::nullopt, std::nullopt, true, kNow),
    };
    EXPECT_EQ(verdictsThisWeek(list, kNow), 2);
    EXPECT_EQ(blindVerdictCount(list), 2);
}

// Providers in the catalogue come first in its order, and the others follow by identifier. The
// input order differs from both.
TEST(VerdictStatisticsTest, TiedWinsAreOrderedByCatalogueThenID)
{
    std::vector<WorkspaceVerdict> list;
    add(list, TaskKind::Review, QStringLiteral("zeta"), 2);   // outside the catalogue
    add(list, TaskKind::Review, QStringLiteral("gemini"), 2);
    add(list, TaskKind::Review, QStringLiteral("alpha"), 2);  // outside the catalogue
    add(list, TaskKind::Review, QStringLiteral("codex"), 2);
    add(list, TaskKind::Review, std::nullopt, 3);
    // The three verdicts without a winner outnumber every provider's two, yet they do not count as
    // a leader.
    EXPECT_EQ(topOverall(list), (ProviderWins{QStringLiteral("codex"), 2}));
    const auto breakdowns = taskBreakdowns(list);
    ASSERT_EQ(breakdowns.size(), 1u);
    // Verdicts without a winner count in the total but not in the wins: 4 × 2 + 3 = 11.
    EXPECT_EQ(breakdowns[0].total, 11);
    EXPECT_EQ(breakdowns[0].wins, (std::vector<ProviderWins>{{QStringLiteral("codex"), 2}, {QStringLiteral("gemini"), 2},
                                                             {QStringLiteral("alpha"), 2}, {QStringLiteral("zeta"), 2}}));
}

// Review and Debugging both have 8 verdicts. Debugging is added first but must come second, so a
// tie does not go by the order of input.
TEST(VerdictStatisticsTest, BreakdownsGoByTotalAndEqualTotalsKeepTaskOrder)
{
    std::vector<WorkspaceVerdict> list;
    add(list, TaskKind::Debugging, QStringLiteral("claude"), 8);
    add(list, TaskKind::Docs, QStringLiteral("codex"), 9);
    add(list, TaskKind::Review, QStringLiteral("codex"), 8);
    list.push_back(verdict(std::nullopt, QStringLiteral("codex")));  // no task: in no breakdown
    std::vector<TaskKind> order;
    for (const auto& breakdown : taskBreakdowns(list)) {
        order.push_back(breakdown.task);
    }
    EXPECT_EQ(order, (std::vector<TaskKind>{TaskKind::Docs, TaskKind::Review, TaskKind::Debugging}));
    // The verdict without a task counts here: 9 + 8 + 1 = 18.
    EXPECT_EQ(topOverall(list), (ProviderWins{QStringLiteral("codex"), 18}));
}

// The share is taken of all verdicts for the task, including those without a winner. 5 of 7 is
// about 71 percent and passes; 4 of 6 is about 67 percent and fails although there are enough
// verdicts. Four wins of four fail on the count alone.
TEST(VerdictStatisticsTest, ASuggestionNeedsFiveVerdictsASeventyPercentLeaderAndANewDefault)
{
    struct Case {
        const char* name;
        int wins;
        int withoutWinner;
        // The present default for each task. It blocks a suggestion only if it names the same
        // provider as the leader.
        std::map<TaskKind, QString> excluding;
        std::optional<SuggestedDefault> expected;
    };
    const Case cases[] = {
        {"four wins", 4, 0, {}, std::nullopt},
        {"five wins", 5, 0, {}, SuggestedDefault{TaskKind::Codegen, QStringLiteral("claude"), 5, 5}},
        {"already the default", 5, 0, {{TaskKind::Codegen, QStringLiteral("claude")}}, std::nullopt},
        {"another default", 5, 0, {{TaskKind::Codegen, QStringLiteral("codex")}},
         SuggestedDefault{TaskKind::Codegen, QStringLiteral("claude"), 5, 5}},
        {"5 of 7", 5, 2, {}, SuggestedDefault{TaskKind::Codegen, QStringLiteral("claude"), 5, 7}},
        {"4 of 6", 4, 2, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkspaceVerdict> list;
        add(list, TaskKind::Codegen, QStringLiteral("claude"), c.wins);
        add(list, TaskKind::Codegen, std::nullopt, c.withoutWinner);
        EXPECT_EQ(suggestedDefault(list, c.excluding), c.expected);
    }
}

// Review has the larger total, 10, but its leader has only 50 percent. The search must go on to
// Shell with 6 of 6 and not stop at the first breakdown.
TEST(VerdictStatisticsTest, TheSuggestionFallsThroughToTheNextPassingBreakdown)
{
    std::vector<WorkspaceVerdict> list;
    add(list, TaskKind::Review, QStringLiteral("claude"), 5);
    add(list, TaskKind::Review, QStringLiteral("codex"), 5);   // largest total, no clear leader
    add(list, TaskKind::Shell, QStringLiteral("aider"), 6);
    EXPECT_EQ(suggestedDefault(list, {}), (SuggestedDefault{TaskKind::Shell, QStringLiteral("aider"), 6, 6}));
}

TEST(VerdictStatisticsTest, MediansTakeTheUpperMiddleOfSuccessfulRuns)
{
    struct Case {
        std::vector<std::int64_t> durations;
        std::optional<std::int64_t> median;
    };
    // With an even count the later of the two middle values is taken, not their mean: 100 and 300
    // give 300, not 200.
    for (const Case& c : {Case{{100, 300, 200}, 200}, Case{{100, 300}, 300}, Case{{42}, 42}, Case{{}, std::nullopt}}) {
        // If this run of 1 ms counted, 100 and 300 would have the median 100, and the empty row
        // would give 1 instead of no value.
        std::vector<ProviderRunRecord> runs{run(QStringLiteral("claude"), 1, false)};  // failures never count
        for (const auto ms : c.durations) {
            runs.push_back(run(QStringLiteral("claude"), ms));
        }
        EXPECT_EQ(medianDurationMs(runs, QStringLiteral("claude")), c.median);
    }
}

// The faster entries are there to be passed over: gemini has one sample, other is not in the
// catalogue, and the 5 ms codex run failed. That leaves aider and codex at 100 ms each, and codex
// wins although aider is listed first. Its sample count is 2, without the failed run.
TEST(VerdictStatisticsTest, TheFastestMedianNeedsTwoSamplesAndPrefersTheEarlierCatalogueEntryOnTies)
{
    std::vector<ProviderRunRecord> runs{
        run(QStringLiteral("gemini"), 50),                                                  // one sample only
        run(QStringLiteral("aider"), 100), run(QStringLiteral("aider"), 100),
        run(QStringLiteral("codex"), 100), run(QStringLiteral("codex"), 100), run(QStringLiteral("codex"), 5, false),
        run(QStringLiteral("other"), 1), run(QStringLiteral("other"), 1),                               // not in the catalogue
    };
    EXPECT_EQ(fastestMedian(runs), (FastestMedian{QStringLiteral("codex"), 100, 2}));
    // The minimum of two samples belongs to the comparison only; a single provider's median needs
    // just one.
    EXPECT_EQ(medianDurationMs(runs, QStringLiteral("gemini")), 50);
    EXPECT_FALSE(fastestMedian({run(QStringLiteral("gemini"), 50)}));
}

// The newest run is the failed one, and it stands first in the list. Skipping failures or taking
// the last entry would give a time 60 seconds too early.
TEST(VerdictStatisticsTest, LastUsedIsTheNewestRunSuccessfulOrNot)
{
    const std::vector<ProviderRunRecord> runs{run(QStringLiteral("codex"), 1, false, kNow), run(QStringLiteral("codex"), 1, true, kNow.adding(-60))};
    EXPECT_EQ(lastUsed(runs, QStringLiteral("codex")), kNow);
    EXPECT_FALSE(lastUsed(runs, QStringLiteral("claude")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::verdictstats
