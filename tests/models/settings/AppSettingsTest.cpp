/*
 * Checks how AppSettings is turned into JSON and back: its key names, its first-start defaults,
 * and what decoding accepts, refuses or ignores. Most tests take the minimal or the full document,
 * change a key through with or without, decode it, compare the fields, and encode it again to
 * compare with the input. A default-constructed AppSettings serves as the value with every
 * optional field unset. Tests share no state, since each helper returns a fresh document. A new
 * settings key has to be added to the expected key list and to fullDocument, because the loops
 * over all keys look up their sample values there.
 */
#include "models/settings/AppSettings.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;

// The tag lands in the last byte, so uuid(1) is B0000000-0000-0000-0000-000000000001. The leading
// B0 puts a letter in each identifier, which makes upper and lower case spellings differ.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xB0;
    bytes[15] = tag;
    return Uuid(bytes);
}

// Tags show up in hex: upper(40) ends in 28. This is the spelling the encoder writes, which the
// round trips depend on.
std::string upper(std::uint8_t tag)
{
    return uuid(tag).upperText().toStdString();
}

// The smallest document that decodes: the three required keys.
Json minimalDocument()
{
    return Json{{"instructions", Json::array()}, {"claudeCodeCLIPath", ""}, {"launchAtLogin", false}};
}

// The fractions .25 and .5 are exact in a double, so the dates can be compared for equality after
// a round trip.
Json instructionJson(std::uint8_t tag)
{
    return Json{{"id", upper(tag)},
                {"name", "Make it clearer"},
                {"instructionText", "Rewrite clearly."},
                {"createdAt", 700'000'000.25},
                {"updatedAt", 700'000'100.5}};
}

// The model appears twice, as plain text and as an explicit selection. The execution in
// fullDocument leaves out the selection, so both shapes pass through the round trip.
Json targetJson(std::uint8_t tag)
{
    return Json{{"id", upper(tag)},
                {"name", "Codex"},
                {"execution",
                 {{"backend", "quirn"},
                  {"executablePath", ""},
                  {"cli", "codex"},
                  {"model", "gpt-5"},
                  {"modelSelection", {{"kind", "explicit"}, {"id", "gpt-5"}}},
                  {"runtime", "bundled"},
                  {"executionMode", "native"}}},
                {"enabled", true},
                {"hidden", false}};
}

// The selected result ID repeats the ID of the one output, tag 43. The other tags differ from each
// other, so an identifier read into the wrong field shows up.
Json lastResultJson()
{
    return Json{{"groupID", upper(40)},
                {"stubID", upper(41)},
                {"source", "fix teh notes"},
                {"instruction", instructionJson(42)},
                {"nudge", "shorter"},
                {"outputs",
                 Json::array({{{"id", upper(43)},
                               {"targetID", upper(44)},
                               {"targetName", "Claude"},
                               {"text", "Fix the notes."},
                               {"metadata", {{"requestedModel", "sonnet"}, {"cli", "claude"}}},
                               {"durationMs", 1200},
                               {"completedAt", 760'000'000.0},
                               {"incomplete", false},
                               {"truncated", false}}})},
                {"selectedResultID", upper(43)},
                {"completedAt", 760'000'001.0},
                {"clipboardWritten", true}};
}

// A document with all 25 keys set, as the store would write it.
Json fullDocument()
{
    // Values have to be in the encoder's own form, such as upper-case UUIDs, because tests compare
    // the encoded settings with this document directly. Each optional key needs a value that
    // differs from unset, or EachOptionalKeyAloneRoundTrips fails. The primary target, tag 7, is
    // not among the listed targets 5 and 6, which decoding accepts.
    return Json{
        {"instructions", Json::array({instructionJson(1), instructionJson(2)})},
        {"defaultInstructionID", upper(1)},
        {"globalHotkey", {{"keyCode", 35}, {"modifierFlags", 2304}}},
        {"launcherShortcut", {{"keyCode", 9}, {"modifierFlags", 4352}}},
        {"launcherAutomaticPasteEnabled", true},
        {"promptUsage",
         {{"enabled", true},
          {"records",
           Json::array({{{"entryID", upper(3)}, {"explicitCopyCount", 5}, {"successfulLauncherWriteCount", 0}}})}}},
        {"claudeCodeCLIPath", "/usr/local/bin/claude"},
        {"launchAtLogin", true},
        {"pendingDraft",
         {{"text", "half a prompt"},
          {"cursorLocation", 4},
          {"selectedInstructionID", upper(2)},
          {"savedAt", 760'000'000.5},
          {"nudge", "keep it short"},
          {"revisionID", upper(4)}}},
        {"improvementExecution",
         {{"backend", "quirn"}, {"executablePath", ""}, {"cli", "claude"}, {"model", "sonnet"}}},
        {"paletteAppearance", "dark"},
        {"promptReadyNotificationsEnabled", true},
        {"promptReadySoundEnabled", false},
        {"improvementTargets", Json::array({targetJson(5), targetJson(6)})},
        {"lastPaletteResult", lastResultJson()},
        {"primaryImprovementTargetID", upper(7)},
        {"selectedImprovementTargetID", upper(5)},
        {"primaryImprovementTargetMetadata", {{"name", "Claude"}, {"enabled", true}, {"hidden", false}}},
        {"primaryImprovementTargetRemoved", false},
        {"improvementSetupStatus", "completed"},
        {"cockpitActiveProviderID", "claude"},
        {"cockpitTaskDefaults", {{"code", "codex"}, {"writing", "claude"}}},
        {"cockpitTaskAutoApply", {{"code", true}, {"writing", false}}},
        {"cockpitAddedProviderIDs", Json::array({"claude", "codex"})},
        {"cockpitBlindTests", true},
    };
}

