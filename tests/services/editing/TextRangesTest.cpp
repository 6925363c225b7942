/*
 * Pins down the arithmetic that keeps selections and edits on character boundaries. Offsets and
 * lengths count UTF-16 units. A selection is repaired, by clamping and then widening, so it always
 * yields a usable range; an edit is not repaired, and one bad range refuses the whole list. The
 * boundary rule decides how strict an edit is: by grapheme, or by scalar, where only surrogate
 * pairs must stay whole.
 */
#include "services/editing/TextRanges.h"

#include <gtest/gtest.h>

namespace scrivlet::editing {
namespace {
namespace SCRIVLET_FILE_LOCAL {

const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");  // 5 units
const QString kAcute = QString::fromUtf8("e\xCC\x81");                                      // e + combining acute

TEST(TextRangesTest, SafeSelectionClampsAndWidensToWholeCharacters)
{
    const QString text = QStringLiteral("a") + kWoman + QStringLiteral("b") + kAcute;  // a[1..6)b[7..9)
    // For {-4, 2} the start is clamped to 0 with the length kept, giving 0 to 2; that end lies
    // inside the emoji and moves to 6. For {6, 2} the end at 8 separates e from its mark and moves
    // to 9. A caret moves back instead of widening, so it stays empty.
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
    // Ranges refer to the original text. Working from the end, the longer text put in at 6 does
    // not shift the range at 0. The two insertions at 9 come out as 21, as if 1 went in first and
    // 2 then landed in front of it at the same offset.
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
        // A refusal is nullopt, which differs from an empty result, so a valid edit that deletes
        // everything could still be told apart.
        EXPECT_EQ(replaced(text, edits, probe.rule), probe.result) << probe.name;
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::editing
