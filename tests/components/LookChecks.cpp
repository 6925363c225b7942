/*
 * Judges how readable the text of a rendered window is by counting its pixels. ApplicationLook
 * saves the application's style and palette, puts on a look and restores them at the end.
 * faintTexts() walks a window's child widgets and asks shownInk() about each; that finds the
 * text's place, tallies the colours the render holds there and takes the strongest contrast. The
 * widgets give the place and the render gives the colours, so both must come from the same window
 * in the same state.
 */
#include "components/LookChecks.h"

#include "components/KitStyle.h"
#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "components/SelectableTextBlock.h"
#include "stores/SettingsStore.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

namespace scrivlet::test {

namespace {

// Where a widget draws its text, in its own coordinates, and the text.
struct ShownTextPlace {
    // Not yet clipped to what is on screen; shownInk() does that.
    QRect rect;
    QString text;
};

// Inside a drawn control's frame and focus ring.
const QMargins kControlTextInset(3, 3, 3, 3);

// The first cast that fits decides.
std::optional<ShownTextPlace> shownTextPlaceOf(const QWidget& widget)
{
    if (const auto* kit = qobject_cast<const KitText*>(&widget))
        return ShownTextPlace{kit->contentsRect(), kit->shownText()};
    if (const auto* block = qobject_cast<const SelectableTextBlock*>(&widget))
        return ShownTextPlace{block->contentsRect(), block->text()};
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return ShownTextPlace{label->contentsRect(), label->text()};
    // The viewport is a child of the editor, so its geometry is in the editor's coordinates and
    // leaves out the frame and the scroll bars.
    if (const auto* editor = qobject_cast<const QPlainTextEdit*>(&widget))
        return ShownTextPlace{editor->viewport()->geometry(), editor->document()->toPlainText()};
    if (const auto* editor = qobject_cast<const QTextEdit*>(&widget))
        return ShownTextPlace{editor->viewport()->geometry(), editor->document()->toPlainText()};
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget))
        return ShownTextPlace{field->contentsRect().marginsRemoved(kControlTextInset), field->text()};
    if (const auto* picker = qobject_cast<const QComboBox*>(&widget)) {
        // Beside the arrow.
        QStyleOptionComboBox option;
        // initFrom() fills in what all widgets share, such as state, rectangle and palette; what
        // is particular to a combo box has to be added by hand.
        option.initFrom(picker);
        option.editable = picker->isEditable();
        return ShownTextPlace{
            picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker),
            picker->currentText()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Stands for buttons that none of the branches below narrows, such as a tool button
        // without a menu.
        QRect rect = button->rect().marginsRemoved(kControlTextInset);
        // The title beside the box, or inside the bevel.
        if (qobject_cast<const QCheckBox*>(button))
            rect = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
        else if (qobject_cast<const QRadioButton*>(button))
            rect = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        else if (qobject_cast<const QPushButton*>(button))
            rect = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        else if (const auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->menu())
            rect.setRight(rect.right() - tool->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, tool));
        return ShownTextPlace{rect, button->text()};
    }
    // Containers and other widgets without text of their own; shownInk() then gives none.
    return std::nullopt;
}

// Large text reads at 3:1: 18 points (24 pixels), or 14 points (19 pixels) bold.
bool isLargeText(const QFont& font)
{
    // QFontInfo gives pixels even for a font set in points, for which QFont::pixelSize() is -1.
    const int pixels = QFontInfo(font).pixelSize();
    return pixels >= 24 || (font.weight() >= QFont::DemiBold && pixels >= 19);
}

} // namespace

// The initialisers read the old style and palette before the body replaces them.
ApplicationLook::ApplicationLook(Appearance appearance)
    : style_(QApplication::style()->name()), kitStyled_(qobject_cast<KitStyle*>(QApplication::style()) != nullptr),
      palette_(QApplication::palette())
{
    ScrivletTheme::applyToApplication(appearance);
    drainPostedEvents();
}

ApplicationLook::~ApplicationLook()
{
    // If the kit's style was already on, it is left alone. The palette goes back after the style,
    // because changing the style can reset the palette.
    if (!kitStyled_)
        QApplication::setStyle(style_);
    QApplication::setPalette(palette_);
    drainPostedEvents();
}

