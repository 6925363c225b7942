#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// How our own value types read and write themselves with nlohmann-json. A value
// that does not fit throws nlohmann::json::type_error, like nlohmann's own
// conversions; the reader of a document catches nlohmann::json::exception (or
// uses decodeJson), so no exception leaves the subsystem that reads. Messages
// name types only, never the text of the value.
namespace nlohmann {

// UTF-8 text.
template <>
struct adl_serializer<QString> {
    static void to_json(json& target, const QString& value);
    static void from_json(const json& source, QString& value);
};

// Upper-case 36-character text. Reading takes either case and nothing looser.
template <>
struct adl_serializer<scrivlet::Uuid> {
    static void to_json(json& target, const scrivlet::Uuid& value);
    static void from_json(const json& source, scrivlet::Uuid& value);
};

// Seconds since 2001-01-01T00:00:00Z as a JSON number; reading takes any
// number, integer or not. A date that is not finite cannot be written.
template <>
struct adl_serializer<scrivlet::Date> {
    static void to_json(json& target, const scrivlet::Date& value);
    static void from_json(const json& source, scrivlet::Date& value);
};

} // namespace nlohmann

namespace scrivlet {

namespace jsondetail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t>
    && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// The whole number a JSON float is equal to, when there is one in 64 bits.
std::optional<std::int64_t> exactNegative(double value);
std::optional<std::uint64_t> exactNonNegative(double value);

[[noreturn]] void throwTypeError(const nlohmann::json& value, std::string_view expected);

} // namespace jsondetail

// Reads `value` as T, as get<T>() does, except that an integer is read only
// when it is exact: 5, 5.0 and 5e0 read as 5, while 5.5, -1 as unsigned and
// numbers out of T's range throw instead of being cut or wrapped.
template <class T>
T readValue(const nlohmann::json& value)
{
    if constexpr (jsondetail::Integer<T>) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<nlohmann::json::number_unsigned_t>();
            if (std::in_range<T>(number)) {
                return static_cast<T>(number);
            }
        } else if (value.is_number_integer()) {
            const auto number = value.get<nlohmann::json::number_integer_t>();
            if (std::in_range<T>(number)) {
                return static_cast<T>(number);
            }
        } else if (value.is_number_float()) {
            const double number = value.get<double>();
            if (number < 0) {
                if (const auto exact = jsondetail::exactNegative(number); exact && std::in_range<T>(*exact)) {
                    return static_cast<T>(*exact);
                }
            } else if (const auto exact = jsondetail::exactNonNegative(number); exact && std::in_range<T>(*exact)) {
                return static_cast<T>(*exact);
            }
        }
        jsondetail::throwTypeError(value, "a whole number in range");
    } else if constexpr (requires(T& target) { nlohmann::adl_serializer<T>::from_json(value, target); }) {
        // What get<T>() does, without its check that T can be made empty:
        // clang answers no for a record nested in a class that holds an
        // optional of it (AppSettings::PendingDraft).
        T read{};
        nlohmann::adl_serializer<T>::from_json(value, read);
        return read;
    } else {
        return value.get<T>();
    }
}

// An optional member of `object`: a missing key and null both read as absent;
// any other value must read as T. Throws when `object` is not an object.
template <class T>
std::optional<T> readOptional(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) {
        jsondetail::throwTypeError(object, "object");
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return readValue<T>(*found);
}

// Writes an optional member; an absent value leaves the key out.
template <class T>
void writeOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value)
{
    if (value) {
        object[std::string(key)] = *value;
    } else if (object.is_object()) {
        object.erase(std::string(key));
    }
}

// Reads `value` as T at a reader's boundary: nothing when it does not fit.
template <class T>
std::optional<T> decodeJson(const nlohmann::json& value)
{
    try {
        return readValue<T>(value);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The text of a JSON string or object key exactly as its bytes stand, a
// leading U+FEFF included; throws type_error when they are not UTF-8.
QString readJsonText(std::string_view utf8);

// The bytes of a document file without the one UTF-8 byte-order mark that
// an editor may put before its text, so that every scanner and parser of the
// document sees the same bytes. Each document reader calls it once, where the
// file's bytes come in; a mark anywhere else, a second one included, is left
// for the reader to refuse. Replies and requests on a pipe are not documents.
QByteArrayView withoutByteOrderMark(QByteArrayView bytes);

// Arrays and objects nested deeper than this, the outermost counted, are
// refused: no file of ours comes near it, and the parser would build every
// level of a file made of brackets before any reader could look at it.
inline constexpr int kMaximumJsonDepth = 512;

// A parsed value costs up to 90 bytes where its text may take 2, so a tree
// holds no more values than this (texts, numbers, Booleans, nulls, arrays and
// objects, the outermost counted): a few megabytes at most, whatever the
// text. No file of ours comes near it; the largest, settings.json, holds a
// few thousand.
inline constexpr qsizetype kMaximumJsonValues = 65'536;

// Parses one JSON text (UTF-8, nothing after it but white space, no comments,
// nesting no deeper than kMaximumJsonDepth, at most kMaximumJsonValues
// values); nothing when it is not valid JSON, nests deeper or holds more,
// refused before the tree outgrows that. A leading byte-order mark is
// refused: a document's reader has taken its one off already
// (withoutByteOrderMark).
std::optional<nlohmann::json> parseJson(QByteArrayView utf8);

// The same for a document whose reader takes only these members of its
// top-level object: any other member's value is checked as JSON but neither
// built nor counted, so what the reader ignores costs nothing to keep.
std::optional<nlohmann::json> parseJson(QByteArrayView utf8, std::initializer_list<std::string_view> readMembers);

// Hands the memory freed since a large document was parsed back to the
// system. The allocator keeps what a tree of small values leaves behind,
// above all on a worker thread's heap; a reader calls this once the tree is
// gone, for a document of at least a mebibyte.
void releaseMemoryAfterReading(qsizetype documentBytes);

} // namespace scrivlet
