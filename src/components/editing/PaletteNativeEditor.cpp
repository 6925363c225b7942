/*
 * Attaches the session's view first, then sets its focus callback, which is empty when the caller
 * gives none.
 */
#include "components/editing/PaletteNativeEditor.h"

namespace scrivlet {

SessionTextView* PaletteNativeEditor::attach(QWidget* container, PaletteTextSession& session,
                                             std::function<void(bool)> focusChanged)
{
    SessionTextView* view = SessionTextView::attach(container, &session);
    view->setFocusChanged(std::move(focusChanged));
    return view;
}

} // namespace scrivlet
