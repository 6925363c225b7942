#pragma once

class QWidget;

namespace scrivlet::test {

// Closes `window` as the window manager's close button does: the close comes
// from its native window, so the widget sees a spontaneous close event, unlike
// QWidget::close() (which is how the application closes its windows when it
// quits). Returns whether the window let itself be closed.
bool closeFromWindowManager(QWidget& window);

} // namespace scrivlet::test
