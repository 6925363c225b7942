/*
 * Gates and routes the user's commands: it says why agents cannot run, copies text, and opens or
 * starts Run, Compare and Workshop. A missing keeper outranks the registry's check state. The
 * prompt and finished outputs leave as clipboard effects handed to the request engine, while
 * copyToClipboard writes by itself through the broker or the writer and reports a failure with a
 * toast.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"

namespace scrivlet {

std::optional<QString> WorkspaceState::providerCheckNotice() const
{
    // Whatever a check finds, nothing could run it.
    if (std::optional<QString> keeper = keeperMissingNotice()) {
        return keeper;
    }
    switch (registry_.initialCheckState()) {
    case ProviderRegistry::InitialCheckState::NotChecked:
        return QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs.");
    case ProviderRegistry::InitialCheckState::Checking:
        return QStringLiteral("Checking provider availability. Wait for the check to finish.");
    // Lifts the refusal even if the check found no installed tool: what counts here is that the
    // check ended, not its result.
    case ProviderRegistry::InitialCheckState::Checked: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> WorkspaceState::keeperMissingNotice() const
{
    return childkeeper::missingNotice();
}

bool WorkspaceState::refuseWhileAgentsUnchecked()
{
    const std::optional<QString> notice = providerCheckNotice();
    if (notice) {
        toasts_.show(*notice, WorkspaceToasts::Kind::Info);
    }
    return notice.has_value();
}

void WorkspaceState::copyPrompt()
{
    requireMainThread();
    // Without a session the effect still needs an id, so a fresh one is used, and prompt() then
    // gives an empty text.
    const Uuid requestID = session_ ? session_->sessionID : Uuid::generate();
    requests_->deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, prompt()});
}

bool WorkspaceState::copyToClipboard(const QString& text)
{
    requireMainThread();
    // A QPointer, so a destroyed broker reads as null and the copy falls back to the writer. A
    // broker that is present but does not write ends the attempt: the writer is not tried.
    if (clipboardBroker_) {
        const ClipboardBroker::Ticket ticket = clipboardBroker_->begin(ClipboardBroker::Intent::Manual);
        if (clipboardBroker_->write(text, ticket) != ClipboardBroker::Outcome::Written) {
            toasts_.show(copyFailedToast(), WorkspaceToasts::Kind::Info);
            return false;
        }
        return true;
    }
    if (!clipboardWriter_) {
        // Nothing could write it; saying it was copied would be false.
        toasts_.show(copyFailedToast(), WorkspaceToasts::Kind::Info);
        return false;
    }
    clipboardWriter_(text);
    return true;
}

bool WorkspaceState::copyOutput(const Uuid& requestID)
{
    requireMainThread();
    // Points into session_, so it holds only until the session is replaced; the effect below
    // carries its own copy of the output.
    const SessionResult* result = session_ ? session_->result(requestID) : nullptr;
    if (!result || result->status != SessionResultStatus::Completed) {
        return false;
    }
    const QString output = result->output;
    return requests_->deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, output});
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
    // Tested before the screen changes, so a refused call leaves the user where they were.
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
