/*
 * Puts the kit's outlines, focus rings and scroll bars on top of Qt's Fusion style, which still
 * draws whatever is not handled here. Where a mark is added, the base call runs first and
 * strokeOutline then paints over its result; a scroll bar is painted here from the track up, with
 * Fusion supplying the arrows. Room for the focus ring of a check box or radio button is shared
 * out between three methods: subElementRect and drawControl shift the box, and sizeFromContents
 * widens the control. They must keep using the same kFocusLineWidth.
 */
#include "components/KitStyle.h"

#include "components/ScrivletTheme.h"

#include <QCheckBox>
#include <QPainter>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace scrivlet {

namespace {

// Reads the appearance from the option's palette and not from the widget, because `widget` may be
// null in the draw calls.
Appearance appearanceOfOption(const QStyleOption& option)
{
    return ScrivletTheme::appearanceOf(option.palette);
}

// `round` draws an ellipse and leaves `radius` unused. The painter belongs to the caller, so its
// pen, brush and hints are put back at the end.
void strokeOutline(QPainter& painter, const QRectF& rect, const QColor& color, double width, double radius,
                   bool round)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the line. For a 20-pixel box and
    // a 2-pixel line it runs from 1 to 19 and the line covers 0 to 2 and 18 to 20, all inside
    // `rect`.
    const QRectF inner = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    if (round) {
        painter.drawEllipse(inner);
    } else {
        painter.drawRoundedRect(inner, radius, radius);
    }
    painter.restore();
}

} // namespace

// The proxy style takes ownership of the Fusion style made here.
KitStyle::KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const Appearance appearance = appearanceOfOption(*option);
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case PE_FrameFocusRect:
        // A check box or radio button shows its focus round its box; a
        // second outline round its label would touch the text.
        if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
            return;
        }
        // Fusion's dotted 1-pixel line all but vanishes on the kit's cards.
        strokeOutline(*painter, QRectF(option->rect), ScrivletTheme::Colors::focusRing.resolve(appearance),
                      kFocusLineWidth, 4, false);
        return;
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        // Fusion paints the box and its mark first; an outline drawn before it would be covered.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Fusion's own disabled edge all but vanishes on a dark card.
        const AdaptiveColor outline =
            enabled ? ScrivletTheme::Colors::controlOutline : ScrivletTheme::Colors::controlOutlineDisabled;
        strokeOutline(*painter, QRectF(option->rect), outline.resolve(appearance), 1, 2,
                      element == PE_IndicatorRadioButton);
        if (option->state & State_HasFocus) {
            // Grown by 2, the ring falls just outside the box: for a box starting at x = 2, the
            // line covers 0 to 2. That is the strip freed by the shift in subElementRect and
            // drawControl, so the 2 here has to match kFocusLineWidth.
            strokeOutline(*painter, QRectF(option->rect).adjusted(-2, -2, 2, 2),
                          ScrivletTheme::Colors::focusRing.resolve(appearance), kFocusLineWidth, 4,
                          element == PE_IndicatorRadioButton);
        }
        return;
    }
    case PE_FrameLineEdit: {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool focused = option->state & State_HasFocus;
        // The ring replaces the plain outline, so focus is tested first. A disabled field without
        // focus keeps just Fusion's own frame.
        if (focused) {
            strokeOutline(*painter, QRectF(option->rect), ScrivletTheme::Colors::focusRing.resolve(appearance),
                          kFocusLineWidth, 3, false);
        } else if (enabled) {
            strokeOutline(*painter, QRectF(option->rect), ScrivletTheme::Colors::controlOutline.resolve(appearance),
                          1, 3, false);
        }
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

void KitStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    // The cast gives null when the option is not a slider option; such calls, and other complex
    // controls, go to Fusion whole.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Fusion lights the thumb from the button colour over a darker groove:
    // on the light kit the near-white thumb reads as the hole and the grey
    // groove as the thumb.
    const Appearance appearance = appearanceOfOption(*option);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    painter->save();
    painter->fillRect(bar->rect, ScrivletTheme::Colors::scrollTrack.resolve(appearance));
    for (const SubControl button : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
        // `subControls` names the parts the caller wants drawn; a part left out of it is skipped.
        if (!(bar->subControls & button)) {
            continue;
        }
        // Works on a copy because the option is const and shared with the drawing below. It keeps
        // the bar's state and palette; just the rectangle and the arrow colour change.
        QStyleOption arrow = *bar;
        arrow.rect = subControlRect(control, bar, button, widget);
        if (arrow.rect.isEmpty()) {
            continue;
        }
        arrow.palette.setColor(QPalette::ButtonText, ScrivletTheme::Colors::textSecondary.resolve(appearance));
        const bool back = button == SC_ScrollBarSubLine;
        const PrimitiveElement element = horizontal ? (back ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight)
                                                    : (back ? PE_IndicatorArrowUp : PE_IndicatorArrowDown);
        QProxyStyle::drawPrimitive(element, &arrow, painter, widget);
    }
    const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    // With maximum equal to minimum there is nothing to scroll, so the track stays without a
    // thumb.
    if ((bar->subControls & SC_ScrollBarSlider) && bar->maximum > bar->minimum && !slider.isEmpty()) {
        // Both tests are needed: the mouse over an arrow button also sets the bar's hover state,
        // but must not light the thumb.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                            (bar->state & (State_MouseOver | State_Sunken));
        // Leaves 3 pixels free on each long side and 1 at each end: a vertical slider 14 wide gets
        // a thumb 8 wide, whose radius below is then 4, giving fully round ends.
        const QRectF thumb = horizontal ? QRectF(slider).adjusted(1, 3, -1, -3) : QRectF(slider).adjusted(3, 1, -3, -1);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        const AdaptiveColor fill = active ? ScrivletTheme::Colors::scrollThumbActive : ScrivletTheme::Colors::scrollThumb;
        painter->setBrush(fill.resolve(appearance));
        const double radius = std::min(thumb.width(), thumb.height()) / 2;
        painter->drawRoundedRect(thumb, radius, radius);
    }
    painter->restore();
}

