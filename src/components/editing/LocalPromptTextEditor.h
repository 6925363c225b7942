#pragma once

#include "components/editing/SessionTextView.h"
#include "services/editing/LocalPromptEditorSession.h"

namespace scrivlet {

// The local prompt editor's text area: the session's editor, built on first
// use, shown in `container`. Showing the screen again moves nothing but the
// view; text, selection and undo history stay with the session.
struct LocalPromptTextEditor {
    static SessionTextView* attach(QWidget* container, LocalPromptEditorSession& session);
};

} // namespace scrivlet
