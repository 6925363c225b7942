/*
 * Exercises a strict JSON parser and the value type it produces. Raw bytes go through one helper
 * into the parser, which gives back either a value or the single error invalidResponse. Two tables
 * hold documents to refuse and documents to accept with their expected value, and each drives a
 * parameterised suite. Sweeps over byte ranges, large inputs and seeded mutations follow for what
 * a table cannot list. The last group tests the value type: number conversion, equality, key
 * lookup and the accessors that turn a wrong shape into that same error.
 */
#include "models/runtime/QuirnJSONReader.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlet {

// Readable failures: the value as compact JSON-like text.
[[maybe_unused]] static void PrintTo(const QuirnJSON& json, std::ostream* os)
{
    // The payload pointers are dereferenced without a check because each branch has already
    // established the kind, and an accessor gives null only for a kind that is not its own.
    switch (json.kind()) {
    case QuirnJSON::Kind::Object: {
        *os << '{';
        bool first = true;
        for (const auto& [key, value] : *json.objectValue()) {
            *os << (first ? "" : ",") << '"' << key.toStdString() << "\":";
            // Recurses once per nesting level, so the depth of the value bounds the stack used
            // here. Parsed values stay within the nesting limit tested below.
            PrintTo(value, os);
            first = false;
        }
        *os << '}';
        break;
    }
    case QuirnJSON::Kind::Array: {
        *os << '[';
        bool first = true;
        for (const auto& value : *json.arrayValue()) {
            *os << (first ? "" : ",");
            PrintTo(value, os);
            first = false;
        }
        *os << ']';
        break;
    }
    // Strings and numbers are wrapped in their kind's name so that the string 1 and the number 1
    // look different in a failure message.
    case QuirnJSON::Kind::String:
        *os << "string(" << json.stringValue()->toStdString() << ')';
        break;
    case QuirnJSON::Kind::Number:
        *os << "number(" << json.numberText()->toStdString() << ')';
        break;
    case QuirnJSON::Kind::Bool:
        *os << (*json.boolValue() ? "true" : "false");
        break;
    case QuirnJSON::Kind::Null:
        *os << "null";
        break;
    }
}

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Result = std::expected<QuirnJSON, QuirnProtocolError>;

// The length travels with the bytes, so a NUL inside the document reaches the parser instead of
// ending the text. The view must stay valid only for this one expression, which builds the parser
// and runs it.
Result read(std::string_view bytes)
{
    return QuirnJSONParser(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).parse();
}

// Demands the specific error as well as a failure. A parse that failed with some other protocol
// error would return false here and so fail the test that called it.
bool refuses(std::string_view bytes)
{
    const Result result = read(bytes);
    return !result && result.error() == QuirnProtocolError::invalidResponse();
}

QuirnJSON str(const char16_t* text)
{
    // Not QString::fromUtf16, which would drop a leading U+FEFF.
    return QuirnJSON::fromString(QStringView(text).toString());
}

// Builds a number from its text without going through the parser. The accessor tests use this for
// texts the parser refuses, such as 1e400.
QuirnJSON num(const char16_t* text)
{
    return QuirnJSON::fromNumber(QString::fromUtf16(text));
}

// nested(2, "0") gives [[0]], and nested(2) gives [[]]. The level count must not be negative,
// since it is converted to an unsigned size.
std::string nested(int levels, std::string_view innermost = "")
{
    return std::string(std::size_t(levels), '[') + std::string(innermost) + std::string(std::size_t(levels), ']');
}

// nestedObjects(2, "1") gives {"a":{"a":1}}. There is no default for the innermost text because a
// member without a value is not JSON. Passing "{}" adds one more object, so 31 levels around it
// make 32 objects.
std::string nestedObjects(int levels, std::string_view innermost)
{
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "{\"a\":";
    }
    text += innermost;
    text += std::string(std::size_t(levels), '}');
    return text;
}

// --- Refusals ------------------------------------------------------------------

struct Refusal {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    // A std::string and not a character pointer, because some rows contain NUL bytes. Those rows
    // need the s suffix on the literal, or the text would end at the first NUL.
    std::string bytes;
};

// Prints the row's name, since GoogleTest would otherwise fall back to dumping the bytes of the
// struct itself.
void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class QuirnJSONParserRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(QuirnJSONParserRefuses, WithInvalidResponse)
{
    const Result result = read(GetParam().bytes);
    // The message is evaluated only when the assertion fails, which is exactly when the result
    // holds a value, so the dereference is valid there.
    ASSERT_FALSE(result.has_value()) << "accepted: " << testing::PrintToString(*result);
    EXPECT_EQ(result.error(), QuirnProtocolError::invalidResponse());
}

using namespace std::string_literals;

