/*
 * Checks JSON bytes in one forward pass, without building a tree of the document. validate()
 * starts a scanner at the top-level object; from there object(), value(), usage() and records()
 * descend recursively and share one cursor, index_, which each method leaves just behind what it
 * accepted. Content under the top-level "promptUsage" key must meet strict rules on keys, counts
 * and identifiers, while everything else only has to be well-formed and not too deep. Any
 * violation is thrown as a Failure, which validate() turns into its return value.
 */
#include "models/prompts/PromptUsagePreflight.h"

#include "foundation/Uuid.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace scrivlet {

namespace {

// A value nested deeper than this below the top-level object fails before any
// further descent, which also bounds the recursion.
constexpr int kMaximumDepth = 511;
// Exactly this many records are accepted; the comma that announces another one fails.
constexpr qsizetype kMaximumRecords = 200;
constexpr std::int64_t kMaximumCount = 1'000'000;

// Leaves the whole descent at once, so the scanning methods need no error results. The
// [[noreturn]] lets callers go on without a return after it.
[[noreturn]] void preflightFailure(PromptUsagePreflight::Failure failure = PromptUsagePreflight::Failure::InvalidFormat)
{
    throw failure;
}

bool isWhitespace(char byte)
{
    return byte == 0x20 || byte == 0x09 || byte == 0x0A || byte == 0x0D;
}

bool isAsciiDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

} // namespace

// The input must be a single object with nothing but whitespace around it: empty input and a
// top-level array both fail at the first brace. The "promptUsage" key itself may be missing.
std::expected<void, PromptUsagePreflight::Failure> PromptUsagePreflight::validate(QByteArrayView data)
{
    PromptUsagePreflight scanner(data);
    try {
        scanner.object(0, false, true);
        scanner.whitespace();
        if (scanner.index_ < scanner.bytes_.size()) {
            preflightFailure();
        }
    } catch (const Failure& failure) {
        return std::unexpected(failure);
    }
    return {};
}

void PromptUsagePreflight::whitespace()
{
    while (index_ < bytes_.size() && isWhitespace(bytes_[index_])) {
        ++index_;
    }
}

// Skips whitespace first, so it moves the cursor even when nothing is consumed. Returns -1 at the
// end; bytes are widened as unsigned so that 0xFF gives 255 and is not taken for the end.
int PromptUsagePreflight::peek()
{
    whitespace();
    return index_ < bytes_.size() ? static_cast<unsigned char>(bytes_[index_]) : -1;
}

bool PromptUsagePreflight::consume(char byte)
{
    if (peek() != static_cast<unsigned char>(byte)) {
        return false;
    }
    ++index_;
    return true;
}

void PromptUsagePreflight::require(char byte)
{
    if (!consume(byte)) {
        preflightFailure();
    }
}

// The length is compared before the view is formed, so no byte past the input is read. What
// follows the word is not looked at: "truex" passes here and fails when the caller asks for a
// comma or a closing bracket.
void PromptUsagePreflight::literal(std::string_view text)
{
    whitespace();
    if (bytes_.size() - index_ < static_cast<qsizetype>(text.size())
        || std::string_view(bytes_.data() + index_, text.size()) != text) {
        preflightFailure();
    }
    index_ += static_cast<qsizetype>(text.size());
}

std::string PromptUsagePreflight::string()
{
    whitespace();
    const qsizetype opening = index_;
    require('"');
    qsizetype position = index_;
    for (;;) {
        if (position >= bytes_.size()) {
            preflightFailure();
        }
        const char byte = bytes_[position];
        if (byte == '\\') {
            if (position + 1 >= bytes_.size()) {
                preflightFailure();
            }
            // The escaped byte is skipped together with its backslash, so an escaped quote does
            // not end the string. Whether the escape is valid is left to the decoder.
            position += 2;
        } else if (byte == '"') {
            break;
        } else {
            ++position;
        }
    }
    // The quotes included, decoded as one JSON string: valid escapes, no raw
    // control characters (a raw NUL is one), valid UTF-8.
    const QByteArrayView quoted = bytes_.sliced(opening, position + 1 - opening);
    if (quoted.contains('\0')) {
        preflightFailure();
    }
    // With exceptions turned off, a bad string gives a discarded value, which is_string() refuses.
    const nlohmann::json decoded = nlohmann::json::parse(quoted.begin(), quoted.end(), nullptr, false);
    if (!decoded.is_string()) {
        preflightFailure();
    }
    index_ = position + 1;
    return decoded.get<std::string>();
}

