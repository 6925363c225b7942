/*
 * Turns the bytes of one JSON document into a tree of QuirnJSON values and gives checked access to
 * it. parse() descends recursively from value() to objects, arrays, strings and numbers, and all
 * of these advance the shared cursor index_. Any breach of the grammar throws Failure through
 * fail(), which parse() catches and answers with invalidResponse. Numbers stay in the tree as
 * their original text once they are known to fit a finite double. Readers then either probe a
 * value, getting null or nullopt on a mismatch, or demand a shape and get invalidResponse.
 */
#include "models/runtime/QuirnJSONReader.h"

#include "foundation/Text.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <locale.h>
#include <stdlib.h>
#include <string>

namespace scrivlet {

namespace {

// Correctly rounded and independent of the process locale. A value too small
// for a double rounds to zero or a subnormal and is finite; one too large is
// not. The whole text must be the number.
std::optional<double> toFiniteDouble(QByteArrayView text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Tested before the error code: from_chars also moves stop past an out-of-range number, so
    // trailing bytes are refused on that path too. Empty text needs its own test because there
    // stop equals end although nothing was read.
    if (stop != end || text.isEmpty()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike and leaves no value:
        // ask strtod in the C locale, which rounds tiny values and gives
        // HUGE_VAL for large ones.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (cLocale == locale_t(nullptr)) {
            return std::nullopt;
        }
        // The view need not end in NUL, which strtod_l requires, so the digits are copied first.
        const std::string terminated(begin, end);
        char* parsedEnd = nullptr;
        value = strtod_l(terminated.c_str(), &parsedEnd, cLocale);
        if (parsedEnd != terminated.c_str() + terminated.size()) {
            return std::nullopt;
        }
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    // Here "1e400" is refused, since strtod_l made it infinite, while "1e-400" passes as 0. It
    // also stops "inf" and "nan", which from_chars accepts as numbers.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

int hexValue(char byte)
{
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

// Four hex digits at `at`, or -1.
int hexQuad(QByteArrayView content, qsizetype at)
{
    // Fewer than four bytes left is refused before any is read, so the loop below stays inside the
    // content.
    if (content.size() - at < 4) {
        return -1;
    }
    int unit = 0;
    for (qsizetype k = 0; k < 4; ++k) {
        const int digit = hexValue(content[at + k]);
        if (digit < 0) {
            return -1;
        }
        // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, then 14 * 16 +
        // 9 = 233. Four digits reach at most 65535, which fits one UTF-16 unit.
        unit = unit * 16 + digit;
    }
    return unit;
}

// The text between a string's quotation marks, with its escapes decoded.
// The content is already valid UTF-8 without raw control bytes. An unpaired
// surrogate escape is refused rather than turned into U+FFFD, so every text we
// read is exactly what was sent; so is an escaped U+0000.
std::optional<QString> decodeStringContent(QByteArrayView content)
{
    // Without a backslash there is nothing to unescape, and the whole content is decoded in one
    // step.
    if (!content.contains('\\')) {
        return text::decodeUtf8Strictly(content);
    }
    QString text;
    // The byte count is an upper bound for the result: no UTF-8 sequence or escape yields more
    // UTF-16 units than it has bytes.
    text.reserve(content.size());
    qsizetype i = 0;
    while (i < content.size()) {
        qsizetype runEnd = i;
        while (runEnd < content.size() && content[runEnd] != '\\') {
            ++runEnd;
        }
        if (runEnd > i) {
            // A run stops only at ASCII, so it never splits a UTF-8 sequence.
            const auto run = text::decodeUtf8Strictly(content.sliced(i, runEnd - i));
            if (!run) {
                return std::nullopt;
            }
            text.append(*run);
            i = runEnd;
            continue;
        }
        // content[i] is a backslash here, because any run before it was taken above. It needs at
        // least one byte after it.
        if (content.size() - i < 2) {
            return std::nullopt;
        }
        const char escape = content[i + 1];
        // Steps past the backslash and its letter, so for "u" the index stands on the first hex
        // digit.
        i += 2;
        switch (escape) {
        case '"':
            text.append(QLatin1Char('"'));
            break;
        case '\\':
            text.append(QLatin1Char('\\'));
            break;
        case '/':
            text.append(QLatin1Char('/'));
            break;
        case 'b':
            text.append(QLatin1Char('\b'));
            break;
        case 'f':
            text.append(QLatin1Char('\f'));
            break;
        case 'n':
            text.append(QLatin1Char('\n'));
            break;
        case 'r':
            text.append(QLatin1Char('\r'));
            break;
        case 't':
            text.append(QLatin1Char('\t'));
            break;
        case 'u': {
            const int unit = hexQuad(content, i);
            if (unit <= 0) {
                return std::nullopt;  // not four hex digits, or U+0000
            }
            i += 4;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return std::nullopt;  // a low surrogate with no high one before it
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (content.size() - i < 6 || content[i] != '\\' || content[i + 1] != 'u') {
                    return std::nullopt;
                }
                const int low = hexQuad(content, i + 2);
                // The -1 that hexQuad gives for bad digits is below 0xDC00, so this range test
                // refuses it as well.
                if (low < 0xDC00 || low > 0xDFFF) {
                    return std::nullopt;
                }
                i += 6;
                text.append(QChar(char16_t(unit)));
                text.append(QChar(char16_t(low)));
            } else {
                text.append(QChar(char16_t(unit)));
            }
            break;
        }
        default:
            // Unknown escapes such as \x end here. QuirnJSONParser::string() skips the byte after
            // a backslash unseen, so this is also where a backslash before a raw control byte is
            // refused.
            return std::nullopt;
        }
    }
    return text;
}

} // namespace

// --- QuirnJSON ---------------------------------------------------------------

QuirnJSON QuirnJSON::fromObject(Object members)
{
    QuirnJSON json;
    json.kind_ = Kind::Object;
    // The members are held through a shared pointer to const, so values that hold the same pointer
    // share one container and none can alter it for the others.
    json.object_ = std::make_shared<const Object>(std::move(members));
    return json;
}

QuirnJSON QuirnJSON::fromArray(Array elements)
{
    QuirnJSON json;
    json.kind_ = Kind::Array;
    json.array_ = std::make_shared<const Array>(std::move(elements));
    return json;
}

QuirnJSON QuirnJSON::fromString(QString text)
{
    QuirnJSON json;
    json.kind_ = Kind::String;
    json.text_ = std::move(text);
    return json;
}

QuirnJSON QuirnJSON::fromNumber(QString text)
{
    // The text is stored unchecked. The parser passes only text that number() has accepted, and
    // finiteNumber() converts it again on request.
    QuirnJSON json;
    json.kind_ = Kind::Number;
    json.text_ = std::move(text);
    return json;
}

QuirnJSON QuirnJSON::fromBool(bool value)
{
    QuirnJSON json;
    json.kind_ = Kind::Bool;
    json.bool_ = value;
    return json;
}

const QuirnJSON::Object* QuirnJSON::objectValue() const
{
    // The pointer is borrowed: it stays good only while some value still holds the container. A
    // value of another kind gives nullptr.
    return kind_ == Kind::Object ? object_.get() : nullptr;
}

const QuirnJSON::Array* QuirnJSON::arrayValue() const
{
    return kind_ == Kind::Array ? array_.get() : nullptr;
}

const QString* QuirnJSON::stringValue() const
{
    // Points into this value itself, so it must not outlive it; take a copy when the value is a
    // temporary.
    return kind_ == Kind::String ? &text_ : nullptr;
}

const QString* QuirnJSON::numberText() const
{
    return kind_ == Kind::Number ? &text_ : nullptr;
}

std::optional<bool> QuirnJSON::boolValue() const
{
    return kind_ == Kind::Bool ? std::optional<bool>(bool_) : std::nullopt;
}

std::optional<double> QuirnJSON::finiteNumber() const
{
    if (kind_ != Kind::Number) {
        return std::nullopt;
    }
    return toFiniteDouble(text_.toUtf8());
}

// Nullopt means that the key is absent or that this is not an object. A member that is present
// with a JSON null comes back as a value of kind Null, so the two cases stay apart.
std::optional<QuirnJSON> QuirnJSON::member(QStringView key) const
{
    const Object* members = objectValue();
    if (members == nullptr) {
        return std::nullopt;
    }
    const auto found = members->find(key);
    if (found == members->end()) {
        return std::nullopt;
    }
    return found->second;
}

// Demands exactly the listed keys. With "kind" and "id" listed, an object that also has a third
// member has size 3 against 2 distinct keys and is refused, as is one that lacks "id".
std::expected<QuirnJSON::Object, QuirnProtocolError> QuirnJSON::object(std::initializer_list<QStringView> keys) const
{
    const Object* members = objectValue();
    if (members == nullptr) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    std::size_t distinct = 0;
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        if (!members->contains(*key)) {
            return std::unexpected(QuirnProtocolError::invalidResponse());
        }
        bool repeated = false;
        // A key listed twice is counted once; otherwise the count would exceed the object's size
        // and a matching object would be refused.
        for (auto earlier = keys.begin(); earlier != key; ++earlier) {
            if (*earlier == *key) {
                repeated = true;
                break;
            }
        }
        if (!repeated) {
            ++distinct;
        }
    }
    // Every listed key is present, so equal counts mean no extra key.
    if (members->size() != distinct) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return *members;
}

std::expected<QString, QuirnProtocolError> QuirnJSON::string() const
{
    if (kind_ != Kind::String) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return text_;
}

// Success has two forms: an empty optional for JSON null and a filled one for a string. Other
// kinds are an error, so callers must test the expected before the optional.
std::expected<std::optional<QString>, QuirnProtocolError> QuirnJSON::nullableString() const
{
    if (kind_ == Kind::Null) {
        return std::optional<QString>();
    }
    if (kind_ != Kind::String) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return std::optional<QString>(text_);
}

// The static forms take what member() or memberOf() returns, so an absent member becomes
// invalidResponse without a separate test by the caller.
std::expected<QuirnJSON::Object, QuirnProtocolError> QuirnJSON::object(const std::optional<QuirnJSON>& value,
                                                                       std::initializer_list<QStringView> keys)
{
    if (!value) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return value->object(keys);
}

std::expected<QString, QuirnProtocolError> QuirnJSON::string(const std::optional<QuirnJSON>& value)
{
    if (!value) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return value->string();
}

std::expected<std::optional<QString>, QuirnProtocolError> QuirnJSON::nullableString(
    const std::optional<QuirnJSON>& value)
{
    // An absent member is an error even here; only an explicit null counts as no text.
    if (!value) {
        return std::unexpected(QuirnProtocolError::invalidResponse());
    }
    return value->nullableString();
}

bool operator==(const QuirnJSON& left, const QuirnJSON& right)
{
    if (left.kind_ != right.kind_) {
        return false;
    }
    switch (left.kind_) {
    case QuirnJSON::Kind::Object:
        // Equal pointers settle the comparison without walking the tree; otherwise the members are
        // compared in depth.
        return left.object_ == right.object_ || *left.object_ == *right.object_;
    case QuirnJSON::Kind::Array:
        return left.array_ == right.array_ || *left.array_ == *right.array_;
    case QuirnJSON::Kind::String:
    case QuirnJSON::Kind::Number:
        // Numbers compare by their text, so 1 and 1.0 are different values here.
        return left.text_ == right.text_;
    case QuirnJSON::Kind::Bool:
        return left.bool_ == right.bool_;
    case QuirnJSON::Kind::Null:
        return true;
    }
    return false;
}

// --- QuirnJSONParser ---------------------------------------------------------

QuirnJSONParser::QuirnJSONParser(QByteArrayView data) : bytes_(data.data(), data.size()) {}

std::expected<QuirnJSON, QuirnProtocolError> QuirnJSONParser::parse()
{
    // Start over on a repeated call, so it answers as the first one did.
    index_ = 0;
    try {
        // Checked once for the whole input, before any parsing, so the string code can rely on
        // well-formed UTF-8.
        if (!text::isValidUtf8(bytes_)) {
            fail();
        }
        QuirnJSON document = value(0);
        whitespace();
        // Only white space may follow the value: "{} x" stops at the x and is refused.
        if (index_ != bytes_.size()) {
            fail();
        }
        return document;
    } catch (const Failure&) {
    } catch (const std::exception&) {
        // Out of memory: the document is refused like any other we cannot read.
    }
    return std::unexpected(QuirnProtocolError::invalidResponse());
}

// Does not return. Callers depend on that, since they read bytes_[index_] or go on straight after
// a failed check.
void QuirnJSONParser::fail()
{
    throw Failure{};
}

// Moves the cursor only on a match, so callers can try one byte after another. At the end of the
// input it answers false.
bool QuirnJSONParser::consume(char byte)
{
    if (index_ < bytes_.size() && bytes_[index_] == byte) {
        ++index_;
        return true;
    }
    return false;
}

void QuirnJSONParser::whitespace()
{
    while (index_ < bytes_.size()) {
        const char byte = bytes_[index_];
        if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') {
            return;
        }
        ++index_;
    }
}