// For the nesting rows, count the outermost value as depth 0: depth 31 is the last one accepted,
// and it counts scalars as well as containers. So 33 arrays fail, and so does a 0 inside the 32nd
// array. The rows with 50000 or more levels would exhaust the stack of a parser that recursed
// without a limit. A number is refused when its value does not fit a double, even though only its
// text is stored.
const std::vector<Refusal> kRefusals = {
    // The document as a whole.
    {"Empty", ""},
    {"WhitespaceOnly", " \t\r\n"},
    {"TwoValues", "1 2"},
    {"TwoObjects", "{} {}"},
    {"TwoStrings", R"("a""b")"},
    {"ExtraClosingBracket", "[]]"},
    {"ExtraClosingBrace", "{}}"},
    {"ValueThenComma", "1,"},
    {"ValueThenLetter", "{}x"},
    {"LetterAfterTrue", "truex"},
    {"NullTwice", "nullnull"},
    {"TrueThenFalse", "true false"},
    {"TrailingNul", "{}\0"s},
    {"ByteOrderMark", "\xEF\xBB\xBF{}"},
    {"ByteOrderMarkAfterValue", "{}\xEF\xBB\xBF"},

    // Nesting.
    {"ThirtyThreeArrays", nested(33)},
    {"ScalarInsideThirtySecondArray", nested(32, "0")},
    {"StringInsideThirtySecondArray", nested(32, "\"a\"")},
    {"EmptyObjectInsideThirtySecondArray", nested(32, "{}")},
    {"ThirtyThreeObjects", nestedObjects(32, "{}")},
    {"ScalarAtDepthThirtyTwoInObjects", nestedObjects(32, "1")},
    {"VeryDeepArrays", std::string(100000, '[')},
    {"VeryDeepBalancedArrays", nested(100000)},
    {"VeryDeepObjects", nestedObjects(50000, "1")},

    // Duplicate keys.
    {"DuplicateKeySameValue", R"({"a":1,"a":1})"},
    {"DuplicateKeyOtherValue", R"({"a":1,"a":2})"},
    {"DuplicateKeyThroughEscape", R"({"a":1,"\u0061":2})"},
    {"DuplicateKeyNested", R"({"x":{"a":null,"a":null}})"},
    {"DuplicateEmptyKey", R"({"":1,"":1})"},

    // UTF-8, outside and inside strings.
    {"LoneContinuationByte", "\"\x80\""},
    {"ContinuationByteBetweenTokens", "[1,\x80 2]"},
    {"OverlongNulTwoBytes", "\"\xC0\x80\""},
    {"OverlongSlashTwoBytes", "\"\xC0\xAF\""},
    {"OverlongC1Lead", "\"\xC1\xBF\""},
    {"OverlongThreeBytes", "\"\xE0\x80\xAF\""},
    {"OverlongThreeBytesHighest", "\"\xE0\x9F\xBF\""},
    {"OverlongFourBytes", "\"\xF0\x8F\xBF\xBF\""},
    {"EncodedHighSurrogate", "\"\xED\xA0\x80\""},
    {"EncodedLowSurrogate", "\"\xED\xBF\xBF\""},
    {"EncodedSurrogatePairCesu", "\"\xED\xA0\xBD\xED\xB8\x80\""},
    {"AboveLastScalar", "\"\xF4\x90\x80\x80\""},
    {"LeadF5", "\"\xF5\x80\x80\x80\""},
    {"LeadFE", "\"\xFE\""},
    {"LeadFF", "\"\xFF\""},
    {"CutTwoByteSequence", "\"\xC3\""},
    {"CutThreeByteSequence", "\"\xE2\x82\""},
    {"CutFourByteSequence", "\"\xF0\x9F\x98\""},
    {"CutSequenceAtEnd", "\"a\" \xE2\x82"},
    {"LeadFollowedByAscii", "\"\xC3(\""},
    {"InvalidInKey", "{\"\xFF\":1}"},
    {"InvalidAfterBackslash", "\"\\\xFF\""},

    // NUL.
    {"RawNulInString", "\"a\0b\""s},
    {"RawNulAsDocument", "\0"s},
    {"RawNulBetweenTokens", "[1,\0 2]"s},
    {"EscapedNul", R"("\u0000")"},
    {"EscapedNulInMiddle", R"("a\u0000b")"},
    {"EscapedNulInKey", R"({"\u0000":1})"},

    // Numbers.
    {"LeadingZero", "01"},
    {"NegativeLeadingZero", "-01"},
    {"DoubleZero", "00"},
    {"LeadingPlus", "+1"},
    {"LeadingPoint", ".5"},
    {"TrailingPoint", "1."},
    {"PointBeforeExponent", "1.e5"},
    {"DoublePoint", "1..2"},
    {"TwoFractions", "1.2.3"},
    {"BareExponent", "1e"},
    {"ExponentSignOnly", "1e+"},
    {"UpperExponentMinusOnly", "1E-"},
    {"DoubleExponent", "1ee2"},
    {"ExponentWithPoint", "1e2.5"},
    {"LoneMinus", "-"},
    {"DoubleMinus", "--1"},
    {"MinusLetter", "-a"},
    {"MinusSpaceDigit", "- 1"},
    {"Hexadecimal", "0x10"},
    {"Infinity", "Infinity"},
    {"NegativeInfinity", "-Infinity"},
    {"NaN", "NaN"},
    {"OverflowPositive", "1e400"},
    {"OverflowNegative", "-1e400"},
    {"OverflowJustPastMaximum", "1.7976931348623159e308"},
    {"OverflowLongMantissa", std::string(400, '9')},
    {"OverflowHugeExponent", "1e99999999999999999999"},
    {"OverflowInArray", "[1,1e400]"},
    {"LeadingZeroInArray", "[01]"},
    {"FullWidthDigit", "\xEF\xBC\x91"},

    // Whitespace: only space, tab, line feed and carriage return.
    {"FormFeedBefore", "\f1"},
    {"FormFeedAfter", "1\f"},
    {"FormFeedInArray", "[1,\f2]"},
    {"VerticalTab", "\v[]"},
    {"NoBreakSpace", "\xC2\xA0[]"},
    {"LineSeparator", "[]\xE2\x80\xA8"},
    {"NextLine", "\xC2\x85[]"},

    // Strings and escapes.
    {"Unterminated", R"("abc)"},
    {"UnterminatedAfterEscapedQuote", R"("abc\")"},
    {"BackslashAtEnd", "\"\\"},
    {"RawTab", "\"a\tb\""},
    {"RawLineFeed", "\"a\nb\""},
    {"RawCarriageReturn", "\"a\rb\""},
    {"RawUnitSeparator", "\"\x1F\""},
    {"RawEscapeCharacter", "\"\x1B\""},
    {"UnknownEscape", R"("\x41")"},
    {"SingleQuoteEscape", R"("\'")"},
    {"UpperUEscape", R"("\U0041")"},
    {"ZeroEscape", R"("\0")"},
    {"EscapedLineFeed", "\"\\\n\""},
    {"EscapedMultibyte", "\"\\\xC3\xA9\""},
    {"ShortUnicodeEscape", R"("\u12")"},
    {"UnicodeEscapeAtEnd", R"("\u")"},
    {"NonHexUnicodeEscape", R"("\u00G0")"},
    {"SignedUnicodeEscape", R"("\u+041")"},
    {"LoneHighSurrogate", R"("\uD800")"},
    {"HighSurrogateThenText", R"("\uD83Da")"},
    {"HighSurrogateThenBmpEscape", R"("\uD83D\u0041")"},
    {"HighSurrogateThenHigh", R"("\uD83D\uD83D")"},
    {"HighSurrogateThenOtherEscape", R"("\uD83D\n")"},
    {"HighSurrogateThenCutEscape", R"("\uD83D\uDE0")"},
    {"LoneLowSurrogate", R"("\uDC00")"},
    {"LowThenHighSurrogate", R"("\uDE00\uD83D")"},
    {"LoneSurrogateInKey", R"({"\uDFFF":1})"},
    {"SingleQuotedString", "'a'"},

    // Arrays and objects.
    {"ArrayTrailingComma", "[1,]"},
    {"ArrayLeadingComma", "[,1]"},
    {"ArrayDoubleComma", "[1,,2]"},
    {"ArrayMissingComma", "[1 2]"},
    {"ArrayOpenOnly", "["},
    {"ArrayUnclosed", "[1"},
    {"ArrayUnclosedAfterComma", "[1,"},
    {"ArrayClosedWithBrace", "[1}"},
    {"CloseBracketAlone", "]"},
    {"ObjectTrailingComma", R"({"a":1,})"},
    {"ObjectCommaOnly", "{,}"},
    {"ObjectMissingColon", R"({"a" 1})"},
    {"ObjectMissingValue", R"({"a":})"},
    {"ObjectBareKey", "{a:1}"},
    {"ObjectSingleQuotedKey", "{'a':1}"},
    {"ObjectNumberKey", "{1:1}"},
    {"ObjectMissingComma", R"({"a":1 "b":2})"},
    {"ObjectEqualsForColon", R"({"a"=1})"},
    {"ObjectOpenOnly", "{"},
    {"ObjectUnclosed", R"({"a":1)"},
    {"ObjectClosedWithBracket", R"({"a":1])"},
    {"CloseBraceAlone", "}"},
    {"ColonAlone", ":"},
    {"CommaAlone", ","},
    {"Comment", "/* */ 1"},
    {"LineComment", "1 // x"},

    // Literals.
    {"CutTrue", "tru"},
    {"CutFalse", "fals"},
    {"CutNull", "nul"},
    {"CapitalTrue", "True"},
    {"UpperNull", "NULL"},
    {"MixedCaseNull", "nulL"},
    {"LiteralInArrayCut", "[tru]"},
    {"LetterAfterLiteralInArray", "[truee]"},
    {"Undefined", "undefined"},
};

// The generator turns each row's name into a test name, so one row can be run alone with a filter
// and a failure points at its row.
INSTANTIATE_TEST_SUITE_P(Table, QuirnJSONParserRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// --- Acceptance ------------------------------------------------------------------

struct Acceptance {
    const char* name;
    std::string bytes;
    // Built with the value factories and not by parsing, so a mistake in the parser cannot hide in
    // the expectation.
    QuirnJSON expected;
};

void PrintTo(const Acceptance& acceptance, std::ostream* os)
{
    *os << acceptance.name;
}

class QuirnJSONParserAccepts : public testing::TestWithParam<Acceptance> {};

TEST_P(QuirnJSONParserAccepts, WithTheValueAsWritten)
{
    const Result result = read(GetParam().bytes);
    // Has to be an ASSERT, because dereferencing a result that holds an error is undefined.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().expected);
}

// The value that nested(levels) parses to. The starting empty array is already the first level, so
// the loop begins at 1: for 32 levels it wraps 31 times. The level count must be at least 1 to
// match the text.
QuirnJSON nestedValue(int levels)
{
    QuirnJSON value = QuirnJSON::fromArray({});
    for (int i = 1; i < levels; ++i) {
        value = QuirnJSON::fromArray({value});
    }
    return value;
}

// The counterpart of nestedObjects. Here the innermost value is not counted as a level, so the
// loop begins at 0 and wraps exactly as often as the text helper does.
QuirnJSON nestedObjectValue(int levels, QuirnJSON innermost)
{
    QuirnJSON value = std::move(innermost);
    for (int i = 0; i < levels; ++i) {
        value = QuirnJSON::fromObject({{QStringLiteral("a"), value}});
    }
    return value;
}

// The rows mirror the refusals at their limits: 32 containers pass, and so does a scalar inside
// the 31st. Underflow is not an error, so 1e-400 is kept while 1e400 is refused. Some literals are
// split before the digits 33 because a hexadecimal escape takes every hex digit that follows it. A
// byte order mark is refused around the document but is ordinary text inside a string or key.
const std::vector<Acceptance> kAcceptances = {
    // Scalars as whole documents.
    {"String", R"("x")", str(u"x")},
    {"EmptyString", R"("")", str(u"")},
    {"Integer", "1", num(u"1")},
    {"Zero", "0", num(u"0")},
    {"True", "true", QuirnJSON::fromBool(true)},
    {"False", "false", QuirnJSON::fromBool(false)},
    {"Null", "null", QuirnJSON::null()},
    {"SurroundedByAllFourWhitespaces", " \t\r\n1 \t\r\n", num(u"1")},

    // Numbers keep their text.
    {"TrailingFractionZero", "1.50", num(u"1.50")},
    {"NegativeZero", "-0", num(u"-0")},
    {"NegativeZeroFraction", "-0.0", num(u"-0.0")},
    {"UpperExponentPlus", "1E+2", num(u"1E+2")},
    {"LowerExponentMinus", "1e-2", num(u"1e-2")},
    {"ExponentLeadingZeros", "1e007", num(u"1e007")},
    {"ZeroExponent", "0e0", num(u"0e0")},
    {"NegativeFractionExponent", "-12.5e3", num(u"-12.5e3")},
    {"BeyondInt64", "123456789012345678901234567890", num(u"123456789012345678901234567890")},
    {"LargestDouble", "1.7976931348623157e308", num(u"1.7976931348623157e308")},
    {"Subnormal", "4.9e-324", num(u"4.9e-324")},
    {"UnderflowToZero", "1e-400", num(u"1e-400")},
    {"NegativeUnderflowToZero", "-1e-99999999999999999999", num(u"-1e-99999999999999999999")},
    {"ZeroHugeExponent", "0e99999999999999999999", num(u"0e99999999999999999999")},

    // Strings and escapes.
    {"AllSimpleEscapes", R"("\"\\\/\b\f\n\r\t")", str(u"\"\\/\b\f\n\r\t")},
    {"UnicodeEscapeLowerHex", R"("\u00e9")", str(u"\u00e9")},
    {"UnicodeEscapeUpperHex", R"("\u00E9")", str(u"\u00e9")},
    {"UnicodeEscapeOne", R"("\u0001")", str(u"\u0001")},
    {"SurrogatePairEscape", R"("\uD83D\uDE00")", str(u"\U0001F600")},
    {"SurrogatePairEscapeLower", R"("\ud83d\ude00")", str(u"\U0001F600")},
    {"LastScalarEscape", R"("\uDBFF\uDFFF")", str(u"\U0010FFFF")},
    {"NonCharacterEscape", R"("\uFFFF")", str(u"\uFFFF")},
    {"RawMultibyte", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", str(u"\u00e9\u20ac\U0001F600")},
    {"RawLastScalar", "\"\xF4\x8F\xBF\xBF\"", str(u"\U0010FFFF")},
    {"RawDelete", "\"\x7F\"", str(u"\x7F")},
    {"RawByteOrderMarkInsideString", "\"\xEF\xBB\xBF\"", str(u"\uFEFF")},
    {"RawByteOrderMarksAfterAnEscape", "\"\\n\xEF\xBB\xBF\xEF\xBB\xBF" "33\"", str(u"\n\uFEFF\uFEFF33")},
    {"RawByteOrderMarkStartingAKey", "{\"\xEF\xBB\xBF\xEF\xBB\xBF" "33\xEF\xBB\xBF\":{}}",
     QuirnJSON::fromObject({{QStringLiteral("\uFEFF\uFEFF33\uFEFF"), QuirnJSON::fromObject({})}})},
    {"RawLineSeparatorInsideString", "\"\xE2\x80\xA8\"", str(u"\u2028")},
    {"EscapedQuoteBeforeClose", R"("a\"")", str(u"a\"")},
    {"EscapedBackslashBeforeClose", R"("a\\")", str(u"a\\")},
    {"EscapedBackslashThenQuote", R"(["\\","x"])", QuirnJSON::fromArray({str(u"\\"), str(u"x")})},
    {"EscapesAroundRawText", R"("ab\ncd\u0041ef")", str(u"ab\ncdAef")},
    {"EscapedTabAndLineFeed", R"("\t\n")", str(u"\t\n")},

    // Arrays and objects.
    {"EmptyArray", "[]", QuirnJSON::fromArray({})},
    {"EmptyArrayWithWhitespace", "[ \t\r\n]", QuirnJSON::fromArray({})},
    {"EmptyObject", "{}", QuirnJSON::fromObject({})},
    {"EmptyObjectWithWhitespace", "{ \n\t\r }", QuirnJSON::fromObject({})},
    {"ArrayOfEveryKind", R"([{}, [], "s", -1.0, true, false, null])",
     QuirnJSON::fromArray({QuirnJSON::fromObject({}), QuirnJSON::fromArray({}), str(u"s"), num(u"-1.0"),
                           QuirnJSON::fromBool(true), QuirnJSON::fromBool(false), QuirnJSON::null()})},
    {"ObjectWithWhitespaceEverywhere", " {\n \"a\" \t: 1 ,\r\n \"b\":[ 2 , 3 ] } ",
     QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")},
                            {QStringLiteral("b"), QuirnJSON::fromArray({num(u"2"), num(u"3")})}})},
    {"EscapedKey", R"({"\u0061\n":true})", QuirnJSON::fromObject({{QStringLiteral("a\n"), QuirnJSON::fromBool(true)}})},
    {"EmptyKey", R"({"":null})", QuirnJSON::fromObject({{QString(), QuirnJSON::null()}})},
    {"KeysDifferingInCase", R"({"a":1,"A":2})",
     QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")}, {QStringLiteral("A"), num(u"2")}})},
    // Canonically equivalent keys are different texts, so both are kept.
    {"CanonicallyEquivalentKeys", "{\"\xC3\xA9\":1,\"e\xCC\x81\":2}",
     QuirnJSON::fromObject({{QString::fromUtf16(u"\u00e9"), num(u"1")}, {QString::fromUtf16(u"e\u0301"), num(u"2")}})},
    {"SameKeyInSiblingObjects", R"([{"a":1},{"a":1}])",
     QuirnJSON::fromArray({QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")}}),
                           QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")}})})},
    {"SameKeyAtTwoLevels", R"({"a":{"a":1}})",
     QuirnJSON::fromObject({{QStringLiteral("a"), QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")}})}})},

    // Nesting at the limit.
    {"ThirtyTwoArrays", nested(32), nestedValue(32)},
    {"ScalarInsideThirtyFirstArray", nested(31, "0"), [] {
         // nestedValue cannot serve here because it ends in an empty array. This one starts with
         // an array holding 0, and the 30 wraps that follow make 31 arrays around the scalar.
         QuirnJSON value = QuirnJSON::fromArray({num(u"0")});
         for (int i = 1; i < 31; ++i) {
             value = QuirnJSON::fromArray({value});
         }
         return value;
     }()},
    {"ThirtyTwoObjects", nestedObjects(31, "{}"), nestedObjectValue(31, QuirnJSON::fromObject({}))},
    {"ScalarAtDepthThirtyOneInObjects", nestedObjects(31, "1"), nestedObjectValue(31, num(u"1"))},
};

// Both tables use the same instance name. The test names still differ because the fixture's name
// is part of them.
INSTANTIATE_TEST_SUITE_P(Table, QuirnJSONParserAccepts, testing::ValuesIn(kAcceptances),
                         [](const testing::TestParamInfo<Acceptance>& info) { return std::string(info.param.name); });

// --- The parser ---------------------------------------------------------------

TEST(QuirnJSONParser, EveryTwoByteSequenceOutsideTheStrictFormIsRefused)
{
    // Exhaustive over lead and continuation: only C2..DF followed by 80..BF is UTF-8.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int next = 0x00; next <= 0xFF; ++next) {
            if (next == '"' || next == '\\' || next < 0x20) {
                continue;  // would end or escape the string, or be a control byte
            }
            // The braces list the four bytes one by one, so the string holds exactly an opening
            // quote, the pair under test and a closing quote.
            const std::string document = {'"', char(lead), char(next), '"'};
            // For example C3 A9 is accepted as U+00E9. C1 BF is refused because it spells an ASCII
            // character in two bytes, and C3 28 is refused because 28 is not a continuation byte.
            const bool valid = lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF;
            // Leads from E0 upwards need at least two more bytes or are not leads at all. With E2
            // 82 the closing quote stands where the third byte should be.
            if (lead >= 0xE0) {
                // A longer sequence cut short is always refused.
                EXPECT_TRUE(refuses(document)) << std::hex << lead << ' ' << next;
            } else {
                EXPECT_EQ(read(document).has_value(), valid) << std::hex << lead << ' ' << next;
            }
        }
    }
}

// Checks the neighbours of each place where the rule for the second byte changes: the shortest
// forms after E0 and F0, and the gap left for the surrogates after ED.
TEST(QuirnJSONParser, ThreeAndFourByteBoundaries)
{
    EXPECT_TRUE(read("\"\xE0\xA0\x80\"").has_value());   // U+0800, the first 3-byte scalar
    EXPECT_TRUE(read("\"\xED\x9F\xBF\"").has_value());   // U+D7FF, below the surrogates
    EXPECT_TRUE(read("\"\xEE\x80\x80\"").has_value());   // U+E000, above them
    EXPECT_TRUE(read("\"\xEF\xBF\xBF\"").has_value());   // U+FFFF
    EXPECT_TRUE(read("\"\xF0\x90\x80\x80\"").has_value());  // U+10000, the first 4-byte scalar
    EXPECT_TRUE(refuses("\"\xE1\x80\xC0\""));           // third byte not a continuation
    EXPECT_TRUE(refuses("\"\xF1\x80\x80\x7F\""));       // fourth byte not a continuation
    // The first three bytes are those of U+10FFFF, the last scalar, so only the final byte is at
    // fault.
    EXPECT_TRUE(refuses("\"\xF4\x8F\xBF\xC0\""));
}

TEST(QuirnJSONParser, EveryControlByteInsideAStringIsRefusedAndItsEscapeAccepted)
{
    // Starts at 1 because NUL is refused in its escaped form too, as the refusal table shows, and
    // so could not pass the second half of the loop.
    for (int byte = 0x01; byte < 0x20; ++byte) {
        EXPECT_TRUE(refuses(std::string{'"', char(byte), '"'})) << byte;
        // Large enough: two quotes, the backslash, the u and four digits are 8 characters, plus
        // the terminator.
        char escape[16];
        std::snprintf(escape, sizeof escape, "\"\\u%04x\"", byte);
        const Result result = read(escape);
        ASSERT_TRUE(result.has_value()) << byte;
        EXPECT_EQ(*result, QuirnJSON::fromString(QString(QChar(char16_t(byte)))));
    }
}

TEST(QuirnJSONParser, OnlyTheFourWhitespaceBytesSeparateTokens)
{
    // Covers the whole byte range, NUL included, which survives because it is appended as a single
    // character. A digit fails for another reason than a stray byte: with 3 the document is [1,3
    // 2], where a comma is missing.
    for (int byte = 0x00; byte <= 0xFF; ++byte) {
        // The space after it keeps a digit, sign or letter from joining the 2.
        const std::string document = std::string("[1,") + char(byte) + " 2]";
        const bool whitespace = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
        EXPECT_EQ(read(document).has_value(), whitespace) << byte;
    }
}

TEST(QuirnJSONParser, EveryEscapeLetterOutsideTheStandardOnesIsRefused)
{
    // The u is on this list although the document built below would be refused for it as well,
    // since no hex digits follow. The tables cover its correct and incomplete forms.
    const std::string standard = "\"\\/bfnrtu";
    // Stays within ASCII. A byte from 80 upwards after a backslash is tried in the refusal table.
    for (int byte = 0x20; byte < 0x80; ++byte) {
        if (standard.find(char(byte)) != std::string::npos) {
            continue;
        }
        EXPECT_TRUE(refuses(std::string("\"\\") + char(byte) + "\"")) << byte;
    }
}

TEST(QuirnJSONParser, KeepsADuplicateFreeObjectOfManyMembers)
{
    std::string document = "{";
    for (int i = 0; i < 1000; ++i) {
        // The first operand is a plain character pointer, so the std::string beside it is what
        // makes the additions concatenate. For i = 1 this adds ,"k1":1 to the document.
        document += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    document += "}";
    const Result result = read(document);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->objectValue()->size(), 1000u);
    EXPECT_EQ(*result->member(u"k999")->numberText(), QStringLiteral("999"));

    // Inserted just before the closing brace, so k500 comes up again with 499 other members in
    // between. Duplicates have to be found against every earlier key and not only the neighbouring
    // one.
    document.insert(document.size() - 1, ",\"k500\":0");
    EXPECT_TRUE(refuses(document));
}

TEST(QuirnJSONParser, CopiesTheBytesItIsGiven)
{
    QByteArray bytes = QByteArrayLiteral("{\"a\":1}");
    QuirnJSONParser parser(bytes);
    bytes[5] = 'x';
    bytes.clear();
    const Result result = parser.parse();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QuirnJSON::fromObject({{QStringLiteral("a"), num(u"1")}}));
}

TEST(QuirnJSONParser, ARepeatedParseAnswersAsTheFirst)
{
    QuirnJSONParser accepted(QByteArrayView("[1, \"two\"]"));
    const Result first = accepted.parse();
    ASSERT_TRUE(first.has_value());
    // The first call has read to the end of the input. If the second carried on from there it
    // would find no value and fail, so the parser has to start over or keep its answer.
    EXPECT_EQ(accepted.parse(), first);

    QuirnJSONParser refused(QByteArrayView("[1,]"));
    EXPECT_FALSE(refused.parse().has_value());
    // A refusal has to be as stable as a value: the second call must not resume behind the error
    // and accept what is left.
    EXPECT_FALSE(refused.parse().has_value());
}

TEST(QuirnJSONParser, ReadsALargeDocument)
{
    std::string document = "[";
    for (int i = 0; i < 100000; ++i) {
        // The doubled backslashes put the escapes themselves into the document, so each of the
        // 100000 strings has to be decoded and not merely copied.
        document += i ? ",\"line\\n\\u00e9\"" : "\"line\\n\\u00e9\"";
    }
    document += "]";
    const Result result = read(document);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->arrayValue()->size(), 100000u);
    // Looking at the last element shows that decoding still works at the far end of the input,
    // which the element count alone would not.
    EXPECT_EQ(*result->arrayValue()->back().stringValue(), QString::fromUtf16(u"line\n\u00e9"));
}

TEST(QuirnJSONParser, SurvivesMutatedDocuments)
{
    // Seeded, so a failure is reproducible; every outcome must be a value or
    // invalidResponse, with the sanitizers watching.
    const std::vector<std::string> seeds = {
        R"({"schema_version":3,"status":"completed","output":"Tighter prompt\n","warnings":[],"duration_ms":12.5})",
        R"([[[[{"a":[1,-0.5e-3,true,false,null,"\uD83D\uDE00\"\\"]}]]]])",
        "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\",\"b\":{\"c\":[]}}",
    };
    // Weighted towards structural characters, number parts, the letters of the literals and bytes
    // that begin or break UTF-8 sequences. Such edits tend to get past the first few bytes of the
    // parser.
    const std::string alphabet = "{}[]\",:\\/-+.0123456789eEtrufalsn \t\r\n\f\x80\xBF\xC3\xED\xF4\xFF";
    // The standard fixes the output of this generator, while its distributions may differ between
    // library implementations. Taking remainders keeps the documents the same everywhere.
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string document = seeds[random() % seeds.size()];
        const int edits = 1 + int(random() % 4);
        // Erasing can use up the whole document, and a remainder by a size of zero is undefined,
        // so the edits stop once it is empty.
        for (int e = 0; e < edits && !document.empty(); ++e) {
            const std::size_t at = random() % document.size();
            switch (random() % 4) {
            case 0:
                document[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                // Removes up to three bytes. Near the end fewer may be left, which erase handles
                // by stopping at the end of the string.
                document.erase(at, 1 + random() % 3);
                break;
            case 2:
                document.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            default:
                // Unlike the first case this can write any byte value, NUL included, and not just
                // those in the alphabet.
                document[at] = char(random() % 256);
                break;
            }
        }
        const Result result = read(document);
        if (result) {
            ++accepted;
        } else {
            // Stops at the first wrong error instead of repeating the same failure for thousands
            // of rounds.
            ASSERT_EQ(result.error(), QuirnProtocolError::invalidResponse());
        }
    }
    EXPECT_GT(accepted, 0);  // the mutations also reach the accepting paths
}

