/*
 * Carries settings entries with unknown keys through a rewrite without changing them, down to the
 * exact value of their numbers. JSONNumbers scans raw bytes and maps each number's key path to a
 * canonical text, which avoids the rounding of a parsed double. RetainedSettingsKeys picks out the
 * unknown top-level entries, merges them into newly encoded settings, writes the result and reads
 * those bytes back to compare values and numbers. A mismatch or a value that cannot be written
 * ends in the error thrown by unrepresentable().
 */
#include "models/settings/JSONNumbers.h"

#include "models/settings/AppSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace scrivlet {

namespace {

// Being noreturn, it can end a branch without a return after it. canonicalNumber relies on this
// when it dereferences an optional right after the check.
[[noreturn]] void unrepresentable()
{
    throw StorageIssueError{StorageIssue{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue}};
}

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isJSONDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

// A signed decimal 64-bit integer with at most one leading "+" or "-";
// nothing for an empty, malformed or out-of-range text.
std::optional<std::int64_t> signedInteger(std::string_view text)
{
    size_t firstDigit = 0;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);  // from_chars takes "-" only, and "+-1" is no number
    } else if (!text.empty() && text.front() == '-') {
        firstDigit = 1;
    }
    // Refuses an empty text and a lone sign. "+-1" has become "-1" by now with firstDigit still 0,
    // so it fails here, although from_chars would accept it.
    if (text.size() <= firstDigit || !isJSONDigit(text[firstDigit])) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must reach the last byte: from_chars reads 12 from "12x" and reports no error. A
    // number outside 64 bits sets the error instead.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Empty pieces are kept, so "1e" gives "1" and "", and an empty text gives one empty piece;
// front() on the result is therefore valid. The pieces are views into the text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

bool startsWith(const JSONNumbers::KeyPath& path, const JSONNumbers::KeyPath& prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Exact comparison of two JSON numbers of any representation. A float equals
// an integer only when it is that very whole number.
bool sameNumber(const nlohmann::json& left, const nlohmann::json& right)
{
    using json = nlohmann::json;
    if (left.is_number_float() && right.is_number_float()) {
        return left.get<double>() == right.get<double>();
    }
    if (right.is_number_float()) {
        // Puts the float on the left. Two floats have already returned above, so the swap cannot
        // repeat.
        return sameNumber(right, left);
    }
    if (left.is_number_float()) {
        const double value = left.get<double>();
        // An infinity, a NaN or a fraction equals no integer, and must be gone before the casts
        // below.
        if (!std::isfinite(value) || std::trunc(value) != value) {
            return false;
        }
        // The limits are 2^64 here and 2^63 below, both exclusive, because casting a double
        // outside the target's range is undefined. The largest integers have no double of their
        // own and would round up to these limits. The lower limit, -2^63, is exact and so is
        // included.
        if (right.is_number_unsigned()) {
            return value >= 0 && value < 18446744073709551616.0
                && static_cast<std::uint64_t>(value) == right.get<json::number_unsigned_t>();
        }
        return value >= -9223372036854775808.0 && value < 9223372036854775808.0
            && static_cast<std::int64_t>(value) == right.get<json::number_integer_t>();
    }
    if (left.is_number_unsigned() && right.is_number_unsigned()) {
        return left.get<json::number_unsigned_t>() == right.get<json::number_unsigned_t>();
    }
    if (left.is_number_unsigned()) {
        return sameNumber(right, left);
    }
    const auto signedValue = left.get<json::number_integer_t>();
    if (right.is_number_unsigned()) {
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
        return signedValue >= 0
            && static_cast<std::uint64_t>(signedValue) == right.get<json::number_unsigned_t>();
    }
    return signedValue == right.get<json::number_integer_t>();
}

// Values nested beyond kMaximumDepth count as unequal even when identical, which bounds the
// recursion. Numbers are compared before the type test, because nlohmann keeps signed, unsigned
// and float numbers as separate types, and 5 must still match 5.0.
bool sameValueAt(const nlohmann::json& left, const nlohmann::json& right, qsizetype depth)
{
    if (depth > JSONNumbers::kMaximumDepth) {
        return false;
    }
    if (left.is_number() && right.is_number()) {
        return sameNumber(left, right);
    }
    if (left.type() != right.type()) {
        return false;
    }
    switch (left.type()) {
    case nlohmann::json::value_t::null:
        return true;
    case nlohmann::json::value_t::boolean:
        return left.get<bool>() == right.get<bool>();
    case nlohmann::json::value_t::string:
        return left.get_ref<const std::string&>() == right.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
        if (left.size() != right.size()) {
            return false;
        }
        for (size_t index = 0; index < left.size(); ++index) {
            if (!sameValueAt(left[index], right[index], depth + 1)) {
                return false;
            }
        }
        return true;
    }
    case nlohmann::json::value_t::object: {
        if (left.size() != right.size()) {
            return false;
        }
        // Both are maps ordered by key, so the members pair up in order.
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l.key() != r.key() || !sameValueAt(l.value(), r.value(), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    case nlohmann::json::value_t::binary:
        return left == right;
    default:
        return false;  // discarded values never compare equal
    }
}

// Only finite numbers and values that nest within the bound can be written:
// nlohmann would print null for a number that is not finite.
bool writable(const nlohmann::json& value, qsizetype depth)
{
    if (depth > JSONNumbers::kMaximumDepth) {
        return false;
    }
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        // Iterating an nlohmann object yields its member values, so one lambda serves arrays and
        // objects alike.
        return std::all_of(value.begin(), value.end(),
                           [depth](const nlohmann::json& element) { return writable(element, depth + 1); });
    }
    return !value.is_discarded();
}

} // namespace

