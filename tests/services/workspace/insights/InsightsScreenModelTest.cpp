// The Insights screen's figures and texts, derived from the real verdict log
// and Workspace state on a fake clock.
#include "services/workspace/insights/InsightsScreenModel.h"

#include "services/workspace/WorkspaceScreenFixture.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::WorkspaceScreenTest;

// Verdicts and runs carry these ids, while the expected texts go through nameOf, so a test
// compares ids on the way in and display names on the way out.
const QString kClaudeID = QStringLiteral("claude");
const QString kCodexID = QStringLiteral("codex");
const QString kGeminiID = QStringLiteral("gemini");

// Ties are what tell the rounding rules apart: 1 of 8 is 12.5 and must give 13, 5 of 8 is 62.5 and
// must give 63, where rounding halves to even would give 12 and 62. A whole of zero or below
// yields 0 instead of a division, and a share can round up to 100 without being complete: 1999 of
// 2000 is 99.95.
TEST(InsightsPercent, RoundsHalvesAwayFromZeroAndIsZeroWithoutAWhole)
{
    struct Case {
        std::int64_t part;
        std::int64_t whole;
        std::int64_t percent;
    };
    const std::vector<Case> cases = {
        {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {3, 8, 38}, {5, 8, 63}, {1, 200, 1}, {8, 8, 100},
        {0, 5, 0},  {3, 0, 0},  {3, -4, 0}, {1999, 2000, 100}, {1, 2000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insightsPercent(c.part, c.whole), c.percent) << c.part << " of " << c.whole;
    }
}

// Tests fill the verdict log through record() and run(), then call open(), and only then derive
// the presentation from the state. All times hang on the fixture's clock, so an age given in
// seconds always produces the same text.
class InsightsScreenModelTest : public WorkspaceScreenTest {
protected:
    // Recorded in order, so the last one given is the newest.
    void record(std::optional<TaskKind> task, std::optional<QString> winner, QStringList losers,
                VerdictSource source = VerdictSource::Compare, double ageSeconds = 60)
    {
        // The blind flag is derived from the source, so the two cannot disagree in a test. The age
        // is subtracted from the clock's present; callers that mix ages must pass them oldest
        // first to keep the times in step with the recording order.
        verdicts->recordVerdict(WorkspaceVerdict{
            .id = Uuid::generate(), .task = task, .winnerID = std::move(winner), .loserIDs = std::move(losers),
            .source = source, .blind = source == VerdictSource::BlindTest,
            .createdAt = clock.now().adding(-ageSeconds)});
    }

    // The duration is in milliseconds and the run is stamped with the clock's present. A failed
    // run is still recorded; leaving it out of the speed figure is up to the presentation.
    void run(const QString& providerID, std::int64_t durationMs, bool succeeded = true)
    {
        verdicts->recordRun(ProviderRunRecord{Uuid::generate(), providerID, std::nullopt, durationMs, succeeded,
                                              QStringLiteral("compare"), clock.now()});
    }

    // Flattens each recent row into one string, so a single list comparison checks number, order,
    // wording, source tag and age together. Of the dot only its presence is kept: a row with a
    // colour reads "(coloured)", one without reads "(muted)".
    static QStringList sentences(const InsightsPresentation& shown)
    {
        QStringList texts;
        for (const InsightsVerdictRow& row : shown.recent) {
            texts << row.sentence + QStringLiteral(" [") + row.sourceTag + QStringLiteral("] ") + row.age
                    + (row.dotHex ? QStringLiteral(" (coloured)") : QStringLiteral(" (muted)"));
        }
        return texts;
    }
};

TEST_F(InsightsScreenModelTest, WithoutVerdictsOnlyTheEmptyStateIsShownEvenWithRuns)
{
    // Two successful runs are enough for a fastest-median card, so its absence below comes from
    // the empty verdict log and not from too few runs.
    run(kClaudeID, 900);
    run(kClaudeID, 1100);
    open();
    const InsightsPresentation shown = insightsPresentation(*state);
    EXPECT_TRUE(shown.isEmpty());
    // Comparing with a default-constructed value also catches a figure that was filled in from the
    // runs while isEmpty() still says true.
    EXPECT_EQ(shown, InsightsPresentation{});
}

TEST_F(InsightsScreenModelTest, TheStatCardsBreakdownAndRecentRowsOfAMixedLog)
{
    // Oldest first.
    record(TaskKind::Review, kClaudeID, {kCodexID}, VerdictSource::Compare, 604'800);      // not this week
    // A week is 7 × 86,400 = 604,800 seconds and an age of exactly that is already outside, so
    // this verdict, one second younger, is the oldest that counts. Its age is cut down, not
    // rounded: 6.99 days reads "6d ago".
    record(TaskKind::Review, kClaudeID, {kCodexID, kGeminiID}, VerdictSource::Compare, 604'799);
    // A tie has no winner and lists both sides as losers. It still counts in the totals, and
    // 90,000 seconds, or 25 hours, reads "yesterday".
    record(TaskKind::Review, std::nullopt, {kClaudeID, kCodexID}, VerdictSource::SplitTest, 90'000);
    // Without a task the verdict counts overall and appears among the recent rows as "General",
    // but joins no breakdown.
    record(std::nullopt, kCodexID, {kClaudeID}, VerdictSource::BlindTest, 7'300);
    // This id is outside the catalogue, so it serves as its own name. With no losers the sentence
    // keeps an empty place after "over", and 3,599 seconds is cut to 59 minutes.
    record(TaskKind::Writing, QStringLiteral("my-own-tool"), {}, VerdictSource::SplitTest, 3'599);
    record(TaskKind::Debugging, kCodexID, {kClaudeID}, VerdictSource::BlindTest, 120);
    record(TaskKind::Debugging, kClaudeID, {kGeminiID}, VerdictSource::Compare, 59);
    // The median needs sorting: 3,000 ms is the middle run as recorded, 2,000 ms the middle by
    // size, shown as "2.0s".
    run(kCodexID, 1'000);
    run(kCodexID, 3'000);
    run(kCodexID, 2'000);
    run(kClaudeID, 400);  // one run only: not counted
    // Two runs at 100 ms would beat Codex if failures counted.
    run(kGeminiID, 100, false);
    run(kGeminiID, 100, false);
    open();

    const InsightsPresentation shown = insightsPresentation(*state);
    EXPECT_EQ(shown.verdictCountText, QStringLiteral("7"));
    // Six is all seven verdicts less the one aged a full week; two is the number of blind tests.
    EXPECT_EQ(shown.weekCaption, QStringLiteral("+6 this week \u00b7 2 with labels hidden"));
    ASSERT_TRUE(shown.topOverall);
    EXPECT_EQ(shown.topOverall->name, nameOf(kClaudeID));
    EXPECT_TRUE(shown.topOverall->colorHex);
    // Claude's three wins are divided by all seven verdicts, the tie and the one without a task
    // included: 42.86 rounds to 43.
    EXPECT_EQ(shown.topOverall->caption, QStringLiteral("3 of 7 verdicts \u00b7 43%"));
    ASSERT_TRUE(shown.fastestMedian);
    EXPECT_EQ(shown.fastestMedian->name, nameOf(kCodexID));
    EXPECT_EQ(shown.fastestMedian->caption, QStringLiteral("2.0s across 3 runs"));

    // Most verdicts first; the verdict without a task is in no block.
    ASSERT_EQ(shown.breakdowns.size(), 3U);
    EXPECT_EQ(shown.breakdowns[0].title, QStringLiteral("Code review"));
    EXPECT_EQ(shown.breakdowns[0].leaderText, nameOf(kClaudeID) + QStringLiteral(" \u2014 2 of 3"));
    EXPECT_EQ(shown.breakdowns[0].countText, QStringLiteral("3 verdicts"));
    // Segments are per winner, not per verdict: Claude's two wins make one segment here, while
    // Debugging below has two because Codex and Claude won once each.
    ASSERT_EQ(shown.breakdowns[0].segments.size(), 1U);
    EXPECT_DOUBLE_EQ(shown.breakdowns[0].segments[0].fraction, 2.0 / 3.0) << "the tie's share stays empty";
    EXPECT_EQ(shown.breakdowns[1].title, QStringLiteral("Debugging"));
    EXPECT_EQ(shown.breakdowns[1].segments.size(), 2U);
    EXPECT_EQ(shown.breakdowns[2].title, QStringLiteral("Writing"));
    EXPECT_EQ(shown.breakdowns[2].leaderText, QStringLiteral("my-own-tool \u2014 1 of 1"));
    EXPECT_EQ(shown.breakdowns[2].countText, QStringLiteral("1 verdicts"));
    ASSERT_EQ(shown.breakdowns[2].segments.size(), 1U);
    EXPECT_EQ(shown.breakdowns[2].segments[0].colorHex, std::nullopt) << "outside the catalogue: muted";
    EXPECT_DOUBLE_EQ(shown.breakdowns[2].segments[0].fraction, 1.0);

    const QString claude = nameOf(kClaudeID);
    const QString codex = nameOf(kCodexID);
    const QString gemini = nameOf(kGeminiID);
    EXPECT_EQ(sentences(shown),
              QStringList({
                  claude + QStringLiteral(" over ") + gemini + QStringLiteral(" \u2014 Debugging [compare] just now (coloured)"),
                  codex + QStringLiteral(" over ") + claude + QStringLiteral(" \u2014 Debugging [labels hidden] 2m ago (coloured)"),
                  QStringLiteral("my-own-tool over  \u2014 Writing [split test] 59m ago (muted)"),
                  codex + QStringLiteral(" over ") + claude + QStringLiteral(" \u2014 General [labels hidden] 2h ago (coloured)"),
                  QStringLiteral("Tie \u2014 ") + claude + QStringLiteral(" vs ") + codex
                      + QStringLiteral(" [split test] yesterday (muted)"),
                  claude + QStringLiteral(" over ") + codex + QStringLiteral(", ") + gemini
                      + QStringLiteral(" \u2014 Code review [compare] 6d ago (coloured)"),
              }))
        << "the six newest of seven";
    EXPECT_EQ(shown.suggestion, std::nullopt);
}

TEST_F(InsightsScreenModelTest, AllTiesLeaveTheTopCardEmptyAndEveryBarBare)
{
    // Each tie raises the verdict count and creates the Shell block, but gives nobody a win, so
    // there is neither a leader nor a segment to draw.
    for (int i = 0; i < 3; ++i) {
        record(TaskKind::Shell, std::nullopt, {kClaudeID, kCodexID});
    }
    run(kClaudeID, 500);
    open();
    const InsightsPresentation shown = insightsPresentation(*state);
    EXPECT_EQ(shown.verdictCountText, QStringLiteral("3"));
    EXPECT_EQ(shown.topOverall, std::nullopt);
    EXPECT_EQ(shown.fastestMedian, std::nullopt) << "fewer than two successful runs";
    ASSERT_EQ(shown.breakdowns.size(), 1U);
    EXPECT_EQ(shown.breakdowns[0].leaderText, std::nullopt);
    EXPECT_TRUE(shown.breakdowns[0].segments.empty());
    for (const InsightsVerdictRow& row : shown.recent) {
        EXPECT_EQ(row.dotHex, std::nullopt);
    }
}

TEST_F(InsightsScreenModelTest, TheSuggestionIsWordedAndGoesOnceDismissed)
{
    // Gemini wins five and Claude the sixth, which is also the newest, so the suggestion must
    // follow the tally and not the latest verdict. 5 of 6 is 83.3, shown as 83%.
    for (int i = 0; i < 5; ++i) {
        record(TaskKind::Debugging, kGeminiID, {kClaudeID});
    }
    record(TaskKind::Debugging, kClaudeID, {kGeminiID});
    open();
    const InsightsPresentation shown = insightsPresentation(*state);
    ASSERT_TRUE(shown.suggestion);
    EXPECT_EQ(shown.suggestion->providerName, nameOf(kGeminiID));
    EXPECT_EQ(shown.suggestion->rest, QStringLiteral(" for Debugging 5 of 6 times \u2014 make it the default?"));
    EXPECT_EQ(shown.topOverall->caption, QStringLiteral("5 of 6 verdicts \u00b7 83%"));
    // The dismissal changes the state, not the presentation already taken, so the check has to
    // derive a new one.
    state->taskDefaults().dismissSuggestion();
    EXPECT_EQ(insightsPresentation(*state).suggestion, std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
