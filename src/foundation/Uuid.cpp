/*
 * Converts 128-bit identifiers between 16 raw bytes, hyphenated hexadecimal text and Qt's QUuid.
 * Both parsers hand one template a way to fetch a character, so UTF-16 and UTF-8 input follow the
 * same rules, and both text forms come from one formatter that differs only in its digit table.
 * The bytes stand in the order in which the text shows them.
 */
#include "foundation/Uuid.h"

#include <QByteArray>

namespace scrivlet {

namespace {

constexpr std::size_t kTextLength = 36;

constexpr bool isHyphenPosition(std::size_t index)
{
    // These follow from the groups 8-4-4-4-12: 8, then 8+1+4=13, 18 and 23.
    return index == 8 || index == 13 || index == 18 || index == 23;
}

// Only ASCII digits count: QChar::isDigit would also take other scripts' digits.
constexpr int hexValue(char32_t character)
{
    if (character >= U'0' && character <= U'9') {
        return static_cast<int>(character - U'0');
    }
    if (character >= U'a' && character <= U'f') {
        return static_cast<int>(character - U'a') + 10;
    }
    if (character >= U'A' && character <= U'F') {
        return static_cast<int>(character - U'A') + 10;
    }
    return -1;
}

// `at(i)` gives the i-th character as a code unit of either width.
template <typename CharAt>
std::optional<Uuid> parseText(std::size_t length, CharAt at)
{
    if (length != kTextLength) {
        return std::nullopt;
    }
    Uuid::Bytes bytes{};
    // Counts digits only, not hyphens: 36-4=32 digits fill the 16 bytes exactly, so nibble / 2
    // ends at 15.
    std::size_t nibble = 0;
    for (std::size_t index = 0; index < kTextLength; ++index) {
        const char32_t character = at(index);
        if (isHyphenPosition(index)) {
            if (character != U'-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(character);
        if (value < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is shifted up by the second: "4f" gives 0x04, then 0x4F.
        bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | value);
        ++nibble;
    }
    return Uuid(bytes);
}

QString format(const Uuid::Bytes& bytes, const char* digits)
{
    // Left uninitialised because the loop writes all 36 characters: 32 digits and 4 hyphens.
    QString text(kTextLength, Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Counted in bytes: 4 bytes are 8 digits, so the first hyphen lands at position 8.
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            *out++ = u'-';
        }
        *out++ = QLatin1Char(digits[bytes[index] >> 4]);
        *out++ = QLatin1Char(digits[bytes[index] & 0x0F]);
    }
    return text;
}

} // namespace

std::optional<Uuid> Uuid::parse(QStringView text)
{
    return parseText(static_cast<std::size_t>(text.size()),
                     [text](std::size_t index) { return char32_t(text[static_cast<qsizetype>(index)].unicode()); });
}

std::optional<Uuid> Uuid::parse(std::string_view utf8)
{
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended where char is
    // signed.
    return parseText(utf8.size(),
                     [utf8](std::size_t index) { return char32_t(static_cast<unsigned char>(utf8[index])); });
}

Uuid Uuid::generate()
{
    // QUuid draws version 4 identifiers from the system's secure generator.
    return fromQUuid(QUuid::createUuid());
}

Uuid Uuid::fromQUuid(const QUuid& uuid)
{
    // RFC 4122 order puts the most significant byte of each field first, whatever the machine's
    // byte order, so byte 0 is the first two digits of the text.
    const QByteArray rfc4122 = uuid.toRfc4122();
    Bytes bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<std::uint8_t>(rfc4122[static_cast<qsizetype>(index)]);
    }
    return Uuid(bytes);
}

QUuid Uuid::toQUuid() const
{
    return QUuid::fromRfc4122(QByteArrayView(bytes_.data(), static_cast<qsizetype>(bytes_.size())));
}

QString Uuid::upperText() const
{
    return format(bytes_, "0123456789ABCDEF");
}

QString Uuid::lowerText() const
{
    return format(bytes_, "0123456789abcdef");
}

} // namespace scrivlet
