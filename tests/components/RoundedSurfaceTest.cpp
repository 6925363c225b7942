// The kit's rounded surface: its fill, corners and outline as drawn in both
// appearances.
#include "components/RoundedSurface.h"

#include "KitTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Colors = ScrivletTheme::Colors;

// Whether two colours agree within the rounding of antialiased painting.
bool withinRounding(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

QColor surfacePixel(const QImage& image, const QWidget& window, const QWidget& widget, QPoint at)
{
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
        cleared->setFill(std::nullopt);

        const QImage image = kit.render(QStringLiteral("rounded-surface"), appearance, QSize(140, 140));
        const QWidget& window = kit.window();
        const QColor page = image.pixelColor(1, 1);
        const QColor input = Colors::input.resolve(appearance);
        const QColor outline = ScrivletTheme::blended(Colors::borderFocus.resolve(appearance), input);

        const auto at = [&](const QWidget& widget, QPoint point) {
            return surfacePixel(image, window, widget, point);
        };
        EXPECT_TRUE(withinRounding(at(*rounded, {40, 20}), input))
            << test::describe(at(*rounded, {40, 20})).toStdString();
        EXPECT_TRUE(withinRounding(at(*rounded, {0, 0}), page)) << "a rounded corner shows the page";
        EXPECT_TRUE(withinRounding(at(*rounded, {0, 20}), outline)) << "the outline lies inside the edge";
        EXPECT_TRUE(withinRounding(at(*rounded, {1, 20}), input)) << "the outline is one point wide";
        EXPECT_TRUE(withinRounding(at(*square, {0, 0}), Colors::elevated.resolve(appearance)))
            << "a radius of 0 fills the corners";
        EXPECT_TRUE(withinRounding(at(*cleared, {40, 10}), page)) << "no fill draws nothing";
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
