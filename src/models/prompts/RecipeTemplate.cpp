/*
 * Parses prompt templates with {{name}} placeholders and fills them with values. The parser scans
 * the text once from left to right, stops at the first issue, and otherwise hands its segments,
 * distinct names and occurrence count to the Parsed constructor. That constructor works out each
 * segment's variable index and the literal sizes, which the renderer later uses to check the size
 * limit and build the result without reading the template again. Issues are plain values made by
 * small factory functions, and their positions are UTF-8 byte offsets although the scan runs on
 * UTF-16 units.
 */
#include "models/prompts/RecipeTemplate.h"

#include "foundation/Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace scrivlet::RecipeTemplate {

ParseIssue ParseIssue::unsupportedSyntaxVersion(std::int64_t version)
{
    // Fields left out of a designated initialiser keep their defaults, so each factory names just
    // what its case carries.
    return {.kind = Kind::UnsupportedSyntaxVersion, .version = version};
}

ParseIssue ParseIssue::templateTooLarge()
{
    return {.kind = Kind::TemplateTooLarge, .limit = kMaxTemplateBytes};
}

ParseIssue ParseIssue::nulByte(qsizetype byteOffset)
{
    return {.kind = Kind::NulByte, .byteOffset = byteOffset};
}

// The offset is that of the opening pair itself, not of the end of the text where the search gave
// up.
ParseIssue ParseIssue::unmatchedOpeningDelimiter(qsizetype byteOffset)
{
    return {.kind = Kind::UnmatchedOpeningDelimiter, .byteOffset = byteOffset};
}

ParseIssue ParseIssue::unmatchedClosingDelimiter(qsizetype byteOffset)
{
    return {.kind = Kind::UnmatchedClosingDelimiter, .byteOffset = byteOffset};
}

// The offset points at the inner pair: "{{a{{b}}" reports 3.
ParseIssue ParseIssue::nestedDelimiter(qsizetype byteOffset)
{
    return {.kind = Kind::NestedDelimiter, .byteOffset = byteOffset};
}

// Serves both directions and points at the first brace of the run: "{{{x}}" reports 0, "{{x}}}"
// reports 3.
ParseIssue ParseIssue::tripleDelimiter(qsizetype byteOffset)
{
    return {.kind = Kind::TripleDelimiter, .byteOffset = byteOffset};
}

ParseIssue ParseIssue::emptyIdentifier(qsizetype byteOffset)
{
    return {.kind = Kind::EmptyIdentifier, .byteOffset = byteOffset};
}

// The offset is that of the offending character, not of the name: "{{a-b}}" reports 3.
ParseIssue ParseIssue::invalidIdentifier(qsizetype byteOffset)
{
    return {.kind = Kind::InvalidIdentifier, .byteOffset = byteOffset};
}

ParseIssue ParseIssue::identifierTooLong(qsizetype byteOffset)
{
    return {.kind = Kind::IdentifierTooLong, .byteOffset = byteOffset, .limit = kMaxNameBytes};
}

// The offset is that of the opening braces of the placeholder that would exceed the limit.
ParseIssue ParseIssue::tooManyVariables(qsizetype byteOffset)
{
    return {.kind = Kind::TooManyVariables, .byteOffset = byteOffset, .limit = kMaxVariables};
}

ParseIssue ParseIssue::tooManyOccurrences(qsizetype byteOffset)
{
    return {.kind = Kind::TooManyOccurrences, .byteOffset = byteOffset, .limit = kMaxOccurrences};
}

ParseIssue ParseIssue::blankTemplate()
{
    return {.kind = Kind::BlankTemplate};
}

RenderIssue RenderIssue::unsupportedSyntaxVersion(std::int64_t version)
{
    return {.kind = Kind::UnsupportedSyntaxVersion, .version = version};
}

RenderIssue RenderIssue::missingValue(QString variable)
{
    return {.kind = Kind::MissingValue, .variable = std::move(variable)};
}

RenderIssue RenderIssue::blankValue(QString variable)
{
    return {.kind = Kind::BlankValue, .variable = std::move(variable)};
}

// The offset counts within the value, not within the template or the rendered text.
RenderIssue RenderIssue::nulValue(QString variable, qsizetype byteOffset)
{
    return {.kind = Kind::NulValue, .variable = std::move(variable), .byteOffset = byteOffset};
}

RenderIssue RenderIssue::valueTooLarge(QString variable)
{
    return {.kind = Kind::ValueTooLarge, .variable = std::move(variable), .limit = kMaxValueBytes};
}

