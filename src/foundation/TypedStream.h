#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QVariant>

#include <optional>

namespace scrivlet::typedstream {

// The value a typed stream of Qt's INI text holds ("@Variant(...)" in a
// Qt_4_0 stream, "@DateTime(...)" in a Qt_5_6 one), as QVariant's reader
// reads it from `bytes`. None when the stream does not read whole: a value
// or a list entry that runs out of bytes or is corrupt, a list or map that
// claims more entries than the bytes left could hold, bytes left over after
// the value, values nested deeper than kMaximumDepth, or a type not known to
// read within its bytes (a type of the GUI, a name Qt does not know). Such a
// stream is never handed to Qt's reader whole, which would make room for
// what is claimed first. Every stream Qt's own writer writes for the values
// it streams reads whole.
std::optional<QVariant> read(const QByteArray& bytes, QDataStream::Version version);

// Lists and maps nest no deeper than this; the values the app stores never nest.
inline constexpr int kMaximumDepth = 32;

} // namespace scrivlet::typedstream
