/*
 * Checks the built-in prompt-rewriting instructions and the record type that holds them. The seed
 * list is built once per process with random identifiers, so its cases compare names, texts and
 * dates but test the identifiers only for kind and uniqueness. The other cases start from one
 * fixed record, kept both as an object and as JSON, and change a single field or key at a time to
 * see whether equality or decoding notices.
 */
#include "models/settings/ImprovementInstruction.h"

#include "support/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// Upper case is the form that is written out; the lower-case reading test expects to get exactly
// this text back.
const char kID[] = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// The fractions .25 and .5 are exact in binary, so the dates compare equal and print briefly after
// conversion. The text has a line break and non-ASCII characters to exercise escaping and UTF-8.
ImprovementInstruction sample()
{
    return {*Uuid::parse(std::string_view(kID)), QStringLiteral("Tighten ✂️"), QStringLiteral("Rewrite\nthis: «x»"),
            Date(700'000'000.25), Date(700'000'100.5)};
}

// The same record as sample(), and the two must be changed together. In the raw string \n is a
// JSON escape, which parsing turns into the real line break that sample() holds.
Json sampleJson()
{
    return Json::parse(R"({"id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "name": "Tighten ✂️",
        "instructionText": "Rewrite\nthis: «x»", "createdAt": 700000000.25, "updatedAt": 700000100.5})");
}

TEST(ImprovementInstruction, SeedsAreTheThreeFixedInstructions)
{
    const auto& seeds = ImprovementInstruction::seedDefaults();
    // Has to be an ASSERT: the loop below indexes the expected table by seed position, and a
    // fourth seed would read past its end.
    ASSERT_EQ(seeds.size(), 3);

    struct Expected {
        QString name;
        QString text;
        // Counted in UTF-16 units. It is a second guard on the wording: an edit made to both
        // copies of a text still fails if it changes the length.
        qsizetype length;
    };
    const std::vector<Expected> expected = {
        {QStringLiteral("Make it clearer"),
         QStringLiteral("You are a prompt engineer. Rewrite the following user prompt to be clearer, more specific, "
                        "and more effective for an LLM. Preserve the original intent. Output only the improved prompt "
                        "with no preamble, commentary, or quotation marks."),
         233},
        {QStringLiteral("Make it concise"),
         QStringLiteral("You are a prompt engineer. Rewrite the following user prompt to be as concise as possible "
                        "while preserving all essential intent and constraints. Remove filler and redundancy. Output "
                        "only the improved prompt."),
         207},
        {QStringLiteral("Add structure"),
         QStringLiteral("You are a prompt engineer. Rewrite the following user prompt with clear structure: a brief "
                        "context sentence, explicit task, specific constraints, and desired output format. Output "
                        "only the improved prompt."),
         205},
    };
    QSet<Uuid> identifiers;
    for (qsizetype index = 0; index < seeds.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& seed = seeds[index];
        EXPECT_EQ(seed.name, expected[size_t(index)].name);
        EXPECT_EQ(seed.instructionText, expected[size_t(index)].text);
        EXPECT_EQ(seed.instructionText.size(), expected[size_t(index)].length);
        // Latin-1 uses one byte per UTF-16 unit and UTF-8 uses more for anything beyond ASCII, so
        // the sizes match only for pure ASCII. A curly quote, for example, would count 1 against
        // 3.
        EXPECT_EQ(seed.instructionText.toLatin1().size(), seed.instructionText.toUtf8().size()) << "ASCII only";
        EXPECT_FALSE(seed.id.isNil());
        EXPECT_EQ(seed.id.toQUuid().version(), QUuid::Random);
        identifiers.insert(seed.id);
        // One date, taken once, for every field of every seed.
        EXPECT_EQ(seed.createdAt, seeds[0].createdAt);
        EXPECT_EQ(seed.updatedAt, seeds[0].createdAt);
    }
    // A repeated identifier would collapse in the set and leave fewer than three.
    EXPECT_EQ(identifiers.size(), 3);
}

TEST(ImprovementInstruction, SeedsAreMadeOncePerProcess)
{
    // A copy by value, so that the contents can be compared later as well as the address of the
    // list.
    const QList<ImprovementInstruction> first = ImprovementInstruction::seedDefaults();
    const QList<ImprovementInstruction>* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Each thread writes only its own slot of a fixed array, so no lock is needed and the
        // captured references stay valid.
        threads.emplace_back([&slot] { slot = &ImprovementInstruction::seedDefaults(); });
    }
    // The slots may be read only after the joins. A std::thread destroyed while still joinable
    // would also end the process.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto* list : seen) {
        EXPECT_EQ(list, &ImprovementInstruction::seedDefaults());
        EXPECT_EQ(*list, first);
    }
}

