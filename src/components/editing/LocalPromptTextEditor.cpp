/*
 * Shows the editor held by the session, through SessionTextView::attach.
 */
#include "components/editing/LocalPromptTextEditor.h"

namespace scrivlet {

SessionTextView* LocalPromptTextEditor::attach(QWidget* container, LocalPromptEditorSession& session)
{
    return SessionTextView::attach(container, &session.editor());
}

} // namespace scrivlet
