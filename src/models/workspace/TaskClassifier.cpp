#include "models/workspace/TaskClassifier.h"

#include "foundation/Text.h"

#include <QByteArray>

#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// The classifier works on the UTF-8 bytes of the lower-cased prompt: every
// keyword is ASCII, and no byte of another character can match one.
namespace scrivlet {

namespace {

// One decoded character of valid UTF-8 and its length in bytes.
struct Scalar {
    char32_t code = 0;
    std::size_t length = 1;
};

Scalar decodeAt(std::string_view text, std::size_t position)
{
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
        return {byte, 1};
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    char32_t code = byte & (0x7F >> length);
    for (std::size_t index = 1; index < length && position + index < text.size(); ++index) {
        code = (code << 6) | (static_cast<unsigned char>(text[position + index]) & 0x3F);
    }
    return {code, length};
}

// The character that ends right before `position`.
char32_t decodeBefore(std::string_view text, std::size_t position)
{
    std::size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return decodeAt(text, start).code;
}

// The characters a "." of a regular expression does not cross; `length` is
// how many bytes the one at `position` takes, 0 when it is none of them.
std::size_t lineTerminatorLength(std::string_view text, std::size_t position)
{
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
        return 1;
    }
    if (byte == 0xC2 || byte == 0xE2) {
        const char32_t code = decodeAt(text, position).code;
        if (code == U'\u0085') {
            return 2;
        }
        if (code == U'\u2028' || code == U'\u2029') {
            return 3;
        }
    }
    return 0;
}

// A character of a word, as a regular expression's \b sees one: letters,
// marks, decimal digits and connector punctuation.
bool isWordCharacter(char32_t code)
{
    if (code < 0x80) {
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')
            || code == '_';
    }
    if (code == U'\u200C' || code == U'\u200D') {
        return true;
    }
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector: return true;
    default: return QChar::isLetter(code);
    }
}

bool isDecimalDigit(char32_t code)
{
    return code < 0x80 ? (code >= '0' && code <= '9') : QChar::category(code) == QChar::Number_DecimalDigit;
}

bool isWhiteSpace(char32_t code)
{
    return code < 0x80 ? (code == ' ' || (code >= '\t' && code <= '\r')) : QChar::isSpace(code);
}

// One line holds a stack frame "at name(file:line)": a word starting with
// "at ", at least one character, "(", at least one character, ":", digits and
// ")". The earliest "at " and the earliest "(" after it leave the most room
// for the rest, so one pass over the line decides.
bool lineHoldsStackFrame(std::string_view text, std::size_t begin, std::size_t end)
{
    const std::string_view line = text.substr(begin, end - begin);
    std::size_t start = std::string_view::npos;
    for (std::size_t at = line.find("at "); at != std::string_view::npos; at = line.find("at ", at + 1)) {
        if (begin + at == 0 || !isWordCharacter(decodeBefore(text, begin + at))) {
            start = at;
            break;
        }
    }
    if (start == std::string_view::npos) {
        return false;
    }
    // At least one character lies between "at " and "(", and between "(" and ":".
    const std::size_t afterAt = start + 3;
    if (afterAt >= line.size()) {
        return false;
    }
    const std::size_t open = line.find('(', afterAt + decodeAt(line, afterAt).length);
    if (open == std::string_view::npos || open + 1 >= line.size()) {
        return false;
    }
    std::size_t position = open + 1 + decodeAt(line, open + 1).length;
    while ((position = line.find(':', position)) != std::string_view::npos) {
        std::size_t digitsEnd = position + 1;
        while (digitsEnd < line.size()) {
            const Scalar next = decodeAt(line, digitsEnd);
            if (!isDecimalDigit(next.code)) {
                break;
            }
            digitsEnd += next.length;
        }
        if (digitsEnd > position + 1 && digitsEnd < line.size() && line[digitsEnd] == ')') {
            return true;
        }
        // A digit is no colon: the next candidate lies past the digits.
        position = std::max(digitsEnd, position + 1);
    }
    return false;
}

