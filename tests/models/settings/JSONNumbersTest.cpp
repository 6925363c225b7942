/*
 * Tests a scanner that gives each decimal number one canonical text, and the code that carries
 * unknown settings keys through a load and a save. The scanner lists a document's numbers by key
 * path, with digits free of trailing zeros followed by a power of ten. On the settings side a
 * document is parsed, its unknown entries and their numbers are split off, and both are handed
 * back when the encoded settings are written. The helpers load and save chain those steps, so the
 * two retained tables are meant to stem from one document. Refusals are expected as one particular
 * storage issue, while malformed JSON surfaces as the parser's own exceptions.
 */
#include "models/settings/JSONNumbers.h"

#include "models/settings/AppSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using json = nlohmann::json;
using KeyPath = JSONNumbers::KeyPath;
using Values = JSONNumbers::Values;

// The refusal helper compares a caught issue with this whole value, so a storage error with
// another operation or reason does not pass for a refusal.
const StorageIssue kUnrepresentable{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue};

// The view borrows the string's characters, so the string must outlive it. A temporary argument is
// enough for a call made in the same full expression, since it lives until that expression ends.
QByteArrayView view(const std::string& text)
{
    // Passing the size explicitly keeps the true length of an empty text or of one that holds zero
    // bytes.
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

// Many callers pass a temporary string that is gone by the time they look at the table, so these
// tests also rely on the table owning its key texts and canonical texts.
Values scan(const std::string& document)
{
    return JSONNumbers::read(view(document));
}

// Runs `work` and tells whether it threw exactly (write, unrepresentableValue).
template <class Work>
::testing::AssertionResult refusesAsUnrepresentable(Work&& work)
{
    try {
        std::forward<Work>(work)();
    } catch (const StorageIssueError& error) {
        if (error.issue == kUnrepresentable) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "another storage issue";
    } catch (...) {
        // Parser errors end up here, which keeps a document that does not parse apart from one
        // that parses but is refused.
        return ::testing::AssertionFailure() << "another exception";
    }
    // Control gets here only when the work returned normally, since every other way out returns
    // above.
    return ::testing::AssertionFailure() << "no exception";
}

::testing::AssertionResult refusedNumber(const std::string& text)
{
    // The result is cast away because the call is expected to throw before there is one. Appending
    // the text tells which entry of a loop failed.
    return refusesAsUnrepresentable([&] { (void)JSONNumbers::canonicalNumber(text); }) << " for " << text;
}

// ---- canonicalNumber -------------------------------------------------------

TEST(JSONNumbersTest, CanonicalFormOfTheDocumentedExamples)
{
    // Fraction digits lower the exponent and dropped trailing zeros raise it. 1.500 is 1500 with
    // exponent -3, loses two zeros and becomes 15e-1; 12.34e-5 has two fraction digits, so -5 - 2
    // gives 1234e-7. Zero stands apart: it has neither a sign nor an exponent, which makes 0, -0
    // and 0e7 one text.
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"1", "1e0"},         {"1.0", "1e0"},       {"1e0", "1e0"},     {"10e-1", "1e0"},      {"0.1e1", "1e0"},
        {"100", "1e2"},       {"1E2", "1e2"},       {"1e+2", "1e2"},    {"100.0", "1e2"},      {"123", "123e0"},
        {"0.5", "5e-1"},      {"1.500", "15e-1"},   {"-2.50", "-25e-1"}, {"0.001", "1e-3"},    {"12.34e-5", "1234e-7"},
        {"0", "0"},           {"-0", "0"},          {"0.0", "0"},       {"0e7", "0"},
    };
    for (const auto& [text, canonical] : examples) {
        EXPECT_EQ(JSONNumbers::canonicalNumber(text), canonical) << text;
    }
}

TEST(JSONNumbersTest, EveryZeroIsZeroWithoutLookingAtTheExponent)
{
    // The last two exponents do not fit in 64 bits, yet the texts are accepted, while the same
    // exponent behind a 1 is refused further down. Zero therefore has to be recognised before the
    // range of the exponent matters.
    for (const std::string text : {"0.000", "-0.0", "-0E-3", "0e+0", "00", "0e99999999999999999999",
                                   "-0.0e-99999999999999999999"}) {
        EXPECT_EQ(JSONNumbers::canonicalNumber(text), "0") << text;
    }
}

TEST(JSONNumbersTest, CanonicalFormKeepsEveryDigitOfLongNumbers)
{
    // The 30 digits end in one zero, so 29 of them remain and the exponent becomes 1.
    EXPECT_EQ(JSONNumbers::canonicalNumber("123456789012345678901234567890"), "12345678901234567890123456789e1");
    // This text and the next two lie at or just past the limits of 64-bit integers. A detour
    // through a double would round 18446744073709551615 up to 18446744073709551616 and make two
    // different numbers share a text.
    EXPECT_EQ(JSONNumbers::canonicalNumber("18446744073709551615"), "18446744073709551615e0");
    EXPECT_EQ(JSONNumbers::canonicalNumber("18446744073709551616"), "18446744073709551616e0");
    EXPECT_EQ(JSONNumbers::canonicalNumber("-9223372036854775809"), "-9223372036854775809e0");
    // 1E+400 is too large for a double, but as text it is just one digit and an exponent.
    EXPECT_EQ(JSONNumbers::canonicalNumber("1E+400"), "1e400");
    EXPECT_EQ(JSONNumbers::canonicalNumber("5e-324"), "5e-324");
    // The 30 fraction digits give the exponent -30, and the leading zeros drop out of the digits.
    EXPECT_EQ(JSONNumbers::canonicalNumber("0.000000000000000000000000000001"), "1e-30");
}