// --- Values and accessors ------------------------------------------------------

TEST(QuirnJSON, FiniteNumberConvertsTheTextAsWritten)
{
    EXPECT_EQ(num(u"1.50").finiteNumber(), 1.5);
    EXPECT_EQ(num(u"1E+2").finiteNumber(), 100.0);
    EXPECT_EQ(num(u"1e-2").finiteNumber(), 0.01);
    EXPECT_EQ(num(u"5.0").finiteNumber(), 5.0);
    EXPECT_EQ(num(u"0.1").finiteNumber(), 0.1);  // correctly rounded
    // This is 2^53 + 1, which a double cannot hold. It lies halfway between two doubles, and
    // rounding to even picks the lower one.
    EXPECT_EQ(num(u"9007199254740993").finiteNumber(), 9007199254740992.0);
    const auto negativeZero = num(u"-0").finiteNumber();
    ASSERT_TRUE(negativeZero.has_value());
    EXPECT_EQ(*negativeZero, 0.0);
    // Needed because -0.0 == 0.0 is true, so the comparison above would also pass if the sign had
    // been lost.
    EXPECT_TRUE(std::signbit(*negativeZero));
    // Underflow yields zero, not an empty result, which matches the parser accepting such numbers.
    EXPECT_EQ(num(u"1e-400").finiteNumber(), 0.0);
    EXPECT_EQ(num(u"4.9e-324").finiteNumber(), 4.9e-324);
    EXPECT_EQ(num(u"1.7976931348623157e308").finiteNumber(), 1.7976931348623157e308);
}

