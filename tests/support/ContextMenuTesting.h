#pragma once

#include <QPoint>

#include <functional>

class QMenu;
class QWidget;

namespace scrivlet::test {

// Opens `widget`'s context menu as a right click at `position` does, then,
// on the event loop's next turn and while the menu is still open (as the
// user's next move or a change of state would arrive), runs `whileOpen` with
// the open menu (none when no menu opened). Closes whatever is left of the
// menu afterwards and returns once all of that has run. `widget` may be gone
// by then.
void whileContextMenuOpen(QWidget& widget, const std::function<void(QMenu* menu)>& whileOpen,
                          QPoint position = QPoint(4, 4));

} // namespace scrivlet::test
