#pragma once

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/improve/ScrivletError.h"

#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace scrivlet {

// The palette's look, stored under the optional settings key
// "paletteAppearance" as its raw value. An absent setting behaves like
// System. The palettes and colour schemes themselves belong to the UI kit.
enum class PaletteAppearance {
    System,  // "system": follow the desktop
    Dark,    // "dark"
    Light,   // "light"
};

namespace PaletteAppearances {

// Every case, in the order the settings offer them.
inline constexpr std::array<PaletteAppearance, 3> all = {PaletteAppearance::System, PaletteAppearance::Dark,
                                                         PaletteAppearance::Light};

// Exactly "system", "dark" or "light"; nothing for any other text, "Dark"
// included.
std::optional<PaletteAppearance> fromRawValue(QStringView text);
QString rawValue(PaletteAppearance appearance);
// The raw value with its first letter capitalised: "System", "Dark", "Light".
QString title(PaletteAppearance appearance);

} // namespace PaletteAppearances

// A short heads-up message the palette shows before it closes (or, when it
// stays open, before it goes back to its search).
struct PaletteHUD {
    enum class Tone {
        Success,
        Neutral,
        Error,
    };

    Tone tone = Tone::Neutral;
    QString title;
    QString detail;
    bool staysOpen = false;

    bool operator==(const PaletteHUD&) const = default;
};

size_t qHash(const PaletteHUD& hud, size_t seed = 0) noexcept;

// The palette's current mode. Only `hud` carries a payload; two modes are
// equal when they are the same kind and, for `hud`, carry equal messages.
class PaletteMode {
public:
    enum class Kind {
        Hud,         // showing a heads-up message
        Hidden,      // closed
        Search,      // searching saved prompts
        Improve,     // composing an Improve request
        Repository,  // composing a repository question
        Running,     // following a running Improve group
        Result,      // showing a result
    };

    static PaletteMode hud(PaletteHUD message) { return PaletteMode(Kind::Hud, std::move(message)); }
    static PaletteMode hidden() { return PaletteMode(Kind::Hidden); }
    static PaletteMode search() { return PaletteMode(Kind::Search); }
    static PaletteMode improve() { return PaletteMode(Kind::Improve); }
    static PaletteMode repository() { return PaletteMode(Kind::Repository); }
    static PaletteMode running() { return PaletteMode(Kind::Running); }
    static PaletteMode result() { return PaletteMode(Kind::Result); }

    Kind kind() const { return kind_; }
    // The message of a `hud` mode; none for every other kind.
    const std::optional<PaletteHUD>& hudMessage() const { return hud_; }

    bool operator==(const PaletteMode&) const = default;

private:
    explicit PaletteMode(Kind kind, std::optional<PaletteHUD> hud = std::nullopt) : kind_(kind), hud_(std::move(hud)) {}

    Kind kind_;
    std::optional<PaletteHUD> hud_;
};

size_t qHash(const PaletteMode& mode, size_t seed = 0) noexcept;

// The sections of the Settings window. The raw value is also the section's
// identity and its sidebar title.
enum class PaletteSettingsSection {
    Instructions,  // "Instructions"
    Providers,     // "Providers"
    SavedPrompts,  // "Saved Prompts"
    History,       // "History"
    General,       // "General"
};

namespace PaletteSettingsSections {

// Every section, in sidebar order.
inline constexpr std::array<PaletteSettingsSection, 5> all = {
    PaletteSettingsSection::Instructions, PaletteSettingsSection::Providers, PaletteSettingsSection::SavedPrompts,
    PaletteSettingsSection::History, PaletteSettingsSection::General};

// Exactly one of the five raw values, case and space included: "Saved
// Prompts" gives savedPrompts; "saved prompts", "SavedPrompts" and
// "savedPrompts" give nothing.
std::optional<PaletteSettingsSection> fromRawValue(QStringView text);
QString rawValue(PaletteSettingsSection section);
// The same text as rawValue: a section's identity.
QString id(PaletteSettingsSection section);

} // namespace PaletteSettingsSections

// Which Settings section to show, and the agent problem to put in front of the
// user there. One instance for the whole run, shared by the application shell
// and the Settings window. Main thread only.
//
// Assigning a value equal to the current one stores nothing new and notifies
// no one; a different value notifies that property's signal once. To open
// Providers for an agent problem, call showAgentRecovery.
class PaletteSettingsNavigation final : public QObject {
    Q_OBJECT

public:
    explicit PaletteSettingsNavigation(QObject* parent = nullptr);

    PaletteSettingsSection section() const;  // starts at instructions
    void setSection(PaletteSettingsSection section);

    const std::optional<ImprovementRecovery>& agentRecovery() const;  // starts absent
    void setAgentRecovery(std::optional<ImprovementRecovery> recovery);
    // Assigns the recovery, then the Providers section, then asks the window
    // to bring the recovery into view, every time: the user may have
    // scrolled away from the same recovery since it was last shown.
    void showAgentRecovery(const ImprovementRecovery& recovery);
    // Whether a recovery is still to be brought into view: true once after
    // each showAgentRecovery, for the window that takes the request, also one
    // made only after it was asked.
    bool takeAgentRecoveryReveal();

Q_SIGNALS:
    void sectionChanged();
    void agentRecoveryChanged();
    void agentRecoveryShown();

private:
    PaletteSettingsSection section_ = PaletteSettingsSection::Instructions;
    std::optional<ImprovementRecovery> agentRecovery_;
    bool agentRecoveryRevealPending_ = false;
};

// One row of the palette's saved-prompt search. A saved prompt gives one row
// for each slot that pins one of its revisions, and one for its latest
// revision when no slot pins that, so rows are told apart by rowIdentity(),
// never by id.
struct PaletteSavedPrompt {
    Uuid id;  // the saved prompt (recipe)
    Uuid revisionID;
    QString name;
    std::optional<QString> topic = {};
    QString preview;  // the first 100 characters, each line feed replaced by a space
    std::optional<RecipeSlotBinding> binding = {};  // the slot pin of this revision
    double score = 0;                               // the search score (SearchRanking)

    // The binding's slot; none when the row is not pinned.
    std::optional<RecipeSlot> slot() const;

    // "<id>:<revisionID>:<binding id>" in upper-case UUID text, the last part
    // being "unpinned" for a row without a binding.
    QString rowIdentity() const;

    bool operator==(const PaletteSavedPrompt&) const = default;
};

} // namespace scrivlet

namespace nlohmann {

// The raw value as a JSON string. Reading any other text, or a value that is
// not a string, throws, which makes the settings document unreadable.
template <>
struct adl_serializer<scrivlet::PaletteAppearance> {
    static void to_json(json& target, scrivlet::PaletteAppearance value);
    static void from_json(const json& source, scrivlet::PaletteAppearance& value);
};

} // namespace nlohmann
