/*
 * Cuts both texts into blocks with one scanner, then pairs the blocks by index and classes each
 * pair. Every character stays in some block, separators included, so joining a text's blocks gives
 * the text back. The counts in the summary are of blocks per side, not of rows, and the grouped
 * flag travels from the scanner to the comparison to choose its method line.
 */
#include "models/compare/ParagraphDiff.h"

#include <algorithm>

namespace scrivlet {

QString ParagraphDiff::Comparison::method() const
{
    return isSimplified ? QStringLiteral("Positional paragraph comparison \u00B7 first 255 blocks; remaining text grouped")
                        : QStringLiteral("Positional paragraph comparison");
}

// The cut is defined on UTF-8 bytes. Line feed and carriage return are single
// code units in UTF-16 as well and never occur inside another character's
// encoding in either form, so walking the QString's code units cuts at exactly
// the same places without converting 128 KiB of text first.
ParagraphDiff::Blocks ParagraphDiff::blocks(const QString& text)
{
    Blocks result;
    const qsizetype length = text.size();
    const QChar* units = text.constData();
    qsizetype start = 0;
    // The two flags remember a possible separator: a line feed seen, then at most one carriage
    // return after it. Both "\n\n" and "\n\r\n" therefore end a block, and "a\r\n\r\nb" is cut
    // into "a\r\n\r\n" and "b".
    bool lineFeed = false;
    bool carriageReturn = false;
    for (qsizetype index = 0; index < length; ++index) {
        const char16_t unit = units[index].unicode();
        if (unit == u'\n') {
            if (!lineFeed) {
                lineFeed = true;
                carriageReturn = false;
                continue;
            }
        } else if (unit == u'\r') {
            // One carriage return may stand between the line feeds. A second one, or one with no
            // line feed before it, clears the state, so "\n\r\r\n" does not cut.
            if (lineFeed && !carriageReturn) {
                carriageReturn = true;
            } else {
                lineFeed = false;
                carriageReturn = false;
            }
            continue;
        } else {
            // Any other character breaks the separator, even a space, so a line holding only
            // spaces does not count as blank.
            lineFeed = false;
            carriageReturn = false;
            continue;
        }
        // A second line feed ends the block, the separator included.
        result.texts.append(text.mid(start, index + 1 - start));
        // The state starts afresh after a cut, so extra line feeds belong to what follows:
        // "a\n\n\nb" gives "a\n\n" and "\nb", while a fourth line feed would make "\n\n" a block
        // of its own.
        start = index + 1;
        lineFeed = false;
        carriageReturn = false;
        // Grouping needs text left over: exactly 255 blocks ending in a separator stay ungrouped.
        // Otherwise the tail becomes block 256, whatever separators it contains.
        if (result.texts.size() == kBlockLimit && start < length) {
            result.texts.append(text.mid(start));
            result.grouped = true;
            return result;
        }
    }
    // The last paragraph needs no separator. An empty text gives no blocks, and a text ending in a
    // separator gets no empty block after it.
    if (start < length) {
        result.texts.append(text.mid(start));
    }
    return result;
}

ParagraphDiff::Comparison ParagraphDiff::diff(const QString& left, const QString& right)
{
    const Blocks leftBlocks = blocks(left);
    const Blocks rightBlocks = blocks(right);
    const qsizetype count = std::max(leftBlocks.texts.size(), rightBlocks.texts.size());

    Comparison comparison;
    comparison.rows.reserve(count);
    qsizetype onlyLeft = 0;
    qsizetype onlyRight = 0;
    qsizetype shared = 0;
    for (qsizetype index = 0; index < count; ++index) {
        const bool hasLeft = index < leftBlocks.texts.size();
        const bool hasRight = index < rightBlocks.texts.size();
        Row row;
        row.id = index;
        if (hasLeft && hasRight) {
            const QString& leftText = leftBlocks.texts.at(index);
            const QString& rightText = rightBlocks.texts.at(index);
            // Separators take part in the comparison, so a final "a" differs from "a\n\n" although
            // the paragraphs read the same.
            if (leftText == rightText) {
                row.left = Block{leftText, Kind::Shared};
                row.right = Block{rightText, Kind::Shared};
                ++shared;
            } else {
                row.left = Block{leftText, Kind::OnlyLeft};
                row.right = Block{rightText, Kind::OnlyRight};
                // A differing pair counts once on each side. "a\n\nb" against "a\n\nc\n\nd" gives
                // 1 only in left, 2 only in right and 1 shared.
                ++onlyLeft;
                ++onlyRight;
            }
        } else if (hasLeft) {
            row.left = Block{leftBlocks.texts.at(index), Kind::OnlyLeft};
            row.right = Block{QString(), Kind::Placeholder};
            ++onlyLeft;
        } else {
            // The index is below the longer count, so when the left side has run out the right
            // side must have a block here.
            row.left = Block{QString(), Kind::Placeholder};
            row.right = Block{rightBlocks.texts.at(index), Kind::OnlyRight};
            ++onlyRight;
        }
        comparison.rows.append(std::move(row));
    }
    comparison.summary = QStringLiteral("%1 blocks only in left \u00B7 %2 only in right \u00B7 %3 shared")
                             .arg(onlyLeft)
                             .arg(onlyRight)
                             .arg(shared);
    // One grouped side is enough, since its tail is then compared as a single block with whatever
    // stands at that position.
    comparison.isSimplified = leftBlocks.grouped || rightBlocks.grouped;
    return comparison;
}

} // namespace scrivlet
