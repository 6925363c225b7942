/*
 * Holds the Workspace's own run, copy and navigation actions. startRun picks an agent,
 * providerInput pairs it with its executable, and launchWorkspaceAction submits the input while
 * replacing active requests of the same action. Copying looks up a stored result and delivers its
 * text as a clipboard effect, then checks that the state still matches before reporting success.
 * The navigation methods set the screen first and prepare or start work on it afterwards.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

// Accepts a result in any status, so callers check the status they need. A missing session gives
// null as well, which means a non-null result also proves that a session exists.
const SessionResult* findResult(const std::optional<PromptSession>& session, const Uuid& requestID)
{
    if (!session) {
        return nullptr;
    }
    const auto found = std::find_if(session->results.cbegin(), session->results.cend(),
                                    [&](const SessionResult& result) { return result.requestID == requestID; });
    return found == session->results.cend() ? nullptr : &*found;
}

} // namespace

// Falls back to the first core agent when the stored id is unknown, without correcting the stored
// id. The core list has to contain at least one agent.
Provider WorkspaceState::activeProvider() const
{
    if (const std::optional<Provider> provider = Provider::byID(activeProviderID_)) {
        return *provider;
    }
    return Provider::core().front();
}

// Uses the choice for the prompt, then an automatically applied and installed task default, then
// the active agent. For example, with no choice made and a default whose status has no executable,
// the active agent is returned.
Provider WorkspaceState::effectiveRunProvider() const
{
    if (selectedProviderID_) {
        if (const std::optional<Provider> chosen = Provider::byID(*selectedProviderID_)) {
            return *chosen;
        }
    }
    if (const std::optional<TaskKind> task = inferredTask()) {
        const std::map<TaskKind, bool>& autoApplies = taskDefaults_->taskAutoApply();
        const std::map<TaskKind, QString>& defaults = taskDefaults_->taskDefaults();
        const auto autoApply = autoApplies.find(*task);
        const auto fallback = defaults.find(*task);
        if (autoApply != autoApplies.end() && autoApply->second && fallback != defaults.end()) {
            const std::optional<Provider> provider = Provider::byID(fallback->second);
            const std::optional<ProviderStatus> status = registry_.status(fallback->second);
            // The agent must be known and its executable found. Testing status before reading
            // through it matters, since the registry can have no status for an id.
            if (provider && status && status->executableReference) {
                return *provider;
            }
        }
    }
    return activeProvider();
}

// Describes where the agent came from. Nothing is shown before the first availability check has
// finished, for a prompt without an inferred task, or for a task whose default is not applied
// automatically.
std::optional<WorkspaceState::DefaultNote> WorkspaceState::defaultNote() const
{
    if (selectedProviderID_) {
        // The name comes from effectiveRunProvider, not from the selected id, so the note agrees
        // with the agent a Run would really use even if the selected id is unknown.
        return DefaultNote{QStringLiteral("For this prompt \u2014 ") + effectiveRunProvider().name
                               + QStringLiteral("; resets when the prompt changes"),
                           true};
    }
    if (registry_.initialCheckState() != ProviderRegistry::InitialCheckState::Checked) {
        return std::nullopt;
    }
    const std::optional<TaskKind> task = inferredTask();
    if (!task) {
        return std::nullopt;
    }
    const std::map<TaskKind, QString>& defaults = taskDefaults_->taskDefaults();
    const std::map<TaskKind, bool>& autoApplies = taskDefaults_->taskAutoApply();
    const auto fallback = defaults.find(*task);
    const auto autoApply = autoApplies.find(*task);
    if (fallback == defaults.end() || autoApply == autoApplies.end() || !autoApply->second) {
        return std::nullopt;
    }
    const QString& defaultID = fallback->second;
    const std::optional<Provider> provider = Provider::byID(defaultID);
    const QString name = provider ? provider->name : defaultID;
    const std::optional<ProviderStatus> status = registry_.status(defaultID);
    if (status && status->executableReference) {
        return DefaultNote{QStringLiteral("default applied \u2014 ") + name, false};
    }
    // The default exists but cannot be used, so the note names both agents: the default that was
    // skipped and the active one that replaces it.
    return DefaultNote{displayName(*task) + QStringLiteral(" default ") + name + QStringLiteral(" unavailable \u2014 using ")
                           + activeProvider().name,
                       false};
}

// Text for the two states in which availability is still unknown; empty once the check has
// finished. startRun uses a non-empty notice as its reason to refuse.
std::optional<QString> WorkspaceState::providerCheckNotice() const
{
    switch (registry_.initialCheckState()) {
    case ProviderRegistry::InitialCheckState::NotChecked:
        return QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs.");
    case ProviderRegistry::InitialCheckState::Checking:
        return QStringLiteral("Checking provider availability. Wait for the check to finish.");
    case ProviderRegistry::InitialCheckState::Checked: return std::nullopt;
    }
    // Reached only by a value outside the listed states, and treated like a finished check.
    return std::nullopt;
}

void WorkspaceState::setProviderMenuOpen(bool open)
{
    requireMainThread();
    assign(providerMenuOpen_, open, Field::ProviderMenuOpen);
}

void WorkspaceState::selectProvider(const QString& providerID)
{
    requireMainThread();
    if (!Provider::byID(providerID)) {
        return;
    }
    // The choice is stored before the menu closes, and neither happens for an unknown id.
    assign(selectedProviderID_, std::optional(providerID), Field::SelectedProviderID);
    assign(providerMenuOpen_, false, Field::ProviderMenuOpen);
}

void WorkspaceState::selectProvider(qsizetype index)
{
    requireMainThread();
    // A local copy of the list, so the bounds check and the lookup below use the same entries.
    const std::vector<ProviderStatus> installed = registry_.installedStatuses();
    if (index < 0 || index >= static_cast<qsizetype>(installed.size())) {
        return;
    }
    const Provider provider = installed[static_cast<std::size_t>(index)].provider;
    selectProvider(provider.id);
    showToast(QStringLiteral("For this prompt \u2014 ") + provider.name, WorkspaceToasts::Kind::Info);
}

void WorkspaceState::cancelRun()
{
    requireMainThread();
    // Collected before any field changes, so the revocation applies to the requests that were
    // active at the moment of cancelling.
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::Run);
    assign(runToken_, std::optional<Uuid>(), Field::RunToken);
    // A finished Run keeps its answer or failure on screen.
    if (isRunning()) {
        assign(runPhase_, RunPhase::idle(), Field::RunPhase);
    }
    revokeWorkspaceRequests(requestIDs, true);
}

// Refuses quietly when terminating or already running, with a toast while availability is unknown,
// and with a failed phase when the agent has no executable. The toast case leaves the phase alone,
// so an earlier answer remains visible.
void WorkspaceState::startRun()
{
    requireMainThread();
    if (isTerminating_ || isRunning()) {
        return;
    }
    if (const std::optional<QString> notice = providerCheckNotice()) {
        showToast(*notice, WorkspaceToasts::Kind::Info);
        return;
    }
    const Provider provider = effectiveRunProvider();
    const std::optional<WorkspaceOperation::Input> input = providerInput(provider.id, prompt());
    if (!input) {
        assign(runPhase_, RunPhase::failed(provider.name + QStringLiteral(" is not installed. Add it on the Providers screen.")),
               Field::RunPhase);
        return;
    }
    launchWorkspaceAction(SessionAction::Run, {*input});
}

// Builds the input for one agent, or nothing if the agent is unknown, has no status or has no
// executable. Each call generates a new id, so two inputs for the same agent and prompt remain
// distinct.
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

// Submits a whole group of inputs for one action. The active ids are read before the new requests
// begin, so the new ones cannot end up in the list of requests to replace.
void WorkspaceState::launchWorkspaceAction(SessionAction action, const QList<WorkspaceOperation::Input>& inputs)
{
    const QList<Uuid> superseded = activeWorkspaceRequestIDs(action);
    // When admission fails, the error is kept for the prompt's input issue and a toast is shown.
    // Success needs no further step here.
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
    // Sorting by text gives a fixed order that does not depend on the container and says nothing
    // about age: ids starting with 0A, 9F and B2 come out in that order whichever began first.
    std::sort(requestIDs.begin(), requestIDs.end(),
              [](const Uuid& left, const Uuid& right) { return left.upperText() < right.upperText(); });
    return requestIDs;
}

void WorkspaceState::copyPrompt()
{
    requireMainThread();
    // A clipboard effect needs an id. Without a session there is nothing to refer to, so a fresh
    // one is used.
    const Uuid requestID = session_ ? session_->sessionID : Uuid::generate();
    deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, prompt()});
}

// Copies the output of a completed result and returns whether it was delivered. An unknown id or
// another status returns false before any effect is sent.
bool WorkspaceState::copyOutput(const Uuid& requestID)
{
    requireMainThread();
    const SessionResult* result = findResult(session_, requestID);
    if (!result || result->status != SessionResultStatus::Completed) {
        return false;
    }
    // Copied out of the session first, because delivering the effect can change the state that the
    // result pointer refers to.
    const QString output = result->output;
    return deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, output});
}

// The counterpart of copyOutput for partial text: the result must be interrupted, non-empty and
// traced back through its submission to an Improve request. An interrupted Run is therefore
// refused.
bool WorkspaceState::copyIncompleteImprovement(const Uuid& requestID)
{
    requireMainThread();
    const SessionResult* result = findResult(session_, requestID);
    if (!result || result->status != SessionResultStatus::Interrupted || result->output.isEmpty()) {
        return false;
    }
    const bool fromImprove = std::any_of(session_->submissions.cbegin(), session_->submissions.cend(),
                                         [&](const SessionSubmission& submission) {
                                             return submission.id == result->submissionID
                                                 && submission.action == SessionAction::Improve;
                                         });
    if (!fromImprove) {
        return false;
    }
    const QString output = result->output;
    return deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, output});
}

void WorkspaceState::copyRunOutput()
{
    requireMainThread();
    if (!runResultID_) {
        return;
    }
    const Uuid copiedID = *runResultID_;
    const std::optional<Uuid> sessionID = session_ ? std::optional(session_->sessionID) : std::nullopt;
    // A failed copy also removes an earlier copied mark, so the screen does not claim success for
    // this attempt.
    if (!copyOutput(copiedID)) {
        assign(runCopied_, false, Field::RunCopied);
        return;
    }
    // The effect sink may have changed the state while the copy was delivered.
    const std::optional<Uuid> currentID = session_ ? std::optional(session_->sessionID) : std::nullopt;
    // Looked up again after delivery, since a pointer obtained earlier could refer to a session
    // that has been replaced.
    const SessionResult* copied = findResult(session_, copiedID);
    if (currentID != sessionID || runResultID_ != copiedID || !copied) {
        return;
    }
    const bool truncated = copied->isTruncated();
    assign(runCopied_, true, Field::RunCopied);
    showToast(copiedToast(truncated), WorkspaceToasts::Kind::Success);
}

// ---- actions and navigation ----

namespace {

// An open sheet or the Recipes screen holds back both primaryAction and compareNow; goToCompare
// does not ask.
bool blocksPrimaryAction(const WorkspaceState& state)
{
    return state.hasOpenSheet() || state.screen() == WorkspaceScreen::Recipes;
}

} // namespace

// Starts what the current screen is for: a comparison or a Run. On other screens it does nothing.
void WorkspaceState::primaryAction()
{
    requireMainThread();
    if (blocksPrimaryAction(*this)) {
        return;
    }
    if (screen_ == WorkspaceScreen::Compare) {
        startCompare();
    } else if (screen_ == WorkspaceScreen::Run) {
        startRun();
    }
}

// Goes to Compare and starts at once, so the selection has to be prepared before startCompare.
// goToCompare takes the same steps but leaves starting to the user.
void WorkspaceState::compareNow()
{
    requireMainThread();
    if (blocksPrimaryAction(*this)) {
        return;
    }
    setScreen(WorkspaceScreen::Compare);
    prepareCompareSelection();
    startCompare();
}

void WorkspaceState::goToCompare()
{
    requireMainThread();
    setScreen(WorkspaceScreen::Compare);
    prepareCompareSelection();
}

void WorkspaceState::goToWorkshop()
{
    requireMainThread();
    setScreen(WorkspaceScreen::Workshop);
}

void WorkspaceState::makeActive(const QString& providerID)
{
    requireMainThread();
    const std::optional<Provider> provider = Provider::byID(providerID);
    if (!provider) {
        return;
    }
    assign(activeProviderID_, providerID, Field::ActiveProviderID);
    settingsStore_.updateSettings([&](AppSettings& settings) { settings.workspaceActiveProviderID = providerID; });
    // Selecting the agent here as well makes it take effect for the current prompt; otherwise an
    // earlier choice or an applied task default would still come before the active agent.
    selectProvider(providerID);
    showPreferenceToast(provider->name + QStringLiteral(" active fallback"));
}

} // namespace scrivlet
