#include "views/workspace/WorkspaceScreenViews.h"

#include "services/workspace/WorkspaceState.h"

namespace scrivlet {

std::unique_ptr<QWidget> makeWorkspaceScreenView(WorkspaceScreen screen, WorkspaceState& state,
                                                 const WorkspaceAgentRecovery& onAgentRecovery)
{
    switch (screen) {
    case WorkspaceScreen::Run:
    case WorkspaceScreen::Compare:
    case WorkspaceScreen::Tests:
    case WorkspaceScreen::Insights:
    case WorkspaceScreen::Defaults:
    case WorkspaceScreen::Workshop:
    case WorkspaceScreen::Recipes:
    case WorkspaceScreen::Providers:
        break;
    }
    // Every screen's view reads this state; none is built yet.
    (void)state;
    (void)onAgentRecovery;
    auto empty = std::make_unique<QWidget>();
    empty->setObjectName(QStringLiteral("emptyWorkspaceScreen"));
    return empty;
}

} // namespace scrivlet
