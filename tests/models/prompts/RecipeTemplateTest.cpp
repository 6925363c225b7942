/*
 * Checks the template parser and renderer through tables of small cases, each naming an input and
 * the exact result or issue it must give. Text goes through parse, which yields a Parsed value of
 * literal and variable segments or a ParseIssue; render then joins that value with a map of values
 * into text or a RenderIssue. Much of the checking concerns which fault wins when an input has
 * more than one, and whether sizes and offsets are counted in UTF-8 bytes instead of QString's
 * UTF-16 units. The printers at the top make failed comparisons readable, and the small helpers
 * below them build inputs for the tables. The tests share no mutable state, so they can run in any
 * order.
 */
#include "models/prompts/RecipeTemplate.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace scrivlet::RecipeTemplate {

// Readable failures: the issue's kind and payloads, and a template's segments.
void PrintTo(const ParseIssue& issue, std::ostream* os)
{
    *os << "ParseIssue(kind " << static_cast<int>(issue.kind) << ", version " << issue.version << ", byteOffset "
        << issue.byteOffset << ", limit " << issue.limit << ')';
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print. Moved into the unnamed namespace below, they would no longer
// be found. The kind is shown as its enum number, and the other fields are printed whatever the
// kind is.
void PrintTo(const RenderIssue& issue, std::ostream* os)
{
    *os << "RenderIssue(kind " << static_cast<int>(issue.kind) << ", variable \"" << issue.variable.toStdString()
        << "\", version " << issue.version << ", byteOffset " << issue.byteOffset << ", limit " << issue.limit << ')';
}

// The quotes make leading and trailing spaces of a segment visible, which matters because literals
// keep white space. The text itself is not escaped, so a line break in it breaks the message too.
void PrintTo(const Segment& segment, std::ostream* os)
{
    *os << (segment.kind == Segment::Kind::Literal ? "literal \"" : "variable \"") << segment.text.toStdString()
        << '"';
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

// Decodes byte escapes such as \xC3\xA9 into a QString, so that a case can show the very bytes its
// offsets count. The argument ends at its first NUL, which is why cases that need a NUL append
// QChar(u'\0') instead of writing it in the literal.
QString u8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// For tests in which a successful parse is only the setup. ASSERT macros need a function returning
// void, so a failed parse is recorded with ADD_FAILURE, which marks the test as failed but lets it
// run on.
Parsed parsed(const QString& templateText)
{
    auto result = parse(templateText, 1);
    if (!result) {
        ADD_FAILURE() << "does not parse: " << templateText.toStdString();
        return *parse(QStringLiteral("x"), 1);
    }
    return *result;
}

QString repeated(const QString& piece, qsizetype times)
{
    return piece.repeated(times);
}

// "{{v0}}{{v1}}…" with `count` distinct names.
QString distinctNames(int count)
{
    QString text;
    for (int k = 0; k < count; ++k) {
        // The lengths matter to the tests of the 33rd name: v0 to v9 give 6 bytes each and v10 to
        // v99 give 7. Changing the prefix or the numbering changes the offset expected in the
        // error table.
        text += QStringLiteral("{{v%1}}").arg(k);
    }
    return text;
}

// Covers templates without escapes. Comparing whole segment lists proves the order, the kind and
// the text at once, and also that no empty literal is put between adjacent variables or at either
// end.
TEST(RecipeTemplate, ParsesIntoSegmentsVariablesAndUses)
{
    struct Case {
        const char* name;
        QString templateText;
        // Segments follow the text from left to right, with a repeated variable listed again at
        // each use.
        std::vector<Segment> segments;
        QStringList variables;
        // Counts uses, not names: the first case has the two names topic and audience but 3 uses,
        // because topic occurs twice.
        qsizetype uses;
    };
    // A single brace is text, and only a pair opens a variable. In "{ {{x}} }" the first brace is
    // followed by a space, so the result is the literal "{ ", the variable x and the literal " }".
    // The last case holds both a precomposed and a decomposed e-acute, so any Unicode
    // normalization would make it fail.
    const std::vector<Case> cases = {
        {"repeated names share one variable",
         QStringLiteral("Summarize {{topic}} for {{audience}}, then {{topic}} again."),
         {Segment::literal(QStringLiteral("Summarize ")), Segment::variable(QStringLiteral("topic")),
          Segment::literal(QStringLiteral(" for ")), Segment::variable(QStringLiteral("audience")),
          Segment::literal(QStringLiteral(", then ")), Segment::variable(QStringLiteral("topic")),
          Segment::literal(QStringLiteral(" again."))},
         {QStringLiteral("topic"), QStringLiteral("audience")},
         3},
        {"no variable", QStringLiteral("Hello"), {Segment::literal(QStringLiteral("Hello"))}, {}, 0},
        {"adjacent variables have no literal between",
         QStringLiteral("{{a}}{{b}}"),
         {Segment::variable(QStringLiteral("a")), Segment::variable(QStringLiteral("b"))},
         {QStringLiteral("a"), QStringLiteral("b")},
         2},
        {"single braces are text", QStringLiteral("Price: {a} and {b}"),
         {Segment::literal(QStringLiteral("Price: {a} and {b}"))}, {}, 0},
        {"a lone brace beside a variable is text",
         QStringLiteral("{ {{x}} }"),
         {Segment::literal(QStringLiteral("{ ")), Segment::variable(QStringLiteral("x")),
          Segment::literal(QStringLiteral(" }"))},
         {QStringLiteral("x")},
         1},
        {"a brace as the last byte", QStringLiteral("a{"), {Segment::literal(QStringLiteral("a{"))}, {}, 0},
        {"names are case-sensitive",
         QStringLiteral("{{Name}} {{name}} {{NAME}}"),
         {Segment::variable(QStringLiteral("Name")), Segment::literal(QStringLiteral(" ")),
          Segment::variable(QStringLiteral("name")), Segment::literal(QStringLiteral(" ")),
          Segment::variable(QStringLiteral("NAME"))},
         {QStringLiteral("Name"), QStringLiteral("name"), QStringLiteral("NAME")},
         3},
        {"underscores and digits after the first byte",
         QStringLiteral("{{_}}{{_9}}{{a_b2}}"),
         {Segment::variable(QStringLiteral("_")), Segment::variable(QStringLiteral("_9")),
          Segment::variable(QStringLiteral("a_b2"))},
         {QStringLiteral("_"), QStringLiteral("_9"), QStringLiteral("a_b2")},
         3},
        {"white space and line breaks stay in literals",
         QStringLiteral("  \r\n{{x}}\t\u2028\u00A0"),
         {Segment::literal(QStringLiteral("  \r\n")), Segment::variable(QStringLiteral("x")),
          Segment::literal(QStringLiteral("\t\u2028\u00A0"))},
         {QStringLiteral("x")},
         1},
        {"non-ASCII literal text is kept as written",
         u8("caf\xC3\xA9 / cafe\xCC\x81 {{x}} \xF0\x9F\x91\x8D"),
         {Segment::literal(u8("caf\xC3\xA9 / cafe\xCC\x81 ")), Segment::variable(QStringLiteral("x")),
          Segment::literal(u8(" \xF0\x9F\x91\x8D"))},
         {QStringLiteral("x")},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.templateText, 1);
        // Must be an ASSERT, because the lines below dereference the result. It ends the whole
        // test at the first case that does not parse, while a failed EXPECT lets the later cases
        // run.
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        EXPECT_EQ(result->syntaxVersion(), 1);
        EXPECT_EQ(result->segments(), c.segments);
        // The names are expected in order of first use, not sorted. Rendering relies on the same
        // order when it chooses which variable's fault to report.
        EXPECT_EQ(result->variables(), c.variables);
        EXPECT_EQ(result->variableOccurrences(), c.uses);
    }
}

TEST(RecipeTemplate, ResolvesEscapes)
{
    // Backslashes are written here as they appear in the template.
    struct Case {
        const char* name;
        QString templateText;
        std::vector<Segment> segments;
    };
    // A backslash escapes only another backslash, an opening pair or a closing pair; before
    // anything else it stands for itself. Reading goes from left to right: in \\\{{ the first two
    // backslashes give one, then \{{ gives the pair, so the text is \{{ as a single literal. In
    // \{{{ the escape uses up two braces and the third is read afresh as a lone brace, not as part
    // of a triple.
    const std::vector<Case> cases = {
        {"both delimiters escaped make a name literal", QStringLiteral("\\{{x\\}}"),
         {Segment::literal(QStringLiteral("{{x}}"))}},
        {"a doubled backslash before a variable", QStringLiteral("\\\\{{x}}"),
         {Segment::literal(QStringLiteral("\\")), Segment::variable(QStringLiteral("x"))}},
        {"a backslash before a single brace is itself", QStringLiteral("\\{x"),
         {Segment::literal(QStringLiteral("\\{x"))}},
        {"a backslash before a letter is itself", QStringLiteral("C:\\path\\n"),
         {Segment::literal(QStringLiteral("C:\\path\\n"))}},
        {"a trailing backslash is itself", QStringLiteral("end\\"), {Segment::literal(QStringLiteral("end\\"))}},
        {"three backslashes: one escaped, one itself", QStringLiteral("\\\\\\x"),
         {Segment::literal(QStringLiteral("\\\\x"))}},
        {"four backslashes make two", QStringLiteral("a\\\\\\\\b"), {Segment::literal(QStringLiteral("a\\\\b"))}},
        {"escaped closing pair alone", QStringLiteral("a \\}} b"), {Segment::literal(QStringLiteral("a }} b"))}},
        {"an escaped pair leaves a third brace to be read normally", QStringLiteral("\\{{{"),
         {Segment::literal(QStringLiteral("{{{"))}},
        {"escapes merge into the literals around a variable", QStringLiteral("\\{{ {{x}} \\}}"),
         {Segment::literal(QStringLiteral("{{ ")), Segment::variable(QStringLiteral("x")),
          Segment::literal(QStringLiteral(" }}"))}},
        {"an escaped backslash then an escaped pair", QStringLiteral("\\\\\\{{"),
         {Segment::literal(QStringLiteral("\\{{"))}},
        {"a doubled backslash between two variables", QStringLiteral("{{a}}\\\\{{b}}"),
         {Segment::variable(QStringLiteral("a")), Segment::literal(QStringLiteral("\\")),
          Segment::variable(QStringLiteral("b"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse(c.templateText, 1);
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        // Resolved escapes must merge with the text beside them. A parser that emitted a separate
        // literal for each escape would produce the same text but fail here.
        EXPECT_EQ(result->segments(), c.segments);
    }
}

// Also fixes which fault wins. The size is tested before NUL, NUL before blankness, and all of
// these before the scan for delimiters, so "}}{{ " followed by a NUL reports the NUL at byte 5 and
// not the stray closing pair at 0.
TEST(RecipeTemplate, ReportsTheFirstSyntaxErrorWithItsByteOffset)
{
    // Offsets are UTF-8 bytes into the template as written; several cases put
    // the fault on a later line or after multi-byte text, where a count of
    // UTF-16 units, of characters or of the text after escapes would differ.
    struct Case {
        const char* name;
        QString templateText;
        // Compared as a whole, so a case fails if the kind is right but the byte offset is not.
        ParseIssue expected;
    };
    // In \{{x}} the escaped pair fills bytes 0 to 2 and x is byte 3, so the closing pair at 4 has
    // nothing to close. After the emoji, the nested pair is at 4 + 2 + 2 = 8 bytes, where UTF-16
    // units would give 6. An invalid name is reported at its first bad byte, but one that is too
    // long at its first byte, so 33 hyphens after "x {{" give offset 4. For the 33rd name, ten
    // uses of 6 bytes and 22 of 7 come first, which makes 214.
    const std::vector<Case> cases = {
        {"only the opening pair is escaped", QStringLiteral("\\{{x}}"), ParseIssue::unmatchedClosingDelimiter(4)},
        {"closing pair outside a variable", QStringLiteral("ab}}c"), ParseIssue::unmatchedClosingDelimiter(2)},
        {"closing pair on the second line", QStringLiteral("line one\nab}}"),
         ParseIssue::unmatchedClosingDelimiter(11)},
        {"closing pair after CR LF and accents", u8("\xC3\xA9t\xC3\xA9\r\n}}"),
         ParseIssue::unmatchedClosingDelimiter(7)},
        {"triple closing braces outside a variable", QStringLiteral("a}}}b"), ParseIssue::tripleDelimiter(1)},
        {"opening pair never closed", QStringLiteral("x{{y"), ParseIssue::unmatchedOpeningDelimiter(1)},
        {"opening pair with one byte after it", QStringLiteral("{{y"), ParseIssue::unmatchedOpeningDelimiter(0)},
        {"opening pair at the very end", QStringLiteral("abc{{"), ParseIssue::unmatchedOpeningDelimiter(3)},
        {"a single closing brace does not close", QStringLiteral("{{a}"), ParseIssue::unmatchedOpeningDelimiter(0)},
        {"line breaks do not close a variable", QStringLiteral("one\n{{two\n}three"),
         ParseIssue::unmatchedOpeningDelimiter(4)},
        {"opening pair inside a variable", QStringLiteral("{{a{{b}}"), ParseIssue::nestedDelimiter(3)},
        {"nested pair after emoji", u8("\xF0\x9F\x98\x80{{a {{b}}"), ParseIssue::nestedDelimiter(8)},
        {"triple opening braces", QStringLiteral("{{{a}}"), ParseIssue::tripleDelimiter(0)},
        {"triple closing braces after a name", QStringLiteral("{{a}}}"), ParseIssue::tripleDelimiter(3)},
        {"triple closing braces after an empty name", QStringLiteral("{{}}}"), ParseIssue::tripleDelimiter(2)},
        {"triple opening braces on the third line", QStringLiteral("a\nb\n{{{c}}"), ParseIssue::tripleDelimiter(4)},
        {"nothing between the delimiters", QStringLiteral("{{}}"), ParseIssue::emptyIdentifier(2)},
        {"empty name after multi-byte text", u8("\xE6\x97\xA5 {{}}"), ParseIssue::emptyIdentifier(6)},
        {"a space is not trimmed", QStringLiteral("{{ name }}"), ParseIssue::invalidIdentifier(2)},
        {"a leading digit", QStringLiteral("{{9lives}}"), ParseIssue::invalidIdentifier(2)},
        {"a hyphen", QStringLiteral("{{na-me}}"), ParseIssue::invalidIdentifier(4)},
        {"a dot", QStringLiteral("{{a.b}}"), ParseIssue::invalidIdentifier(3)},
        {"a tab", QStringLiteral("{{a\tb}}"), ParseIssue::invalidIdentifier(3)},
        {"a single brace is part of the name", QStringLiteral("{{a}b}}"), ParseIssue::invalidIdentifier(3)},
        {"escapes are not read inside a name", QStringLiteral("{{a\\}}"), ParseIssue::invalidIdentifier(3)},
        {"a non-ASCII letter, offset of its first byte", u8("{{caf\xC3\xA9}}"), ParseIssue::invalidIdentifier(5)},
        {"a non-ASCII letter after multi-byte text", u8("\xC3\xA9{{x\xC3\xA9}}"), ParseIssue::invalidIdentifier(5)},
        {"a name on the second line", QStringLiteral("hi\n{{a b}}"), ParseIssue::invalidIdentifier(6)},
        {"an emoji name", u8("{{\xF0\x9F\x98\x80}}"), ParseIssue::invalidIdentifier(2)},
        {"a 33-byte name", QStringLiteral("{{%1}}").arg(QString(33, u'a')), ParseIssue::identifierTooLong(2)},
        {"length is tested before the characters", QStringLiteral("x {{%1}}").arg(QString(33, u'-')),
         ParseIssue::identifierTooLong(4)},
        {"a name of 17 two-byte letters is 34 bytes", QStringLiteral("{{%1}}").arg(QString(17, QChar(0xE9))),
         ParseIssue::identifierTooLong(2)},
        {"a 33rd distinct name", distinctNames(33), ParseIssue::tooManyVariables(10 * 6 + 22 * 7)},
        {"a 4,097th use", repeated(QStringLiteral("{{a}}"), 4097), ParseIssue::tooManyOccurrences(4096 * 5)},
        {"empty", QString(), ParseIssue::blankTemplate()},
        {"only spaces and line breaks", QStringLiteral("  \n\t\r\n "), ParseIssue::blankTemplate()},
        {"only Unicode spaces and separators", QStringLiteral("\u00A0\u3000\u2028\u2029\u0085"),
         ParseIssue::blankTemplate()},
        {"a NUL before the scan", QStringLiteral("}}{{ ") + QChar(u'\0') + QStringLiteral("x"),
         ParseIssue::nulByte(5)},
        {"a NUL after multi-byte text", u8("\xE2\x82\xAC") + QChar(u'\0'), ParseIssue::nulByte(3)},
        {"the first of several NULs", QStringLiteral("ab") + QChar(u'\0') + QChar(u'\0'), ParseIssue::nulByte(2)},
        {"a NUL among blanks is not blank", QStringLiteral(" ") + QChar(u'\0'), ParseIssue::nulByte(1)},
        {"too large before NUL", QString(kMaxTemplateBytes, u'a') + QChar(u'\0'), ParseIssue::templateTooLarge()},
        {"version 2", QStringLiteral("Hello"), ParseIssue::unsupportedSyntaxVersion(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is derived from the expected issue, which spares the table a column that
        // would be 1 in all rows but one. A new case for another version would need this line
        // changed, since it can only pass 2.
        const std::int64_t version = c.expected.kind == ParseIssue::Kind::UnsupportedSyntaxVersion ? 2 : 1;
        const auto result = parse(c.templateText, version);
        ASSERT_FALSE(result.has_value());
        // Reading the error is valid only because the ASSERT above has ruled out a successful
        // parse.
        EXPECT_EQ(result.error(), c.expected);
    }
}

// Guards the computed offset of the table with an independent one, so that an arithmetic slip
// there cannot agree with the same slip in the parser.
TEST(RecipeTemplate, TheThirtyThirdNameIsReportedAtItsOpeningDelimiter)
{
    // The offset in the table above is computed; here it is found by search.
    const QString text = distinctNames(33);
    const auto result = parse(text, 1);
    ASSERT_FALSE(result.has_value());
    // indexOf counts UTF-16 units, which equal bytes here because the text is pure ASCII. The
    // search includes both delimiters, so "{{v3}}" cannot be taken for the start of v32.
    EXPECT_EQ(result.error(), ParseIssue::tooManyVariables(text.indexOf(QStringLiteral("{{v32}}"))));
    // Repeats of known names do not count towards the 32.
    EXPECT_TRUE(parse(distinctNames(32) + QStringLiteral("{{v0}}{{v31}}"), 1).has_value());
}

// The refused number must come back in the issue, so zero and negative versions are tried as well
// as later ones; none may be clamped or replaced.
TEST(RecipeTemplate, RefusesEveryVersionButOne)
{
    for (const std::int64_t version : {0LL, 2LL, -1LL, 100LL}) {
        SCOPED_TRACE(version);
        const auto result = parse(QStringLiteral("{{x}}"), version);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ParseIssue::unsupportedSyntaxVersion(version));
    }
    // The version is checked before anything else.
    EXPECT_EQ(parse(QString(), 3).error(), ParseIssue::unsupportedSyntaxVersion(3));
}

// Each limit is inclusive: the largest allowed input must parse. Together with the cases one step
// beyond, here and in the error table, this catches a comparison that is off by one in either
// direction.
TEST(RecipeTemplate, AcceptsEachLimitExactly)
{
    // 65,536 bytes of text, measured in UTF-8: 21,845 three-byte characters and one byte.
    const QString atSizeLimit = QString(21'845, QChar(0x20AC)) + QStringLiteral("x");
    EXPECT_TRUE(parse(atSizeLimit, 1).has_value());
    // One more byte, still only 21,847 UTF-16 units.
    EXPECT_EQ(parse(atSizeLimit + QStringLiteral("y"), 1).error(), ParseIssue::templateTooLarge());
    // This text is both too large and blank, so it also shows that the size is tested before
    // blankness.
    EXPECT_EQ(parse(QString(kMaxTemplateBytes + 1, u' '), 1).error(), ParseIssue::templateTooLarge());
    EXPECT_TRUE(parse(QString(kMaxTemplateBytes, u'a'), 1).has_value());

    // The limit of 32 bytes applies to the name alone; the four brace bytes around it do not
    // count.
    const auto longest = parse(QStringLiteral("{{%1}}").arg(QString(32, u'a')), 1);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->variables(), QStringList{QString(32, u'a')});

    const auto mostNames = parse(distinctNames(32), 1);
    ASSERT_TRUE(mostNames.has_value());
    EXPECT_EQ(mostNames->variables().size(), 32);

    // One name used 4,096 times stays far below the limit of 32 distinct names and takes 20,480
    // bytes, so only the limit on uses is at stake.
    const auto mostUses = parse(repeated(QStringLiteral("{{a}}"), 4096), 1);
    ASSERT_TRUE(mostUses.has_value());
    EXPECT_EQ(mostUses->variableOccurrences(), 4096);
    EXPECT_EQ(mostUses->variables(), QStringList{QStringLiteral("a")});
    // One segment for each use: repeated variables standing side by side are not merged, unlike
    // neighbouring literal text.
    EXPECT_EQ(mostUses->segments().size(), 4096u);
}

// Neither character counts as white space, so a template made of just one of them is accepted. The
// byte order mark must also survive in the literal; it is not stripped from the start of the text.
TEST(RecipeTemplate, ZeroWidthSpaceAndByteOrderMarkAreNotBlank)
{
    for (const QString& text : {QStringLiteral("\u200B"), QStringLiteral("\uFEFF")}) {
        const auto result = parse(text, 1);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->segments(), std::vector<Segment>{Segment::literal(text)});
    }
}

TEST(RecipeTemplate, ParsedValuesCompareByContent)
{
    EXPECT_EQ(parsed(QStringLiteral("a {{x}} b")), parsed(QStringLiteral("a {{x}} b")));
    // Escapes resolve to the same segments as the plain text they stand for.
    EXPECT_EQ(parsed(QStringLiteral("a \\x {{x}}")), parsed(QStringLiteral("a \\x {{x}}")));
    // The two templates differ only in the variable's name, so equality has to look at the text of
    // variable segments too.
    EXPECT_NE(parsed(QStringLiteral("a {{x}} b")), parsed(QStringLiteral("a {{y}} b")));
    // Both templates have the same list of distinct names. Comparing that list alone would wrongly
    // call them equal; the segments and the number of uses tell them apart.
    EXPECT_NE(parsed(QStringLiteral("{{x}}")), parsed(QStringLiteral("{{x}}{{x}}")));
}

// Rendering -------------------------------------------------------------------

const QString kSummary = QStringLiteral("Summarize {{topic}} for {{audience}}, then {{topic}} again.");

// Lets a table row spell out its values inline. Any QString is accepted as a key, so rows can also
// pass names that the template does not use or that could not be written in one.
Values values(std::initializer_list<std::pair<QString, QString>> entries)
{
    Values map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return map;
}

// Values go in untouched: they are not trimmed, and braces or backslashes in them are not read
// again as template syntax.
TEST(RecipeTemplate, RendersEveryUseWithItsValueExactly)
{
    struct Case {
        const char* name;
        QString templateText;
        Values values;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"repeated name, same value", kSummary,
         values({{QStringLiteral("topic"), QStringLiteral("caching")}, {QStringLiteral("audience"), QStringLiteral("SREs")}}),
         QStringLiteral("Summarize caching for SREs, then caching again.")},
        {"surrounding spaces and line breaks are kept", kSummary,
         values({{QStringLiteral("topic"), QStringLiteral("  a\nb  ")}, {QStringLiteral("audience"), QStringLiteral("\tx")}}),
         QStringLiteral("Summarize   a\nb   for \tx, then   a\nb   again.")},
        {"a value holding template syntax is text", kSummary,
         values({{QStringLiteral("topic"), QStringLiteral("{{topic}} \\{{x}} }}")},
                 {QStringLiteral("audience"), QStringLiteral("{{{")}}),
         QStringLiteral("Summarize {{topic}} \\{{x}} }} for {{{, then {{topic}} \\{{x}} }} again.")},
        {"escaped text renders resolved", QStringLiteral("\\{{x\\}} = {{x}} \\\\"),
         values({{QStringLiteral("x"), QStringLiteral("1")}}), QStringLiteral("{{x}} = 1 \\")},
        {"no variables, no values", QStringLiteral("Hello"), Values(), QStringLiteral("Hello")},
        {"non-ASCII values", QStringLiteral("{{a}}{{b}}"),
         values({{QStringLiteral("a"), u8("cafe\xCC\x81")}, {QStringLiteral("b"), u8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")}}),
         u8("cafe\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")},
        {"a zero-width space is not blank", QStringLiteral("[{{a}}]"),
         values({{QStringLiteral("a"), QStringLiteral("\u200B")}}), QStringLiteral("[\u200B]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = render(parsed(c.templateText), c.values, 1);
        ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
        EXPECT_EQ(*result, c.expected);
    }
}

// Fixes the order in which faults are looked for. The version comes first, then extra names, then
// each variable in order of first use. For one variable the size is tested before NUL and NUL
// before blankness, so a NUL among spaces is reported as a NUL.
TEST(RecipeTemplate, ReportsTheFirstRenderProblem)
{
    const QString topic = QStringLiteral("topic");
    const QString audience = QStringLiteral("audience");
    const QString fine = QStringLiteral("fine");
    struct Case {
        const char* name;
        QString templateText;
        Values values;
        RenderIssue expected;
    };
    // The least extra name is chosen by code point. U+FF21 comes before U+1F600, but in UTF-16 the
    // emoji starts with the surrogate D83D, which is less than FF21, so a plain QString comparison
    // would choose the emoji. Value sizes are bytes: 21,846 euro signs are 65,538 bytes, over the
    // limit of 65,536, though far fewer UTF-16 units. The rendered text has its own limit of
    // 262,144, which five values of 60,000 bytes exceed with 300,000 although each fits alone.
    const std::vector<Case> cases = {
        {"missing value", kSummary, values({{topic, fine}}), RenderIssue::missingValue(audience)},
        {"no values at all: the first variable", kSummary, Values(), RenderIssue::missingValue(topic)},
        {"an extra value is reported before a missing one", kSummary,
         values({{topic, fine}, {QStringLiteral("zeta"), fine}, {QStringLiteral("alpha"), fine}}),
         RenderIssue::extraValue(QStringLiteral("alpha"))},
        {"an extra value is reported before a blank one", kSummary,
         values({{topic, QString()}, {audience, fine}, {QStringLiteral("x"), fine}}),
         RenderIssue::extraValue(QStringLiteral("x"))},
        {"names are case-sensitive", kSummary,
         values({{QStringLiteral("Topic"), fine}, {audience, fine}}), RenderIssue::extraValue(QStringLiteral("Topic"))},
        {"the least extra name in code-point order, not UTF-16 order", QStringLiteral("{{a}}"),
         values({{QStringLiteral("a"), fine}, {QStringLiteral("\U0001F600"), fine}, {QStringLiteral("\uFF21"), fine}}),
         RenderIssue::extraValue(QStringLiteral("\uFF21"))},
        {"upper case sorts before lower case", QStringLiteral("{{a}}"),
         values({{QStringLiteral("a"), fine}, {QStringLiteral("b"), fine}, {QStringLiteral("B"), fine}}),
         RenderIssue::extraValue(QStringLiteral("B"))},
        {"a shorter name sorts before its extensions", QStringLiteral("{{a}}"),
         values({{QStringLiteral("a"), fine}, {QStringLiteral("xy"), fine}, {QStringLiteral("x"), fine}}),
         RenderIssue::extraValue(QStringLiteral("x"))},
        {"an extra value on a template without variables", QStringLiteral("Hello"),
         values({{QStringLiteral("x"), fine}}), RenderIssue::extraValue(QStringLiteral("x"))},
        {"an empty value", kSummary, values({{topic, QString()}, {audience, fine}}), RenderIssue::blankValue(topic)},
        {"a value of spaces", kSummary, values({{topic, fine}, {audience, QStringLiteral("   ")}}),
         RenderIssue::blankValue(audience)},
        {"a value of line breaks and Unicode spaces", kSummary,
         values({{topic, QStringLiteral("\r\n\u2028\u00A0\u3000")}, {audience, fine}}), RenderIssue::blankValue(topic)},
        {"a NUL as the fourth byte", kSummary,
         values({{topic, fine}, {audience, QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("d")}}),
         RenderIssue::nulValue(audience, 3)},
        {"a NUL after multi-byte text counts bytes", kSummary,
         values({{topic, u8("\xC3\xA9\xF0\x9F\x98\x80") + QChar(u'\0')}, {audience, fine}}),
         RenderIssue::nulValue(topic, 6)},
        {"a NUL among spaces is a NUL, not blank", kSummary,
         values({{topic, QStringLiteral(" ") + QChar(u'\0') + QStringLiteral(" ")}, {audience, fine}}),
         RenderIssue::nulValue(topic, 1)},
        {"a value over the limit", kSummary,
         values({{topic, QString(kMaxValueBytes + 1, u'v')}, {audience, fine}}), RenderIssue::valueTooLarge(topic)},
        {"a value over the limit in bytes, not in UTF-16 units", kSummary,
         values({{topic, fine}, {audience, QString(21'846, QChar(0x20AC))}}), RenderIssue::valueTooLarge(audience)},
        {"size is tested before NUL", kSummary,
         values({{topic, QString(kMaxValueBytes, u'v') + QChar(u'\0')}, {audience, fine}}),
         RenderIssue::valueTooLarge(topic)},
        {"variables are checked in order of first use", kSummary,
         values({{topic, QStringLiteral(" ")}, {audience, QStringLiteral("x") + QChar(u'\0')}}),
         RenderIssue::blankValue(topic)},
        {"a later variable's missing value waits for an earlier variable's fault", kSummary,
         values({{topic, QString(kMaxValueBytes + 1, u'v')}}), RenderIssue::valueTooLarge(topic)},
        {"every value fits but the text does not", QStringLiteral("{{a}}{{b}}{{c}}{{d}}{{e}}"),
         values({{QStringLiteral("a"), QString(60'000, u'a')}, {QStringLiteral("b"), QString(60'000, u'b')},
                 {QStringLiteral("c"), QString(60'000, u'c')}, {QStringLiteral("d"), QString(60'000, u'd')},
                 {QStringLiteral("e"), QString(60'000, u'e')}}),
         RenderIssue::renderedTooLarge()},
        {"repeats count towards the rendered size", repeated(QStringLiteral("{{a}}"), 5),
         values({{QStringLiteral("a"), QString(60'000, u'a')}}), RenderIssue::renderedTooLarge()},
        {"the rendered size counts bytes", repeated(QStringLiteral("{{a}}"), 4) + QStringLiteral("12345"),
         values({{QStringLiteral("a"), QString(21'845, QChar(0x20AC))}}),
         // 4 × 65,535 bytes = 262,140, plus the literal's 5.
         RenderIssue::renderedTooLarge()},
        {"version 2", kSummary, values({{topic, fine}, {audience, fine}}), RenderIssue::unsupportedSyntaxVersion(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the render call receives version 2. The template itself has been parsed as version
        // 1, so the issue can come from nowhere but render.
        const std::int64_t version = c.expected.kind == RenderIssue::Kind::UnsupportedSyntaxVersion ? 2 : 1;
        const auto result = render(parsed(c.templateText), c.values, version);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
    }
}

// The choice among several extra names must not follow the order of insertion or of iteration, or
// the same mistake could be reported differently from one run to the next.
TEST(RecipeTemplate, TheLeastExtraNameDoesNotDependOnInsertionOrder)
{
    const Parsed summary = parsed(kSummary);
    // "Alpha" is the least because upper-case letters have lower code points than lower-case ones.
    // "alpha" and "alpha_2" are there so that a comparison that ignores case, or stops at a common
    // prefix, has a chance to go wrong.
    const QStringList extras = {QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid"),
                                QStringLiteral("Alpha"), QStringLiteral("alpha_2")};
    // Every rotation of the insertion order gives the same report.
    for (qsizetype shift = 0; shift < extras.size(); ++shift) {
        Values map;
        // Only topic gets a value. The missing audience is a second fault in each round, and the
        // extra name has to be reported ahead of it.
        map.insert(QStringLiteral("topic"), QStringLiteral("t"));
        for (qsizetype k = 0; k < extras.size(); ++k) {
            // The modulo wraps the index, so each name is inserted once per round. With a shift of
            // 2 the order is mid, Alpha, alpha_2, zeta, alpha.
            map.insert(extras[(k + shift) % extras.size()], QStringLiteral("v"));
        }
        EXPECT_EQ(render(summary, map, 1).error(), RenderIssue::extraValue(QStringLiteral("Alpha")));
    }
}

// The counterpart of the limit test for parsing: a value and a rendered text that exactly fill
// their limits must be accepted, and one byte more must not.
TEST(RecipeTemplate, RendersAtEachLimitExactly)
{
    // A value of exactly 65,536 bytes, and a text of exactly 262,144 bytes:
    // four such values.
    const QString largest(kMaxValueBytes, u'v');
    const auto four = render(parsed(repeated(QStringLiteral("{{a}}"), 4)), values({{QStringLiteral("a"), largest}}), 1);
    ASSERT_TRUE(four.has_value());
    // size() counts UTF-16 units, while the limit is in bytes. The two agree here because the
    // value is pure ASCII; with other characters this comparison would not hold.
    EXPECT_EQ(four->size(), kMaxRenderedBytes);

    // With one literal byte more the same values are too large.
    const auto over =
        render(parsed(repeated(QStringLiteral("{{a}}"), 4) + QStringLiteral(".")), values({{QStringLiteral("a"), largest}}), 1);
    EXPECT_EQ(over.error(), RenderIssue::renderedTooLarge());

    // 65,536 bytes made of multi-byte characters.
    const QString wide = QString(21'845, QChar(0x20AC)) + QStringLiteral("x");
    // 21,845 × 3 + 1 = 65,536 bytes, so the value just fits. Its counterpart in the table above
    // has one euro sign more and no x, which makes 65,538 bytes.
    EXPECT_TRUE(render(parsed(QStringLiteral("{{a}}")), values({{QStringLiteral("a"), wide}}), 1).has_value());
}

// Parsing and rendering each take a version and check it on their own. A template that was parsed
// successfully as version 1 is still refused when render is asked for another.
TEST(RecipeTemplate, RefusesARenderVersionOtherThanOne)
{
    const Parsed hello = parsed(QStringLiteral("Hello"));
    for (const std::int64_t version : {0LL, 2LL, -7LL}) {
        SCOPED_TRACE(version);
        // The template has no variables and no values are passed, so the version is the only thing
        // that can be refused. The issue must carry the number as given, negative ones included.
        EXPECT_EQ(render(hello, Values(), version).error(), RenderIssue::unsupportedSyntaxVersion(version));
    }
    // The version comes before the extra-value test.
    EXPECT_EQ(render(hello, values({{QStringLiteral("x"), QStringLiteral("y")}}), 5).error(),
              RenderIssue::unsupportedSyntaxVersion(5));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::RecipeTemplate
