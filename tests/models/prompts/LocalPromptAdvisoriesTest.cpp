/*
 * Feeds pairs of prompt texts, sometimes with a third text, to LocalPromptAdvisories::compare and
 * checks the whole report in order. Three functions build tables of cases, expectCases runs them,
 * and describe flattens each report into short strings to match against the expected list. Because
 * whole lists are compared, an extra warning or a changed order fails a case just as a lost
 * warning does. The last test leaves the tables and compares two reports directly.
 */
#include "models/prompts/LocalPromptAdvisories.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Advisories = LocalPromptAdvisories;
using Kind = LocalPromptAdvisories::Kind;

// A report as short lines: the kind, a placeholder's name and counts, then
// each location as side, line, "@", offset, "+", length.
std::vector<std::string> describe(const Advisories::Report& report)
{
    std::vector<std::string> lines;
    for (const Advisories::Warning& warning : report.warnings) {
        std::string line;
        // There is no default branch, so a kind without a case here would give a line that starts
        // with the blank before its first location.
        switch (warning.kind) {
        case Kind::PlaceholderChanged:
            // The placeholder is dereferenced unchecked, so a warning of this kind has to carry
            // one. The counts read source/candidate: "2/1" means twice in the source and once in
            // the candidate.
            line = "placeholder " + warning.placeholder->name.toStdString() + " "
                   + std::to_string(warning.placeholder->sourceCount) + "/"
                   + std::to_string(warning.placeholder->candidateCount);
            break;
        case Kind::SourceYMention: line = "mention"; break;
        case Kind::MissingHeading: line = "missing"; break;
        case Kind::HeadingOrderChanged: line = "order"; break;
        case Kind::MalformedBraces: line = "malformed"; break;
        case Kind::UnbalancedFence: line = "fence"; break;
        }
        // Locations keep the report's order, so the expected strings also fix that a source place
        // comes before a candidate place.
        for (const Advisories::Location& place : warning.locations) {
            line += place.side == Advisories::Side::Source ? " S" : " C";
            line += std::to_string(place.line) + "@" + std::to_string(place.utf8Offset) + "+"
                    + std::to_string(place.utf8Length);
        }
        lines.push_back(line);
    }
    // The marker takes a line of its own at the end, so a cut report of 100 warnings gives 101
    // strings.
    if (report.truncated) {
        lines.push_back("truncated");
    }
    return lines;
}

// One row of a table. An empty expected list demands a report without warnings, and sourceY is
// optional so that rows can tell "none given" from "given but empty".
struct AdvisoryCase {
    const char* what;
    QString source;
    QString candidate;
    std::optional<QString> sourceY;
    std::vector<std::string> expected;
};