TEST(QuirnJSON, FiniteNumberIsNoneBeyondADoubleAndForOtherKinds)
{
    EXPECT_EQ(num(u"1e400").finiteNumber(), std::nullopt);
    EXPECT_EQ(num(u"-1e400").finiteNumber(), std::nullopt);
    // Many text-to-double conversions understand nan and inf, so a finite result has to be checked
    // for separately. The trailing space further down likewise tests that the whole text must be a
    // number.
    EXPECT_EQ(num(u"nan").finiteNumber(), std::nullopt);
    EXPECT_EQ(num(u"inf").finiteNumber(), std::nullopt);
    EXPECT_EQ(num(u"").finiteNumber(), std::nullopt);
    EXPECT_EQ(num(u"1 ").finiteNumber(), std::nullopt);
    // No conversion between kinds takes place: a string that looks like a number is still not one.
    EXPECT_EQ(str(u"1").finiteNumber(), std::nullopt);
    EXPECT_EQ(QuirnJSON::fromBool(true).finiteNumber(), std::nullopt);
    EXPECT_EQ(QuirnJSON::null().finiteNumber(), std::nullopt);
    EXPECT_EQ(QuirnJSON::fromArray({num(u"1")}).finiteNumber(), std::nullopt);
}

TEST(QuirnJSON, ParsedNumbersKeepTheirTextAndConvert)
{
    const Result result = read("[1.50, -0, 1E+2, 1e-400]");
    ASSERT_TRUE(result.has_value());
    // Refers into the value held by result, so result has to outlive it.
    const auto& elements = *result->arrayValue();
    EXPECT_EQ(*elements[0].numberText(), QStringLiteral("1.50"));
    EXPECT_EQ(*elements[1].numberText(), QStringLiteral("-0"));
    EXPECT_EQ(*elements[2].numberText(), QStringLiteral("1E+2"));
    EXPECT_EQ(elements[2].finiteNumber(), 100.0);
    EXPECT_EQ(elements[3].finiteNumber(), 0.0);
}

