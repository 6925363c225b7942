/*
 * Stores application settings as one JSON object, reads them back and reports which fields differ
 * between two copies. rawValue holds the stored name of each key, and the settings serialisers
 * reach it through key(), so a name is spelled in one place. kAllKeys drives both the search by
 * name and changedFields. A new setting therefore needs an entry in kAllKeys and in rawValue, a
 * case in changedFields, and a line in to_json and in from_json. Helpers for lists and maps keep
 * an absent value distinct from an empty one.
 */
#include "models/settings/AppSettings.h"

#include <string>
#include <utility>

// The settings document's JSON coding. The executable resolution declared on
// AppSettings is in ExecutableReference.cpp, the target rules in
// ImprovementTarget.cpp.
namespace scrivlet {

namespace {

using Key = AppSettings::CodingKeys;

// The array length comes from kCodingKeyCount. One entry too many does not compile, but one too
// few does: the last slot then holds the enumerator of value 0, and the forgotten key is skipped
// by codingKey and changedFields.
constexpr std::array<Key, AppSettings::kCodingKeyCount> kAllKeys = {
    Key::Instructions,
    Key::DefaultInstructionID,
    Key::GlobalHotkey,
    Key::LauncherShortcut,
    Key::LauncherAutomaticPasteEnabled,
    Key::PromptUsage,
    Key::ClaudeCodeCLIPath,
    Key::LaunchAtLogin,
    Key::PendingDraft,
    Key::ImprovementExecution,
    Key::PaletteAppearance,
    Key::PromptReadyNotificationsEnabled,
    Key::PromptReadySoundEnabled,
    Key::ImprovementTargets,
    Key::LastPaletteResult,
    Key::PrimaryImprovementTargetID,
    Key::SelectedImprovementTargetID,
    Key::PrimaryImprovementTargetMetadata,
    Key::PrimaryImprovementTargetRemoved,
    Key::ImprovementSetupStatus,
    Key::WorkspaceActiveProviderID,
    Key::WorkspaceTaskDefaults,
    Key::WorkspaceTaskAutoApply,
    Key::WorkspaceAddedProviderIDs,
    Key::WorkspaceBlindTests,
};

// Makes an owned string of the name, usable as a subscript when writing and as the argument of
// at() when reading.
std::string key(Key codingKey)
{
    return std::string(AppSettings::rawValue(codingKey));
}

// Arrays and dictionaries are read here rather than through nlohmann's own
// container conversions, so every element goes through our serialisers and a
// bad one throws.
template <class T>
QList<T> readSettingsList(const nlohmann::json& value, std::string_view expected)
{
    // Null is refused here like any other kind that is not an array; an empty array gives an empty
    // list. expected only names the wanted shape for the error.
    if (!value.is_array()) {
        jsondetail::throwTypeError(value, expected);
    }
    QList<T> list;
    list.reserve(qsizetype(value.size()));
    for (const auto& element : value) {
        list.append(readValue<T>(element));
    }
    return list;
}

// A missing key and an explicit null both give nullopt, while [] gives a list that is present and
// empty. A value of another kind throws.
template <class T>
std::optional<QList<T>> readOptionalList(const nlohmann::json& object, std::string_view name,
                                         std::string_view expected)
{
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return readSettingsList<T>(*found, expected);
}

template <class T>
std::optional<QMap<QString, T>> readOptionalMap(const nlohmann::json& object, std::string_view name,
                                                std::string_view expected)
{
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    // Tested before the loop because items() also accepts arrays and would hand out their indices
    // as keys. {} gives a present, empty map, while a missing key or null has already given
    // nullopt.
    if (!found->is_object()) {
        jsondetail::throwTypeError(*found, expected);
    }
    QMap<QString, T> map;
    for (const auto& item : found->items()) {
        map.insert(readJsonText(item.key()), readValue<T>(item.value()));
    }
    return map;
}

// Each push_back converts its element through that type's to_json. Starting from an explicit array
// makes an empty list [] rather than null.
template <class T>
nlohmann::json writeList(const QList<T>& list)
{
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : list) {
        array.push_back(element);
    }
    return array;
}

// nullopt writes no key and an empty list writes [], which readOptionalList turns back into the
// same two states.
template <class T>
void writeOptionalList(nlohmann::json& object, std::string_view name, const std::optional<QList<T>>& list)
{
    if (list) {
        object[std::string(name)] = writeList(*list);
    }
}

// As with lists, nullopt leaves the key out. The object is created before the loop so that an
// empty map is stored as {} and not as null.
template <class T>
void writeOptionalMap(nlohmann::json& object, std::string_view name, const std::optional<QMap<QString, T>>& map)
{
    if (!map) {
        return;
    }
    nlohmann::json written = nlohmann::json::object();
    // An iterator is used because a range-based for over a QMap yields only the values, and the
    // keys are needed too.
    for (auto entry = map->cbegin(); entry != map->cend(); ++entry) {
        written[entry.key().toStdString()] = entry.value();
    }
    object[std::string(name)] = std::move(written);
}

} // namespace