// "\bat .+\(.+:\d+\)" anywhere in the text, line by line.
bool containsStackFrame(std::string_view text)
{
    std::size_t lineStart = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        if (const std::size_t terminator = lineTerminatorLength(text, index)) {
            if (lineHoldsStackFrame(text, lineStart, index)) {
                return true;
            }
            index += terminator;
            lineStart = index;
        } else {
            ++index;
        }
    }
    return lineHoldsStackFrame(text, lineStart, text.size());
}

// "(^|\n)\s*(fatal error|panic:|segmentation fault)": at the start of the text
// or after a line feed, white space, then one of the phrases. Every anchor
// inside a run of white space reaches the same end of the run, so each run is
// skipped once.
bool containsFatalLine(std::string_view text)
{
    static constexpr std::string_view phrases[] = {"fatal error", "panic:", "segmentation fault"};
    std::size_t anchor = 0;
    while (anchor <= text.size()) {
        std::size_t end = anchor;
        while (end < text.size()) {
            const Scalar next = decodeAt(text, end);
            if (!isWhiteSpace(next.code)) {
                break;
            }
            end += next.length;
        }
        const std::string_view rest = text.substr(end);
        for (const std::string_view phrase : phrases) {
            if (rest.starts_with(phrase)) {
                return true;
            }
        }
        const std::size_t feed = text.find('\n', end);
        if (feed == std::string_view::npos) {
            break;
        }
        anchor = feed + 1;
    }
    return false;
}

// The keyword rules, in the classifier's order.
enum class Group { Review, Debugging, Shell, Docs, Codegen, Writing, Count };

struct Keyword {
    std::string_view text;
    Group group;
};

constexpr Keyword kKeywords[] = {
    {"diff --git", Group::Review},         {"@@ -", Group::Review},
    {"review this", Group::Review},        {"code review", Group::Review},
    {"review my", Group::Review},          {"this pr", Group::Review},
    {"pull request", Group::Review},       {"traceback (most recent call", Group::Debugging},
    {"exception in thread", Group::Debugging}, {"fix the", Group::Debugging},
    {"fix this", Group::Debugging},        {"fix my", Group::Debugging},
    {"bug", Group::Debugging},             {"race condition", Group::Debugging},
    {"why is this failing", Group::Debugging}, {"why does this fail", Group::Debugging},
    {"crash", Group::Debugging},           {"not working", Group::Debugging},
    {"debug", Group::Debugging},           {"one-liner", Group::Shell},
    {"one liner", Group::Shell},           {"shell command", Group::Shell},
    {"bash command", Group::Shell},        {"find files", Group::Shell},
    {"grep for", Group::Shell},            {"awk", Group::Shell},
    {"sed command", Group::Shell},         {"zsh", Group::Shell},
    {"explain", Group::Docs},              {"what does this", Group::Docs},
    {"what is this", Group::Docs},         {"how does this work", Group::Docs},
    {"walk me through", Group::Docs},      {"help me understand", Group::Docs},
    {"write a function", Group::Codegen},  {"write tests", Group::Codegen},
    {"write a test", Group::Codegen},      {"implement", Group::Codegen},
    {"generate a", Group::Codegen},        {"scaffold", Group::Codegen},
    {"create a class", Group::Codegen},    {"create a function", Group::Codegen},
    {"add a method", Group::Codegen},      {"write code", Group::Codegen},
    {"refactor", Group::Codegen},          {"write a", Group::Writing},
    {"draft", Group::Writing},             {"announcement", Group::Writing},
    {"commit message", Group::Writing},    {"blog post", Group::Writing},
    {"documentation for", Group::Writing}, {"readme", Group::Writing},
    {"release notes", Group::Writing},     {"email", Group::Writing},
};

