/*
 * Checks which JSON settings documents PromptUsagePreflight::validate accepts, and with which
 * failure it refuses the others. Small builders assemble the text from the inside out, from an
 * identifier to a record, a records list, the "promptUsage" value and the full document. They
 * paste their arguments in as raw JSON, so a test can spoil exactly one part and keep the rest
 * valid. The finished text goes through check to passes, fails or failsWith, whose messages show
 * the document when an expectation does not hold.
 */
#include "models/prompts/PromptUsagePreflight.h"

#include "foundation/Uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Failure = PromptUsagePreflight::Failure;

// The view gets an explicit size instead of relying on a terminator, so a document with a NUL byte
// inside is checked to its end. The view only borrows the bytes, which stay alive during the call.
std::expected<void, Failure> check(const std::string& document)
{
    return PromptUsagePreflight::validate(QByteArrayView(document.data(), static_cast<qsizetype>(document.size())));
}

::testing::AssertionResult passes(const std::string& document)
{
    const auto result = check(document);
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "refused (" << static_cast<int>(result.error()) << "): " << document;
}

::testing::AssertionResult failsWith(Failure failure, const std::string& document)
{
    // Success needs the exact failure; a refusal for another reason is reported as "other
    // failure". That keeps a RecordLimit result from satisfying fails, which asks for
    // InvalidFormat.
    const auto result = check(document);
    if (!result && result.error() == failure) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (result ? "accepted" : "other failure") << ": " << document;
}

::testing::AssertionResult fails(const std::string& document)
{
    return failsWith(Failure::InvalidFormat, document);
}

// Writes n into the last two bytes, high byte first, and leaves the rest zero. Values from 0 to
// 65535 give distinct identifiers; 65536 would repeat 0.
std::string id(int n)
{
    Uuid::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes).upperText().toStdString();
}

// The identifier is put between quotes, but the counters go in bare, so a caller can pass "5.0",
// "true" or broken number text. An identifier that is not a string needs a record written by hand.
std::string record(const std::string& entryID, const std::string& copies = "1", const std::string& writes = "0")
{
    return R"({"entryID":")" + entryID + R"(","explicitCopyCount":)" + copies + R"(,"successfulLauncherWriteCount":)"
        + writes + "}";
}

// A settings document whose "promptUsage" holds `records`.
std::string document(const std::string& records)
{
    return R"({"instructions":[],"promptUsage":{"enabled":true,"records":[)" + records + "]}}";
}

// Takes the complete value as JSON text, including malformed text, and places it after an ordinary
// key.
std::string withUsage(const std::string& usage)
{
    return R"({"launchAtLogin":false,"promptUsage":)" + usage + "}";
}

// Only the first counter varies. The second stays at a valid 0, so a refusal comes from the value
// under test.
std::string counter(const std::string& value)
{
    return document(record(id(1), value, "0"));
}

// Numbers the records from 1 so that no identifier repeats; otherwise a long list could be refused
// as duplicates instead of for its length. A count of 0 gives an empty list.
std::string records(int count)
{
    std::string list;
    for (int n = 1; n <= count; ++n) {
        list += (n > 1 ? "," : "") + record(id(n));
    }
    return list;
}

// nestedArrays(2, "0") gives "[[0]]", and depth 0 gives just the innermost text. The depth must
// not be negative, since it becomes an unsigned string length.
std::string nestedArrays(int depth, const std::string& innermost = "")
{
    return std::string(depth, '[') + innermost + std::string(depth, ']');
}

TEST(PromptUsagePreflight, DocumentsWithoutAValueOrWithNullPass)
{
    EXPECT_TRUE(passes(R"({})"));
    EXPECT_TRUE(passes(R"({"instructions":[{"name":"x"}],"launchAtLogin":true,"n":-1.5e-3})"));
    EXPECT_TRUE(passes(withUsage("null")));
    EXPECT_TRUE(passes(withUsage(" null ")));
    EXPECT_TRUE(passes(document("")));
}

TEST(PromptUsagePreflight, APrettyPrintedDocumentPasses)
{
    EXPECT_TRUE(passes("{\r\n  \"promptUsage\" : {\n\t\"enabled\" : false,\n    \"records\" : [\n      {\n"
                       "        \"entryID\" : \"" + id(1) + "\",\n        \"explicitCopyCount\" : 5,\n"
                       "        \"successfulLauncherWriteCount\" : 0\n      }\n    ]\n  }\n}\n"));
}