// Follows the JSON number grammar and returns the matched text as a view into the input. A number
// ends where the grammar does: of "01" only the "0" is taken, and the caller then fails on the
// "1".
std::string_view PromptUsagePreflight::number()
{
    whitespace();
    const qsizetype start = index_;
    // Gives NUL past the end, which matches none of the tests below, so they need no bounds checks
    // of their own.
    const auto at = [&](qsizetype index) { return index < bytes_.size() ? bytes_[index] : '\0'; };
    if (at(index_) == '-') {
        ++index_;
    }
    if (at(index_) == '0') {
        ++index_;
    } else if (at(index_) >= '1' && at(index_) <= '9') {
        while (isAsciiDigit(at(index_))) {
            ++index_;
        }
    } else {
        preflightFailure();
    }
    if (at(index_) == '.') {
        ++index_;
        if (!isAsciiDigit(at(index_))) {
            preflightFailure();
        }
        while (isAsciiDigit(at(index_))) {
            ++index_;
        }
    }
    if (at(index_) == 'e' || at(index_) == 'E') {
        ++index_;
        if (at(index_) == '+' || at(index_) == '-') {
            ++index_;
        }
        if (!isAsciiDigit(at(index_))) {
            preflightFailure();
        }
        while (isAsciiDigit(at(index_))) {
            ++index_;
        }
    }
    return std::string_view(bytes_.data() + start, index_ - start);
}

// Accepts any notation whose exact value is a whole number from 0 to kMaximumCount, without
// floating point. The number is reduced to significant digits times a power of ten: "1.50e2" has
// digits 150 and two fraction digits, becomes 15 with scale 2 + 1 - 2 = 1, and gives 150. "1.5"
// ends with scale -1 and fails.
void PromptUsagePreflight::counter()
{
    // The number grammar allows at most one exponent mark and one full stop.
    const std::string_view text = number();
    const size_t exponentMark = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, exponentMark);
    const size_t stop = mantissa.find('.');
    const std::string_view fraction = stop == std::string_view::npos ? std::string_view() : mantissa.substr(stop + 1);

    std::string digits;
    for (const char byte : mantissa) {
        if (isAsciiDigit(byte)) {
            digits.push_back(byte);
        }
    }
    // Must come before the sign and exponent checks: zero is accepted even as "-0.0" or with an
    // exponent too large for 64 bits.
    const size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) {
        return;  // zero in any notation, -0 included
    }
    digits.erase(0, firstSignificant);
    if (text.front() == '-') {
        preflightFailure();
    }

    std::int64_t exponent = 0;
    if (exponentMark != std::string_view::npos) {
        std::string_view exponentText = text.substr(exponentMark + 1);
        // from_chars accepts a leading minus but not a plus, so the plus is removed first.
        if (!exponentText.empty() && exponentText.front() == '+') {
            exponentText.remove_prefix(1);
        }
        const auto [end, error] = std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(),
                                                  exponent);
        if (error != std::errc() || end != exponentText.data() + exponentText.size()) {
            preflightFailure();
        }
    }

    // Moving trailing zeros from the digits into the scale lets "1000000" and "1e6" reach the same
    // form, digit 1 with scale 6.
    const size_t lastSignificant = digits.find_last_not_of('0');
    const auto trailingZeros = static_cast<std::int64_t>(digits.size() - lastSignificant - 1);
    digits.erase(lastSignificant + 1);
    // An exponent near the 64-bit limits must fail, not overflow.
    std::int64_t scale = 0;
    if (__builtin_add_overflow(exponent, trailingZeros, &scale)
        || __builtin_sub_overflow(scale, static_cast<std::int64_t>(fraction.size()), &scale)) {
        preflightFailure();
    }
    // A negative scale means a fraction remains. The other limits keep the result within seven
    // digits, the length of kMaximumCount, so the multiplications below cannot overflow. Values
    // such as 2e6 still get through and are stopped by the final comparison.
    if (scale < 0 || scale > 6 || static_cast<std::int64_t>(digits.size()) > 7 - scale) {
        preflightFailure();
    }
    std::int64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
    }
    for (std::int64_t step = 0; step < scale; ++step) {
        value *= 10;
    }
    if (value > kMaximumCount) {
        preflightFailure();
    }
}

