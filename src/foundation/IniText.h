#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariantMap>

#include <optional>

namespace scrivlet::initext {

// Qt's INI text (the form QSettings::IniFormat reads and writes), turned into
// values and back in memory, so that reading or writing the defaults file
// needs nothing but the file itself.

// What Qt's INI reader finds in `content` (no byte-order mark in front: Qt
// takes one for text): every key with the value QSettings::value() gives for
// it; a key that value() cannot reach, spelled with a slash in front, two
// together or one at the end ("/k=1") and named by no plain spelling, has the
// value of its own line, which Qt keeps and writes back. `whole` tells
// whether every line reads as INI text as Qt writes it, which is stricter
// than Qt's own reader: a header without its "]", a line without a key, a
// quoted value still open at the end, a typed value ("@ByteArray(...)")
// without its ")" or an escape cut short is no whole line, though Qt reports
// no error for some of these. The keys of such lines that Qt would read are
// read all the same. A typed stream ("@Variant(...)", "@DateTime(...)")
// that does not read whole (typedstream::read: a value that runs out of
// bytes, a list whose entries run out or claim more than the bytes hold,
// bytes left over, deep nesting, a type not known to read within its bytes)
// is no whole line either, and no value: the next save keeps the file
// instead of writing an empty value over the user's bytes.
//
// A key and its value cost some hundred bytes where their text may take
// four: past kMaximumValues keys and list items the rest of the text is not
// read, and the text is not whole.
struct Read {
    QVariantMap values;
    bool whole = true;
};
Read read(QByteArrayView content);

// Far more than the file ever holds: a frame and a library of folders.
inline constexpr qsizetype kMaximumValues = 65'536;

// The bytes QSettings writes for these values into a new file: the same
// sections in the same order, the same escapes and quotes, but for two kinds
// of character Qt loses, written as escapes both readers read back: a U+FEFF
// that would begin the text of a value, which Qt's reader drops ("\xfeff"),
// and half of a surrogate pair, which Qt writes as "?" ("\xd800"). None when
// a value has no text form (a type that cannot be streamed).
std::optional<QByteArray> written(const QVariantMap& values);

} // namespace scrivlet::initext
