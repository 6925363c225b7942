#include "views/workspace/WorkspaceScreenViews.h"

#include "services/workspace/WorkspaceState.h"

namespace scrivlet {

std::unique_ptr<QWidget> makeWorkspaceScreenView(WorkspaceScreen screen, WorkspaceState& state,
                                                 const WorkspaceAgentRecovery& onAgentRecovery)
{
    (void)state;
    (void)onAgentRecovery;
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
    auto empty = std::make_unique<QWidget>();
    empty->setObjectName(QStringLiteral("emptyWorkspaceScreen"));
    return empty;
}

} // namespace scrivlet