// Scans a single value and does not look at bytes after it; empty input gives an empty table. The
// scanner checks only what it needs to find its way, so a caller that wants the grammar checked
// has to parse the bytes too, as check() does.
JSONNumbers::Values JSONNumbers::read(QByteArrayView bytes)
{
    JSONNumbers scanner(bytes);
    scanner.value();
    return std::move(scanner.values_);
}

void JSONNumbers::whitespace()
{
    while (index_ < bytes_.size() && isBlank(bytes_[index_])) {
        ++index_;
    }
}

// Expects index_ on the opening quote and leaves it just past the closing one. Bytes that end
// before a closing quote throw.
std::string JSONNumbers::string()
{
    const qsizetype opening = index_;
    qsizetype position = index_ + 1;
    for (;;) {
        if (position >= bytes_.size()) {
            unrepresentable();
        }
        const char byte = bytes_[position];
        // The escaped byte is skipped with its backslash, so an escaped quote does not end the
        // string.
        if (byte == '\\') {
            position += 2;
        } else if (byte == '"') {
            break;
        } else {
            ++position;
        }
    }
    index_ = position + 1;
    // Both quotes included: one JSON string value, escapes resolved by the
    // same parser that accepted the document. Its parse_error goes out as is.
    const QByteArrayView quoted = bytes_.sliced(opening, position + 1 - opening);
    const nlohmann::json decoded = nlohmann::json::parse(quoted.begin(), quoted.end());
    if (!decoded.is_string()) {
        unrepresentable();  // only reachable on bytes no parser accepted
    }
    return decoded.get<std::string>();
}

void JSONNumbers::record(std::string canonical)
{
    const auto found = values_.find(path_);
    if (found != values_.end()) {
        found->second = std::move(canonical);
        return;
    }
    // The limit counts path components over the whole table, not entries, since deep documents
    // repeat long paths: a number at a/0/1 costs three. Overwriting an entry above costs nothing,
    // and forgetBelowPath gives back what it erases.
    if (recordedComponents_ + static_cast<qsizetype>(path_.size()) > kMaximumRecordedComponents) {
        unrepresentable();
    }
    recordedComponents_ += static_cast<qsizetype>(path_.size());
    values_.emplace(path_, std::move(canonical));
}

void JSONNumbers::forgetBelowPath()
{
    // A parser keeps the last of two members with one key; so must the table,
    // or the numbers of the replaced value would linger and never match a
    // rewrite of the document.
    auto entry = values_.lower_bound(path_);
    while (entry != values_.end() && startsWith(entry->first, path_)) {
        recordedComponents_ -= static_cast<qsizetype>(entry->first.size());
        entry = values_.erase(entry);
    }
}

