#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace scrivlet {

// A 128-bit identifier. Files, names and SQLite hold it as upper-case text;
// the runtime protocol as lower-case text. Ordering is by bytes, which is also
// the order of either text form.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier, all zeros.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts only the 36-character hyphenated form (8-4-4-4-12 hexadecimal
    // digits, either case): no braces, no prefix, no white space.
    static std::optional<Uuid> parse(QStringView text);
    // The same rules over UTF-8 bytes.
    static std::optional<Uuid> parse(std::string_view utf8);

    // A random (version 4) identifier.
    static Uuid generate();

    static Uuid fromQUuid(const QUuid& uuid);
    QUuid toQUuid() const;

    const Bytes& bytes() const { return bytes_; }
    bool isNil() const { return *this == Uuid(); }

    QString upperText() const;
    QString lowerText() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

inline size_t qHash(const Uuid& uuid, size_t seed = 0) noexcept
{
    return qHashBits(uuid.bytes().data(), uuid.bytes().size(), seed);
}

} // namespace scrivlet

template <>
struct std::hash<scrivlet::Uuid> {
    std::size_t operator()(const scrivlet::Uuid& uuid) const noexcept { return scrivlet::qHash(uuid); }
};