RenderIssue RenderIssue::extraValue(QString variable)
{
    return {.kind = Kind::ExtraValue, .variable = std::move(variable)};
}

RenderIssue RenderIssue::renderedTooLarge()
{
    return {.kind = Kind::RenderedTooLarge, .limit = kMaxRenderedBytes};
}

namespace {

// The syntax is ASCII, so it is scanned on UTF-16 units: a brace or backslash
// unit is exactly a brace or backslash byte, and literal runs are copied as
// slices without a round trip through UTF-8. Byte offsets are measured only
// when an issue needs one.
qsizetype byteOffsetOf(QStringView text, qsizetype index)
{
    // Counts the bytes before index: in "é{{x" the braces at index 1 are at byte offset 2. It
    // walks the whole prefix, so calling it for each unit would make the scan quadratic.
    return text::utf8ByteCount(text.first(index));
}

bool isPair(QStringView text, qsizetype index, char16_t brace)
{
    // The bounds test comes first because the parser asks about positions past the end, such as i
    // + 1 after a final backslash.
    return index + 1 < text.size() && text[index].unicode() == brace && text[index + 1].unicode() == brace;
}

bool isBrace(QStringView text, qsizetype index, char16_t brace)
{
    return index < text.size() && text[index].unicode() == brace;
}

bool isNameStart(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || unit == u'_';
}

bool isNameContinuation(char16_t unit)
{
    return isNameStart(unit) || (unit >= u'0' && unit <= u'9');
}

// UTF-16 order puts U+10000 and above (surrogates) before U+E000..U+FFFF;
// moving the surrogates above that range gives code-point order.
char32_t codePointOrderKey(QChar unit)
{
    const char16_t value = unit.unicode();
    if (value >= 0xE000) {
        // U+E000..U+FFFF moves down to 0xD800..0xF7FF and the surrogates move up to
        // 0xF800..0xFFFF, so no two units share a key. U+FF01 becomes 0xF701 and sorts before
        // U+1F600, whose first unit 0xD83D becomes 0xF83D.
        return value - 0x800;
    }
    if (value >= 0xD800) {
        return value + 0x2000;
    }
    return value;
}

bool lessInCodePointOrder(QStringView left, QStringView right)
{
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](QChar a, QChar b) { return codePointOrderKey(a) < codePointOrderKey(b); });
}

} // namespace

// segmentVariables_ runs parallel to segments_: -1 marks a literal, any other number is an index
// into variables_. For "Hi {{a}}{{b}}{{a}}" it holds -1, 0, 1, 0. The body must use the members,
// since the parameters have already been moved from.
Parsed::Parsed(std::vector<Segment> segments, QStringList variables, qsizetype variableOccurrences)
    : segments_(std::move(segments)), variables_(std::move(variables)), variableOccurrences_(variableOccurrences)
{
    segmentVariables_.reserve(segments_.size());
    for (const Segment& segment : segments_) {
        if (segment.kind == Segment::Kind::Literal) {
            segmentVariables_.push_back(-1);
            literalBytes_ += text::utf8ByteCount(segment.text);
            literalUnits_ += segment.text.size();
        } else {
            // The parser lists a name before it adds the segment, so the lookup succeeds. An
            // unlisted name would give -1, and the renderer would then output the name as literal
            // text.
            segmentVariables_.push_back(variables_.indexOf(segment.text));
        }
    }
}