namespace ImprovementSetupStatuses {

// Matches whole words and case: "skipped" is found, "Skipped" gives nullopt, which from_json turns
// into an error.
std::optional<ImprovementSetupStatus> fromRawValue(QStringView text)
{
    if (text == u"pending") {
        return ImprovementSetupStatus::Pending;
    }
    if (text == u"skipped") {
        return ImprovementSetupStatus::Skipped;
    }
    if (text == u"completed") {
        return ImprovementSetupStatus::Completed;
    }
    return std::nullopt;
}

// Must return the words fromRawValue accepts, or a status written by to_json could not be read
// again.
QString rawValue(ImprovementSetupStatus status)
{
    switch (status) {
    case ImprovementSetupStatus::Pending:
        return QStringLiteral("pending");
    case ImprovementSetupStatus::Skipped:
        return QStringLiteral("skipped");
    case ImprovementSetupStatus::Completed:
        return QStringLiteral("completed");
    }
    // Reached only for a value that is none of the enumerators. With no default case, a compiler
    // can warn about an enumerator added without a word.
    return {};
}

} // namespace ImprovementSetupStatuses

const std::array<AppSettings::CodingKeys, AppSettings::kCodingKeyCount>& AppSettings::allCodingKeys()
{
    return kAllKeys;
}

// These names are the file format. Renaming one makes existing files lose that value: an optional
// setting's old entry is no longer found, and a required one such as launchAtLogin makes decoding
// fail. The views refer to string literals and stay valid.
std::string_view AppSettings::rawValue(CodingKeys codingKey)
{
    switch (codingKey) {
    case Key::Instructions:
        return "instructions";
    case Key::DefaultInstructionID:
        return "defaultInstructionID";
    case Key::GlobalHotkey:
        return "globalHotkey";
    case Key::LauncherShortcut:
        return "launcherShortcut";
    case Key::LauncherAutomaticPasteEnabled:
        return "launcherAutomaticPasteEnabled";
    case Key::PromptUsage:
        return "promptUsage";
    case Key::ClaudeCodeCLIPath:
        return "claudeCodeCLIPath";
    case Key::LaunchAtLogin:
        return "launchAtLogin";
    case Key::PendingDraft:
        return "pendingDraft";
    case Key::ImprovementExecution:
        return "improvementExecution";
    case Key::PaletteAppearance:
        return "paletteAppearance";
    case Key::PromptReadyNotificationsEnabled:
        return "promptReadyNotificationsEnabled";
    case Key::PromptReadySoundEnabled:
        return "promptReadySoundEnabled";
    case Key::ImprovementTargets:
        return "improvementTargets";
    case Key::LastPaletteResult:
        return "lastPaletteResult";
    case Key::PrimaryImprovementTargetID:
        return "primaryImprovementTargetID";
    case Key::SelectedImprovementTargetID:
        return "selectedImprovementTargetID";
    case Key::PrimaryImprovementTargetMetadata:
        return "primaryImprovementTargetMetadata";
    case Key::PrimaryImprovementTargetRemoved:
        return "primaryImprovementTargetRemoved";
    case Key::ImprovementSetupStatus:
        return "improvementSetupStatus";
    // The five workspace keys are stored under names that begin with cockpit, so the enumerator's
    // name cannot be used to look one up: codingKey finds "cockpitTaskDefaults" but not
    // "workspaceTaskDefaults".
    case Key::WorkspaceActiveProviderID:
        return "cockpitActiveProviderID";
    case Key::WorkspaceTaskDefaults:
        return "cockpitTaskDefaults";
    case Key::WorkspaceTaskAutoApply:
        return "cockpitTaskAutoApply";
    case Key::WorkspaceAddedProviderIDs:
        return "cockpitAddedProviderIDs";
    case Key::WorkspaceBlindTests:
        return "cockpitBlindTests";
    }
    return {};
}

