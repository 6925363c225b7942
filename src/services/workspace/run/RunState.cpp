/*
 * Works out which agent a Run would use and keeps the fields the Run screen shows. The agent is
 * computed on demand from the choice for the prompt, the task defaults and the active agent.
 * startRun turns it into provider input for the owner's request engine, which reports back through
 * presentStart and presentOutcome, matched by request id. Writes after construction go through
 * assign, which emits changed per field, so a listener can run between two assigns of one method
 * and see some fields still old.
 */
#include "services/workspace/run/RunState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

RunState::RunState(WorkspaceState& owner) : owner_(owner)
{
    // Set directly, so no changed signal is emitted during construction. The stored id is not
    // validated here; activeProvider copes with an id that names no agent each time it is read.
    activeProviderID_ = owner_.settingsStore().settings().workspaceActiveProviderID.value_or(QStringLiteral("claude"));
}

std::optional<TaskKind> RunState::inferredTask() const
{
    return owner_.sessionState().revisionTaskKind();
}

// The active id is resolved on each call, so an id that byID does not know leads to the first core
// agent while the stored id stays as it is. front() requires the core list to be non-empty.
Provider RunState::activeProvider() const
{
    if (const std::optional<Provider> provider = Provider::byID(activeProviderID())) {
        return *provider;
    }
    return Provider::core().front();
}

// Tries three sources in order and falls through whenever one cannot answer. A choice for the
// prompt wins if byID knows it, even when that agent is not installed; startRun then reports the
// missing install instead of quietly running another agent.
Provider RunState::effectiveRunProvider() const
{
    if (const std::optional<QString>& selected = selectedProviderID()) {
        if (const std::optional<Provider> chosen = Provider::byID(*selected)) {
            return *chosen;
        }
    }
    if (const std::optional<TaskKind> task = inferredTask()) {
        const std::map<TaskKind, bool>& autoApplies = owner_.taskDefaults().taskAutoApply();
        const std::map<TaskKind, QString>& defaults = owner_.taskDefaults().taskDefaults();
        const auto autoApply = autoApplies.find(*task);
        const auto fallback = defaults.find(*task);
        // Both maps must have an entry for the task and the auto-apply flag must be true. With a
        // default stored but the flag false or absent, the default is skipped and the active agent
        // is used.
        if (autoApply != autoApplies.end() && autoApply->second && fallback != defaults.end()) {
            const std::optional<Provider> provider = Provider::byID(fallback->second);
            const std::optional<ProviderStatus> status = owner_.registry().status(fallback->second);
            // Unlike the choice for the prompt, a default must have an executable to count. A
            // known agent whose status lacks executableReference falls through to the active one,
            // which is the case defaultNote words as "unavailable".
            if (provider && status && status->executableReference) {
                return *provider;
            }
        }
    }
    return activeProvider();
}

// Explains the result of effectiveRunProvider by walking the same sources. It returns nothing when
// there is no choice for the prompt and no automatically applied default, because the plain active
// agent needs no explanation.
std::optional<RunState::DefaultNote> RunState::defaultNote() const
{
    // Answered before the registry is consulted, so a manual choice is shown even while the first
    // availability check is still pending.
    if (selectedProviderID()) {
        return DefaultNote{QStringLiteral("For this prompt \u2014 ") + effectiveRunProvider().name
                               + QStringLiteral("; resets when the prompt changes"),
                           true};
    }
    const ProviderRegistry& registry = owner_.registry();
    // Until the first check is complete, a missing executable could simply mean "not looked yet",
    // and the note would wrongly call the default unavailable.
    if (registry.initialCheckState() != ProviderRegistry::InitialCheckState::Checked) {
        return std::nullopt;
    }
    const std::optional<TaskKind> task = inferredTask();
    if (!task) {
        return std::nullopt;
    }
    const std::map<TaskKind, QString>& defaults = owner_.taskDefaults().taskDefaults();
    const std::map<TaskKind, bool>& autoApplies = owner_.taskDefaults().taskAutoApply();
    const auto fallback = defaults.find(*task);
    const auto autoApply = autoApplies.find(*task);
    if (fallback == defaults.end() || autoApply == autoApplies.end() || !autoApply->second) {
        return std::nullopt;
    }
    const QString& defaultID = fallback->second;
    const std::optional<Provider> provider = Provider::byID(defaultID);
    // An id without a known agent is shown as the raw id, so the note still says which default was
    // meant.
    const QString name = provider ? provider->name : defaultID;
    const std::optional<ProviderStatus> status = registry.status(defaultID);
    if (status && status->executableReference) {
        return DefaultNote{QStringLiteral("default applied \u2014 ") + name, false};
    }
    return DefaultNote{displayName(*task) + QStringLiteral(" default ") + name + QStringLiteral(" unavailable \u2014 using ")
                           + activeProvider().name,
                       false};
}

