#pragma once

#include <vector>

class QWidget;

namespace scrivlet {

// Tab goes through `widgets` in the order given (reading order); absent
// ones are passed over.
void chainTabOrder(const std::vector<QWidget*>& widgets);

// The Tab stops inside `root` (itself included) in the order its layouts
// place them: down a column, along a row, a grid row by row. A widget laid
// over the others (an open menu) comes right after the stop it hangs from
// (setTabAnchor), or else after the stops of its parent's layout. A stop's
// own insides are not searched; a scroll area's page is, after the area.
std::vector<QWidget*> tabStopsInLayoutOrder(QWidget& root);

// Puts the Tab stops inside `root` in that order.
void orderTabStopsByLayout(QWidget& root);

// Keeps the Tab order inside `root` in reading order: Qt puts a widget made
// later at the end of its window's Tab order, and views build and take down
// their parts as the state changes, so the order is put right just before
// each Tab press in root's window. Lives as long as `root`.
void keepTabOrderByLayout(QWidget& root);

// Scrolls whatever takes the focus inside `root` into view in every scroll
// area round it, innermost first, with `margin` points to spare and only as
// far as needed (scrollIntoView): Qt scrolls an area on Tab only when the
// focus was already inside it. A widget that shows but whose focus ring the
// area cuts is scrolled to as well. The user's moves (Tab, a click, a
// shortcut) are followed sideways too; the keys the program gives (a screen
// that opens) only up and down, so a screen stays at the side it shows.
// Once the layout has followed what was just added. What it follows stays
// held there (holdKeysInView) while the page changes after.
void keepFocusInView(QWidget& root, int margin);

// Shows `control`, which has the keys, whole in every scroll area round it
// in its window, and again after every later change of the layout round it
// (a long text above it laying itself out, a closed question shortening the
// page, the window resized), until the user scrolls one of those areas, the
// keys move or it hides. One hold per window: whatever has the keys, however
// it got them.
void holdKeysInView(QWidget& control, int margin = 16);

// Gives `control` the keys as the part holding it opens or fills in,
// leaving every view round it where it is: the part shows from its top,
// headings in view, though the control lies below the fold. The keys'
// next move is followed as ever.
void giveKeysInPlace(QWidget& control);

// Reads `overlay`, a widget laid over the others that no layout places,
// right after `anchor`, the stop it hangs from; from now on, and for every
// later ordering.
void setTabAnchor(QWidget& overlay, QWidget& anchor);

// The stop `overlay` hangs from, if setTabAnchor named one.
QWidget* tabAnchor(const QWidget& overlay);

} // namespace scrivlet
