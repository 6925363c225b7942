#include "foundation/IniText.h"

#include "foundation/TypedStream.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <utility>

namespace scrivlet::initext {

namespace {

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

int iniHexValue(char16_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One line as Qt's reader cuts the text: from its first byte that is no
// white space to its end, a ";" comment line skipped on the way. A quoted
// part and an escaped line break go on over line breaks.
struct IniLine {
    qsizetype start = 0;
    qsizetype size = 0;
    qsizetype equals = -1;  // the first "=" outside quotes, from the start of the text
    bool openQuote = false;  // the text ended inside quotes
    bool cutEscape = false;  // the text ended right after a backslash
};

// The next line from `position` on, which moves past it; false at the end.
bool nextIniLine(QByteArrayView data, qsizetype& position, IniLine& line)
{
    const qsizetype end = data.size();
    line = IniLine{};
    qsizetype start = position;
    while (start < end && isIniSpace(data[start])) {
        ++start;
    }
    bool quoted = false;
    qsizetype at = start;
    bool ended = false;
    while (at < end && !ended) {
        const char c = data[at++];
        switch (c) {
        case '=':
            if (!quoted && line.equals < 0) {
                line.equals = at - 1;
            }
            break;
        case '\n':
        case '\r':
            if (at == start + 1) {
                ++start;
            } else if (!quoted) {
                --at;
                ended = true;
            }
            break;
        case '\\':
            // The next byte is taken as it is; a break of two bytes counts as one.
            if (at < end) {
                const char escaped = data[at++];
                if (at < end && isIniLineEnd(escaped) && isIniLineEnd(data[at]) && data[at] != escaped) {
                    ++at;
                }
            } else {
                line.cutEscape = true;
            }
            break;
        case '"':
            quoted = !quoted;
            break;
        case ';':
            if (at == start + 1) {
                while (at < end && !isIniLineEnd(data[at])) {
                    ++at;
                }
                while (at < end && isIniSpace(data[at])) {
                    ++at;
                }
                start = at;
            } else if (!quoted) {
                --at;
                ended = true;
            }
            break;
        default:
            break;
        }
    }
    position = at;
    line.start = start;
    line.size = at - start;
    line.openQuote = quoted;
    return line.size > 0;
}

// A key or section name as Qt escapes it: "\\" for "/", "%XX" and "%UXXXX"
// for the characters that are not plain; the rest is UTF-8.
QString unescapedIniKey(QByteArrayView key)
{
    const QString text = QString::fromUtf8(key);
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c == u'\\') {
            result += u'/';
            ++at;
            continue;
        }
        if (c != u'%' || at == text.size() - 1) {
            result += c;
            ++at;
            continue;
        }
        const bool wide = text[at + 1] == u'U';
        const qsizetype first = wide ? at + 2 : at + 1;
        const qsizetype digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code =
            first + digits <= text.size() ? QStringView(text).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++at;
            continue;
        }
        result += QChar(code);
        at = first + digits;
    }
    return result;
}

void escapeIniKey(QStringView key, QByteArray& out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHex[c / 16];
            out += kHex[c % 16];
        } else {
            out += "%U";
            out += kHex[(c >> 12) & 0xF];
            out += kHex[(c >> 8) & 0xF];
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        }
    }
}

// Drops the spaces and tabs at the end of `text`, back to `limit`.
void chopIniSpaces(QString& text, qsizetype limit)
{
    qsizetype size = text.size();
    while (size > limit && (text[size - 1] == u' ' || text[size - 1] == u'\t')) {
        --size;
    }
    text.truncate(size);
}

// A value's text as Qt reads it: escapes, quotes, and a list when a comma
// stands outside quotes.
struct IniValueText {
    QString single;
    QStringList list;
    bool isList = false;
    bool cutEscape = false;
};