TEST(PromptUsagePreflight, OnlyThePromptUsageKeyMustBeUniqueAtTheTop)
{
    EXPECT_TRUE(fails(R"({"promptUsage":null,"promptUsage":null})"));
    EXPECT_TRUE(fails(R"({"promptUsage":null,"a":1,"prompt\u0055sage":null})"));
    EXPECT_TRUE(passes(R"({"launchAtLogin":true,"launchAtLogin":false,"promptUsage":null})"));
    // Outside the value, repeated keys at any depth pass, as a plain parser allows.
    EXPECT_TRUE(passes(R"({"a":{"b":1,"b":2},"c":[{"d":1,"d":1}]})"));
    // A "promptUsage" key below the top is an ordinary key.
    EXPECT_TRUE(passes(R"({"a":{"promptUsage":1,"promptUsage":[]}})"));
}

TEST(PromptUsagePreflight, TheValueNeedsBothItsKeys)
{
    EXPECT_TRUE(fails(withUsage("{}")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true})")));
    EXPECT_TRUE(fails(withUsage(R"({"records":[]})")));
    EXPECT_TRUE(fails(withUsage("[]")));
    EXPECT_TRUE(fails(withUsage("true")));
    EXPECT_TRUE(fails(withUsage("nul")));
    // The two keys may come in either order.
    EXPECT_TRUE(passes(withUsage(R"({"records":[],"enabled":false})")));
}

TEST(PromptUsagePreflight, EnabledIsTrueOrFalseOnly)
{
    // Null stands for an absent value only as the whole "promptUsage"; here it is refused like a
    // number or a string.
    for (const char* value : {"1", "null", "\"true\"", "tru", "False", "[]"}) {
        EXPECT_TRUE(fails(withUsage(std::string(R"({"enabled":)") + value + R"(,"records":[]})"))) << value;
    }
}

TEST(PromptUsagePreflight, KeysInsideTheValueMustBeUnique)
{
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"enabled":true,"records":[]})")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"records":[],"records":[]})")));
    // Uniqueness covers unknown keys as well: "x" is tolerated once but not twice.
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"records":[],"x":1,"x":1})")));
    // Keys compare decoded: \u0065 is "e".
    EXPECT_TRUE(passes(withUsage(R"({"\u0065nabled":true,"records":[]})")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"\u0065nabled":false,"records":[]})")));
}

TEST(PromptUsagePreflight, OtherKeysAreToleratedButMayNotHoldRepeatedKeys)
{
    EXPECT_TRUE(passes(withUsage(R"({"enabled":true,"records":[],"later":{"a":[1,{"b":2}]}})")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"records":[],"later":{"a":1,"a":2}})")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"records":[],"later":[{"a":1,"a":2}]})")));
    EXPECT_TRUE(passes(document(R"({"note":{"x":[1]},"entryID":")" + id(1) +
                                R"(","explicitCopyCount":1,"successfulLauncherWriteCount":0})")));
    EXPECT_TRUE(fails(document(R"({"note":{"x":1,"x":1},"entryID":")" + id(1) +
                               R"(","explicitCopyCount":1,"successfulLauncherWriteCount":0})")));
}

TEST(PromptUsagePreflight, ARecordNeedsItsThreeKeysOnce)
{
    // A bare member without braces, so the lines below can combine or repeat it freely.
    const std::string entry = R"("entryID":")" + id(1) + R"(")";
    EXPECT_TRUE(fails(document("{}")));
    EXPECT_TRUE(fails(document("{" + entry + R"(,"explicitCopyCount":1})")));
    EXPECT_TRUE(fails(document("{" + entry + R"(,"successfulLauncherWriteCount":1})")));
    EXPECT_TRUE(fails(document(R"({"explicitCopyCount":1,"successfulLauncherWriteCount":1})")));
    const std::string counters = R"("explicitCopyCount":1,"successfulLauncherWriteCount":1)";
    // All three required keys are present here and in the next line, so only the repeated key can
    // cause the refusal.
    EXPECT_TRUE(fails(document("{" + entry + R"(,"explicitCopyCount":1,)" + counters + "}")));
    EXPECT_TRUE(fails(document("{" + entry + "," + entry + "," + counters + "}")));
    EXPECT_TRUE(fails(document("[]")));
    EXPECT_TRUE(fails(document("null")));
}

