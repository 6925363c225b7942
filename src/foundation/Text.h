#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The one place that measures, cuts, trims and folds text. Limits are UTF-8
// byte counts; "characters" are grapheme clusters; white space is Unicode's.
// Use these instead of loops of your own so every subsystem agrees.
namespace scrivlet::text {

// Unicode scalars: a surrogate pair counts one, a lone surrogate one.
qsizetype scalarCount(QStringView text);

// Bytes of the UTF-8 form, without building it. A lone surrogate counts 3, the
// size of U+FFFD that stands for it in UTF-8 (QString::toUtf8 writes a 1-byte
// '?' instead, so for such text this is an upper bound).
qsizetype utf8ByteCount(QStringView text);

// The same, and whether the text holds a NUL, in one pass over it: what a
// value is checked for before it is copied.
struct Utf8Measure {
    qsizetype bytes = 0;
    bool holdsNul = false;
};
Utf8Measure utf8Measure(QStringView text);

// The longest prefix whose UTF-8 form fits in maxBytes, cut between Unicode
// scalars (a surrogate pair is never split).
QString prefixWithinUtf8Bytes(QStringView text, qsizetype maxBytes);

// The same for text that is already UTF-8: never cuts inside a multi-byte
// sequence. A byte that cannot start a sequence counts as one of its own.
QByteArray prefixWithinUtf8Bytes(QByteArrayView utf8, qsizetype maxBytes);

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(QStringView text);

// The first `count` grapheme clusters, or all of the text when it has no more.
// Costs in proportion to the prefix, not the text, so it is cheap on large input.
QString graphemePrefix(QStringView text, qsizetype count);

// Removes Unicode white space and line breaks (categories Z*, U+0009 to U+000D
// and U+0085) from both ends. U+200B and U+FEFF are not white space.
QString trimmed(QStringView text);
bool isBlank(QStringView text);

bool containsNul(QStringView text);

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no stray continuation bytes, no sequence cut at the end.
bool isValidUtf8(QByteArrayView bytes);

// Where bytes from outside become text, decode them with one of these two,
// never QString::fromUtf8, fromStdString or fromUtf16: those drop a leading
// byte-order mark, and a text that starts with U+FEFF must come back as it was.
//
// The text of strictly valid UTF-8 bytes; none when any sequence is not UTF-8
// (overlong forms and encoded surrogates included). A leading byte-order mark
// is kept as part of the text.
std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes);
// The same for bytes that may not be UTF-8 (another program's clipboard):
// each ill-formed sequence reads as U+FFFD, everything else as it stands.
QString decodeUtf8Leniently(QByteArrayView bytes);

// Full Unicode case folding: "Straße" and "STRASSE" both fold to "strasse".
// Not locale-sensitive (no Turkish dotless i rules). Nothing else is folded.
QString caseFold(QStringView text);

// The fold for case- and diacritic-insensitive search: canonical
// decomposition, non-spacing marks dropped, full case folding, then NFC.
// Compare and search folded texts literally.
QString searchFold(QStringView text);

// `value` with `decimals` digits after the point, exactly as printf("%.*f")
// writes it in the C locale: '.' as the point, no grouping, whatever the
// process or Qt locale. Negative `decimals` counts as 0.
QString formatFixed(double value, int decimals);

// `text` as one single-quoted word of a POSIX shell command: each ' inside
// ends the quoted part, adds a double-quoted ' and opens a new one, so the
// command can be pasted into a shell unchanged.
QString shellQuoted(QStringView text);

// Grapheme-cluster boundaries. Only a stretch around the position is analysed,
// bounded by places where no rule can join two characters, so a keystroke in a
// large text stays cheap; the answers are those of analysing the whole text.
bool isGraphemeBoundary(QStringView text, qsizetype position);
qsizetype graphemeBoundaryAtOrBefore(QStringView text, qsizetype position);
qsizetype graphemeBoundaryAtOrAfter(QStringView text, qsizetype position);
// The nearest boundary strictly before (after) the position; 0 (the length) at the ends.
qsizetype previousGraphemeBoundary(QStringView text, qsizetype position);
qsizetype nextGraphemeBoundary(QStringView text, qsizetype position);

// Not between the halves of a surrogate pair.
bool isScalarBoundary(QStringView text, qsizetype position);

} // namespace scrivlet::text
