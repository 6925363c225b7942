/*
 * Checks the comparison that cuts two texts into blocks at blank lines and pairs the blocks by
 * position. One group of tests passes a text against an empty one to look at the cutting alone,
 * including the cap of 256 blocks. The other passes two real texts and looks at the kind of each
 * side of a row, the summary and the method line. Separators stay inside the blocks, so joining
 * the blocks gives the text back, and a difference in separators counts as a difference.
 */
#include "models/compare/ParagraphDiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Kind = ParagraphDiff::Kind;

// The blocks a text is cut into, read from a comparison against nothing.
QList<QString> blocksOf(const QString& text, bool* grouped = nullptr)
{
    // An empty text has no blocks, so each row's left side is one block of the given text, and the
    // simplified flag can only come from that text.
    const ParagraphDiff::Comparison comparison = ParagraphDiff::diff(text, QString());
    QList<QString> blocks;
    for (const ParagraphDiff::Row& row : comparison.rows) {
        blocks.append(row.left.text);
    }
    if (grouped) {
        *grouped = comparison.isSimplified;
    }
    return blocks;
}

// The separator goes between paragraphs and not after the last, so 255 paragraphs give 254
// complete separators and a final block without one.
QString paragraphs(int count, const QString& separator = QStringLiteral("\n\n"))
{
    QStringList parts;
    for (int index = 0; index < count; ++index) {
        parts.append(QStringLiteral("paragraph %1").arg(index));
    }
    return parts.join(separator);
}

// Spells out line feeds and returns, which would otherwise break up a failure message. Only
// messages use the result; no expectation compares it.
std::string printable(const QString& text)
{
    std::string out;
    for (const QChar unit : text) {
        if (unit == u'\n') {
            out += "LF";
        } else if (unit == u'\r') {
            out += "CR";
        } else {
            out += QString(unit).toStdString();
        }
    }
    return out;
}

struct CutCase {
    const char* name;
    QString text;
    QList<QString> blocks;
};

TEST(ParagraphDiffTest, BlocksEndAfterTheFirstBlankLineOfEveryLineBreakKind)
{
    // A block ends after two line feeds with nothing, or a single return, between them. So LF CR
    // LF cuts, but LF CR CR LF does not, and neither does a line of spaces or tabs. The search
    // starts over after each cut: five line feeds give blocks of two, two and one. A return before
    // the first line feed simply stays in the block, as in CR LF LF.
    const std::vector<CutCase> cases = {
        {"empty", u""_s, {}},
        {"one line feed", u"\n"_s, {u"\n"_s}},
        {"LF LF", u"a\n\nb"_s, {u"a\n\n"_s, u"b"_s}},
        {"trailing separator leaves no empty block", u"a\n\n"_s, {u"a\n\n"_s}},
        {"third line feed begins the next block", u"a\n\n\nb"_s, {u"a\n\n"_s, u"\nb"_s}},
        {"only line feeds", u"\n\n\n\n"_s, {u"\n\n"_s, u"\n\n"_s}},
        {"five line feeds", u"\n\n\n\n\n"_s, {u"\n\n"_s, u"\n\n"_s, u"\n"_s}},
        {"CR LF CR LF", u"a\r\n\r\nb"_s, {u"a\r\n\r\n"_s, u"b"_s}},
        {"LF CR LF", u"a\n\r\nb"_s, {u"a\n\r\n"_s, u"b"_s}},
        {"LF CR LF LF", u"a\n\r\n\nb"_s, {u"a\n\r\n"_s, u"\nb"_s}},
        {"LF CR CR LF does not separate", u"a\n\r\r\nb"_s, {u"a\n\r\r\nb"_s}},
        {"two returns reset, then a blank line", u"a\n\r\r\n\nb"_s, {u"a\n\r\r\n\n"_s, u"b"_s}},
        {"CR LF alone", u"a\r\nb"_s, {u"a\r\nb"_s}},
        {"CR CR", u"a\r\rb"_s, {u"a\r\rb"_s}},
        {"CR LF LF", u"a\r\n\nb"_s, {u"a\r\n\n"_s, u"b"_s}},
        {"a line of spaces", u"a\n \nb"_s, {u"a\n \nb"_s}},
        {"a line of tabs", u"a\n\t\t\nb"_s, {u"a\n\t\t\nb"_s}},
        {"Unicode separators are ordinary", u"a\u2028\u2028b\u2029\u2029c\u0085\u0085d\u000B\u000Be"_s,
         {u"a\u2028\u2028b\u2029\u2029c\u0085\u0085d\u000B\u000Be"_s}},
        // Code units whose low byte is a line feed or return are not one.
        {"look-alike code units", u"\u0A0A\u0A0A\u0D0A\u0D0A"_s, {u"\u0A0A\u0A0A\u0D0A\u0D0A"_s}},
        {"multi-byte text around blank lines", u"caf\u00E9 \U0001F600\n\n\u65E5\u672C\r\n\r\n\U0001F469\u200D\U0001F4BB"_s,
         {u"caf\u00E9 \U0001F600\n\n"_s, u"\u65E5\u672C\r\n\r\n"_s, u"\U0001F469\u200D\U0001F4BB"_s}},
    };
    for (const CutCase& item : cases) {
        // Starts as true, so the check below passes only if the helper has written false.
        bool grouped = true;
        EXPECT_EQ(blocksOf(item.text, &grouped), item.blocks) << item.name << ": " << printable(item.text);
        EXPECT_FALSE(grouped) << item.name;
    }
}