TEST(PromptUsagePreflight, EntryIdentifiersAreCanonicalUuids)
{
    EXPECT_TRUE(passes(document(record("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"))));
    // In turn: no UUID at all, braces around it, no hyphens, a leading space, one digit short, and
    // empty. Lower case, by contrast, passes above.
    for (const char* text : {"not-a-uuid", "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}", "AAAAAAAABBBB4CCC8DDDEEEEEEEEEEEE",
                             " AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEE", ""}) {
        EXPECT_TRUE(fails(document(record(text)))) << text;
    }
    EXPECT_TRUE(fails(document(R"({"entryID":5,"explicitCopyCount":1,"successfulLauncherWriteCount":0})")));
}

TEST(PromptUsagePreflight, IdentifiersDifferingOnlyInCaseAreDuplicates)
{
    // Another record stands between the two equal ones, so comparing a record with just its
    // neighbour would not find the duplicate.
    EXPECT_TRUE(fails(document(record("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE") + "," + record(id(1)) + "," +
                               record("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"))));
}

TEST(PromptUsagePreflight, AtMostTwoHundredRecords)
{
    EXPECT_TRUE(passes(document(records(200))));
    EXPECT_TRUE(failsWith(Failure::RecordLimit, document(records(201))));
    // The comma after the 200th record decides, whatever follows it.
    EXPECT_TRUE(failsWith(Failure::RecordLimit, document(records(200) + ",garbage")));
    // The 201st record also repeats an identifier, yet the expected failure is the limit, which
    // therefore has to be noticed before the duplicate.
    EXPECT_TRUE(failsWith(Failure::RecordLimit, document(records(200) + "," + record(id(1)))));
}

TEST(PromptUsagePreflight, CountersAreExactIntegersUpToAMillion)
{
    // The value counts, not the spelling: 0.5e1 is 5, 100e-2 is 1 and 10000000e-1 is exactly
    // 1000000. Zero stays zero under any exponent, even one too large for 64 bits.
    for (const char* value : {"0", "1000000", "5.0", "5e0", "0.5e1", "1E+6", "-0", "0.000", "-0.0e-5", "100e-2",
                              "10000000e-1", "1000000.000", "0.000001e6", "999999", "0e9223372036854775807",
                              "0e99999999999999999999999"}) {
        EXPECT_TRUE(passes(counter(value))) << value;
    }
}

TEST(PromptUsagePreflight, CountersOutOfRangeOrWithAFractionFail)
{
    // Some entries are valid JSON numbers with a bad value, such as 10000001e-1, which is
    // 1000000.1. Others, such as "5.", "01" and "1e+", already break the number grammar. Both
    // groups give the same failure.
    for (const char* value : {"-1", "1000001", "1e7", "12.5", "5.", "0.5", "1e-1", "10000001e-1", "2e6",
                              "-5e0", "1000000.1", "01", "+1", ".5", "1e", "1e+", "-", "0x10", "1_000"}) {
        EXPECT_TRUE(fails(counter(value))) << value;
    }
    // Counters are numbers: text, Booleans and null fail.
    for (const char* value : {"\"5\"", "true", "null", "[5]"}) {
        EXPECT_TRUE(fails(counter(value))) << value;
    }
}

TEST(PromptUsagePreflight, CounterExponentsAtThe64BitLimitsFailWithoutOverflow)
{
    // The largest signed 64-bit value is 9223372036854775807. Trailing zeros raise the effective
    // exponent and digits after the point lower it, so 10e9223372036854775807 equals 1 with an
    // exponent one past that limit. Adjusting the exponent must not wrap round into the accepted
    // range.
    for (const char* value : {"1e9223372036854775807", "1e9223372036854775808", "10e9223372036854775807",
                              "1e-9223372036854775808", "0.10e-9223372036854775808", "1e-9223372036854775809",
                              "1.0e-9223372036854775808"}) {
        EXPECT_TRUE(fails(counter(value))) << value;
    }
}

