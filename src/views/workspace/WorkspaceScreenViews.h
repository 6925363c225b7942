#pragma once

#include "models/improve/ScrivletError.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QWidget>

#include <functional>
#include <memory>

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

} // namespace scrivlet
