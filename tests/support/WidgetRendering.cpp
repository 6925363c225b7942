#include "support/WidgetRendering.h"

#include "support/EventLoop.h"

#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace scrivlet::test {

QImage renderWidget(QWidget& widget, QSize size)
{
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
    ASSERT_TRUE(dir.mkpath(QStringLiteral("."))) << folder.toStdString();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

} // namespace scrivlet::test
