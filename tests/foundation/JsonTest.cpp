/*
 * Checks how Qt and foundation types travel through nlohmann JSON, and which values and texts are
 * refused. Values are mostly converted, dumped to text, parsed again and compared, so the
 * conversion and the written form are tested together. Failure shows in two ways: get,
 * readOptional and readJsonText throw Json::type_error, while decodeJson and parseJson give an
 * empty optional. The Sample record runs through its own to_json and from_json, which tie the
 * single conversions together. The tests share only constants, so their order does not matter.
 */
#include "foundation/Json.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// Malformed text throws here, so a slip in a test's literal fails that test at once. It calls
// nlohmann directly, which keeps the depth and value limits of parseJson out of the tests that use
// it.
Json parsed(const char* text)
{
    return Json::parse(text);
}

// One UUID in two spellings: the upper-case one is what gets written, and both must be readable.
const char kUpper[] = "123E4567-E89B-12D3-A456-426614174000";
const char kLower[] = "123e4567-e89b-12d3-a456-426614174000";

// A document record written the way the stores write theirs.
struct Sample {
    Uuid id;
    QString name;
    Date createdAt;
    // An empty optional means the member is left out of the written object; it is not written as
    // null.
    std::optional<QString> note;
    std::optional<std::int64_t> count;
    // Compares member by member, so a round trip that loses or changes one of them shows up as
    // unequal.
    bool operator==(const Sample&) const = default;
};

// nlohmann finds this function and from_json by argument-dependent lookup, so both must stay in
// the namespace of Sample.
void to_json(Json& json, const Sample& sample)
{
    // Replaces whatever the target held, so no member of an earlier value is left beside the new
    // ones.
    json = Json::object();
    json["id"] = sample.id;
    json["name"] = sample.name;
    json["createdAt"] = sample.createdAt;
    writeOptional(json, "note", sample.note);
    writeOptional(json, "count", sample.count);
}

// Throws at the first member that does not fit, leaving sample partly filled. at() throws
// out_of_range for a missing member and type_error when json is no object; get throws type_error
// for a value of the wrong kind. decodeJson<Sample> turns these into an empty optional.
void from_json(const Json& json, Sample& sample)
{
    sample.id = json.at("id").get<Uuid>();
    sample.name = json.at("name").get<QString>();
    sample.createdAt = json.at("createdAt").get<Date>();
    // Missing and null both read as absent, but a present value of the wrong kind still throws, so
    // a damaged note is not quietly dropped.
    sample.note = readOptional<QString>(json, "note");
    sample.count = readOptional<std::int64_t>(json, "count");
}

TEST(Json, TextIsUtf8)
{
    // The null QString comes back as an empty one, which Qt compares as equal. The texts with
    // byte-order marks are here because a UTF-8 decoder may swallow a leading mark; with two marks
    // in a row, losing even one changes the text.
    const std::vector<QString> texts = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("café ☕ 😀 \u2028"),
        QStringLiteral("quote \" backslash \\ newline \n tab \t"),
        QStringLiteral("nul ") + QChar(u'\0') + QStringLiteral(" inside"),
        QStringLiteral("\uFEFFleading byte-order mark"),
        QStringLiteral("\uFEFF\uFEFF"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const Json json = text;
        ASSERT_TRUE(json.is_string());
        // get_ref looks at the string held in the tree without converting it, so this checks the
        // way in alone; the next check adds the way back.
        EXPECT_EQ(json.get_ref<const std::string&>(), text.toStdString());
        EXPECT_EQ(Json::parse(json.dump()).get<QString>(), text);
    }
    EXPECT_EQ(Json(QStringLiteral("é😀")).dump(), "\"\xC3\xA9\xF0\x9F\x98\x80\"");

    // A key keeps its mark too, and text that is not UTF-8 is no text.
    EXPECT_EQ(readJsonText("\xEF\xBB\xBF" "key"), QStringLiteral("\uFEFFkey"));
    // C0 AF is an overlong form of the slash, and FF occurs nowhere in UTF-8. Both must throw;
    // putting a replacement character in their place would change the text unnoticed.
    EXPECT_THROW(readJsonText("\xC0\xAF"), Json::type_error);
    // nlohmann stores the bad byte without complaint, so the check has to happen when the text is
    // read.
    EXPECT_THROW(Json(std::string("\xFF")).get<QString>(), Json::type_error);
}