TEST(ImprovementInstruction, EqualityTakesEveryFieldAndLookupsTheIdentifier)
{
    const ImprovementInstruction original = sample();
    ImprovementInstruction edited = original;
    // An edit keeps the identifier but makes the record unequal, so code that looks for an edited
    // record has to compare ids and not whole values.
    edited.updatedAt = original.updatedAt.adding(1);
    EXPECT_NE(edited, original);
    EXPECT_EQ(edited.id, original.id);

    // Five copies of the original, each changed in exactly one field, so a field left out of the
    // comparison makes one of them compare equal.
    const std::vector<ImprovementInstruction> differing = [&] {
        std::vector<ImprovementInstruction> list(5, original);
        list[0].id = Uuid::generate();
        list[1].name += u' ';
        list[2].instructionText.chop(1);
        list[3].createdAt = Date(0);
        list[4].updatedAt = Date(-1);
        return list;
    }();
    for (const auto& other : differing) {
        EXPECT_NE(other, original);
    }
    const ImprovementInstruction copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_EQ(qHash(copy), qHash(original));
    EXPECT_EQ(std::hash<ImprovementInstruction>()(copy), std::hash<ImprovementInstruction>()(original));
    // The copy collapses into the original, while the edited record stays separate despite sharing
    // its identifier. That leaves two.
    EXPECT_EQ((QSet<ImprovementInstruction>{original, copy, edited}.size()), 2);
}

TEST(ImprovementInstruction, JsonHasExactlyTheFiveFieldKeys)
{
    const Json json = sample();
    EXPECT_EQ(json, sampleJson());
    EXPECT_EQ(json.size(), 5u);
    // Fixes the exact text: keys in sorted order, the line break escaped, other characters written
    // as plain UTF-8.
    EXPECT_EQ(json.dump(),
              "{\"createdAt\":700000000.25,\"id\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\",\"instructionText\":"
              "\"Rewrite\\nthis: «x»\",\"name\":\"Tighten ✂️\",\"updatedAt\":700000100.5}");
}

TEST(ImprovementInstruction, JsonRoundTrips)
{
    // The third row has an embedded NUL, which QStringLiteral keeps because it takes the length
    // from the literal, as well as Unicode line separators and a date before zero.
    const std::vector<ImprovementInstruction> values = {
        sample(),
        // Empty name and text are valid.
        {Uuid::generate(), QString(), QString(), Date(0), Date(0)},
        {Uuid::generate(), QStringLiteral("a\u0000b"), QStringLiteral("\r\n\u2028\u2029\u00A0"), Date(-12.5),
         Date(1e9)},
        ImprovementInstruction::seedDefaults()[0],
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.name.toStdString());
        const Json written = value;
        EXPECT_EQ(written.get<ImprovementInstruction>(), value);
        // Going through text also tests string escaping and the printing of fractional dates,
        // which the direct conversion above skips.
        EXPECT_EQ(Json::parse(written.dump()).get<ImprovementInstruction>(), value);
    }
}

TEST(ImprovementInstruction, ReadingIgnoresUnknownKeysAndTakesEitherCaseOfIdentifier)
{
    Json json = sampleJson();
    json["favourite"] = true;
    json["id"] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    json["createdAt"] = 700000000;  // an integer is a date too
    const auto read = decodeJson<ImprovementInstruction>(json);
    ASSERT_TRUE(read.has_value());
    ImprovementInstruction expected = sample();
    expected.createdAt = Date(700'000'000);
    EXPECT_EQ(*read, expected);
    // The identifier was read in lower case and must be written in upper case, so the spelling of
    // the input is not kept.
    EXPECT_EQ(Json(*read)["id"], kID);
}

TEST(ImprovementInstruction, EveryKeyIsRequired)
{
    const std::vector<const char*> keys = {"id", "name", "instructionText", "createdAt", "updatedAt"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        Json missing = sampleJson();
        missing.erase(key);
        EXPECT_EQ(decodeJson<ImprovementInstruction>(missing), std::nullopt);
        // The same failure seen from both sides: get throws, while decodeJson reports it as
        // nullopt.
        EXPECT_THROW(missing.get<ImprovementInstruction>(), nlohmann::json::exception);

        // A null is treated like a missing key and does not become an empty name or a zero date.
        Json null = sampleJson();
        null[key] = nullptr;
        EXPECT_EQ(decodeJson<ImprovementInstruction>(null), std::nullopt);
    }
}

TEST(ImprovementInstruction, AValueOfAnotherTypeFails)
{
    struct Case {
        const char* key;
        Json value;
    };
    // Nothing is converted between types, so a date given as the string "700000000" fails. An
    // identifier must be the bare 36-character form, without braces or a leading space.
    const std::vector<Case> cases = {
        {"id", 5},
        {"id", "not-a-uuid"},
        {"id", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
        {"id", " 3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        {"name", 5},
        {"name", false},
        {"name", Json::array({"a"})},
        {"instructionText", Json::object()},
        {"createdAt", "700000000"},
        {"updatedAt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json json = sampleJson();
        // The other four keys stay valid, so a failure can come only from the replaced one.
        json[c.key] = c.value;
        EXPECT_EQ(decodeJson<ImprovementInstruction>(json), std::nullopt);
    }
    for (const Json& notAnObject : {Json(nullptr), Json("x"), Json::array()}) {
        EXPECT_EQ(decodeJson<ImprovementInstruction>(notAnObject), std::nullopt);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
