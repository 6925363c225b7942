// fuzz-corpus: user-defaults
// Fuzzes the reading of Scrivlet.conf as the user defaults read it: Qt's INI
// text past a leading byte-order mark. A file read whole keeps its promises:
// its values have a text form, the text written for them is no larger than
// the reader takes and reads whole again to the same keys as a save spells
// them, each with the value it was read with, and the text settles: what is
// read from it is written as it was.
#include "FuzzSupport.h"

#include "foundation/IniText.h"
#include "foundation/UserDefaults.h"

#include <QHash>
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

// Whether the text form gives a value back with its type: Qt writes numbers
// and Booleans as their text, and a list of other than one entry as a list of
// texts (none for an empty one), which read back as texts.
bool textKeepsType(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QStringList:
        return false;
    case QMetaType::QVariantList:
        return value.toList().size() == 1;
    default:
        return true;
    }
}

// The value `again` holds for a key read with `value`: the same, or, where
// the text form does not keep the type, one that Qt writes as the same text.
bool readsBackAs(const QString& key, const QVariant& value, const QVariant& again)
{
    if (textKeepsType(value)) {
        return again == value;
    }
    return initext::written({{key, value}}) == initext::written({{key, again}});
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
    QHash<QString, qsizetype> spellings;
    for (auto entry = read.values.cbegin(); entry != read.values.cend(); ++entry) {
        if (const QString key = keyReadBack(entry.key()); !key.isEmpty()) {
            keys.insert(key);
            ++spellings[key];
        }
    }
    const QStringList readAgain = again.values.keys();
    check(QSet<QString>(readAgain.cbegin(), readAgain.cend()) == keys);
    // A key spelled one way only is written with its own value; two
    // spellings of one key become one, with the last value.
    for (auto entry = read.values.cbegin(); entry != read.values.cend(); ++entry) {
        const QString key = keyReadBack(entry.key());
        if (!key.isEmpty() && spellings.value(key) == 1) {
            check(readsBackAs(key, entry.value(), again.values.value(key)));
        }
    }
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