void RunState::setProviderMenuOpen(bool open)
{
    requireMainThread();
    assign(providerMenuOpen_, open, Field::ProviderMenuOpen);
}

// An unknown id returns early and leaves both the earlier choice and the menu as they were.
// Installation is not checked here; that happens when a Run starts.
void RunState::selectProvider(const QString& providerID)
{
    requireMainThread();
    if (!Provider::byID(providerID)) {
        return;
    }
    assign(selectedProviderID_, std::optional(providerID), Field::SelectedProviderID);
    assign(providerMenuOpen_, false, Field::ProviderMenuOpen);
}

void RunState::selectProvider(qsizetype index)
{
    requireMainThread();
    const std::vector<ProviderStatus> installed = owner_.registry().installedStatuses();
    // The index counts positions in the installed list as it is now, not in the list of all
    // agents. With 3 installed agents, 0 to 2 are accepted, while -1 and 3 do nothing and show no
    // toast.
    if (index < 0 || index >= static_cast<qsizetype>(installed.size())) {
        return;
    }
    const Provider provider = installed[static_cast<std::size_t>(index)].provider;
    selectProvider(provider.id);
    owner_.toasts_.show(QStringLiteral("For this prompt \u2014 ") + provider.name, WorkspaceToasts::Kind::Info);
}

// Stops waiting for the Run and revokes its requests. The ids are collected first, before the
// assigns emit signals whose listeners could start something new; the revocation then covers just
// the requests that were active when cancel was called.
void RunState::cancelRun()
{
    requireMainThread();
    const QList<Uuid> requestIDs = owner_.requests().activeWorkspaceRequestIDs(SessionAction::Run);
    assign(runToken_, std::optional<Uuid>(), Field::RunToken);
    // A finished Run keeps its answer or failure on screen.
    if (isRunning()) {
        assign(runPhase_, RunPhase::idle(), Field::RunPhase);
    }
    owner_.requests().revokeWorkspaceRequests(requestIDs, true);
}

// Starts a Run unless the Workspace is terminating or a Run is already showing as running. The
// availability check comes before the agent is chosen, because the choice and the input both
// depend on the registry's statuses.
void RunState::startRun()
{
    requireMainThread();
    if (owner_.isTerminating() || isRunning()) {
        return;
    }
    if (owner_.refuseWhileAgentsUnchecked()) {
        return;
    }
    const Provider provider = effectiveRunProvider();
    const std::optional<WorkspaceOperation::Input> input = owner_.requests().providerInput(provider.id, owner_.prompt());
    // No input means the agent is unknown or has no executable. The phase becomes failed and no
    // request is launched, so the token and result id of an earlier Run stay unchanged.
    if (!input) {
        assign(runPhase_, RunPhase::failed(provider.name + QStringLiteral(" is not installed. Add it on the Providers screen.")),
               Field::RunPhase);
        return;
    }
    owner_.requests().launchWorkspaceAction(SessionAction::Run, {*input});
}

void RunState::copyRunOutput()
{
    requireMainThread();
    if (!runResultID_) {
        return;
    }
    // Taken by value, since runResultID_ can point to another Run by the time copyOutput returns
    // and is compared with this id afterwards.
    const Uuid copiedID = *runResultID_;
    const auto sessionIDNow = [this] {
        const std::optional<PromptSession>& session = owner_.session();
        return session ? std::optional(session->sessionID) : std::nullopt;
    };
    const std::optional<Uuid> sessionID = sessionIDNow();
    if (!owner_.copyOutput(copiedID)) {
        assign(runCopied_, false, Field::RunCopied);
        return;
    }
    // The effect sink may have changed the state while the copy was delivered.
    const SessionResult* copied = owner_.session() ? owner_.session()->result(copiedID) : nullptr;
    // The copied mark and toast belong to the Run that was copied. If the session, the shown
    // result or the result itself is no longer the same, marking would label a different Run as
    // copied.
    if (sessionIDNow() != sessionID || runResultID_ != copiedID || !copied) {
        return;
    }
    const bool truncated = copied->isTruncated();
    assign(runCopied_, true, Field::RunCopied);
    owner_.toasts_.show(copiedToast(truncated), WorkspaceToasts::Kind::Success);
}

