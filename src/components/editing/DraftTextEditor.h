#pragma once

#include "components/editing/SessionTextView.h"
#include "services/editing/DraftTextEditorCoordinator.h"
#include "services/editing/WorkspaceEditorSession.h"

namespace scrivlet {

// A prompt editor in `container`: the Workspace's shared revision editor, or
// a plain one bound through its coordinator.
struct DraftTextEditor {
    static SessionTextView* attach(QWidget* container, WorkspaceEditorSession& session);
    static SessionTextView* attach(QWidget* container, DraftTextEditorCoordinator& coordinator);
};

} // namespace scrivlet
