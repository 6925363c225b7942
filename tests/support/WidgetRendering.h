#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QWidget;

namespace scrivlet::test {

// Shows `widget` on the offscreen platform (at `size`, or at its size hint
// when none is given), lets its layout settle and returns what it draws.
QImage renderWidget(QWidget& widget, QSize size = {});

// Writes `image` as `<name>.png` into the folder that SCRIVLET_SCREENSHOTS
// names, creating it when missing; does nothing when the variable is unset,
// so ordinary runs discard their renders. Fails the running test when the
// file cannot be written.
void keepRender(const QImage& image, const QString& name);

} // namespace scrivlet::test
