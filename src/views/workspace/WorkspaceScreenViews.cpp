#include "views/workspace/WorkspaceScreenViews.h"

#include "services/workspace/WorkspaceState.h"
#include "views/workspace/providers/ProvidersScreenView.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/workshop/WorkshopScreenView.h"

namespace scrivlet {

std::unique_ptr<QWidget> makeWorkspaceScreenView(WorkspaceScreen screen, WorkspaceState& state,
                                                 const WorkspaceAgentRecovery& onAgentRecovery)
{
    switch (screen) {
    case WorkspaceScreen::Run:
        return std::make_unique<RunScreenView>(state, onAgentRecovery);
    case WorkspaceScreen::Compare:
    case WorkspaceScreen::Tests:
    case WorkspaceScreen::Insights:
    case WorkspaceScreen::Defaults:
    case WorkspaceScreen::Recipes:
        break;
    case WorkspaceScreen::Workshop:
        return std::make_unique<WorkshopScreenView>(state);
    case WorkspaceScreen::Providers:
        return std::make_unique<ProvidersScreenView>(state);
    }
    // The other screens are not built yet: an empty area stands in their place.
    auto empty = std::make_unique<QWidget>();
    empty->setObjectName(QStringLiteral("emptyWorkspaceScreen"));
    return empty;
}

} // namespace scrivlet
