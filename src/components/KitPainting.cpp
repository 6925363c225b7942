#include "components/KitPainting.h"

#include <algorithm>

namespace scrivlet::kit {

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color)
{
    if (color.alpha() == 0) {
        return;
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void strokeRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width,
                       Qt::PenStyle style)
{
    if (color.alpha() == 0 || width <= 0) {
        return;
    }
    painter.save();
    QPen pen(color, width);
    pen.setStyle(style);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double half = width / 2;
    const QRectF inset = rect.adjusted(half, half, -half, -half);
    const double r = std::max(0.0, radius - half);
    painter.drawRoundedRect(inset, r, r);
    painter.restore();
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace scrivlet::kit
