/*
 * Checks the stored form, the acceptance rules and the derived values of improvement targets, job
 * attempts and job groups. Small builders make one legacy entry and one runtime entry that pass
 * isValid(); the validity tests copy such a baseline, change it and compare the answer. The
 * settings tests put several entries into one AppSettings, because rules such as unique identities
 * hold only across a whole document. The later tests build attempts from phases and outputs, and
 * groups from attempts. Equal tags passed to uuid() mean equal identities, which is how
 * selections, attempts and outputs are tied together.
 */
#include "models/improve/ImprovementTarget.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Json = nlohmann::json;
using Backend = ImprovementExecutionSettings::Backend;
using Kind = ImprovementAttemptPhase::Kind;

// Gives a repeatable identity for each tag: the byte C0, fourteen zero bytes, then the tag. Two
// calls with one tag are equal, and two tags always differ.
Uuid uuid(std::uint8_t tag)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xC0;
    bytes[15] = tag;
    return Uuid(bytes);
}

// `count` copies of `unit`, so every byte limit is met with multi-byte text.
QString repeated(const char16_t* unit, qsizetype count)
{
    // fromUtf16 reads up to the terminating zero, so a character stored as a surrogate pair is
    // repeated as a whole and never split.
    return QString::fromUtf16(unit).repeated(count);
}

// Text of exactly `bytes` UTF-8 bytes built from 2-, 3- and 4-byte characters.
QString textOfBytes(qsizetype bytes)
{
    // Fills with four-byte characters and closes the gap with one character of the remaining size.
    // For 513 bytes that is 128 * 4 = 512 plus one "a"; for 4,096 it is 1,024 characters and no
    // remainder.
    QString text = repeated(u"😀", bytes / 4);  // 4 bytes each
    const qsizetype rest = bytes % 4;
    if (rest == 3) {
        text += QStringLiteral("€");
    } else if (rest == 2) {
        text += QStringLiteral("é");
    } else if (rest == 1) {
        text += QLatin1Char('a');
    }
    return text;
}

// Built from a QChar so that the NUL counts as a character; text read from a C string would end
// before it.
const QString kNul = QString(QChar(u'\0'));

// Sets no model selection, because a legacy entry that carries one is refused.
ImprovementExecutionSettings legacyExecution()
{
    ImprovementExecutionSettings execution;
    execution.backend = Backend::LegacyClaude;
    execution.cli = QStringLiteral("claude");
    return execution;
}

// Does not check whether tool, model and selection fit together, so tests also use it to build
// combinations that must be refused.
ImprovementExecutionSettings quirnExecution(const QString& cli, const QString& model,
                                            std::optional<ImprovementModelSelection> selection = std::nullopt)
{
    ImprovementExecutionSettings execution;
    execution.backend = Backend::Quirn;
    execution.cli = cli;
    execution.model = model;
    execution.modelSelection = std::move(selection);
    return execution;
}

// A legacy entry that passes isValid(). The hidden flag is left unset, so its JSON has no such
// key.
ImprovementTargetPreference legacyPreference()
{
    ImprovementTargetPreference preference;
    preference.id = uuid(1);
    preference.name = QStringLiteral("Claude Code");
    preference.execution = legacyExecution();
    preference.enabled = true;
    // A legacy entry needs this path to be present, though it may be empty. A runtime entry must
    // not have it, not even as an empty text.
    preference.legacyClaudePath = QStringLiteral("/usr/local/bin/claude");
    return preference;
}

// A runtime entry that passes isValid(): a known tool, a model text, no selection and no legacy
// path.
ImprovementTargetPreference codexPreference()
{
    ImprovementTargetPreference preference;
    preference.id = uuid(2);
    preference.name = QStringLiteral("Codex");
    preference.execution = quirnExecution(QStringLiteral("codex"), QStringLiteral("gpt-5"));
    preference.enabled = true;
    return preference;
}

// ---- default identifier ------------------------------------------------------------

TEST(ImprovementTarget, DefaultIdentifier)
{
    // Compared with a literal, so a changed built-in identity fails here; the settings tests below
    // compare it only with defaultID() itself and would not notice.
    EXPECT_EQ(ImprovementTarget::defaultID().upperText(), QStringLiteral("93938E8D-457C-4261-94E7-66AB69E01B90"));
    EXPECT_EQ(ImprovementTarget::defaultID(), ImprovementTarget::defaultID());
}

// ---- stored entry JSON --------------------------------------------------------------

