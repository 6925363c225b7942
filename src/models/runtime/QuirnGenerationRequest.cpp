/*
 * Builds the JSON line for a generation request, the digests that tie a reply to it, and the text
 * rules that requests and replies share. encoded validates the request and writes the line.
 * canonicalData writes the same request without its identifier, with keys in alphabetical order,
 * and requestSHA256 hashes those bytes. Both take the schema from schemaVersion, so the optional
 * fields decide which rules and keys apply. canonicalData does not validate, so a digest is
 * meaningful only for a request that encoded accepts.
 */
#include "models/runtime/QuirnGenerationRequest.h"

#include "foundation/Text.h"

#include <QCryptographicHash>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace scrivlet {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// UTF-16 text can hold half of a surrogate pair. Such a unit has no valid UTF-8 form, so the text
// could not be written unchanged.
bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (index + 1 >= text.size() || !QChar::isLowSurrogate(text[index + 1].unicode())) {
                return true;
            }
            // Steps over the low half, which the next turn would otherwise take for a lone
            // surrogate.
            ++index;
        } else if (QChar::isLowSurrogate(unit)) {
            return true;
        }
    }
    return false;
}

// The ranges are spelled out because QChar's letter and digit tests also accept characters of
// other scripts.
bool isASCIIAlphanumeric(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
}

bool isASCIIDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

bool containsASCIIDigit(QStringView text)
{
    for (const QChar unit : text) {
        if (isASCIIDigit(unit.unicode())) {
            return true;
        }
    }
    return false;
}

// ^claude-(opus|sonnet|haiku)-[0-9]+(-[0-9]+)+$, matched by hand: the
// families, then at least two hyphen-led groups of digits.
bool matchesClaudeModelPattern(QStringView model)
{
    if (!model.startsWith(u"claude-")) {
        return false;
    }
    // 7 is the length of "claude-". For claude-opus-4-1 the rest is opus-4-1, and once the family
    // is removed, -4-1.
    QStringView rest = model.mid(7);
    bool familyFound = false;
    for (const QStringView family : {QStringView(u"opus"), QStringView(u"sonnet"), QStringView(u"haiku")}) {
        if (rest.startsWith(family)) {
            rest = rest.mid(family.size());
            familyFound = true;
            break;
        }
    }
    if (!familyFound) {
        return false;
    }
    int groups = 0;
    // Each turn takes one hyphen and the digits after it. -4-1 gives two groups and matches, -4
    // gives one and does not, and a trailing hyphen fails because no digit follows it.
    while (!rest.isEmpty()) {
        if (rest.front() != u'-') {
            return false;
        }
        rest = rest.mid(1);
        qsizetype digits = 0;
        while (digits < rest.size() && isASCIIDigit(rest[digits].unicode())) {
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        rest = rest.mid(digits);
        ++groups;
    }
    return groups >= 2;
}

void appendDecimal(QByteArray& target, std::int64_t value)
{
    target.append(QByteArray::number(static_cast<qlonglong>(value)));
}

} // namespace

