#pragma once

#include "foundation/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/settings/ExecutableReference.h"
#include "models/settings/HotkeyShortcut.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "models/settings/ImprovementInstruction.h"
#include "models/improve/LastResultRecord.h"
#include "models/palette/PaletteModels.h"
#include "models/prompts/PromptUsageSettings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace scrivlet {

// The two records by which Improve targets are stored in the settings
// document. They are declared here, beside the document, and not with
// ImprovementTarget: a target holds an ImprovementConfiguration, which is
// captured from AppSettings, so the document cannot include the target's
// header. Their rules and JSON coding live with the targets, in
// ImprovementTarget.cpp.

// One added Improve target, an element of "improvementTargets". Identified by
// `id`; equality takes every field.
struct ImprovementTargetPreference {
    static constexpr qsizetype kNameByteLimit = 512;
    static constexpr qsizetype kPathByteLimit = 4'096;

    Uuid id;
    QString name;
    ImprovementExecutionSettings execution;
    bool enabled = true;
    std::optional<bool> hidden = {};  // absent reads as not hidden
    // The Claude Code executable of a target on the legacy direct call.
    std::optional<QString> legacyClaudePath = {};

    // The stored entry may be loaded and written, checked in this order: the
    // name (non-empty, at most 512 UTF-8 bytes, no NUL); the model selection
    // fits the tool; a legacy target has a legacyClaudePath (at most 4,096
    // bytes, no NUL), a runtime target has none (not even ""), names one of
    // "codex", "claude", "agy" and "grok", and asks for the native default or
    // a usable model identifier; executablePath, nativeExecutablePath and
    // projectDirectory at most 4,096 bytes without NUL (the first may be
    // empty, the other two absent). Execution mode, runtime, enabled and
    // hidden are not checked.
    bool isValid() const;

    bool operator==(const ImprovementTargetPreference&) const = default;
};

// The primary target's display overrides, under
// "primaryImprovementTargetMetadata". A document without it treats the
// primary target as this record's defaults: no name, enabled, not hidden.
struct ImprovementTargetMetadata {
    std::optional<QString> name = {};  // absent: the store's default name
    bool enabled = true;
    bool hidden = false;

    // An absent name is valid; a present one must be non-empty, at most 512
    // UTF-8 bytes and free of NUL. The flags are not checked.
    bool isValid() const;

    bool operator==(const ImprovementTargetMetadata&) const = default;
};

// State of the first-run agent setup, stored as its raw text.
enum class ImprovementSetupStatus {
    Pending,    // "pending"
    Skipped,    // "skipped"
    Completed,  // "completed"
};

namespace ImprovementSetupStatuses {

// Exactly one of the three raw texts; nothing for any other.
std::optional<ImprovementSetupStatus> fromRawValue(QStringView text);
QString rawValue(ImprovementSetupStatus status);

} // namespace ImprovementSetupStatuses

// The settings document, settings.json: every preference of the application
// as one value, copied and compared field by field. The settings store holds
// the live copy, and applies the limits and cross-field rules after decoding;
// the record itself has none. The executable resolution lives here as static
// functions, callable from any thread (they block while a lookup runs).
struct AppSettings {
    // So the nested spelling works as well as the plain one.
    using ImprovementSetupStatus = scrivlet::ImprovementSetupStatus;

    // The command palette's unsent draft, kept so it survives a restart. No
    // limits of its own: the palette writes and restores it.
    struct PendingDraft {
        QString text;
        std::optional<std::int64_t> cursorLocation = {};
        std::optional<Uuid> selectedInstructionID = {};
        Date savedAt;
        std::optional<QString> nudge = {};
        std::optional<Uuid> revisionID = {};

        bool operator==(const PendingDraft&) const = default;
    };

    // The document's keys, in the order decoding visits them. Each is named
    // after its field; the five Workspace fields are stored under "cockpit…"
    // texts, every other key is its field's name.
    enum class CodingKeys {
        Instructions,
        DefaultInstructionID,
        GlobalHotkey,
        LauncherShortcut,
        LauncherAutomaticPasteEnabled,
        PromptUsage,
        ClaudeCodeCLIPath,
        LaunchAtLogin,
        PendingDraft,
        ImprovementExecution,
        PaletteAppearance,
        PromptReadyNotificationsEnabled,
        PromptReadySoundEnabled,
        ImprovementTargets,
        LastPaletteResult,
        PrimaryImprovementTargetID,
        SelectedImprovementTargetID,
        PrimaryImprovementTargetMetadata,
        PrimaryImprovementTargetRemoved,
        ImprovementSetupStatus,
        WorkspaceActiveProviderID,
        WorkspaceTaskDefaults,
        WorkspaceTaskAutoApply,
        WorkspaceAddedProviderIDs,
        WorkspaceBlindTests,
    };
    static constexpr qsizetype kCodingKeyCount = 25;

