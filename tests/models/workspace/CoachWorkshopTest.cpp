/*
 * Checks the arithmetic and text building behind the Coach workshop on plain values. A reply's
 * score becomes a baseline, applied suggestions add their deltas to it and their additions to the
 * prompt, and the resulting numbers get a word and a signed text. The applied ids only select from
 * the suggestions, whose own order decides the result. The extreme 64-bit values show that sums
 * and signs hold at the ends of the range.
 */
#include "models/workspace/CoachWorkshop.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <limits>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace workshop;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Title and reason are the same for each suggestion built here, so two of them compare equal
// exactly when id, delta and addition do.
CoachSuggestion suggestion(const char* id, std::int64_t delta, const char* addition = "")
{
    return CoachSuggestion{QString::fromLatin1(id), QStringLiteral("Title"), QString::fromLatin1(addition),
                           QStringLiteral("Because."), delta};
}

TEST(CoachWorkshopTest, TheCoachRequestIsTheFixedInstructionThenThePromptUntouched)
{
    const QByteArray instruction = coachInstruction().toUtf8();
    // Size, start, end and line feeds are checked apart from the hash, because a hash mismatch
    // alone does not tell what changed. Any edit of the instruction has to update the size, where
    // it changes, and the hash. The size is in UTF-8 bytes.
    EXPECT_EQ(instruction.size(), 772);
    EXPECT_TRUE(instruction.startsWith("You are a prompt coach. Analyze the user prompt below"));
    EXPECT_TRUE(instruction.endsWith(" appended in order.\n\nUser prompt to coach:\n\n"));
    EXPECT_FALSE(instruction.contains('\r'));
    EXPECT_EQ(QCryptographicHash::hash(instruction, QCryptographicHash::Sha256).toHex(),
              QByteArray("62b1ccb6315986aed20e472701439114b35a6cae5c86517b8398192be3744f73"));

    // Blanks at both ends, a CR LF and a line separator: trimming or rewriting line ends would
    // each break the equality below.
    const QString prompt = QStringLiteral("  Sort\r\nthe list\u2028 ");
    EXPECT_EQ(coachExecutionPrompt(prompt), coachInstruction() + prompt) << "the prompt is not trimmed";
}

TEST(CoachWorkshopTest, TheBaselineIsTheReplyScoreWithinFiveToNinety)
{
    // Each bound is tested on itself and from outside: 4 rises to 5 and 5 stays, 90 stays and 100
    // falls to 90. The two extremes show that the limiting itself does not overflow.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 5}, {4, 5}, {5, 5}, {42, 42}, {90, 90}, {100, 90}, {kMin, 5}, {kMax, 90}, {-3, 5},
    };
    for (const auto& [reply, baseline] : cases) {
        EXPECT_EQ(baselineScore(reply), baseline) << reply;
    }
}

TEST(CoachWorkshopTest, TheProjectedScoreAddsAppliedDeltasExactlyThenSaturatesThenCaps)
{
    struct Case {
        const char* why;
        std::int64_t baseline;
        QList<CoachSuggestion> suggestions;
        QStringList applied;
        std::int64_t score;
    };
    // Names four ids even where a case has one or two suggestions; the surplus ids add nothing.
    const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // The sum must be exact before it is limited. In the overflow case 5 + 2 * kMax + 2 * kMin is
    // 5 - 2 = 3, because kMax + kMin is -1. Saturating after each step would stick at kMax, fall
    // to -1 with the first kMin and end at kMin. The cap at 98 comes last and works upwards only:
    // 90 + 25 + 25 = 140 gives 98, while 5 - 40 stays at -35.
    const std::vector<Case> cases = {
        {"nothing applied", 30, {suggestion("a", 10)}, {}, 30},
        {"only applied deltas count", 30, {suggestion("a", 10), suggestion("b", 20)}, {QStringLiteral("b")}, 50},
        {"an applied id the reply lacks adds nothing", 30, {suggestion("a", 10)}, {QStringLiteral("zz")}, 30},
        {"capped at 98", 90, {suggestion("a", 25), suggestion("b", 25)}, all, 98},
        {"no lower bound", 5, {suggestion("a", -40)}, all, -35},
        {"past the top of the range: saturates, then the cap", 90, {suggestion("a", kMax), suggestion("b", kMax)}, all,
         98},
        {"past the bottom of the range: saturates there", 5, {suggestion("a", kMin), suggestion("b", -10)}, all, kMin},
        {"exactly the bottom of the range", 0, {suggestion("a", kMin)}, {QStringLiteral("a")}, kMin},
        {"an overflow on the way is brought back by later deltas", 5,
         {suggestion("a", kMax), suggestion("b", kMax), suggestion("c", kMin), suggestion("d", kMin)}, all, 3},
        {"a negative overflow on the way likewise", 5,
         {suggestion("a", kMin), suggestion("b", kMin), suggestion("c", kMax), suggestion("d", kMax)}, all, 3},
        {"extremes that cancel", 60, {suggestion("a", kMax), suggestion("b", kMin)}, all, 59},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(projectedScore(test.baseline, test.suggestions, test.applied), test.score) << test.why;
    }
}