// Version, size, NUL and blankness are settled before any syntax, in that order, so a text with
// several faults reports the earliest check. "Hi {{name}}!" becomes the literal "Hi ", the
// variable name and the literal "!", with one occurrence.
std::expected<Parsed, ParseIssue> parse(QStringView templateText, std::int64_t syntaxVersion)
{
    const QStringView text = templateText;
    if (syntaxVersion != kSyntaxVersion) {
        return std::unexpected(ParseIssue::unsupportedSyntaxVersion(syntaxVersion));
    }
    // Every UTF-16 unit is at least one byte, so a longer text needs no count.
    if (text.size() > kMaxTemplateBytes || text::utf8ByteCount(text) > kMaxTemplateBytes) {
        return std::unexpected(ParseIssue::templateTooLarge());
    }
    if (const qsizetype nul = text.indexOf(QChar(u'\0')); nul >= 0) {
        return std::unexpected(ParseIssue::nulByte(byteOffsetOf(text, nul)));
    }
    if (text::isBlank(text)) {
        return std::unexpected(ParseIssue::blankTemplate());
    }

    std::vector<Segment> segments;
    QStringList variables;
    qsizetype occurrences = 0;
    QString literal;
    // Units from plainStart up to the scan position are copied as they are.
    qsizetype plainStart = 0;
    const auto takePlain = [&](qsizetype end) { literal.append(text.sliced(plainStart, end - plainStart)); };
    // Skipping an empty literal means adjacent placeholders have no segment between them. The
    // exchange leaves the buffer empty for the next run.
    const auto closeLiteral = [&] {
        if (!literal.isEmpty()) {
            segments.push_back(Segment::literal(std::exchange(literal, QString())));
        }
    };

    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t unit = text[i].unicode();
        if (unit == u'\\') {
            // Two backslashes give one and use up both, so the braces in \\{{x}} still open a
            // placeholder.
            if (isBrace(text, i + 1, u'\\')) {
                takePlain(i);
                literal.append(QChar(u'\\'));
                i += 2;
                plainStart = i;
            } else if (isPair(text, i + 1, u'{') || isPair(text, i + 1, u'}')) {
                takePlain(i);
                // Copies the two braces without the backslash and steps over all three units. Each
                // pair needs its own escape: \{{x\}} gives {{x}}, while \{{x}} fails on the
                // closing pair.
                literal.append(text.sliced(i + 1, 2));
                i += 3;
                plainStart = i;
            } else {
                // plainStart stays put, so the backslash is copied with the rest of its run.
                ++i;  // the backslash is itself; the next unit is read normally
            }
            continue;
        }
        if (isPair(text, i, u'{')) {
            if (isBrace(text, i + 2, u'{')) {
                return std::unexpected(ParseIssue::tripleDelimiter(byteOffsetOf(text, i)));
            }
            // The pending run must join the literal before that is closed, or the text in front of
            // the placeholder would be lost or land after it.
            takePlain(i);
            closeLiteral();
            qsizetype close = -1;
            // A backslash does not escape here: {{a\}} closes at the braces, and the name then
            // fails on its backslash.
            for (qsizetype j = i + 2; j + 1 < n; ++j) {
                if (isPair(text, j, u'}')) {
                    close = j;
                    break;
                }
                if (isPair(text, j, u'{')) {
                    return std::unexpected(ParseIssue::nestedDelimiter(byteOffsetOf(text, j)));
                }
            }
            if (close < 0) {
                return std::unexpected(ParseIssue::unmatchedOpeningDelimiter(byteOffsetOf(text, i)));
            }
            // Tested before the name, so "{{}}}" is a triple delimiter rather than an empty
            // identifier.
            if (isBrace(text, close + 2, u'}')) {
                return std::unexpected(ParseIssue::tripleDelimiter(byteOffsetOf(text, close)));
            }
            const QStringView name = text.sliced(i + 2, close - (i + 2));
            if (name.isEmpty()) {
                return std::unexpected(ParseIssue::emptyIdentifier(byteOffsetOf(text, i + 2)));
            }
            // The length is tested before the characters.
            if (name.size() > kMaxNameBytes || text::utf8ByteCount(name) > kMaxNameBytes) {
                return std::unexpected(ParseIssue::identifierTooLong(byteOffsetOf(text, i + 2)));
            }
            // Spaces are not trimmed: "{{ x }}" is refused at offset 2.
            for (qsizetype k = 0; k < name.size(); ++k) {
                const char16_t nameUnit = name[k].unicode();
                if (k == 0 ? !isNameStart(nameUnit) : !isNameContinuation(nameUnit)) {
                    return std::unexpected(ParseIssue::invalidIdentifier(byteOffsetOf(text, i + 2 + k)));
                }
            }
            // Names keep the order of first appearance, and a repeated name does not count towards
            // this limit. Testing before the append lets exactly kMaxVariables names through.
            if (!variables.contains(name)) {
                if (variables.size() >= kMaxVariables) {
                    return std::unexpected(ParseIssue::tooManyVariables(byteOffsetOf(text, i)));
                }
                variables.append(name.toString());
            }
            if (occurrences >= kMaxOccurrences) {
                return std::unexpected(ParseIssue::tooManyOccurrences(byteOffsetOf(text, i)));
            }
            ++occurrences;
            segments.push_back(Segment::variable(name.toString()));
            i = close + 2;
            plainStart = i;
            continue;
        }
        // A placeholder consumes its own closing pair, so a pair met here has no opening. A single
        // brace falls through as plain text.
        if (isPair(text, i, u'}')) {
            if (isBrace(text, i + 2, u'}')) {
                return std::unexpected(ParseIssue::tripleDelimiter(byteOffsetOf(text, i)));
            }
            return std::unexpected(ParseIssue::unmatchedClosingDelimiter(byteOffsetOf(text, i)));
        }
        ++i;
    }
    // Flushes the text after the last placeholder or escape; with nothing left, no segment is
    // added.
    takePlain(n);
    closeLiteral();
    return Parsed(std::move(segments), std::move(variables), occurrences);
}

