/*
 * Draws small line symbols by name and offers a widget that shows one of them. drawWorkspaceSymbol
 * looks the name up in a table of functions, maps the 16 × 16 design square onto the target
 * rectangle, sets pen and brush, and calls the function found. The drawing functions thus work in
 * design units only and rely on a round-capped pen in the symbol's colour and on no brush being
 * set. One that needs a fill sets the brush between save and restore.
 */
#include "views/workspace/WorkspaceSymbols.h"

#include <QPainter>
#include <QHash>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace scrivlet {

namespace {

// Each symbol is drawn in a 16 × 16 design square.
constexpr double kDesign = 16.0;

// The outline looks the same after a half turn about (8, 8): the corner (9.5, 1.5) answers to
// (6.5, 14.5). Move a corner together with its opposite, or the bolt goes lopsided.
void drawBolt(QPainter& painter)
{
    QPainterPath path;
    path.moveTo(9.5, 1.5);
    path.lineTo(3.5, 9.2);
    path.lineTo(7.6, 9.2);
    path.lineTo(6.5, 14.5);
    path.lineTo(12.5, 6.8);
    path.lineTo(8.4, 6.8);
    path.closeSubpath();
    painter.drawPath(path);
}

void drawSplitRectangle(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(1.5, 3, 13, 10), 2, 2);
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
}

void drawBranch(QPainter& painter)
{
    // The stem ends at 8 while the curves start at 8.5, so they overlap and leave no gap at the
    // fork.
    painter.drawLine(QPointF(8, 15), QPointF(8, 8));
    QPainterPath left;
    left.moveTo(8, 8.5);
    left.cubicTo(8, 6, 4, 6, 4, 3);
    QPainterPath right;
    right.moveTo(8, 8.5);
    right.cubicTo(8, 6, 12, 6, 12, 3);
    painter.drawPath(left);
    painter.drawPath(right);
    // Arrow heads at both tips.
    for (const double x : {4.0, 12.0}) {
        painter.drawLine(QPointF(x, 1.5), QPointF(x - 2, 3.8));
        painter.drawLine(QPointF(x, 1.5), QPointF(x + 2, 3.8));
    }
}

void drawBars(QPainter& painter)
{
    // Top plus height is 14 for each bar (9 + 5, 5 + 9, 2 + 12), which puts them on one base line,
    // with gaps of 1.5 between them.
    painter.drawRect(QRectF(2, 9, 3, 5));
    painter.drawRect(QRectF(6.5, 5, 3, 9));
    painter.drawRect(QRectF(11, 2, 3, 12));
}

void drawSliders(QPainter& painter)
{
    const double rows[] = {3.5, 8, 12.5};
    const double knobs[] = {10.5, 5, 9};
    for (int index = 0; index < 3; ++index) {
        // The line goes first, so that the filled knob covers it. Both arrays are read by the same
        // index: one row's height and its knob's place.
        painter.drawLine(QPointF(1.5, rows[index]), QPointF(14.5, rows[index]));
        painter.save();
        painter.setBrush(painter.pen().color());
        painter.drawEllipse(QPointF(knobs[index], rows[index]), 1.7, 1.7);
        painter.restore();
    }
}

void drawWand(QPainter& painter)
{
    painter.drawLine(QPointF(2, 14), QPointF(10, 6));
    // Stars: small crosses.
    const QPointF stars[] = {QPointF(12.5, 3.5), QPointF(6, 2.5), QPointF(13.5, 9.5)};
    // Half the length of each cross's arms: the first reaches from 10.3 to 14.7 across.
    const double sizes[] = {2.2, 1.4, 1.4};
    for (int index = 0; index < 3; ++index) {
        const QPointF c = stars[index];
        const double s = sizes[index];
        painter.drawLine(c - QPointF(s, 0), c + QPointF(s, 0));
        painter.drawLine(c - QPointF(0, s), c + QPointF(0, s));
    }
}

// A five-pointed star, filled.
void drawFilledStar(QPainter& painter)
{
    QPainterPath star;
    for (int point = 0; point < 10; ++point) {
        // Ten corners, 36 degrees apart, take turns between the outer radius 7 and the inner 2.9.
        // As y grows downwards, the start at -π/2 is the top tip, at (8, 1.6).
        const double radius = point % 2 == 0 ? 7.0 : 2.9;
        const double angle = -std::numbers::pi / 2 + point * std::numbers::pi / 5;
        // The centre lies at 8.6, not 8, because the two lower tips reach only about 5.7 below it
        // while the top one reaches 7 above; this brings the star close to the middle of the
        // square.
        const QPointF corner(8 + radius * std::cos(angle), 8.6 + radius * std::sin(angle));
        if (point == 0) {
            star.moveTo(corner);
        } else {
            star.lineTo(corner);
        }
    }
    star.closeSubpath();
    painter.save();
    painter.setBrush(painter.pen().color());
    painter.drawPath(star);
    painter.restore();
}

