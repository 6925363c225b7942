#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QMessageBox;

namespace scrivlet::test {

// The stops Tab visits from `first`, pressed with the keys wherever they are
// until they come back to `first` (at most `most` presses): `first` and each
// stop after it. Empty when Tab never comes back.
QList<QWidget*> tabStopsFrom(QWidget& first, int most = 40);

// Each stop shows, reads with a name, and lies below the stop before it or to
// its right on the same row, as placed in `root`: Tab follows the order
// controls are drawn in and stops only on controls a user can see.
void expectTabStopsAsDrawn(const QList<QWidget*>& stops, const QWidget& root);

// One stop of a Tab walk: the widget that held the keyboard focus, where it
// lies in the window's layout (every scroll area scrolled to its top) and a
// name for messages.
struct TabStop {
    QPointer<QWidget> widget;
    QRect place;
    QString name;
};

// Walks the keyboard focus round `window` with real key presses, from `first`
// (the first stop in reading order) until it comes back: Tab, or Ctrl+Tab in
// a prompt editor, where Tab types a tab. `blocks` are the parts of the
// window each read whole before what lies below or right of them (the
// sidebar before the screen, a card before the one beside it). Walks in the
// light look and again in the dark. Fails the running test unless every stop
// - is shown;
// - is what assistive tools find with the keys in the window's tree, and
//   reads with a name, as every control shown there that they can press or
//   change does;
// - lies below the stop before it, or right of it on the same row, where
//   stops in different blocks are placed by their blocks;
// - shows a focus ring (a FocusRing over it or over the box around it) that
//   lies wholly inside every widget that clips it and is drawn in the ring's
//   colour on all four sides.
// With SCRIVLET_SCREENSHOTS set it keeps a sheet of every stop with its ring,
// numbered in walk order, as `<name>-light.png` and `<name>-dark.png`.
std::vector<TabStop> walkTabOrder(QWidget& window, QWidget& first, const QString& name,
                                  const QList<QWidget*>& blocks = {});

// Fails the running test unless `stop`, which has the keys, shows its focus
// ring whole and in the ring's colour on all four sides, as each stop of a
// walk must.
void expectFocusRingShown(QWidget& window, QWidget& stop);

// The first stop that is `widget` or lies inside it; -1 when none does.
int stopIndex(const std::vector<TabStop>& stops, const QWidget* widget);

// The stops as "class 'name'" lines, for a message.
QString describeStops(const std::vector<TabStop>& stops);

// The button of `question` that reads first, where a walk of it starts: the
// leftmost one shown.
QAbstractButton* firstButtonOf(const QMessageBox& question);

} // namespace scrivlet::test