TEST(JSONNumbersTest, TextsOfOneValueShareTheirCanonicalForm)
{
    EXPECT_EQ(JSONNumbers::canonicalNumber("1.0"), JSONNumbers::canonicalNumber("1"));
    EXPECT_EQ(JSONNumbers::canonicalNumber("1e2"), JSONNumbers::canonicalNumber("100.0"));
    EXPECT_EQ(JSONNumbers::canonicalNumber("1e+20"), JSONNumbers::canonicalNumber("100000000000000000000"));
    // The two numbers differ by 109877, which is less than the gap between neighbouring doubles of
    // that size. Comparing texts keeps them apart.
    EXPECT_NE(JSONNumbers::canonicalNumber("1.2345678901234568e+22"),
              JSONNumbers::canonicalNumber("12345678901234567890123"));
    EXPECT_NE(JSONNumbers::canonicalNumber("-1"), JSONNumbers::canonicalNumber("1"));
}

TEST(JSONNumbersTest, ToleratedSpellingsOutsideStrictJSON)
{
    // Leading zeros and a bare full stop are still plain decimal numbers.
    EXPECT_EQ(JSONNumbers::canonicalNumber("007"), "7e0");
    // Digits may be missing after the full stop but not before it: .5 and -.5 are among the
    // refused texts below.
    EXPECT_EQ(JSONNumbers::canonicalNumber("1."), "1e0");
    // Three liberties at once: no digit after the full stop, a capital E, and leading zeros in the
    // exponent.
    EXPECT_EQ(JSONNumbers::canonicalNumber("-1.E-0003"), "-1e-3");
}

TEST(JSONNumbersTest, ExponentAtTheSigned64BitBounds)
{
    // The bounds are 2^63 - 1 and -2^63. They hold for the exponent as written and again for the
    // final one, after zeros and fraction digits have been accounted for.
    EXPECT_EQ(JSONNumbers::canonicalNumber("1e9223372036854775807"), "1e9223372036854775807");
    EXPECT_EQ(JSONNumbers::canonicalNumber("1e-9223372036854775808"), "1e-9223372036854775808");
    // Dropping the zero of 10 adds one to the exponent, which lands exactly on the upper bound.
    EXPECT_EQ(JSONNumbers::canonicalNumber("10e9223372036854775806"), "1e9223372036854775807");
    // The single fraction digit takes one away, and -9223372036854775807 - 1 is exactly the lower
    // bound.
    EXPECT_EQ(JSONNumbers::canonicalNumber("0.1e-9223372036854775807"), "1e-9223372036854775808");
    // Leading zeros do not count towards the size of an exponent, so counting its digits would not
    // be a valid range check.
    EXPECT_EQ(JSONNumbers::canonicalNumber("1e+0009223372036854775807"), "1e9223372036854775807");

    // The exponent itself out of range.
    EXPECT_TRUE(refusedNumber("1e9223372036854775808"));
    EXPECT_TRUE(refusedNumber("1e-9223372036854775809"));
    // Twenty nines exceed even an unsigned 64-bit integer, so overflow has to be noticed while the
    // digits are read; a wrapped result could look like a valid exponent.
    EXPECT_TRUE(refusedNumber("1e99999999999999999999"));
    // The exponent in range, the final exponent not.
    EXPECT_TRUE(refusedNumber("10e9223372036854775807"));
    // The written exponent is the lowest allowed and the fraction digit would push it one further.
    // The adjustment needs its own check, because signed overflow is undefined in C++.
    EXPECT_TRUE(refusedNumber("0.1e-9223372036854775808"));
}

TEST(JSONNumbersTest, TextsThatAreNoNumberAreRefused)
{
    // A plus sign is fine in an exponent but not in front of the number. The text with a trailing
    // blank matters too: the whole text has to be the number, so a caller must cut it out exactly.
    for (const std::string text :
         {"", "-", "e5", "1e", "1e+", "1e-", "1E", "1e1.5", "1ee2", "1e2e3", "1.2.3", ".5", "-.5", "1-2", "--1",
          "+1", "1e++2", "1e+-2", "1e-+2", "abc", "1x", "0x10", "1 ", "Infinity", "NaN", "true"}) {
        EXPECT_TRUE(refusedNumber(text));
    }
}

// ---- isPositiveInteger -----------------------------------------------------