// Reads the value at index_ and recurses into arrays and objects, with path_ holding the keys and
// positions that lead to it. Each push is paired with a pop, so siblings start from the same
// parent path. Running out of bytes between tokens ends the scan quietly.
void JSONNumbers::value()
{
    whitespace();
    if (index_ >= bytes_.size()) {
        return;
    }
    // The root has depth 0, as in writable() and sameValueAt(), so all three refuse at the same
    // nesting.
    if (static_cast<qsizetype>(path_.size()) > kMaximumDepth) {
        unrepresentable();
    }
    const char first = bytes_[index_];
    if (first == '"') {
        string();  // numbers inside texts are never recorded
        return;
    }
    if (first == '[') {
        ++index_;
        whitespace();
        if (index_ < bytes_.size() && bytes_[index_] == ']') {
            ++index_;
            return;
        }
        for (std::uint64_t position = 0;; ++position) {
            // Positions are stored as decimal text, so {"a":[5,6]} records a/0 and a/1.
            path_.push_back(std::to_string(position));
            value();
            path_.pop_back();
            whitespace();
            if (index_ >= bytes_.size()) {
                return;
            }
            // A closing bracket ends the array; another byte here is taken for the comma.
            if (bytes_[index_++] == ']') {
                return;
            }
        }
    }
    if (first == '{') {
        ++index_;
        whitespace();
        if (index_ < bytes_.size() && bytes_[index_] == '}') {
            ++index_;
            return;
        }
        for (;;) {
            if (index_ >= bytes_.size()) {
                return;
            }
            // The key arrives with its escapes resolved, so two spellings of one key give the same
            // path and the later member replaces the earlier one.
            path_.push_back(string());
            whitespace();
            if (index_ < bytes_.size()) {
                ++index_;  // the colon
            }
            // Must come after the key is pushed and before the value is read; any later, it would
            // erase the new value's own numbers.
            forgetBelowPath();
            value();
            path_.pop_back();
            whitespace();
            if (index_ >= bytes_.size()) {
                return;
            }
            if (bytes_[index_++] == '}') {
                return;
            }
            whitespace();
        }
    }
    // A bare token: a number, true, false or null.
    const qsizetype start = index_;
    while (index_ < bytes_.size()) {
        const char byte = bytes_[index_];
        if (isBlank(byte) || byte == ',' || byte == ']' || byte == '}') {
            break;
        }
        ++index_;
    }
    if (first == '-' || isJSONDigit(first)) {
        record(canonicalNumber(std::string_view(bytes_.data() + start, static_cast<size_t>(index_ - start))));
    }
}

// Reduces a number to a sign, digits without outer zeros and a power of ten, all on text, so equal
// values get equal results however they were spelled. For "-1.50E3" the digits are 150; dropping
// one trailing zero leaves 15, the scale is 1 - 2 + 3 = 2, and the result is "-15e2".
std::string JSONNumbers::canonicalNumber(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char byte) { return byte == 'E' ? 'e' : byte; });

    // More than one exponent mark is no number at all.
    const std::vector<std::string_view> pieces = split(lowered, 'e');
    if (pieces.size() > 2) {
        unrepresentable();
    }
    std::string_view mantissa = pieces.front();
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) {
        mantissa.remove_prefix(1);
    }
    // One or more digits, then at most one full stop with digits after it.
    const size_t stop = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, stop);
    const std::string_view fraction = stop == std::string_view::npos ? std::string_view() : mantissa.substr(stop + 1);
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), isJSONDigit)
        || !std::all_of(fraction.begin(), fraction.end(), isJSONDigit)) {
        unrepresentable();
    }

    std::string digits = std::string(whole) + std::string(fraction);
    const size_t firstSignificant = digits.find_first_not_of('0');
    // Zero is settled before the exponent is read, so an exponent too large for 64 bits does not
    // matter here.
    if (firstSignificant == std::string::npos) {
        return "0";  // every zero, whatever its sign or exponent
    }
    digits.erase(0, firstSignificant);

    std::int64_t exponent = 0;
    if (pieces.size() == 2) {
        const auto read = signedInteger(pieces[1]);
        if (!read) {
            unrepresentable();
        }
        exponent = *read;
    }

    // The digits now start with a non-zero one, so the search is sure to find something.
    const size_t lastSignificant = digits.find_last_not_of('0');
    const auto trailingZeros = static_cast<std::int64_t>(digits.size() - lastSignificant - 1);
    digits.erase(lastSignificant + 1);

    std::int64_t scale = 0;
    // Signed overflow is undefined, hence the checked built-ins. "10e9223372036854775807" has one
    // trailing zero, and adding that to the exponent overflows, so it throws.
    if (__builtin_sub_overflow(trailingZeros, static_cast<std::int64_t>(fraction.size()), &scale)
        || __builtin_add_overflow(scale, exponent, &scale)) {
        unrepresentable();
    }
    return (negative ? "-" : "") + digits + "e" + std::to_string(scale);
}

