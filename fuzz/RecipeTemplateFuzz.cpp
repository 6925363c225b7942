// fuzz-corpus: recipe-template
// Fuzzes the slot template parser on stored template text. A template that
// parses keeps the parser's promises (literals never empty nor side by side,
// the variables exactly the distinct names used, in order, within the
// limits); written back with every backslash and brace pair escaped it
// parses to the same template, and rendered with a value for each variable
// it is exactly its pieces in order. A refusal points inside the template.
#include "FuzzSupport.h"

#include "foundation/Text.h"
#include "models/prompts/RecipeTemplate.h"


namespace {

using namespace scrivlet;
namespace Template = scrivlet::RecipeTemplate;

bool isName(const QString& name)
{
    if (name.isEmpty() || name.size() > Template::kMaxNameBytes || (name[0] >= u'0' && name[0] <= u'9')) {
        return false;
    }
    for (const QChar unit : name) {
        const char16_t c = unit.unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')) {
            return false;
        }
    }
    return true;
}

// The template's text, escaped so that it reads back as these segments.
QString written(const Template::Parsed& parsed)
{
    QString out;
    for (const Template::Segment& segment : parsed.segments()) {
        if (segment.kind == Template::Segment::Kind::Variable) {
            out += QStringLiteral("{{") + segment.text + QStringLiteral("}}");
            continue;
        }
        // A run of braces is written as escaped pairs; an odd one out goes
        // where it cannot touch a variable's delimiter: a "{" first, a "}" last.
        const QString& literal = segment.text;
        for (qsizetype i = 0; i < literal.size();) {
            const QChar unit = literal[i];
            if (unit != u'{' && unit != u'}') {
                out += unit == u'\\' ? QStringLiteral("\\\\") : QString(unit);
                ++i;
                continue;
            }
            qsizetype run = 0;
            while (i + run < literal.size() && literal[i + run] == unit) {
                ++run;
            }
            const QString pair = QStringLiteral("\\") + unit + unit;
            if (run % 2 == 1 && unit == u'{') {
                out += unit;
            }
            out += pair.repeated(run / 2);
            if (run % 2 == 1 && unit == u'}') {
                out += unit;
            }
            i += run;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const std::optional<QString> decoded = text::decodeUtf8Strictly(bytes);
    if (!decoded) {
        return 0;
    }
    // The text is the stored bytes exactly, a leading byte-order mark included.
    check(decoded->toUtf8() == bytes);
    const QString& source = *decoded;

    const auto other = Template::parse(source, Template::kSyntaxVersion + 1);
    check(!other && other.error() == Template::ParseIssue::unsupportedSyntaxVersion(Template::kSyntaxVersion + 1));

    const auto parsed = Template::parse(source, Template::kSyntaxVersion);
    if (!parsed) {
        const Template::ParseIssue& issue = parsed.error();
        check(issue.byteOffset >= 0 && issue.byteOffset <= bytes.size());
        return 0;
    }
    check(bytes.size() <= Template::kMaxTemplateBytes);
    check(!text::isBlank(source));

    QStringList names;
    qsizetype occurrences = 0;
    bool previousLiteral = false;
    for (const Template::Segment& segment : parsed->segments()) {
        if (segment.kind == Template::Segment::Kind::Literal) {
            check(!segment.text.isEmpty() && !previousLiteral);
            previousLiteral = true;
        } else {
            check(isName(segment.text));
            if (!names.contains(segment.text)) {
                names.append(segment.text);
            }
            ++occurrences;
            previousLiteral = false;
        }
    }
    check(parsed->variables() == names);
    check(names.size() <= Template::kMaxVariables);
    check(parsed->variableOccurrences() == occurrences && occurrences <= Template::kMaxOccurrences);

    const QString again = written(*parsed);
    const auto reparsed = Template::parse(again, Template::kSyntaxVersion);
    check(reparsed.has_value() && *reparsed == *parsed);

    Template::Values values;
    for (const QString& name : names) {
        values.insert(name, QStringLiteral("<") + name + QStringLiteral(">"));
    }
    QString expected;
    for (const Template::Segment& segment : parsed->segments()) {
        expected += segment.kind == Template::Segment::Kind::Literal ? segment.text : values.value(segment.text);
    }
    const auto rendered = Template::render(*parsed, values, Template::kSyntaxVersion);
    if (rendered) {
        check(*rendered == expected);
    } else {
        check(rendered.error().kind == Template::RenderIssue::Kind::RenderedTooLarge &&
              text::utf8ByteCount(expected) > Template::kMaxRenderedBytes);
    }
    return 0;
}
