/*
 * Draws the icon into transparent images and judges it by the alpha of single pixels. The probes
 * are offsets from the centre, so one table serves images of several sizes, and a second test
 * checks that a larger rectangle moves the drawing without scaling it. The last test goes through
 * the QIcon instead and checks that its colour follows the application's palette.
 */
#include "components/ChevronIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <cmath>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

QImage render(const QSize& size, const QColor& color = Qt::black)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ChevronIcon::draw(painter, QRectF(QPointF(0, 0), QSizeF(size)), color);
    return image;
}

// The alpha of the pixel that contains `point`.
int alphaAt(const QImage& image, QPointF point)
{
    // In an 18x16 image the centre is (9, 8), so the offset (-6.5, -4) is the point (2.5, 4) and
    // reads pixel (2, 4).
    return qAlpha(image.pixel(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))));
}

// Points relative to the centre: on a stroke, or clear of every stroke.
struct Probe {
    const char* what;
    QPointF offset;
    bool inked;
};

// Each offset must stay inside the smallest image tested, 18x16: from -9 up to but not including 9
// across, and from -8 up to but not including 8 down. The probe at -9 reads the very first column.
const Probe kProbes[] = {
    {"line 1, left end", {-6.5, -4}, true},
    {"line 1, middle", {-3, -4}, true},
    {"line 2, past line 1's end", {2.0, -1}, true},
    {"line 3, middle", {-3, 2}, true},
    {"line 4, middle", {-3, 5}, true},
    {"chevron tip", {6.5, 1}, true},
    {"chevron upper arm", {5.0, -2}, true},
    {"chevron lower arm", {5.0, 4}, true},
    {"between lines 1 and 2", {-3, -2.5}, false},
    {"right of line 3's end", {2.0, 2}, false},
    {"inside the chevron", {4.0, 1}, false},
    {"left of every line", {-9, 0}, false},
    {"above line 1", {-3, -6.5}, false},
};

TEST(ChevronIcon, StrokesSitWhereTheGeometryPutsThem)
{
    for (const QSize size : {QSize(18, 16), QSize(36, 32), QSize(22, 22)}) {
        const QImage image = render(size);
        const QPointF centre(size.width() / 2.0, size.height() / 2.0);
        for (const Probe& probe : kProbes) {
            const int alpha = alphaAt(image, centre + probe.offset);
            if (probe.inked) {
                // An inked pixel may be covered only in part, so 100 of 255 is enough; a clear one
                // must have no trace of ink at all.
                EXPECT_GT(alpha, 100) << probe.what << " in " << size.width() << "x" << size.height();
            } else {
                EXPECT_EQ(alpha, 0) << probe.what << " in " << size.width() << "x" << size.height();
            }
        }
    }
}

TEST(ChevronIcon, LargerRectangleKeepsPointSizes)
{
    auto inkedBounds = [](const QImage& image) {
        QRect bounds;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    // Uniting with the null rectangle gives the other one, so the first inked
                    // pixel starts the bounds. An image without ink leaves them null.
                    bounds |= QRect(x, y, 1, 1);
                }
            }
        }
        return bounds;
    };
    const QRect small = inkedBounds(render(QSize(18, 16)));
    const QRect large = inkedBounds(render(QSize(38, 36)));
    EXPECT_EQ(large.size(), small.size());
    // The image grows by 20 each way, so its centre moves by 10. A whole number of pixels keeps
    // the edges falling alike on the grid, which lets the sizes be compared exactly.
    EXPECT_EQ(large.topLeft() - small.topLeft(), QPoint(10, 10));
}

TEST(ChevronIcon, IconIsAMaskDrawnInThePalettesTextColour)
{
    const QIcon icon = ChevronIcon::makeStatusBarImage();
    EXPECT_TRUE(icon.isMask());

    // The palette belongs to the whole application, so it is put back at the end. The checks in
    // between do not stop the test when they fail, and the restore is still reached.
    const QPalette saved = QGuiApplication::palette();
    for (const QColor colour : {QColor(Qt::white), QColor(20, 30, 40)}) {
        QPalette palette = saved;
        palette.setColor(QPalette::WindowText, colour);
        QGuiApplication::setPalette(palette);
        // Drawn afresh for every rendering, so a theme change shows at once.
        const QImage image = icon.pixmap(QSize(18, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor inked = image.pixelColor(QPoint(6, 4));
        EXPECT_GT(inked.alpha(), 100);
        EXPECT_NEAR(inked.red(), colour.red(), 2);
        EXPECT_NEAR(inked.green(), colour.green(), 2);
        EXPECT_NEAR(inked.blue(), colour.blue(), 2);
    }
    QGuiApplication::setPalette(saved);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
