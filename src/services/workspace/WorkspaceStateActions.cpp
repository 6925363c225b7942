#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

std::optional<QString> WorkspaceState::providerCheckNotice() const
{
    switch (registry_.initialCheckState()) {
    case ProviderRegistry::InitialCheckState::NotChecked:
        return QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs.");
    case ProviderRegistry::InitialCheckState::Checking:
        return QStringLiteral("Checking provider availability. Wait for the check to finish.");
    case ProviderRegistry::InitialCheckState::Checked: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<WorkspaceOperation::Input> WorkspaceState::providerInput(const QString& providerID,
                                                                       const QString& executionPrompt) const
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    const std::optional<ProviderStatus> status = registry_.status(providerID);
    if (!provider || !status || !status->executableReference) {
        return std::nullopt;
    }
    return WorkspaceOperation::ProviderInput{*provider, *status->executableReference, executionPrompt, Uuid::generate()};
}

void WorkspaceState::launchWorkspaceAction(SessionAction action, const QList<WorkspaceOperation::Input>& inputs)
{
    const QList<Uuid> superseded = activeWorkspaceRequestIDs(action);
    if (const auto begun = beginWorkspaceRequests(action, inputs, superseded); !begun) {
        assign(sessionInputIssue_, std::optional(begun.error()), Field::SessionInputIssue);
        showToast(QStringLiteral("This request could not be admitted. Check the prompt and instruction limits."),
                  WorkspaceToasts::Kind::Info);
    }
}

QList<Uuid> WorkspaceState::activeWorkspaceRequestIDs(SessionAction action) const
{
    QList<Uuid> requestIDs;
    for (const auto& [requestID, operation] : workspaceRequests_) {
        if (operation.submission.action == action) {
            requestIDs.append(requestID);
        }
    }
    std::sort(requestIDs.begin(), requestIDs.end(),
              [](const Uuid& left, const Uuid& right) { return left.upperText() < right.upperText(); });
    return requestIDs;
}

void WorkspaceState::copyPrompt()
{
    requireMainThread();
    const Uuid requestID = session_ ? session_->sessionID : Uuid::generate();
    deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, prompt()});
}

bool WorkspaceState::copyOutput(const Uuid& requestID)
{
    requireMainThread();
    const SessionResult* result = session_ ? session_->result(requestID) : nullptr;
    if (!result || result->status != SessionResultStatus::Completed) {
        return false;
    }
    const QString output = result->output;
    return deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, output});
}

// ---- actions and navigation ----

namespace {

bool blocksPrimaryAction(const WorkspaceState& state)
{
    return state.hasOpenSheet() || state.screen() == WorkspaceScreen::Recipes;
}

} // namespace

void WorkspaceState::primaryAction()
{
    requireMainThread();
    if (blocksPrimaryAction(*this)) {
        return;
    }
    if (screen_ == WorkspaceScreen::Compare) {
        compare_->startCompare();
    } else if (screen_ == WorkspaceScreen::Run) {
        run_->startRun();
    }
}

void WorkspaceState::compareNow()
{
    requireMainThread();
    if (blocksPrimaryAction(*this)) {
        return;
    }
    setScreen(WorkspaceScreen::Compare);
    compare_->prepareCompareSelection();
    compare_->startCompare();
}

void WorkspaceState::goToCompare()
{
    requireMainThread();
    setScreen(WorkspaceScreen::Compare);
    compare_->prepareCompareSelection();
}

void WorkspaceState::goToWorkshop()
{
    requireMainThread();
    setScreen(WorkspaceScreen::Workshop);
}

} // namespace scrivlet
