#include "foundation/Json.h"

#include "foundation/Text.h"

#include <cmath>

namespace nlohmann {

void adl_serializer<QString>::to_json(json& target, const QString& value)
{
    target = value.toStdString();
}

void adl_serializer<QString>::from_json(const json& source, QString& value)
{
    if (!source.is_string()) {
        scrivlet::jsondetail::throwTypeError(source, "string");
    }
    value = scrivlet::readJsonText(source.get_ref<const std::string&>());
}

void adl_serializer<scrivlet::Uuid>::to_json(json& target, const scrivlet::Uuid& value)
{
    target = value.upperText().toStdString();
}

void adl_serializer<scrivlet::Uuid>::from_json(const json& source, scrivlet::Uuid& value)
{
    if (!source.is_string()) {
        scrivlet::jsondetail::throwTypeError(source, "UUID string");
    }
    const auto parsed = scrivlet::Uuid::parse(std::string_view(source.get_ref<const std::string&>()));
    if (!parsed) {
        scrivlet::jsondetail::throwTypeError(source, "UUID string");
    }
    value = *parsed;
}

void adl_serializer<scrivlet::Date>::to_json(json& target, const scrivlet::Date& value)
{
    // nlohmann would write null, which no reader of a date accepts.
    if (!value.isFinite()) {
        throw json::type_error::create(302, "a date that is not finite cannot be written", &target);
    }
    target = value.secondsSinceReferenceDate();
}

void adl_serializer<scrivlet::Date>::from_json(const json& source, scrivlet::Date& value)
{
    if (!source.is_number()) {
        scrivlet::jsondetail::throwTypeError(source, "number");
    }
    value = scrivlet::Date(source.get<double>());
}

} // namespace nlohmann

namespace scrivlet {

namespace {

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// Whether the brackets outside strings nest no deeper than kMaximumJsonDepth.
// Text that is no JSON at all is left for the parser to refuse.
bool nestsWithinBound(QByteArrayView utf8)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype at = 0; at < utf8.size(); ++at) {
        const char byte = utf8[at];
        if (inString) {
            if (byte == '\\') {
                ++at;
            } else if (byte == '"') {
                inString = false;
            }
        } else if (byte == '"') {
            inString = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > kMaximumJsonDepth) {
                return false;
            }
        } else if (byte == ']' || byte == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

namespace jsondetail {

std::optional<std::int64_t> exactNegative(double value)
{
    // -2^63 is exact as a double; anything below it does not fit.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> exactNonNegative(double value)
{
    if (!std::isfinite(value) || std::trunc(value) != value || value >= 18446744073709551616.0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

void throwTypeError(const nlohmann::json& value, std::string_view expected)
{
    throw nlohmann::json::type_error::create(
        302, "type must be " + std::string(expected) + ", but is " + value.type_name(), &value);
}

} // namespace jsondetail

QString readJsonText(std::string_view utf8)
{
    auto text = text::decodeUtf8Strictly(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    if (!text) {
        throw nlohmann::json::type_error::create(302, "type must be UTF-8 text", nullptr);
    }
    return std::move(*text);
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith(kByteOrderMark) ? bytes.sliced(kByteOrderMark.size()) : bytes;
}

std::optional<nlohmann::json> parseJson(QByteArrayView utf8)
{
    // nlohmann stops at a NUL byte as at the end of the input, which would
    // accept whatever follows it. Valid JSON never holds one. It also skips a
    // leading mark on its own, which would take a second one after the
    // reader's.
    if (utf8.contains('\0') || utf8.startsWith(kByteOrderMark) || !nestsWithinBound(utf8)) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace scrivlet