// Gives no value when the document is refused. Calling get on the same JSON throws instead, and
// the refusal tests check both ways.
std::optional<AppSettings> decode(const Json& json)
{
    return decodeJson<AppSettings>(json);
}

Json encode(const AppSettings& settings)
{
    // Round brackets matter here: with braces, nlohmann::json can take the value as an initializer
    // list and wrap it in an array.
    return Json(settings);
}

// Collects the top-level keys only and drops their order, so comparisons hold whatever order the
// encoder uses.
std::set<std::string> keysOf(const Json& object)
{
    std::set<std::string> keys;
    for (const auto& item : object.items()) {
        keys.insert(item.key());
    }
    return keys;
}

// The document is taken by value, so the caller's copy stays as it was. An existing key is
// replaced and an absent one is added.
Json with(Json document, const std::string& key, Json value)
{
    document[key] = std::move(value);
    return document;
}

// Works on its own copy as well. Erasing a key the object does not have changes nothing.
Json without(Json document, const std::string& key)
{
    document.erase(key);
    return document;
}

// ---- coding keys ------------------------------------------------------------

TEST(AppSettingsCodingKeys, TwentyFiveDistinctKeysInDecodingOrder)
{
    // Compared index by index below, so a new key belongs at its decoding position and not simply
    // at the end.
    const std::vector<std::string> expected = {
        "instructions", "defaultInstructionID", "globalHotkey", "launcherShortcut", "launcherAutomaticPasteEnabled",
        "promptUsage", "claudeCodeCLIPath", "launchAtLogin", "pendingDraft", "improvementExecution",
        "paletteAppearance", "promptReadyNotificationsEnabled", "promptReadySoundEnabled", "improvementTargets",
        "lastPaletteResult", "primaryImprovementTargetID", "selectedImprovementTargetID",
        "primaryImprovementTargetMetadata", "primaryImprovementTargetRemoved", "improvementSetupStatus",
        "cockpitActiveProviderID", "cockpitTaskDefaults", "cockpitTaskAutoApply", "cockpitAddedProviderIDs",
        "cockpitBlindTests"};
    const auto& keys = AppSettings::allCodingKeys();
    // Stops the test on a length mismatch, since the loop would otherwise index past the end of
    // the expected list.
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        SCOPED_TRACE(expected[index]);
        EXPECT_EQ(std::string(AppSettings::rawValue(keys[index])), expected[index]);
        // Checks the way back from text to key. Together with the line above, this shows that no
        // two keys share a spelling.
        EXPECT_EQ(AppSettings::codingKey(expected[index]), keys[index]);
    }
    // Ties the sample document to the key list: a key missing from either one fails here, before
    // the loops that call full.at(key) depend on it.
    EXPECT_EQ(keysOf(fullDocument()), std::set<std::string>(expected.begin(), expected.end()));
}

TEST(AppSettingsCodingKeys, FieldNamesOfTheWorkspaceAndOtherTextsAreNoKeys)
{
    // The workspace names are those of the C++ fields, whose JSON keys begin with cockpit. The
    // last entries show that matching is exact: a capital, a trailing space or lost capitals make
    // a text unknown.
    for (const char* text : {"workspaceActiveProviderID", "workspaceTaskDefaults", "workspaceTaskAutoApply",
                             "workspaceAddedProviderIDs", "workspaceBlindTests", "formatVersion", "",
                             "Instructions", "instructions ", "launchatlogin"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AppSettings::codingKey(text), std::nullopt);
    }
}