IniValueText unescapedIniValue(QByteArrayView raw)
{
    IniValueText value;
    QString& text = value.single;
    bool inQuotes = false;
    bool quoted = false;  // the current item had quotes
    qsizetype at = 0;
    const qsizetype end = raw.size();
    const auto skipSpaces = [&] {
        while (at < end && (raw[at] == ' ' || raw[at] == '\t')) {
            ++at;
        }
    };
    // \x and \0 escapes read as many digits as follow; the value is cut to 16 bits.
    const auto numeric = [&](char16_t code, int base) {
        while (at < end) {
            const int digit = iniHexValue(char16_t(uchar(raw[at])));
            if (digit < 0 || digit >= base) {
                break;
            }
            code = char16_t(code * base + digit);
            ++at;
        }
        text += QChar(code);
    };
    skipSpaces();
    qsizetype chopLimit = 0;
    bool finished = false;
    // Qt decodes a value's text with one decoder: only the first piece it
    // decodes loses a leading byte-order mark, not one after an escape, a
    // quote or a comma.
    bool decodedBefore = false;
    QStringDecoder keepingMarks(QStringDecoder::Utf8,
                                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    while (at < end && !finished) {
        const char c = raw[at];
        if (c == '\\') {
            ++at;
            if (at >= end) {
                value.cutEscape = true;
                finished = true;
                break;
            }
            const char escaped = raw[at++];
            switch (escaped) {
            case 'a': text += u'\a'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'v': text += u'\v'; break;
            case '"':
            case '?':
            case '\'':
            case '\\': text += QLatin1Char(escaped); break;
            case 'x':
                if (at >= end) {
                    value.cutEscape = true;
                    finished = true;
                } else if (iniHexValue(char16_t(uchar(raw[at]))) >= 0) {
                    numeric(0, 16);
                    if (at >= end) {
                        finished = true;
                    }
                }
                break;
            case '\n':
            case '\r':
                // A line going on: the break is dropped, two bytes of it as one.
                if (at < end && isIniLineEnd(raw[at]) && raw[at] != escaped) {
                    ++at;
                }
                break;
            default:
                if (escaped >= '0' && escaped <= '7') {
                    numeric(char16_t(escaped - '0'), 8);
                    if (at >= end) {
                        finished = true;
                    }
                }
                // Any other escaped byte is dropped.
                break;
            }
            chopLimit = text.size();
            continue;
        }
        if (c == '"') {
            ++at;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted) {
                chopIniSpaces(text, chopLimit);
            }
            value.isList = true;
            value.list.append(text);
            text.clear();
            quoted = false;
            ++at;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        qsizetype next = at + 1;
        while (next < end && raw[next] != '\\' && raw[next] != '"' && raw[next] != ',') {
            ++next;
        }
        const QByteArrayView piece = raw.sliced(at, next - at);
        text += decodedBefore ? QString(keepingMarks.decode(piece)) : QString::fromUtf8(piece);
        decodedBefore = true;
        at = next;
    }
    if (!finished && !quoted) {
        chopIniSpaces(text, chopLimit);
    }
    if (value.isList) {
        value.list.append(text);
    }
    return value;
}

// "@Rect(1 2 3 4)": the numbers between the parentheses, split at spaces.
QStringList iniArguments(QStringView text, qsizetype open)
{
    QStringList arguments;
    QString item;
    for (qsizetype at = open + 1; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u')') {
            arguments.append(item);
        } else if (c == u' ') {
            arguments.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return arguments;
}

// A string of Qt's INI text as the value it stands for. A stream that is
// refused (see typedstream::read) reads as no value and makes the line not
// whole.
QVariant iniTextToVariant(const QString& text, bool& whole)
{
    if (!text.startsWith(u'@')) {
        return text;
    }
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String("@ByteArray("))) {
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        }
        if (text.startsWith(QLatin1String("@String("))) {
            return QStringView(text).sliced(8).chopped(1).toString();
        }
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const bool date = text.at(1) == u'D';
            // The stream is what stands between the parentheses.
            const std::optional<QVariant> value =
                typedstream::read(QStringView(text).sliced(date ? 10 : 9).chopped(1).toLatin1(),
                                  date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            whole = whole && value.has_value();
            return value.value_or(QVariant());
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList arguments = iniArguments(text, 5);
            if (arguments.size() == 4) {
                return QRect(arguments[0].toInt(), arguments[1].toInt(), arguments[2].toInt(), arguments[3].toInt());
            }
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList arguments = iniArguments(text, 5);
            if (arguments.size() == 2) {
                return QSize(arguments[0].toInt(), arguments[1].toInt());
            }
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList arguments = iniArguments(text, 6);
            if (arguments.size() == 2) {
                return QPoint(arguments[0].toInt(), arguments[1].toInt());
            }
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@"))) {
        return text.sliced(1);
    }
    return text;
}