TEST(CoachWorkshopTest, TheCandidateTakesAdditionsInTheReplysOrderNotTheOrderApplied)
{
    const QList<CoachSuggestion> suggestions{suggestion("one", 5, "Use Python 3.12."), suggestion("two", 5, "Return JSON."),
                                             suggestion("three", 5, "Add an example [input].")};
    const QString base = QStringLiteral("Write a parser.");
    // With nothing applied the text comes back as it was, without a trailing blank.
    EXPECT_EQ(candidateText(base, suggestions, {}), base);
    // Applied as three, one but written as one, three. One blank goes before each addition, and
    // the skipped one leaves no gap.
    EXPECT_EQ(candidateText(base, suggestions, {QStringLiteral("three"), QStringLiteral("one")}),
              QStringLiteral("Write a parser. Use Python 3.12. Add an example [input]."));
    EXPECT_EQ(candidateText(base, suggestions, {QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("one")}),
              QStringLiteral("Write a parser. Use Python 3.12. Return JSON. Add an example [input]."));
}

TEST(CoachWorkshopTest, OnlyTheFirstSuggestionOfEachIDIsKept)
{
    // The first "ctx" keeps its place and its delta of 10; the later one is dropped whole, not
    // merged. "Ctx" differs in case and counts as another id.
    const QList<CoachSuggestion> kept = firstOfEachID(
        {suggestion("ctx", 10, "first"), suggestion("shape", 5), suggestion("ctx", 20, "second"), suggestion("Ctx", 7)});
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0], suggestion("ctx", 10, "first"));
    EXPECT_EQ(kept[1].id, QStringLiteral("shape"));
    EXPECT_EQ(kept[2].id, QStringLiteral("Ctx")) << "ids match exactly";
}

TEST(CoachWorkshopTest, StrengthWordsAndDeltasAreWrittenFromTheNumbers)
{
    // Pairs such as 39 and 40, 69 and 70, 89 and 90 pin both sides of each threshold. Negative
    // scores are possible because the projected score has no lower bound.
    const std::vector<std::pair<std::int64_t, const char*>> labels = {
        {kMin, "vague"}, {-5, "vague"}, {39, "vague"}, {40, "workable"}, {69, "workable"},
        {70, "sharp"},   {89, "sharp"}, {90, "surgical"}, {98, "surgical"},
    };
    for (const auto& [score, label] : labels) {
        EXPECT_EQ(strengthLabel(score), QString::fromLatin1(label)) << score;
    }
    // Zero takes a plus sign. kMin has no positive counterpart in 64 bits, so writing a minus and
    // then the negated value would not work for it.
    const std::vector<std::pair<std::int64_t, const char*>> deltas = {
        {12, "+12"}, {0, "+0"}, {-7, "-7"}, {kMax, "+9223372036854775807"}, {kMin, "-9223372036854775808"},
    };
    for (const auto& [delta, text] : deltas) {
        EXPECT_EQ(deltaText(delta), QString::fromLatin1(text)) << delta;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
