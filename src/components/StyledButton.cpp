/*
 * Paints and sizes a push button from what its style object returns, leaving clicks and the
 * pressed state to QAbstractButton. Hover is tracked here; the enabled and pressed flags are read
 * from the base class when a look is needed. Nothing of the look is cached: each paint asks the
 * style afresh, so a state change needs only a repaint.
 */
#include "components/StyledButton.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace scrivlet {

StyledButton::StyledButton(const QString& title, std::unique_ptr<ButtonStyle> style, QWidget* parent)
    : QAbstractButton(parent), title_(title), style_(std::move(style))
{
    setFocusPolicy(Qt::TabFocus);
    // Fixed both ways, so layouts keep the button at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(style_->font());
    setAccessibleName(title);
    focusRing_ = new FocusRing(this, style_->cornerRadius());
}

StyledButton::~StyledButton() = default;

void StyledButton::setTitle(const QString& title)
{
    if (title == title_) {
        return;
    }
    title_ = title;
    setAccessibleName(title);
    // The hint depends on the title's width, so the layout must ask for it again.
    updateGeometry();
    update();
}

ButtonState StyledButton::buttonState() const
{
    return ButtonState{isEnabled(), hovered_, isDown()};
}

ButtonLook StyledButton::currentLook() const
{
    return style_->look(buttonState(), ScrivletTheme::appearanceOf(*this), palette());
}

QSize StyledButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const QMarginsF padding = style_->padding();
    const double width = metrics.horizontalAdvance(title_) + padding.left() + padding.right();
    const double height = metrics.height() + padding.top() + padding.bottom();
    // Rounded up so the label is not cut by a fraction: a 41.3 wide title with 12 padding on each
    // side gives 65.3, hence 66.
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize StyledButton::minimumSizeHint() const
{
    return sizeHint();
}

void StyledButton::paintEvent(QPaintEvent*)
{
    const ButtonLook look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    const double radius = style_->cornerRadius();
    kit::drawRoundedBox(painter, rect(), radius, look.fill, look.border);
    painter.setPen(look.label);
    painter.setFont(font());
    const QRectF inner = QRectF(rect()).marginsRemoved(style_->padding());
    // Padding wider than the button would give a negative width, so it is held at 0.
    const QString shown = QFontMetricsF(font()).elidedText(title_, Qt::ElideRight, std::max(inner.width(), 0.0));
    // Centred in the whole box; the padding limits only how much of the title is shown.
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void StyledButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StyledButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

bool StyledButton::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

} // namespace scrivlet