TEST(JSONNumbersTest, PositiveIntegersAmongCanonicalTexts)
{
    EXPECT_TRUE(JSONNumbers::isPositiveInteger("1e0"));
    EXPECT_TRUE(JSONNumbers::isPositiveInteger("2e0"));
    // 3e2 is 300. Positive digits with an exponent of zero or more always make a positive integer.
    EXPECT_TRUE(JSONNumbers::isPositiveInteger("3e2"));
    EXPECT_TRUE(JSONNumbers::isPositiveInteger("123e0"));
    // The answer has to come from the text, as no built-in integer type could hold this number.
    EXPECT_TRUE(JSONNumbers::isPositiveInteger("1e9223372036854775807"));

    EXPECT_FALSE(JSONNumbers::isPositiveInteger("0"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("-1e0"));
    // Canonical digits do not end in zero, so a negative exponent alone rules out an integer:
    // 15e-1 is 1.5.
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("15e-1"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("1e-9223372036854775808"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger(""));
    // 12 is an integer in ordinary notation, but its canonical text is 12e0. Raw text gets false
    // here, so it has to go through canonicalNumber first.
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("12"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("e5"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("1e0e0"));
    EXPECT_FALSE(JSONNumbers::isPositiveInteger("1ex"));
}

TEST(JSONNumbersTest, FormatVersionSpellingsThroughCanonicalForm)
{
    for (const std::string text : {"1", "1.0", "1e0", "10e-1", "0.1e1", "1E0"}) {
        const std::string canonical = JSONNumbers::canonicalNumber(text);
        EXPECT_EQ(canonical, "1e0") << text;
        EXPECT_TRUE(JSONNumbers::isPositiveInteger(canonical)) << text;
    }
    EXPECT_TRUE(JSONNumbers::isPositiveInteger(JSONNumbers::canonicalNumber("2")));
    // 20.0e-1 is 200 with exponent -2; dropping both zeros gives 2e0.
    EXPECT_TRUE(JSONNumbers::isPositiveInteger(JSONNumbers::canonicalNumber("20.0e-1")));
    // The comparison of the text with 0.5e1 supplies the expected answer: true for that entry and
    // false for the other four.
    for (const std::string text : {"0", "-1", "1.5", "-0", "0.5e1"}) {
        // 0.5e1 is 5: a positive integer that is not 1.
        EXPECT_EQ(JSONNumbers::isPositiveInteger(JSONNumbers::canonicalNumber(text)), text == "0.5e1") << text;
    }
}

// ---- read ------------------------------------------------------------------

TEST(JSONNumbersTest, RecordsNumbersByKeyPathAndNeverInsideTexts)
{
    // Array positions enter the path as texts, so the path alone does not tell element 1 of an
    // array from a member with the key 1. The quoted 3 is a string and leaves no entry.
    const Values values = scan(R"({"x": [1, {"y": 2.50}], "z": "3"})");
    const Values expected = {{{"x", "0"}, "1e0"}, {{"x", "1", "y"}, "25e-1"}};
    EXPECT_EQ(values, expected);
}

TEST(JSONNumbersTest, KeyPathOfTheDocumentedExample)
{
    const Values expected = {{{"a", "b", "0"}, "7e0"}, {{"a", "b", "1"}, "3e0"}};
    EXPECT_EQ(scan(R"({"a": {"b": [7, 3]}})"), expected);
}

TEST(JSONNumbersTest, KeysAreRecordedWithEscapesResolved)
{
    // An escaped quote must not end a text: if it did in the value of t, the 6 behind it would be
    // taken for a number. The same value closes with an escaped backslash, after which the quote
    // is a real one.
    const Values values = scan(R"({"a\"b\\c": 1, "t": "5 and \"6\" \\", "\u00e9\/": [2], "k\"": {"\\": 0.000}})");
    // Paths hold decoded keys, so the escape 00e9 is expected as the UTF-8 bytes C3 A9 and the
    // escaped slash as a plain slash.
    const Values expected = {
        {{"a\"b\\c"}, "1e0"},
        {{"\xC3\xA9/", "0"}, "2e0"},
        {{"k\"", "\\"}, "0"},
    };
    EXPECT_EQ(values, expected);
}

TEST(JSONNumbersTest, LiteralsAreNotRecordedAndZerosAreZero)
{
    // The null in c still takes up position 0, so the number after it is recorded under 1:
    // positions count values, not numbers.
    const Values values = scan(R"({"t": true, "f": false, "n": null, "a": -0, "b": 0.000, "c": [null, -0.0e5]})");
    const Values expected = {{{"a"}, "0"}, {{"b"}, "0"}, {{"c", "1"}, "0"}};
    EXPECT_EQ(values, expected);
}

TEST(JSONNumbersTest, CompactAndSpaciousLayoutsGiveTheSameTable)
{
    const Values compact = scan(R"({"a":[1,2,{"b":-3e-2}],"c":{"d":[[],{},[4]]}})");
    // Here all four JSON whitespace characters stand between the tokens, and the exponent has a
    // capital E.
    const Values spacious = scan(" {\r\n\t\"a\" : [ 1 ,\n 2 , { \"b\" :\t-3E-2 } ] ,\n \"c\" : { \"d\" : [ [ ] , { } , [ 4 ] ] } }\n");
    // The empty array and the empty object inside d hold no numbers but occupy positions 0 and 1,
    // which puts the 4 under position 2.
    const Values expected = {
        {{"a", "0"}, "1e0"},
        {{"a", "1"}, "2e0"},
        {{"a", "2", "b"}, "-3e-2"},
        {{"c", "d", "2", "0"}, "4e0"},
    };
    EXPECT_EQ(compact, expected);
    EXPECT_EQ(spacious, expected);
}

TEST(JSONNumbersTest, TopLevelValuesOtherThanObjects)
{
    EXPECT_EQ(scan("42"), (Values{{KeyPath{}, "42e0"}}));
    EXPECT_EQ(scan("  -1.5  "), (Values{{KeyPath{}, "-15e-1"}}));
    EXPECT_EQ(scan(R"(["a", 1])"), (Values{{KeyPath{"1"}, "1e0"}}));
    EXPECT_TRUE(scan(R"("12")").empty());
    EXPECT_TRUE(scan("true").empty());
    // The parser would reject an empty or blank document, whereas the scanner returns an empty
    // table. An empty table is therefore no proof of valid JSON.
    EXPECT_TRUE(scan("").empty());
    EXPECT_TRUE(scan(" \n\t ").empty());
    EXPECT_TRUE(scan("{}").empty());
    EXPECT_TRUE(scan("[]").empty());
}

TEST(JSONNumbersTest, ALaterMemberWithTheSameKeyReplacesTheEarlierOne)
{
    EXPECT_EQ(scan(R"({"a": 1, "a": 2})"), (Values{{{"a"}, "2e0"}}));
    // The parser keeps only the last value, so no number of the first may linger.
    const std::string document = R"({"a": [1, 2, {"b": 3}], "z": 9, "a": [5]})";
    // The first a leaves numbers under a/0, a/1 and a/2/b. Overwriting a/0 with 5 would still
    // leave the other two behind, so a repeated key has to clear everything below it.
    EXPECT_EQ(scan(document), (Values{{{"a", "0"}, "5e0"}, {{"z"}, "9e0"}}));
    // Ties the expected table to what the parser makes of the same text; the two have to agree
    // because a load uses both.
    EXPECT_EQ(json::parse(document), json::parse(R"({"a": [5], "z": 9})"));
    // A key that is a prefix of another is a different member.
    EXPECT_EQ(scan(R"({"ab": 1, "a": {"b": 2}, "a": 3})"), (Values{{{"a"}, "3e0"}, {{"ab"}, "1e0"}}));
}

TEST(JSONNumbersTest, UnterminatedTextIsRefused)
{
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(R"(["abc)"); }));
    // The backslash turns the last quote into part of the text, so the text has no end.
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(R"({"a": "b\")"); }));
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(R"({"key)"); }));
    // The document is a quote and a lone backslash. Skipping the escaped character must not step
    // past the end of the input.
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan("\"\\"); }));
}

