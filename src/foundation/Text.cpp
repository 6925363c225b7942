#include "foundation/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>

namespace scrivlet::text {

namespace {

struct Scalar {
    qsizetype units = 1;
    qsizetype utf8Bytes = 1;
};

// The scalar that starts at `index`; a lone surrogate stands for one scalar.
Scalar scalarAt(QStringView text, qsizetype index)
{
    const char16_t unit = text[index].unicode();
    if (unit < 0x80) {
        return {1, 1};
    }
    if (unit < 0x800) {
        return {1, 2};
    }
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && QChar::isLowSurrogate(text[index + 1].unicode())) {
        return {2, 4};
    }
    return {1, 3};
}

qsizetype utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 2;
    }
    return 1;
}

// Characters whose full case folding is longer than one character (Unicode's
// CaseFolding.txt, status F). Qt's folding maps one character to one, so these
// are expanded first. All of them are in the Basic Multilingual Plane.
struct MultiFold {
    char16_t from;
    char16_t to[3];
};

constexpr MultiFold kMultiFolds[] = {
    {0x00DF, {0x0073, 0x0073}}, {0x0130, {0x0069, 0x0307}}, {0x0149, {0x02BC, 0x006E}}, {0x01F0, {0x006A, 0x030C}},
    {0x0390, {0x03B9, 0x0308, 0x0301}}, {0x03B0, {0x03C5, 0x0308, 0x0301}}, {0x0587, {0x0565, 0x0582}},
    {0x1E96, {0x0068, 0x0331}}, {0x1E97, {0x0074, 0x0308}}, {0x1E98, {0x0077, 0x030A}}, {0x1E99, {0x0079, 0x030A}},
    {0x1E9A, {0x0061, 0x02BE}}, {0x1E9E, {0x0073, 0x0073}}, {0x1F50, {0x03C5, 0x0313}},
    {0x1F52, {0x03C5, 0x0313, 0x0300}}, {0x1F54, {0x03C5, 0x0313, 0x0301}}, {0x1F56, {0x03C5, 0x0313, 0x0342}},
    {0x1F80, {0x1F00, 0x03B9}}, {0x1F81, {0x1F01, 0x03B9}}, {0x1F82, {0x1F02, 0x03B9}}, {0x1F83, {0x1F03, 0x03B9}},
    {0x1F84, {0x1F04, 0x03B9}}, {0x1F85, {0x1F05, 0x03B9}}, {0x1F86, {0x1F06, 0x03B9}}, {0x1F87, {0x1F07, 0x03B9}},
    {0x1F88, {0x1F00, 0x03B9}}, {0x1F89, {0x1F01, 0x03B9}}, {0x1F8A, {0x1F02, 0x03B9}}, {0x1F8B, {0x1F03, 0x03B9}},
    {0x1F8C, {0x1F04, 0x03B9}}, {0x1F8D, {0x1F05, 0x03B9}}, {0x1F8E, {0x1F06, 0x03B9}}, {0x1F8F, {0x1F07, 0x03B9}},
    {0x1F90, {0x1F20, 0x03B9}}, {0x1F91, {0x1F21, 0x03B9}}, {0x1F92, {0x1F22, 0x03B9}}, {0x1F93, {0x1F23, 0x03B9}},
    {0x1F94, {0x1F24, 0x03B9}}, {0x1F95, {0x1F25, 0x03B9}}, {0x1F96, {0x1F26, 0x03B9}}, {0x1F97, {0x1F27, 0x03B9}},
    {0x1F98, {0x1F20, 0x03B9}}, {0x1F99, {0x1F21, 0x03B9}}, {0x1F9A, {0x1F22, 0x03B9}}, {0x1F9B, {0x1F23, 0x03B9}},
    {0x1F9C, {0x1F24, 0x03B9}}, {0x1F9D, {0x1F25, 0x03B9}}, {0x1F9E, {0x1F26, 0x03B9}}, {0x1F9F, {0x1F27, 0x03B9}},
    {0x1FA0, {0x1F60, 0x03B9}}, {0x1FA1, {0x1F61, 0x03B9}}, {0x1FA2, {0x1F62, 0x03B9}}, {0x1FA3, {0x1F63, 0x03B9}},
    {0x1FA4, {0x1F64, 0x03B9}}, {0x1FA5, {0x1F65, 0x03B9}}, {0x1FA6, {0x1F66, 0x03B9}}, {0x1FA7, {0x1F67, 0x03B9}},
    {0x1FA8, {0x1F60, 0x03B9}}, {0x1FA9, {0x1F61, 0x03B9}}, {0x1FAA, {0x1F62, 0x03B9}}, {0x1FAB, {0x1F63, 0x03B9}},
    {0x1FAC, {0x1F64, 0x03B9}}, {0x1FAD, {0x1F65, 0x03B9}}, {0x1FAE, {0x1F66, 0x03B9}}, {0x1FAF, {0x1F67, 0x03B9}},
    {0x1FB2, {0x1F70, 0x03B9}}, {0x1FB3, {0x03B1, 0x03B9}}, {0x1FB4, {0x03AC, 0x03B9}}, {0x1FB6, {0x03B1, 0x0342}},
    {0x1FB7, {0x03B1, 0x0342, 0x03B9}}, {0x1FBC, {0x03B1, 0x03B9}}, {0x1FC2, {0x1F74, 0x03B9}},
    {0x1FC3, {0x03B7, 0x03B9}}, {0x1FC4, {0x03AE, 0x03B9}}, {0x1FC6, {0x03B7, 0x0342}},
    {0x1FC7, {0x03B7, 0x0342, 0x03B9}}, {0x1FCC, {0x03B7, 0x03B9}}, {0x1FD2, {0x03B9, 0x0308, 0x0300}},
    {0x1FD3, {0x03B9, 0x0308, 0x0301}}, {0x1FD6, {0x03B9, 0x0342}}, {0x1FD7, {0x03B9, 0x0308, 0x0342}},
    {0x1FE2, {0x03C5, 0x0308, 0x0300}}, {0x1FE3, {0x03C5, 0x0308, 0x0301}}, {0x1FE4, {0x03C1, 0x0313}},
    {0x1FE6, {0x03C5, 0x0342}}, {0x1FE7, {0x03C5, 0x0308, 0x0342}}, {0x1FF2, {0x1F7C, 0x03B9}},
    {0x1FF3, {0x03C9, 0x03B9}}, {0x1FF4, {0x03CE, 0x03B9}}, {0x1FF6, {0x03C9, 0x0342}},
    {0x1FF7, {0x03C9, 0x0342, 0x03B9}}, {0x1FFC, {0x03C9, 0x03B9}}, {0xFB00, {0x0066, 0x0066}},
    {0xFB01, {0x0066, 0x0069}}, {0xFB02, {0x0066, 0x006C}}, {0xFB03, {0x0066, 0x0066, 0x0069}},
    {0xFB04, {0x0066, 0x0066, 0x006C}}, {0xFB05, {0x0073, 0x0074}}, {0xFB06, {0x0073, 0x0074}},
    {0xFB13, {0x0574, 0x0576}}, {0xFB14, {0x0574, 0x0565}}, {0xFB15, {0x0574, 0x056B}}, {0xFB16, {0x057E, 0x0576}},
    {0xFB17, {0x0574, 0x056D}},
};