TEST(ImprovementTargetPreferenceJson, RoundTrips)
{
    // The hidden flag has three states. An absent one writes no key, true and false both write it,
    // and reading must restore the same state.
    auto hidden = codexPreference();
    hidden.hidden = true;
    auto notHidden = codexPreference();
    notHidden.hidden = false;
    notHidden.enabled = false;
    auto emptyLegacyPath = legacyPreference();
    // A null QString inside a present optional. It must come back as present and empty, since an
    // absent path would make the legacy entry invalid.
    emptyLegacyPath.legacyClaudePath = QString();
    auto fullExecution = codexPreference();
    fullExecution.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5"));
    fullExecution.execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    fullExecution.execution.nativeExecutablePath = QStringLiteral("/usr/bin/codex");
    fullExecution.execution.executionMode = QStringLiteral("native");
    // The non-ASCII letter takes the text through UTF-8 encoding when the JSON is dumped and
    // parsed again.
    fullExecution.execution.projectDirectory = QStringLiteral("/home/me/prøject");

    struct Case {
        const char* name;
        ImprovementTargetPreference value;
        // Top-level keys only. The extra fields of "full execution" sit inside "execution", so its
        // set equals that of "codex".
        std::set<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"legacy", legacyPreference(), {"enabled", "execution", "id", "legacyClaudePath", "name"}},
        {"codex", codexPreference(), {"enabled", "execution", "id", "name"}},
        {"hidden", hidden, {"enabled", "execution", "hidden", "id", "name"}},
        {"not hidden", notHidden, {"enabled", "execution", "hidden", "id", "name"}},
        {"empty legacy path", emptyLegacyPath, {"enabled", "execution", "id", "legacyClaudePath", "name"}},
        {"full execution", fullExecution, {"enabled", "execution", "id", "name"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Json json = testCase.value;
        std::set<std::string> keys;
        for (const auto& item : json.items()) {
            keys.insert(item.key());
        }
        EXPECT_EQ(keys, testCase.keys);
        EXPECT_EQ(json["id"], testCase.value.id.upperText().toStdString());
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(json), testCase.value);
        // The entry is decoded twice, once from the JSON value in memory and once from its text,
        // so a loss in dump() or parseJson() shows separately.
        const auto reparsed = parseJson(QByteArray::fromStdString(json.dump()));
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(*reparsed), testCase.value);
    }
}

TEST(ImprovementTargetPreferenceJson, MissingNullAndWrongTypes)
{
    const Json base = legacyPreference();
    // Required keys: one that is missing and one that is null are both refused, with no default
    // filled in.
    for (const char* key : {"id", "name", "execution", "enabled"}) {
        SCOPED_TRACE(key);
        Json missing = base;
        missing.erase(key);
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(missing), std::nullopt);
        Json null = base;
        null[key] = nullptr;
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(null), std::nullopt);
    }
    // Optional keys: a null reads as absent and does not make the entry fail.
    for (const char* key : {"hidden", "legacyClaudePath"}) {
        SCOPED_TRACE(key);
        Json null = base;
        null[key] = nullptr;
        const auto read = decodeJson<ImprovementTargetPreference>(null);
        ASSERT_TRUE(read);
        auto expected = legacyPreference();
        // The base entry has no hidden flag, so a null there changes nothing. Its legacy path was
        // set and must become absent.
        if (std::string(key) == "legacyClaudePath") {
            expected.legacyClaudePath = std::nullopt;
        }
        EXPECT_EQ(read, expected);
    }
    // Values of a wrong type or form. The text given as "id" is one digit short, 35 characters
    // instead of 36, and the numbers 0 and 1 do not stand in for false and true. A wrong type is
    // refused for optional keys too, unlike a null.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"id", Json(1)},
        {"id", Json("C0000000-0000-0000-0000-00000000000")},
        {"name", Json(1)},
        {"name", Json::array({"Codex"})},
        {"execution", Json("quirn")},
        {"execution", Json::object()},
        {"enabled", Json(1)},
        {"enabled", Json("true")},
        {"hidden", Json(0)},
        {"hidden", Json("false")},
        {"legacyClaudePath", Json(false)},
    };
    for (const auto& [key, value] : wrong) {
        SCOPED_TRACE(std::string(key) + " " + value.dump());
        Json json = base;
        json[key] = value;
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(json), std::nullopt);
        // The direct conversion reports the same failure by throwing, while decodeJson turns it
        // into nullopt. Code that calls get() must be ready to catch.
        EXPECT_THROW((void)json.get<ImprovementTargetPreference>(), nlohmann::json::exception);
    }
    for (const Json& value : {Json(nullptr), Json::array(), Json("target")}) {
        EXPECT_EQ(decodeJson<ImprovementTargetPreference>(value), std::nullopt) << value.dump();
    }
}

TEST(ImprovementTargetPreferenceJson, UnknownKeysAreIgnored)
{
    // Extra keys are added at the top level and inside "execution", and the result must equal the
    // entry without them.
    Json json = codexPreference();
    json["isPrimary"] = true;
    json["configuration"] = Json::object();
    json["execution"]["future"] = 1;
    EXPECT_EQ(decodeJson<ImprovementTargetPreference>(json), codexPreference());
}

TEST(ImprovementTargetMetadataJson, RoundTripsAndRefusals)
{
    // The JSON is compared whole. An absent name must therefore write no key, a null under "name"
    // would fail, and an empty name is written as an empty text.
    const std::vector<std::pair<ImprovementTargetMetadata, Json>> cases = {
        {ImprovementTargetMetadata{}, Json{{"enabled", true}, {"hidden", false}}},
        {ImprovementTargetMetadata{QStringLiteral("Claude"), false, true},
         Json{{"name", "Claude"}, {"enabled", false}, {"hidden", true}}},
        {ImprovementTargetMetadata{QString(), true, true}, Json{{"name", ""}, {"enabled", true}, {"hidden", true}}},
    };
    for (const auto& [value, json] : cases) {
        SCOPED_TRACE(json.dump());
        EXPECT_EQ(Json(value), json);
        EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(json), value);
    }

    const Json base = Json{{"name", "Claude"}, {"enabled", true}, {"hidden", false}};
    Json nullName = base;
    // A null name reads as absent, like the optional keys of a stored entry.
    nullName["name"] = nullptr;
    EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(nullName), (ImprovementTargetMetadata{std::nullopt, true, false}));
    Json unknown = base;
    unknown["id"] = "x";
    EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(unknown),
              (ImprovementTargetMetadata{QStringLiteral("Claude"), true, false}));

    // Both flags are required here. In ImprovementTargetPreference the hidden flag is optional, so
    // the two types cannot share one reading rule.
    for (const char* key : {"enabled", "hidden"}) {
        SCOPED_TRACE(key);
        Json missing = base;
        missing.erase(key);
        EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(missing), std::nullopt);
        Json null = base;
        null[key] = nullptr;
        EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(null), std::nullopt);
        Json number = base;
        number[key] = 1;
        EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(number), std::nullopt);
    }
    Json numberName = base;
    numberName["name"] = 5;
    EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(numberName), std::nullopt);
    for (const Json& value : {Json(nullptr), Json::array(), Json("Claude"), Json(true)}) {
        EXPECT_EQ(decodeJson<ImprovementTargetMetadata>(value), std::nullopt) << value.dump();
    }
}