// The expected number of blocks, whether the text ran into the cap, and the text of the final
// block, where the remainder ends up.
struct CapCase {
    const char* name;
    QString text;
    qsizetype blocks;
    bool grouped;
    QString last;
};

TEST(ParagraphDiffTest, The256thBlockHoldsTheWholeRemainder)
{
    // The first 255 blocks are cut as usual, and whatever is left becomes the 256th unsplit. A
    // remainder sets the grouped flag even when it is a single paragraph, as with 256 paragraphs,
    // or a lone line feed. A text that ends exactly with the 255th separator leaves nothing, so it
    // has 255 blocks and no flag. For 300 paragraphs the remainder begins after the first 255 and
    // the two line feeds that follow them.
    const std::vector<CapCase> cases = {
        {"255 paragraphs", paragraphs(255), 255, false, u"paragraph 254"_s},
        {"255 paragraphs ending with a separator", paragraphs(255) + u"\n\n"_s, 255, false,
         u"paragraph 254\n\n"_s},
        {"256 paragraphs", paragraphs(256), 256, true, u"paragraph 255"_s},
        {"a remainder of one separator", paragraphs(255) + u"\n\n\n"_s, 256, true, u"\n"_s},
        {"300 paragraphs", paragraphs(300), 256, true,
         paragraphs(300).mid(paragraphs(255).size() + 2)},
        {"the remainder keeps every kind of separator", paragraphs(255, u"\r\n\r\n"_s) + u"\r\n\r\nx\n\ny\r\n\r\n"_s,
         256, true, u"x\n\ny\r\n\r\n"_s},
    };
    for (const CapCase& item : cases) {
        // Starts as the opposite of the expected value, so a flag that was never written fails the
        // check.
        bool grouped = !item.grouped;
        const QList<QString> blocks = blocksOf(item.text, &grouped);
        // Must stop the test on a mismatch, because last() needs a list that is not empty.
        ASSERT_EQ(blocks.size(), item.blocks) << item.name;
        EXPECT_EQ(grouped, item.grouped) << item.name;
        EXPECT_EQ(blocks.last(), item.last) << item.name;
        EXPECT_EQ(blocks.join(QString()), item.text) << item.name << ": the blocks are the text, unchanged";
    }
}

// Each pair in kinds describes one row, left side first. The summary counts blocks on each side,
// and placeholders are not counted.
struct DiffCase {
    const char* name;
    QString left;
    QString right;
    std::vector<std::pair<Kind, Kind>> kinds;
    QString summary;
};