QRect KitStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    QRect rect = QProxyStyle::subElementRect(element, option, widget);
    switch (element) {
    case SE_LineEditContents:
        // Moves each side in by 4 pixels (6 - 2), on top of what Fusion's rectangle already
        // leaves. The height is untouched.
        rect.adjust(kFieldInset - 2, 0, -(kFieldInset - 2), 0);
        break;
    case SE_CheckBoxIndicator:
    case SE_RadioButtonIndicator:
    case SE_CheckBoxContents:
    case SE_RadioButtonContents:
        // The focus ring lies round the box, inside the control: the box
        // and its label move over to make room for it.
        rect.translate(kFocusLineWidth, 0);
        break;
    default:
        break;
    }
    return rect;
}

void KitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const
{
    if (element == CE_CheckBox || element == CE_RadioButton) {
        // Fusion places the box from the option's own rectangle, not through
        // this style: it moves over here as subElementRect says.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton moved = *button;
            // Only the left edge moves, so the right edge stays within the control and the content
            // gets 2 pixels less, which sizeFromContents has added.
            moved.rect.adjust(kFocusLineWidth, 0, 0, 0);
            QProxyStyle::drawControl(element, &moved, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    // Fusion marks a focused push button with no more than a pale edge.
    if (element == CE_PushButton && (option->state & State_HasFocus)) {
        const QColor ring = ScrivletTheme::Colors::focusRing.resolve(appearanceOfOption(*option));
        strokeOutline(*painter, QRectF(option->rect), ring, kFocusLineWidth, 4, false);
    }
}

QSize KitStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const
{
    QSize whole = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_CheckBox || type == CT_RadioButton) {
        // Pays for the shift in subElementRect; without it the end of the label would lose 2
        // pixels.
        whole.rwidth() += kFocusLineWidth;
    }
    return whole;
}

} // namespace scrivlet