const MultiFold* multiFold(char16_t unit)
{
    if (unit < kMultiFolds[0].from) {
        return nullptr;
    }
    const auto found = std::lower_bound(std::begin(kMultiFolds), std::end(kMultiFolds), unit,
                                        [](const MultiFold& fold, char16_t key) { return fold.from < key; });
    return found != std::end(kMultiFolds) && found->from == unit ? found : nullptr;
}

} // namespace

Utf8Measure utf8Measure(QStringView text)
{
    // Each unit's bytes follow from its value alone, a surrogate counted as
    // 3, in a loop without branches that the compiler turns into vector code.
    const char16_t* units = text.utf16();
    qsizetype bytes = text.size();
    unsigned nul = 0;
    unsigned surrogates = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = units[index];
        bytes += (unit >= 0x80) + (unit >= 0x800);
        nul |= unit == 0;
        surrogates |= (unit & 0xF800) == 0xD800;
    }
    // A pair is one scalar of 4 bytes, not two of 3.
    if (surrogates != 0) {
        for (qsizetype index = 0; index + 1 < text.size(); ++index) {
            if (QChar::isHighSurrogate(units[index]) && QChar::isLowSurrogate(units[index + 1])) {
                bytes -= 2;
                ++index;
            }
        }
    }
    return {bytes, nul != 0};
}

qsizetype utf8ByteCount(QStringView text)
{
    return utf8Measure(text).bytes;
}

QString prefixWithinUtf8Bytes(QStringView text, qsizetype maxBytes)
{
    // No UTF-16 unit takes more than three bytes.
    if (text.size() <= maxBytes / 3) {
        return text.toString();
    }
    qsizetype bytes = 0;
    qsizetype index = 0;
    while (index < text.size()) {
        const Scalar scalar = scalarAt(text, index);
        if (bytes + scalar.utf8Bytes > maxBytes) {
            break;
        }
        bytes += scalar.utf8Bytes;
        index += scalar.units;
    }
    return text.first(index).toString();
}

