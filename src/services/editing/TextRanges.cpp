/*
 * Fits selections and batches of replacements to a text's length and character boundaries.
 * safeSelection repairs a bad range, while replaced refuses the whole batch if one range is bad.
 */
#include "services/editing/TextRanges.h"

#include "foundation/Text.h"

#include <algorithm>

namespace scrivlet::editing {

TextRange safeSelection(TextRange range, QStringView text)
{
    const qsizetype length = text.size();
    qsizetype start = range.location == kNotFound ? length : std::clamp<qsizetype>(range.location, 0, length);
    // With 10 units of text, a range at 8 of length 5 is cut to length 2.
    const qsizetype count = std::clamp<qsizetype>(range.length, 0, length - start);
    if (count == 0) {
        if (start < length) {
            start = text::graphemeBoundaryAtOrBefore(text, start);
        }
        return {start, 0};
    }
    const qsizetype begin = text::graphemeBoundaryAtOrBefore(text, start);
    const qsizetype end = text::graphemeBoundaryAtOrAfter(text, start + count);
    return {begin, end - begin};
}

std::optional<QString> replaced(QStringView text, std::vector<TextReplacement>& edits, BoundaryRule rule)
{
    // Working from the end keeps the earlier offsets valid while candidate changes length. Of two
    // insertions at the same place, the later listed one ends up in front.
    std::stable_sort(edits.begin(), edits.end(), [](const TextReplacement& left, const TextReplacement& right) {
        return left.range.location > right.range.location;
    });
    const qsizetype length = text.size();
    qsizetype bound = length;
    QString candidate = text.toString();
    for (const TextReplacement& edit : edits) {
        const qsizetype start = edit.range.location;
        const qsizetype count = edit.range.length;
        // Comparing count with length - start avoids overflow before the sum is formed. After an
        // edit at 4, a range at 2 may have length 2, but length 3 reaches 5 and is refused.
        if (start == kNotFound || start < 0 || start > length || count < 0 || count > length - start ||
            start + count > bound) {
            return std::nullopt;
        }
        const bool whole = rule == BoundaryRule::Grapheme
                               ? text::isGraphemeBoundary(text, start) && text::isGraphemeBoundary(text, start + count)
                               : text::isScalarBoundary(text, start) && text::isScalarBoundary(text, start + count);
        if (!whole) {
            return std::nullopt;
        }
        candidate.replace(start, count, edit.text);
        bound = start;
    }
    return candidate;
}

} // namespace scrivlet::editing
