/*
 * Supplies an icon that holds no image, only an engine that draws the shape when asked. Both
 * routes through the engine end in the same drawing: a pixmap request makes a clear canvas and
 * paints onto it, and painting picks a colour for the mode and hands it to the shared draw
 * function. The engine keeps no state, so a clone is simply a new one.
 */
#include "components/ChevronIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <array>

namespace scrivlet {

namespace {

class ChevronIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Read at each paint rather than stored, so a palette change shows at the next rendering.
        const QPalette palette = QGuiApplication::palette();
        QColor color = palette.color(QPalette::Active, QPalette::WindowText);
        if (mode == QIcon::Disabled) {
            color = palette.color(QPalette::Disabled, QPalette::WindowText);
        } else if (mode == QIcon::Selected) {
            color = palette.color(QPalette::Active, QPalette::HighlightedText);
        }
        ChevronIcon::draw(*painter, QRectF(rect), color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined until filled, and the strokes cover only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new ChevronIconEngine; }
    QString key() const override { return QStringLiteral("ChevronIcon"); }
};

// A line of two or three points; `count` tells how many are used, since a two-point stroke leaves
// the third at (0, 0).
struct Stroke {
    std::array<QPointF, 3> points;
    int count;
    qreal width;
    Qt::PenJoinStyle join;
};

} // namespace

QIcon ChevronIcon::makeStatusBarImage()
{
    // The icon takes ownership of the engine.
    QIcon icon(new ChevronIconEngine);
    icon.setIsMask(true);
    return icon;
}

void ChevronIcon::draw(QPainter& painter, const QRectF& rect, const QColor& color)
{
    // Offsets run from the midpoint: an 18 by 16 rectangle at the origin has its centre at (9, 8),
    // so the top line goes from (2, 4) to (10, 4) and the chevron's tip is at (15.8, 9).
    const qreal cx = rect.center().x();
    const qreal cy = rect.center().y();
    // y grows downwards, so the first line is the top one.
    const std::array<Stroke, 5> strokes{{
        {{QPointF(cx - 7, cy - 4), QPointF(cx + 1, cy - 4)}, 2, 1.4, Qt::MiterJoin},
        {{QPointF(cx - 7, cy - 1), QPointF(cx + 2.5, cy - 1)}, 2, 1.4, Qt::MiterJoin},
        {{QPointF(cx - 7, cy + 2), QPointF(cx, cy + 2)}, 2, 1.4, Qt::MiterJoin},
        {{QPointF(cx - 7, cy + 5), QPointF(cx + 1.5, cy + 5)}, 2, 1.4, Qt::MiterJoin},
        {{QPointF(cx + 4.5, cy - 2.5), QPointF(cx + 6.8, cy + 1), QPointF(cx + 4.5, cy + 4.5)}, 3, 1.6, Qt::RoundJoin},
    }};

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this, a brush set by the caller would fill the open chevron as a triangle.
    painter.setBrush(Qt::NoBrush);
    for (const Stroke& stroke : strokes) {
        painter.setPen(QPen(color, stroke.width, Qt::SolidLine, Qt::RoundCap, stroke.join));
        QPainterPath path(stroke.points[0]);
        for (int i = 1; i < stroke.count; ++i) {
            path.lineTo(stroke.points[static_cast<size_t>(i)]);
        }
        painter.drawPath(path);
    }
    painter.restore();
}

} // namespace scrivlet