QuirnJSON QuirnJSONParser::value(int depth)
{
    whitespace();
    // The depth starts at 0 and grows by one per container, which bounds the recursion and so the
    // stack. A container at kMaximumDepth itself is accepted only when empty, because its elements
    // would be one level too deep.
    if (depth > kMaximumDepth || index_ >= bytes_.size()) {
        fail();
    }
    switch (bytes_[index_]) {
    case '"':
        return QuirnJSON::fromString(string());
    case '[':
        return array(depth);
    case '{':
        return object(depth);
    case 't':
        literal("true");
        return QuirnJSON::fromBool(true);
    case 'f':
        literal("false");
        return QuirnJSON::fromBool(false);
    case 'n':
        literal("null");
        return QuirnJSON::null();
    default:
        // Any other byte is taken for a number, and number() refuses it unless it is a minus sign
        // or a digit.
        return QuirnJSON::fromNumber(number());
    }
}

QuirnJSON QuirnJSONParser::array(int depth)
{
    consume('[');
    whitespace();
    QuirnJSON::Array elements;
    // The empty array is handled only before the loop. After a comma an element is required, so
    // "[1,]" fails when value() meets the bracket.
    if (consume(']')) {
        return QuirnJSON::fromArray(std::move(elements));
    }
    for (;;) {
        elements.push_back(value(depth + 1));
        whitespace();
        if (consume(']')) {
            return QuirnJSON::fromArray(std::move(elements));
        }
        if (!consume(',')) {
            fail();
        }
    }
}