QByteArray prefixWithinUtf8Bytes(QByteArrayView utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes) {
        return utf8.toByteArray();
    }
    if (maxBytes <= 0) {
        return {};
    }
    // Only the sequence that holds the last byte kept can be cut, and it
    // starts at most three bytes before the cut.
    qsizetype cut = maxBytes;
    for (qsizetype index = maxBytes - 1; index >= 0 && index >= maxBytes - 3; --index) {
        const auto byte = static_cast<unsigned char>(utf8[index]);
        if ((byte & 0xC0) != 0x80) {
            if (index + utf8SequenceLength(byte) > maxBytes) {
                cut = index;
            }
            break;
        }
    }
    return utf8.first(cut).toByteArray();
}

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    if (count <= 0 || text.isEmpty()) {
        return {};
    }
    // QTextBoundaryFinder analyses all the text it is given, so give it a
    // window that grows until it holds `count` clusters. Whether a boundary
    // falls before a code point depends only on the text before it and that
    // one code point, so a boundary with a code point of the window after it
    // is final; the one at the window's end is not.
    const qsizetype length = text.size();
    qsizetype window = count < length / 2 ? std::min(length, 2 * count + 16) : length;
    for (;;) {
        if (window < length && text[window - 1].isHighSurrogate() && text[window].isLowSurrogate()) {
            ++window;
        }
        const bool whole = window == length;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.first(window));
        qsizetype found = 0;
        for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
            if (!whole && boundary >= window) {
                break;
            }
            if (++found == count) {
                return text.first(boundary).toString();
            }
        }
        if (whole) {
            return text.toString();
        }
        window = window < length / 2 ? window * 2 : length;
    }
}

QString trimmed(QStringView text)
{
    // QChar::isSpace is exactly Z*, U+0009 to U+000D and U+0085.
    return text.trimmed().toString();
}

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

qsizetype scalarCount(QStringView text)
{
    qsizetype count = text.size();
    for (qsizetype index = 0; index + 1 < text.size(); ++index) {
        if (text[index].isHighSurrogate() && text[index + 1].isLowSurrogate()) {
            --count;
            ++index;
        }
    }
    return count;
}

bool containsNul(QStringView text)
{
    return text.contains(QChar(u'\0'));
}

// RFC 3629 UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing
// above U+10FFFF, no stray continuation bytes, no cut sequence at the end.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int following = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0xC2) {
            return false;  // a continuation byte, or C0/C1 (always overlong)
        } else if (lead < 0xE0) {
            following = 1;
        } else if (lead < 0xF0) {
            following = 2;
            if (lead == 0xE0) {
                low = 0xA0;  // below is an overlong 3-byte form
            } else if (lead == 0xED) {
                high = 0x9F;  // above are the surrogates
            }
        } else if (lead < 0xF5) {
            following = 3;
            if (lead == 0xF0) {
                low = 0x90;  // below is an overlong 4-byte form
            } else if (lead == 0xF4) {
                high = 0x8F;  // above is past U+10FFFF
            }
        } else {
            return false;
        }
        if (size - i - 1 < following) {
            return false;
        }
        if (data[i + 1] < low || data[i + 1] > high) {
            return false;
        }
        for (int k = 2; k <= following; ++k) {
            if (data[i + k] < 0x80 || data[i + k] > 0xBF) {
                return false;
            }
        }
        i += following + 1;
    }
    return true;
}

