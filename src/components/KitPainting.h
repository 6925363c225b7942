#pragma once

#include "components/Appearance.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <functional>

// Shapes the kit draws again and again. Qt has no continuous-curvature
// corners, so rounded rectangles are circular-cornered.
namespace scrivlet::kit {

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color);

// A line of `width` stroked inside the shape's outline (the shape is first
// inset by half the line), so the whole line stays inside `rect`.
void strokeRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width,
                       Qt::PenStyle style = Qt::SolidLine);

// Draws what `draw` paints over an area of `rect`'s size (given at the origin,
// with a painter in its initial state) into a picture kept under `key` with
// that size and the device's pixel ratio, and copies the picture to `rect`. For shapes drawn again and again alike: Qt hands an antialiased
// shape of more than a few rows to its thread pool, which costs far more than
// the copy. `key` names everything the drawing depends on but the size.
// Larger areas than kMaximumCachedPixels (in device pixels) are drawn in place.
void drawCached(QPainter& painter, const QRect& rect, const QString& key,
                const std::function<void(QPainter&, const QRectF&)>& draw);
inline constexpr double kMaximumCachedPixels = 1'000'000;

// A card filling `rect` in the painter's coordinates: a rounded
// rectangle on the half-pixel grid, filled and outlined with a line of one
// point, as fillRoundedRect and strokeRoundedRect draw it; drawn cached.
void drawCard(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border);

// fillRoundedRect and then strokeRoundedRect with a line of one point, both
// over the whole of `rect`; drawn cached.
void drawRoundedBox(QPainter& painter, const QRect& rect, double radius, const QColor& fill, const QColor& border);

// A rounded rectangle whose corners are half its shorter side.
inline double capsuleRadius(const QRectF& rect)
{
    return std::min(rect.width(), rect.height()) / 2;
}

QColor withOpacity(QColor color, double opacity);

// The selected row of a list, one look in every list: the shape filled with
// `selectedRow` and outlined inside with `selectedRowLine`, in the colours
// of `appearance`.
void paintSelectedRow(QPainter& painter, const QRectF& shape, double radius, Appearance appearance);

} // namespace scrivlet::kit