TEST(QuirnJSON, KindsAndPayloads)
{
    // A default-constructed value is JSON null, not some separate empty state.
    EXPECT_EQ(QuirnJSON().kind(), QuirnJSON::Kind::Null);
    EXPECT_TRUE(QuirnJSON::null().isNull());
    EXPECT_TRUE(QuirnJSON::fromObject({}).isObject());
    EXPECT_TRUE(QuirnJSON::fromArray({}).isArray());
    EXPECT_TRUE(str(u"a").isString());
    EXPECT_TRUE(num(u"1").isNumber());
    EXPECT_TRUE(QuirnJSON::fromBool(false).isBool());

    // Asking for the wrong payload is allowed and gives null, so callers can test the pointer
    // instead of checking the kind first. The Boolean accessor returns an optional instead.
    EXPECT_EQ(str(u"1").numberText(), nullptr);
    EXPECT_EQ(num(u"1").stringValue(), nullptr);
    EXPECT_EQ(QuirnJSON::null().objectValue(), nullptr);
    EXPECT_EQ(QuirnJSON::fromObject({}).arrayValue(), nullptr);
    EXPECT_EQ(num(u"1").boolValue(), std::nullopt);
    // An empty optional does not equal false, so this tells a stored false from a value that is
    // not a Boolean.
    EXPECT_EQ(QuirnJSON::fromBool(false).boolValue(), false);
}

