#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <algorithm>

// Shapes the kit draws again and again. Qt has no continuous-curvature
// corners, so rounded rectangles are circular-cornered.
namespace scrivlet::kit {

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color);

// A line of `width` stroked inside the shape's outline (the shape is first
// inset by half the line), so the whole line stays inside `rect`.
void strokeRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width,
                       Qt::PenStyle style = Qt::SolidLine);

// A card filling `rect` in the painter's coordinates: a rounded
// rectangle on the half-pixel grid, filled and outlined with a line of one
// point, as fillRoundedRect and strokeRoundedRect draw it. Drawn once per size,
// radius and colours and then copied: Qt hands each tall antialiased shape to
// its thread pool a few rows at a time, which costs far more than the copy.
void drawCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border);

// A rounded rectangle whose corners are half its shorter side.
inline double capsuleRadius(const QRectF& rect)
{
    return std::min(rect.width(), rect.height()) / 2;
}

QColor withOpacity(QColor color, double opacity);

} // namespace scrivlet::kit