TEST(JSONNumbersTest, TextThatDoesNotDecodeThrowsTheParserError)
{
    // These texts do have a closing quote, so the refusal above does not apply. An escape with x
    // is unknown to JSON, the byte FF occurs in no UTF-8 text, and a raw tab may not stand inside
    // a JSON string. The parser's error comes through as it is.
    EXPECT_THROW((void)scan(R"(["\x"])"), json::parse_error);
    EXPECT_THROW((void)scan("[\"\xFF\"]"), json::parse_error);
    EXPECT_THROW((void)scan("{\"a\tb\": 1}"), json::parse_error);
}

TEST(JSONNumbersTest, NumberWithAnExponentBeyond64BitsThatTheParserAccepts)
{
    const std::string document = R"({"a": {"b": [1e-99999999999999999999]}})";
    // Confirms the premise: the parser accepts the number, so the refusal that follows is the
    // scanner's own decision.
    ASSERT_TRUE(json::accept(document));
    EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)scan(document); }));
    // A zero is zero whatever its exponent.
    EXPECT_EQ(scan(R"({"a": 0e99999999999999999999})"), (Values{{{"a"}, "0"}}));
}

// Wraps the inner text in as many arrays as asked. A value inside has a path of that many texts,
// whereas with an empty inner text the innermost array is the deepest value and its path is one
// shorter. An empty nest may therefore have one more level than a nest around a number.
std::string nestedArrays(qsizetype depth, const std::string& inner)
{
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(JSONNumbersTest, DepthAtItsBound)
{
    const Values deepest = scan(nestedArrays(JSONNumbers::kMaximumDepth, "7"));
    ASSERT_EQ(deepest.size(), 1u);
    EXPECT_EQ(static_cast<qsizetype>(deepest.begin()->first.size()), JSONNumbers::kMaximumDepth);
    EXPECT_EQ(deepest.begin()->second, "7e0");
    // Any value there counts, not only numbers.
    EXPECT_TRUE(scan(nestedArrays(JSONNumbers::kMaximumDepth, "\"x\"")).empty());

    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(nestedArrays(JSONNumbers::kMaximumDepth + 1, "7")); }));
    // An empty array at the deepest path holds nothing deeper.
    EXPECT_TRUE(scan(nestedArrays(JSONNumbers::kMaximumDepth + 1, "")).empty());
    // With two more levels than the bound, the innermost empty array itself has a path of
    // kMaximumDepth + 1 texts.
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(nestedArrays(JSONNumbers::kMaximumDepth + 2, "")); }));
    // A scanner that recursed without a limit could exhaust the stack on an input like this, so
    // the refusal must come at the bound and not at the end of the nesting.
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)scan(nestedArrays(100000, "")); }));
}

// {"a": [[…[1, 1, …]…]]}: every number's path holds 1 + `arrays` texts.
std::string wideAndDeep(qsizetype arrays, qsizetype numbers)
{
    std::string inner;
    for (qsizetype index = 0; index < numbers; ++index) {
        // The comma goes in front of every number but the first, so there is no trailing comma and
        // a count of zero gives a valid empty array.
        inner += index == 0 ? "1" : ",1";
    }
    return "{\"a\": " + nestedArrays(arrays, inner) + "}";
}

TEST(JSONNumbersTest, RecordedPathTextsAtTheirBound)
{
    // The key a is one path text and each array adds another, so the paths are exactly
    // kMaximumDepth long. The depth bound is met but not crossed, which leaves the total of path
    // texts as the cause of the refusal below.
    constexpr qsizetype arrays = JSONNumbers::kMaximumDepth - 1;
    constexpr qsizetype perNumber = arrays + 1;
    // With a remainder the division would round down, and the fitting document would stay below
    // the bound instead of meeting it.
    static_assert(JSONNumbers::kMaximumRecordedComponents % perNumber == 0);
    constexpr qsizetype fitting = JSONNumbers::kMaximumRecordedComponents / perNumber;

    const Values atBound = scan(wideAndDeep(arrays, fitting));
    EXPECT_EQ(static_cast<qsizetype>(atBound.size()), fitting);

    // One more number adds perNumber path texts, which takes the total over the bound.
    EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)scan(wideAndDeep(arrays, fitting + 1)); }));
}

TEST(JSONNumbersTest, ReplacedNumbersDoNotCountAgainstTheBound)
{
    // The same path again and again costs nothing more.
    std::string document = "{";
    // Each round replaces the single number of the round before. A running total has to go down
    // when the earlier number is dropped, otherwise it would grow by kMaximumDepth texts per
    // round.
    for (int index = 0; index < 3000; ++index) {
        document += (index == 0 ? "" : ",") + std::string("\"k\": ") + nestedArrays(JSONNumbers::kMaximumDepth - 1, "1");
    }
    document += "}";
    EXPECT_EQ(scan(document).size(), 1u);
}

// ---- RetainedSettingsKeys --------------------------------------------------

TEST(RetainedSettingsKeysTest, KnownKeysAreExactlyTheDocumentsOwn)
{
    for (const AppSettings::CodingKeys key : AppSettings::allCodingKeys()) {
        EXPECT_TRUE(RetainedSettingsKeys::isKnownKey(AppSettings::rawValue(key))) << AppSettings::rawValue(key);
    }
    EXPECT_TRUE(RetainedSettingsKeys::isKnownKey("cockpitBlindTests"));
    EXPECT_FALSE(RetainedSettingsKeys::isKnownKey("workspaceBlindTests"));
    // The format version counts as unknown, so it takes the same route as a foreign key: retained
    // on load and merged back on save.
    EXPECT_FALSE(RetainedSettingsKeys::isKnownKey("formatVersion"));
    EXPECT_FALSE(RetainedSettingsKeys::isKnownKey("LaunchAtLogin"));
    EXPECT_FALSE(RetainedSettingsKeys::isKnownKey(""));

    // Every key the record itself writes is known.
    const json encoded = AppSettings::makeDefault();
    // Looks from the encoder's side: a key that is written but not known would be taken for a
    // foreign entry on the next load.
    for (auto entry = encoded.begin(); entry != encoded.end(); ++entry) {
        EXPECT_TRUE(RetainedSettingsKeys::isKnownKey(entry.key())) << entry.key();
    }
}

