#pragma once

#include "models/improve/ScrivletError.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QWidget>

#include <functional>
#include <memory>

class QDialog;

namespace scrivlet {

class WorkspaceState;

// Asks the application to open the place where the user can act on an
// agent's recovery; true when something was opened.
using WorkspaceAgentRecovery = std::function<bool(const ImprovementRecovery&)>;

// The view of one Workspace screen, built afresh each time the screen is
// shown, so its own view state starts at its defaults. A screen not built yet
// shows an empty area.
std::unique_ptr<QWidget> makeWorkspaceScreenView(WorkspaceScreen screen, WorkspaceState& state,
                                                 const WorkspaceAgentRecovery& onAgentRecovery);

// Counts `question`, asked over the Workspace window, as an open form of
// `state` from now until it finishes or goes, so no sheet opens over it.
// Made before the asker hears its answer, so the answer is acted on with the
// question gone.
void countAsWorkspaceQuestion(QDialog& question, WorkspaceState& state);

} // namespace scrivlet
