// fuzz-corpus: version-probe
// Fuzzes what a tool's "--version" output becomes: the text of its bytes
// (only UTF-8 is text, taken exactly, a leading byte-order mark included)
// and the label shown for it. The label is "v" and the first version number
// found, by a reading of its own here; else a prefix of at most 24
// characters of the first line, which holds no line break; none only for
// blank output.
#include "FuzzSupport.h"

#include "foundation/Text.h"
#include "models/providers/Provider.h"

namespace {

using namespace scrivlet;

bool isDigit(QChar unit)
{
    return unit >= u'0' && unit <= u'9';
}

qsizetype digitsFrom(const QString& text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return end;
}

// The leftmost "\d+\.\d+(\.\d+)?", longest at that place.
std::optional<QString> firstVersion(const QString& text)
{
    for (qsizetype start = 0; start < text.size(); ++start) {
        if (!isDigit(text[start])) {
            continue;
        }
        const qsizetype whole = digitsFrom(text, start);
        if (whole + 1 >= text.size() || text[whole] != u'.' || !isDigit(text[whole + 1])) {
            continue;
        }
        qsizetype end = digitsFrom(text, whole + 1);
        if (end + 1 < text.size() && text[end] == u'.' && isDigit(text[end + 1])) {
            end = digitsFrom(text, end + 1);
        }
        return text.sliced(start, end - start);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const std::optional<QString> output = text::decodeUtf8Strictly(bytes);
    if (!output) {
        return 0;
    }
    check(output->toUtf8() == bytes);

    const std::optional<QString> label = Provider::versionLabel(*output);
    const QString trimmed = text::trimmed(*output);
    check(label.has_value() == !trimmed.isEmpty());
    if (!label) {
        return 0;
    }
    if (const auto version = firstVersion(trimmed)) {
        check(*label == QStringLiteral("v") + *version);
        return 0;
    }
    check(!label->isEmpty());
    check(trimmed.startsWith(*label));
    check(text::graphemeCount(*label) <= 24);
    for (const char16_t lineBreak : {u'\n', u'\r', u'\v', u'\f', u'\u0085', u'\u2028', u'\u2029'}) {
        check(!label->contains(QChar(lineBreak)));
    }
    return 0;
}
