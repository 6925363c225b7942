/*
 * Holds what the Improve part of the workspace shows and decides whether an Improve may start, be
 * cancelled, copied or applied. startImprove checks its preconditions and launches the request
 * through the request engine, which reports back through presentStart, presentPartial and
 * presentOutcome. Two IDs carry the state: improveRequestID_ is the result on show, and
 * liveImproveRequestID_ is the latest request started. They differ while an older candidate stays
 * visible, and only a completed candidate for which they agree can be applied.
 */
#include "services/workspace/run/ImproveState.h"

#include "foundation/MainThread.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/improve/ImprovementTarget.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

ImproveState::ImproveState(WorkspaceState& owner) : owner_(owner)
{
    // The latch lives in the driver, not in a field here, so its change has to be forwarded as a
    // signal for readers to notice.
    if (const auto& watch = owner_.requests().workspaceDriver().watchImprovementCleanup) {
        watch(*this, [this] { Q_EMIT changed(Field::ImprovementCleanupUnconfirmed); });
    }
}

QList<ImprovementInstruction> ImproveState::improvementInstructions() const
{
    requireMainThread();
    return owner_.settingsStore().settings().instructions;
}

std::optional<Uuid> ImproveState::selectedInstructionID() const
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    return session ? session->selectedInstructionID : std::nullopt;
}

// True from the moment cancelImprove marks a request until its final event has been recorded.
bool ImproveState::improvementIsCancelling() const
{
    return !owner_.requests().cancellingImprovements().empty();
}

// An empty ID clears the choice; an ID that is not among the configured instructions is ignored.
void ImproveState::selectInstruction(const std::optional<Uuid>& id)
{
    requireMainThread();
    if (owner_.isTerminating() || owner_.isResettingWorkspace_) {
        return;
    }
    if (id) {
        const QList<ImprovementInstruction> instructions = improvementInstructions();
        if (std::none_of(instructions.cbegin(), instructions.cend(),
                         [&](const ImprovementInstruction& instruction) { return instruction.id == *id; })) {
            return;
        }
    }
    // Choosing an instruction in an empty Workspace starts an empty session to hold the choice.
    PromptSession selected = owner_.sessionState().sessionToEdit();
    selected.selectedInstructionID = id;
    // A refused commit leaves the previous choice in place and reports the issue through the
    // owner.
    if (const auto committed = owner_.commitSession(std::move(selected), PromptSessionStore::SaveMode::Debounced);
        !committed) {
        owner_.assign(owner_.sessionInputIssue_, std::optional(committed.error()),
                      WorkspaceState::Field::SessionInputIssue);
    }
}

// Checks run from what the user cannot mend here to what a simple choice settles, and the first
// that fails gives the message. Each refusal goes through refuse, so no request is created.
// improvementExecutionGuidance follows the same order for the keeper, cleanup, folder and agent.
void ImproveState::startImprove()
{
    requireMainThread();
    if (owner_.isTerminating()) {
        return;
    }
    // No agent runs without the keeper, and agent setup cannot bring it back.
    if (const std::optional<QString> keeper = owner_.keeperMissingNotice()) {
        refuse(*keeper + QStringLiteral(" Your revision was retained."));
        return;
    }
    // Only a restart lifts an unconfirmed cleanup; said as the palette and
    // Compare say it, and nothing is recorded as a run.
    if (improvementCleanupUnconfirmed()) {
        refuse(ScrivletError::cleanupRefusalMessage());
        return;
    }
    // A read-only folder matters here only without a usable agent; with one already selected,
    // Improve can still run.
    if (const auto& folder = owner_.settingsStore().readOnlyFolder();
        folder && !owner_.settingsStore().selectedImprovementTarget()) {
        // Agent setup cannot help while the settings cannot be written: the
        // refusal names the folder instead.
        refuse(folder->refusal(QStringLiteral("Improve")) + QStringLiteral(" Your revision was retained."));
        return;
    }
    if (!owner_.settingsStore().selectedImprovementTarget()) {
        const std::optional<QString> reason = unavailableImprovementTargetReason();
        const QString message = (reason ? *reason + QStringLiteral(". ")
                                        : QStringLiteral("The selected agent is unavailable. "))
            + QStringLiteral("Choose an agent explicitly or open agent setup. Your revision was retained.");
        // Setup is offered as the recovery because choosing or setting up an agent removes this
        // obstacle.
        refuse(message, ImprovementRecovery{ImprovementRecovery::Reason::ConfigurationChanged, std::nullopt, message,
                                            ImprovementRecovery::Action::Setup});
        return;
    }
    const std::optional<Uuid> selected = selectedInstructionID();
    const QList<ImprovementInstruction> instructions = improvementInstructions();
    const auto instruction = std::find_if(instructions.cbegin(), instructions.cend(),
                                          [&](const ImprovementInstruction& entry) { return entry.id == selected; });
    // The selected instruction may have been deleted from the settings since it was chosen, so
    // having an ID is not enough.
    if (!selected || instruction == instructions.cend()) {
        refuse(QStringLiteral("Choose an available instruction before improving."));
        return;
    }
    // The request carries its own ID, name and text of the instruction, so later changes to the
    // settings do not alter what this request records.
    owner_.requests().launchWorkspaceAction(SessionAction::Improve,
                                 {WorkspaceOperation::ImprovementInput{SessionInstructionSnapshot{
                                     instruction->id, instruction->name, instruction->instructionText}}});
}