TEST(ImprovementSetupStatus, RawValues)
{
    // Each status is tested four ways: to text, from text, to JSON and from JSON. These spellings
    // are stored in documents, so changing one would make existing settings unreadable.
    const std::vector<std::pair<ImprovementSetupStatus, QString>> cases = {
        {ImprovementSetupStatus::Pending, QStringLiteral("pending")},
        {ImprovementSetupStatus::Skipped, QStringLiteral("skipped")},
        {ImprovementSetupStatus::Completed, QStringLiteral("completed")},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ImprovementSetupStatuses::rawValue(status), text);
        EXPECT_EQ(ImprovementSetupStatuses::fromRawValue(text), status);
        EXPECT_EQ(Json(status), Json(text.toStdString()));
        EXPECT_EQ(decodeJson<ImprovementSetupStatus>(Json(text.toStdString())), status);
    }
    for (const char* text : {"Pending", "COMPLETED", "", " skipped", "done"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ImprovementSetupStatuses::fromRawValue(QString::fromUtf8(text)), std::nullopt);
        EXPECT_EQ(decodeJson<ImprovementSetupStatus>(Json(text)), std::nullopt);
    }
    // Only a JSON string can name a status. A number is not taken as an index, and a valid name
    // inside an array is refused as well.
    for (const Json& value : {Json(0), Json(nullptr), Json(true), Json::array({"pending"})}) {
        EXPECT_EQ(decodeJson<ImprovementSetupStatus>(value), std::nullopt) << value.dump();
    }
    // The nested spelling names the same type.
    static_assert(std::is_same_v<AppSettings::ImprovementSetupStatus, ImprovementSetupStatus>);
}

// ---- defaults -----------------------------------------------------------------

TEST(AppSettingsDefault, FieldsOfTheFirstStart)
{
    const auto settings = AppSettings::makeDefault();
    EXPECT_EQ(settings.instructions, ImprovementInstruction::seedDefaults());
    // An assertion rather than an expectation, because the next lines index into the list.
    ASSERT_EQ(settings.instructions.size(), 3);
    EXPECT_EQ(settings.instructions[0].name, QStringLiteral("Make it clearer"));
    EXPECT_EQ(settings.defaultInstructionID, settings.instructions[0].id);
    EXPECT_EQ(settings.globalHotkey, HotkeyShortcut::defaultShortcut());
    EXPECT_EQ(settings.claudeCodeCLIPath, QString());
    EXPECT_FALSE(settings.launchAtLogin);

    // Everything else is unset: equal to a value with only those five fields.
    AppSettings expected;
    // Only three fields are copied. The CLI path and the launch flag already match in a
    // default-constructed value, so the comparison below fails as soon as makeDefault sets
    // anything further.
    expected.instructions = settings.instructions;
    expected.defaultInstructionID = settings.defaultInstructionID;
    expected.globalHotkey = settings.globalHotkey;
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(settings.improvementSetupStatus, std::nullopt);
    EXPECT_EQ(settings.primaryImprovementTargetID, std::nullopt);
}

TEST(AppSettingsDefault, EncodesExactlyFiveKeys)
{
    const auto settings = AppSettings::makeDefault();
    const Json json = encode(settings);
    // Three keys are required and are written even when empty or false. The other two are the
    // optional fields makeDefault sets, and the remaining optional ones leave no trace in the
    // document.
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"claudeCodeCLIPath", "defaultInstructionID", "globalHotkey",
                                                   "instructions", "launchAtLogin"}));
    EXPECT_EQ(json["claudeCodeCLIPath"], "");
    EXPECT_EQ(json["launchAtLogin"], false);
    EXPECT_EQ(json["instructions"].size(), 3u);
    EXPECT_EQ(json["defaultInstructionID"], settings.instructions[0].id.upperText().toStdString());
    EXPECT_EQ(json["globalHotkey"], (Json{{"keyCode", 35}, {"modifierFlags", 2304}}));
    EXPECT_EQ(decode(json), settings);
}

// ---- round trips ----------------------------------------------------------------

TEST(AppSettingsJson, MinimalDocumentLeavesEveryOptionalFieldUnset)
{
    const auto settings = decode(minimalDocument());
    ASSERT_TRUE(settings);
    // An empty list, an empty path and false are what a default-constructed value holds too. That
    // differs from makeDefault, which adds seed instructions and a hotkey.
    EXPECT_EQ(*settings, AppSettings());
    EXPECT_TRUE(settings->instructions.isEmpty());
    EXPECT_EQ(encode(*settings), minimalDocument());
}

TEST(AppSettingsJson, FullDocumentRoundTrips)
{
    const auto settings = decode(fullDocument());
    ASSERT_TRUE(settings);
    // JSON objects compare by key and value, so key order plays no part. Any key the decoder
    // dropped or the encoder added would make the two differ.
    EXPECT_EQ(encode(*settings), fullDocument());

    // Through the text form too, and back to an equal value.
    const auto reparsed = parseJson(QByteArray::fromStdString(encode(*settings).dump()));
    ASSERT_TRUE(reparsed);
    // Comparing the settings as well as the JSON covers the step through text, where numbers are
    // printed and parsed again.
    EXPECT_EQ(decode(*reparsed), settings);
}

