#include "components/KitPainting.h"

#include <QPixmap>
#include <QPixmapCache>
#include <QString>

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

void drawCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border)
{
    if (rect.isEmpty()) {
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QString key = QStringLiteral("kit-card:%1x%2:%3:%4:%5:%6")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(radius)
                            .arg(fill.rgba64().toArgb32(), 8, 16)
                            .arg(border.rgba64().toArgb32(), 8, 16)
                            .arg(ratio);
    QPixmap card;
    if (!QPixmapCache::find(key, &card)) {
        card = QPixmap(rect.size() * ratio);
        card.setDevicePixelRatio(ratio);
        card.fill(Qt::transparent);
        QPainter drawing(&card);
        drawing.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(QPointF(0, 0), QSizeF(rect.size())).adjusted(0.5, 0.5, -0.5, -0.5);
        fillRoundedRect(drawing, area, radius, fill);
        strokeRoundedRect(drawing, area, radius, border, 1.0);
        drawing.end();
        QPixmapCache::insert(key, card);
    }
    painter.drawPixmap(rect.topLeft(), card);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace scrivlet::kit