// Shows a failure that belongs to no request.
void ImproveState::refuse(const QString& message, std::optional<ImprovementRecovery> recovery)
{
    const RunPhase failed = RunPhase::failed(message);
    // The same words already shown: the press must still be seen.
    const bool unchanged = improvementPhase_ == failed && improvementRecovery_ == recovery;
    // Assigned after the comparison above, which needs the old values.
    assign(improvementRecovery_, std::move(recovery), Field::ImprovementRecovery);
    // Cleared so that currentImprovementFailureMetadata does not attach the details of an earlier
    // request to this message.
    assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
    assign(improvementPhase_, failed, Field::ImprovementPhase);
    if (unchanged) {
        // The assigned values are equal to the old ones, so a counter that always moves tells the
        // view that a second press was refused as well.
        ++repeatedRefusals_;
        Q_EMIT changed(Field::RepeatedRefusals);
    }
}

// Works in two ways. Requests on the Quirn backend are marked as cancelling and end with their own
// event, while without such requests the phase goes idle at once and the requests are revoked.
void ImproveState::cancelImprove()
{
    requireMainThread();
    const QList<Uuid> requestIDs = owner_.requests().activeWorkspaceRequestIDs(SessionAction::Improve);
    // A runtime-backed request ends when its cancelled event arrives; meanwhile it is "Cancelling…".
    QList<Uuid> onRuntime;
    for (const Uuid& requestID : requestIDs) {
        const WorkspaceOperation& operation = owner_.requests().workspaceRequests().at(requestID);
        const auto& configuration = operation.improvementConfiguration;
        // A request without a configuration or execution settings is not counted as
        // runtime-backed.
        if (configuration && configuration->execution
            && configuration->execution->backend == ImprovementExecutionSettings::Backend::Quirn) {
            onRuntime.append(requestID);
        }
    }
    if (!onRuntime.isEmpty()) {
        WorkspaceRequestEngine& requests = owner_.requests();
        std::set<Uuid> cancelling = requests.cancellingImprovements();
        cancelling.insert(onRuntime.cbegin(), onRuntime.cend());
        // Marked before the driver is told, so that an answer arriving during the cancel call is
        // already turned away by admitWorkspaceEvent.
        requests.assign(requests.cancellingImprovements_, std::move(cancelling),
                        WorkspaceRequestEngine::Field::CancellingImprovements);
        if (const auto& cancel = requests.workspaceDriver().cancel) {
            for (const Uuid& requestID : onRuntime) {
                cancel(requestID);
            }
        }
        // The phase stays running until the final event reaches presentOutcome.
        return;
    }
    // Only a running phase is reset, so a failure or a finished result on show survives the call.
    if (improvementPhase_.kind == RunPhase::Kind::Running) {
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    }
    owner_.requests().revokeWorkspaceRequests(requestIDs, true);
}

// Copies the text of an Improve that ended early. Returns false if the result is missing, empty,
// not interrupted or from another action.
bool ImproveState::copyIncompleteImprovement(const Uuid& requestID)
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    if (!session) {
        return false;
    }
    const SessionResult* result = session->result(requestID);
    if (!result || result->status != SessionResultStatus::Interrupted
        || result->output.isEmpty()) {
        return false;
    }
    const bool fromImprove = std::any_of(session->submissions.cbegin(), session->submissions.cend(),
                                         [&](const SessionSubmission& submission) {
                                             return submission.id == result->submissionID
                                                 && submission.action == SessionAction::Improve;
                                         });
    if (!fromImprove) {
        return false;
    }
    // Copied before delivery, which calls out and could change the session that the result pointer
    // leads into.
    const QString output = result->output;
    return owner_.requests().deliverWorkspaceEffect(WorkspaceEffects::Clipboard{requestID, output});
}

// The completed result on show, unless it has already been applied. It may be an older one that
// can be viewed but not applied; canApplyImprovement tells the two apart.
std::optional<SessionResult> ImproveState::improvementCandidate() const
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    const std::optional<Uuid>& requestID = improveRequestID();
    if (!session || !requestID || appliedImprovementIDs().contains(*requestID)) {
        return std::nullopt;
    }
    const SessionResult* result = session->result(*requestID);
    return result && result->status == SessionResultStatus::Completed ? std::optional(*result) : std::nullopt;
}