// Checks both versions, then extra values, then each variable in order of first appearance, and
// copies text last. Values are inserted as they are and never parsed, so a value holding "{{b}}"
// appears literally.
std::expected<QString, RenderIssue> render(const Parsed& parsed, const Values& values, std::int64_t syntaxVersion)
{
    if (syntaxVersion != kSyntaxVersion) {
        return std::unexpected(RenderIssue::unsupportedSyntaxVersion(syntaxVersion));
    }
    if (parsed.syntaxVersion() != kSyntaxVersion) {
        return std::unexpected(RenderIssue::unsupportedSyntaxVersion(parsed.syntaxVersion()));
    }

    const QStringList& variables = parsed.variables();
    // Each variable's value, looked up once. A parsed template has at most
    // kMaxVariables names.
    std::array<const QString*, kMaxVariables> found{};
    qsizetype present = 0;
    for (qsizetype k = 0; k < variables.size(); ++k) {
        const auto entry = values.constFind(variables[k]);
        if (entry != values.cend()) {
            found[k] = &entry.value();
            ++present;
        }
    }
    // Keys are distinct, so every key names a variable exactly when each
    // variable found one. The least extra name is reported, whatever the
    // map's order, and before any other value problem.
    if (present != values.size()) {
        const QString* least = nullptr;
        for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
            if (!variables.contains(entry.key()) && (!least || lessInCodePointOrder(entry.key(), *least))) {
                least = &entry.key();
            }
        }
        if (least) {
            return std::unexpected(RenderIssue::extraValue(*least));
        }
    }

    std::array<qsizetype, kMaxVariables> valueBytes{};
    for (qsizetype k = 0; k < variables.size(); ++k) {
        const QString* value = found[k];
        if (!value) {
            return std::unexpected(RenderIssue::missingValue(variables[k]));
        }
        if (value->size() > kMaxValueBytes) {
            return std::unexpected(RenderIssue::valueTooLarge(variables[k]));
        }
        // One pass over the value checks it; the copy below is the other.
        const text::Utf8Measure measure = text::utf8Measure(*value);
        // The count is kept for the total below, so the value need not be measured again for each
        // occurrence.
        if ((valueBytes[k] = measure.bytes) > kMaxValueBytes) {
            return std::unexpected(RenderIssue::valueTooLarge(variables[k]));
        }
        if (measure.holdsNul) {
            return std::unexpected(
                RenderIssue::nulValue(variables[k], byteOffsetOf(*value, value->indexOf(QChar(u'\0')))));
        }
        if (text::isBlank(*value)) {
            return std::unexpected(RenderIssue::blankValue(variables[k]));
        }
    }

    // The limit holds for every prefix exactly when it holds for the whole, so
    // the size is settled before anything is copied, and the text is built in
    // one allocation.
    qsizetype totalBytes = parsed.literalBytes_;
    qsizetype totalUnits = parsed.literalUnits_;
    // Going by segments counts a value once per occurrence. For "Hi {{a}} {{a}}" with "été" that
    // is 4 + 5 + 5 = 14 bytes, but 4 + 3 + 3 = 10 units. The limit is in bytes, while the string
    // reserves units.
    for (const qsizetype k : parsed.segmentVariables_) {
        if (k >= 0) {
            totalBytes += valueBytes[k];
            totalUnits += found[k]->size();
        }
    }
    if (totalBytes > kMaxRenderedBytes) {
        return std::unexpected(RenderIssue::renderedTooLarge());
    }

    QString rendered;
    rendered.reserve(totalUnits);
    const std::vector<Segment>& segments = parsed.segments();
    for (std::size_t index = 0; index < segments.size(); ++index) {
        const qsizetype k = parsed.segmentVariables_[index];
        rendered.append(k < 0 ? segments[index].text : *found[k]);
    }
    return rendered;
}

} // namespace scrivlet::RecipeTemplate
