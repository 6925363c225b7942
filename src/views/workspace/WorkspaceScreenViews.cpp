#include "views/workspace/WorkspaceScreenViews.h"

#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "views/workspace/compare/CompareScreenView.h"
#include "views/workspace/defaults/TaskDefaultsScreenView.h"
#include "views/workspace/insights/InsightsScreenView.h"
#include "views/workspace/providers/ProvidersScreenView.h"
#include "views/workspace/recipes/RecipesScreenView.h"
#include "views/workspace/run/RunScreenView.h"
#include "views/workspace/splittests/SplitTestsScreenView.h"
#include "views/workspace/workshop/WorkshopScreenView.h"

#include <QDialog>

namespace scrivlet {

std::unique_ptr<QWidget> makeWorkspaceScreenView(WorkspaceScreen screen, WorkspaceState& state,
                                                 const WorkspaceAgentRecovery& onAgentRecovery)
{
    switch (screen) {
    case WorkspaceScreen::Run:
        return std::make_unique<RunScreenView>(state.run(), state, onAgentRecovery);
    case WorkspaceScreen::Insights:
        return std::make_unique<InsightsScreenView>(state);
    case WorkspaceScreen::Defaults:
        return std::make_unique<TaskDefaultsScreenView>(state.taskDefaults(), state);
    case WorkspaceScreen::Tests:
        return std::make_unique<SplitTestsScreenView>(state.splitTests(), state);
    case WorkspaceScreen::Compare:
        return std::make_unique<CompareScreenView>(state.compare(), state);
    case WorkspaceScreen::Recipes:
        return std::make_unique<RecipesScreenView>(state);
    case WorkspaceScreen::Workshop:
        return std::make_unique<WorkshopScreenView>(state.workshop(), state);
    case WorkspaceScreen::Providers:
        return std::make_unique<ProvidersScreenView>(state);
    }
    // A value outside the enumeration: an empty area rather than none.
    return std::make_unique<QWidget>();
}

void countAsWorkspaceQuestion(QDialog& question, WorkspaceState& state)
{
    const Uuid questionID = Uuid::generate();
    state.questionShown(questionID);
    const auto gone = [workspace = &state, questionID] { workspace->questionGone(questionID); };
    // The state is the context: a question that outlives it tells nobody.
    QObject::connect(&question, &QDialog::finished, &state, gone);
    // A question that goes with its view goes while views are half destroyed:
    // the state hears of it on the next turn, when none of them is.
    QObject::connect(&question, &QObject::destroyed, &state, gone, Qt::QueuedConnection);
}

} // namespace scrivlet
