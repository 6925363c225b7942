/*
 * Settles on the dark or light look by trying its sources in order and returning at the first that
 * decides, keeping no state between calls.
 */
#include "components/Appearance.h"

namespace scrivlet {

Appearance resolveAppearance(std::optional<PaletteAppearance> setting,
                             std::optional<DesktopColorScheme> desktopScheme, bool desktopPaletteIsDark)
{
    // A missing setting is read as System, the one case that breaks out to the desktop checks
    // below.
    switch (setting.value_or(PaletteAppearance::System)) {
    case PaletteAppearance::Dark:
        return Appearance::Dark;
    case PaletteAppearance::Light:
        return Appearance::Light;
    case PaletteAppearance::System:
        break;
    }
    // An empty optional equals neither scheme, so no answer and NoPreference both fall through to
    // the palette.
    if (desktopScheme == DesktopColorScheme::PreferDark) {
        return Appearance::Dark;
    }
    if (desktopScheme == DesktopColorScheme::PreferLight) {
        return Appearance::Light;
    }
    return desktopPaletteIsDark ? Appearance::Dark : Appearance::Light;
}

std::optional<DesktopColorScheme> desktopColorSchemeFromValue(quint32 value)
{
    switch (value) {
    case 0:
        return DesktopColorScheme::NoPreference;
    case 1:
        return DesktopColorScheme::PreferDark;
    case 2:
        return DesktopColorScheme::PreferLight;
    default:
        return std::nullopt;
    }
}

} // namespace scrivlet