QVariant iniListToVariant(const QStringList& items, bool& whole)
{
    QStringList strings = items;
    for (QString& item : strings) {
        if (!item.startsWith(u'@')) {
            continue;
        }
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList variants;
            variants.reserve(items.size());
            for (const QString& each : items) {
                variants.append(iniTextToVariant(each, whole));
            }
            return variants;
        }
        item.remove(0, 1);
    }
    return strings;
}

// Written by Qt, a text that starts with "@" is typed and ends with ")"; a
// plain text starting with "@" is written "@@...".
bool isWholeIniItem(const QString& text)
{
    return !text.startsWith(u'@') || text.startsWith(QLatin1String("@@")) || text.endsWith(u')');
}

// "a//b/" as QSettings::value() looks it up: "a/b".
QString normalizedIniKey(const QString& key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'/' && (result.isEmpty() || result.endsWith(u'/'))) {
            continue;
        }
        result += c;
    }
    if (result.endsWith(u'/')) {
        result.chop(1);
    }
    return result;
}

// A value as the text Qt writes for it before escaping; none when it has none.
std::optional<QString> variantToIniText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QLatin1String("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null)) {
            return QLatin1String("@String(") + text + u')';
        }
        if (text.startsWith(u'@')) {
            text.prepend(u'@');
        }
        return text;
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", rect.x(), rect.y(), rect.width(), rect.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QString::asprintf("@Point(%d %d)", point.x(), point.y());
    }
    default:
        break;
    }
    // Qt would write a partial stream with a warning; such a value has no text form.
    if (!value.metaType().hasRegisteredDataStreamOperators()) {
        return std::nullopt;
    }
    const bool date = value.metaType().id() == QMetaType::QDateTime;
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
        if (stream.status() != QDataStream::Ok) {
            return std::nullopt;
        }
    }
    return QLatin1String(date ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
}

// `bytesBefore` tells whether the value written so far holds text bytes
// (not escapes, quotes or the comma between items) and is set once it does.
void escapeIniText(const QString& text, QByteArray& out, bool& bytesBefore)
{
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype begin = out.size();
    bool needsQuotes = false;
    // After a numeric escape a digit that could continue it is escaped too.
    bool escapeHexDigit = false;
    QString plain;
    const auto flushPlain = [&] {
        out += plain.toUtf8();
        plain.clear();
    };
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar qc = text[index];
        const char16_t c = qc.unicode();
        // Half of a pair has no UTF-8 form: Qt would write "?" for it.
        const bool loneSurrogate = qc.isSurrogate()
            && !(qc.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
            && !(qc.isLowSurrogate() && index > 0 && text[index - 1].isHighSurrogate());
        if (c == ';' || c == ',' || c == '=') {
            needsQuotes = true;
        }
        if (escapeHexDigit && iniHexValue(c) >= 0) {
            flushPlain();
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHexDigit = false;
        const char* escape = nullptr;
        switch (c) {
        case '\0': escape = "\\0"; escapeHexDigit = true; break;
        case '\a': escape = "\\a"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\v': escape = "\\v"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: break;
        }
        if (escape != nullptr) {
            flushPlain();
            out += escape;
        } else if (c == 0xFEFF && !bytesBefore) {
            // Qt's reader would take it for the mark of its first text bytes
            // and drop it: a departure from the bytes QSettings writes.
            out += "\\xfeff";
            escapeHexDigit = true;
        } else if (c <= 0x1F || (c >= 0x7F && !utf8) || loneSurrogate) {
            flushPlain();
            out += "\\x" + QByteArray::number(c, 16);
            escapeHexDigit = true;
        } else if (utf8) {
            plain += qc;
            bytesBefore = true;
        } else {
            out += char(c);
            bytesBefore = true;
        }
    }
    flushPlain();
    if (needsQuotes || (begin < out.size() && (out.at(begin) == ' ' || out.back() == ' '))) {
        out.insert(begin, '"');
        out += '"';
    }
}

} // namespace