void ApplicationLook::switchTo(Appearance appearance, SettingsStore& settings)
{
    ScrivletTheme::applyToApplication(appearance);
    settings.updateSettings([appearance](AppSettings& document) {
        document.paletteAppearance =
            appearance == Appearance::Dark ? PaletteAppearance::Dark : PaletteAppearance::Light;
    });
    // Delivers the posted change events, so that a render made after this call shows the new look.
    drainPostedEvents();
}

std::optional<ShownInk> shownInk(const QWidget& window, const QImage& render, const QWidget& widget)
{
    const std::optional<ShownTextPlace> place = shownTextPlaceOf(widget);
    if (!place || !std::ranges::any_of(place->text, [](QChar c) { return c.isLetterOrNumber(); }))
        return std::nullopt;
    // Widget rectangles are in logical pixels, the image in device pixels.
    const double ratio = render.devicePixelRatio();
    // The part of the text's place that is on screen, in the render's pixels.
    const QRegion shown = (widget.visibleRegion() & place->rect).translated(widget.mapTo(&window, QPoint()));
    QHash<QRgb, int> counts;
    for (const QRect& rect : shown) {
        // Edges are rounded inwards, so that only pixels wholly inside the place count. QRect's
        // right edge is inclusive, hence the + 1 and - 1: at ratio 1.5, logical columns 3 to 6
        // span 4.5 to 10.5 and give pixels 5 to 9.
        const QRect pixels(QPoint(static_cast<int>(std::ceil(rect.left() * ratio)),
                                  static_cast<int>(std::ceil(rect.top() * ratio))),
                           QPoint(static_cast<int>(std::floor((rect.right() + 1) * ratio)) - 1,
                                  static_cast<int>(std::floor((rect.bottom() + 1) * ratio)) - 1));
        // Clamped to the image, since pixel() must not be asked for a point outside it. Alpha is
        // forced to opaque so that one colour makes one entry.
        for (int y = std::max(0, pixels.top()); y <= std::min(render.height() - 1, pixels.bottom()); ++y)
            for (int x = std::max(0, pixels.left()); x <= std::min(render.width() - 1, pixels.right()); ++x)
                ++counts[render.pixel(x, y) | 0xFF000000u];
    }
    // Nothing of the place is on screen. Returning here also keeps constBegin() below from being
    // read on an empty hash.
    if (counts.isEmpty())
        return std::nullopt;
    // What is painted under the text covers most of its place; the ink is
    // the pixel that stands furthest off it.
    QRgb under = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(under))
            under = it.key();
    // Starting with the ink equal to the ground makes a place of one flat colour come out as 1:1
    // instead of none, so text painted in its own background is reported. With 900 white, 80 grey
    // and 20 black pixels, the ground is white and the ink is black, however few its pixels.
    ShownInk found{place->text, QColor(under), QColor(under), 1};
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double contrast = ScrivletTheme::contrastRatio(QColor(it.key()), QColor(under));
        if (contrast > found.contrast) {
            found.contrast = contrast;
            found.ink = QColor(it.key());
        }
    }
    return found;
}

QStringList faintTexts(const QWidget& window, const QImage& render)
{
    QStringList faint;
    // Finds descendants at all depths, but not the window itself.
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled())
            continue;
        const std::optional<ShownInk> shown = shownInk(window, render, *widget);
        if (!shown)
            continue;
        // The comparison uses the unrounded ratio: 4.496 is faint at 4.5, though the message
        // prints it as 4.50.
        const double needed = isLargeText(widget->font()) ? 3.0 : 4.5;
        if (shown->contrast < needed) {
            faint << QStringLiteral("%1 '%2' %3:1, ink %4 on %5")
                         .arg(QString::fromLatin1(widget->metaObject()->className()), shown->text.left(60))
                         .arg(shown->contrast, 0, 'f', 2)
                         .arg(shown->ink.name(), shown->under.name());
        }
    }
    return faint;
}

} // namespace scrivlet::test
