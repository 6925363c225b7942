/*
 * Checks stored JSON text on the way in and produces it on the way out. Reading makes two passes
 * over the same bytes: the general parser first, which settles that the text is well-formed, then
 * a flat walk that tracks strings, the latest key and numbers without following nesting, and that
 * leans on the first pass for the rest. Writing dumps a value and, on request, escapes slashes in
 * a second pass. Failures come back as values, and no state is kept between calls.
 */
#include "models/session/DocumentJSON.h"

#include "foundation/Json.h"

#include <algorithm>
#include <string>

namespace scrivlet::documentjson {

namespace {

constexpr std::string_view kSchemaVersionKey = "schemaVersion";
constexpr std::string_view kLargestUnsigned = "18446744073709551615";

bool isSpace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool endsNumber(char byte)
{
    return isSpace(byte) || byte == ',' || byte == ']' || byte == '}';
}

// Compares as text, so no conversion can overflow: 18446744073709551616 has the same 20 digits as
// the limit but sorts after it and is refused, while a shorter run of digits passes. A sign, point
// or exponent fails the digit test, so -0 and 1e0 are refused too.
bool isPlainUnsigned64(std::string_view token)
{
    if (token.empty() || token.size() > kLargestUnsigned.size()) {
        return false;
    }
    if (!std::all_of(token.begin(), token.end(), [](char byte) { return byte >= '0' && byte <= '9'; })) {
        return false;
    }
    // The parser has refused leading zeros already, so equal lengths compare as numbers.
    return token.size() < kLargestUnsigned.size() || token <= kLargestUnsigned;
}

} // namespace

std::expected<nlohmann::json, ExactIntegerGuardError> checkExactIntegers(
    QByteArrayView data, std::initializer_list<std::string_view> guardedKeys,
    std::initializer_list<std::string_view> readMembers)
{
    auto parsed = parseJson(data, readMembers);
    if (!parsed) {
        return std::unexpected(DocumentCodingError{QStringLiteral("The data is not valid JSON.")});
    }

    const std::string_view bytes(data.data(), size_t(data.size()));
    const size_t end = bytes.size();
    bool haveKey = false;
    std::string key;
    int schemaVersionKeys = 0;
    size_t index = 0;
    while (index < end) {
        const char byte = bytes[index];
        if (byte == '"') {
            size_t close = index + 1;
            bool escaped = false;
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            // A prompt text that itself contains {"schemaVersion":2} thus stays one string value
            // and adds nothing to the key count.
            while (close < end && bytes[close] != '"') {
                if (bytes[close] == '\\') {
                    escaped = true;
                    ++close;
                }
                ++close;
            }
            close = std::min(close, end);
            size_t after = close + 1;
            while (after < end && isSpace(bytes[after])) {
                ++after;
            }
            if (after < end && bytes[after] == ':') {
                const std::string_view quoted = bytes.substr(index, close + 1 - index);
                if (escaped) {
                    const auto decoded = parseJson(QByteArrayView(quoted.data(), qsizetype(quoted.size())));
                    if (!decoded || !decoded->is_string()) {
                        return std::unexpected(DocumentCodingError{QStringLiteral("A key is not a valid string.")});
                    }
                    key = decoded->get<std::string>();
                } else {
                    key.assign(quoted.substr(1, quoted.size() - 2));
                }
                haveKey = true;
                if (key == kSchemaVersionKey) {
                    ++schemaVersionKeys;
                }
            } else {
                haveKey = false;
            }
            index = close + 1;
        } else if (byte == '-' || (byte >= '0' && byte <= '9')) {
            size_t stop = index;
            while (stop < end && !endsNumber(bytes[stop])) {
                ++stop;
            }
            if (haveKey && std::find(guardedKeys.begin(), guardedKeys.end(), key) != guardedKeys.end()
                && !isPlainUnsigned64(bytes.substr(index, stop - index))) {
                return std::unexpected(ExactIntegerRefusal{});
            }
            haveKey = false;
            index = stop;
        } else {
            // Colons, white space, brackets and the letters of true, false and
            // null keep the key that came before them.
            ++index;
        }
    }
    if (schemaVersionKeys != 1) {
        return std::unexpected(ExactIntegerRefusal{});
    }
    return std::move(*parsed);
}

std::expected<QByteArray, DocumentCodingError> compactSorted(const nlohmann::json& value, SlashEscaping slashes)
{
    std::string text;
    try {
        // nlohmann::json keeps an object's members in a std::map, which is where the sorted keys
        // come from, and dump() without an indent adds no white space. It throws on a string that
        // is not valid UTF-8.
        text = value.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(codingError(error));
    }
    if (slashes == SlashEscaping::Plain) {
        return QByteArray::fromStdString(text);
    }
    // Outside strings compact JSON has no "/", so every one is inside a string.
    QByteArray escaped;
    escaped.reserve(qsizetype(text.size() + text.size() / 16));
    for (const char byte : text) {
        if (byte == '/') {
            escaped.append('\\');
        }
        escaped.append(byte);
    }
    return escaped;
}

DocumentCodingError codingError(const nlohmann::json::exception& error)
{
    // Without nlohmann's "[json.exception.type_error.302] " tag.
    std::string_view message = error.what();
    if (message.starts_with('[')) {
        // The cut falls just after the first "] ", so the tag goes and the sentence stays; a
        // message without that mark is kept whole.
        if (const size_t close = message.find("] "); close != std::string_view::npos) {
            message.remove_prefix(close + 2);
        }
    }
    return DocumentCodingError{QString::fromUtf8(message.data(), qsizetype(message.size()))};
}

} // namespace scrivlet::documentjson
