/*
 * Checks the stored prompts and responses as plain values: their labels, defaults, equality,
 * hashing and JSON form. Most tests start from a stub and a response with nearly all fields
 * filled, then change one field and look at the effect. The JSON tests go both ways: absent
 * optionals are left out when writing and come back absent, while a missing required key or a
 * value of the wrong kind makes reading throw. An optional that is present but empty counts as
 * different from an absent one throughout.
 */
#include "models/history/HistoryModels.h"

#include "support/Printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// The same tag gives the same identifier, so tests can name one again without keeping it. The
// first byte puts a letter into the hexadecimal text, which makes the upper-case and lower-case
// forms differ; the bytes in between are zero.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xC0;
    bytes[15] = tag;
    return Uuid(bytes);
}

// Every optional is set, so a field lost on the way through JSON shows as inequality. The
// fractions of the dates are exact in binary, which lets the tests compare them without a
// tolerance.
PromptStub fullStub()
{
    PromptStub stub{uuid(1),          QStringLiteral("Draft the «launch» mail"), QStringLiteral("Launch"), uuid(2),
                    Date(760'000'000.25), Date(760'000'100.5)};
    stub.paletteMetadata =
        HistoryGroupMetadata{uuid(3), QStringLiteral("Make it clearer"), QStringLiteral("shorter"), uuid(4)};
    return stub;
}