    // Every key in decoding order.
    static const std::array<CodingKeys, kCodingKeyCount>& allCodingKeys();
    // The JSON key text, e.g. "cockpitBlindTests" for WorkspaceBlindTests.
    static std::string_view rawValue(CodingKeys key);
    // The key whose text this is, exactly; nothing for any other text (the
    // field name "workspaceBlindTests" included).
    static std::optional<CodingKeys> codingKey(std::string_view text);

    // A set of the document's fields, named by their keys: what a change
    // touched, or what an observer shows.
    class Fields {
    public:
        constexpr Fields() = default;
        constexpr Fields(std::initializer_list<CodingKeys> keys)
        {
            for (const CodingKeys key : keys) {
                bits_ |= bit(key);
            }
        }
        static constexpr Fields all() { return Fields((std::uint32_t(1) << kCodingKeyCount) - 1); }

        constexpr bool contains(CodingKeys key) const { return (bits_ & bit(key)) != 0; }
        constexpr bool intersects(Fields other) const { return (bits_ & other.bits_) != 0; }
        constexpr bool isEmpty() const { return bits_ == 0; }
        constexpr Fields operator|(Fields other) const { return Fields(bits_ | other.bits_); }
        constexpr Fields& operator|=(Fields other)
        {
            bits_ |= other.bits_;
            return *this;
        }
        constexpr Fields without(Fields other) const { return Fields(bits_ & ~other.bits_); }
        constexpr bool operator==(const Fields&) const = default;

    private:
        constexpr explicit Fields(std::uint32_t bits) : bits_(bits) {}
        static constexpr std::uint32_t bit(CodingKeys key) { return std::uint32_t(1) << unsigned(key); }
        std::uint32_t bits_ = 0;
    };
    // The fields whose values differ between the two documents.
    static Fields changedFields(const AppSettings& before, const AppSettings& after);
    // The fields the Improve targets are built from (SettingsStore's target
    // lists and each target's configuration).
    static constexpr Fields targetFields()
    {
        return {CodingKeys::ClaudeCodeCLIPath,
                CodingKeys::ImprovementExecution,
                CodingKeys::ImprovementTargets,
                CodingKeys::PrimaryImprovementTargetID,
                CodingKeys::PrimaryImprovementTargetMetadata,
                CodingKeys::PrimaryImprovementTargetRemoved,
                CodingKeys::ImprovementSetupStatus};
    }
    // The targets and the one chosen for Improve: what the agent pickers show,
    // and what agent setup's discoveries, consents, connections and
    // connection tests are made from.
    static constexpr Fields targetAndSelectionFields()
    {
        return targetFields() | Fields{CodingKeys::SelectedImprovementTargetID};
    }
    // The palette's unsent draft, saved at every keystroke, and its last
    // result: the palette's own, shown by no other window.
    static constexpr Fields paletteSessionFields() { return {CodingKeys::PendingDraft, CodingKeys::LastPaletteResult}; }

    // At most this many added targets, besides the primary one.
    static constexpr qsizetype kMaximumImprovementTargets = 12;

    QList<ImprovementInstruction> instructions;
    std::optional<Uuid> defaultInstructionID = {};
    std::optional<HotkeyShortcut> globalHotkey = {};
    std::optional<HotkeyShortcut> launcherShortcut = {};
    std::optional<bool> launcherAutomaticPasteEnabled = {};
    std::optional<PromptUsageSettings> promptUsage = {};
    QString claudeCodeCLIPath;  // empty: discover the Claude Code executable
    bool launchAtLogin = false;
    std::optional<PendingDraft> pendingDraft = {};
    std::optional<ImprovementExecutionSettings> improvementExecution = {};  // the primary target's
    std::optional<scrivlet::PaletteAppearance> paletteAppearance = {};
    std::optional<bool> promptReadyNotificationsEnabled = {};
    std::optional<bool> promptReadySoundEnabled = {};
    std::optional<QList<ImprovementTargetPreference>> improvementTargets = {};
    std::optional<Uuid> primaryImprovementTargetID = {};
    std::optional<Uuid> selectedImprovementTargetID = {};
    std::optional<ImprovementTargetMetadata> primaryImprovementTargetMetadata = {};
    std::optional<bool> primaryImprovementTargetRemoved = {};
    std::optional<scrivlet::ImprovementSetupStatus> improvementSetupStatus = {};
    std::optional<LastResultRecord> lastPaletteResult = {};
    std::optional<QString> workspaceActiveProviderID = {};
    std::optional<QMap<QString, QString>> workspaceTaskDefaults = {};  // task kind to provider id
    std::optional<QMap<QString, bool>> workspaceTaskAutoApply = {};    // task kind to switch
    std::optional<QStringList> workspaceAddedProviderIDs = {};
    std::optional<bool> workspaceBlindTests = {};

