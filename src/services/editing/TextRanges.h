#pragma once

#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <vector>

// Positions and ranges of editable text, in UTF-16 units, and the rules that
// keep them on whole characters.
namespace scrivlet::editing {

// "No position", as a text view reports a selection it does not have.
inline constexpr qsizetype kNotFound = std::numeric_limits<qsizetype>::max();

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

struct TextReplacement {
    TextRange range;
    QString text;

    bool operator==(const TextReplacement&) const = default;
};

// A range clamped to the text and widened to whole characters; a caret inside
// a character moves to its start; a location of kNotFound means the end.
TextRange safeSelection(TextRange range, QStringView text);

enum class BoundaryRule { Scalar, Grapheme };

// The text after the replacements, applied from the last range to the first
// (a stable order), or none when any range lies outside the text, overlaps the
// one after it, or cuts a character (by `rule`). Sorts `edits` that way.
std::optional<QString> replaced(QStringView text, std::vector<TextReplacement>& edits, BoundaryRule rule);

} // namespace scrivlet::editing