TEST(ParagraphDiffTest, RowsPairBlocksByPosition)
{
    // Nothing is realigned: a block is compared only with the one at the same position. Putting X
    // in front pairs A with X, B with A and C with B, so no block is shared even though three
    // paragraphs are the same. The last block of a text has no separator, so "A" also differs from
    // "A" followed by a blank line. Text is compared without normalising, hence the two spellings
    // of the accented letter differ.
    const std::vector<DiffCase> cases = {
        {"both empty", u""_s, u""_s, {}, u"0 blocks only in left \u00B7 0 only in right \u00B7 0 shared"_s},
        {"one differing paragraph", u"A\n\nB"_s, u"A\n\nC"_s,
         {{Kind::Shared, Kind::Shared}, {Kind::OnlyLeft, Kind::OnlyRight}},
         u"1 blocks only in left \u00B7 1 only in right \u00B7 1 shared"_s},
        {"separators are part of the blocks", u"A\n\nB"_s, u"A\n\nB\n\n"_s,
         {{Kind::Shared, Kind::Shared}, {Kind::OnlyLeft, Kind::OnlyRight}},
         u"1 blocks only in left \u00B7 1 only in right \u00B7 1 shared"_s},
        {"left only", u"A"_s, u""_s, {{Kind::OnlyLeft, Kind::Placeholder}},
         u"1 blocks only in left \u00B7 0 only in right \u00B7 0 shared"_s},
        {"right longer", u"A"_s, u"A\n\nB\n\nC"_s,
         {{Kind::OnlyLeft, Kind::OnlyRight}, {Kind::Placeholder, Kind::OnlyRight}, {Kind::Placeholder, Kind::OnlyRight}},
         u"1 blocks only in left \u00B7 3 only in right \u00B7 0 shared"_s},
        {"an insertion shifts every later pair", u"A\n\nB\n\nC"_s, u"X\n\nA\n\nB\n\nC"_s,
         {{Kind::OnlyLeft, Kind::OnlyRight},
          {Kind::OnlyLeft, Kind::OnlyRight},
          {Kind::OnlyLeft, Kind::OnlyRight},
          {Kind::Placeholder, Kind::OnlyRight}},
         u"3 blocks only in left \u00B7 4 only in right \u00B7 0 shared"_s},
        {"Unicode normal forms differ", u"caf\u00E9"_s, u"cafe\u0301"_s, {{Kind::OnlyLeft, Kind::OnlyRight}},
         u"1 blocks only in left \u00B7 1 only in right \u00B7 0 shared"_s},
        {"trailing spaces differ", u"A \n\nB"_s, u"A\n\nB"_s,
         {{Kind::OnlyLeft, Kind::OnlyRight}, {Kind::Shared, Kind::Shared}},
         u"1 blocks only in left \u00B7 1 only in right \u00B7 1 shared"_s},
        {"line break kinds differ", u"A\r\n\r\nB"_s, u"A\n\nB"_s,
         {{Kind::OnlyLeft, Kind::OnlyRight}, {Kind::Shared, Kind::Shared}},
         u"1 blocks only in left \u00B7 1 only in right \u00B7 1 shared"_s},
    };
    for (const DiffCase& item : cases) {
        const ParagraphDiff::Comparison comparison = ParagraphDiff::diff(item.left, item.right);
        // Stops the test on a mismatch, since the loop reads item.kinds at every row index.
        ASSERT_EQ(comparison.rows.size(), static_cast<qsizetype>(item.kinds.size())) << item.name;
        for (qsizetype index = 0; index < comparison.rows.size(); ++index) {
            const ParagraphDiff::Row& row = comparison.rows.at(index);
            // Row ids are the positions, counted from 0.
            EXPECT_EQ(row.id, index) << item.name;
            EXPECT_EQ(row.left.kind, item.kinds.at(index).first) << item.name << " row " << index;
            EXPECT_EQ(row.right.kind, item.kinds.at(index).second) << item.name << " row " << index;
            // A placeholder only fills the shorter side and must carry no text of its own.
            if (row.left.kind == Kind::Placeholder) {
                EXPECT_TRUE(row.left.text.isEmpty()) << item.name;
            }
            if (row.right.kind == Kind::Placeholder) {
                EXPECT_TRUE(row.right.text.isEmpty()) << item.name;
            }
        }
        EXPECT_EQ(comparison.summary, item.summary) << item.name;
        EXPECT_FALSE(comparison.isSimplified) << item.name;
        EXPECT_EQ(comparison.method(), u"Positional paragraph comparison"_s) << item.name;
    }
}

TEST(ParagraphDiffTest, RowsCarryTheBlocksExactly)
{
    // The first blocks match including their CR LF separators, so both sides hold the full text as
    // shared. The trailing line feed of the second right block is too short to be a separator and
    // stays in the block.
    const ParagraphDiff::Comparison comparison = ParagraphDiff::diff(u"A\r\n\r\nB"_s, u"A\r\n\r\nC\n"_s);
    ASSERT_EQ(comparison.rows.size(), 2);
    EXPECT_EQ(comparison.rows.at(0).left, (ParagraphDiff::Block{u"A\r\n\r\n"_s, Kind::Shared}));
    EXPECT_EQ(comparison.rows.at(0).right, (ParagraphDiff::Block{u"A\r\n\r\n"_s, Kind::Shared}));
    EXPECT_EQ(comparison.rows.at(1).left, (ParagraphDiff::Block{u"B"_s, Kind::OnlyLeft}));
    EXPECT_EQ(comparison.rows.at(1).right, (ParagraphDiff::Block{u"C\n"_s, Kind::OnlyRight}));
}

TEST(ParagraphDiffTest, AGroupedSideSimplifiesTheComparison)
{
    // Run once for each side, because one grouped text is enough to simplify the result even when
    // the other side has a single block.
    for (const bool groupedLeft : {true, false}) {
        const QString longText = paragraphs(400);
        const ParagraphDiff::Comparison comparison =
            groupedLeft ? ParagraphDiff::diff(longText, u"paragraph 0"_s) : ParagraphDiff::diff(u"x"_s, longText);
        // 400 paragraphs become 255 blocks and one remainder; the short side is filled up with
        // placeholders.
        EXPECT_EQ(comparison.rows.size(), 256);
        EXPECT_TRUE(comparison.isSimplified);
        EXPECT_EQ(comparison.method(),
                  u"Positional paragraph comparison \u00B7 first 255 blocks; remaining text grouped"_s);
    }
    // Equal remainders count as one shared block, so 300 equal paragraphs are reported as 256 and
    // not 300.
    const ParagraphDiff::Comparison shared = ParagraphDiff::diff(paragraphs(300), paragraphs(300));
    EXPECT_EQ(shared.summary, u"0 blocks only in left \u00B7 0 only in right \u00B7 256 shared"_s);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