// When request A completes, both IDs are A and it can be applied. When B starts while A is still
// visible, A stays on show but the live ID becomes B, so A can no longer be applied, even if B
// then fails.
bool ImproveState::canApplyImprovement() const
{
    const std::optional<SessionResult> candidate = improvementCandidate();
    return candidate && liveImproveRequestID() == candidate->requestID;
}

// Gives a reason only when a candidate is on show that cannot be applied.
std::optional<QString> ImproveState::improvementApplyUnavailableReason() const
{
    if (!improvementCandidate() || canApplyImprovement()) {
        return std::nullopt;
    }
    // restore sets the shown ID but not the live one, so a result brought back from a saved
    // session ends up here.
    if (!liveImproveRequestID()) {
        return QStringLiteral("This restored result is read-only. Run Improve again to create a candidate you can apply.");
    }
    return QStringLiteral("Previous candidate retained for preview and copying. Complete Improve again to apply a new "
                          "candidate.");
}

// Returns metadata only for a failure of the latest request. A message from refuse has no request
// ID and yields nothing.
std::optional<ImprovementExecutionMetadata> ImproveState::currentImprovementFailureMetadata() const
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    const std::optional<Uuid>& failureID = improvementFailureRequestID();
    if (improvementPhase().kind != RunPhase::Kind::Failed || !failureID || failureID != liveImproveRequestID()
        || !session) {
        return std::nullopt;
    }
    for (const SessionResult& result : session->results) {
        if (result.requestID == *failureID) {
            return result.improvementMetadata;
        }
    }
    return std::nullopt;
}

// An empty ID clears the selection. An ID outside the eligible targets is ignored, as is any call
// while the settings are write-protected.
void ImproveState::selectImprovementTarget(const std::optional<Uuid>& targetID)
{
    requireMainThread();
    SettingsStore& settingsStore = owner_.settingsStore();
    if (owner_.isTerminating() || settingsStore.isWriteProtected()) {
        return;
    }
    if (targetID) {
        const QList<ImprovementTarget> eligible = settingsStore.eligibleImprovementTargets();
        if (std::none_of(eligible.cbegin(), eligible.cend(),
                         [&](const ImprovementTarget& target) { return target.id == *targetID; })) {
            return;
        }
    }
    AppSettings settings = settingsStore.settings();
    // Compared before the new ID is stored, because afterwards the two would be equal.
    const bool switched = settings.selectedImprovementTargetID != targetID;
    settings.selectedImprovementTargetID = targetID;
    settingsStore.setSettings(std::move(settings));
    // Dropped even when the same agent is chosen again, whereas the failure itself goes only on a
    // real switch.
    assign(improvementRecovery_, std::optional<ImprovementRecovery>(), Field::ImprovementRecovery);
    // A failure speaks of the agent it came from; under another agent it
    // would read as that one's.
    if (switched && improvementPhase_.kind == RunPhase::Kind::Failed) {
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    }
}

// The read is noted by hand because the value comes from a driver callback; the signal sent from
// the constructor's watch is its counterpart.
bool ImproveState::improvementCleanupUnconfirmed() const
{
    requireMainThread();
    ObservedReads::note(*this, static_cast<int>(Field::ImprovementCleanupUnconfirmed));
    const auto& latched = owner_.requests().workspaceDriver().improvementCleanupUnconfirmed;
    // A driver without this callback counts as having no unconfirmed cleanup.
    return latched && latched();
}

std::optional<QString> ImproveState::unavailableImprovementTargetReason() const
{
    requireMainThread();
    return owner_.settingsStore().selectedImprovementTargetUnavailableReason();
}

// What to tell the user before an Improve is started, with the most basic obstacle first. Only
// when an agent is available does the text come from its execution settings.
std::optional<QString> ImproveState::improvementExecutionGuidance() const
{
    requireMainThread();
    if (std::optional<QString> keeper = owner_.keeperMissingNotice()) {
        return keeper;
    }
    // Said before a press, as the palette and Compare say it.
    if (improvementCleanupUnconfirmed()) {
        return ScrivletError::cleanupRefusalMessage();
    }
    const std::optional<ImprovementTarget> target = owner_.settingsStore().selectedImprovementTarget();
    // As in startImprove, the folder is named only when no agent is selected, since agent setup
    // could not save a choice.
    if (const auto& folder = owner_.settingsStore().readOnlyFolder(); !target && folder) {
        return folder->refusal(QStringLiteral("Improve"));
    }
    if (!target) {
        if (auto reason = unavailableImprovementTargetReason()) {
            return reason;
        }
        return QStringLiteral("Choose an available agent or set up an agent before improving.");
    }
    return ImprovementConfiguration::guidance(target->configuration.execution);
}

