/*
 * Turns pairs of dark and light colours into palettes and fonts, and gives the palettes to the
 * application and its windows. The window colour of a palette carries the appearance: widgets
 * resolve their colours by testing whether it is dark, so setting a palette is enough to switch a
 * window. The two palettes are built once and shared. The desktop's own lightness is recorded
 * before the application's palette is first replaced here. A window can also follow its owner,
 * through an event filter that applies the matching palette again.
 */
#include "components/ScrivletTheme.h"

#include "components/KitStyle.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace scrivlet {

QColor AdaptiveColor::resolve(Appearance appearance) const
{
    const bool isDark = appearance == Appearance::Dark;
    const std::uint32_t value = isDark ? dark : light;
    // For 0xD4A853 the shifts and masks give red 0xD4, green 0xA8 and blue 0x53.
    QColor color = QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    color.setAlphaF(static_cast<float>(isDark ? darkAlpha : lightAlpha));
    return color;
}

// Reads the widget's palette at the moment of the call, so a result that is kept goes stale once
// the palette changes.
QColor AdaptiveColor::resolve(const QWidget& widget) const
{
    return resolve(ScrivletTheme::appearanceOf(widget));
}

namespace ScrivletTheme {

namespace {

// Below the middle of the lightness scale a window colour is a dark one.
bool isDarkColor(const QColor& color)
{
    // Lightness is the mean of the largest and smallest channel, from 0 to 255: the dark page
    // 0x131315 gives 20 and the light page 0xECE8E1 about 230. Both kit palettes must stay on
    // their own side of 128, or they would be read back as the other appearance.
    return color.lightness() < 128;
}

QPalette buildPalette(Appearance appearance)
{
    const auto c = [appearance](const AdaptiveColor& color) { return color.resolve(appearance); };
    const QColor page = c(Colors::page);
    const QColor text = c(Colors::textPrimary);
    QPalette palette;
    palette.setColor(QPalette::Window, page);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, c(Colors::input));
    palette.setColor(QPalette::AlternateBase, c(Colors::surface));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, c(Colors::elevated));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, c(Colors::error));
    // Flattened onto the input colour, so the role holds an opaque colour.
    palette.setColor(QPalette::PlaceholderText, blended(c(Colors::textTertiary), c(Colors::input)));
    palette.setColor(QPalette::Highlight, c(Colors::amber));
    palette.setColor(QPalette::HighlightedText, c(Colors::textInverse));
    palette.setColor(QPalette::Link, c(Colors::amberInk));
    palette.setColor(QPalette::LinkVisited, c(Colors::amberDim));
    palette.setColor(QPalette::ToolTipBase, c(Colors::elevated));
    palette.setColor(QPalette::ToolTipText, text);
    // Fusion draws bevels and frames from these.
    const QColor line = blended(c(Colors::border), page);
    palette.setColor(QPalette::Light, appearance == Appearance::Dark ? c(Colors::hover) : c(Colors::input));
    palette.setColor(QPalette::Midlight, c(Colors::elevated));
    palette.setColor(QPalette::Mid, line);
    palette.setColor(QPalette::Dark, line.darker(130));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, appearance == Appearance::Dark ? 160 : 60));
    // Qt's disabled look: text dimmed towards the window colour.
    QColor dimmed = text;
    dimmed.setAlphaF(0.38f);
    // In the dark palette red becomes 232 * 0.38 + 19 * 0.62, about 100.
    const QColor disabledText = blended(dimmed, page);
    // The calls above set their role in every colour group, so the disabled entries have to come
    // after them.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c(Colors::amberDim));
    return palette;
}

std::once_flag desktopPaletteOnce;
bool desktopIsDark = false;

// Only the first call reads the palette; later ones keep that answer, because by then the
// application may carry ours. The first call must therefore come before anything else replaces the
// application's palette.
void rememberDesktopPalette()
{
    std::call_once(desktopPaletteOnce,
                   [] { desktopIsDark = isDarkColor(QGuiApplication::palette().color(QPalette::Window)); });
}

} // namespace

Appearance appearanceOf(const QWidget& widget)
{
    return appearanceOf(widget.palette());
}

Appearance appearanceOf(const QPalette& palette)
{
    return isDarkColor(palette.color(QPalette::Window)) ? Appearance::Dark : Appearance::Light;
}

// Mixes each channel by the alpha of `over`: 1 gives `over`, 0 gives `under`. The alpha of `under`
// is not looked at, and the result is opaque.
QColor blended(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                            static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                            static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
}