// Belongs to the stub from fullStub: it carries that stub's id, and its own id is the one the
// stub's metadata names as kept. Only the error is absent, so that isError starts out false.
StubResponse fullResponse()
{
    StubResponse response{uuid(4),
                          uuid(1),
                          QStringLiteral("Here is the mail."),
                          Date(760'000'050.75),
                          uuid(2),
                          QStringLiteral("Rewrite clearly."),
                          std::nullopt,
                          1'234};
    response.paletteMetadata = HistoryResponseMetadata{uuid(5),
                                                       QStringLiteral("Claude"),
                                                       QStringLiteral("sonnet"),
                                                       QStringLiteral("claude-sonnet-4"),
                                                       QStringLiteral("claude"),
                                                       true,
                                                       false};
    return response;
}

// A flag character: one user-perceived character of four UTF-16 units, so a
// count of code units instead of characters shows.
const QString kFlag = QString::fromUtf16(u"\U0001F1EB\U0001F1F7");

// One list label: the inputs that can decide it and the text expected from them.
struct LabelCase {
    const char* name;
    std::optional<QString> displayName;
    QString text;
    QString expected;
};

TEST(PromptStubTest, ListLabel)
{
    const QString ellipsis = QString(QChar(u'\u2026'));
    // A display name that is not empty is taken as it is, blanks included. Otherwise line feeds
    // become spaces, both ends are trimmed, and what remains is cut to 60 characters with an
    // ellipsis after them. "ab", a line feed and 70 times c shows the order: "ab " takes three
    // places, which leaves 57 for c. If nothing is left after trimming, the label is "(empty)".
    const std::vector<LabelCase> cases = {
        {"display name wins", QStringLiteral("Named"), QStringLiteral("text"), QStringLiteral("Named")},
        {"empty display name falls back to text", QString(), QStringLiteral("text"), QStringLiteral("text")},
        {"display name is not trimmed", QStringLiteral("   "), QStringLiteral("text"), QStringLiteral("   ")},
        {"blank text", std::nullopt, QStringLiteral("  \n \n  "), QStringLiteral("(empty)")},
        {"empty text", std::nullopt, QString(), QStringLiteral("(empty)")},
        {"line feeds become spaces", std::nullopt, QStringLiteral("two\nwords"), QStringLiteral("two words")},
        {"trimmed at both ends", std::nullopt, QStringLiteral("\n\t hello \n"), QStringLiteral("hello")},
        {"60 characters", std::nullopt, kFlag.repeated(60), kFlag.repeated(60)},
        {"61 characters", std::nullopt, kFlag.repeated(61), kFlag.repeated(60) + ellipsis},
        {"trimmed before counting", std::nullopt, QStringLiteral("\n  ") + QString(60, u'a') + QStringLiteral("  \n"),
         QString(60, u'a')},
        {"cut after the line feeds are replaced", std::nullopt, QStringLiteral("ab\n") + QString(70, u'c'),
         QStringLiteral("ab ") + QString(57, u'c') + ellipsis},
    };
    for (const auto& testCase : cases) {
        const PromptStub stub{uuid(1), testCase.text, testCase.displayName, std::nullopt, Date(), Date()};
        EXPECT_EQ(stub.listLabel(), testCase.expected) << testCase.name;
    }
}

TEST(HistoryResponseMetadataTest, ModelLabelPrefersReportedThenRequestedThenTargetName)
{
    struct Case {
        std::optional<QString> requested;
        std::optional<QString> reported;
        QString expected;
    };
    // The choice goes by presence, not by content. An empty reported or requested name is still
    // present, so it wins and the label is empty; the target name is used only when both are
    // absent.
    const std::vector<Case> cases = {
        {QStringLiteral("sonnet"), QStringLiteral("claude-sonnet-4"), QStringLiteral("claude-sonnet-4")},
        {QStringLiteral("sonnet"), std::nullopt, QStringLiteral("sonnet")},
        {std::nullopt, std::nullopt, QStringLiteral("Claude")},
        {QStringLiteral("sonnet"), QString(), QString()},
        {QString(), std::nullopt, QString()},
    };
    for (const auto& testCase : cases) {
        const HistoryResponseMetadata metadata{uuid(1), QStringLiteral("Claude"), testCase.requested,
                                               testCase.reported};
        EXPECT_EQ(metadata.modelLabel(), testCase.expected)
            << testCase.requested.value_or(QStringLiteral("-")).toStdString() << " / "
            << testCase.reported.value_or(QStringLiteral("-")).toStdString();
    }
}

TEST(StubResponseTest, AnErrorMakesAnErrorWhateverTheText)
{
    StubResponse response = fullResponse();
    EXPECT_FALSE(response.isError());
    // The text stays in place and the error is empty; its presence alone makes the response an
    // error.
    response.error = QString();
    EXPECT_TRUE(response.isError());
}

TEST(HistoryModelsTest, DefaultsOfTheInitialisers)
{
    // The trailing members are left out of each initialiser on purpose, so the values checked are
    // those the types give themselves.
    const PromptStub stub{uuid(1), QStringLiteral("text"), std::nullopt, std::nullopt, Date(1), Date(2)};
    EXPECT_FALSE(stub.paletteMetadata);
    const StubResponse response{uuid(2), uuid(1), QString(), Date(3)};
    EXPECT_FALSE(response.paletteMetadata);
    EXPECT_FALSE(response.durationMs);
    const HistoryGroupMetadata group{uuid(3)};
    EXPECT_FALSE(group.keptResponseID);
    const HistoryResponseMetadata target{uuid(4), QStringLiteral("Claude")};
    EXPECT_FALSE(target.incomplete);
    EXPECT_FALSE(target.truncated);
}

TEST(HistoryModelsTest, EveryFieldTakesPartInEqualityAndEqualValuesHashAlike)
{
    const PromptStub stub = fullStub();
    // One copy for each field of the stub, each changed in just that field, so an equality that
    // overlooks a field fails here. The size must match the indexes used below: a copy left
    // unchanged would equal the original and fail, so a new field needs both a larger size and its
    // own change.
    std::vector<PromptStub> stubVariants(7, stub);
    stubVariants[0].id = uuid(9);
    stubVariants[1].text += u'.';
    stubVariants[2].displayName = std::nullopt;
    stubVariants[3].instructionID = std::nullopt;
    stubVariants[4].createdAt = Date(1);
    stubVariants[5].updatedAt = Date(1);
    // Changes a value inside the nested metadata and leaves the metadata itself present, so
    // comparing presence alone would not be enough.
    stubVariants[6].paletteMetadata->keptResponseID = std::nullopt;
    for (const auto& variant : stubVariants) {
        EXPECT_NE(variant, stub);
    }
    PromptStub copy = stub;
    EXPECT_EQ(copy, stub);
    // Both calls need the same seed to be comparable. Nothing is asserted about the hashes of
    // unequal values, since those may collide.
    EXPECT_EQ(qHash(copy, 7), qHash(stub, 7));
    EXPECT_EQ(std::hash<PromptStub>()(copy), std::hash<PromptStub>()(stub));

    const StubResponse response = fullResponse();
    // The last two changes reach into the nested metadata, and the error goes from absent to
    // present but empty.
    std::vector<StubResponse> responseVariants(6, response);
    responseVariants[0].stubID = uuid(9);
    responseVariants[1].instructionSnapshot = std::nullopt;
    responseVariants[2].error = QString();
    responseVariants[3].durationMs = 0;
    responseVariants[4].paletteMetadata->truncated = true;
    responseVariants[5].paletteMetadata->reportedModel = std::nullopt;
    for (const auto& variant : responseVariants) {
        EXPECT_NE(variant, response);
    }
    EXPECT_EQ(qHash(StubResponse(response)), qHash(response));

    // An absent optional and a present empty one are different values.
    HistoryGroupMetadata absentName{uuid(1)};
    HistoryGroupMetadata emptyName{uuid(1), QString()};
    EXPECT_NE(absentName, emptyName);

    // stub and copy are equal and take one place, and the variant with another update time takes
    // the second. QSet relies on qHash and the unordered_set below on std::hash, so both ways of
    // hashing are used in a container.
    QSet<PromptStub> stubs{stub, copy, stubVariants[5]};
    EXPECT_EQ(stubs.size(), 2);
    std::unordered_set<StubResponse> responses{response, response, responseVariants[3]};
    EXPECT_EQ(responses.size(), 2u);
}

TEST(HistoryModelsJsonTest, RoundTripsEveryField)
{
    const PromptStub stub = fullStub();
    // A round trip only proves that writing and reading agree with each other. The checks further
    // down fix the key names and the stored forms, which a change made to both sides at once would
    // otherwise slip past.
    EXPECT_EQ(Json(stub).get<PromptStub>(), stub);
    const StubResponse response = fullResponse();
    EXPECT_EQ(Json(response).get<StubResponse>(), response);

    const Json encoded = stub;
    EXPECT_EQ(encoded.at("id"), uuid(1).upperText().toStdString());
    EXPECT_EQ(encoded.at("createdAt"), 760'000'000.25);  // seconds since 2001
    EXPECT_EQ(encoded.at("paletteMetadata").at("keptResponseID"), uuid(4).upperText().toStdString());
    EXPECT_EQ(Json(response).at("durationMs"), 1'234);
}

TEST(HistoryModelsJsonTest, AbsentOptionalsAreLeftOutAndReadBackAbsent)
{
    const PromptStub stub{uuid(1), QStringLiteral("text"), std::nullopt, std::nullopt, Date(1), Date(2)};
    const Json stubJson = stub;
    // Comparing the whole object also catches keys that should not be there, such as an optional
    // written as null.
    EXPECT_EQ(stubJson, (Json{{"id", uuid(1).upperText().toStdString()}, {"text", "text"}, {"createdAt", 1.0},
                              {"updatedAt", 2.0}}));
    EXPECT_EQ(stubJson.get<PromptStub>(), stub);

    const StubResponse response{uuid(2), uuid(1), QString(), Date(3)};
    const Json responseJson = response;
    // Just id, stubID, text and createdAt; the empty text is written because it is not optional.
    EXPECT_EQ(responseJson.size(), 4u);
    EXPECT_EQ(responseJson.get<StubResponse>(), response);

    const HistoryGroupMetadata group{uuid(3)};
    EXPECT_EQ(Json(group).size(), 1u);
    EXPECT_EQ(Json(group).get<HistoryGroupMetadata>(), group);

    const HistoryResponseMetadata target{uuid(4), QStringLiteral("Claude")};
    // The two flags are written even when false, and they have to be, because reading refuses
    // metadata without them.
    EXPECT_EQ(Json(target), (Json{{"targetID", uuid(4).upperText().toStdString()}, {"targetName", "Claude"},
                                  {"incomplete", false}, {"truncated", false}}));
}

TEST(HistoryModelsJsonTest, ReadingIgnoresUnknownKeysAndTakesNullOptionalsAsAbsent)
{
    Json json = fullResponse();
    json["unknown"] = {1, 2};
    // Written out as null, which differs from the missing key that the response would produce by
    // itself; both read as absent.
    json["error"] = nullptr;
    // A number stored with a fraction part is accepted when its value is whole, so 5.0 reads as 5.
    // The wrong-kind cases further down show 1.5 being refused.
    json["durationMs"] = 5.0;
    json["paletteMetadata"].erase("cli");
    const auto read = json.get<StubResponse>();
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.durationMs, 5);
    EXPECT_FALSE(read.paletteMetadata->cli);
    EXPECT_EQ(read.paletteMetadata->reportedModel, QStringLiteral("claude-sonnet-4"));

    // Upper- and lower-case identifiers both read.
    Json group = HistoryGroupMetadata{uuid(3)};
    // Replaces the upper-case text written a line earlier; the letter in the first byte makes the
    // two texts really differ.
    group["groupID"] = uuid(3).lowerText().toStdString();
    EXPECT_EQ(group.get<HistoryGroupMetadata>().groupID, uuid(3));
}

// The key to remove, with the keys of the objects that lead to it.
struct MissingKeyCase {
    // Appears only in failure messages and plays no part in finding the key.
    const char* type;
    std::vector<std::string> path;
};

TEST(HistoryModelsJsonTest, RequiredKeysMustBePresentAndOfTheirKind)
{
    const std::vector<MissingKeyCase> stubCases = {
        {"stub", {"id"}},
        {"stub", {"text"}},
        {"stub", {"createdAt"}},
        {"stub", {"updatedAt"}},
        {"group metadata", {"paletteMetadata", "groupID"}},
    };
    for (const auto& testCase : stubCases) {
        // A fresh copy for each case, so exactly one key is missing when the read is tried.
        Json json = fullStub();
        Json* object = &json;
        // Follows all keys but the last, which is the one to erase. For {"paletteMetadata",
        // "groupID"} it steps once, into the metadata; for a single key it does not run and the
        // outer object is used. A path must hold at least one key, because back() is called on it.
        for (std::size_t index = 0; index + 1 < testCase.path.size(); ++index) {
            object = &object->at(testCase.path[index]);
        }
        object->erase(testCase.path.back());
        // Json::exception is the common base of the library's errors, so the test does not depend
        // on which one is thrown.
        EXPECT_THROW(json.get<PromptStub>(), Json::exception) << testCase.type << " " << testCase.path.back();
    }

    // Metadata as a whole is optional, but once present it needs its own required keys, the two
    // flags included.
    const std::vector<MissingKeyCase> responseCases = {
        {"response", {"id"}},
        {"response", {"stubID"}},
        {"response", {"text"}},
        {"response", {"createdAt"}},
        {"response metadata", {"paletteMetadata", "targetID"}},
        {"response metadata", {"paletteMetadata", "targetName"}},
        {"response metadata", {"paletteMetadata", "incomplete"}},
        {"response metadata", {"paletteMetadata", "truncated"}},
    };
    for (const auto& testCase : responseCases) {
        Json json = fullResponse();
        Json* object = &json;
        for (std::size_t index = 0; index + 1 < testCase.path.size(); ++index) {
            object = &object->at(testCase.path[index]);
        }
        object->erase(testCase.path.back());
        EXPECT_THROW(json.get<StubResponse>(), Json::exception) << testCase.type << " " << testCase.path.back();
    }

    // Values of the wrong kind.
    std::vector<Json> wrongKinds(5, Json(fullResponse()));
    // Each copy gets a single bad value, so each refusal has one cause. Null is accepted for
    // optionals but not for the text, a duration must be a whole number, and 1 does not pass for
    // true.
    wrongKinds[0]["id"] = "not-a-uuid";
    wrongKinds[1]["text"] = nullptr;
    wrongKinds[2]["durationMs"] = 1.5;
    wrongKinds[3]["paletteMetadata"]["incomplete"] = 1;
    wrongKinds[4]["paletteMetadata"] = "metadata";
    for (std::size_t index = 0; index < wrongKinds.size(); ++index) {
        // The index in the message tells which of the copies was wrongly accepted.
        EXPECT_THROW(wrongKinds[index].get<StubResponse>(), Json::exception) << index;
    }
    // The outermost value has to be an object; an array is refused as well.
    EXPECT_THROW(Json::array({1, 2}).get<PromptStub>(), Json::exception);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
