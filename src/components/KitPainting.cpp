/*
 * Paints the rounded shapes of the kit from two primitives, a fill and a stroke that save and
 * restore the painter. Cards and boxes go through drawCached, which keeps their pictures in Qt's
 * global pixmap cache under a key made of shape, size and pixel ratio; selected rows are painted
 * directly.
 */
#include "components/KitPainting.h"

#include "components/ScrivletTheme.h"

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

// `key` must name everything `draw` depends on except size and pixel ratio, which are added here;
// otherwise a stale picture is shown. `draw` always works from the origin (0, 0), cached or not.
void drawCached(QPainter& painter, const QRect& rect, const QString& key,
                const std::function<void(QPainter&, const QRectF&)>& draw)
{
    if (rect.isEmpty()) {
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // Counts device pixels: 200 x 100 points at ratio 2 are 80,000.
    if (static_cast<double>(rect.width()) * rect.height() * ratio * ratio > kMaximumCachedPixels) {
        // A card as tall as a long answer: its picture would cost more than
        // drawing the part shown.
        painter.save();
        painter.translate(rect.topLeft());
        draw(painter, QRectF(QPointF(0, 0), QSizeF(rect.size())));
        painter.restore();
        return;
    }
    const QString sizedKey =
        QStringLiteral("%1:%2x%3@%4").arg(key).arg(rect.width()).arg(rect.height()).arg(ratio);
    QPixmap picture;
    if (!QPixmapCache::find(sizedKey, &picture)) {
        picture = QPixmap(rect.size() * ratio);
        // Lets `draw` work in points while the pixmap holds device pixels.
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter drawing(&picture);
        draw(drawing, QRectF(QPointF(0, 0), QSizeF(rect.size())));
        // The painter must be finished before the pixmap is copied into the cache and drawn.
        drawing.end();
        QPixmapCache::insert(sizedKey, picture);
    }
    painter.drawPixmap(rect.topLeft(), picture);
}

namespace {

// `kind` keeps a card and a box of equal size, radius and colours apart, since a card is drawn
// half a point further in.
QString shapeKey(const char* kind, double radius, const QColor& fill, const QColor& border)
{
    return QStringLiteral("kit-%1:%2:%3:%4")
        .arg(QLatin1String(kind))
        .arg(radius)
        .arg(fill.rgba64().toArgb32(), 8, 16)
        .arg(border.rgba64().toArgb32(), 8, 16);
}

} // namespace

void drawCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border)
{
    drawCached(painter, rect, shapeKey("card", radius, fill, border), [&](QPainter& drawing, const QRectF& area) {
        // A painter on a new pixmap starts without antialiasing; when the card is drawn directly,
        // drawCached's restore takes the hint back.
        drawing.setRenderHint(QPainter::Antialiasing);
        const QRectF grid = area.adjusted(0.5, 0.5, -0.5, -0.5);
        fillRoundedRect(drawing, grid, radius, fill);
        strokeRoundedRect(drawing, grid, radius, border, 1.0);
    });
}

void drawRoundedBox(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border)
{
    drawCached(painter, rect, shapeKey("box", radius, fill, border), [&](QPainter& drawing, const QRectF& area) {
        drawing.setRenderHint(QPainter::Antialiasing);
        fillRoundedRect(drawing, area, radius, fill);
        strokeRoundedRect(drawing, area, radius, border, 1.0);
    });
}

// Scales the alpha the colour already has: 0.5 at opacity 0.5 becomes 0.25.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Sets no render hint, so smooth corners depend on the caller's painter.
void paintSelectedRow(QPainter& painter, const QRectF& shape, double radius, Appearance appearance)
{
    fillRoundedRect(painter, shape, radius, ScrivletTheme::Colors::selectedRow.resolve(appearance));
    strokeRoundedRect(painter, shape, radius, ScrivletTheme::Colors::selectedRowLine.resolve(appearance), 1);
}

} // namespace scrivlet::kit
