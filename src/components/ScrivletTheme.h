#pragma once

#include "components/Appearance.h"

#include <QColor>
#include <QFont>
#include <QPalette>

#include <cstdint>

class QWidget;

namespace scrivlet {

// A colour with one value for the dark appearance and one for the light one,
// chosen each time it is drawn. Values are 0xRRGGBB sRGB; the top byte is
// ignored.
struct AdaptiveColor {
    std::uint32_t dark = 0;
    double darkAlpha = 1.0;
    std::uint32_t light = 0;
    double lightAlpha = 1.0;

    // The dark value under the dark appearance, the light value otherwise.
    QColor resolve(Appearance appearance) const;
    // Resolved for the appearance `widget` is drawn in.
    QColor resolve(const QWidget& widget) const;

    bool operator==(const AdaptiveColor&) const = default;
};

// The visual vocabulary of the windows outside the Workspace.
namespace ScrivletTheme {

constexpr AdaptiveColor adaptive(std::uint32_t dark, std::uint32_t light, double darkAlpha = 1.0,
                                 double lightAlpha = 1.0)
{
    return AdaptiveColor{dark & 0xFFFFFFu, darkAlpha, light & 0xFFFFFFu, lightAlpha};
}

// One colour in both appearances.
constexpr AdaptiveColor fixed(std::uint32_t value)
{
    return adaptive(value, value);
}

namespace Colors {
inline constexpr AdaptiveColor page = adaptive(0x131315, 0xECE8E1);
inline constexpr AdaptiveColor sidebar = adaptive(0x161619, 0xE7E3DA);
inline constexpr AdaptiveColor surface = adaptive(0x1A1A1E, 0xF7F5F1);
inline constexpr AdaptiveColor elevated = adaptive(0x242428, 0xEEEBE4);
inline constexpr AdaptiveColor input = adaptive(0x2A2A2E, 0xFDFCF9);
inline constexpr AdaptiveColor hover = adaptive(0x33333A, 0xE2DDD3);
inline constexpr AdaptiveColor amber = fixed(0xD4A853);
// The light value is darker than the design's #8A6415, which reads at 4.2:1
// on the sidebar: text in it keeps 4.5:1 on every kit background and on the
// faint fill of an agent's row in Set Up Agents.
inline constexpr AdaptiveColor amberInk = adaptive(0xD4A853, 0x7A5811);
inline constexpr AdaptiveColor amberDim = adaptive(0x9E8A5E, 0x8A6415);
inline constexpr AdaptiveColor amberHover = fixed(0xDEB263);
inline constexpr AdaptiveColor textPrimary = adaptive(0xE8E4DE, 0x201F1C);
// The light alpha above the design's 0.72: a caption's strokes, thinner than
// a pixel, are drawn lighter than their colour, and at 0.72 a caption on an
// agent's row in Set Up Agents read at 4.46:1 on screen.
inline constexpr AdaptiveColor textSecondary = adaptive(0xE8E4DE, 0x201F1C, 0.70, 0.76);
inline constexpr AdaptiveColor textTertiary = adaptive(0xE8E4DE, 0x201F1C, 0.60, 0.68);
inline constexpr AdaptiveColor textInverse = adaptive(0x1A1A1E, 0x201F1C);
// The dark value a shade lighter than the design's #DE7566, which reads at
// 4.3:1 on the face of a push button.
inline constexpr AdaptiveColor error = adaptive(0xE27D6E, 0xA8392B);
inline constexpr AdaptiveColor errorBg = adaptive(0xC5594A, 0xA8392B, 0.12, 0.08);
inline constexpr AdaptiveColor errorLine = adaptive(0xC5594A, 0xA8392B, 0.35, 0.32);
// The light value darker than the design's #2A7348, which reads at 4.497:1
// on the sidebar: drawn as a caption on an agent's row in Set Up Agents,
// #286E45 (4.5:1 by its colour) read at 3.8:1 on screen.
inline constexpr AdaptiveColor success = adaptive(0x5CA878, 0x1F5C38);
inline constexpr AdaptiveColor successBg = adaptive(0x5CA878, 0x2F7D4F, 0.12, 0.12);
inline constexpr AdaptiveColor successLine = adaptive(0x5CA878, 0x2F7D4F, 0.28, 0.28);
inline constexpr AdaptiveColor border = adaptive(0xE8E4DE, 0x1A1A1E, 0.08, 0.10);
inline constexpr AdaptiveColor borderSubtle = adaptive(0xE8E4DE, 0x1A1A1E, 0.04, 0.05);
inline constexpr AdaptiveColor borderFocus = adaptive(0xD4A853, 0x8A6415, 0.30, 0.40);
inline constexpr AdaptiveColor selectionWash = adaptive(0xD4A853, 0xD4A853, 0.12, 0.22);
// Opaque, where the design has 0.55: a ring at that strength reads at 2:1
// on light backgrounds; this one keeps 3:1 on every kit background.
inline constexpr AdaptiveColor focusRing = adaptive(0xD4A853, 0x7F5C12);
// The outline that marks a control out (check box, radio button, text field),
// 3:1 against every kit background.
inline constexpr AdaptiveColor controlOutline = adaptive(0xE8E4DE, 0x201F1C, 0.50, 0.55);
// The same outline on a disabled check box or radio button: dimmer, yet 2:1
// against every kit background, so the box is still seen.
inline constexpr AdaptiveColor controlOutlineDisabled = adaptive(0xE8E4DE, 0x201F1C, 0.42, 0.38);
// The fill of the selected row of a list: the accent wash, strong enough in
// the light appearance to stand 1.2:1 off every kit background (as the dark
// one does) and further than a hovered row, while every text on it keeps 4.5:1.
inline constexpr AdaptiveColor selectedRow = adaptive(0xD4A853, 0xD4A853, 0.12, 0.42);
// Its outline, where a row draws one.
inline constexpr AdaptiveColor selectedRowLine = adaptive(0xD4A853, 0x7F5C12, 0.30, 0.30);
// A scroll bar: a quiet track and a thumb of 3:1 against it, so the thumb
// is the stronger piece: lighter in the dark appearance, darker in the
// light one. The active thumb is hovered or dragged.
inline constexpr AdaptiveColor scrollTrack = borderSubtle;
// The faint fill behind each agent's row in Set Up Agents: the quaternary
// fill at 45 %.
inline constexpr AdaptiveColor agentRowFill = adaptive(0xE8E4DE, 0x201F1C, 0.06, 0.06);
inline constexpr AdaptiveColor scrollThumb = adaptive(0xE8E4DE, 0x201F1C, 0.45, 0.55);
inline constexpr AdaptiveColor scrollThumbActive = adaptive(0xE8E4DE, 0x201F1C, 0.62, 0.70);
} // namespace Colors

// The appearance a widget draws in: dark when the window colour of its
// palette is dark, light otherwise. A window shows the dark or light kit by
// carrying the matching palette.
Appearance appearanceOf(const QWidget& widget);
Appearance appearanceOf(const QPalette& palette);

// The WCAG contrast ratio of `foreground` drawn over `background` (its alpha
// blended in), from 1 to 21. The background is taken as opaque.
double contrastRatio(const QColor& foreground, const QColor& background);
// `over` blended onto the opaque `under`.
QColor blended(const QColor& over, const QColor& under);

// The Fusion palette of an appearance, built from the kit's colours.
const QPalette& palette(Appearance appearance);

// Puts the application on the kit's style (Fusion with the kit's outlines,
// focus rings and field insets) with the palette of `appearance`.
// The desktop's own palette is remembered first, for desktopPaletteIsDark.
void applyToApplication(Appearance appearance);
// Gives one window (and everything in it) the palette of `appearance`.
void applyToWindow(QWidget& window, Appearance appearance);
// Gives a window the look the Appearance setting asks for: the palette of
// dark or light, or with "system" (and no setting) the application's own,
// which follows the desktop's colour scheme as that changes.
void applySettingToWindow(QWidget& window, std::optional<PaletteAppearance> setting);
// Gives `window`, a window of its own that `owner` opened (a sheet, a
// question), the look `owner` has, now and each time that look changes: a
// window takes no palette from the widget it belongs to. A window no view
// opened (the About box) has the application as its owner. Lives as long
// as `window`; a window given another owner follows only that one.
void followOwnersLook(QWidget& window, QObject& owner);

// Whether the palette the desktop gave the application, before ours replaced
// it, is a dark one.
bool desktopPaletteIsDark();

} // namespace ScrivletTheme

// The kit's fonts: the system font at fixed sizes, given in the points of the
// original design (one point per device-independent pixel), and its
// monospaced design. Built once, after the application object exists.
namespace Font {
const QFont& lpScreenTitle();
const QFont& lpPaletteInput();
const QFont& lpRowStrong();
const QFont& lpRow();
const QFont& lpBody();
const QFont& lpLabel();
const QFont& lpChip();
const QFont& lpMeta();
const QFont& lpEyebrow();
// The desktop's headline text style: the titles of sheets and of groups.
const QFont& headline();

// The system font (or its monospaced design) at `points` design points.
QFont system(double points, bool semibold = false, bool mono = false);
} // namespace Font

} // namespace scrivlet