// Checks one value of any type and drops it. `rejectDuplicates` is handed down unchanged, so it
// holds for objects at every level below.
void PromptUsagePreflight::value(int depth, bool rejectDuplicates)
{
    const int next = peek();
    if (depth > kMaximumDepth || next < 0) {
        preflightFailure();
    }
    switch (next) {
    case '"':
        string();
        return;
    case '[':
        ++index_;
        if (consume(']')) {
            return;
        }
        for (;;) {
            // After a comma a value is required, so "[1,]" fails when the bracket is read as a
            // number.
            value(depth + 1, rejectDuplicates);
            if (consume(']')) {
                return;
            }
            require(',');
        }
    case 't':
        literal("true");
        return;
    case 'f':
        literal("false");
        return;
    case 'n':
        literal("null");
        return;
    case '{':
        // The depth is passed on as it is, because object() adds one for its members. A nested
        // object is never the root, so a "promptUsage" key inside it has no special meaning.
        object(depth, rejectDuplicates, false);
        return;
    default:
        // Any byte that starts no other value ends up here and fails in number() unless it is a
        // digit or a minus.
        number();
        return;
    }
}

void PromptUsagePreflight::object(int depth, bool rejectDuplicates, bool root)
{
    require('{');
    if (consume('}')) {
        return;
    }
    std::unordered_set<std::string> seen;
    bool seenUsage = false;
    for (;;) {
        const std::string key = string();
        const bool isUsage = root && key == "promptUsage";
        // Other top-level keys may repeat, as a plain parser allows.
        if (rejectDuplicates && !seen.insert(key).second) {
            preflightFailure();
        }
        // At the root duplicates are otherwise let through, so this key is tracked on its own. A
        // second one fails even when the first was null, which leaves no doubt about which value
        // was checked.
        if (isUsage) {
            if (seenUsage) {
                preflightFailure();
            }
            seenUsage = true;
        }
        require(':');
        if (isUsage) {
            usage();
        } else {
            value(depth + 1, rejectDuplicates);
        }
        if (consume('}')) {
            return;
        }
        require(',');
    }
}

// Either null or an object with both "enabled" and "records", in any order. Unknown keys are
// allowed, but no key may repeat, here or in objects nested under them.
void PromptUsagePreflight::usage()
{
    if (peek() == 'n') {
        literal("null");
        return;
    }
    require('{');
    if (consume('}')) {
        preflightFailure();
    }
    std::unordered_set<std::string> seen;
    for (;;) {
        const std::string key = string();
        if (!seen.insert(key).second) {
            preflightFailure();
        }
        require(':');
        if (key == "enabled") {
            // Only true or false: 1, null or a string fail here.
            literal(peek() == 't' ? "true" : "false");
        } else if (key == "records") {
            records();
        } else {
            value(1, true);
        }
        if (consume('}')) {
            // Can only be decided at the closing brace, since the keys may come in any order.
            if (!seen.contains("enabled") || !seen.contains("records")) {
                preflightFailure();
            }
            return;
        }
        require(',');
    }
}

// An empty array is valid. Each record needs an identifier and both counters, and no two records
// may share an identifier.
void PromptUsagePreflight::records()
{
    require('[');
    if (consume(']')) {
        return;
    }
    QSet<Uuid> identifiers;
    for (;;) {
        require('{');
        if (consume('}')) {
            preflightFailure();
        }
        std::unordered_set<std::string> seen;
        std::optional<Uuid> identifier;
        for (;;) {
            const std::string key = string();
            if (!seen.insert(key).second) {
                preflightFailure();
            }
            require(':');
            if (key == "entryID") {
                // Either letter case; compared as identifiers below.
                identifier = Uuid::parse(std::string_view(string()));
                if (!identifier) {
                    preflightFailure();
                }
            } else if (key == "explicitCopyCount" || key == "successfulLauncherWriteCount") {
                counter();
            } else {
                value(3, true);
            }
            if (consume('}')) {
                break;
            }
            require(',');
        }
        // `identifier` is set only once an "entryID" has been parsed, so it also shows that the
        // key was present.
        if (!identifier || !seen.contains("explicitCopyCount") || !seen.contains("successfulLauncherWriteCount")) {
            preflightFailure();
        }
        if (identifiers.contains(*identifier)) {
            preflightFailure();
        }
        identifiers.insert(*identifier);
        // The end of the array is tested before the limit, so 200 records pass.
        if (consume(']')) {
            return;
        }
        require(',');
        // Duplicates have already failed, so the set's size is the number of records read. The
        // failure comes before the next record is looked at, so a list that is too long gives
        // RecordLimit even when record 201 is malformed.
        if (identifiers.size() == kMaximumRecords) {
            preflightFailure(Failure::RecordLimit);
        }
    }
}

} // namespace scrivlet
