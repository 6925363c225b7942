#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace scrivlet {

// The status item's image: four ragged lines of text and a chevron pointing
// right, drawn in code. Like a template image, it is drawn in the colour the
// current palette gives for the mode at every rendering, so it follows the
// panel's light or dark appearance; only the shape is fixed.
class ChevronIcon {
public:
    static constexpr int kWidth = 18;
    static constexpr int kHeight = 16;

    // A new icon whose content is drawn whenever it is rendered.
    static QIcon makeStatusBarImage();

    // Draws the shapes centred on `rect`'s midpoint at their fixed point sizes,
    // whatever the rectangle's size.
    static void draw(QPainter& painter, const QRectF& rect, const QColor& color);
};

} // namespace scrivlet