TEST(AppSettingsJson, FullDocumentFields)
{
    // A round trip cannot notice two fields swapped in both decoder and encoder. This test ties
    // each key to its field by checking the decoded values one by one.
    const auto settings = decode(fullDocument());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->instructions.size(), 2);
    EXPECT_EQ(settings->instructions[1].id, uuid(2));
    EXPECT_EQ(settings->instructions[0].createdAt, Date(700'000'000.25));
    EXPECT_EQ(settings->defaultInstructionID, uuid(1));
    EXPECT_EQ(settings->globalHotkey, HotkeyShortcut::defaultShortcut());
    // The flags are stored as one combined number, so 4352 has to equal these two constants joined
    // by a bitwise or.
    EXPECT_EQ(settings->launcherShortcut, (HotkeyShortcut{9, HotkeyShortcut::kCommand | HotkeyShortcut::kControl}));
    EXPECT_EQ(settings->launcherAutomaticPasteEnabled, true);
    ASSERT_TRUE(settings->promptUsage);
    EXPECT_TRUE(settings->promptUsage->enabled());
    ASSERT_EQ(settings->promptUsage->records().size(), 1);
    EXPECT_EQ(settings->promptUsage->records()[0].explicitCopyCount(), 5);
    EXPECT_EQ(settings->claudeCodeCLIPath, QStringLiteral("/usr/local/bin/claude"));
    EXPECT_TRUE(settings->launchAtLogin);

    // Building the whole expected draft and comparing once covers its six fields, including the
    // optional ones.
    AppSettings::PendingDraft draft;
    draft.text = QStringLiteral("half a prompt");
    draft.cursorLocation = 4;
    draft.selectedInstructionID = uuid(2);
    draft.savedAt = Date(760'000'000.5);
    draft.nudge = QStringLiteral("keep it short");
    draft.revisionID = uuid(4);
    EXPECT_EQ(settings->pendingDraft, draft);

    // The document's empty executablePath equals the field's default, so it is not set here. The
    // same comparison shows that fields absent from the document keep their defaults.
    ImprovementExecutionSettings execution;
    execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    execution.cli = QStringLiteral("claude");
    execution.model = QStringLiteral("sonnet");
    EXPECT_EQ(settings->improvementExecution, execution);
    EXPECT_EQ(settings->paletteAppearance, PaletteAppearance::Dark);
    EXPECT_EQ(settings->promptReadyNotificationsEnabled, true);
    EXPECT_EQ(settings->promptReadySoundEnabled, false);
    ASSERT_TRUE(settings->improvementTargets);
    ASSERT_EQ(settings->improvementTargets->size(), 2);
    EXPECT_EQ((*settings->improvementTargets)[0].id, uuid(5));
    EXPECT_EQ((*settings->improvementTargets)[1].id, uuid(6));
    EXPECT_EQ((*settings->improvementTargets)[0].hidden, false);
    ASSERT_TRUE(settings->lastPaletteResult);
    EXPECT_EQ(settings->lastPaletteResult->groupID, uuid(40));
    EXPECT_EQ(settings->lastPaletteResult->outputs.size(), 1);
    EXPECT_EQ(settings->primaryImprovementTargetID, uuid(7));
    EXPECT_EQ(settings->selectedImprovementTargetID, uuid(5));
    // The braces fill the metadata by position: name, then enabled, then hidden. Swapping the last
    // two would still compile.
    EXPECT_EQ(settings->primaryImprovementTargetMetadata,
              (ImprovementTargetMetadata{QStringLiteral("Claude"), true, false}));
    EXPECT_EQ(settings->primaryImprovementTargetRemoved, false);
    EXPECT_EQ(settings->improvementSetupStatus, ImprovementSetupStatus::Completed);
    EXPECT_EQ(settings->workspaceActiveProviderID, QStringLiteral("claude"));
    EXPECT_EQ(settings->workspaceTaskDefaults, (QMap<QString, QString>{{QStringLiteral("code"), QStringLiteral("codex")},
                                                                       {QStringLiteral("writing"),
                                                                        QStringLiteral("claude")}}));
    EXPECT_EQ(settings->workspaceTaskAutoApply,
              (QMap<QString, bool>{{QStringLiteral("code"), true}, {QStringLiteral("writing"), false}}));
    EXPECT_EQ(settings->workspaceAddedProviderIDs, (QStringList{QStringLiteral("claude"), QStringLiteral("codex")}));
    EXPECT_EQ(settings->workspaceBlindTests, true);
}

TEST(AppSettingsJson, EachOptionalKeyAloneRoundTrips)
{
    // One optional key at a time over the minimal document: it decodes to a
    // value that differs from the minimal one and encodes back to the same
    // three-plus-one keys.
    const Json full = fullDocument();
    for (const auto codingKey : AppSettings::allCodingKeys()) {
        const std::string key(AppSettings::rawValue(codingKey));
        // Required keys are already in the minimal document, so setting them here would not test
        // an optional field.
        if (minimalDocument().contains(key)) {
            continue;
        }
        SCOPED_TRACE(key);
        const Json document = with(minimalDocument(), key, full.at(key));
        const auto settings = decode(document);
        ASSERT_TRUE(settings);
        // Shows that equality takes this field into account. An operator== that left it out would
        // call the value equal to the empty one, and other tests that compare settings would miss
        // the field.
        EXPECT_NE(*settings, AppSettings());
        EXPECT_EQ(encode(*settings), document);
    }
}

