#include "services/editing/TextRanges.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace scrivlet::editing {

namespace {

// Characters that no grapheme rule joins to a neighbour of the same kind:
// ASCII other than CR and LF, CJK ideographs, kana letters. None of them is
// an extender, joiner, prepend, regional indicator or Hangul jamo.
bool isPlain(char16_t unit)
{
    return (unit >= 0x20 && unit < 0x7F) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
           (unit >= 0x3041 && unit <= 0x3096) || (unit >= 0x30A1 && unit <= 0x30FA);
}

bool isCertainBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    return isPlain(text[position - 1].unicode()) && isPlain(text[position].unicode());
}

// How far to look for a certain boundary before analysing the whole side.
constexpr qsizetype kSearchSpan = 1024;

struct Stretch {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The stretch around [from, to] that starts and ends at certain boundaries,
// with at least one more boundary candidate on each side of the position.
Stretch stretchAround(QStringView text, qsizetype from, qsizetype to)
{
    qsizetype begin = std::max<qsizetype>(0, from - 1);
    const qsizetype beginLimit = std::max<qsizetype>(0, begin - kSearchSpan);
    while (begin > 0 && !isCertainBoundary(text, begin)) {
        --begin;
        if (begin < beginLimit) {
            begin = 0;
        }
    }
    qsizetype end = std::min(text.size(), to + 1);
    const qsizetype endLimit = std::min(text.size(), end + kSearchSpan);
    while (end < text.size() && !isCertainBoundary(text, end)) {
        ++end;
        if (end > endLimit) {
            end = text.size();
        }
    }
    return {begin, end};
}

qsizetype clamp(QStringView text, qsizetype position)
{
    return std::clamp<qsizetype>(position, 0, text.size());
}

} // namespace

bool isGraphemeBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return position == 0 || position == text.size();
    }
    if (isCertainBoundary(text, position)) {
        return true;
    }
    const Stretch stretch = stretchAround(text, position, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    return finder.isAtBoundary();
}

qsizetype previousGraphemeBoundary(QStringView text, qsizetype position)
{
    position = clamp(text, position);
    if (position == 0) {
        return 0;
    }
    const Stretch stretch = stretchAround(text, position - 1, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    const qsizetype found = finder.toPreviousBoundary();
    return found < 0 ? stretch.begin : stretch.begin + found;
}

qsizetype nextGraphemeBoundary(QStringView text, qsizetype position)
{
    position = clamp(text, position);
    if (position == text.size()) {
        return position;
    }
    const Stretch stretch = stretchAround(text, position, position + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    const qsizetype found = finder.toNextBoundary();
    return found < 0 ? stretch.end : stretch.begin + found;
}

qsizetype graphemeBoundaryAtOrBefore(QStringView text, qsizetype position)
{
    position = clamp(text, position);
    return isGraphemeBoundary(text, position) ? position : previousGraphemeBoundary(text, position);
}

qsizetype graphemeBoundaryAtOrAfter(QStringView text, qsizetype position)
{
    position = clamp(text, position);
    return isGraphemeBoundary(text, position) ? position : nextGraphemeBoundary(text, position);
}

bool isScalarBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    return !(text[position - 1].isHighSurrogate() && text[position].isLowSurrogate());
}

TextRange safeSelection(TextRange range, QStringView text)
{
    const qsizetype length = text.size();
    qsizetype start = range.location == kNotFound ? length : std::clamp<qsizetype>(range.location, 0, length);
    const qsizetype count = std::clamp<qsizetype>(range.length, 0, length - start);
    if (count == 0) {
        if (start < length) {
            start = graphemeBoundaryAtOrBefore(text, start);
        }
        return {start, 0};
    }
    const qsizetype begin = graphemeBoundaryAtOrBefore(text, start);
    const qsizetype end = graphemeBoundaryAtOrAfter(text, start + count);
    return {begin, end - begin};
}

std::optional<QString> replaced(QStringView text, std::vector<TextReplacement>& edits, BoundaryRule rule)
{
    std::stable_sort(edits.begin(), edits.end(), [](const TextReplacement& left, const TextReplacement& right) {
        return left.range.location > right.range.location;
    });
    const qsizetype length = text.size();
    qsizetype bound = length;
    QString candidate = text.toString();
    for (const TextReplacement& edit : edits) {
        const qsizetype start = edit.range.location;
        const qsizetype count = edit.range.length;
        if (start == kNotFound || start < 0 || start > length || count < 0 || count > length - start ||
            start + count > bound) {
            return std::nullopt;
        }
        const bool whole = rule == BoundaryRule::Grapheme
                               ? isGraphemeBoundary(text, start) && isGraphemeBoundary(text, start + count)
                               : isScalarBoundary(text, start) && isScalarBoundary(text, start + count);
        if (!whole) {
            return std::nullopt;
        }
        candidate.replace(start, count, edit.text);
        bound = start;
    }
    return candidate;
}

} // namespace scrivlet::editing