TEST(RetainedSettingsKeysTest, UnknownEntriesAndNumbers)
{
    const std::string document = R"({"launchAtLogin": false, "globalHotkey": {"keyCode": 9, "modifiers": 256},
        "formatVersion": 1.0, "future": {"n": [2]}, "zeta": "text"})";
    const json parsed = json::parse(document);

    // The hot key's members are not known keys themselves, but they sit below a known one. The
    // split goes by the top-level key alone.
    const RetainedSettingsKeys::Values entries = RetainedSettingsKeys::unknownEntries(parsed);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries.contains("formatVersion"));
    EXPECT_TRUE(entries.contains("future"));
    EXPECT_TRUE(entries.contains("zeta"));
    // An array has no keys, so it yields no entries rather than an exception.
    EXPECT_TRUE(RetainedSettingsKeys::unknownEntries(json::array({1})).empty());

    // Entries are held by top-level key and numbers by full path. The 2 is retained because its
    // path begins with the unknown key future.
    const Values numbers = RetainedSettingsKeys::unknownNumbers(scan(document));
    const Values expected = {{{"formatVersion"}, "1e0"}, {{"future", "n", "0"}, "2e0"}};
    EXPECT_EQ(numbers, expected);
    // A top-level number has an empty path and is never retained.
    EXPECT_TRUE(RetainedSettingsKeys::unknownNumbers(scan("5")).empty());
}

// What the store does on load and on save, around this module.
struct Loaded {
    // Parsed values under unknown top-level keys; numbers in them may already have been rounded by
    // the parser.
    RetainedSettingsKeys::Values values;
    // Canonical texts of the numbers in those values, taken from the document's text, which is
    // what lets a save notice such rounding.
    Values numbers;
};

// The text is read twice, by the parser for the values and by the scanner for the exact numbers.
// The parser goes first, so malformed JSON or a number too large for it ends the load with the
// parser's exception before the scanner runs.
Loaded load(const std::string& document)
{
    const json parsed = json::parse(document);
    return {RetainedSettingsKeys::unknownEntries(parsed), RetainedSettingsKeys::unknownNumbers(scan(document))};
}

// The retained values are merged into the encoded settings, and the retained numbers serve as the
// measure for the result. If a number would come back changed, the call throws and there are no
// bytes to store.
QByteArray save(const Loaded& loaded, const AppSettings& settings = AppSettings::makeDefault())
{
    return RetainedSettingsKeys::document(json(settings), loaded.values, loaded.numbers);
}

// Splices the members in as text, because a detour through a json object would lose spellings such
// as 1.0 or 10e-1. The argument needs at least one member and no leading comma, or the result is
// not valid JSON.
std::string withDefaults(const std::string& unknownMembers)
{
    json document = AppSettings::makeDefault();
    std::string text = document.dump();
    text.pop_back();  // the closing brace
    return text + "," + unknownMembers + "}";
}

TEST(RetainedSettingsKeysTest, UnknownKeysWithOddNumbersSurviveASaveUnchangedInValue)
{
    // 9007199254740993 is 2^53 + 1 and would change as a double, but the parser keeps integers of
    // up to 64 bits as integers. 100000000000000000000 is too large for that and becomes a double,
    // which happens to hold this value exactly.
    const std::string document = withDefaults(R"(
        "formatVersion": 1,
        "zz.one": 1.0, "aa.hundred": 1e2, "mm.negativeZero": -0, "mm.negativeZeroFloat": -0.0,
        "pp.tenths": 0.1e1, "ll.upper": 1E2, "qq.plus": 1e+2, "half": 0.5, "tiny": 5e-324, "big": 1.5e300,
        "u64max": 18446744073709551615, "i64min": -9223372036854775808, "twentyDigits": 100000000000000000000,
        "beyondDouble": 9007199254740993, "text": "1e2", "flag": true, "nothing": null)");
    const Loaded loaded = load(document);
    // Three of the 18 members hold no number: the quoted 1e2, the true and the null. They count as
    // values only, which leaves 15 numbers.
    ASSERT_EQ(loaded.values.size(), 18u);
    ASSERT_EQ(loaded.numbers.size(), 15u);

    const QByteArray bytes = save(loaded);
    const json written = json::parse(bytes.toStdString());

    // Each unknown entry reads back with the same value and the same canonical number.
    const RetainedSettingsKeys::Values rewritten = RetainedSettingsKeys::unknownEntries(written);
    ASSERT_EQ(rewritten.size(), loaded.values.size());
    for (const auto& [key, value] : loaded.values) {
        ASSERT_TRUE(rewritten.contains(key)) << key;
        EXPECT_TRUE(RetainedSettingsKeys::sameValue(rewritten.at(key), value)) << key;
    }
    // Scans the written bytes afresh and compares whole tables, so an added or missing number
    // fails as well as a changed one.
    EXPECT_EQ(RetainedSettingsKeys::unknownNumbers(JSONNumbers::read(bytes)), loaded.numbers);
    EXPECT_EQ(loaded.numbers.at({"formatVersion"}), "1e0");
    EXPECT_EQ(loaded.numbers.at({"zz.one"}), "1e0");
    EXPECT_EQ(loaded.numbers.at({"mm.negativeZero"}), "0");
    EXPECT_EQ(loaded.numbers.at({"u64max"}), "18446744073709551615e0");

    // The settings themselves come back as they were.
    EXPECT_EQ(written.get<AppSettings>(), AppSettings::makeDefault());
}