TEST(AppSettingsJson, EmptyContainersAreKeptApartFromUnset)
{
    // An empty list is a set value, not an unset one. An encoder that tested for emptiness instead
    // of presence would drop the key and fail the last check.
    for (const char* key : {"improvementTargets", "cockpitAddedProviderIDs"}) {
        SCOPED_TRACE(key);
        const Json document = with(minimalDocument(), key, Json::array());
        const auto settings = decode(document);
        ASSERT_TRUE(settings);
        EXPECT_NE(*settings, AppSettings());
        EXPECT_EQ(encode(*settings), document);
    }
    // The maps run apart from the lists because the empty value must have the key's own JSON type:
    // an empty array under these keys is refused, as is an empty object under the two above.
    for (const char* key : {"cockpitTaskDefaults", "cockpitTaskAutoApply"}) {
        SCOPED_TRACE(key);
        const Json document = with(minimalDocument(), key, Json::object());
        const auto settings = decode(document);
        ASSERT_TRUE(settings);
        EXPECT_NE(*settings, AppSettings());
        EXPECT_EQ(encode(*settings), document);
    }
}

TEST(AppSettingsJson, UUIDsAreWrittenUpperCase)
{
    Json document = fullDocument();
    // Lower-case input is accepted but is not kept, so such a document does not come back letter
    // for letter. The three identifiers cover two top-level keys and one nested record.
    document["defaultInstructionID"] = "b0000000-0000-0000-0000-000000000001";
    document["primaryImprovementTargetID"] = "b0000000-0000-0000-0000-0000000000aa";
    document["pendingDraft"]["revisionID"] = "b0000000-0000-0000-0000-0000000000bb";
    const auto settings = decode(document);
    ASSERT_TRUE(settings);
    const Json written = encode(*settings);
    EXPECT_EQ(written["defaultInstructionID"], "B0000000-0000-0000-0000-000000000001");
    EXPECT_EQ(written["primaryImprovementTargetID"], "B0000000-0000-0000-0000-0000000000AA");
    EXPECT_EQ(written["pendingDraft"]["revisionID"], "B0000000-0000-0000-0000-0000000000BB");
}

TEST(AppSettingsJson, DatesAreSecondsSince2001)
{
    AppSettings settings;
    AppSettings::PendingDraft draft;
    // 12.5 seconds past the 2001 reference, given in 1970 terms. The encoder has to take the
    // offset off again and write 12.5. Half seconds are exact in a double, so plain equality works
    // below.
    draft.savedAt = Date::fromSecondsSince1970(Date::kReferenceSince1970 + 12.5);
    settings.pendingDraft = draft;
    const Json written = encode(settings);
    ASSERT_TRUE(written["pendingDraft"]["savedAt"].is_number());
    EXPECT_EQ(written["pendingDraft"]["savedAt"].get<double>(), 12.5);
}

TEST(AppSettingsJson, CounterFormsReadAsExactIntegers)
{
    // 5.0, 0.5e1, 1E+6 and -0 under known keys read as the whole numbers.
    const std::vector<std::pair<std::string, std::int64_t>> forms = {
        {"5.0", 5}, {"0.5e1", 5}, {"1E+6", 1'000'000}, {"-0", 0}};
    for (const auto& [text, expected] : forms) {
        SCOPED_TRACE(text);
        // The document is put together as text because a Json value would not keep the spelling
        // under test. The same number goes into two places, a copy counter and the cursor
        // location, so both integer readers are covered.
        const std::string documentText =
            R"({"instructions":[],"claudeCodeCLIPath":"","launchAtLogin":false,"promptUsage":{"enabled":true,"records":[{"entryID":")"
            + upper(3) + R"(","explicitCopyCount":)" + text + R"(,"successfulLauncherWriteCount":0}]},)"
            + R"("pendingDraft":{"text":"","savedAt":0,"cursorLocation":)" + text + "}}";
        const auto parsed = parseJson(QByteArray::fromStdString(documentText));
        ASSERT_TRUE(parsed);
        const auto settings = decode(*parsed);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->promptUsage->records()[0].explicitCopyCount(), expected);
        EXPECT_EQ(settings->pendingDraft->cursorLocation, expected);
        // Written back in the encoder's own notation: a plain integer.
        EXPECT_TRUE(encode(*settings)["pendingDraft"]["cursorLocation"].is_number_integer());
    }
}

// ---- what the decoder refuses and ignores ---------------------------------------

