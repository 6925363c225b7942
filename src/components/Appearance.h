#pragma once

#include "models/palette/PaletteModels.h"

#include <QtGlobal>

#include <optional>

namespace scrivlet {

// The two looks every kit colour has a value for. Anything that is not
// clearly dark draws light.
enum class Appearance {
    Light,
    Dark,
};

// What the freedesktop settings portal answers for "org.freedesktop.appearance"
// "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light.
enum class DesktopColorScheme : quint32 {
    NoPreference = 0,
    PreferDark = 1,
    PreferLight = 2,
};

// The appearance the windows use. Dark and light are forced; system (and no
// setting at all) follows the desktop: its colour scheme where the portal
// states a preference, else the lightness of the desktop's own palette.
Appearance resolveAppearance(std::optional<PaletteAppearance> setting,
                             std::optional<DesktopColorScheme> desktopScheme, bool desktopPaletteIsDark);

// The portal's number as a scheme; none for a value the portal does not define.
std::optional<DesktopColorScheme> desktopColorSchemeFromValue(quint32 value);

} // namespace scrivlet
