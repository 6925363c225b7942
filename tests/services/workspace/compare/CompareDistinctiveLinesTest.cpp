#include "services/workspace/compare/CompareDistinctiveLines.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;
const QString kGemini = u"gemini"_s;

std::map<QString, ProviderOutcome> board(const QString& claude, const QString& codex,
                                         ProviderOutcome gemini = ProviderOutcome::running())
{
    return {{kClaude, ProviderOutcome::done(claude, 1)},
            {kCodex, ProviderOutcome::done(codex, 1)},
            {kGemini, std::move(gemini)}};
}

// Worked out ahead on the worker or when asked, the lines are the same, and
// they follow the finished outputs even when these change while the worker works.
TEST(CompareDistinctiveLinesTest, TheWorkerAnswersAsTheMainThreadWouldForTheOutputsShownNow)
{
    const auto first = board(u"Claude caches the parsed config.\nshared advice for both"_s,
                             u"Codex adds a schema for the file.\nshared advice for both"_s);
    const auto second = board(u"Claude now agrees with Codex.\nClaude also logs the failure."_s,
                              u"Claude now agrees with Codex."_s);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "worked out ahead" : "worked out when asked");
        CompareDistinctiveLines lines;
        lines.follow(first, ahead);
        EXPECT_EQ(lines.linesOf(kClaude), QSet<QString>{u"Claude caches the parsed config."_s});
        EXPECT_EQ(lines.linesOf(kCodex), QSet<QString>{u"Codex adds a schema for the file."_s});
        EXPECT_TRUE(lines.linesOf(kGemini).isEmpty()) << "a running answer has none";

        // New outputs while the worker may still be on the old ones: the old answer is never shown.
        lines.follow(first, ahead);
        lines.follow(second, ahead);
        EXPECT_EQ(lines.linesOf(kClaude), QSet<QString>{u"Claude also logs the failure."_s});
        EXPECT_TRUE(lines.linesOf(kCodex).isEmpty());

        // The running answer's progress changes nothing; its end does.
        lines.follow(board(u"Claude now agrees with Codex.\nClaude also logs the failure."_s,
                           u"Claude now agrees with Codex."_s, ProviderOutcome::failed(u"timed out"_s, false)),
                     ahead);
        EXPECT_EQ(lines.linesOf(kClaude), QSet<QString>{u"Claude also logs the failure."_s});
        lines.follow(board(u"Claude now agrees with Codex.\nClaude also logs the failure."_s,
                           u"Claude now agrees with Codex."_s,
                           ProviderOutcome::done(u"Gemini: Claude also logs the failure."_s, 1)),
                     ahead);
        EXPECT_TRUE(lines.linesOf(kClaude).isEmpty()) << "Gemini now holds the line";
        EXPECT_EQ(lines.linesOf(kGemini), QSet<QString>{u"Gemini: Claude also logs the failure."_s});
    }
}

TEST(CompareDistinctiveLinesTest, NothingIsWorkedOutForFewerThanTwoFinishedOutputsOrLeftBehindAtTheEnd)
{
    {
        CompareDistinctiveLines lines;
        lines.follow({{kClaude, ProviderOutcome::done(u"Claude caches the parsed config."_s, 1)},
                      {kCodex, ProviderOutcome::running()}},
                     true);
        EXPECT_TRUE(lines.linesOf(kClaude).isEmpty()) << "nothing is distinctive alone";
    }
    // Gone while the worker has work: it is joined, and nothing reaches the gone object.
    for (int round = 0; round < 3; ++round) {
        CompareDistinctiveLines lines;
        lines.follow(board(QStringLiteral("A line only Claude gave, long enough.\n").repeated(2'000),
                           QStringLiteral("A line only Codex gave, long enough.\n").repeated(2'000)),
                     true);
        if (round == 1) {
            lines.follow({}, true);
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
