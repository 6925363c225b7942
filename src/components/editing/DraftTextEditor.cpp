/*
 * Passes the address of either source of text to SessionTextView::attach and returns its view,
 * keeping no state here.
 */
#include "components/editing/DraftTextEditor.h"

namespace scrivlet {

SessionTextView* DraftTextEditor::attach(QWidget* container, WorkspaceEditorSession& session)
{
    return SessionTextView::attach(container, &session);
}

SessionTextView* DraftTextEditor::attach(QWidget* container, DraftTextEditorCoordinator& coordinator)
{
    return SessionTextView::attach(container, &coordinator);
}

} // namespace scrivlet
