// fuzz-corpus: user-defaults
// Fuzzes the reading of Scrivlet.conf as the user defaults read it: Qt's INI
// text past a leading byte-order mark. A file read whole keeps its promises:
// its values have a text form, the text written for them is no larger than
// the reader takes and reads whole again to the same keys in their plain
// spellings, and writing what was read again gives the same bytes.
#include "FuzzSupport.h"

#include "foundation/IniText.h"
#include "foundation/UserDefaults.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace {

using namespace scrivlet;

// "a//b/" as a save writes it: "a/b"; empty for a key of slashes alone.
QString plainKey(const QString& key)
{
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const UserDefaults::Decoded read = UserDefaults::decoded(fuzzBytes(data, size));
    if (!read.whole) {
        return 0;
    }
    const std::optional<QByteArray> written = initext::written(read.values);
    check(written.has_value());
    const std::optional<QByteArray> encoded = UserDefaults::encoded(read.values);
    check(encoded ? *encoded == *written : written->size() > UserDefaults::kMaximumFileBytes);
    if (!encoded) {
        return 0;
    }
    const UserDefaults::Decoded again = UserDefaults::decoded(*encoded);
    check(again.whole);
    QSet<QString> keys;
    for (auto entry = read.values.cbegin(); entry != read.values.cend(); ++entry) {
        if (const QString plain = plainKey(entry.key()); !plain.isEmpty()) {
            keys.insert(plain);
        }
    }
    const QStringList readAgain = again.values.keys();
    check(QSet<QString>(readAgain.cbegin(), readAgain.cend()) == keys);
    check(UserDefaults::encoded(again.values) == encoded);
    return 0;
}
