/*
 * Gives the palette's enums their stored and shown texts, hashes its mode values, and holds the
 * navigation state of the Settings window. Reading a text goes through the same rawValue that
 * writes it, so both directions share one spelling. Navigation changes pass through one helper
 * that compares, stores and then signals, while showing an agent recovery adds a pending flag that
 * the window takes once.
 */
#include "models/palette/PaletteModels.h"

#include "foundation/MainThread.h"

#include <string>
#include <utility>

namespace scrivlet {

namespace {

// Stores `value` and notifies only when it differs from the current one.
template <class T, class Signal>
void assignNavigation(PaletteSettingsNavigation* navigation, T& field, T value, Signal signal)
{
    // The thread check comes first, so it also runs when the value is unchanged.
    requireMainThread();
    if (field == value) {
        return;
    }
    // The field is stored before the signal, so a directly connected slot reads the new value; a
    // slot that sets the same value again stops at the comparison above.
    field = std::move(value);
    Q_EMIT(navigation->*signal)();
}

} // namespace

namespace PaletteAppearances {

std::optional<PaletteAppearance> fromRawValue(QStringView text)
{
    // Only cases listed in `all` can be read back, so a new case must be added there as well as to
    // rawValue.
    for (const auto appearance : all) {
        if (text == rawValue(appearance)) {
            return appearance;
        }
    }
    return std::nullopt;
}

QString rawValue(PaletteAppearance appearance)
{
    switch (appearance) {
    case PaletteAppearance::System:
        return QStringLiteral("system");
    case PaletteAppearance::Dark:
        return QStringLiteral("dark");
    case PaletteAppearance::Light:
        return QStringLiteral("light");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

QString title(PaletteAppearance appearance)
{
    switch (appearance) {
    case PaletteAppearance::System:
        return QStringLiteral("System");
    case PaletteAppearance::Dark:
        return QStringLiteral("Dark");
    case PaletteAppearance::Light:
        return QStringLiteral("Light");
    }
    return {};
}

} // namespace PaletteAppearances

size_t qHash(const PaletteHUD& hud, size_t seed) noexcept
{
    // Covers the same four fields that equality compares, so equal messages hash alike; a field
    // added to the struct is compared automatically but must be added here by hand.
    return qHashMulti(seed, static_cast<int>(hud.tone), hud.title, hud.detail, hud.staysOpen);
}

size_t qHash(const PaletteMode& mode, size_t seed) noexcept
{
    const size_t kind = qHashMulti(seed, static_cast<int>(mode.kind()));
    // The kind's hash seeds the message's hash, so both count towards a `hud` mode.
    return mode.hudMessage() ? qHash(*mode.hudMessage(), kind) : kind;
}

namespace PaletteSettingsSections {

std::optional<PaletteSettingsSection> fromRawValue(QStringView text)
{
    for (const auto section : all) {
        if (text == rawValue(section)) {
            return section;
        }
    }
    return std::nullopt;
}

QString rawValue(PaletteSettingsSection section)
{
    switch (section) {
    case PaletteSettingsSection::Instructions:
        return QStringLiteral("Instructions");
    case PaletteSettingsSection::Providers:
        return QStringLiteral("Providers");
    case PaletteSettingsSection::SavedPrompts:
        return QStringLiteral("Saved Prompts");
    case PaletteSettingsSection::History:
        return QStringLiteral("History");
    case PaletteSettingsSection::General:
        return QStringLiteral("General");
    }
    return {};
}

QString id(PaletteSettingsSection section)
{
    return rawValue(section);
}

} // namespace PaletteSettingsSections

PaletteSettingsNavigation::PaletteSettingsNavigation(QObject* parent) : QObject(parent)
{
    requireMainThread();
}

PaletteSettingsSection PaletteSettingsNavigation::section() const
{
    requireMainThread();
    return section_;
}

void PaletteSettingsNavigation::setSection(PaletteSettingsSection section)
{
    assignNavigation(this, section_, section, &PaletteSettingsNavigation::sectionChanged);
}

const std::optional<ImprovementRecovery>& PaletteSettingsNavigation::agentRecovery() const
{
    requireMainThread();
    // The reference is to the member itself, so a later assignment changes what the caller sees;
    // copy it to keep the old value.
    return agentRecovery_;
}

void PaletteSettingsNavigation::setAgentRecovery(std::optional<ImprovementRecovery> recovery)
{
    assignNavigation(this, agentRecovery_, std::move(recovery), &PaletteSettingsNavigation::agentRecoveryChanged);
}

void PaletteSettingsNavigation::showAgentRecovery(const ImprovementRecovery& recovery)
{
    // The recovery goes in before the section, so a slot on sectionChanged already finds it.
    setAgentRecovery(recovery);
    setSection(PaletteSettingsSection::Providers);
    // Raised before the signal, so a slot that calls takeAgentRecoveryReveal at once gets true.
    // The signal goes out even when both setters found nothing to change.
    agentRecoveryRevealPending_ = true;
    Q_EMIT agentRecoveryShown();
}

bool PaletteSettingsNavigation::takeAgentRecoveryReveal()
{
    requireMainThread();
    // Reads and clears in one step; several requests made before a take count as one.
    return std::exchange(agentRecoveryRevealPending_, false);
}

std::optional<RecipeSlot> PaletteSavedPrompt::slot() const
{
    if (binding) {
        return binding->slot;
    }
    return std::nullopt;
}

QString PaletteSavedPrompt::rowIdentity() const
{
    // The binding's id separates rows that show the same revision pinned in two slots.
    const QString pin = binding ? binding->id.upperText() : QStringLiteral("unpinned");
    return id.upperText() + QLatin1Char(':') + revisionID.upperText() + QLatin1Char(':') + pin;
}

} // namespace scrivlet

namespace nlohmann {

void adl_serializer<scrivlet::PaletteAppearance>::to_json(json& target, scrivlet::PaletteAppearance value)
{
    target = scrivlet::PaletteAppearances::rawValue(value);
}

void adl_serializer<scrivlet::PaletteAppearance>::from_json(const json& source, scrivlet::PaletteAppearance& value)
{
    const auto text = scrivlet::readValue<QString>(source);  // throws for anything but a string
    const auto appearance = scrivlet::PaletteAppearances::fromRawValue(text);
    if (!appearance) {
        // This must throw, because the line after the check dereferences the optional. The
        // caller's value is untouched on failure.
        scrivlet::jsondetail::throwTypeError(source, "palette appearance");
    }
    value = *appearance;
}

} // namespace nlohmann