TEST(AppSettingsJson, RequiredKeysMissingNullOrOfAnotherType)
{
    struct Case {
        const char* key;
        std::vector<Json> wrongValues;
    };
    // No value is converted to fit: 0 and 1 do not stand for false and true, and the text "[]" is
    // not a list. The last instructions case is a real array whose element has the wrong type.
    const std::vector<Case> cases = {
        {"instructions", {Json(nullptr), Json::object(), Json("[]"), Json(0), Json::array({Json(1)})}},
        {"claudeCodeCLIPath", {Json(nullptr), Json(0), Json(false), Json::array(), Json::object()}},
        {"launchAtLogin", {Json(nullptr), Json(0), Json(1), Json("false"), Json::array()}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.key);
        // For a required key, a missing entry and an explicit null are refused alike.
        // OptionalKeysNullAreUnset shows the opposite rule for the rest.
        const Json missing = without(minimalDocument(), testCase.key);
        EXPECT_EQ(decode(missing), std::nullopt);
        EXPECT_THROW((void)missing.get<AppSettings>(), nlohmann::json::exception);
        for (const auto& value : testCase.wrongValues) {
            SCOPED_TRACE(value.dump());
            const Json document = with(minimalDocument(), testCase.key, value);
            EXPECT_EQ(decode(document), std::nullopt);
            // Whatever goes wrong inside has to surface as an exception of the JSON library, so
            // callers need to catch only that one base type.
            EXPECT_THROW((void)document.get<AppSettings>(), nlohmann::json::exception);
        }
    }
}

TEST(AppSettingsJson, OptionalKeysNullAreUnset)
{
    for (const auto codingKey : AppSettings::allCodingKeys()) {
        const std::string key(AppSettings::rawValue(codingKey));
        if (minimalDocument().contains(key)) {
            continue;
        }
        SCOPED_TRACE(key);
        // The null pointer becomes a JSON null under the key, which has to mean the same as
        // leaving the key out.
        const auto settings = decode(with(minimalDocument(), key, nullptr));
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, AppSettings());
        // An unset field is left out, never written as null.
        EXPECT_EQ(encode(*settings), minimalDocument());
    }
}

