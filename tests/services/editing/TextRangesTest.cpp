#include "services/editing/TextRanges.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace scrivlet::editing {
namespace {

const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");  // 5 units
const QString kFlag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");                // flag of Germany, 4 units
const QString kAcute = QString::fromUtf8("e\xCC\x81");                                      // e + combining acute

std::vector<qsizetype> wholeTextBoundaries(const QString& text)
{
    std::vector<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

TEST(TextRangesTest, BoundariesFromAStretchAgreeWithTheWholeText)
{
    // Mixed text, and runs longer than the stretch search: a thousand flags in
    // a row (regional indicators pair from the start of the run) and a long
    // stretch of combining marks.
    QString text = QStringLiteral("ab\r\ncd ") + kWoman + kAcute + QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80 ");
    for (int index = 0; index < 1000; ++index) {
        text += kFlag.first(2);  // single indicators: pairs form from the start of the run
    }
    text += QStringLiteral("x") + QString(1500, QChar(0x0301)) + QStringLiteral("y\r\n") + kWoman;
    const std::vector<qsizetype> expected = wholeTextBoundaries(text);
    std::vector<qsizetype> found;
    for (qsizetype position = 0; position <= text.size(); ++position) {
        if (isGraphemeBoundary(text, position)) {
            found.push_back(position);
        }
    }
    EXPECT_EQ(found, expected);
    for (std::size_t index = 1; index + 1 < expected.size(); index += 97) {
        EXPECT_EQ(previousGraphemeBoundary(text, expected[index]), expected[index - 1]);
        EXPECT_EQ(nextGraphemeBoundary(text, expected[index]), expected[index + 1]);
        EXPECT_EQ(previousGraphemeBoundary(text, expected[index] + 1), expected[index]) << index;
    }
}

TEST(TextRangesTest, SafeSelectionClampsAndWidensToWholeCharacters)
{
    const QString text = QStringLiteral("a") + kWoman + QStringLiteral("b") + kAcute;  // a[1..6)b[7..9)
    const struct {
        TextRange in;
        TextRange out;
    } cases[] = {
        {{kNotFound, 0}, {9, 0}},   // no position: the end
        {{kNotFound, 3}, {9, 0}},
        {{-4, 2}, {0, 6}},          // clamped, then widened over the emoji
        {{7, 50}, {7, 2}},          // past the end: ends at the end
        {{2, 0}, {1, 0}},           // caret inside the surrogate pair: before the character
        {{8, 0}, {7, 0}},           // caret between e and its mark
        {{3, 1}, {1, 5}},           // inside the joined emoji: the whole emoji
        {{6, 2}, {6, 3}},
        {{9, 0}, {9, 0}},
    };
    for (const auto& probe : cases) {
        EXPECT_EQ(safeSelection(probe.in, text), probe.out) << probe.in.location << "+" << probe.in.length;
    }
}

TEST(TextRangesTest, ReplacementsApplyFromTheLastRangeOrRefuseTheWholeEdit)
{
    const QString text = QStringLiteral("a") + kWoman + QStringLiteral("b") + kAcute;  // 9 units
    const struct {
        const char* name;
        std::vector<TextReplacement> edits;
        BoundaryRule rule;
        std::optional<QString> result;
    } cases[] = {
        {"two ranges", {{{0, 1}, QStringLiteral("A")}, {{6, 1}, QStringLiteral("B\r\n")}}, BoundaryRule::Grapheme,
         QStringLiteral("A") + kWoman + QStringLiteral("B\r\n") + kAcute},
        {"two insertions at one place keep their order", {{{9, 0}, QStringLiteral("1")}, {{9, 0}, QStringLiteral("2")}},
         BoundaryRule::Grapheme, text + QStringLiteral("21")},
        {"overlap", {{{0, 3}, {}}, {{2, 5}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"past the end", {{{8, 2}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"beyond the length", {{{10, 0}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"negative start", {{{-1, 1}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"negative length", {{{2, -1}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"no position", {{{kNotFound, 0}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"huge length", {{{1, kNotFound}, {}}}, BoundaryRule::Scalar, std::nullopt},
        {"splits the emoji", {{{0, 1}, {}}, {{3, 0}, QStringLiteral("x")}}, BoundaryRule::Grapheme, std::nullopt},
        {"splits e from its mark", {{{8, 1}, {}}}, BoundaryRule::Grapheme, std::nullopt},
        {"a mark alone is a scalar", {{{8, 1}, {}}}, BoundaryRule::Scalar,
         QStringLiteral("a") + kWoman + QStringLiteral("be")},
        {"a surrogate half never is", {{{2, 0}, QStringLiteral("x")}}, BoundaryRule::Scalar, std::nullopt},
    };
    for (const auto& probe : cases) {
        std::vector<TextReplacement> edits = probe.edits;
        EXPECT_EQ(replaced(text, edits, probe.rule), probe.result) << probe.name;
    }
}

} // namespace
} // namespace scrivlet::editing
