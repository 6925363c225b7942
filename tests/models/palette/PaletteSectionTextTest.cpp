/*
 * Checks the short texts shown around a draft and its results: the draft's length, the metadata
 * line, the copy button's title and the label of an output tab. The functions under test take
 * plain values and return text or a flag, so the cases need no window or stored state.
 */
#include "models/palette/PaletteSectionText.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Leaving out the duration is different from passing 0: the first drops that part of the metadata
// line, the second shows 0.0s. The id is random and appears in none of the expected texts.
PaletteRetainedOutput output(const QString& text, std::optional<std::int64_t> durationMs = std::nullopt)
{
    PaletteRetainedOutput made;
    made.id = Uuid::generate();
    made.targetName = QStringLiteral("sonnet");
    made.text = text;
    made.durationMs = durationMs;
    return made;
}

TEST(PaletteSectionText, TheDraftCountsCharactersAndNeedsMoreThanWhiteSpace)
{
    struct Case {
        QString draft;
        QString length;
        bool canImprove;
    };
    // Length and permission are independent: tab, line feed, U+00A0 and U+2028 count as 4
    // characters but leave nothing to improve. The word stays "chars" even for a count of 1.
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("0 chars"), false},
        {QStringLiteral("   "), QStringLiteral("3 chars"), false},
        {QStringLiteral("\n\t\u00A0\u2028"), QStringLiteral("4 chars"), false},
        {QStringLiteral("  x "), QStringLiteral("4 chars"), true},
        // One family emoji of seven code points, one thumb with a skin tone.
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), QStringLiteral("1 chars"), true},
        {QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("1 chars"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        EXPECT_EQ(PaletteSectionText::draftLength(c.draft), c.length);
        EXPECT_EQ(PaletteSectionText::canImprove(c.draft), c.canImprove);
    }
}

TEST(PaletteSectionText, MetadataNamesModelDurationAndWords)
{
    struct Case {
        PaletteRetainedOutput output;
        QString metadata;
    };
    const QString words120 = QStringLiteral("word ").repeated(120);
    // The model name reported by the run takes the place of the target name "sonnet".
    PaletteRetainedOutput reported = output(QStringLiteral("a b"), 12'345);
    reported.metadata = ImprovementExecutionMetadata{};
    reported.metadata->reportedModel = QStringLiteral("gpt-5");
    // Seconds are rounded to one decimal, so 12345 ms becomes 12.3s and 999 ms becomes 1.0s. Words
    // are runs between white space: the trailing space after the 120th word adds none, and white
    // space alone gives 0.
    const std::vector<Case> cases = {
        {output(words120), QStringLiteral("sonnet \u00B7 120 words")},
        {output(words120, 2'400), QStringLiteral("sonnet \u00B7 2.4s \u00B7 120 words")},
        {reported, QStringLiteral("gpt-5 \u00B7 12.3s \u00B7 2 words")},
        {output(QStringLiteral(" \n\t "), 0), QStringLiteral("sonnet \u00B7 0.0s \u00B7 0 words")},
        {output(QString(), 999), QStringLiteral("sonnet \u00B7 1.0s \u00B7 0 words")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata.toStdString());
        EXPECT_EQ(PaletteSectionText::resultMetadata(c.output), c.metadata);
    }
}

TEST(PaletteSectionText, CopyTitleMarksWhatCannotBeKeptAndDropsReturnWhileSaving)
{
    PaletteRetainedOutput incomplete = output(QStringLiteral("partial"));
    incomplete.incomplete = true;
    PaletteRetainedOutput truncated = output(QStringLiteral("cut"));
    truncated.truncated = true;
    struct Case {
        const char* name;
        std::optional<PaletteRetainedOutput> selected;
        QString closed;
        QString open;
    };
    // A complete output of white space alone still gets the plain title; only a truly empty text,
    // an incomplete or truncated one, or no selection at all is called captured text.
    const std::vector<Case> cases = {
        {"complete", output(QStringLiteral("done")), QStringLiteral("Copy \u23CE"), QStringLiteral("Copy")},
        {"white space only", output(QStringLiteral("  ")), QStringLiteral("Copy \u23CE"), QStringLiteral("Copy")},
        {"empty", output(QString()), QStringLiteral("Copy captured text \u23CE"), QStringLiteral("Copy captured text")},
        {"incomplete", incomplete, QStringLiteral("Copy captured text \u23CE"), QStringLiteral("Copy captured text")},
        {"truncated", truncated, QStringLiteral("Copy captured text \u23CE"), QStringLiteral("Copy captured text")},
        {"none", std::nullopt, QStringLiteral("Copy captured text \u23CE"), QStringLiteral("Copy captured text")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PaletteSectionText::copyTitle(c.selected, false), c.closed);
        // The second argument tells whether the save form is open. The Return sign disappears
        // then, while the rest of the title stays the same.
        EXPECT_EQ(PaletteSectionText::copyTitle(c.selected, true), c.open);
    }
}

TEST(PaletteSectionText, OutputTabsNameTheirKey)
{
    EXPECT_EQ(PaletteSectionText::outputTab(output(QStringLiteral("x")), 1), u"sonnet Ctrl+1");
    PaletteRetainedOutput glyph = output(QStringLiteral("x"));
    // The sign U+2318 belongs to the model's name here and must survive; the key is appended after
    // it as Ctrl with the number passed in.
    glyph.targetName = QStringLiteral("\u2318model");
    EXPECT_EQ(PaletteSectionText::outputTab(glyph, 3), u"\u2318model Ctrl+3") << "the model's own text stays";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