// Expects the form canonicalNumber gives. Trailing zeros have already moved into the exponent
// there, so a number is whole exactly when its exponent is not negative: 1500 is "15e2" and
// passes, 1.50 is "15e-1" and fails.
bool JSONNumbers::isPositiveInteger(std::string_view canonical)
{
    if (canonical == "0" || (!canonical.empty() && canonical.front() == '-')) {
        return false;
    }
    std::vector<std::string_view> pieces = split(canonical, 'e');
    std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
    if (pieces.size() != 2) {
        return false;
    }
    const auto exponent = signedInteger(pieces[1]);
    return exponent && *exponent >= 0;
}

bool RetainedSettingsKeys::isKnownKey(std::string_view key)
{
    return AppSettings::codingKey(key).has_value();
}

// Only top-level keys are examined, so an unknown key inside a known setting is not collected. A
// document that is no object gives an empty result.
RetainedSettingsKeys::Values RetainedSettingsKeys::unknownEntries(const nlohmann::json& document)
{
    Values entries;
    if (!document.is_object()) {
        return entries;
    }
    for (auto entry = document.begin(); entry != document.end(); ++entry) {
        if (!isKnownKey(entry.key())) {
            entries.emplace(entry.key(), entry.value());
        }
    }
    return entries;
}

JSONNumbers::Values RetainedSettingsKeys::unknownNumbers(const JSONNumbers::Values& numbers)
{
    JSONNumbers::Values unknown;
    for (const auto& [path, canonical] : numbers) {
        // The first component is the top-level key, so every number beneath an unknown entry goes
        // with it. A document that is one bare number has an empty path, which must be ruled out
        // before front().
        if (!path.empty() && !isKnownKey(path.front())) {
            // The source is walked in key order, so each entry belongs at the end and the hint
            // spares a search.
            unknown.emplace_hint(unknown.end(), path, canonical);
        }
    }
    return unknown;
}

nlohmann::json RetainedSettingsKeys::merged(const nlohmann::json& encoded, const Values& retained)
{
    if (!encoded.is_object()) {
        unrepresentable();
    }
    nlohmann::json result = encoded;
    for (const auto& [key, value] : retained) {
        // The encoded settings win: a retained entry neither replaces a key already written nor
        // brings back a known key that the encoder left out.
        if (!isKnownKey(key) && !result.contains(key)) {
            result[key] = value;
        }
    }
    return result;
}

QByteArray RetainedSettingsKeys::written(const nlohmann::json& document)
{
    if (!writable(document, 0)) {
        unrepresentable();
    }
    try {
        // nlohmann's objects are ordered by key bytes, so every object comes out sorted.
        return QByteArray::fromStdString(document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::type_error&) {
        unrepresentable();  // text that is not UTF-8
    }
}

// Compares the finished bytes with the retained entries twice, as parsed values and as canonical
// numbers. The second pass catches what parsing rounds away: 0.1 and 0.10000000000000000001 become
// the same double, but give "1e-1" and "10000000000000000001e-20".
void RetainedSettingsKeys::check(QByteArrayView document, const Values& retainedValues,
                                 const JSONNumbers::Values& retainedNumbers)
{
    // Parsing first settles the grammar before the scanner walks the same bytes below. A
    // parse_error goes to the caller as it is.
    const nlohmann::json parsed = nlohmann::json::parse(document.begin(), document.end());
    if (!parsed.is_object()) {
        unrepresentable();
    }

    const Values written = unknownEntries(parsed);
    Values expected;
    for (const auto& [key, value] : retainedValues) {
        // Filtered as in merged(), or a retained key that is known would be expected among the
        // unknown ones and not be found there.
        if (!isKnownKey(key)) {
            expected.emplace(key, value);
        }
    }
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would run past a shorter one.
    if (written.size() != expected.size()
        || !std::equal(written.begin(), written.end(), expected.begin(), [](const auto& left, const auto& right) {
               return left.first == right.first && sameValue(left.second, right.second);
           })) {
        unrepresentable();
    }

    if (unknownNumbers(JSONNumbers::read(document)) != unknownNumbers(retainedNumbers)) {
        unrepresentable();
    }
}

// Bytes are returned only after check() has passed. The retained numbers serve for comparison and
// are not written from, so a number that the parsed JSON value cannot hold exactly makes this
// throw rather than return a rounded one.
QByteArray RetainedSettingsKeys::document(const nlohmann::json& encoded, const Values& retainedValues,
                                          const JSONNumbers::Values& retainedNumbers)
{
    QByteArray bytes = written(merged(encoded, retainedValues));
    check(bytes, retainedValues, retainedNumbers);
    return bytes;
}

bool RetainedSettingsKeys::sameValue(const nlohmann::json& left, const nlohmann::json& right)
{
    return sameValueAt(left, right, 0);
}

} // namespace scrivlet