TEST(QuirnJSON, EqualityComparesKindAndPayload)
{
    // Equality follows the text and not the numeric value, so 1 and 1.0 differ. Code that wants to
    // compare amounts has to convert them first.
    EXPECT_NE(num(u"1"), num(u"1.0"));
    EXPECT_NE(num(u"1"), str(u"1"));
    EXPECT_NE(QuirnJSON::fromBool(true), QuirnJSON::fromBool(false));
    EXPECT_NE(QuirnJSON::fromArray({num(u"1"), num(u"2")}), QuirnJSON::fromArray({num(u"2"), num(u"1")}));
    EXPECT_EQ(*read(R"({"b":2,"a":1})"), *read(R"({"a":1,"b":2})"));  // member order is not kept
    EXPECT_NE(*read(R"({"a":1})"), *read(R"({"a":1,"b":2})"));
}

TEST(QuirnJSON, MemberLooksAKeyUp)
{
    const QuirnJSON json = *read(R"({"a":null,"b":"x"})");
    // A member that is present with the value null differs from a missing one, which gives an
    // empty optional. The nullable accessor further down depends on this difference.
    EXPECT_EQ(json.member(u"a"), QuirnJSON::null());
    EXPECT_EQ(json.member(u"b"), str(u"x"));
    EXPECT_EQ(json.member(u"c"), std::nullopt);
    EXPECT_EQ(json.member(u"A"), std::nullopt);
    EXPECT_EQ(str(u"a").member(u"a"), std::nullopt);  // not an object
    EXPECT_EQ(QuirnJSON::fromArray({str(u"a")}).member(u"a"), std::nullopt);
}

