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

// Renders `window` and expects a part of `area` (a widget in it) that none
// of the area's children covers to show the window's own background, as its
// top left corner shows it: a form that paints over it draws the wrong colour.
void expectBackgroundShowsThrough(QWidget& window, const QWidget& area);

} // namespace scrivlet::test