TEST(RetainedSettingsKeysTest, FormatVersionIsKeptUnderItsKey)
{
    // The spelling may change on the way through; the value and its canonical text may not.
    for (const std::string spelling : {"1", "1.0", "10e-1"}) {
        const Loaded loaded = load(withDefaults("\"formatVersion\": " + spelling));
        const QByteArray bytes = save(loaded);
        const json written = json::parse(bytes.toStdString());
        ASSERT_TRUE(written.contains("formatVersion")) << spelling;
        EXPECT_TRUE(RetainedSettingsKeys::sameValue(written["formatVersion"], 1)) << spelling;
        EXPECT_EQ(JSONNumbers::read(bytes).at({"formatVersion"}), "1e0") << spelling;
    }
}

TEST(RetainedSettingsKeysTest, NestedUnknownValuesSurviveInFull)
{
    const std::string future = R"({"b": [1, {"c": [2.5, -0.0, null, true, "x", [], {}]}], "a": {"deep": [[[[3e-3]]]]},
        "esc\"aped": "line\nbreak \u2603 \\", "": 7})";
    const Loaded loaded = load(withDefaults("\"future\": " + future + ", \"list\": [1.0, [2, [3.25]]]"));
    const QByteArray bytes = save(loaded);
    const json written = json::parse(bytes.toStdString());
    EXPECT_TRUE(RetainedSettingsKeys::sameValue(written["future"], json::parse(future)));
    EXPECT_EQ(written["future"]["esc\"aped"], "line\nbreak \xE2\x98\x83 \\");
    EXPECT_EQ(RetainedSettingsKeys::unknownNumbers(JSONNumbers::read(bytes)), loaded.numbers);
    EXPECT_EQ(loaded.numbers.at({"future", "a", "deep", "0", "0", "0", "0"}), "3e-3");
    // An empty key is still a path text, so this path has two texts and is not the path of future
    // itself.
    EXPECT_EQ(loaded.numbers.at({"future", ""}), "7e0");
    // 3.25 sits in the second element of the list's second element, hence 1, 1, 0. Its two
    // fraction digits give 325e-2.
    EXPECT_EQ(loaded.numbers.at({"list", "1", "1", "0"}), "325e-2");
}

// The positions of the members of the top-level object in `bytes`, in order.
std::vector<std::string> topLevelKeyOrder(const QByteArray& bytes)
{
    std::vector<std::string> keys;
    const std::string text = bytes.toStdString();
    size_t position = 0;
    // A newline, exactly two blanks and a quote mark a member of the outermost object. Deeper
    // members are indented further, so their quote comes later. This relies on an indent of two.
    const std::string marker = "\n  \"";
    while ((position = text.find(marker, position)) != std::string::npos) {
        // Stepping past the marker puts the position on the key's first character and lets the
        // next search move on. The key is read up to the next quote, which suits keys without an
        // escaped quote.
        position += marker.size();
        keys.push_back(text.substr(position, text.find('"', position) - position));
    }
    return keys;
}

TEST(RetainedSettingsKeysTest, WrittenDocumentIsPrettyPrintedWithSortedKeys)
{
    const Loaded loaded = load(withDefaults(R"("zzz": {"y": 1, "b": {"d": 2, "c": 3}}, "AAA": 1, "aaa": [3, 1, 2],
                                               "formatVersion": 1, "m\u00e9": 0)"));
    const QByteArray bytes = save(loaded);

    const std::vector<std::string> keys = topLevelKeyOrder(bytes);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "AAA");
    EXPECT_EQ(keys.back(), "zzz");
    // These two lie between the outer keys, which shows that unknown keys and the settings' own
    // are sorted as one set instead of one after the other. The order goes by bytes, so the
    // capitals of AAA come first.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "formatVersion"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "launchAtLogin"), keys.end());

    // Nested objects are sorted too; arrays keep their order.
    const std::string text = bytes.toStdString();
    EXPECT_NE(text.find("\"zzz\": {\n    \"b\": {\n      \"c\": 3,\n      \"d\": 2\n    },\n    \"y\": 1\n  }"),
              std::string::npos);
    EXPECT_NE(text.find("\"aaa\": [\n    3,\n    1,\n    2\n  ]"), std::string::npos);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    // UTF-8 is written as it is, not escaped.
    EXPECT_NE(text.find("\"m\xC3\xA9\": 0"), std::string::npos);
}

TEST(RetainedSettingsKeysTest, SaveIsRefusedWhenAnUnknownNumberWouldChange)
{
    // Each reads back as a different number through the parser's doubles.
    for (const std::string number : {"12345678901234567890123", "18446744073709551616", "-9223372036854775809",
                                     "1e-400", "0.1000000000000000000001", "123456789012345678901234567890"}) {
        // Take 18446744073709551616, one too many for 64 bits. The parser holds it as a double,
        // which is written in its shortest form 1.8446744073709552e+19, or 18446744073709552e3 in
        // canonical form. That is not the retained text, so the save throws. Placing the number in
        // an array inside an object shows that nested numbers are compared too.
        const Loaded loaded = load(withDefaults("\"future\": {\"n\": [" + number + "]}"));
        EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)save(loaded); })) << number;
    }
}

TEST(RetainedSettingsKeysTest, NumberTooLargeForTheParserIsRefusedOnLoad)
{
    const std::string document = withDefaults("\"future\": 1E+400");
    // A load parses before it scans, so such a document fails there and no retained tables come of
    // it.
    EXPECT_THROW({ const json parsed = json::parse(document); }, json::out_of_range);
    // The scanner alone has a canonical text for it.
    EXPECT_EQ(scan(document).at({"future"}), "1e400");
}

TEST(RetainedSettingsKeysTest, NumbersUnderKnownKeysAreNotGuarded)
{
    // A retained table never holds known keys; the written notation of known
    // numbers (the hot key's code, say) is the writer's own.
    const Loaded loaded = load(withDefaults(R"("future": 2)"));
    AppSettings settings = AppSettings::makeDefault();
    // The loaded text holds the defaults, so this change has to reach the written document from
    // the settings given to save.
    settings.launchAtLogin = true;
    const QByteArray bytes = save(loaded, settings);
    EXPECT_TRUE(json::parse(bytes.toStdString())["launchAtLogin"].get<bool>());
    EXPECT_EQ(RetainedSettingsKeys::unknownNumbers(JSONNumbers::read(bytes)), loaded.numbers);
}

