// The kit's rounded surface: its fill, corners and outline as drawn in both
// appearances; and the kit's card and box, copied from kept pictures.
#include "components/RoundedSurface.h"

#include "components/KitPainting.h"

#include "KitTesting.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletTheme::Colors;

// Whether two colours agree within the rounding of antialiased painting.
bool withinRounding(const QColor& a, const QColor& b)
{
    // Each channel may be off by 2: 100 and 102 agree, 100 and 103 do not. Alpha is not compared.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

QColor surfacePixel(const QImage& image, const QWidget& window, const QWidget& widget, QPoint at)
{
    // `at` is in the widget's own coordinates, and the picture is read as the window drawn at one
    // pixel a point.
    return image.pixelColor(widget.mapTo(&window, at));
}

TEST(RoundedSurface, FillsInsideItsCornersOutlinesInsideItsEdgeAndFollowsTheAppearance)
{
    for (const Appearance appearance : test::kAppearances) {
        SCOPED_TRACE(test::appearanceName(appearance).toStdString());
        test::KitWindow kit(appearance);
        auto* rounded = kit.add(new RoundedSurface(Colors::input, 8), Qt::AlignLeft);
        rounded->setOutline(Colors::borderFocus);
        rounded->setFixedSize(80, 40);
        auto* square = kit.add(new RoundedSurface(Colors::elevated, 0), Qt::AlignLeft);
        square->setFixedSize(80, 20);
        auto* cleared = kit.add(new RoundedSurface(Colors::input, 6), Qt::AlignLeft);
        cleared->setFixedSize(80, 20);
        // With the fill taken away and no outline set, the page must show through at the middle of
        // this surface.
        cleared->setFill(std::nullopt);

        const QImage image = kit.render(QStringLiteral("rounded-surface"), appearance, QSize(140, 140));
        const QWidget& window = kit.window();
        // Read from the picture rather than from the theme, so the corner and the cleared surface
        // are compared with the page as it was really drawn. No surface may reach this pixel.
        const QColor page = image.pixelColor(1, 1);
        const QColor input = Colors::input.resolve(appearance);
        // The outline lies over the fill, so the colour to expect is the two blended, not the
        // outline's own.
        const QColor outline = ScrivletTheme::blended(Colors::borderFocus.resolve(appearance), input);

        const auto at = [&](const QWidget& widget, QPoint point) {
            return surfacePixel(image, window, widget, point);
        };
        EXPECT_TRUE(withinRounding(at(*rounded, {40, 20}), input))
            << test::describe(at(*rounded, {40, 20})).toStdString();
        EXPECT_TRUE(withinRounding(at(*rounded, {0, 0}), page)) << "a rounded corner shows the page";
        // Half way down the left edge, clear of the corners: with a radius of 8 and a height of 40
        // they take only the first and last 8 rows.
        EXPECT_TRUE(withinRounding(at(*rounded, {0, 20}), outline)) << "the outline lies inside the edge";
        EXPECT_TRUE(withinRounding(at(*rounded, {1, 20}), input)) << "the outline is one point wide";
        EXPECT_TRUE(withinRounding(at(*square, {0, 0}), Colors::elevated.resolve(appearance)))
            << "a radius of 0 fills the corners";
        EXPECT_TRUE(withinRounding(at(*cleared, {40, 10}), page)) << "no fill draws nothing";
    }
}

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // The second picture is read within the bounds of the first, so both must have the same size.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// A card or a box copied from its kept picture looks as one filled and
// outlined in place, wherever it lies; another size, colour or shape is drawn anew.
TEST(KitPainting, ACachedShapeLooksAsOneDrawnInPlace)
{
    struct Case {
        QRect rect;
        QColor fill;
        QColor border;
    };
    // The cases run in this order for each shape, so a later one may meet pictures kept by an
    // earlier one. The second differs from the first only in place, the third swaps the sides and
    // so keeps the same area, and the fourth changes only the colours. The height of the last is
    // rounded down and then raised by one, so it just passes the limit: were the limit 9000, it
    // would be 101 rows, or 9090 pixels.
    const Case cases[] = {
        {QRect(0, 0, 90, 60), QColor(255, 255, 255, 20), QColor(255, 255, 255, 40)},
        {QRect(7, 5, 90, 60), QColor(255, 255, 255, 20), QColor(255, 255, 255, 40)},
        {QRect(0, 0, 60, 90), QColor(255, 255, 255, 20), QColor(255, 255, 255, 40)},
        {QRect(0, 0, 60, 90), QColor(10, 120, 200, 60), QColor(200, 40, 40, 200)},
        // Too large to keep a picture of: drawn in place.
        {QRect(3, 4, 90, static_cast<int>(kit::kMaximumCachedPixels / 90) + 1), QColor(255, 255, 255, 20),
         QColor(255, 255, 255, 40)},
    };
    struct Shape {
        const char* name;
        void (*cached)(QPainter&, const QRect&, double, const QColor&, const QColor&);
        // Where the shape lies within its rectangle when drawn in place.
        double inset;
    };
    // The card is compared with a path half a point inside its rectangle, so 90 by 60 at 7,5
    // becomes 89 by 59 at 7.5,5.5. The box is compared on the rectangle itself.
    const Shape shapes[] = {{"card", kit::drawCard, 0.5}, {"box", kit::drawRoundedBox, 0}};
    for (const Shape& shape : shapes) {
        for (const Case& each : cases) {
            // The picture reaches past the shape on the right and below, so paint that strays
            // there is compared too. For the case at 7,5 the bottom row is 64, which makes the
            // picture 84 rows high.
            QImage drawn(110, each.rect.bottom() + 20, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(QColor(30, 30, 40));
            // Copied after the ground is filled and before anything is painted, so both
            // translucent shapes blend over the same colour.
            QImage expected = drawn;
            {
                // The painter ends with its block, before the pictures are compared.
                QPainter painter(&drawn);
                shape.cached(painter, each.rect, 6, each.fill, each.border);
            }
            {
                QPainter painter(&expected);
                // Only this painter is asked for smooth edges. The one above is left as it starts,
                // so the kept shape has to come out smooth without its caller's help.
                painter.setRenderHint(QPainter::Antialiasing);
                const QRectF area =
                    QRectF(each.rect).adjusted(shape.inset, shape.inset, -shape.inset, -shape.inset);
                kit::fillRoundedRect(painter, area, 6, each.fill);
                kit::strokeRoundedRect(painter, area, 6, each.border, 1.0);
            }
            EXPECT_LE(largestDifference(drawn, expected), 2)
                << shape.name << " " << each.rect.x() << "," << each.rect.y() << " " << each.rect.width() << "x"
                << each.rect.height() << " " << each.border.name(QColor::HexArgb).toStdString();
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