QuirnJSON QuirnJSONParser::object(int depth)
{
    consume('{');
    whitespace();
    QuirnJSON::Object members;
    if (consume('}')) {
        return QuirnJSON::fromObject(std::move(members));
    }
    for (;;) {
        whitespace();
        QString key = string();
        whitespace();
        // Refused whatever the values: a reader that kept the first or the
        // last could be told two different things by one document.
        if (members.contains(key)) {
            fail();
        }
        if (!consume(':')) {
            fail();
        }
        QuirnJSON member = value(depth + 1);
        members.emplace(std::move(key), std::move(member));
        whitespace();
        if (consume('}')) {
            return QuirnJSON::fromObject(std::move(members));
        }
        if (!consume(',')) {
            fail();
        }
    }
}

QString QuirnJSONParser::string()
{
    if (!consume('"')) {
        fail();
    }
    const qsizetype start = index_;
    for (;;) {
        if (index_ >= bytes_.size()) {
            fail();
        }
        // The cast matters where char is signed: bytes of 0x80 and above would be negative and
        // fall under the control byte test, refusing all non-ASCII text.
        const auto byte = static_cast<unsigned char>(bytes_[index_]);
        if (byte == '"') {
            break;
        }
        if (byte < 0x20) {
            fail();
        }
        if (byte == '\\') {
            // The escaped byte is checked when the span is decoded; skipping
            // it here keeps an escaped quotation mark inside the string.
            if (bytes_.size() - index_ < 2) {
                fail();
            }
            index_ += 2;
        } else {
            ++index_;
        }
    }
    const QByteArrayView content = QByteArrayView(bytes_).sliced(start, index_ - start);
    ++index_;  // the closing quotation mark
    std::optional<QString> text = decodeStringContent(content);
    if (!text) {
        fail();
    }
    return *std::move(text);
}