TEST(ImprovementTargetMetadata, DefaultIsTheAbsentEntry)
{
    // A value built without arguments has no name, is enabled and is not hidden. The first JSON
    // case above relies on these defaults.
    const ImprovementTargetMetadata metadata;
    EXPECT_EQ(metadata.name, std::nullopt);
    EXPECT_TRUE(metadata.enabled);
    EXPECT_FALSE(metadata.hidden);
}

// ---- acceptance of a stored entry ------------------------------------------------------

struct ValidityCase {
    const char* name;
    // Edits the copy it is given in place.
    std::function<void(ImprovementTargetPreference&)> change;
    bool valid;
};

// Each case starts from its own copy of base, so changes do not add up. The base must itself be
// valid, or a case that expects false would pass for the wrong reason.
void expectValidity(const ImprovementTargetPreference& base, const std::vector<ValidityCase>& cases)
{
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto preference = base;
        testCase.change(preference);
        EXPECT_EQ(preference.isValid(), testCase.valid);
    }
}

TEST(ImprovementTargetPreferenceValidity, Baselines)
{
    // The tables below rest on these two answers: only from a valid start does a refusal point to
    // the change that was made.
    EXPECT_TRUE(legacyPreference().isValid());
    EXPECT_TRUE(codexPreference().isValid());
}

TEST(ImprovementTargetPreferenceValidity, Name)
{
    using P = ImprovementTargetPreference;
    // The limit is 512 UTF-8 bytes, inclusive, and not a number of characters. 256 two-byte
    // characters make 512 and pass. 255 of them and one three-byte character are also 256
    // characters, but make 513 bytes and fail.
    const std::vector<ValidityCase> cases = {
        {"512 bytes of 2-byte text", [](P& p) { p.name = repeated(u"é", 256); }, true},
        {"512 bytes of 4-byte text", [](P& p) { p.name = repeated(u"😀", 128); }, true},
        {"512 bytes mixed", [](P& p) { p.name = textOfBytes(512); }, true},
        {"513 bytes", [](P& p) { p.name = textOfBytes(513); }, false},
        {"257 two-byte characters", [](P& p) { p.name = repeated(u"é", 257); }, false},
        {"510 bytes and a 3-byte character", [](P& p) { p.name = repeated(u"é", 255) + QStringLiteral("€"); }, false},
        {"empty", [](P& p) { p.name.clear(); }, false},
        {"blank is not empty", [](P& p) { p.name = QStringLiteral(" "); }, true},
        {"NUL", [](P& p) { p.name = QStringLiteral("Co") + kNul + QStringLiteral("dex"); }, false},
        {"only NUL", [](P& p) { p.name = kNul; }, false},
    };
    // The name rule does not depend on the backend, so one table runs against both baselines.
    expectValidity(legacyPreference(), cases);
    expectValidity(codexPreference(), cases);
}

