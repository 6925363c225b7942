/*
 * Maps a button's state flags to the colours, border and opacity it is drawn with, resolving
 * adaptive colours for the given appearance on each call and keeping nothing between calls.
 */
#include "components/ButtonStyles.h"

#include "components/KitPainting.h"

namespace scrivlet {

namespace Palette = ScrivletTheme::Colors;

namespace {

} // namespace

QColor ButtonStyle::disabledLabel(const QPalette& palette)
{
    return palette.color(QPalette::Disabled, QPalette::ButtonText);
}

AdaptiveColor AmberButtonStyle::backgroundColor(const ButtonState& state)
{
    // Tested before hover, so a disabled or held button stays dim even with the pointer over it.
    if (!state.enabled || state.pressed) {
        return Palette::amberDim;
    }
    return state.hovered ? Palette::amberHover : Palette::amber;
}

ButtonLook AmberButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette&) const
{
    // The label colour is the same in every state; disabled shows through the dim fill and the 0.5
    // opacity, so the palette is not needed.
    return ButtonLook{
        .label = Palette::textInverse.resolve(appearance),
        .fill = backgroundColor(state).resolve(appearance),
        .border = Qt::transparent,
        .borderInset = true,
        .opacity = state.enabled ? 1.0 : 0.5,
    };
}

ButtonLook RizidezaBorderedButtonStyle::look(const ButtonState& state, Appearance appearance,
                                             const QPalette& palette) const
{
    // Returns before hovered and pressed are read, so neither can alter the disabled look.
    if (!state.enabled) {
        return ButtonLook{disabledLabel(palette), Qt::transparent, Palette::border.resolve(appearance), false, 1.0};
    }
    // Hover or press brings the fill, but only hover changes the border: a button held with the
    // pointer off it keeps the plain one.
    return ButtonLook{
        .label = Palette::textPrimary.resolve(appearance),
        .fill = state.hovered || state.pressed ? Palette::hover.resolve(appearance) : QColor(Qt::transparent),
        .border = state.hovered ? kit::withOpacity(Palette::textPrimary.resolve(appearance), 0.14)
                                : Palette::border.resolve(appearance),
        .borderInset = false,
        .opacity = 1.0,
    };
}

} // namespace scrivlet