TEST(Json, UuidsAreWrittenUpperCaseAndReadInEitherCase)
{
    const Uuid uuid = *Uuid::parse(kLower);
    // The UUID was parsed from lower case, so this also shows that the spelling of the source is
    // not remembered.
    EXPECT_EQ(Json(uuid).dump(), std::string("\"") + kUpper + "\"");
    EXPECT_EQ(Json(kLower).get<Uuid>(), uuid);
    EXPECT_EQ(Json(kUpper).get<Uuid>(), uuid);
    EXPECT_EQ(Json::parse(Json(uuid).dump()).get<Uuid>(), uuid);
}

TEST(Json, ValuesOfTheWrongKindThrowTypeErrors)
{
    // Each flag is the expected outcome of two readers at once: where it is false, get must throw
    // a type_error and decodeJson must be empty.
    struct Case {
        const char* name;
        Json json;
        bool text;
        bool uuid;
        bool date;
    };
    // A UUID has to be the bare text: with braces or a trailing space it still reads as QString
    // but not as Uuid. nlohmann keeps signed, unsigned and floating numbers as three separate
    // kinds, so a Date is tried from each of them.
    const std::vector<Case> cases = {
        {"UUID text", Json(kUpper), true, true, false},
        {"other text", Json("hello"), true, false, false},
        {"UUID in braces", Json(std::string("{") + kUpper + "}"), true, false, false},
        {"UUID with white space", Json(std::string(kUpper) + " "), true, false, false},
        {"empty text", Json(""), true, false, false},
        {"integer", Json(800000000), false, false, true},
        {"negative integer", Json(-5), false, false, true},
        {"unsigned integer", Json(std::uint64_t(7)), false, false, true},
        {"float", Json(0.5), false, false, true},
        {"null", Json(nullptr), false, false, false},
        {"bool", Json(true), false, false, false},
        {"array", Json::array({kUpper}), false, false, false},
        {"object", Json::object({{"id", kUpper}}), false, false, false},
    };
    // Catches type_error alone. An exception of another type escapes and fails the test, so the
    // sort of error is checked as well as its presence.
    auto reads = [](auto read) {
        try {
            read();
            return true;
        } catch (const Json::type_error&) {
            return false;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reads([&] { c.json.get<QString>(); }), c.text);
        EXPECT_EQ(reads([&] { c.json.get<Uuid>(); }), c.uuid);
        EXPECT_EQ(reads([&] { c.json.get<Date>(); }), c.date);
        EXPECT_EQ(decodeJson<QString>(c.json).has_value(), c.text);
        EXPECT_EQ(decodeJson<Uuid>(c.json).has_value(), c.uuid);
        EXPECT_EQ(decodeJson<Date>(c.json).has_value(), c.date);
    }
}

TEST(Json, DatesAreSecondsSinceTheReferenceDate)
{
    EXPECT_EQ(Json(Date(800000000.25)).dump(), "800000000.25");
    EXPECT_EQ(parsed("800000000").get<Date>(), Date(800000000.0));
    // The reference date is the start of 2001 in UTC, 978307200 seconds after the start of 1970,
    // so 1970 itself is that number negated.
    EXPECT_EQ(parsed("-978307200").get<Date>(), Date::fromSecondsSince1970(0));
    EXPECT_EQ(parsed("8e8").get<Date>(), Date(800000000.0));
    // The largest 64-bit unsigned integer has no exact double. Both sides round to 2^64 and so
    // compare equal.
    EXPECT_EQ(parsed("18446744073709551615").get<Date>(), Date(18446744073709551615.0));

    // A date written is read back to the same double.
    for (const double seconds : {0.1, 734567890.123456789, -1.0e-9, 1.0 / 3.0, 6.02214076e23}) {
        const Date date(seconds);
        EXPECT_EQ(Json::parse(Json(date).dump()).get<Date>(), date);
    }

    // null is no date, so a date that would be written as null is refused.
    for (const double seconds : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(Json(Date(seconds)), Json::type_error);
    }
}

