#include "foundation/Json.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <malloc.h>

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

// nlohmann's own tree builder, with two limits: it refuses to hold more than
// kMaximumJsonValues values, and it builds nothing for a member of the
// top-level object that the reader does not take.
class BoundedTreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit BoundedTreeBuilder(std::optional<std::initializer_list<std::string_view>> readMembers)
        : readMembers_(readMembers)
    {
    }

    nlohmann::json take() { return std::move(root_); }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
    bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override
    {
        if (skipping_ > 0) {
            return true;
        }
        if (readMembers_ && open_.size() == 1
            && std::find(readMembers_->begin(), readMembers_->end(), key) == readMembers_->end()) {
            skipNext_ = true;
            return true;
        }
        member_ = &(*open_.back()->get_ptr<nlohmann::json::object_t*>())[std::move(key)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The place of the next value: the root, an array's new last element or
    // the member whose key came last.
    nlohmann::json* place()
    {
        if (open_.empty()) {
            return &root_;
        }
        if (auto* array = open_.back()->get_ptr<nlohmann::json::array_t*>()) {
            return &array->emplace_back();
        }
        return member_;
    }

    template <class Value>
    bool add(Value&& value)
    {
        if (skipping_ > 0) {
            return true;
        }
        if (std::exchange(skipNext_, false)) {
            return true;
        }
        if (++values_ > kMaximumJsonValues) {
            return false;
        }
        *place() = nlohmann::json(std::forward<Value>(value));
        return true;
    }

    bool open(nlohmann::json::value_t kind)
    {
        if (skipping_ > 0 || std::exchange(skipNext_, false)) {
            ++skipping_;
            return true;
        }
        if (++values_ > kMaximumJsonValues) {
            return false;
        }
        nlohmann::json* container = place();
        *container = nlohmann::json(kind);
        open_.push_back(container);
        return true;
    }

    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    std::optional<std::initializer_list<std::string_view>> readMembers_;
    nlohmann::json root_;
    std::vector<nlohmann::json*> open_;  // the arrays and objects being filled, innermost last
    nlohmann::json* member_ = nullptr;
    qsizetype values_ = 0;
    bool skipNext_ = false;  // the value after a key the reader does not take
    int skipping_ = 0;       // the levels open inside a value read past
};

std::optional<nlohmann::json> parseBounded(QByteArrayView utf8,
                                           std::optional<std::initializer_list<std::string_view>> readMembers)
{
    // nlohmann stops at a NUL byte as at the end of the input, which would
    // accept whatever follows it. Valid JSON never holds one. It also skips a
    // leading mark on its own, which would take a second one after the
    // reader's.
    if (utf8.contains('\0') || utf8.startsWith(kByteOrderMark) || !nestsWithinBound(utf8)) {
        return std::nullopt;
    }
    BoundedTreeBuilder builder(readMembers);
    try {
        if (!nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder)) {
            return std::nullopt;
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return builder.take();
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
    return parseBounded(utf8, std::nullopt);
}

std::optional<nlohmann::json> parseJson(QByteArrayView utf8, std::initializer_list<std::string_view> readMembers)
{
    return parseBounded(utf8, readMembers);
}

void releaseMemoryAfterReading(qsizetype documentBytes)
{
    if (documentBytes >= 1024 * 1024) {
        ::malloc_trim(0);
    }
}

} // namespace scrivlet