TEST(ImprovementTargetPreferenceValidity, LegacyTarget)
{
    using P = ImprovementTargetPreference;
    // The legacy path may have 4,096 UTF-8 bytes, inclusive: textOfBytes(4'096) is 1,024 four-byte
    // characters, and the next size adds a single "a".
    expectValidity(legacyPreference(), {
        {"no legacy path", [](P& p) { p.legacyClaudePath = std::nullopt; }, false},
        {"empty legacy path", [](P& p) { p.legacyClaudePath = QString(); }, true},
        {"4,096 bytes", [](P& p) { p.legacyClaudePath = textOfBytes(4'096); }, true},
        {"4,097 bytes", [](P& p) { p.legacyClaudePath = textOfBytes(4'097); }, false},
        {"NUL", [](P& p) { p.legacyClaudePath = QStringLiteral("/usr/bin/") + kNul; }, false},
        // A model selection only fits the runtime backend.
        {"explicit selection",
         [](P& p) {
             // Model and selection agree here, so the pair is consistent and the refusal comes
             // from the legacy backend alone.
             p.execution.model = QStringLiteral("sonnet");
             p.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("sonnet"));
         },
         false},
        {"native default selection",
         [](P& p) { p.execution.modelSelection = ImprovementModelSelection::nativeDefault(); }, false},
        // Without a selection, "agy" and "grok" do not fit.
        {"agy without selection", [](P& p) { p.execution.cli = QStringLiteral("agy"); }, false},
        // The tool list is the runtime's rule, not the legacy call's.
        {"any other tool", [](P& p) { p.execution.cli = QStringLiteral("gemini"); }, true},
        {"a stored model is not checked", [](P& p) { p.execution.model = QString(); }, true},
    });
}

TEST(ImprovementTargetPreferenceValidity, RuntimeTarget)
{
    using P = ImprovementTargetPreference;
    // Builds the change for one tool name, so the native default cases differ only in the tool.
    // The lambda keeps the pointer and not the text, so callers must pass a string that outlives
    // the case list, such as a literal.
    const auto nativeDefault = [](const char* cli) {
        return [cli](P& p) {
            p.execution.cli = QString::fromUtf8(cli);
            p.execution.model.clear();
            p.execution.modelSelection = ImprovementModelSelection::nativeDefault();
        };
    };
    // Tool names are compared with case: "codex" passes and "Codex" does not. An explicit
    // selection must repeat the model text, and the native default is accepted for "agy" and
    // "grok" but refused for "codex".
    expectValidity(codexPreference(), {
        {"legacy path present", [](P& p) { p.legacyClaudePath = QStringLiteral("/usr/bin/claude"); }, false},
        {"legacy path empty is present", [](P& p) { p.legacyClaudePath = QString(); }, false},
        {"cli gemini", [](P& p) { p.execution.cli = QStringLiteral("gemini"); }, false},
        {"cli Codex", [](P& p) { p.execution.cli = QStringLiteral("Codex"); }, false},
        {"cli empty", [](P& p) { p.execution.cli.clear(); }, false},
        {"cli claude", [](P& p) { p.execution.cli = QStringLiteral("claude"); }, true},
        {"explicit equal to model",
         [](P& p) { p.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("gpt-5")); },
         true},
        {"explicit other than model",
         [](P& p) { p.execution.modelSelection = ImprovementModelSelection::explicitModel(QStringLiteral("o3")); },
         false},
        {"native default for codex", nativeDefault("codex"), false},
        {"native default for agy", nativeDefault("agy"), true},
        {"native default for grok", nativeDefault("grok"), true},
        {"agy without selection",
         [](P& p) {
             // Apart from the absent selection this equals the accepted native default case for
             // "agy", so the selection alone decides.
             p.execution.cli = QStringLiteral("agy");
             p.execution.model.clear();
         },
         false},
        {"no model", [](P& p) { p.execution.model.clear(); }, false},
        {"blank model", [](P& p) { p.execution.model = QStringLiteral(" \n"); }, false},
        {"model of 256 bytes", [](P& p) { p.execution.model = textOfBytes(256); }, true},
        {"model of 257 bytes", [](P& p) { p.execution.model = textOfBytes(257); }, false},
        {"model with NUL", [](P& p) { p.execution.model = QStringLiteral("gpt") + kNul; }, false},
        {"execution mode and runtime are not checked",
         [](P& p) {
             // The mode is free text and isValid() does not look at it, so a valid entry says
             // nothing about whether its mode is known.
             p.execution.executionMode = QStringLiteral("sandboxed");
             p.execution.runtime = ImprovementExecutionSettings::Runtime::External;
         },
         true},
        {"enabled and hidden are not checked",
         [](P& p) {
             // Validity is about the form of the entry. A disabled or hidden one must stay valid,
             // or it would make the whole settings document invalid.
             p.enabled = false;
             p.hidden = true;
         },
         true},
    });
}

TEST(ImprovementTargetPreferenceValidity, Paths)
{
    using P = ImprovementTargetPreference;
    // The executable, native and project paths follow one rule: at most 4,096 UTF-8 bytes and no
    // NUL. An empty executable or native path passes, unlike an empty name. Nothing asks for an
    // absolute or existing path, as a text made of emoji is accepted.
    const std::vector<ValidityCase> cases = {
        {"empty executable path", [](P& p) { p.execution.executablePath.clear(); }, true},
        {"executable path 4,096 bytes", [](P& p) { p.execution.executablePath = textOfBytes(4'096); }, true},
        {"executable path 4,097 bytes", [](P& p) { p.execution.executablePath = textOfBytes(4'097); }, false},
        {"executable path ASCII 4,097", [](P& p) { p.execution.executablePath = QString(4'097, u'a'); }, false},
        {"executable path NUL", [](P& p) { p.execution.executablePath = kNul; }, false},
        {"native path absent", [](P& p) { p.execution.nativeExecutablePath = std::nullopt; }, true},
        {"native path empty", [](P& p) { p.execution.nativeExecutablePath = QString(); }, true},
        {"native path 4,096 bytes", [](P& p) { p.execution.nativeExecutablePath = textOfBytes(4'096); }, true},
        {"native path 4,097 bytes", [](P& p) { p.execution.nativeExecutablePath = textOfBytes(4'097); }, false},
        {"native path NUL",
         [](P& p) { p.execution.nativeExecutablePath = QStringLiteral("/usr/bin/codex") + kNul; }, false},
        {"project absent", [](P& p) { p.execution.projectDirectory = std::nullopt; }, true},
        {"project 4,096 bytes", [](P& p) { p.execution.projectDirectory = textOfBytes(4'096); }, true},
        {"project 4,097 bytes", [](P& p) { p.execution.projectDirectory = textOfBytes(4'097); }, false},
        {"project NUL", [](P& p) { p.execution.projectDirectory = kNul + QStringLiteral("/home"); }, false},
    };
    // The path limits hold for both backends, so both baselines must give the same answers.
    expectValidity(legacyPreference(), cases);
    expectValidity(codexPreference(), cases);
}

TEST(ImprovementTargetMetadataValidity, Name)
{
    // An absent name is accepted while an empty one is refused, so a caller that clears a name
    // must reset the optional and not store an empty text. Otherwise the rule is that of a stored
    // entry: 170 * 3 + 2 = 512 bytes pass and 171 * 3 = 513 do not.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {std::nullopt, true},
        {QString(), false},
        {QStringLiteral(" "), true},
        {repeated(u"€", 170) + QStringLiteral("ab"), true},  // 512 bytes
        {repeated(u"€", 171), false},                        // 513 bytes
        {textOfBytes(512), true},
        {textOfBytes(513), false},
        {QStringLiteral("Claude") + kNul, false},
    };
    for (const auto& [name, valid] : cases) {
        // Long names are cut to 20 characters to keep the trace short, so several cases can look
        // alike in it.
        SCOPED_TRACE(name ? name->left(20).toStdString() : std::string("absent"));
        for (const bool flag : {false, true}) {
            // Runs with the flags as false and true, then as true and false. The answer must not
            // change, since only the name is checked.
            const ImprovementTargetMetadata metadata{name, flag, !flag};
            EXPECT_EQ(metadata.isValid(), valid);
        }
    }
}

// ---- acceptance of a document's targets --------------------------------------------------

AppSettings settingsWithTargets(qsizetype count)
{
    AppSettings settings;
    // Creates the list even for a count of 0, so an empty list is tested apart from the absent
    // list of a plain AppSettings.
    settings.improvementTargets = QList<ImprovementTargetPreference>();
    for (qsizetype index = 0; index < count; ++index) {
        auto target = codexPreference();
        // Tags start at 100, so 13 entries use 100 to 112. That keeps them clear of uuid(7), which
        // the rules below use as the primary identity.
        target.id = uuid(std::uint8_t(100 + index));
        settings.improvementTargets->append(target);
    }
    return settings;
}

TEST(AppSettingsTargets, AtMostTwelveEntries)
{
    EXPECT_TRUE(AppSettings().hasValidImprovementTargets());
    EXPECT_TRUE(settingsWithTargets(0).hasValidImprovementTargets());
    EXPECT_TRUE(settingsWithTargets(1).hasValidImprovementTargets());
    // Twelve is still allowed. The entries are valid and distinct, so with thirteen only the count
    // can cause the refusal.
    EXPECT_TRUE(settingsWithTargets(12).hasValidImprovementTargets());
    EXPECT_FALSE(settingsWithTargets(13).hasValidImprovementTargets());
}

TEST(AppSettingsTargets, Rules)
{
    // Each change breaks a rule in settings that hold three valid entries. The changes start from
    // fresh settings, so no case depends on the one before.
    const std::vector<std::pair<const char*, std::function<void(AppSettings&)>>> invalid = {
        {"repeated identity", [](AppSettings& s) { (*s.improvementTargets)[1].id = (*s.improvementTargets)[0].id; }},
        {"the default identity",
         [](AppSettings& s) { (*s.improvementTargets)[0].id = ImprovementTarget::defaultID(); }},
        {"the primary identity",
         [](AppSettings& s) {
             // No other entry uses uuid(7), so the refusal comes only from the primary and the
             // third entry sharing it.
             s.primaryImprovementTargetID = uuid(7);
             (*s.improvementTargets)[2].id = uuid(7);
         }},
        {"an invalid entry", [](AppSettings& s) { (*s.improvementTargets)[2].name.clear(); }},
        {"invalid metadata", [](AppSettings& s) { s.primaryImprovementTargetMetadata = {QString(), true, false}; }},
        {"invalid top-level selection",
         [](AppSettings& s) {
             // The entries in the list stay valid. The fault is in the settings of the primary
             // target, where a legacy backend carries a model selection.
             s.improvementExecution = legacyExecution();
             s.improvementExecution->modelSelection = ImprovementModelSelection::nativeDefault();
         }},
        {"removed without identity", [](AppSettings& s) { s.primaryImprovementTargetRemoved = true; }},
        {"removed with execution",
         [](AppSettings& s) {
             // The identity is set as well, because a removed primary needs one; what is left to
             // refuse is the execution settings kept beside the removal.
             s.primaryImprovementTargetRemoved = true;
             s.primaryImprovementTargetID = uuid(7);
             s.improvementExecution = legacyExecution();
         }},
        {"removed with metadata",
         [](AppSettings& s) {
             // Metadata built without arguments still counts as present, so removing the primary
             // means resetting this optional too.
             s.primaryImprovementTargetRemoved = true;
             s.primaryImprovementTargetID = uuid(7);
             s.primaryImprovementTargetMetadata = ImprovementTargetMetadata{};
         }},
    };
    for (const auto& [name, change] : invalid) {
        SCOPED_TRACE(name);
        auto settings = settingsWithTargets(3);
        change(settings);
        EXPECT_FALSE(settings.hasValidImprovementTargets());
    }

    // Close neighbours of the refused cases, which show that the rules do not reject more than
    // they should.
    const std::vector<std::pair<const char*, std::function<void(AppSettings&)>>> valid = {
        {"the default identity once another is primary",
         [](AppSettings& s) {
             // The clash is judged against the primary identity in effect. With uuid(7) as
             // primary, the default identity is free for an ordinary entry; without it, the same
             // entry is refused above.
             s.primaryImprovementTargetID = uuid(7);
             (*s.improvementTargets)[0].id = ImprovementTarget::defaultID();
         }},
        {"valid metadata and execution",
         [](AppSettings& s) {
             s.primaryImprovementTargetMetadata = {QStringLiteral("Claude"), false, true};
             s.improvementExecution = quirnExecution(QStringLiteral("claude"), QStringLiteral("sonnet"));
         }},
        {"removed with identity only",
         [](AppSettings& s) {
             // The complete form of a removed primary: the flag and the identity, with neither
             // execution settings nor metadata.
             s.primaryImprovementTargetRemoved = true;
             s.primaryImprovementTargetID = uuid(7);
         }},
        {"not removed without identity", [](AppSettings& s) { s.primaryImprovementTargetRemoved = false; }},
        // Only the model selection of the top-level settings is checked.
        {"top-level paths are not checked",
         [](AppSettings& s) {
             // The same 4,097-byte path would make an entry in the list invalid, so a passing
             // document does not mean that these top-level paths are within the limit.
             s.improvementExecution = legacyExecution();
             s.improvementExecution->executablePath = textOfBytes(4'097);
         }},
    };
    for (const auto& [name, change] : valid) {
        SCOPED_TRACE(name);
        auto settings = settingsWithTargets(3);
        change(settings);
        EXPECT_TRUE(settings.hasValidImprovementTargets());
    }
}

TEST(AppSettingsTargets, EffectivePrimaryIdentity)
{
    // With no stored identity the default one is returned, so callers always get a usable
    // identity.
    AppSettings settings;
    EXPECT_EQ(settings.effectivePrimaryImprovementTargetID(), ImprovementTarget::defaultID());
    settings.primaryImprovementTargetID = uuid(7);
    EXPECT_EQ(settings.effectivePrimaryImprovementTargetID(), uuid(7));
}

// ---- model label -------------------------------------------------------------------

TEST(ImprovementTarget, ModelLabel)
{
    // Expected wherever no model can be shown, so it must differ from every model text in the
    // table.
    const QString name = QStringLiteral("My target");
    struct Case {
        const char* name;
        std::optional<ImprovementExecutionSettings> execution;
        QString label;
    };
    auto legacyWithModel = legacyExecution();
    // A model is set on purpose: legacy settings do not use it for the label, and the target's
    // name is shown.
    legacyWithModel.model = QStringLiteral("sonnet");
    auto nativeDefaultOnClaude = quirnExecution(QStringLiteral("claude"), QStringLiteral("sonnet"),
                                                ImprovementModelSelection::nativeDefault());
    // A native default selection is answered first. Otherwise the model text is shown if it is not
    // blank, has no NUL, has at most 256 UTF-8 bytes and agrees with the selection; "agy" without
    // a selection also falls back to the name. textOfBytes(256) is 64 four-byte characters and is
    // shown whole, and one byte more falls back.
    const std::vector<Case> cases = {
        {"no execution settings", std::nullopt, name},
        {"legacy with a model", legacyWithModel, name},
        {"native default",
         quirnExecution(QStringLiteral("agy"), QString(), ImprovementModelSelection::nativeDefault()),
         QStringLiteral("Native default")},
        // The native default is named before the selection is checked.
        {"native default that does not fit the tool", nativeDefaultOnClaude, QStringLiteral("Native default")},
        {"explicit selection",
         quirnExecution(QStringLiteral("claude"), QStringLiteral("sonnet"),
                        ImprovementModelSelection::explicitModel(QStringLiteral("sonnet"))),
         QStringLiteral("sonnet")},
        {"model without selection", quirnExecution(QStringLiteral("codex"), QStringLiteral("gpt-5")),
         QStringLiteral("gpt-5")},
        {"selection other than model",
         quirnExecution(QStringLiteral("claude"), QStringLiteral("sonnet"),
                        ImprovementModelSelection::explicitModel(QStringLiteral("opus"))),
         name},
        {"agy without selection", quirnExecution(QStringLiteral("agy"), QStringLiteral("x")), name},
        {"blank model", quirnExecution(QStringLiteral("codex"), QStringLiteral("  ")), name},
        {"empty model", quirnExecution(QStringLiteral("codex"), QString()), name},
        {"model of 256 bytes", quirnExecution(QStringLiteral("codex"), textOfBytes(256)), textOfBytes(256)},
        {"model of 257 bytes", quirnExecution(QStringLiteral("codex"), textOfBytes(257)), name},
        {"model with NUL", quirnExecution(QStringLiteral("codex"), QStringLiteral("gpt") + kNul), name},
        // The label does not check the tool name.
        {"unknown tool", quirnExecution(QStringLiteral("gemini"), QStringLiteral("pro")), QStringLiteral("pro")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ImprovementTarget target;
        target.id = uuid(1);
        target.name = name;
        target.configuration.execution = testCase.execution;
        EXPECT_EQ(target.modelLabel(), testCase.label);
    }
}

TEST(ImprovementTarget, EqualityTakesEveryField)
{
    ImprovementTarget target;
    target.id = uuid(1);
    target.name = QStringLiteral("Claude");
    // Changes a copy and compares it with the untouched target, so the cases are independent of
    // each other. A field left out of the comparison makes its line return false.
    const auto differs = [&](auto change) {
        auto other = target;
        change(other);
        return other != target;
    };
    EXPECT_EQ(target, ImprovementTarget{target});
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.id = uuid(2); }));
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.name = QStringLiteral("Codex"); }));
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.configuration.execution = legacyExecution(); }));
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.configuration.settingsProtected = true; }));
    // The flags are flipped and not set to a fixed value, so these cases hold whatever the
    // defaults are.
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.enabled = !t.enabled; }));
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.hidden = !t.hidden; }));
    EXPECT_TRUE(differs([](ImprovementTarget& t) { t.isPrimary = !t.isPrimary; }));
}

// ---- phases --------------------------------------------------------------------

PaletteRetainedOutput output(std::uint8_t tag)
{
    PaletteRetainedOutput output;
    output.id = uuid(tag);
    output.targetID = uuid(std::uint8_t(tag + 100));
    output.targetName = QStringLiteral("Claude");
    output.text = QStringLiteral("Improved %1").arg(tag);
    output.completedAt = Date(760'000'000);
    return output;
}

TEST(ImprovementAttemptPhase, LabelsPayloadsAndActivity)
{
    // An empty optional in a case means that the accessor must return nothing for that phase, so
    // each payload is also checked for not leaking into other phases.
    struct Case {
        ImprovementAttemptPhase phase;
        Kind kind;
        QString label;
        std::optional<PaletteRetainedOutput> output;
        std::optional<Date> startedAt;
        std::optional<QString> message;
        bool active;
    };
    // Running and queued count as active, while the other phases here are settled. An incomplete
    // attempt is settled too, although it carries an output just as a complete one does.
    const std::vector<Case> cases = {
        {ImprovementAttemptPhase::running(Date(5)), Kind::Running, QStringLiteral("Running"), {}, Date(5), {}, true},
        {ImprovementAttemptPhase::complete(output(1)), Kind::Complete, QStringLiteral("Complete"), output(1), {}, {},
         false},
        {ImprovementAttemptPhase::incomplete(output(2)), Kind::Incomplete, QStringLiteral("Incomplete"), output(2),
         {}, {}, false},
        {ImprovementAttemptPhase::failed(QStringLiteral("It broke.")), Kind::Failed, QStringLiteral("Failed"), {},
         {}, QStringLiteral("It broke."), false},
        {ImprovementAttemptPhase::queued(), Kind::Queued, QStringLiteral("Queued"), {}, {}, {}, true},
        {ImprovementAttemptPhase::cancelled(), Kind::Cancelled, QStringLiteral("Cancelled"), {}, {}, {}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label.toStdString());
        EXPECT_EQ(testCase.phase.kind(), testCase.kind);
        EXPECT_EQ(testCase.phase.label(), testCase.label);
        EXPECT_EQ(testCase.phase.output(), testCase.output);
        EXPECT_EQ(testCase.phase.startedAt(), testCase.startedAt);
        EXPECT_EQ(testCase.phase.failureMessage(), testCase.message);
        EXPECT_EQ(testCase.phase.isActive(), testCase.active);
    }
    // A phase built without arguments is queued and therefore active, so an attempt whose phase
    // was never set keeps its group active.
    EXPECT_EQ(ImprovementAttemptPhase(), ImprovementAttemptPhase::queued());
}

TEST(ImprovementAttemptPhase, Equality)
{
    // Two phases are equal only when kind and payload both agree. A new start time or failure
    // message alone therefore makes an attempt, and the group around it, unequal.
    EXPECT_EQ(ImprovementAttemptPhase::running(Date(1)), ImprovementAttemptPhase::running(Date(1)));
    EXPECT_NE(ImprovementAttemptPhase::running(Date(1)), ImprovementAttemptPhase::running(Date(2)));
    EXPECT_EQ(ImprovementAttemptPhase::complete(output(1)), ImprovementAttemptPhase::complete(output(1)));
    EXPECT_NE(ImprovementAttemptPhase::complete(output(1)), ImprovementAttemptPhase::complete(output(2)));
    // Same payload, other case.
    EXPECT_NE(ImprovementAttemptPhase::complete(output(1)), ImprovementAttemptPhase::incomplete(output(1)));
    EXPECT_NE(ImprovementAttemptPhase::failed(QStringLiteral("a")), ImprovementAttemptPhase::failed(QString()));
    EXPECT_NE(ImprovementAttemptPhase::queued(), ImprovementAttemptPhase::cancelled());
    EXPECT_EQ(ImprovementAttemptPhase::cancelled(), ImprovementAttemptPhase::cancelled());
}

// ---- groups ----------------------------------------------------------------------

ImprovementJobAttempt attempt(std::uint8_t tag, ImprovementAttemptPhase phase)
{
    ImprovementJobAttempt attempt;
    attempt.id = uuid(tag);
    attempt.target.id = uuid(std::uint8_t(tag + 100));
    attempt.target.name = QStringLiteral("Target %1").arg(tag);
    attempt.phase = std::move(phase);
    return attempt;
}

// The selected id is meant to name an output. It is not checked against the attempts, so tests can
// also pass one that matches nothing.
ImprovementJobGroup group(QList<ImprovementJobAttempt> attempts, std::optional<Uuid> selected = std::nullopt)
{
    ImprovementJobGroup group;
    group.id = uuid(50);
    group.stubID = uuid(51);
    group.source = QStringLiteral("fix teh notes");
    group.attempts = std::move(attempts);
    group.selectedResultID = selected;
    return group;
}

TEST(ImprovementJobGroup, CompleteOutputsInAttemptOrder)
{
    // Attempts 1 and 3 drop out: the first has an output but is incomplete, and the third has
    // none. Outputs 2 and 4 stay in the order of their attempts.
    const auto value = group({attempt(1, ImprovementAttemptPhase::incomplete(output(1))),
                              attempt(2, ImprovementAttemptPhase::complete(output(2))),
                              attempt(3, ImprovementAttemptPhase::failed(QStringLiteral("x"))),
                              attempt(4, ImprovementAttemptPhase::complete(output(4)))});
    EXPECT_EQ(value.completeOutputs(), (QList<PaletteRetainedOutput>{output(2), output(4)}));
    EXPECT_TRUE(group({}).completeOutputs().isEmpty());
}

TEST(ImprovementJobGroup, SelectedOutput)
{
    // Its output can be chosen by name, but is never used as the fallback.
    const auto incomplete1 = attempt(1, ImprovementAttemptPhase::incomplete(output(1)));
    const auto complete2 = attempt(2, ImprovementAttemptPhase::complete(output(2)));
    // The output has id 3 and target id 103. Selecting uuid(103) therefore matches no output id,
    // and the fallback gives output(2).
    const auto complete3 = attempt(3, ImprovementAttemptPhase::complete(output(3)));
    const auto failed4 = attempt(4, ImprovementAttemptPhase::failed(QStringLiteral("x")));
    const auto running5 = attempt(5, ImprovementAttemptPhase::running(Date(1)));

    struct Case {
        const char* name;
        ImprovementJobGroup group;
        std::optional<PaletteRetainedOutput> expected;
    };
    // The result comes in steps. An output whose id equals the selection wins, complete or not;
    // otherwise the first complete output is taken, otherwise nothing. With attempts 1
    // (incomplete) and 2 (complete), selecting uuid(1) gives output(1). A failed or running
    // attempt has no output to match, so selecting uuid(4) falls through to output(3).
    const std::vector<Case> cases = {
        {"selection names an incomplete output", group({incomplete1, complete2}, uuid(1)), output(1)},
        {"selection names the second complete", group({incomplete1, complete2, complete3}, uuid(3)), output(3)},
        {"no selection: first complete", group({incomplete1, complete2, complete3}), output(2)},
        {"no selection, only incomplete", group({incomplete1, failed4}), std::nullopt},
        {"selection matches nothing: first complete", group({incomplete1, complete3}, uuid(99)), output(3)},
        {"selection names a failed attempt", group({failed4, complete3}, uuid(4)), output(3)},
        {"selection names a running attempt", group({running5, incomplete1}, uuid(5)), std::nullopt},
        // The output's id counts, not the attempt's.
        {"selection names an output's target", group({complete2, complete3}, uuid(103)), output(2)},
        {"nothing settled", group({running5}), std::nullopt},
        {"no attempts", group({}, uuid(1)), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(testCase.group.selectedOutput(), testCase.expected);
    }
}

TEST(ImprovementJobGroup, SelectionByOutputIdentity)
{
    // An output whose id differs from its attempt's is found by its own id.
    auto shifted = attempt(1, ImprovementAttemptPhase::incomplete(output(9)));
    // The selection uuid(9) equals the id of the output inside attempt 1, so that output is found
    // although it is incomplete.
    const auto value = group({shifted, attempt(2, ImprovementAttemptPhase::complete(output(2)))}, uuid(9));
    EXPECT_EQ(value.selectedOutput(), output(9));
    // Here uuid(1) is the id of the attempt and of no output, so the selection misses and the
    // first complete output is returned.
    const auto byAttempt = group({shifted, attempt(2, ImprovementAttemptPhase::complete(output(2)))}, uuid(1));
    EXPECT_EQ(byAttempt.selectedOutput(), output(2));
}

TEST(ImprovementJobGroup, IsActive)
{
    // One attempt in each settled phase, so activity seen below can only come from the attempt
    // that is added.
    const auto settled = QList<ImprovementJobAttempt>{
        attempt(1, ImprovementAttemptPhase::complete(output(1))),
        attempt(2, ImprovementAttemptPhase::incomplete(output(2))),
        attempt(3, ImprovementAttemptPhase::failed(QStringLiteral("x"))),
        attempt(4, ImprovementAttemptPhase::cancelled()),
    };
    EXPECT_FALSE(group(settled).isActive());
    // A group without attempts has nothing to wait for.
    EXPECT_FALSE(group({}).isActive());

    auto withQueued = settled;
    // The one active attempt stands last here and first in the next case, so a check that looked
    // only at one end of the list would fail one of the two.
    withQueued.append(attempt(5, ImprovementAttemptPhase::queued()));
    EXPECT_TRUE(group(withQueued).isActive());

    auto withRunning = settled;
    withRunning.prepend(attempt(6, ImprovementAttemptPhase::running(Date(1))));
    EXPECT_TRUE(group(withRunning).isActive());
}

TEST(ImprovementJobGroup, EqualityTakesEveryField)
{
    // One queued attempt is needed because some changes below reach into attempts[0].
    const auto base = group({attempt(1, ImprovementAttemptPhase::queued())});
    // Each entry changes one field, also inside the attempt and its target. An empty nudge and a
    // default-built recovery must count as different from the values that group() and attempt()
    // leave in place. A field added to the group needs its own entry, or leaving it out of the
    // comparison goes unnoticed.
    const std::vector<std::function<void(ImprovementJobGroup&)>> changes = {
        [](auto& g) { g.id = uuid(60); },
        [](auto& g) { g.stubID = uuid(60); },
        [](auto& g) { g.source = QStringLiteral("other"); },
        [](auto& g) { g.instruction.name = QStringLiteral("other"); },
        [](auto& g) { g.nudge = QString(); },
        [](auto& g) { g.admittedAt = Date(1); },
        [](auto& g) { g.attempts[0].phase = ImprovementAttemptPhase::cancelled(); },
        [](auto& g) { g.attempts[0].recovery = ImprovementRecovery{}; },
        [](auto& g) { g.attempts[0].target.hidden = true; },
        [](auto& g) { g.selectedResultID = uuid(1); },
        [](auto& g) { g.keptResultID = uuid(1); },
        [](auto& g) { g.cancellationRequested = true; },
        [](auto& g) { g.clipboardWritten = true; },
        [](auto& g) { g.automaticCopyResultID = uuid(1); },
    };
    EXPECT_EQ(base, ImprovementJobGroup{base});
    for (std::size_t index = 0; index < changes.size(); ++index) {
        // The trace gives the zero-based position in the list above, as these cases have no names.
        SCOPED_TRACE(index);
        // A fresh copy for each change, so an earlier difference cannot hide a field that is not
        // compared.
        auto changed = base;
        changes[index](changed);
        EXPECT_NE(changed, base);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