TEST(PromptUsagePreflight, StrictJsonOutsideTheValue)
{
    // The list holds std::string because one entry contains a NUL and needs its length of 13
    // stated. The no-break space entry is split into two literals, since "\xA01" would be read as
    // a single hex escape.
    const std::vector<std::string> refused = {
        "",
        " ",
        "[]",
        "null",
        R"("text")",
        R"({"a":01})",
        R"({"a":+1})",
        R"({"a":1.})",
        R"({"a":1,})",
        R"({"a":[1,]})",
        R"({,"a":1})",
        R"({"a" 1})",
        R"({'a':1})",
        R"({a:1})",
        R"({"a":1}})",
        R"({"a":1} x)",
        "\xEF\xBB\xBF{}",               // a byte-order mark
        "{\"a\":\f1}",                  // form feed is not JSON white space
        "{\"a\":\xC2\xA0" "1}",         // nor is a no-break space
        R"({"a":tru})",
        R"({"a":nulll})",
        R"({"a":True})",
        R"({"a":"unterminated})",
        "{\"a\":\"\\",                  // a backslash as the last byte
        R"({"a":"\x"})",                // not an escape
        R"({"a":"\u12"})",
        "{\"a\":\"tab\there\"}",        // a raw control character
        std::string("{\"a\":\"nul\0x\"}", 13),
        "{\"a\":\"\xFF\"}",             // not UTF-8
        "{\"a\":\"\xC3\"}",             // a cut sequence
        "{\"a\":\"\xED\xA0\x80\"}",     // an encoded surrogate
        R"({"a":1)",
        R"({"a")",
    };
    for (const std::string& json : refused) {
        EXPECT_TRUE(fails(json)) << json;
    }
}

TEST(PromptUsagePreflight, StringsAndNumbersThatJsonAllows)
{
    // The last two escapes form a surrogate pair for one character; the next line has the same
    // kind of character as raw UTF-8 bytes.
    EXPECT_TRUE(passes(R"({"a":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","b":-0,"c":1.5E-10,"d":[true,false,null]})"));
    EXPECT_TRUE(passes("{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80\"}"));
    EXPECT_TRUE(passes(" \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n\t "));
}

TEST(PromptUsagePreflight, NestingIsLimitedTo511Levels)
{
    // The member's value is level 1, so the innermost of 511 arrays is at level 511. A scalar
    // takes a level too: "0" inside 511 arrays would be at 512, while inside 510 it just fits.
    EXPECT_TRUE(passes(R"({"deep":)" + nestedArrays(511) + "}"));
    EXPECT_TRUE(fails(R"({"deep":)" + nestedArrays(512) + "}"));
    EXPECT_TRUE(fails(R"({"deep":)" + nestedArrays(511, "0") + "}"));
    EXPECT_TRUE(passes(R"({"deep":)" + nestedArrays(510, "0") + "}"));
    // Objects count the same way: their members are one level further down.
    std::string objects = "1";
    // Wraps the scalar in 510 objects, which puts it at level 511 under "deep". The extra "k"
    // object in the last check moves it to 512.
    for (int level = 0; level < 510; ++level) {
        objects = R"({"k":)" + objects + "}";
    }
    EXPECT_TRUE(passes(R"({"deep":)" + objects + "}"));
    EXPECT_TRUE(fails(R"({"deep":{"k":)" + objects + "}}"));
}

TEST(PromptUsagePreflight, NestingInsideTheValueIsLimitedToo)
{
    // Other keys of the value start at level 1, other keys of a record at level 3.
    EXPECT_TRUE(passes(withUsage(R"({"enabled":true,"records":[],"x":)" + nestedArrays(511) + "}")));
    EXPECT_TRUE(fails(withUsage(R"({"enabled":true,"records":[],"x":)" + nestedArrays(512) + "}")));
    // A record's member starts at level 3, so 509 arrays reach 3+508 = 511 and pass, while 510
    // reach 512.
    EXPECT_TRUE(passes(document(R"({"x":)" + nestedArrays(509) + R"(,"entryID":")" + id(1) +
                                R"(","explicitCopyCount":1,"successfulLauncherWriteCount":0})")));
    EXPECT_TRUE(fails(document(R"({"x":)" + nestedArrays(510) + R"(,"entryID":")" + id(1) +
                               R"(","explicitCopyCount":1,"successfulLauncherWriteCount":0})")));
}

TEST(PromptUsagePreflight, ARecordsListWithTrailingCommaFails)
{
    EXPECT_TRUE(fails(document(record(id(1)) + ",")));
    // Cuts the record's closing brace and puts a comma before a new one, which moves the trailing
    // comma from the list into the record.
    EXPECT_TRUE(fails(document(record(id(1)).substr(0, record(id(1)).size() - 1) + ",}")));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