// Both directions count: a key the caller did not list is refused just like one that is missing.
// Adding a member to a message therefore breaks readers that were not told about it.
TEST(QuirnJSON, ObjectRequiresExactlyTheGivenKeys)
{
    const QuirnJSON json = *read(R"({"a":1,"b":null})");
    const auto exact = json.object({u"a", u"b"});
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), 2u);
    EXPECT_EQ(exact->at(QStringLiteral("a")), num(u"1"));
    EXPECT_TRUE(json.object({u"b", u"a"}).has_value());       // order does not matter
    EXPECT_TRUE(json.object({u"a", u"b", u"a"}).has_value());  // a repeated key counts once

    EXPECT_EQ(json.object({u"a"}).error(), QuirnProtocolError::invalidResponse());               // one extra
    EXPECT_EQ(json.object({u"a", u"b", u"c"}).error(), QuirnProtocolError::invalidResponse());   // one missing
    EXPECT_EQ(json.object({u"a", u"c"}).error(), QuirnProtocolError::invalidResponse());         // one of each
    EXPECT_EQ(json.object({}).error(), QuirnProtocolError::invalidResponse());
    EXPECT_EQ(json.object({u"A", u"b"}).error(), QuirnProtocolError::invalidResponse());         // case counts

    // With no keys asked for, only an empty object passes. The next lines show that the kind is
    // checked too, since an empty array or null has no unexpected keys either.
    EXPECT_TRUE(QuirnJSON::fromObject({}).object({}).has_value());
    EXPECT_FALSE(QuirnJSON::fromArray({}).object({}).has_value());
    EXPECT_FALSE(QuirnJSON::null().object({}).has_value());
    EXPECT_FALSE(str(u"a").object({u"a"}).has_value());
}