void drawDocument(QPainter& painter)
{
    QPainterPath page;
    page.moveTo(3, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(13, 5);
    page.lineTo(13, 14.5);
    page.lineTo(3, 14.5);
    page.closeSubpath();
    painter.drawPath(page);
    // These two lines meet at (9.5, 5) and close the cut corner into a folded one.
    painter.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 5));
    painter.drawLine(QPointF(9.5, 5), QPointF(13, 5));
    for (const double y : {8.0, 10.5, 13.0}) {
        painter.drawLine(QPointF(5.2, y - 0.5), QPointF(10.8, y - 0.5));
    }
}

void drawTerminal(QPainter& painter)
{
    painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    // Two strokes meeting at (6.8, 8) form the prompt's angle; the line after them is the input
    // line.
    painter.drawLine(QPointF(4.5, 6), QPointF(6.8, 8));
    painter.drawLine(QPointF(6.8, 8), QPointF(4.5, 10));
    painter.drawLine(QPointF(8, 10.5), QPointF(11.5, 10.5));
}

void drawCheckmark(QPainter& painter)
{
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.2, 12.2);
    path.lineTo(13.5, 3.8);
    // The path stays open, and a brush would fill it as if it were closed, so this relies on the
    // brush being off.
    painter.drawPath(path);
}

void drawInfoCircle(QPainter& painter)
{
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    painter.drawLine(QPointF(8, 7.2), QPointF(8, 11.8));
    painter.save();
    // The colour must be read before the pen is cleared, since a NoPen pen no longer carries it.
    // Without a pen the dot keeps its exact radius and gets no outline.
    painter.setBrush(painter.pen().color());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(8, 4.8), 1.0, 1.0);
    painter.restore();
}

void drawChevronDown(QPainter& painter)
{
    QPainterPath path;
    path.moveTo(3.5, 6);
    path.lineTo(8, 10.5);
    path.lineTo(12.5, 6);
    painter.drawPath(path);
}

void drawWarningTriangle(QPainter& painter)
{
    QPainterPath path;
    path.moveTo(8, 1.8);
    path.lineTo(14.8, 14);
    path.lineTo(1.2, 14);
    path.closeSubpath();
    painter.drawPath(path);
    painter.drawLine(QPointF(8, 6.2), QPointF(8, 9.6));
    painter.save();
    // As in the info circle, the brush takes the pen's colour before the pen goes.
    painter.setBrush(painter.pen().color());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(8, 11.8), 0.9, 0.9);
    painter.restore();
}

} // namespace

// Returns whether something was drawn. On false the painter has not been touched; on true its
// state is restored.
bool drawWorkspaceSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color,
                         double lineWidth)
{
    using Draw = void (*)(QPainter&);
    // Built on the first call and shared by later ones. A new symbol needs its function and an
    // entry here.
    static const QHash<QString, Draw> symbols = {
        {QStringLiteral("bolt"), &drawBolt},
        {QStringLiteral("rectangle.split.2x1"), &drawSplitRectangle},
        {QStringLiteral("arrow.triangle.branch"), &drawBranch},
        {QStringLiteral("chart.bar"), &drawBars},
        {QStringLiteral("slider.horizontal.3"), &drawSliders},
        {QStringLiteral("wand.and.stars"), &drawWand},
        {QStringLiteral("doc.text"), &drawDocument},
        {QStringLiteral("star.fill"), &drawFilledStar},
        {QStringLiteral("terminal"), &drawTerminal},
        {QStringLiteral("checkmark"), &drawCheckmark},
        {QStringLiteral("info.circle"), &drawInfoCircle},
        {QStringLiteral("chevron.down"), &drawChevronDown},
        {QStringLiteral("exclamationmark.triangle"), &drawWarningTriangle},
    };
    const auto found = symbols.constFind(name);
    // Refusing an empty rectangle also keeps the scale above 0, as the line width is divided by it
    // below.
    if (found == symbols.cend() || rect.isEmpty()) {
        return false;
    }
    const double side = std::min(rect.width(), rect.height());
    const double scale = side / kDesign;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The largest square that fits is centred in the rectangle: 20 × 10 at the origin gives side
    // 10, a shift of (5, 0) and a scale of 0.625.
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    painter.scale(scale, scale);
    // The painter's scale also applies to the pen, so the width is divided by it first: 1.4 at
    // scale 0.625 becomes 2.24 design units, which come out 1.4 wide again.
    QPen pen(color, lineWidth / scale);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    (*found.value())(painter);
    painter.restore();
    return true;
}

WorkspaceSymbolView::WorkspaceSymbolView(const QString& name, double size, AdaptiveColor color, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), color_(color)
{
    // With a fixed policy a layout keeps the widget at its sizeHint, so the symbol does not
    // stretch.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkspaceSymbolView::setColor(AdaptiveColor color)
{
    if (color_ != color) {
        color_ = color;
        update();
    }
}

void WorkspaceSymbolView::setLineWidth(double width)
{
    lineWidth_ = width;
    update();
}

QSize WorkspaceSymbolView::sizeHint() const
{
    // A fractional size is rounded up, so 10.5 takes 11 pixels and the symbol is not cut.
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void WorkspaceSymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The result is ignored: an unknown name leaves the widget blank but still taking its space.
    drawWorkspaceSymbol(painter, name_, QRectF(rect()), color_.resolve(*this), lineWidth_);
}

} // namespace scrivlet