// Changes the fallback agent in memory and in the settings, then also selects it for the prompt.
// Without that last step an earlier choice would still win in effectiveRunProvider and the change
// would have no effect on the next Run.
void RunState::makeActive(const QString& providerID)
{
    requireMainThread();
    const std::optional<Provider> provider = Provider::byID(providerID);
    if (!provider) {
        return;
    }
    assign(activeProviderID_, providerID, Field::ActiveProviderID);
    owner_.settingsStore().updateSettings(
        [&](AppSettings& settings) { settings.workspaceActiveProviderID = providerID; });
    selectProvider(providerID);
    owner_.toasts_.showPreferenceToast(provider->name + QStringLiteral(" active fallback"));
}

// ---- the request engine's view of the Run ----

void RunState::presentStart(const Uuid& requestID)
{
    assign(runToken_, std::optional(requestID), Field::RunToken);
    assign(runResultID_, std::optional(requestID), Field::RunResultID);
    assign(runPhase_, RunPhase::running(), Field::RunPhase);
    assign(runCopied_, false, Field::RunCopied);
}

void RunState::presentOutcome(const Uuid& requestID, const ProviderOutcome& outcome)
{
    // Late events of a replaced Run are dropped here. If Run A is followed by Run B, presentStart
    // has set runResultID_ to B, so an outcome for A no longer matches and cannot overwrite B's
    // phase.
    if (runResultID_ != requestID || outcome.kind == ProviderOutcome::Kind::Running) {
        return;
    }
    assign(runToken_, std::optional<Uuid>(), Field::RunToken);
    if (outcome.kind == ProviderOutcome::Kind::Done) {
        assign(runPhase_, RunPhase::done(outcome.durationMs), Field::RunPhase);
    } else if (outcome.kind == ProviderOutcome::Kind::Failed) {
        assign(runPhase_, RunPhase::failed(outcome.message), Field::RunPhase);
    } else {
        // Any remaining kind ends the wait without an answer or a failure, so the phase returns to
        // idle.
        assign(runPhase_, RunPhase::idle(), Field::RunPhase);
    }
}

void RunState::presentCopied(bool copied)
{
    assign(runCopied_, copied, Field::RunCopied);
}

void RunState::restore(const Uuid& resultID, const QString& text, const std::optional<QString>& providerID,
                       const std::optional<TaskKind>& task, const RunPhase& phase)
{
    assign(runResultID_, std::optional(resultID), Field::RunResultID);
    assign(runText_, text, Field::RunText);
    assign(runProviderID_, providerID, Field::RunProviderID);
    assign(runTask_, task, Field::RunTask);
    assign(runRouteDescription_, QStringLiteral("restored result"), Field::RunRouteDescription);
    assign(runPhase_, phase, Field::RunPhase);
}

void RunState::resetPresentation()
{
    assign(runResultID_, std::optional<Uuid>(), Field::RunResultID);
    assign(selectedProviderID_, std::optional<QString>(), Field::SelectedProviderID);
    assign(providerMenuOpen_, false, Field::ProviderMenuOpen);
    assign(runPhase_, RunPhase::idle(), Field::RunPhase);
    assign(runText_, QString(), Field::RunText);
    assign(runCopied_, false, Field::RunCopied);
    assign(runProviderID_, std::optional<QString>(), Field::RunProviderID);
    assign(runTask_, std::optional<TaskKind>(), Field::RunTask);
    assign(runRouteDescription_, QString(), Field::RunRouteDescription);
}

// Clears the token in any case but resets the phase only while running, so a done or failed Run
// stays visible. Unlike cancelRun it revokes nothing; ending the requests is left to the caller.
void RunState::stopRunning()
{
    assign(runToken_, std::optional<Uuid>(), Field::RunToken);
    if (isRunning()) {
        assign(runPhase_, RunPhase::idle(), Field::RunPhase);
    }
}

void RunState::forgetPromptChoice()
{
    assign(selectedProviderID_, std::optional<QString>(), Field::SelectedProviderID);
}

} // namespace scrivlet
