/*
 * Turns widgets into images that tests can inspect or keep; the background check renders the
 * window first, then looks up a point of the area in that image.
 */
#include "support/WidgetRendering.h"

#include "support/EventLoop.h"

#include <QDir>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

namespace scrivlet::test {

QImage renderWidget(QWidget& widget, QSize size)
{
    // Polishing comes first because the style can change the size hint read next.
    widget.ensurePolished();
    widget.resize(size.isValid() ? size : widget.sizeHint());
    widget.show();
    // Layout requests and the first paint arrive as posted events.
    drainPostedEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

void keepRender(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("SCRIVLET_SCREENSHOTS");
    if (folder.isEmpty()) {
        return;
    }
    const QDir dir(folder);
    // A failed ASSERT returns from this function, so no save is tried without the folder.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("."))) << folder.toStdString();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

void expectBackgroundShowsThrough(QWidget& window, const QWidget& area)
{
    const QImage image = renderWidget(window);
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < area.height(); ++y) {
        // Samples x = 0, 4, 8 and so on in each row; the first uncovered, visible point alone
        // decides the result.
        for (int x = 0; x < area.width(); x += 4) {
            // A point scrolled out of view shows whatever lies there instead.
            if (!area.childAt(x, y) && area.visibleRegion().contains(QPoint(x, y))) {
                const QPoint shown = area.mapTo(&window, QPoint(x, y));
                EXPECT_EQ(image.pixelColor(shown).name(), image.pixelColor(0, 0).name())
                    << "at " << shown.x() << "," << shown.y() << " of " << window.objectName().toStdString();
                return;
            }
        }
    }
    // Also reached when the area is empty or wholly out of view, so the check cannot pass without
    // comparing a pixel.
    ADD_FAILURE() << "the children cover the whole area";
}

} // namespace scrivlet::test