QString repeated(const QString& text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

const QString kIdenticalText = QStringLiteral("{{ x }}\n```\n# A");

// Rows with {} as the source test the candidate alone, so a well-formed name there shows up as
// 0/1. Lengths include the braces: a 32-byte name gives 2+32+2 = 36 and still counts, while 33
// bytes give 37 and are malformed. Malformed places and missing headings are expected ahead of
// placeholder changes.
std::vector<AdvisoryCase> placeholderCases()
{
    // C++ escaping halves the backslashes: "\\{{name}}" is one backslash and then the token, whose
    // closing pair sits at byte 1+2+4 = 7. With two backslashes the token itself starts at byte 2
    // and counts. In the last row {{b}} leads to two warnings, one for its heading at byte 14 and
    // one for the placeholder at byte 16.
    return {
        {"a changed count names both first occurrences", QStringLiteral("{{topic}} and {{topic}}"),
         QStringLiteral("{{topic}}"), std::nullopt, {"placeholder topic 2/1 S1@0+9 C1@0+9"}},
        {"a name only the candidate has comes after the source's names", QStringLiteral("{{a}}"),
         QStringLiteral("{{b}}{{a}}{{a}}"), std::nullopt, {"placeholder a 1/2 S1@0+5 C1@5+5", "placeholder b 0/1 C1@0+5"}},
        {"spaces inside the braces", {}, QStringLiteral("{{ name }}"), std::nullopt, {"malformed C1@0+10"}},
        {"a name starting with a digit", {}, QStringLiteral("{{1abc}}"), std::nullopt, {"malformed C1@0+8"}},
        {"empty braces", {}, QStringLiteral("{{}}"), std::nullopt, {"malformed C1@0+4"}},
        {"three braces on each side", {}, QStringLiteral("{{{name}}}"), std::nullopt, {"malformed C1@0+10"}},
        {"a name closed by three braces", {}, QStringLiteral("{{name}}}"), std::nullopt, {"malformed C1@0+9"}},
        {"a token nested in another", {}, QStringLiteral("{{a {{b}} c}}"), std::nullopt, {"malformed C1@0+13"}},
        {"a name of 33 bytes", {}, QStringLiteral("{{") + QString(33, QLatin1Char('n')) + QStringLiteral("}}"),
         std::nullopt, {"malformed C1@0+37"}},
        {"a name of 32 bytes counts", {}, QStringLiteral("{{") + QString(32, QLatin1Char('n')) + QStringLiteral("}}"),
         std::nullopt, {"placeholder " + std::string(32, 'n') + " 0/1 C1@0+36"}},
        {"an opening never closed runs to the end and stops the scan", {},
         QStringLiteral("{{ok}} {{name rest }"), std::nullopt, {"malformed C1@7+13", "placeholder ok 0/1 C1@0+6"}},
        {"a backslash hides the opening, so the closing is malformed", {}, QStringLiteral("\\{{name}}"), std::nullopt,
         {"malformed C1@7+2"}},
        {"backslashes before both pairs hide them", {}, QStringLiteral("\\{{name\\}}"), std::nullopt, {}},
        {"two backslashes leave the token counted", {}, QStringLiteral("\\\\{{name}}"), std::nullopt,
         {"placeholder name 0/1 C1@2+8"}},
        {"tokens inside fences and headings count", QStringLiteral("```\n{{a}}\n```\n# {{b}}"),
         QStringLiteral("```\n```"), std::nullopt,
         {"missing S4@14+7", "placeholder a 1/0 S2@4+5", "placeholder b 1/0 S4@16+5"}},
    };
}

// Headings match on level and raw text, and equal ones pair by occurrence. For A, B, C, D against
// C, A, the source lines B and D have no partner and are listed first; then C is the first heading
// whose partner stands before that of an earlier heading, hence S3 with C1. Candidate-only
// headings give no warning.
std::vector<AdvisoryCase> headingAndFenceCases()
{
    // A fence closes only with at least as many of the same sign and nothing but blanks after
    // them. An open one is located by its opening line without the line break, so "~~~~ any`thing"
    // gives 14 bytes.
    return {
        {"a closing run after a space is dropped", QStringLiteral("## Setup ##"), QStringLiteral("## Setup"),
         std::nullopt, {}},
        {"a closing run without a space stays in the text", QStringLiteral("## Setup##"), QStringLiteral("## Setup"),
         std::nullopt, {"missing S1@0+10"}},
        {"no heading without a space, past six signs or four spaces in",
         QStringLiteral("#Setup\n####### x\n    # x"), {}, std::nullopt, {}},
        {"a sign, a space and three signs is a level-1 heading with empty text", QStringLiteral("# ###"),
         QStringLiteral("#"), std::nullopt, {}},
        {"the level is part of the heading", QStringLiteral("# A"), QStringLiteral("## A"), std::nullopt,
         {"missing S1@0+3"}},
        {"inner bytes are kept raw", QStringLiteral("# A  b"), QStringLiteral("# a  b\n# A b"), std::nullopt,
         {"missing S1@0+6"}},
        {"occurrences pair by order: the second is missing", QStringLiteral("# A\n# A"), QStringLiteral("# A"),
         std::nullopt, {"missing S2@4+3"}},
        {"the first heading out of order is reported once", QStringLiteral("# A\n# B\n# C"),
         QStringLiteral("# B\n# A\n# C"), std::nullopt, {"order S2@4+3 C1@0+3"}},
        {"missing headings come before the order change", QStringLiteral("# A\n# B\n# C\n# D"),
         QStringLiteral("# C\n# A"), std::nullopt, {"missing S2@4+3", "missing S4@12+3", "order S3@8+3 C1@0+3"}},
        {"candidate-only headings are not reported", QStringLiteral("# A"), QStringLiteral("# Z\n# A"), std::nullopt,
         {}},
        {"a closed backtick fence", QStringLiteral("```\nx\n````"), QStringLiteral("```\nx\n```"), std::nullopt, {}},
        {"a language word opens a fence", {}, QStringLiteral("```python\n"), std::nullopt, {"fence C1@0+9"}},
        {"a backtick after the run opens nothing", {}, QStringLiteral("``` a`b"), std::nullopt, {}},
        {"four tildes need four to close", {}, QStringLiteral("~~~~ any`thing\n~~~"), std::nullopt,
         {"fence C1@0+14"}},
        {"four tildes close with four and trailing blanks", {}, QStringLiteral("~~~~\n  ~~~~~ \t"), std::nullopt, {}},
        {"a closing line with text closes nothing", {}, QStringLiteral("```\n``` x"), std::nullopt, {"fence C1@0+3"}},
        {"a heading inside a fence is no heading", QStringLiteral("```\n# A\n```"), {}, std::nullopt, {}},
        {"the source's open fence comes first", QStringLiteral("~~~"), QStringLiteral("x\n```"), std::nullopt,
         {"fence S1@0+3", "fence C2@2+3"}},
        {"carriage returns alone break lines; CR LF is one break", {}, QStringLiteral("a\rb\r\n```"), std::nullopt,
         {"fence C3@5+3"}},
    };
}

// Offsets are UTF-8 bytes although the inputs are QStrings: "é" takes two bytes and the line break
// one, so the next line starts at 3. The same counting explains the cut at 159: three backticks
// and 78 two-byte letters make 159, and one more letter would pass 160.
std::vector<AdvisoryCase> mentionAndBoundCases()
{
    return {
        {"identical texts still report malformed braces, open fences and mentions", kIdenticalText, kIdenticalText,
         QStringLiteral("X"), {"mention C1@3+1", "malformed S1@0+7", "malformed C1@0+7", "fence S2@8+3", "fence C2@8+3"}},
        {"mentions fold case and do not overlap", {}, QStringLiteral("alpha and ALPHA"), QStringLiteral("Alpha"),
         {"mention C1@0+5", "mention C1@10+5"}},
        {"mention offsets count UTF-8 bytes", {}, QStringLiteral("é\nalphaalpha"), QStringLiteral("ALPHA"),
         {"mention C2@3+5", "mention C2@8+5"}},
        {"an empty source Y is off", {}, QStringLiteral("alpha"), QString(), {}},
        {"no source Y is off", {}, QStringLiteral("alpha"), std::nullopt, {}},
        {"an empty candidate has no mentions", QStringLiteral("alpha"), {}, QStringLiteral("alpha"), {}},
        {"a source Y of spaces is searched as given", {}, QStringLiteral("a  b"), QStringLiteral(" "),
         {"mention C1@1+1", "mention C1@2+1"}},
        {"simple case folding: sharp s does not match SS", {}, QStringLiteral("STRASSE"), QStringLiteral("ß"), {}},
        {"simple case folding: SS does not match sharp s", {}, QStringLiteral("straße"), QStringLiteral("SS"), {}},
        {"a location stops at 160 bytes", {}, QStringLiteral("```") + QString(300, QLatin1Char('x')), std::nullopt,
         {"fence C1@0+160"}},
        {"a location never splits a character", {}, QStringLiteral("```") + repeated(QStringLiteral("é"), 100),
         std::nullopt, {"fence C1@0+159"}},
        {"150 malformed places give 100 warnings and drop the rest", QStringLiteral("# A"),
         repeated(QStringLiteral("}}\n"), 150), QStringLiteral("}"), [] {
             std::vector<std::string> expected;
             for (int i = 0; i < 100; ++i) {
                 expected.push_back("mention C" + std::to_string(i / 2 + 1) + "@" + std::to_string(i / 2 * 3 + i % 2)
                                    + "+1");
             }
             expected.push_back("truncated");
             return expected;
         }()},
        {"malformed places fill the report after mentions", QStringLiteral("# A"),
         repeated(QStringLiteral("}}\n"), 150), std::nullopt, [] {
             std::vector<std::string> expected;
             for (int i = 0; i < 100; ++i) {
                 expected.push_back("malformed C" + std::to_string(i + 1) + "@" + std::to_string(i * 3) + "+2");
             }
             expected.push_back("truncated");
             return expected;
         }()},
    };
}

void expectCases(const std::vector<AdvisoryCase>& cases)
{
    for (const AdvisoryCase& row : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all failing rows, each
        // named by its text.
        EXPECT_EQ(describe(Advisories::compare(row.source, row.candidate, row.sourceY)), row.expected) << row.what;
    }
}

TEST(LocalPromptAdvisories, PlaceholdersAndMalformedBraces)
{
    expectCases(placeholderCases());
}

TEST(LocalPromptAdvisories, HeadingsTheirOrderAndCodeFences)
{
    expectCases(headingAndFenceCases());
}

TEST(LocalPromptAdvisories, SourceYMentionsLocationCutAndTheWarningBound)
{
    expectCases(mentionAndBoundCases());
}

TEST(LocalPromptAdvisories, AReportIsTheSameForTheSameInputs)
{
    const QString source = QStringLiteral("# A\n{{x}} {{y}}\n# B\n```");
    const QString candidate = QStringLiteral("# B\n{{x}}\n# A\n{{ z }}");
    // The third text "x" matches the name inside {{x}} at byte 6, while the placeholder x itself
    // occurs once on both sides and gives no warning.
    const auto first = Advisories::compare(source, candidate, QStringLiteral("x"));
    // Compares the reports themselves rather than their descriptions, so equality does not depend
    // on what describe prints.
    EXPECT_EQ(first, Advisories::compare(source, candidate, QStringLiteral("x")));
    // One input raises five kinds at once and so fixes their order. The parentheses keep the
    // commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(describe(first), (std::vector<std::string>{"mention C2@6+1", "malformed C4@14+7", "fence S4@20+3",
                                                         "order S3@16+3 C1@0+3", "placeholder y 1/0 S2@10+5"}));
}

}  // namespace SCRIVLET_FILE_LOCAL
}  // namespace
} // namespace scrivlet