// The keywords by their first byte, with a bitmap of the two-byte starts that
// occur, so one pass over the text tries keywords only where one can start.
class KeywordIndex {
public:
    KeywordIndex()
    {
        for (std::size_t index = 0; index < std::size(kKeywords); ++index) {
            const std::string_view text = kKeywords[index].text;
            const auto first = static_cast<unsigned char>(text[0]);
            starts_.set(prefix(first, static_cast<unsigned char>(text[1])));
            byFirstByte_[first].push_back(index);
            heads_[index] = headAt(text, 0);
            masks_[index] = text.size() >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * text.size())) - 1;
            heads_[index] &= masks_[index];
        }
    }

    // Which groups have a keyword anywhere in `text`.
    std::bitset<std::size_t(Group::Count)> groupsIn(std::string_view text) const
    {
        std::bitset<std::size_t(Group::Count)> found;
        for (std::size_t position = 0; position + 1 < text.size(); ++position) {
            const auto first = static_cast<unsigned char>(text[position]);
            if (!starts_.test(prefix(first, static_cast<unsigned char>(text[position + 1])))) {
                continue;
            }
            const std::uint64_t head = headAt(text, position);
            for (const std::size_t index : byFirstByte_[first]) {
                const Keyword& keyword = kKeywords[index];
                // The first eight bytes decide most candidates without a full compare.
                if ((head & masks_[index]) == heads_[index]
                    && text.substr(position, keyword.text.size()) == keyword.text) {
                    found.set(std::size_t(keyword.group));
                }
            }
        }
        return found;
    }

private:
    static std::size_t prefix(unsigned char first, unsigned char second) { return (std::size_t(first) << 8) | second; }

    // Up to eight bytes from `position`, the first in the lowest byte; zeros past the end.
    static std::uint64_t headAt(std::string_view text, std::size_t position)
    {
        std::uint64_t head = 0;
        if constexpr (std::endian::native == std::endian::little) {
            if (text.size() - position >= 8) {
                std::memcpy(&head, text.data() + position, 8);
                return head;
            }
        }
        const std::size_t count = std::min<std::size_t>(8, text.size() - position);
        for (std::size_t index = 0; index < count; ++index) {
            head |= std::uint64_t(static_cast<unsigned char>(text[position + index])) << (8 * index);
        }
        return head;
    }

    std::bitset<65'536> starts_;
    std::array<std::uint64_t, std::size(kKeywords)> heads_{};
    std::array<std::uint64_t, std::size(kKeywords)> masks_{};
    std::array<std::vector<std::size_t>, 256> byFirstByte_;
};

const KeywordIndex& keywordIndex()
{
    static const KeywordIndex index;
    return index;
}

bool contains(std::string_view text, std::string_view marker)
{
    return text.find(marker) != std::string_view::npos;
}

// The prompt trimmed and lower-cased, as UTF-8: ASCII text is lower-cased byte
// by byte, any other text by its full Unicode mapping.
QByteArray loweredUtf8(QStringView prompt)
{
    QByteArray utf8 = text::trimmed(prompt).toUtf8();
    for (const char byte : std::as_const(utf8)) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return text::trimmed(prompt).toLower().toUtf8();
        }
    }
    for (char& byte : utf8) {
        if (byte >= 'A' && byte <= 'Z') {
            byte = char(byte - 'A' + 'a');
        }
    }
    return utf8;
}

} // namespace

std::optional<TaskKind> TaskClassifier::classify(QStringView prompt)
{
    const QByteArray lowered = loweredUtf8(prompt);
    if (lowered.isEmpty()) {
        return std::nullopt;
    }
    const std::string_view text(lowered.constData(), std::size_t(lowered.size()));
    const auto groups = keywordIndex().groupsIn(text);
    const auto has = [&](Group group) { return groups.test(std::size_t(group)); };
    if (has(Group::Review) || (contains(text, "\n+++ ") && contains(text, "\n--- "))) {
        return TaskKind::Review;
    }
    if (has(Group::Debugging) || containsStackFrame(text) || containsFatalLine(text)) {
        return TaskKind::Debugging;
    }
    if (has(Group::Shell)) {
        return TaskKind::Shell;
    }
    if (has(Group::Docs)) {
        return TaskKind::Docs;
    }
    if (has(Group::Codegen)) {
        return TaskKind::Codegen;
    }
    if (has(Group::Writing)) {
        return TaskKind::Writing;
    }
    return std::nullopt;
}

std::optional<TaskKind> RevisionTaskKind::kind(const Uuid& sessionID, std::uint64_t editRevision, QStringView text)
{
    const Key key{sessionID, editRevision};
    if (key_ != key) {
        kind_ = classify_(text);
        key_ = key;
    }
    return kind_;
}

} // namespace scrivlet
