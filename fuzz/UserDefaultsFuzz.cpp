// fuzz-corpus: user-defaults
// Fuzzes the reading of Scrivlet.conf as the user defaults read it: Qt's INI
// text past a leading byte-order mark. A file read whole keeps its promises:
// its values have a text form, the text written for them is no larger than
// the reader takes and reads whole again to the same keys as a save spells
// them, and the text settles: what is read from it is written as it was.
#include "FuzzSupport.h"

#include "foundation/IniText.h"
#include "foundation/UserDefaults.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace {

using namespace scrivlet;

// The key a save writes for `key` and a later read finds: "a//b/" is
// written "a/b"; a group called general in any case is written
// "[%General]", as Qt writes it, and read back as "General". Empty for a key
// of slashes alone.
QString keyReadBack(const QString& key)
{
    QStringList parts = key.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() > 1 && parts.front().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) {
        parts.front() = QStringLiteral("General");
    }
    return parts.join(u'/');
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
        if (const QString key = keyReadBack(entry.key()); !key.isEmpty()) {
            keys.insert(key);
        }
    }
    const QStringList readAgain = again.values.keys();
    check(QSet<QString>(readAgain.cbegin(), readAgain.cend()) == keys);
    // What was written is written again as it was from then on. The first
    // write may differ: a group called general comes back as "General",
    // which moves it among the groups and may make two keys one, and Qt's
    // stream of an odd value (a date read from stray bytes) settles only
    // once it has been written.
    const std::optional<QByteArray> encodedAgain = UserDefaults::encoded(again.values);
    check(encodedAgain.has_value());
    check(UserDefaults::encoded(UserDefaults::decoded(*encodedAgain).values) == encodedAgain);
    return 0;
}
