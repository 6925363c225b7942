/*
 * Turns a button's state into the colours, border and opacity to paint it with, through one look()
 * per style. A look is worked out afresh on each call from the arguments and, in the two styles
 * that take one, an accent colour given at construction; look() is const and stores nothing.
 */
#include "WorkspaceButtonStyles.h"

#include "components/KitPainting.h"

namespace scrivlet {

namespace Palette = ScrivletTheme::Colors;

namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Workspace = ScrivletWorkspaceTheme::Colors;

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

ButtonLook NeonButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette&) const
{
    const QColor color = color_.resolve(appearance);
    double opacity = 1.0;
    if (!state.enabled) {
        opacity = 0.6;
    } else if (state.pressed) {
        opacity = 0.8;
    }
    // The fields go by position here, in the order label, fill, border, borderInset, opacity, so
    // reordering ButtonLook would mix up the colours without an error.
    return ButtonLook{Palette::textInverse.resolve(appearance), color, kit::withOpacity(color, 0.6), true, opacity};
}

ButtonLook SurfaceButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette&) const
{
    double opacity = 1.0;
    if (!state.enabled) {
        opacity = 0.5;
    } else if (state.pressed) {
        opacity = 0.8;
    }
    // Hover counts only while enabled, so a disabled button under the pointer keeps the plain
    // surface fill.
    const bool hovered = state.enabled && state.hovered;
    return ButtonLook{
        .label = Workspace::fg1.resolve(appearance),
        .fill = (hovered ? Workspace::elevated : Workspace::surface).resolve(appearance),
        .border = Workspace::fg4.resolve(appearance),
        .borderInset = true,
        .opacity = opacity,
    };
}

ButtonLook GhostButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette& palette) const
{
    // Disabled leaves early at full opacity: the label colour taken from the palette carries the
    // state, and hover and press are not looked at.
    if (!state.enabled) {
        return ButtonLook{disabledLabel(palette), Qt::transparent, Qt::transparent, true, 1.0};
    }
    return ButtonLook{
        .label = (state.hovered ? Workspace::fg1 : Workspace::fg2).resolve(appearance),
        .fill = Qt::transparent,
        .border = Qt::transparent,
        .borderInset = true,
        .opacity = state.pressed ? 0.7 : 1.0,
    };
}

ButtonLook AccentOutlineButtonStyle::look(const ButtonState& state, Appearance appearance,
                                          const QPalette& palette) const
{
    const QColor color = color_.resolve(appearance);
    // The outline has the same 0.4 tint in both branches, so disabling changes the label and drops
    // the hover fill but leaves the frame alone.
    if (!state.enabled) {
        return ButtonLook{disabledLabel(palette), Qt::transparent, kit::withOpacity(color, 0.4), true, 1.0};
    }
    return ButtonLook{
        .label = color,
        .fill = state.hovered ? kit::withOpacity(color, 0.1) : QColor(Qt::transparent),
        .border = kit::withOpacity(color, 0.4),
        .borderInset = true,
        .opacity = state.pressed ? 0.8 : 1.0,
    };
}

ButtonLook LinkButtonStyle::look(const ButtonState& state, Appearance appearance, const QPalette& palette) const
{
    // Hover is not consulted, so the text keeps its colour under the pointer.
    return ButtonLook{
        .label = state.enabled ? Workspace::synapse.resolve(appearance) : disabledLabel(palette),
        .fill = Qt::transparent,
        .border = Qt::transparent,
        .borderInset = true,
        .opacity = state.pressed ? 0.7 : 1.0,
    };
}

} // namespace scrivlet