// Checks the word alone, not what follows: "truex" passes here and the caller refuses the x.
void QuirnJSONParser::literal(QByteArrayView word)
{
    for (const char expected : word) {
        if (!consume(expected)) {
            fail();
        }
    }
}

// Reports whether at least one digit was read, which lets number() refuse "1." and "1e".
bool QuirnJSONParser::digits()
{
    const qsizetype start = index_;
    while (index_ < bytes_.size() && isDigit(bytes_[index_])) {
        ++index_;
    }
    return index_ > start;
}

QString QuirnJSONParser::number()
{
    const qsizetype start = index_;
    consume('-');
    if (index_ >= bytes_.size()) {
        fail();
    }
    const char first = bytes_[index_];
    if (first == '0') {
        ++index_;  // no more integer digits: "01" leaves "1" for the caller to refuse
    } else if (first >= '1' && first <= '9') {
        // The result can be ignored, because the first digit has already been seen.
        digits();
    } else {
        fail();
    }
    if (consume('.') && !digits()) {
        fail();
    }
    if (consume('e') || consume('E')) {
        // At most one sign is taken, so "1e+-5" fails for want of a digit after the plus.
        if (!consume('+')) {
            consume('-');
        }
        if (!digits()) {
            fail();
        }
    }
    const QByteArrayView text = QByteArrayView(bytes_).sliced(start, index_ - start);
    // The grammar alone would admit "1e400"; refusing it here means that finiteNumber() has a
    // finite result for numbers the parser accepted.
    if (!toFiniteDouble(text)) {
        fail();
    }
    // The accepted bytes are all ASCII, so Latin-1 reproduces them exactly.
    return QString::fromLatin1(text);
}

// Same lookup as member(), for an Object already taken out of its value, such as the one object()
// returns.
std::optional<QuirnJSON> QuirnJSON::memberOf(const Object& object, QStringView key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The lenient counterpart of string(): an absent value, a null and any other kind all give
// nullopt, so the caller cannot tell them apart.
std::optional<QString> QuirnJSON::stringCopy(const std::optional<QuirnJSON>& value)
{
    const QString* text = value ? value->stringValue() : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
}

} // namespace scrivlet