TEST(AppSettingsJson, OptionalKeysOfAnotherTypeRejectTheDocument)
{
    // The table is written by hand and covers every optional key, so a new key needs its own row
    // here, unlike in the tests that loop over allCodingKeys. Besides plain type errors it holds
    // values out of range, such as key code 65536 or negative modifier flags, fractions where
    // whole numbers are needed, and records that lack a required part. A null inside a map or list
    // is refused, although a null for the whole key means unset.
    const std::vector<std::pair<const char*, std::vector<Json>>> cases = {
        {"defaultInstructionID", {Json(1), Json("not-a-uuid"), Json("{" + upper(1) + "}"), Json::object()}},
        {"globalHotkey", {Json("P"), Json::object(), Json{{"keyCode", 65'536}, {"modifierFlags", 0}},
                          Json{{"keyCode", 35}, {"modifierFlags", -1}}, Json{{"keyCode", 35.5}, {"modifierFlags", 0}}}},
        {"launcherShortcut", {Json(35), Json{{"keyCode", 35}}}},
        {"launcherAutomaticPasteEnabled", {Json(1), Json("true")}},
        {"promptUsage",
         {Json(true), Json{{"enabled", true}},
          Json{{"enabled", true},
               {"records",
                Json::array({{{"entryID", upper(3)}, {"explicitCopyCount", 5.5},
                              {"successfulLauncherWriteCount", 0}}})}}}},
        {"pendingDraft", {Json("draft"), Json{{"text", "x"}}, Json{{"savedAt", 1.0}},
                          Json{{"text", "x"}, {"savedAt", "yesterday"}}}},
        {"improvementExecution",
         {Json("quirn"), Json{{"backend", "gemini"}, {"executablePath", ""}, {"cli", "codex"}, {"model", ""}},
          Json{{"backend", "quirn"}, {"cli", "codex"}, {"model", ""}}}},
        {"paletteAppearance", {Json("Dark"), Json(""), Json("auto"), Json(0)}},
        {"promptReadyNotificationsEnabled", {Json(0), Json("yes")}},
        {"promptReadySoundEnabled", {Json(1.0), Json::array()}},
        {"improvementTargets", {Json::object(), Json(targetJson(5)), Json::array({Json(nullptr)}),
                                Json::array({without(targetJson(5), "enabled")})}},
        {"lastPaletteResult", {Json(true), without(lastResultJson(), "selectedResultID")}},
        {"primaryImprovementTargetID", {Json(7), Json("")}},
        {"selectedImprovementTargetID", {Json::array({upper(5)})}},
        {"primaryImprovementTargetMetadata", {Json("Claude"), Json{{"enabled", true}}, Json{{"hidden", false}}}},
        {"primaryImprovementTargetRemoved", {Json("true"), Json(1)}},
        {"improvementSetupStatus", {Json("Pending"), Json("finished"), Json(2)}},
        {"cockpitActiveProviderID", {Json(1), Json::array({"claude"})}},
        {"cockpitTaskDefaults", {Json::array(), Json("codex"), Json{{"code", 1}}, Json{{"code", nullptr}}}},
        {"cockpitTaskAutoApply", {Json::array(), Json{{"code", "true"}}, Json{{"code", nullptr}}}},
        {"cockpitAddedProviderIDs", {Json("claude"), Json::object(), Json::array({"claude", 2}),
                                     Json::array({nullptr})}},
        {"cockpitBlindTests", {Json("true"), Json(0)}},
    };
    for (const auto& [key, values] : cases) {
        SCOPED_TRACE(key);
        for (const auto& value : values) {
            SCOPED_TRACE(value.dump());
            const Json document = with(minimalDocument(), key, value);
            // A bad optional value refuses the whole document. It is not quietly treated as unset,
            // which would lose the stored setting at the next write.
            EXPECT_EQ(decode(document), std::nullopt);
            EXPECT_THROW((void)document.get<AppSettings>(), nlohmann::json::exception);
        }
    }
}

TEST(AppSettingsJson, ABadNestedRecordRejectsTheWholeDocument)
{
    Json badInstruction = fullDocument();
    // The broken instruction, like the broken target below, sits at index 1 behind an intact one.
    // A decoder that kept the good elements and skipped the bad one would therefore fail this
    // test.
    badInstruction["instructions"][1].erase("updatedAt");
    Json badTarget = fullDocument();
    badTarget["improvementTargets"][1]["execution"]["cli"] = nullptr;
    Json badDraft = fullDocument();
    badDraft["pendingDraft"].erase("savedAt");
    Json badOutput = fullDocument();
    // Durations are whole milliseconds, so 1.5 is refused and not rounded. This is the deepest of
    // the four errors: an output inside the result inside the settings.
    badOutput["lastPaletteResult"]["outputs"][0]["durationMs"] = 1.5;
    for (const auto& document : {badInstruction, badTarget, badDraft, badOutput}) {
        EXPECT_EQ(decode(document), std::nullopt);
    }
}

TEST(AppSettingsJson, DocumentThatIsNoObject)
{
    // A null document is refused too, so an absent or blank document does not turn into settings
    // with default values.
    for (const Json& value : {Json(nullptr), Json::array(), Json("settings"), Json(1), Json(true)}) {
        EXPECT_EQ(decode(value), std::nullopt) << value.dump();
        EXPECT_THROW((void)value.get<AppSettings>(), nlohmann::json::exception) << value.dump();
    }
}

TEST(AppSettingsJson, UnknownKeysAreIgnored)
{
    Json document = fullDocument();
    // Unknown keys are placed at the top level and inside three nested records, because each
    // record has its own decoder that has to tolerate them.
    document["formatVersion"] = 1;
    document["workspaceBlindTests"] = false;  // the field's name is no key
    document["futureFeature"] = Json{{"nested", Json::array({1.5, "x"})}};
    document["pendingDraft"]["future"] = 2;
    document["improvementTargets"][0]["future"] = "x";
    document["primaryImprovementTargetMetadata"]["future"] = nullptr;
    const auto settings = decode(document);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings, decode(fullDocument()));
    EXPECT_EQ(settings->workspaceBlindTests, true);
    // Ignored keys are not carried along either: decoding and encoding a document once removes
    // them from it.
    EXPECT_EQ(encode(*settings), fullDocument());
}

TEST(AppSettingsJson, CockpitKeySetsTheWorkspaceField)
{
    const auto settings = decode(with(minimalDocument(), "cockpitBlindTests", true));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->workspaceBlindTests, true);

    // The C++ field name counts as an unknown key: the document still decodes, but the field stays
    // unset.
    const auto fieldName = decode(with(minimalDocument(), "workspaceBlindTests", true));
    ASSERT_TRUE(fieldName);
    EXPECT_EQ(fieldName->workspaceBlindTests, std::nullopt);
}

TEST(AppSettingsJson, NoLimitsOrCrossFieldRulesWhileDecoding)
{
    // Thirteen targets with one identity, a default instruction that names no
    // instruction, an empty target name: all the store's business.
    Json document = minimalDocument();
    document["improvementTargets"] = Json::array();
    // All thirteen copies carry tag 5. Finding thirteen afterwards shows that decoding neither
    // merges equal identifiers nor cuts the list to a limit.
    for (int index = 0; index < 13; ++index) {
        auto target = targetJson(5);
        target["name"] = "";
        document["improvementTargets"].push_back(target);
    }
    // The instruction list is empty, so this identifier matches nothing. Code that uses decoded
    // settings must expect such dangling references.
    document["defaultInstructionID"] = upper(99);
    document["primaryImprovementTargetRemoved"] = true;
    const auto settings = decode(document);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->improvementTargets->size(), 13);
    EXPECT_EQ(encode(*settings), document);
}