// Inverts rawValue by trying each key in turn, so the two cannot disagree. The match is exact, and
// an unknown name gives nullopt.
std::optional<AppSettings::CodingKeys> AppSettings::codingKey(std::string_view text)
{
    for (const Key candidate : kAllKeys) {
        if (rawValue(candidate) == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Collects one flag for each setting whose values differ; equal settings give an empty set. If
// only launchAtLogin goes from false to true, the result is just LaunchAtLogin.
AppSettings::Fields AppSettings::changedFields(const AppSettings& before, const AppSettings& after)
{
    const auto differs = [](Key key, const AppSettings& a, const AppSettings& b) {
        // Optional members are compared as such, so improvementTargets going from nullopt to an
        // empty list counts as a change, just as it changes the stored JSON.
        switch (key) {
        case Key::Instructions:
            return a.instructions != b.instructions;
        case Key::DefaultInstructionID:
            return a.defaultInstructionID != b.defaultInstructionID;
        case Key::GlobalHotkey:
            return a.globalHotkey != b.globalHotkey;
        case Key::LauncherShortcut:
            return a.launcherShortcut != b.launcherShortcut;
        case Key::LauncherAutomaticPasteEnabled:
            return a.launcherAutomaticPasteEnabled != b.launcherAutomaticPasteEnabled;
        case Key::PromptUsage:
            return a.promptUsage != b.promptUsage;
        case Key::ClaudeCodeCLIPath:
            return a.claudeCodeCLIPath != b.claudeCodeCLIPath;
        case Key::LaunchAtLogin:
            return a.launchAtLogin != b.launchAtLogin;
        case Key::PendingDraft:
            return a.pendingDraft != b.pendingDraft;
        case Key::ImprovementExecution:
            return a.improvementExecution != b.improvementExecution;
        case Key::PaletteAppearance:
            return a.paletteAppearance != b.paletteAppearance;
        case Key::PromptReadyNotificationsEnabled:
            return a.promptReadyNotificationsEnabled != b.promptReadyNotificationsEnabled;
        case Key::PromptReadySoundEnabled:
            return a.promptReadySoundEnabled != b.promptReadySoundEnabled;
        case Key::ImprovementTargets:
            return a.improvementTargets != b.improvementTargets;
        case Key::LastPaletteResult:
            return a.lastPaletteResult != b.lastPaletteResult;
        case Key::PrimaryImprovementTargetID:
            return a.primaryImprovementTargetID != b.primaryImprovementTargetID;
        case Key::SelectedImprovementTargetID:
            return a.selectedImprovementTargetID != b.selectedImprovementTargetID;
        case Key::PrimaryImprovementTargetMetadata:
            return a.primaryImprovementTargetMetadata != b.primaryImprovementTargetMetadata;
        case Key::PrimaryImprovementTargetRemoved:
            return a.primaryImprovementTargetRemoved != b.primaryImprovementTargetRemoved;
        case Key::ImprovementSetupStatus:
            return a.improvementSetupStatus != b.improvementSetupStatus;
        case Key::WorkspaceActiveProviderID:
            return a.workspaceActiveProviderID != b.workspaceActiveProviderID;
        case Key::WorkspaceTaskDefaults:
            return a.workspaceTaskDefaults != b.workspaceTaskDefaults;
        case Key::WorkspaceTaskAutoApply:
            return a.workspaceTaskAutoApply != b.workspaceTaskAutoApply;
        case Key::WorkspaceAddedProviderIDs:
            return a.workspaceAddedProviderIDs != b.workspaceAddedProviderIDs;
        case Key::WorkspaceBlindTests:
            return a.workspaceBlindTests != b.workspaceBlindTests;
        }
        // A key without a case counts as changed, so a forgotten one shows up as a needless change
        // and not as a missed one.
        return true;
    };
    Fields changed;
    for (const Key key : kAllKeys) {
        if (differs(key, before, after)) {
            changed |= Fields{key};
        }
    }
    return changed;
}

// Sets only what needs a computed start value; the other members keep the initial values
// AppSettings declares.
AppSettings AppSettings::makeDefault()
{
    AppSettings settings;
    settings.instructions = ImprovementInstruction::seedDefaults();
    // first() must not be called on an empty list. The default is taken from the same list, so it
    // names an instruction that exists in it.
    if (!settings.instructions.isEmpty()) {
        settings.defaultInstructionID = settings.instructions.first().id;
    }
    settings.globalHotkey = HotkeyShortcut::defaultShortcut();
    return settings;
}

// Stores the word instead of the enumeration's number, so reordering the enumerators does not
// change what stored files mean.
void to_json(nlohmann::json& json, ImprovementSetupStatus status)
{
    json = ImprovementSetupStatuses::rawValue(status);
}

void from_json(const nlohmann::json& json, ImprovementSetupStatus& status)
{
    // Never nlohmann's reading of an enumeration as its number.
    const auto found = ImprovementSetupStatuses::fromRawValue(json.get<QString>());
    // An unknown word is an error and not a fallback to Pending; the exception leaves status as it
    // was.
    if (!found) {
        jsondetail::throwTypeError(json, "setup status");
    }
    status = *found;
}

// text and savedAt are written unconditionally because from_json fetches them with at(), which
// throws when they are missing. The other members go through writeOptional and are read with
// readOptional.
void to_json(nlohmann::json& json, const AppSettings::PendingDraft& draft)
{
    json = nlohmann::json::object();
    json["text"] = draft.text;
    writeOptional(json, "cursorLocation", draft.cursorLocation);
    writeOptional(json, "selectedInstructionID", draft.selectedInstructionID);
    json["savedAt"] = draft.savedAt;
    writeOptional(json, "nudge", draft.nudge);
    writeOptional(json, "revisionID", draft.revisionID);
}

void from_json(const nlohmann::json& json, AppSettings::PendingDraft& draft)
{
    // In the order of the fields, so the first bad value is the one reported.
    AppSettings::PendingDraft read;
    read.text = json.at("text").get<QString>();
    read.cursorLocation = readOptional<std::int64_t>(json, "cursorLocation");
    read.selectedInstructionID = readOptional<Uuid>(json, "selectedInstructionID");
    read.savedAt = json.at("savedAt").get<Date>();
    read.nudge = readOptional<QString>(json, "nudge");
    read.revisionID = readOptional<Uuid>(json, "revisionID");
    // Assigned last, so an exception above leaves draft as it was.
    draft = std::move(read);
}

// Instructions, claudeCodeCLIPath and launchAtLogin are set in any case, since from_json requires
// them; an empty instruction list is stored as []. The object starts empty, so it holds only keys
// known here and drops whatever json held before.
void to_json(nlohmann::json& json, const AppSettings& settings)
{
    json = nlohmann::json::object();
    json[key(Key::Instructions)] = writeList(settings.instructions);
    writeOptional(json, key(Key::DefaultInstructionID), settings.defaultInstructionID);
    writeOptional(json, key(Key::GlobalHotkey), settings.globalHotkey);
    writeOptional(json, key(Key::LauncherShortcut), settings.launcherShortcut);
    writeOptional(json, key(Key::LauncherAutomaticPasteEnabled), settings.launcherAutomaticPasteEnabled);
    writeOptional(json, key(Key::PromptUsage), settings.promptUsage);
    json[key(Key::ClaudeCodeCLIPath)] = settings.claudeCodeCLIPath;
    json[key(Key::LaunchAtLogin)] = settings.launchAtLogin;
    writeOptional(json, key(Key::PendingDraft), settings.pendingDraft);
    writeOptional(json, key(Key::ImprovementExecution), settings.improvementExecution);
    writeOptional(json, key(Key::PaletteAppearance), settings.paletteAppearance);
    writeOptional(json, key(Key::PromptReadyNotificationsEnabled), settings.promptReadyNotificationsEnabled);
    writeOptional(json, key(Key::PromptReadySoundEnabled), settings.promptReadySoundEnabled);
    writeOptionalList(json, key(Key::ImprovementTargets), settings.improvementTargets);
    writeOptional(json, key(Key::LastPaletteResult), settings.lastPaletteResult);
    writeOptional(json, key(Key::PrimaryImprovementTargetID), settings.primaryImprovementTargetID);
    writeOptional(json, key(Key::SelectedImprovementTargetID), settings.selectedImprovementTargetID);
    writeOptional(json, key(Key::PrimaryImprovementTargetMetadata), settings.primaryImprovementTargetMetadata);
    writeOptional(json, key(Key::PrimaryImprovementTargetRemoved), settings.primaryImprovementTargetRemoved);
    writeOptional(json, key(Key::ImprovementSetupStatus), settings.improvementSetupStatus);
    writeOptional(json, key(Key::WorkspaceActiveProviderID), settings.workspaceActiveProviderID);
    writeOptionalMap(json, key(Key::WorkspaceTaskDefaults), settings.workspaceTaskDefaults);
    writeOptionalMap(json, key(Key::WorkspaceTaskAutoApply), settings.workspaceTaskAutoApply);
    writeOptionalList(json, key(Key::WorkspaceAddedProviderIDs), settings.workspaceAddedProviderIDs);
    writeOptional(json, key(Key::WorkspaceBlindTests), settings.workspaceBlindTests);
}

// Decodes into a local object and replaces settings only at the end, so one bad value rejects the
// whole document and leaves the caller's settings unchanged. Keys that are not known here are
// ignored.
void from_json(const nlohmann::json& json, AppSettings& settings)
{
    // Key by key in decoding order, so the first bad value is the one reported.
    // at() throws for a missing key and for a document that is no object; the
    // serialisers throw for null and for a value of another kind.
    if (!json.is_object()) {
        jsondetail::throwTypeError(json, "settings object");
    }
    AppSettings read;
    read.instructions = readSettingsList<ImprovementInstruction>(json.at(key(Key::Instructions)), "array of instructions");
    read.defaultInstructionID = readOptional<Uuid>(json, key(Key::DefaultInstructionID));
    read.globalHotkey = readOptional<HotkeyShortcut>(json, key(Key::GlobalHotkey));
    read.launcherShortcut = readOptional<HotkeyShortcut>(json, key(Key::LauncherShortcut));
    read.launcherAutomaticPasteEnabled = readOptional<bool>(json, key(Key::LauncherAutomaticPasteEnabled));
    read.promptUsage = readOptional<PromptUsageSettings>(json, key(Key::PromptUsage));
    read.claudeCodeCLIPath = json.at(key(Key::ClaudeCodeCLIPath)).get<QString>();
    read.launchAtLogin = json.at(key(Key::LaunchAtLogin)).get<bool>();
    read.pendingDraft = readOptional<AppSettings::PendingDraft>(json, key(Key::PendingDraft));
    read.improvementExecution = readOptional<ImprovementExecutionSettings>(json, key(Key::ImprovementExecution));
    read.paletteAppearance = readOptional<PaletteAppearance>(json, key(Key::PaletteAppearance));
    read.promptReadyNotificationsEnabled = readOptional<bool>(json, key(Key::PromptReadyNotificationsEnabled));
    read.promptReadySoundEnabled = readOptional<bool>(json, key(Key::PromptReadySoundEnabled));
    read.improvementTargets = readOptionalList<ImprovementTargetPreference>(json, key(Key::ImprovementTargets),
                                                                            "array of improvement targets");
    read.lastPaletteResult = readOptional<LastResultRecord>(json, key(Key::LastPaletteResult));
    read.primaryImprovementTargetID = readOptional<Uuid>(json, key(Key::PrimaryImprovementTargetID));
    read.selectedImprovementTargetID = readOptional<Uuid>(json, key(Key::SelectedImprovementTargetID));
    read.primaryImprovementTargetMetadata =
        readOptional<ImprovementTargetMetadata>(json, key(Key::PrimaryImprovementTargetMetadata));
    read.primaryImprovementTargetRemoved = readOptional<bool>(json, key(Key::PrimaryImprovementTargetRemoved));
    // Ends in from_json for ImprovementSetupStatus above, so an unknown word fails here.
    read.improvementSetupStatus = readOptional<ImprovementSetupStatus>(json, key(Key::ImprovementSetupStatus));
    read.workspaceActiveProviderID = readOptional<QString>(json, key(Key::WorkspaceActiveProviderID));
    // For example {"a": "b"} gives one entry, {} an empty map, and a missing key or null gives
    // nullopt.
    read.workspaceTaskDefaults =
        readOptionalMap<QString>(json, key(Key::WorkspaceTaskDefaults), "object of provider identifiers");
    read.workspaceTaskAutoApply =
        readOptionalMap<bool>(json, key(Key::WorkspaceTaskAutoApply), "object of Booleans");
    read.workspaceAddedProviderIDs =
        readOptionalList<QString>(json, key(Key::WorkspaceAddedProviderIDs), "array of provider identifiers");
    read.workspaceBlindTests = readOptional<bool>(json, key(Key::WorkspaceBlindTests));
    settings = std::move(read);
}

} // namespace scrivlet
