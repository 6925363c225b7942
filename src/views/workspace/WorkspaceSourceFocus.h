#pragma once

#include "services/workspace/session/WorkspaceHandoffCoordinator.h"

#include <QList>

class QWidget;

namespace scrivlet {

namespace WorkspaceSourceFocus {
// The text views of a widget tree, depth first in child order: a text view
// (plain or rich) yields itself alone, its own children unsearched.
QList<QWidget*> textViews(QWidget* root);
} // namespace WorkspaceSourceFocus

// A focus attempt's view of `window`: whether a modal dialog is open on it,
// and its text views after its layout has settled. Only a text view over an
// editing session offers a text (the session's); giving it the focus
// activates the window too.
WorkspaceFocusWindow workspaceFocusWindow(QWidget& window);

} // namespace scrivlet
