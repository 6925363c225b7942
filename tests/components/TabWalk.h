#pragma once

#include <QList>

class QWidget;

namespace scrivlet::test {

// The stops Tab visits from `first`, pressed with the keys wherever they are
// until they come back to `first` (at most `most` presses): `first` and each
// stop after it. Empty when Tab never comes back.
QList<QWidget*> tabStopsFrom(QWidget& first, int most = 40);

// Each stop shows, reads with a name, and lies below the stop before it or to
// its right on the same row, as placed in `root`: Tab follows the order
// controls are drawn in and stops only on controls a user can see.
void expectTabStopsAsDrawn(const QList<QWidget*>& stops, const QWidget& root);

} // namespace scrivlet::test