Read read(QByteArrayView content)
{
    Read found;
    // Each section's keys in the order of the text; sections are read in the
    // order of their names, as QSettings reads them, so a key that two
    // sections spell gets the value of the later one.
    QMap<QString, QList<std::pair<QString, QVariant>>> sections;
    QString section;
    qsizetype position = 0;
    qsizetype values = 0;
    IniLine line;
    while (nextIniLine(content, position, line)) {
        const QByteArrayView text = content.sliced(line.start, line.size);
        if (line.openQuote || line.cutEscape) {
            found.whole = false;
        }
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close < 0 || !text.trimmed().endsWith(']')) {
                found.whole = false;
            }
            const QByteArrayView name = (close < 0 ? text.sliced(1) : text.sliced(1, close - 1)).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                section = QString::fromLatin1(name.sliced(1)) + u'/';
            } else {
                section = unescapedIniKey(name) + u'/';
            }
            sections[section];
            continue;
        }
        if (line.equals < 0) {
            found.whole = false;
            continue;
        }
        const qsizetype equals = line.equals - line.start;
        const QByteArrayView key = text.first(equals).trimmed();
        if (key.isEmpty()) {
            found.whole = false;
        }
        const IniValueText value = unescapedIniValue(text.sliced(equals + 1));
        if (value.cutEscape) {
            found.whole = false;
        }
        values += value.isList ? value.list.size() : 1;
        if (values > kMaximumValues) {
            found.whole = false;
            break;
        }
        QVariant variant;
        if (value.isList) {
            for (const QString& item : value.list) {
                found.whole = found.whole && isWholeIniItem(item);
            }
            variant = iniListToVariant(value.list, found.whole);
        } else {
            found.whole = found.whole && isWholeIniItem(value.single);
            variant = iniTextToVariant(value.single, found.whole);
        }
        sections[section].append({section + unescapedIniKey(key), std::move(variant)});
    }
    QMap<QString, QVariant> keys;
    for (const auto& entries : std::as_const(sections)) {
        for (const auto& [key, value] : entries) {
            keys.insert(key, value);
        }
    }
    // QSettings::value() looks a key up in its plain spelling. A key spelled
    // otherwise ("/k", "a//b") that no plain spelling also names is found by
    // none, but Qt keeps its own line's value and writes it back: so do we.
    for (auto entry = keys.cbegin(); entry != keys.cend(); ++entry) {
        if (entry.key().isEmpty()) {
            continue;
        }
        const QString plain = normalizedIniKey(entry.key());
        found.values.insert(entry.key(), plain.isEmpty() || keys.contains(plain) ? keys.value(plain) : entry.value());
    }
    return found;
}

std::optional<QByteArray> written(const QVariantMap& values)
{
    // Section by section in the order of their names, the root one first,
    // and each section's keys in the order of theirs, as QSettings writes a
    // new file. A key that two spellings name takes the last value.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        const QString key = normalizedIniKey(entry.key());
        if (key.isEmpty()) {
            continue;
        }
        const qsizetype slash = key.indexOf(u'/');
        sections[slash < 0 ? QString() : key.first(slash)].insert(slash < 0 ? key : key.sliced(slash + 1),
                                                                  entry.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        escapeIniKey(section.key(), header);
        if (header.isEmpty()) {
            header = "[General]";
        } else if (header.compare("general", Qt::CaseInsensitive) == 0) {
            header = "[%General]";
        } else {
            header = '[' + header + ']';
        }
        if (!out.isEmpty()) {
            out += '\n';
        }
        out += header + '\n';
        for (auto entry = section->cbegin(); entry != section->cend(); ++entry) {
            escapeIniKey(entry.key(), out);
            out += '=';
            const QVariant& value = entry.value();
            const int type = value.metaType().id();
            if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
                const QVariantList items = value.toList();
                bool bytesBefore = false;
                if (items.isEmpty()) {
                    out += "@Invalid()";
                }
                for (qsizetype index = 0; index < items.size(); ++index) {
                    const std::optional<QString> item = variantToIniText(items[index]);
                    if (!item) {
                        return std::nullopt;
                    }
                    if (index > 0) {
                        out += ", ";
                    }
                    escapeIniText(*item, out, bytesBefore);
                }
            } else {
                const std::optional<QString> text = variantToIniText(value);
                if (!text) {
                    return std::nullopt;
                }
                bool bytesBefore = false;
                escapeIniText(*text, out, bytesBefore);
            }
            out += '\n';
        }
    }
    return out;
}

} // namespace scrivlet::initext