    bool operator==(const AppSettings&) const = default;

    // The document of a first start: the seeded instructions with the first
    // as default, the default hot key, an empty Claude Code path, launch at
    // login off, everything else unset. The store adds the first-run target
    // identifiers and setup status itself.
    static AppSettings makeDefault();

    // The identity of the primary target: primaryImprovementTargetID, else
    // the fixed default identifier (ImprovementTarget::defaultID()).
    Uuid effectivePrimaryImprovementTargetID() const;

    // The target rules the store applies on load and before each write: at
    // most 12 added targets with pairwise distinct identities, none carrying
    // the primary identity, every entry and the metadata valid, the top-level
    // execution settings absent or with a valid model selection, and, once
    // the primary target is removed, its identifier present while the
    // top-level execution settings and the metadata are absent.
    bool hasValidImprovementTargets() const;

    // `path` trimmed, with a leading "~" expanded to the home folder, cleaned
    // of "." and ".." and resolved through symbolic links, when the result is
    // an absolute path to an existing regular file the current user may
    // execute. Otherwise absent.
    static std::optional<QString> normalizedExecutablePath(const QString& path);

    // The resolved path with the file's modification date and size as they are
    // now; both absent when the file cannot be read. Does not check that the
    // file exists or is executable.
    static ExecutableReference executableIdentity(const QString& path);

    // A non-blank configured path gives `configured` or `invalidConfigured`
    // and nothing else. A blank one gives the first usable candidate, else the
    // lookup's answer when it names one usable path, as `discovered`; else
    // `notFound`.
    static ClaudeExecutableResolution resolveClaudeExecutable(const QString& configuredPath,
                                                              const ClaudeExecutableDiscoveryOptions& options);

    // The same for the agent tool `cli` ("claude" or "codex"; any other is
    // `notFound`), with its own install locations and lookup. With automatic
    // discovery off, a blank configured path is `notFound` without searching.
    static ClaudeExecutableResolution resolveNativeExecutable(const QString& cli, const QString& configuredPath,
                                                              bool allowAutomaticDiscovery);
};

// The raw text; reading any other text or a value that is no string throws.
void to_json(nlohmann::json& json, ImprovementSetupStatus status);
void from_json(const nlohmann::json& json, ImprovementSetupStatus& status);

// "text" and "savedAt" required; the other four left out when unset and read
// as unset when missing or null. cursorLocation is read as an exact whole
// number in any notation (5.0 is 5, 5.5 throws).
void to_json(nlohmann::json& json, const AppSettings::PendingDraft& draft);
void from_json(const nlohmann::json& json, AppSettings::PendingDraft& draft);

// "id", "name", "execution" and "enabled" required; "hidden" and
// "legacyClaudePath" optional. Reading never validates: call isValid().
void to_json(nlohmann::json& json, const ImprovementTargetPreference& preference);
void from_json(const nlohmann::json& json, ImprovementTargetPreference& preference);

// "enabled" and "hidden" required; "name" optional.
void to_json(nlohmann::json& json, const ImprovementTargetMetadata& metadata);
void from_json(const nlohmann::json& json, ImprovementTargetMetadata& metadata);

// The 25 keys. "instructions", "claudeCodeCLIPath" and "launchAtLogin" are
// always written and must be present with a value of their type; every other
// key is written only when set and reads as unset when missing or null. The
// first value that does not fit throws a nlohmann::json exception (or decodeJson
// gives nothing) and rejects the whole document; nothing is defaulted or
// repaired. Keys not among the 25 are ignored; the store keeps them.
// Nothing is validated here: limits and rules are the store's.
void to_json(nlohmann::json& json, const AppSettings& settings);
void from_json(const nlohmann::json& json, AppSettings& settings);

} // namespace scrivlet