std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes)
{
    if (!isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return decodeUtf8Leniently(bytes);
}

QString decodeUtf8Leniently(QByteArrayView bytes)
{
    // QString::fromUtf8 would drop a leading byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString caseFold(QStringView text)
{
    // Most prompts are ASCII, where folding only lowers A to Z; the search
    // folds every listed prompt on each keystroke.
    if (std::ranges::all_of(text, [](QChar unit) { return unit.unicode() < 0x80; })) {
        QString folded(text.size(), Qt::Uninitialized);
        std::ranges::transform(text, folded.begin(), [](QChar unit) {
            const char16_t code = unit.unicode();
            return QChar(code >= u'A' && code <= u'Z' ? char16_t(code + 32) : code);
        });
        return folded;
    }
    QString expanded;
    expanded.reserve(text.size());
    for (const QChar unit : text) {
        if (const MultiFold* fold = multiFold(unit.unicode())) {
            for (const char16_t folded : fold->to) {
                if (folded != 0) {
                    expanded.append(QChar(folded));
                }
            }
        } else {
            expanded.append(unit);
        }
    }
    return std::move(expanded).toCaseFolded();
}

QString searchFold(QStringView text)
{
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype index = 0; index < decomposed.size();) {
        const qsizetype units = scalarAt(decomposed, index).units;
        const char32_t scalar = units == 2
            ? QChar::surrogateToUcs4(decomposed[index], decomposed[index + 1])
            : decomposed[index].unicode();
        if (QChar::category(scalar) != QChar::Mark_NonSpacing) {
            kept.append(QStringView(decomposed).sliced(index, units));
        }
        index += units;
    }
    return caseFold(kept).normalized(QString::NormalizationForm_C);
}

QString formatFixed(double value, int decimals)
{
    decimals = std::max(decimals, 0);
    // Room for the 309 integer digits of the largest double, a sign and the point.
    std::string buffer(static_cast<std::size_t>(decimals) + 320, '\0');
    // to_chars never consults a locale and rounds as printf does.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString shellQuoted(QStringView text)
{
    QString quoted = text.toString();
    quoted.replace(u'\'', QStringLiteral("'\"'\"'"));
    return u'\'' + quoted + u'\'';
}

// ---- grapheme boundaries ----

namespace {

// Characters that no grapheme rule joins to a neighbour of the same kind:
// ASCII other than CR and LF, CJK ideographs, kana letters. None of them is
// an extender, joiner, prepend, regional indicator or Hangul jamo.
bool isPlain(char16_t unit)
{
    return (unit >= 0x20 && unit < 0x7F) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
           (unit >= 0x3041 && unit <= 0x3096) || (unit >= 0x30A1 && unit <= 0x30FA);
}

bool isCertainBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    return isPlain(text[position - 1].unicode()) && isPlain(text[position].unicode());
}

// How far to look for a certain boundary before analysing the whole side.
constexpr qsizetype kSearchSpan = 1024;

struct Stretch {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The stretch around [from, to] that starts and ends at certain boundaries,
// with at least one more boundary candidate on each side of the position.
Stretch stretchAround(QStringView text, qsizetype from, qsizetype to)
{
    qsizetype begin = std::max<qsizetype>(0, from - 1);
    const qsizetype beginLimit = std::max<qsizetype>(0, begin - kSearchSpan);
    while (begin > 0 && !isCertainBoundary(text, begin)) {
        --begin;
        if (begin < beginLimit) {
            begin = 0;
        }
    }
    qsizetype end = std::min(text.size(), to + 1);
    const qsizetype endLimit = std::min(text.size(), end + kSearchSpan);
    while (end < text.size() && !isCertainBoundary(text, end)) {
        ++end;
        if (end > endLimit) {
            end = text.size();
        }
    }
    return {begin, end};
}

qsizetype clampedPosition(QStringView text, qsizetype position)
{
    return std::clamp<qsizetype>(position, 0, text.size());
}

} // namespace

bool isGraphemeBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return position == 0 || position == text.size();
    }
    if (isCertainBoundary(text, position)) {
        return true;
    }
    const Stretch stretch = stretchAround(text, position, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    return finder.isAtBoundary();
}

qsizetype previousGraphemeBoundary(QStringView text, qsizetype position)
{
    position = clampedPosition(text, position);
    if (position == 0) {
        return 0;
    }
    const Stretch stretch = stretchAround(text, position - 1, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    const qsizetype found = finder.toPreviousBoundary();
    return found < 0 ? stretch.begin : stretch.begin + found;
}

qsizetype nextGraphemeBoundary(QStringView text, qsizetype position)
{
    position = clampedPosition(text, position);
    if (position == text.size()) {
        return position;
    }
    const Stretch stretch = stretchAround(text, position, position + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(stretch.begin, stretch.end - stretch.begin));
    finder.setPosition(position - stretch.begin);
    const qsizetype found = finder.toNextBoundary();
    return found < 0 ? stretch.end : stretch.begin + found;
}

qsizetype graphemeBoundaryAtOrBefore(QStringView text, qsizetype position)
{
    position = clampedPosition(text, position);
    return isGraphemeBoundary(text, position) ? position : previousGraphemeBoundary(text, position);
}

qsizetype graphemeBoundaryAtOrAfter(QStringView text, qsizetype position)
{
    position = clampedPosition(text, position);
    return isGraphemeBoundary(text, position) ? position : nextGraphemeBoundary(text, position);
}

bool isScalarBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    return !(text[position - 1].isHighSurrogate() && text[position].isLowSurrogate());
}

} // namespace scrivlet::text