// The foreground is flattened first, because luminance ignores alpha. White on black gives (1 +
// 0.05) / (0 + 0.05) = 21, and two equal colours give 1; dividing the larger by the smaller keeps
// the ratio at 1 or more.
double contrastRatio(const QColor& foreground, const QColor& background)
{
    const auto luminance = [](const QColor& color) {
        // Undoes the sRGB curve, as the weights below apply to linear light.
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    QColor under = background;
    under.setAlphaF(1);
    const double a = luminance(blended(foreground, under));
    const double b = luminance(under);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The first call builds both palettes, whichever is asked for; the references stay valid until the
// program ends.
const QPalette& palette(Appearance appearance)
{
    static const QPalette light = buildPalette(Appearance::Light);
    static const QPalette dark = buildPalette(Appearance::Dark);
    return appearance == Appearance::Dark ? dark : light;
}

void applyToApplication(Appearance appearance)
{
    rememberDesktopPalette();
    // A repeated call keeps the kit style already installed and changes only the palette.
    // QApplication takes ownership of the new style.
    if (!qobject_cast<KitStyle*>(QApplication::style())) {
        QApplication::setStyle(new KitStyle);
    }
    QApplication::setPalette(palette(appearance));
}

void applyToWindow(QWidget& window, Appearance appearance)
{
    window.setPalette(palette(appearance));
}

void applySettingToWindow(QWidget& window, std::optional<PaletteAppearance> setting)
{
    switch (setting.value_or(PaletteAppearance::System)) {
    case PaletteAppearance::Dark:
        applyToWindow(window, Appearance::Dark);
        return;
    case PaletteAppearance::Light:
        applyToWindow(window, Appearance::Light);
        return;
    case PaletteAppearance::System:
        // An empty palette sets no role of its own, which also undoes an earlier dark or light
        // choice.
        window.setPalette(QPalette());
        return;
    }
}

namespace {

// Gives its window the look of the window's owner (a widget, or the
// application), again at each change of it.
class OwnersLook final : public QObject {
public:
    // The class has no Q_OBJECT macro, so a search by type cannot tell it from other QObject
    // children. The name is what identifies it, and no other direct child of the window may use
    // it.
    static constexpr const char* kName = "scrivlet_ownersLook";

    // The window is the parent, so the follower goes when the window does and the reference to it
    // stays valid.
    OwnersLook(QWidget& window, QObject& owner) : QObject(&window), window_(window), owner_(&owner)
    {
        setObjectName(QString::fromLatin1(kName));
        owner.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type change =
            watched->isWidgetType() ? QEvent::PaletteChange : QEvent::ApplicationPaletteChange;
        // A filter on the application object sees the events of other objects too, so the watched
        // object has to be compared with the owner.
        if (watched == owner_ && event->type() == change) {
            apply();
        }
        // The owner still gets its event.
        return false;
    }

private:
    void apply()
    {
        // The pointer clears itself when the owner is destroyed; the window then keeps its last
        // look.
        if (!owner_) {
            return;
        }
        const auto* widget = qobject_cast<const QWidget*>(owner_.data());
        // Only dark or light is taken from the owner; the window gets the kit palette for it, not
        // a copy of the owner's palette.
        applyToWindow(window_, widget ? appearanceOf(*widget) : appearanceOf(QGuiApplication::palette()));
    }

    QWidget& window_;
    QPointer<QObject> owner_;
};

} // namespace

void followOwnersLook(QWidget& window, QObject& owner)
{
    // Deleting the earlier follower also removes its event filter; otherwise both owners would go
    // on setting the palette. Without an earlier one this deletes null, which does nothing.
    delete window.findChild<OwnersLook*>(QString::fromLatin1(OwnersLook::kName), Qt::FindDirectChildrenOnly);
    new OwnersLook(window, owner);
}

bool desktopPaletteIsDark()
{
    rememberDesktopPalette();
    return desktopIsDark;
}

} // namespace ScrivletTheme

namespace Font {

// A size of 13 becomes 13 * 0.75 = 9.75 Qt points, which at 96 pixels per inch is 9.75 * 96 / 72 =
// 13 pixels again.
QFont system(double points, bool semibold, bool mono)
{
    QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // The design's points are device-independent pixels; Qt's points are 1/72
    // inch at 96 logical pixels per inch.
    font.setPointSizeF(points * 0.75);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

// Each function builds its font on its first call and returns that same object afterwards, so a
// later change of the application's font does not reach it.
#define SCRIVLET_FONT(name, points, semibold, mono)                                                                  \
    const QFont& name()                                                                                              \
    {                                                                                                                \
        static const QFont font = system(points, semibold, mono);                                                    \
        return font;                                                                                                 \
    }

SCRIVLET_FONT(lpScreenTitle, 17, true, false)
SCRIVLET_FONT(lpPaletteInput, 17, false, false)
SCRIVLET_FONT(lpRowStrong, 13.5, true, false)
SCRIVLET_FONT(lpRow, 13, false, false)
SCRIVLET_FONT(lpBody, 12.5, false, false)
SCRIVLET_FONT(lpLabel, 12, false, false)
SCRIVLET_FONT(lpChip, 11, false, true)
SCRIVLET_FONT(lpMeta, 10.5, false, true)
SCRIVLET_FONT(lpEyebrow, 10, true, true)
SCRIVLET_FONT(headline, 13, true, false)

#undef SCRIVLET_FONT

} // namespace Font

} // namespace scrivlet