TEST(Json, IntegersAreReadOnlyWhenExact)
{
    using I64 = std::optional<std::int64_t>;
    using U64 = std::optional<std::uint64_t>;
    using I32 = std::optional<std::int32_t>;
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    // An empty expectation means the text has no exact value in that type, so decodeJson must give
    // nothing and neither round nor wrap.
    struct Case {
        const char* text;
        I64 asInt64;
        U64 asUint64;
        I32 asInt32;
    };
    // The spelling does not matter, only the value: 5.0 and 0.5e1 are integers, 5.5 is not.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it would come out changed if
    // integers were read through one. -9.223372036854775808e18 is exactly -2^63 and just fits
    // int64, while 1e19 is too large for int64 but fits uint64. 18446744073709551616 is one above
    // the uint64 maximum; nlohmann holds it as the double 2^64, which must be refused.
    const std::vector<Case> cases = {
        {"5", 5, 5u, 5},
        {"-5", -5, {}, -5},
        {"5.0", 5, 5u, 5},
        {"0.5e1", 5, 5u, 5},
        {"1E+6", 1000000, 1000000u, 1000000},
        {"-0", 0, 0u, 0},
        {"-0.0", 0, 0u, 0},
        {"5.5", {}, {}, {}},
        {"-0.5", {}, {}, {}},
        {"1e-300", {}, {}, {}},
        {"9007199254740993", 9007199254740993, 9007199254740993u, {}},
        {"2147483648", 2147483648, 2147483648u, {}},
        {"-2147483649", -2147483649, {}, {}},
        {"9223372036854775807", int64Max, 9223372036854775807u, {}},
        {"9223372036854775808", {}, 9223372036854775808u, {}},
        {"-9223372036854775808", int64Min, {}, {}},
        {"-9.223372036854775808e18", int64Min, {}, {}},
        {"-9.3e18", {}, {}, {}},
        {"1e19", {}, 10000000000000000000u, {}},
        {"18446744073709551615", {}, uint64Max, {}},
        {"18446744073709551616", {}, {}, {}},
        {"1e400", {}, {}, {}},
        {"true", {}, {}, {}},
        {"\"5\"", {}, {}, {}},
        {"null", {}, {}, {}},
        {"[5]", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Uses parseJson because one of the texts does not parse; parsed() would end the test
        // there with an exception.
        const auto json = parseJson(QByteArrayView(c.text));
        // Without the check in this branch, a text that wrongly failed to parse would skip its
        // three comparisons and pass unnoticed.
        if (!json) {
            // "1e400" is out of the double range: the parser refuses it.
            EXPECT_STREQ(c.text, "1e400");
            continue;
        }
        EXPECT_EQ(decodeJson<std::int64_t>(*json), c.asInt64);
        EXPECT_EQ(decodeJson<std::uint64_t>(*json), c.asUint64);
        EXPECT_EQ(decodeJson<std::int32_t>(*json), c.asInt32);
    }
}

TEST(Json, SixtyFourBitIntegersSurviveWriting)
{
    // Each inner list is a pair that starts with a string, so nlohmann makes an object of these
    // braces and not an array.
    const Json json = {
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"umax", std::numeric_limits<std::uint64_t>::max()},
        {"above2to53", std::int64_t(9007199254740993)},
    };
    const std::string text = json.dump();
    // Every digit counts here: read or written through a double, 9007199254740993 would end in 2,
    // and the two maxima would be rounded up.
    EXPECT_EQ(text, "{\"above2to53\":9007199254740993,\"max\":9223372036854775807,"
                    "\"min\":-9223372036854775808,\"umax\":18446744073709551615}");
    const Json back = Json::parse(text);
    EXPECT_EQ(readValue<std::int64_t>(back.at("min")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(readValue<std::int64_t>(back.at("max")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(readValue<std::uint64_t>(back.at("umax")), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(readValue<std::int64_t>(back.at("above2to53")), 9007199254740993);
}

TEST(Json, KeysAreWrittenInByteOrder)
{
    Json json = Json::object();
    // Bytes are compared, not letters or numbers: "10" comes before "9" because the digit 1 sorts
    // below 9, upper case precedes the underscore, which precedes lower case, and é comes last
    // because its first byte is C3.
    for (const char* key : {"zeta", "\xC3\xA9t\xC3\xA9", "alpha", "Beta", "_under", "10", "9"}) {
        json[key] = 1;
    }
    // Replaces the 1 stored for this key in the loop, and gives y before x to show that nested
    // objects are sorted too.
    json["alpha"] = Json::object({{"y", 1}, {"x", 2}});
    EXPECT_EQ(json.dump(), "{\"10\":1,\"9\":1,\"Beta\":1,\"_under\":1,\"alpha\":{\"x\":2,\"y\":1},"
                           "\"zeta\":1,\"\xC3\xA9t\xC3\xA9\":1}");
}

TEST(Json, OptionalMembersTreatMissingAndNullAsAbsent)
{
    const Json object = parsed(R"({"count": 3, "none": null, "text": "x", "date": 12})");
    EXPECT_EQ(readOptional<std::int64_t>(object, "count"), 3);
    EXPECT_EQ(readOptional<std::int64_t>(object, "none"), std::nullopt);
    EXPECT_EQ(readOptional<std::int64_t>(object, "missing"), std::nullopt);
    EXPECT_EQ(readOptional<QString>(object, "text"), QStringLiteral("x"));
    EXPECT_EQ(readOptional<Date>(object, "date"), Date(12));
    EXPECT_EQ(readOptional<Uuid>(object, "none"), std::nullopt);

    // A present value must have the right type; so must the container.
    EXPECT_THROW(readOptional<std::int64_t>(object, "text"), Json::type_error);
    EXPECT_THROW(readOptional<QString>(object, "count"), Json::type_error);
    EXPECT_THROW(readOptional<Uuid>(object, "text"), Json::type_error);
    // An array or null has no member "count" either, yet it must throw. If it read as absent, a
    // document of the wrong shape would pass for one that merely lacks its optional members.
    EXPECT_THROW(readOptional<std::int64_t>(parsed("[1]"), "count"), Json::type_error);
    EXPECT_THROW(readOptional<std::int64_t>(parsed("null"), "count"), Json::type_error);
}

TEST(Json, AbsentOptionalMembersAreLeftOut)
{
    Json object = Json::object();
    writeOptional(object, "note", std::optional<QString>());
    EXPECT_EQ(object.dump(), "{}");
    writeOptional(object, "note", std::optional<QString>(QStringLiteral("n")));
    // The optional is set although the text in it is empty, so the member is written as "". Only
    // an empty optional counts as absent.
    writeOptional(object, "empty", std::optional<QString>(QString()));
    EXPECT_EQ(object.dump(), R"({"empty":"","note":"n"})");
    // Writing an absent value removes a member that is already there, so an object that is written
    // to again keeps no stale note.
    writeOptional(object, "note", std::optional<QString>());
    EXPECT_EQ(object.dump(), R"({"empty":""})");
}

TEST(Json, RecordsRoundTripAndBadDocumentsDecodeToNothing)
{
    // One record has both optional members and the other has neither; the second also takes an
    // empty name and a date before the reference date.
    const Sample full{*Uuid::parse(kLower), QStringLiteral("Résumé"), Date(700000000.5), QStringLiteral("note"), 42};
    const Sample bare{Uuid::generate(), QString(), Date(-1), std::nullopt, std::nullopt};
    for (const Sample& sample : {full, bare}) {
        // Goes through dumped text and not only the tree, so escaping and number formatting are
        // part of what is tested.
        const auto decoded = decodeJson<Sample>(Json::parse(Json(sample).dump()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, sample);
    }
    // Searching the whole text is enough: the name is empty and a UUID has only hexadecimal digits
    // and hyphens, so "note" could only come from the key.
    EXPECT_EQ(Json(bare).dump().find("note"), std::string::npos);
    // The members stand in key order, not in the order to_json sets them, and the UUID parsed from
    // lower case appears in upper case.
    EXPECT_EQ(Json(full).dump(), std::string(R"({"count":42,"createdAt":700000000.5,"id":")") + kUpper
                                     + R"(","name":"Résumé","note":"note"})");

    // Each text breaks one thing: a missing id, a malformed UUID, a wrong kind for name, createdAt
    // or note, a count with a fraction, and an array where the object should be. The missing id
    // makes at() throw out_of_range, not type_error, so decodeJson has to cover both.
    const std::vector<const char*> bad = {
        R"({"name": "n", "createdAt": 1})",
        R"({"id": "not a uuid", "name": "n", "createdAt": 1})",
        R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": 5, "createdAt": 1})",
        R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "n", "createdAt": "1"})",
        R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "n", "createdAt": 1, "note": 1})",
        R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "n", "createdAt": 1, "count": 1.5})",
        R"([])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeJson<Sample>(parsed(text)).has_value());
    }
    // Null is accepted for the optional members when reading, although to_json leaves them out
    // when they are absent.
    const auto nulls = decodeJson<Sample>(parsed(
        R"({"id": "123e4567-e89b-12d3-a456-426614174000", "name": "n", "createdAt": 1, "note": null, "count": null})"));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(nulls->note, std::nullopt);
    EXPECT_EQ(nulls->count, std::nullopt);
}