namespace QuirnWire {

// A fixed list, so the answer does not vary with the Unicode tables of the Qt library in use. It
// includes the control characters 0x1C to 0x1F and leaves out the zero width space U+200B.
bool isBlankScalar(char32_t scalar)
{
    return (scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x1C && scalar <= 0x20) || scalar == 0x85 ||
           scalar == 0xA0 || scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 ||
           scalar == 0x2029 || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// Text passes when it has at least one character that is not blank and breaks none of the rules
// below; empty text therefore fails. The limit counts UTF-8 bytes, so 100 times é needs 200.
bool validText(QStringView text, qsizetype limit)
{
    if (text::containsNul(text) || hasLoneSurrogate(text) || text::utf8ByteCount(text) > limit) {
        return false;
    }
    // Every blank scalar is in the Basic Multilingual Plane, so a surrogate
    // pair is never blank and per-unit checks suffice.
    for (const QChar unit : text) {
        if (unit.isSurrogate() || !isBlankScalar(unit.unicode())) {
            return true;
        }
    }
    return false;
}

// Judges the spelling alone and does not touch the file system, so a missing directory or a
// symbolic link makes no difference.
bool canonicalProjectPath(QStringView path)
{
    if (!path.startsWith(u'/') || text::containsNul(path) || hasLoneSurrogate(path) ||
        text::utf8ByteCount(path) > 4096) {
        return false;
    }
    // The root has to be accepted here, because the loop would find an empty piece after its
    // slash.
    if (path.size() == 1) {
        return true;
    }
    qsizetype start = 1;
    while (true) {
        const qsizetype slash = path.indexOf(u'/', start);
        // A length of -1 takes the rest of the path. In /a//b the pieces are "a" and then an empty
        // one, which refuses the path; a trailing slash fails in the same way.
        const QStringView piece = path.mid(start, slash < 0 ? -1 : slash - start);
        if (piece.isEmpty() || piece == u"." || piece == u"..") {
            return false;
        }
        if (slash < 0) {
            return true;
        }
        start = slash + 1;
    }
}

bool validModelIdentifier(QStringView identifier)
{
    // The first character has to be a letter or digit, so "-x" and ".x" are refused. The length is
    // in UTF-16 units, which equal bytes for the ASCII text that can pass.
    if (identifier.isEmpty() || identifier.size() > 128 || !isASCIIAlphanumeric(identifier.front().unicode())) {
        return false;
    }
    for (const QChar unit : identifier) {
        const char16_t value = unit.unicode();
        if (!isASCIIAlphanumeric(value) && value != u'.' && value != u'_' && value != u'-') {
            return false;
        }
    }
    return true;
}

bool validExplicitModel(QStringView identifier)
{
    // "auto" satisfies the identifier rule, so it has to be excluded by name.
    return identifier != u"auto" && validModelIdentifier(identifier);
}

// Escapes control characters below 0x20, the quote and the backslash, and leaves slashes and
// non-ASCII text as they are. The request digest covers these bytes, so a different escape would
// change the digest of an unchanged request.
void appendQuoted(QByteArray& target, QStringView text)
{
    // Working on the UTF-8 bytes is the same as working on scalars: only
    // ASCII bytes are ever escaped, and those never occur inside a sequence.
    const QByteArray utf8 = text.toUtf8();
    target.reserve(target.size() + utf8.size() + 2);
    target.append('"');
    for (const char byte : utf8) {
        // char may be signed. Without this conversion, bytes from 0x80 up could be negative and be
        // taken for control characters below.
        const auto value = static_cast<unsigned char>(byte);
        switch (value) {
        case 0x08: target.append("\\b"); break;
        case 0x09: target.append("\\t"); break;
        case 0x0A: target.append("\\n"); break;
        case 0x0C: target.append("\\f"); break;
        case 0x0D: target.append("\\r"); break;
        case 0x22: target.append("\\\""); break;
        case 0x5C: target.append("\\\\"); break;
        default:
            if (value < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
                target.append(escape, sizeof escape);
            } else {
                target.append(byte);
            }
        }
    }
    target.append('"');
}

QByteArray quote(QStringView text)
{
    QByteArray result;
    appendQuoted(result, text);
    return result;
}

QString sha256(QByteArrayView bytes)
{
    // toHex gives lower-case digits, the one spelling that isHash accepts and that plain text
    // comparison of digests relies on.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isHash(QStringView text)
{
    if (text.size() != 64) {
        return false;
    }
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        if (!isASCIIDigit(value) && !(value >= u'a' && value <= u'f')) {
            return false;
        }
    }
    return true;
}

// Does not fail: a code that breaks the rule is replaced as a whole, not trimmed. 128 characters
// can pass, 129 cannot. An empty code comes back empty, so a caller that needs one must check
// first.
QString safeCode(QStringView code)
{
    // Every allowed character is one byte, so units and bytes agree.
    if (code.size() > 128) {
        return QStringLiteral("generation_failed");
    }
    for (const QChar unit : code) {
        const char16_t value = unit.unicode();
        if (!(value >= u'a' && value <= u'z') && !isASCIIDigit(value) && value != u'_' && value != u'-' &&
            value != u'.') {
            return QStringLiteral("generation_failed");
        }
    }
    return code.toString();
}

} // namespace QuirnWire

// Keys are in alphabetical order and there are no spaces. The same bytes serve the request line,
// the request digest and the comparison with a reply's selection, so a change here reaches all
// three.
QByteArray quirnCanonicalJSON(const ImprovementModelSelection& selection)
{
    if (selection.isNativeDefault()) {
        return QByteArrayLiteral("{\"kind\":\"native_default\"}");
    }
    QByteArray text = QByteArrayLiteral("{\"id\":");
    QuirnWire::appendQuoted(text, selection.id());
    text.append(",\"kind\":\"explicit\"}");
    return text;
}

std::expected<ImprovementModelSelection, QuirnProtocolError> modelSelectionFromQuirnWire(
    const std::optional<QuirnJSON>& value)
{
    const auto invalid = [] { return std::unexpected(QuirnProtocolError::invalidResponse()); };
    if (!value || !value->isObject()) {
        return invalid();
    }
    const QuirnJSON::Object& members = *value->objectValue();
    const std::optional<QuirnJSON> kindValue = value->member(u"kind");
    const QString* kind = kindValue ? kindValue->stringValue() : nullptr;
    if (!kind) {
        return invalid();
    }
    // The member count refuses extras. A "native_default" that also carries an id fails this test,
    // and then the next one because of its kind.
    if (*kind == u"native_default" && members.size() == 1) {
        return ImprovementModelSelection::nativeDefault();
    }
    if (*kind != u"explicit" || members.size() != 2) {
        return invalid();
    }
    // If the second member has another name, the id is absent and the value is refused.
    const auto id = value->member(u"id");
    const QString* idText = id ? id->stringValue() : nullptr;
    if (!idText || !QuirnWire::validExplicitModel(*idText)) {
        return invalid();
    }
    return ImprovementModelSelection::explicitModel(*idText);
}

// A selection decides on its own, whatever else is set. One of the two native fields is enough for
// schema 2, and encoded then refuses a request that has just one.
int QuirnGenerationRequest::schemaVersion() const
{
    if (modelSelection) {
        return 3;
    }
    return executionMode || projectDirectory ? 2 : 1;
}

std::optional<std::int64_t> QuirnGenerationRequest::timeoutMilliseconds() const
{
    // NaN fails both comparisons.
    if (!(timeoutSeconds >= kMinimumTimeoutSeconds && timeoutSeconds <= kMaximumTimeoutSeconds)) {
        return std::nullopt;
    }
    // Rounds up, so a fraction of a millisecond does not shorten the timeout: 1.2345 seconds
    // become 1235. The range check comes first and keeps the conversion to an integer well
    // defined.
    return static_cast<std::int64_t>(std::ceil(timeoutSeconds * 1000.0));
}

QByteArray QuirnGenerationRequest::formatTimeout(double seconds)
{
    // Fixed notation with the shortest round-trip digits; only finite values
    // within 1…1800 reach the wire, but any finite value is written sanely.
    std::array<char, 400> buffer{};
    // to_chars ignores the locale, so the separator is a point everywhere.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                            std::chars_format::fixed);
    if (error != std::errc()) {
        return QByteArrayLiteral("0.0");
    }
    QByteArray text(buffer.data(), end - buffer.data());
    // A whole number comes out without a point: 30 is completed to 30.0.
    if (!text.contains('.')) {
        text.append(".0");
    }
    return text;
}

std::expected<QByteArray, QuirnProtocolError> QuirnGenerationRequest::encoded() const
{
    const auto refuse = [] { return std::unexpected(QuirnProtocolError::invalidRequest()); };

    // timeoutMilliseconds serves as the range test here; its value is needed only for the digest.
    if (!QuirnWire::validText(instructions, kInstructionsByteLimit) || !QuirnWire::validText(input, kInputByteLimit) ||
        !timeoutMilliseconds()) {
        return refuse();
    }
    const int schema = schemaVersion();
    if (!modelSelection) {
        // Without a selection, claude needs the native fields that lead to schema 2, while codex
        // is accepted under schema 1 as well.
        const bool cliAllowed = cli == u"codex" || (cli == u"claude" && schema == 2);
        if (!cliAllowed || model == u"auto" || !QuirnWire::validText(model, kModelByteLimit)) {
            return refuse();
        }
    } else if (modelSelection->isNativeDefault()) {
        // The model must be empty, so the request cannot name one that the reply check would then
        // not expect.
        if ((cli != u"agy" && cli != u"grok") || !model.isEmpty()) {
            return refuse();
        }
    } else {
        // Equal UTF-16 is equal UTF-8 here: the identifier rule admits ASCII only.
        if ((cli != u"codex" && cli != u"claude") || model != modelSelection->id() ||
            !QuirnWire::validExplicitModel(modelSelection->id())) {
            return refuse();
        }
    }
    if (cli == u"claude") {
        // An explicit selection has the looser rule: claude-opus-4 passes with one, but fails
        // without one because the pattern needs two groups of digits.
        const bool modelAllowed = modelSelection ? model.startsWith(u"claude-") && containsASCIIDigit(model)
                                                 : matchesClaudeModelPattern(model);
        if (!modelAllowed) {
            return refuse();
        }
    }
    if (schema >= 2) {
        // Both native fields are required together. This stops a request that reached schema 2
        // with one of them, and a schema 3 request that has neither.
        if (!executionMode || *executionMode != u"native" || !projectDirectory || !QuirnWire::canonicalProjectPath(*projectDirectory)) {
            return refuse();
        }
    }

    QByteArray line;
    // The reserve is an estimate. Escapes and a long project path can exceed it, and the array
    // then grows.
    line.reserve(256 + text::utf8ByteCount(instructions) + text::utf8ByteCount(input) + text::utf8ByteCount(model));
    line.append("{\"schema_version\":");
    appendDecimal(line, schema);
    line.append(",\"request_id\":");
    QuirnWire::appendQuoted(line, requestID.lowerText());
    line.append(",\"cli\":");
    QuirnWire::appendQuoted(line, cli);
    // The selection takes the place of the model member; the line carries one of them, not both.
    if (schema == 3) {
        line.append(",\"model_selection\":");
        line.append(quirnCanonicalJSON(*modelSelection));
    } else {
        line.append(",\"model\":");
        QuirnWire::appendQuoted(line, model);
    }
    line.append(",\"instructions\":");
    QuirnWire::appendQuoted(line, instructions);
    line.append(",\"input\":");
    QuirnWire::appendQuoted(line, input);
    line.append(",\"timeout_seconds\":");
    line.append(formatTimeout(timeoutSeconds));
    if (schema >= 2) {
        line.append(",\"execution_mode\":");
        QuirnWire::appendQuoted(line, *executionMode);
        line.append(",\"project_dir\":");
        QuirnWire::appendQuoted(line, *projectDirectory);
    }
    line.append('}');
    // The text limits count bytes before escaping, and a single control character can grow from
    // one byte to six, so the finished line has to be measured too.
    if (line.size() > kLineByteLimit) {
        return refuse();
    }
    return line;
}

// The digest is taken over these exact bytes, so key order, spacing and escaping are all part of
// the result. Without the identifier, two requests that differ in nothing else share a digest.
QByteArray QuirnGenerationRequest::canonicalData() const
{
    QByteArray data;
    data.append("{\"cli\":");
    QuirnWire::appendQuoted(data, cli);
    if (executionMode) {
        data.append(",\"execution_mode\":");
        QuirnWire::appendQuoted(data, *executionMode);
    }
    data.append(",\"input\":");
    QuirnWire::appendQuoted(data, input);
    data.append(",\"instructions\":");
    QuirnWire::appendQuoted(data, instructions);
    if (modelSelection) {
        data.append(",\"model_selection\":");
        data.append(quirnCanonicalJSON(*modelSelection));
    } else {
        data.append(",\"model\":");
        QuirnWire::appendQuoted(data, model);
    }
    if (projectDirectory) {
        data.append(",\"project_dir\":");
        QuirnWire::appendQuoted(data, *projectDirectory);
    }
    data.append(",\"schema_version\":");
    appendDecimal(data, schemaVersion());
    data.append(",\"timeout_ms\":");
    // Whole milliseconds are written here, where the request line has decimal seconds. The 0
    // stands for a timeout out of range, which encoded refuses.
    appendDecimal(data, timeoutMilliseconds().value_or(0));
    data.append('}');
    return data;
}

QString QuirnGenerationRequest::requestSHA256() const
{
    return QuirnWire::sha256(canonicalData());
}

QString QuirnGenerationRequest::instructionsSHA256() const
{
    // Hashes the bare UTF-8 text, without the quotes and escapes it has inside canonicalData.
    return QuirnWire::sha256(instructions.toUtf8());
}

QString QuirnGenerationRequest::inputSHA256() const
{
    // Uses the same bare form, so line breaks count as single bytes and not as escapes.
    return QuirnWire::sha256(input.toUtf8());
}

} // namespace scrivlet