// ---- the request engine's view of an Improve ----

void ImproveState::presentStart(const Uuid& requestID, const PromptSession& session)
{
    std::set<Uuid> applied;
    // Keeps just the applied IDs whose results the session still holds, so the set does not grow
    // with results that are gone.
    for (const Uuid& appliedID : appliedImprovementIDs_) {
        const bool kept = std::any_of(session.results.cbegin(), session.results.cend(),
                                      [&](const SessionResult& result) { return result.requestID == appliedID; });
        if (kept) {
            applied.insert(appliedID);
        }
    }
    assign(appliedImprovementIDs_, std::move(applied), Field::AppliedImprovementIDs);
    // A completed candidate stays shown while the new Improve runs.
    const QList<SessionResult> shown = owner_.requests().visibleResults(SessionAction::Improve);
    const bool showsCompleted = std::any_of(shown.cbegin(), shown.cend(), [](const SessionResult& result) {
        return result.status == SessionResultStatus::Completed;
    });
    // Without a completed result on show there is nothing to preserve, and the new request takes
    // its place at once.
    if (!showsCompleted) {
        assign(improveRequestID_, std::optional(requestID), Field::ImproveRequestID);
    }
    // Set in either case, which is what stops an older visible candidate from being applied from
    // now on.
    assign(liveImproveRequestID_, std::optional(requestID), Field::LiveImproveRequestID);
    assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
    assign(improvementRecovery_, std::optional<ImprovementRecovery>(), Field::ImprovementRecovery);
    assign(improvementPhase_, RunPhase::running(), Field::ImprovementPhase);
}

// Makes an incomplete answer the one on show. admitWorkspaceEvent calls it before presentOutcome,
// which would leave the shown ID alone on a failure.
void ImproveState::presentPartial(const Uuid& requestID)
{
    assign(improveRequestID_, std::optional(requestID), Field::ImproveRequestID);
}

// Ignores outcomes of requests that are no longer the latest. A running outcome updates only the
// recovery, since none of the branches matches it.
void ImproveState::presentOutcome(const Uuid& requestID, const ProviderOutcome& outcome,
                                  const std::optional<ImprovementRecovery>& recovery)
{
    if (liveImproveRequestID_ != requestID) {
        return;
    }
    assign(improvementRecovery_, recovery, Field::ImprovementRecovery);
    if (outcome.kind == ProviderOutcome::Kind::Done) {
        // Now the new answer replaces an older candidate that was kept visible, and with both IDs
        // equal it can be applied.
        assign(improveRequestID_, std::optional(requestID), Field::ImproveRequestID);
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::done(outcome.durationMs), Field::ImprovementPhase);
    } else if (outcome.kind == ProviderOutcome::Kind::Failed) {
        // The shown ID is left alone, so an earlier candidate stays readable next to the failure.
        assign(improvementFailureRequestID_, std::optional(requestID), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::failed(outcome.message), Field::ImprovementPhase);
    } else if (outcome.kind == ProviderOutcome::Kind::Idle) {
        // A cancelled request leaves neither a failure nor a new result on show.
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    }
}

// Leaves the live ID untouched. After a reset it is empty, so the restored result can be read but
// not applied. Without an ID the result on show stays as it is.
void ImproveState::restore(const std::optional<Uuid>& shownRequestID, const RunPhase& phase)
{
    if (shownRequestID) {
        assign(improveRequestID_, shownRequestID, Field::ImproveRequestID);
    }
    assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
    assign(improvementPhase_, phase, Field::ImprovementPhase);
}

// Returns each field that describes an Improve to its empty state, including the record of applied
// results. It does not cancel requests.
void ImproveState::resetPresentation()
{
    assign(improveRequestID_, std::optional<Uuid>(), Field::ImproveRequestID);
    assign(liveImproveRequestID_, std::optional<Uuid>(), Field::LiveImproveRequestID);
    assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
    assign(appliedImprovementIDs_, std::set<Uuid>(), Field::AppliedImprovementIDs);
    assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    assign(improvementRecovery_, std::optional<ImprovementRecovery>(), Field::ImprovementRecovery);
}

// Changes only the display, and only if it says running; the request itself is not touched.
void ImproveState::stopRunning()
{
    if (improvementPhase_.kind == RunPhase::Kind::Running) {
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    }
}

// From here on improvementCandidate hides the result and applyCapturedRevision refuses it, so one
// answer cannot be applied twice.
void ImproveState::markApplied(const Uuid& requestID)
{
    std::set<Uuid> applied = appliedImprovementIDs_;
    applied.insert(requestID);
    assign(appliedImprovementIDs_, std::move(applied), Field::AppliedImprovementIDs);
}

} // namespace scrivlet
