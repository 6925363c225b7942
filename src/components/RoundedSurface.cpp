/*
 * Paints a box behind child widgets from three stored values. Each setter asks for a repaint only
 * when its value really changes. Colours are resolved against the widget at every paint, so a
 * switch between dark and light needs no setter call.
 */
#include "components/RoundedSurface.h"

#include "components/KitPainting.h"

#include <QPainter>

namespace scrivlet {

RoundedSurface::RoundedSurface(QWidget* parent) : QWidget(parent) {}

RoundedSurface::RoundedSurface(std::optional<AdaptiveColor> fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius)
{
}

void RoundedSurface::setFill(std::optional<AdaptiveColor> fill)
{
    if (fill_ != fill) {
        fill_ = fill;
        update();
    }
}

void RoundedSurface::setOutline(std::optional<AdaptiveColor> outline)
{
    if (outline_ != outline) {
        outline_ = outline;
        update();
    }
}

void RoundedSurface::setRadius(double radius)
{
    if (radius_ != radius) {
        radius_ = radius;
        update();
    }
}

void RoundedSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The rounded path draws fill and outline in one call, so a missing one is passed as
    // transparent; the square path below skips it instead.
    if (radius_ > 0) {
        kit::drawRoundedBox(painter, rect(), radius_, fill_ ? fill_->resolve(*this) : QColor(Qt::transparent),
                            outline_ ? outline_->resolve(*this) : QColor(Qt::transparent));
        return;
    }
    if (fill_) {
        // Square corners: the plain fill, with no edge blending.
        painter.fillRect(rect(), fill_->resolve(*this));
    }
    if (outline_) {
        // Turned on only now, so that the square fill above is painted without it.
        painter.setRenderHint(QPainter::Antialiasing);
        kit::strokeRoundedRect(painter, QRectF(rect()), radius_, outline_->resolve(*this), 1);
    }
}

} // namespace scrivlet
