/*
 * Keeps a sorted list of where CR LF pairs start in the text and converts positions by counting
 * the pairs before them. reset() scans the whole text; update() then rescans only the stretch
 * round an edit and shifts the later pairs, so each change must be reported once and in order.
 */
#include "components/editing/DocumentPositionMap.h"

#include <algorithm>

namespace scrivlet {

namespace {

void collectPairs(QStringView text, qsizetype begin, qsizetype end, std::vector<qsizetype>& into)
{
    for (qsizetype index = begin; index + 1 < end; ++index) {
        if (text[index] == u'\r' && text[index + 1] == u'\n') {
            into.push_back(index);
            ++index;
        }
    }
}

} // namespace

void DocumentPositionMap::reset(QStringView text)
{
    pairs_.clear();
    collectPairs(text, 0, text.size(), pairs_);
}

qsizetype DocumentPositionMap::toDocument(qsizetype textPosition) const
{
    const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), textPosition);
    // In "abc\r\nd" text positions 3 and 4 both give 3, and 5 gives 4.
    return textPosition - (before - pairs_.begin());
}

qsizetype DocumentPositionMap::toText(qsizetype documentPosition) const
{
    // Pair i stands at document position pairs_[i] - i, which only grows.
    qsizetype low = 0;
    qsizetype high = static_cast<qsizetype>(pairs_.size());
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (pairs_[middle] - middle < documentPosition) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // low is now the number of pairs that stand before the position; a position at a pair itself
    // lands on its CR.
    return documentPosition + low;
}

DocumentPositionMap::Rewrite DocumentPositionMap::update(QStringView text, qsizetype position,
                                                         qsizetype removedLength, qsizetype insertedLength)
{
    qsizetype start = position;
    if (start > 0 && text[start - 1] == u'\r') {
        --start;
    }
    qsizetype newEnd = position + insertedLength;
    qsizetype oldEnd = position + removedLength;
    if (newEnd < text.size() && text[newEnd] == u'\n') {
        ++newEnd;
        ++oldEnd;
    }
    // Must come before pairs_ changes, since the document still shows the old text.
    const Rewrite rewrite{toDocument(start), toDocument(oldEnd), start, newEnd};

    // Putting "x" between the CR and LF of "a\r\nb" replaces old [1, 3) with new [1, 4), which
    // drops the pair at 1.
    const auto first = std::lower_bound(pairs_.begin(), pairs_.end(), start);
    const auto last = std::lower_bound(first, pairs_.end(), oldEnd);
    const qsizetype shift = newEnd - oldEnd;
    std::for_each(last, pairs_.end(), [shift](qsizetype& pair) { pair += shift; });
    std::vector<qsizetype> made;
    collectPairs(text, start, newEnd, made);
    const auto at = pairs_.erase(first, last);
    pairs_.insert(at, made.begin(), made.end());
    return rewrite;
}

} // namespace scrivlet