TEST(Json, ParsingRefusesAnythingButOneJsonText)
{
    struct Case {
        // A byte array and not a C string, so that a text can contain a NUL byte and still have
        // its full length.
        QByteArray text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"{}", true},
        {" [1, \"two\", null] \n", true},
        {"\"\xC3\xA9\"", true},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{} {}", false},
        {"{} x", false},
        {"[1,]", false},
        {"{'a': 1}", false},
        {"// comment\n{}", false},
        {"NaN", false},
        {"\"\xFF\"", false},
        {"\"\\ud800\"", false},
        {QByteArray("{}\0", 3), false},
        // A document's reader takes its mark off; nlohmann alone would skip one.
        {"\xEF\xBB\xBF{}", false},
        // Nesting: arrays and objects count alike; brackets in texts, after
        // an escaped quote too, count not at all.
        {QByteArray(kMaximumJsonDepth, '[') + QByteArray(kMaximumJsonDepth, ']'), true},
        {QByteArray(kMaximumJsonDepth + 1, '[') + QByteArray(kMaximumJsonDepth + 1, ']'), false},
        {QByteArray("{\"a\":").repeated(kMaximumJsonDepth - 1) + "[]" + QByteArray(kMaximumJsonDepth - 1, '}'), true},
        {QByteArray("{\"a\":").repeated(kMaximumJsonDepth) + "[]" + QByteArray(kMaximumJsonDepth, '}'), false},
        {"[\"\\\"" + QByteArray(kMaximumJsonDepth + 1, '[') + "{\"]", true},
        // Values: arrays and objects count as one each, like any other.
        {"[" + QByteArray("0,").repeated(kMaximumJsonValues - 2) + "0]", true},
        {"[" + QByteArray("0,").repeated(kMaximumJsonValues - 1) + "0]", false},
        {"[" + QByteArray("{},").repeated(kMaximumJsonValues - 2) + "[]]", true},
        {"[" + QByteArray("[],").repeated(kMaximumJsonValues - 1) + "[]]", false},
    };
    for (const auto& c : cases) {
        // The texts at the limits are long, so the trace shows the first 60 bytes and the size.
        SCOPED_TRACE(c.text.left(60).toStdString() + " (" + std::to_string(c.text.size()) + " bytes)");
        EXPECT_EQ(parseJson(c.text).has_value(), c.valid);
    }
    // The tree is nlohmann's own: every kind of value, a repeated key's last value.
    const char* document =
        R"({"t":"x\u00e9","n":null,"f":false,"i":-3,"u":18446744073709551615,"d":2.5,"o":{"a":[[],{}]},"t":"y"})";
    // The key "t" occurs twice with different values, so the dumps agree only if parseJson also
    // lets the last one, "y", win.
    EXPECT_EQ(parseJson(document)->dump(), Json::parse(document).dump());
}