TEST(RetainedSettingsKeysTest, CheckAcceptsAnotherNotationOfTheSameNumber)
{
    const Loaded loaded = load(R"({"x": 1.0, "y": [1e2, 0.5], "z": -0})");
    // Both documents reduce to the same canonical texts: 1.0 and 1 to 1e0, 1e2 and 100 to 1e2, 0.5
    // and 5e-1 to 5e-1, -0 and 0.0 to 0.
    EXPECT_NO_THROW(RetainedSettingsKeys::check(view(R"({"x": 1, "y": [100, 5e-1], "z": 0.0})"), loaded.values,
                                                loaded.numbers));
}

TEST(RetainedSettingsKeysTest, CheckRefusesEveryDifference)
{
    const Loaded loaded = load(R"({"x": 1, "t": "a", "o": {"k": [1, 2]}, "launchAtLogin": true})");
    const auto check = [&](const std::string& document) {
        return refusesAsUnrepresentable(
                   [&] { RetainedSettingsKeys::check(view(document), loaded.values, loaded.numbers); })
            << " for " << document;
    };
    // launchAtLogin is absent from this text, but as a known key it was not retained, so nothing
    // misses it.
    EXPECT_NO_THROW(RetainedSettingsKeys::check(view(R"({"x": 1, "t": "a", "o": {"k": [1, 2]}})"), loaded.values,
                                                loaded.numbers));
    // Known keys may hold anything.
    EXPECT_NO_THROW(RetainedSettingsKeys::check(view(R"({"x": 1, "t": "a", "o": {"k": [1, 2]}, "launchAtLogin": 5})"),
                                                loaded.values, loaded.numbers));

    EXPECT_TRUE(check(R"({"x": 2, "t": "a", "o": {"k": [1, 2]}})"));
    // The type is part of the value: a quoted 1 is not the number 1.
    EXPECT_TRUE(check(R"({"x": "1", "t": "a", "o": {"k": [1, 2]}})"));
    EXPECT_TRUE(check(R"({"x": 1, "t": "A", "o": {"k": [1, 2]}})"));
    EXPECT_TRUE(check(R"({"x": 1, "t": "a", "o": {"k": [2, 1]}})"));
    EXPECT_TRUE(check(R"({"x": 1, "t": "a", "o": {"k": [1, 2, 3]}})"));
    // A member holding null is still an addition, and nothing may be added inside a retained
    // value.
    EXPECT_TRUE(check(R"({"x": 1, "t": "a", "o": {"k": [1, 2], "l": null}})"));
    EXPECT_TRUE(check(R"({"t": "a", "o": {"k": [1, 2]}})"));
    // The match goes both ways: a missing key is refused in the check above, and here an unknown
    // key that was not retained.
    EXPECT_TRUE(check(R"({"x": 1, "t": "a", "o": {"k": [1, 2]}, "extra": null})"));
    EXPECT_TRUE(check(R"([1])"));

    // Values equal but the scanned numbers not: the retained table is the guard.
    Loaded stale = loaded;
    stale.numbers[{"x"}] = "2e0";
    EXPECT_TRUE(refusesAsUnrepresentable([&] {
        RetainedSettingsKeys::check(view(R"({"x": 1, "t": "a", "o": {"k": [1, 2]}})"), stale.values, stale.numbers);
    }));
}

TEST(RetainedSettingsKeysTest, CheckPassesParserErrorsOn)
{
    const Loaded loaded = load(R"({"x": 1})");
    // The closing brace is missing. The parser's exception keeps unreadable bytes apart from a
    // readable document whose values changed.
    EXPECT_THROW(RetainedSettingsKeys::check(view(R"({"x": 1)"), loaded.values, loaded.numbers), json::parse_error);
}

TEST(RetainedSettingsKeysTest, MergeKeepsEncodedValuesAndIgnoresKnownRetainedKeys)
{
    // Two of these keys are known. The encoder's false wins over the retained true, and
    // instructions is not brought back although the encoder left it out.
    RetainedSettingsKeys::Values retained = {{"launchAtLogin", true}, {"future", 3}, {"instructions", "x"}};
    const json encoded = {{"launchAtLogin", false}, {"claudeCodeCLIPath", ""}};
    const json merged = RetainedSettingsKeys::merged(encoded, retained);
    EXPECT_EQ(merged, json({{"launchAtLogin", false}, {"claudeCodeCLIPath", ""}, {"future", 3}}));

    // An unknown key the encoder also wrote: the encoder wins.
    EXPECT_EQ(RetainedSettingsKeys::merged(json{{"future", 4}}, retained)["future"], 4);

    // Merging goes by key and needs an object. A default json is null, which the library would
    // quietly turn into an object on assignment by key, so null has to be refused explicitly.
    EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)RetainedSettingsKeys::merged(json::array(), retained); }));
    EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)RetainedSettingsKeys::merged(json(), retained); }));
}

TEST(RetainedSettingsKeysTest, WritingRefusesWhatIsNotJSON)
{
    // JSON has no infinity and no NaN. The library would write both as null, a silent change of
    // value, so they have to be caught.
    EXPECT_TRUE(refusesAsUnrepresentable(
        [] { (void)RetainedSettingsKeys::written(json{{"a", std::numeric_limits<double>::infinity()}}); }));
    EXPECT_TRUE(refusesAsUnrepresentable(
        [] { (void)RetainedSettingsKeys::written(json{{"a", {std::numeric_limits<double>::quiet_NaN()}}}); }));
    // FF is not valid in UTF-8, and C3 opens a two-byte sequence whose second byte is missing. The
    // library reports such text with an exception of its own; the storage issue is expected in its
    // place, for a value and for a key.
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)RetainedSettingsKeys::written(json{{"a", "\xFF"}}); }));
    EXPECT_TRUE(refusesAsUnrepresentable([] { (void)RetainedSettingsKeys::written(json{{"\xC3", 1}}); }));
}

