// The Compare window's words and numbers: timing and word counts, model
// attribution, titles with their keys, and the widths the layout uses.
#include "models/compare/CompareText.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Fills in only what the tests here read. The default duration serves callers that care about the
// text alone, and the incomplete and truncated flags keep their defaults until a test sets them.
PaletteRetainedOutput outputOf(QString text, std::optional<std::int64_t> durationMs = 12'345)
{
    PaletteRetainedOutput output;
    output.id = Uuid::generate();
    output.text = std::move(text);
    output.durationMs = durationMs;
    return output;
}

TEST(CompareTextTest, MetricsShowTheDurationWithinADayAndTheWords)
{
    struct Case {
        const char* name;
        std::optional<std::int64_t> durationMs;
        QString text;
        QString expected;
    };
    // A duration is shown when it lies from 0 to 86'400'000 ms, both ends included: 12'345 ms
    // becomes 12.3s, while one millisecond past the day gives "time unknown", as do a negative and
    // an absent value. Words are runs of characters between white space, so doubled spaces, tabs
    // and line breaks add none.
    const Case cases[] = {
        {"one decimal", 12'345, QStringLiteral("one two"), QStringLiteral("12.3s \u00B7 2w")},
        {"exactly a day", 86'400'000, QStringLiteral("x"), QStringLiteral("86400.0s \u00B7 1w")},
        {"past a day", 86'400'001, QStringLiteral("x"), QStringLiteral("time unknown \u00B7 1w")},
        {"negative", -1, QStringLiteral("x"), QStringLiteral("time unknown \u00B7 1w")},
        {"absent", std::nullopt, QStringLiteral("x"), QStringLiteral("time unknown \u00B7 1w")},
        {"zero", 0, QString(), QStringLiteral("0.0s \u00B7 0w")},
        {"spaces, a line break and a tab", 1'000, QStringLiteral("a  b\nc\td"), QStringLiteral("1.0s \u00B7 4w")},
        {"three words", 1'000, QStringLiteral("  one  two\n\tthree "), QStringLiteral("1.0s \u00B7 3w")},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(CompareText::metrics(outputOf(test.text, test.durationMs)), test.expected) << test.name;
    }
}

TEST(CompareTextTest, AttributionNamesTheToolAndEachModelOnlyWhereItSaysSomething)
{
    struct Case {
        const char* name;
        std::optional<QString> cli;
        bool nativeDefault;
        std::optional<QString> requested;
        std::optional<QString> reported;
        QString expected;
    };
    // The requested model is left out when the reported one is equal, as with opus. A native
    // default is always spelled out, and without a report it adds "actual model unknown"; a named
    // request without a report adds nothing. With no tool and no models, only "CLI unknown"
    // remains.
    const Case cases[] = {
        {"native default without a report", QStringLiteral("codex"), true, std::nullopt, std::nullopt,
         QStringLiteral("codex \u00B7 requested native default \u00B7 actual model unknown")},
        {"native default with a report", QStringLiteral("codex"), true, std::nullopt, QStringLiteral("o3"),
         QStringLiteral("codex \u00B7 requested native default \u00B7 reported o3")},
        {"the same model asked and reported", QStringLiteral("claude"), false, QStringLiteral("opus"),
         QStringLiteral("opus"), QStringLiteral("claude \u00B7 reported opus")},
        {"another model reported", QStringLiteral("claude"), false, QStringLiteral("opus"),
         QStringLiteral("sonnet"), QStringLiteral("claude \u00B7 requested opus \u00B7 reported sonnet")},
        {"only a requested model", QStringLiteral("grok"), false, QStringLiteral("grok-4"), std::nullopt,
         QStringLiteral("grok \u00B7 requested grok-4")},
        {"no tool named", std::nullopt, false, std::nullopt, std::nullopt, QStringLiteral("CLI unknown")},
    };
    for (const Case& test : cases) {
        ImprovementExecutionMetadata metadata;
        metadata.cli = test.cli;
        // The other cases keep the selection a new metadata object starts with, so the requested
        // model alone decides their wording.
        if (test.nativeDefault) {
            metadata.modelSelection = ImprovementModelSelection::nativeDefault();
        }
        metadata.requestedModel = test.requested;
        metadata.reportedModel = test.reported;
        EXPECT_EQ(CompareText::attribution(metadata), test.expected) << test.name;
    }
}

TEST(CompareTextTest, TitlesCountsAndKeys)
{
    const Date start(700'000'000);
    // Seconds are cut, not rounded: 12.9 gives 12. A start later than now would give a negative
    // time, which is held at 0.
    EXPECT_EQ(CompareText::elapsed(start, start.adding(12.9)), QStringLiteral("12s elapsed"));
    EXPECT_EQ(CompareText::elapsed(start, start.adding(-5)), QStringLiteral("0s elapsed")) << "a start in the future";

    // The index counts from 0 and the key from 1, so index 2 shows Ctrl+3. Passing true drops the
    // "Keep + " part, and index 3 loses its key but keeps its title.
    EXPECT_EQ(CompareText::keepTitle(false, 0), QStringLiteral("Keep + Copy Ctrl+1"));
    EXPECT_EQ(CompareText::keepTitle(true, 2), QStringLiteral("Copy Ctrl+3"));
    EXPECT_EQ(CompareText::keepTitle(false, 3), QStringLiteral("Keep + Copy")) << "no key past the third";
    // Each U+2318 sign becomes "Ctrl+", while the digits, the dash and the U+238B sign pass
    // through unchanged.
    EXPECT_EQ(CompareText::keyHint(u"\u23181\u20133 keep & copy \u00B7 \u2318D diff two \u00B7 \u238B compose"),
              QStringLiteral("Ctrl+1\u20133 keep & copy \u00B7 Ctrl+D diff two \u00B7 \u238B compose"));

    // Only exactly one run takes the singular; zero is plural.
    EXPECT_EQ(CompareText::runCount(0), QStringLiteral("0 runs"));
    EXPECT_EQ(CompareText::runCount(1), QStringLiteral("1 run"));
    EXPECT_EQ(CompareText::runCount(3), QStringLiteral("3 runs"));
    EXPECT_EQ(CompareText::runTitle(0), QStringLiteral("Run All \u00B7 Improve \u00D70"));
    EXPECT_EQ(CompareText::settled(2, 3), QStringLiteral("2 of 3 settled"));

    // Blanks count here, unlike in the word count, and the unit stays "chars" even for one.
    EXPECT_EQ(CompareText::characterCount(QString()), QStringLiteral("0 chars"));
    EXPECT_EQ(CompareText::characterCount(QStringLiteral("   ")), QStringLiteral("3 chars"));
    // Three emoji held together by two joiners make five code points and eight UTF-16 units, yet
    // the user sees one character, so the expected count is 1.
    EXPECT_EQ(CompareText::characterCount(QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467")),
              QStringLiteral("1 chars"))
        << "one emoji of several code points";

    PaletteRetainedOutput output = outputOf(QStringLiteral("text"));
    EXPECT_EQ(CompareText::copyTitle(output), QStringLiteral("Copy"));
    EXPECT_EQ(CompareText::outputWarning(output), std::nullopt);
    // The flags are set one after the other on the same output. It is still incomplete when
    // truncated is added, so the last expectation also shows that truncation wins the warning.
    output.incomplete = true;
    EXPECT_EQ(CompareText::copyTitle(output), QStringLiteral("Copy incomplete"));
    EXPECT_EQ(CompareText::outputWarning(output), QStringLiteral("Incomplete output \u00B7 cannot be kept"));
    output.truncated = true;
    EXPECT_EQ(CompareText::outputWarning(output), QStringLiteral("Truncated output \u00B7 cannot be kept"));
}

TEST(CompareTextTest, ColumnsShareTheAreaDownToThreeHundredPointsAndTheSidebarStopsAtThreeHundred)
{
    // The width is the area divided by the number of columns, but at least 300: 760 over three
    // would be about 253 and is raised to 300, while 1200 over three stays at 400. Raised columns
    // can therefore be wider together than the area.
    EXPECT_DOUBLE_EQ(CompareText::columnWidth(940, 1), 940);
    EXPECT_DOUBLE_EQ(CompareText::columnWidth(940, 2), 470);
    EXPECT_DOUBLE_EQ(CompareText::columnWidth(760, 3), 300);
    EXPECT_DOUBLE_EQ(CompareText::columnWidth(1200, 3), 400);
    EXPECT_DOUBLE_EQ(CompareText::columnWidth(940, 0), 940) << "no columns divide by one";
    // The expected widths fit 43 percent of the window, capped at 300: 600 gives 258, and 698
    // would give 300.14, so the cap already applies.
    EXPECT_DOUBLE_EQ(CompareText::sidebarWidth(600), 258);
    EXPECT_DOUBLE_EQ(CompareText::sidebarWidth(698), 300);
    EXPECT_DOUBLE_EQ(CompareText::sidebarWidth(1000), 300);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