// The static form takes the optional that member returns, so a lookup and a shape check can be
// chained. An absent member and one of the wrong kind end in the same error.
TEST(QuirnJSON, ObjectOnAnAbsentOrPresentMember)
{
    const QuirnJSON json = *read(R"({"inner":{"x":true},"list":[]})");
    const auto inner = QuirnJSON::object(json.member(u"inner"), {u"x"});
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->at(QStringLiteral("x")), QuirnJSON::fromBool(true));
    // No keys are required here, and the missing member is still an error: absence is not treated
    // as an empty object.
    EXPECT_EQ(QuirnJSON::object(json.member(u"missing"), {}).error(), QuirnProtocolError::invalidResponse());
    EXPECT_EQ(QuirnJSON::object(json.member(u"list"), {}).error(), QuirnProtocolError::invalidResponse());
    EXPECT_EQ(QuirnJSON::object(json.member(u"inner"), {u"x", u"y"}).error(),
              QuirnProtocolError::invalidResponse());
}

TEST(QuirnJSON, StringAccessor)
{
    const QuirnJSON json = *read(R"({"s":"text","n":1,"z":null,"t":true,"a":["x"]})");
    EXPECT_EQ(QuirnJSON::string(json.member(u"s")), QStringLiteral("text"));
    EXPECT_EQ(json.member(u"s")->string(), QStringLiteral("text"));
    // One key for each of number, null, Boolean and array, plus one that does not exist. Null is
    // refused here, unlike in the nullable accessor.
    for (const char16_t* key : {u"n", u"z", u"t", u"a", u"missing"}) {
        EXPECT_EQ(QuirnJSON::string(json.member(key)).error(), QuirnProtocolError::invalidResponse())
            << QString::fromUtf16(key).toStdString();
    }
    EXPECT_FALSE(num(u"1").string().has_value());
}

// There are three outcomes: a string gives its text, null gives an empty optional inside a
// successful result, and anything else is an error. Callers must therefore look at the outer
// result before the inner optional.
TEST(QuirnJSON, NullableStringAccessor)
{
    const QuirnJSON json = *read(R"({"s":"text","e":"","n":1,"z":null,"f":false,"o":{}})");
    const auto text = QuirnJSON::nullableString(json.member(u"s"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::optional<QString>(QStringLiteral("text")));
    const auto empty = QuirnJSON::nullableString(json.member(u"e"));
    ASSERT_TRUE(empty.has_value());
    // An empty string is still a string, so the optional has to hold a value and must not collapse
    // into the null case.
    EXPECT_EQ(*empty, std::optional<QString>(QString()));
    const auto null = QuirnJSON::nullableString(json.member(u"z"));
    ASSERT_TRUE(null.has_value());
    EXPECT_EQ(*null, std::nullopt);
    const auto direct = QuirnJSON::null().nullableString();
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, std::nullopt);
    // The missing key belongs with the errors: a nullable member may be null but has to be
    // present.
    for (const char16_t* key : {u"n", u"f", u"o", u"missing"}) {
        EXPECT_EQ(QuirnJSON::nullableString(json.member(key)).error(), QuirnProtocolError::invalidResponse())
            << QString::fromUtf16(key).toStdString();
    }
}

TEST(QuirnJSON, ValuesAreSharedAndStayUnchanged)
{
    const QuirnJSON original = *read(R"({"list":[1,2,3]})");
    QuirnJSON copy = original;
    // Assigning to the copy replaces only what the copy refers to, so the original must still have
    // its three elements.
    copy = QuirnJSON::null();
    EXPECT_EQ(original.member(u"list")->arrayValue()->size(), 3u);
    const auto members = *original.object({u"list"});
    EXPECT_EQ(members.at(QStringLiteral("list")), *original.member(u"list"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