// ---- pending draft -------------------------------------------------------------------

TEST(AppSettingsPendingDraft, RoundTrips)
{
    AppSettings::PendingDraft bare;
    // Line breaks, accented letters and the line separator U+2028 have to come back unchanged,
    // with no normalizing of the text.
    bare.text = QStringLiteral("ünïcödé\r\n\u2028text");
    // A negative number is a moment before the 2001 reference and is valid.
    bare.savedAt = Date(-1.25);

    AppSettings::PendingDraft full = bare;
    // Zero and the empty nudge below are set values. Both have to appear as keys in the encoded
    // draft, which the key check after the loop confirms.
    full.cursorLocation = 0;
    full.selectedInstructionID = uuid(9);
    full.nudge = QString();
    full.revisionID = uuid(10);

    AppSettings::PendingDraft large = bare;
    // The largest 64-bit integer has no exact double, so a path through floating point would
    // change it and break the comparison.
    large.cursorLocation = std::numeric_limits<std::int64_t>::max();

    for (const auto& draft : {bare, full, large}) {
        const Json json = draft;
        EXPECT_EQ(decodeJson<AppSettings::PendingDraft>(json), draft) << json.dump();
    }
    // The bare draft writes its two required keys and nothing for the four unset ones, not even
    // nulls.
    EXPECT_EQ(keysOf(Json(bare)), (std::set<std::string>{"savedAt", "text"}));
    EXPECT_EQ(keysOf(Json(full)),
              (std::set<std::string>{"cursorLocation", "nudge", "revisionID", "savedAt", "selectedInstructionID",
                                     "text"}));
}

TEST(AppSettingsPendingDraft, RequiredAndOptionalKeys)
{
    const Json base = Json{{"text", "draft"}, {"savedAt", 1.0}};
    EXPECT_TRUE(decodeJson<AppSettings::PendingDraft>(base));
    for (const char* key : {"text", "savedAt"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(decodeJson<AppSettings::PendingDraft>(without(base, key)), std::nullopt);
        EXPECT_EQ(decodeJson<AppSettings::PendingDraft>(with(base, key, nullptr)), std::nullopt);
    }
    for (const char* key : {"cursorLocation", "selectedInstructionID", "nudge", "revisionID"}) {
        SCOPED_TRACE(key);
        // A null optional key decodes to the same draft as base, which lacks the key entirely.
        const auto draft = decodeJson<AppSettings::PendingDraft>(with(base, key, nullptr));
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft, decodeJson<AppSettings::PendingDraft>(base));
    }
    // Dates are accepted as numbers only, not as text. The largest cursor value here is 2^64 - 1,
    // beyond a signed 64-bit integer. It has to be refused, since wrapping it round would give -1.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"text", Json(1)},
        {"savedAt", Json("2024-01-01")},
        {"savedAt", Json(true)},
        {"cursorLocation", Json(1.5)},
        {"cursorLocation", Json("4")},
        {"cursorLocation", Json(18'446'744'073'709'551'615u)},
        {"selectedInstructionID", Json("nope")},
        {"nudge", Json(false)},
        {"revisionID", Json(0)},
    };
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(std::string(key) + " " + value.dump());
        EXPECT_EQ(decodeJson<AppSettings::PendingDraft>(with(base, key, value)), std::nullopt);
    }
    // A negative cursor passes, as decoding checks only that the number is a whole one that fits.
    // Whoever places the cursor has to bring it into the range of the text.
    EXPECT_EQ(decodeJson<AppSettings::PendingDraft>(with(base, "cursorLocation", -3))->cursorLocation, -3);
}

TEST(AppSettingsPendingDraft, EqualityTakesEverySixFields)
{
    AppSettings::PendingDraft draft;
    draft.text = QStringLiteral("x");
    // Applies one change to a fresh copy, so each line below tests a single field and earlier
    // changes do not add up.
    const auto differs = [&](auto change) {
        auto other = draft;
        change(other);
        return other != draft;
    };
    EXPECT_TRUE(differs([](auto& d) { d.text = QStringLiteral("y"); }));
    // The optional fields are changed to zero or to an empty value, not to something obvious.
    // Equality therefore has to tell an unset field from one that is set but empty.
    EXPECT_TRUE(differs([](auto& d) { d.cursorLocation = 0; }));
    EXPECT_TRUE(differs([](auto& d) { d.selectedInstructionID = Uuid(); }));
    EXPECT_TRUE(differs([](auto& d) { d.savedAt = Date(1); }));
    EXPECT_TRUE(differs([](auto& d) { d.nudge = QString(); }));
    EXPECT_TRUE(differs([](auto& d) { d.revisionID = Uuid(); }));
    // The counterpart to the checks above: an unchanged copy is equal, so a comparison that always
    // reported a difference would fail here.
    EXPECT_EQ(draft, AppSettings::PendingDraft{draft});
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