// A reader that takes some members of the top-level object gets only those:
// the others are checked as JSON but neither built nor counted.
TEST(Json, OnlyTheMembersAReaderTakesAreBuilt)
{
    // One more than kMaximumJsonValues empty arrays, plus the array around them: two values above
    // what a tree may hold.
    const QByteArray many = "[" + QByteArray("[],").repeated(kMaximumJsonValues) + "[]]";
    // An empty optional means the text is refused, which differs from an empty object, where the
    // text is good but has none of the wanted members. The choice applies to the top level only:
    // in the first case the "b" inside "c" stays. Depth still counts in a member left out:
    // kMaximumJsonDepth arrays inside the object are one level too many.
    const struct {
        const char* name;
        QByteArray text;
        std::optional<Json> read;
    } cases[] = {
        {"others left out", R"({"a":1,"b":[1,{"c":2}],"c":{"b":3}})", parsed(R"({"a":1,"c":{"b":3}})")},
        {"a member left out holds more values than a tree may", "{\"a\":true,\"b\":" + many + "}",
         parsed(R"({"a":true})")},
        {"a member left out that is no JSON", R"({"a":1,"b":[1,}})", std::nullopt},
        {"a member left out that nests too deep",
         "{\"a\":1,\"b\":" + QByteArray(kMaximumJsonDepth, '[') + QByteArray(kMaximumJsonDepth, ']') + "}",
         std::nullopt},
        {"none of them there", R"({"b":2})", Json::object()},
        {"not an object", R"([{"b":1}])", parsed(R"([{"b":1}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseJson(c.text, {"a", "c"}), c.read);
    }
    EXPECT_EQ(parseJson("{\"b\":" + many + "}"), std::nullopt) << "read whole, it is refused";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