TEST(RetainedSettingsKeysTest, WritingNestingAtItsBound)
{
    // The top-level object and kMaximumDepth levels below it.
    const json fitting = {{"a", json::parse(nestedArrays(JSONNumbers::kMaximumDepth - 1, "1"))}};
    const QByteArray bytes = RetainedSettingsKeys::written(fitting);
    // The key and kMaximumDepth - 1 arrays add up to a path at the scanner's bound, so the written
    // bytes can be scanned again.
    EXPECT_EQ(static_cast<qsizetype>(JSONNumbers::read(bytes).begin()->first.size()), JSONNumbers::kMaximumDepth);

    // One array more puts the number past the depth the scanner reads, so writing refuses a
    // document that could not be read back.
    const json deeper = {{"a", json::parse(nestedArrays(JSONNumbers::kMaximumDepth, "1"))}};
    EXPECT_TRUE(refusesAsUnrepresentable([&] { (void)RetainedSettingsKeys::written(deeper); }));
}

TEST(RetainedSettingsKeysTest, SameValueComparesNumbersExactly)
{
    const auto sameValue = &RetainedSettingsKeys::sameValue;
    // One above the largest signed 64-bit integer, so among the number types compared here it fits
    // unsigned integers and doubles.
    constexpr std::uint64_t twoTo63 = std::uint64_t(1) << 63;
    EXPECT_TRUE(sameValue(json(5), json(5u)));
    EXPECT_TRUE(sameValue(json(5), json(5.0)));
    EXPECT_TRUE(sameValue(json(5u), json(5.0)));
    EXPECT_TRUE(sameValue(json(0), json(-0.0)));
    EXPECT_TRUE(sameValue(json(twoTo63), json(9223372036854775808.0)));
    EXPECT_TRUE(sameValue(json(std::numeric_limits<std::int64_t>::min()), json(-9223372036854775808.0)));
    EXPECT_TRUE(sameValue(json::parse("1e2"), json::parse("100")));

    EXPECT_FALSE(sameValue(json(twoTo63), json(std::numeric_limits<std::int64_t>::max())));
    // Converting -1 to unsigned gives exactly this maximum, so the sign has to be looked at before
    // any conversion.
    EXPECT_FALSE(sameValue(json(std::numeric_limits<std::uint64_t>::max()), json(-1)));
    // As a double the signed maximum rounds up to 2^63, which would make the two sides look equal.
    // The same happens with 2^53 + 1 in the next line.
    EXPECT_FALSE(sameValue(json(std::numeric_limits<std::int64_t>::max()), json(9223372036854775808.0)));
    EXPECT_FALSE(sameValue(json(std::int64_t(9007199254740993)), json(9007199254740992.0)));
    // The double is 2^64, one past the unsigned range. It needs a range check before it is
    // converted, because an out-of-range conversion is undefined.
    EXPECT_FALSE(sameValue(json(std::numeric_limits<std::uint64_t>::max()), json(18446744073709551616.0)));
    EXPECT_FALSE(sameValue(json(0), json(0.5)));
    EXPECT_FALSE(sameValue(json(1), json("1")));
    EXPECT_FALSE(sameValue(json(1), json(true)));
    EXPECT_FALSE(sameValue(json(0), json(nullptr)));
}

TEST(RetainedSettingsKeysTest, SameValueComparesStructuresInFull)
{
    const auto sameValue = &RetainedSettingsKeys::sameValue;
    EXPECT_TRUE(sameValue(json(nullptr), json(nullptr)));
    // Members may come in another order, and 2.0 equals 2 inside nested values as well.
    EXPECT_TRUE(sameValue(json::parse(R"({"a": [1, {"b": 2.0}], "c": "x"})"),
                          json::parse(R"({"c": "x", "a": [1.0, {"b": 2}]})")));
    EXPECT_FALSE(sameValue(json::parse(R"({"a": 1})"), json::parse(R"({"b": 1})")));
    EXPECT_FALSE(sameValue(json::parse(R"({"a": 1})"), json::parse(R"({"a": 1, "b": 1})")));
    EXPECT_FALSE(sameValue(json::parse("[1, 2]"), json::parse("[2, 1]")));
    EXPECT_FALSE(sameValue(json::parse("[]"), json::parse("{}")));
    EXPECT_FALSE(sameValue(json("a"), json("a ")));
    EXPECT_FALSE(sameValue(json(true), json(false)));

    const json deepest = json::parse(nestedArrays(JSONNumbers::kMaximumDepth + 1, ""));
    EXPECT_TRUE(sameValue(deepest, deepest));
    const json deeper = json::parse(nestedArrays(JSONNumbers::kMaximumDepth + 2, ""));
    // Past the bound the answer is false even for a value compared with itself, so false does not
    // prove that two values differ.
    EXPECT_FALSE(sameValue(deeper, deeper));
}

TEST(RetainedSettingsKeysTest, WithoutUnknownKeysTheDocumentIsTheSettingsAlone)
{
    // An empty Loaded has two empty tables, so the merge adds nothing and there is no retained
    // number to compare.
    const QByteArray bytes = save(Loaded{});
    EXPECT_EQ(json::parse(bytes.toStdString()), json(AppSettings::makeDefault()));
    EXPECT_TRUE(RetainedSettingsKeys::unknownNumbers(JSONNumbers::read(bytes)).empty());
}

TEST(RetainedSettingsKeysTest, RewritingTheWrittenDocumentIsStable)
{
    const Loaded first = load(withDefaults(R"("future": [1.0, 0.1e1, {"k": -2.50}], "formatVersion": 10e-1)"));
    const QByteArray once = save(first);
    const Loaded second = load(once.toStdString());
    EXPECT_EQ(second.numbers, first.numbers);
    // The first save may respell numbers such as 0.1e1. From then on the bytes have to stay the
    // same, so repeated loads and saves do not make the document drift.
    EXPECT_EQ(save(second), once);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
