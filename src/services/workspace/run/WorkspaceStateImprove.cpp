/*
 * Starts and cancels Improve requests and puts a finished candidate, or a Workshop result, into
 * the editable prompt. startImprove checks target and instruction before launching; the candidate
 * queries then tell whether the result can be shown and applied. Applying and confirming both end
 * in applyCapturedRevision, which repeats its checks each time and asks for consent when the
 * prompt was edited after the request was submitted. The stored session, the live request id and
 * the set of applied ids together decide what may still be applied.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

using Action = PendingRevisionReplacement::Action;

// Finds a result by request id, provided it completed; an interrupted or failed one gives null.
// The pointer refers into the session's own list, so it must not be used after the session
// changes.
const SessionResult* completedResult(const PromptSession& session, const Uuid& requestID)
{
    const auto found = std::find_if(session.results.cbegin(), session.results.cend(), [&](const SessionResult& result) {
        return result.requestID == requestID && result.status == SessionResultStatus::Completed;
    });
    return found == session.results.cend() ? nullptr : &*found;
}

// Matches on the submission id alone, whatever its action. applyCapturedRevision relies on this
// for Workshop results too and checks the action itself.
const SessionSubmission* improveSubmissionWithID(const PromptSession& session, const Uuid& submissionID)
{
    const auto found = std::find_if(session.submissions.cbegin(), session.submissions.cend(),
                                    [&](const SessionSubmission& submission) { return submission.id == submissionID; });
    return found == session.submissions.cend() ? nullptr : &*found;
}

} // namespace

// ---- Workspace Improve ----

void WorkspaceState::startImprove()
{
    requireMainThread();
    if (isTerminating_) {
        return;
    }
    if (!settingsStore_.selectedImprovementTarget()) {
        const std::optional<QString> reason = unavailableImprovementTargetReason();
        // A known reason gets its full stop here, so a reason "Agent missing" becomes "Agent
        // missing. Choose an agent explicitly…". The fixed text already ends with one.
        const QString message = (reason ? *reason + QStringLiteral(". ")
                                        : QStringLiteral("The selected agent is unavailable. "))
            + QStringLiteral("Choose an agent explicitly or open agent setup. Your revision was retained.");
        assign(improvementRecovery_,
               std::optional(ImprovementRecovery{ImprovementRecovery::Reason::ConfigurationChanged, std::nullopt,
                                                 message, ImprovementRecovery::Action::Setup}),
               Field::ImprovementRecovery);
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::failed(message), Field::ImprovementPhase);
        return;
    }
    const std::optional<Uuid> selected = selectedInstructionID();
    // Held in a local list because the iterator found below points into it and is read again when
    // the snapshot is built.
    const QList<ImprovementInstruction> instructions = improvementInstructions();
    const auto instruction = std::find_if(instructions.cbegin(), instructions.cend(),
                                          [&](const ImprovementInstruction& entry) { return entry.id == selected; });
    if (!selected || instruction == instructions.cend()) {
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        // A missing instruction is not a setup problem, so a recovery offer left from an earlier
        // attempt is removed.
        assign(improvementRecovery_, std::optional<ImprovementRecovery>(), Field::ImprovementRecovery);
        assign(improvementPhase_, RunPhase::failed(QStringLiteral("Choose an available instruction before improving.")),
               Field::ImprovementPhase);
        return;
    }
    // Passes copies of the instruction's id, name and text, so the request carries the wording
    // that was selected at launch.
    launchWorkspaceAction(SessionAction::Improve,
                          {WorkspaceOperation::ImprovementInput{SessionInstructionSnapshot{
                              instruction->id, instruction->name, instruction->instructionText}}});
}

// Handles two kinds of request. Runtime-backed ones are marked as cancelling and the driver is
// asked to stop them, while the phase stays as it is until their event arrives. If there are none,
// the phase goes back to idle at once and the requests are revoked here.
void WorkspaceState::cancelImprove()
{
    requireMainThread();
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::Improve);
    // A runtime-backed request ends when its cancelled event arrives; meanwhile it is "Cancelling…".
    QList<Uuid> onRuntime;
    for (const Uuid& requestID : requestIDs) {
        // at() throws for a missing key, but these ids were just read from the keys of the same
        // map.
        const WorkspaceOperation& operation = workspaceRequests_.at(requestID);
        const auto& configuration = operation.improvementConfiguration;
        if (configuration && configuration->execution
            && configuration->execution->backend == ImprovementExecutionSettings::Backend::Quirn) {
            onRuntime.append(requestID);
        }
    }
    if (!onRuntime.isEmpty()) {
        // Built as a changed copy and assigned whole, which keeps ids that are already cancelling
        // and lets the change go through assign like other fields.
        std::set<Uuid> cancelling = cancellingImprovements_;
        cancelling.insert(onRuntime.cbegin(), onRuntime.cend());
        assign(cancellingImprovements_, std::move(cancelling), Field::CancellingImprovements);
        // The cancel hook may be unset. The ids are marked as cancelling either way, and before
        // the driver is called.
        if (workspaceDriver_.cancel) {
            for (const Uuid& requestID : onRuntime) {
                workspaceDriver_.cancel(requestID);
            }
        }
        return;
    }
    if (improvementPhase_.kind == RunPhase::Kind::Running) {
        assign(improvementFailureRequestID_, std::optional<Uuid>(), Field::ImprovementFailureRequestID);
        assign(improvementPhase_, RunPhase::idle(), Field::ImprovementPhase);
    }
    revokeWorkspaceRequests(requestIDs, true);
}

// Returns a copy of the completed result of the current Improve request. It is empty without a
// session or a request, while the request has not completed, and once the candidate has been
// applied, so an applied one is not offered again.
std::optional<SessionResult> WorkspaceState::improvementCandidate() const
{
    requireMainThread();
    if (!session_ || !improveRequestID_ || appliedImprovementIDs_.contains(*improveRequestID_)) {
        return std::nullopt;
    }
    const SessionResult* result = completedResult(*session_, *improveRequestID_);
    return result ? std::optional(*result) : std::nullopt;
}

// A candidate can be visible without being applicable. It must also belong to the live request,
// which a restored result or one overtaken by a newer request does not.
bool WorkspaceState::canApplyImprovement() const
{
    const std::optional<SessionResult> candidate = improvementCandidate();
    return candidate && liveImproveRequestID_ == candidate->requestID;
}

// Nothing is returned both when there is no candidate and when it can be applied. Otherwise an
// empty live id means a restored result, and a different live id means a newer Improve has taken
// over.
std::optional<QString> WorkspaceState::improvementApplyUnavailableReason() const
{
    if (!improvementCandidate() || canApplyImprovement()) {
        return std::nullopt;
    }
    if (!liveImproveRequestID_) {
        return QStringLiteral("This restored result is read-only. Run Improve again to create a candidate you can apply.");
    }
    return QStringLiteral("Previous candidate retained for preview and copying. Complete Improve again to apply a new "
                          "candidate.");
}

// Gives the metadata of the failure on screen. The failed phase alone is not enough: startImprove
// also sets it without any request, so the failure id must exist and equal the live request id.
std::optional<ImprovementExecutionMetadata> WorkspaceState::currentImprovementFailureMetadata() const
{
    requireMainThread();
    if (improvementPhase_.kind != RunPhase::Kind::Failed || !improvementFailureRequestID_
        || improvementFailureRequestID_ != liveImproveRequestID_ || !session_) {
        return std::nullopt;
    }
    for (const SessionResult& result : session_->results) {
        if (result.requestID == *improvementFailureRequestID_) {
            return result.improvementMetadata;
        }
    }
    return std::nullopt;
}

// ---- revision apply ----

RevisionApplyResult WorkspaceState::applyImprovement(const Uuid& requestID)
{
    requireMainThread();
    return applyCapturedRevision(Action::improvement(requestID), requestID, std::nullopt);
}

RevisionApplyResult WorkspaceState::confirmRevisionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    // A confirmation for a question that has been replaced or cancelled no longer matches the
    // pending id and is rejected.
    if (!pendingRevisionReplacement_ || pendingRevisionReplacement_->pendingID != pendingID) {
        return RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    }
    // A copy is required: applyCapturedRevision takes the action and result id by reference and
    // clears the pending member before it has finished reading the action.
    const PendingRevisionReplacement consent = *pendingRevisionReplacement_;
    return applyCapturedRevision(consent.action, consent.resultID, consent);
}

void WorkspaceState::cancelRevisionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    if (pendingRevisionReplacement_ && pendingRevisionReplacement_->pendingID == pendingID) {
        assign(pendingRevisionReplacement_, std::optional<PendingRevisionReplacement>(),
               Field::PendingRevisionReplacement);
    }
}

// Validates the result, obtains its text, settles consent, writes the text and then performs the
// follow-up for the action. Nothing changes on a refusal in the validation steps, and the
// follow-up runs only after the text was accepted.
RevisionApplyResult WorkspaceState::applyCapturedRevision(const Action& action, const Uuid& resultID,
                                                          const std::optional<PendingRevisionReplacement>& consent)
{
    const RevisionApplyResult refused = RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    if (isTerminating_ || !session_) {
        return refused;
    }
    const PromptSession& session = *session_;
    const SessionResult* result = completedResult(session, resultID);
    if (!result) {
        return refused;
    }
    const SessionSubmission* submission = improveSubmissionWithID(session, result->submissionID);
    if (!submission) {
        return refused;
    }

    QString text;
    switch (action.kind) {
    case Action::Kind::Improvement: {
        const std::optional<Uuid>& id = action.improvementRequestID;
        // The id must be the shown request, the live request and the result being applied, and
        // must not be applied yet. This stops a second apply of the same candidate.
        if (!id || id != improveRequestID_ || id != liveImproveRequestID_ || *id != resultID
            || appliedImprovementIDs_.contains(*id) || submission->action != SessionAction::Improve) {
            return refused;
        }
        text = result->output;
        break;
    }
    case Action::Kind::WorkshopRun:
    case Action::Kind::WorkshopCompare:
        // A Workshop result counts only while it is still the coach's current result and the coach
        // is ready. The text is then taken from the Workshop state, not from the stored output.
        if (workshop_->coachResultID() != resultID || submission->action != SessionAction::Coach
            || workshop_->coachPhase().kind != CoachPhase::Kind::Ready) {
            return refused;
        }
        text = workshop_->workshopResult();
        break;
    }

    // A revision edited since the request was submitted is replaced only with
    // a consent given for exactly this session, revision and text.
    if (editRevision() != submission->editRevision) {
        // Suppose the request was submitted at revision 4 and the prompt is now at 6. The first
        // call stores a question for 6. If the prompt reaches 7 before the answer, the consent for
        // 6 fails and a new question with a new id is stored.
        const bool consented = consent && consent->sessionID == session.sessionID
            && consent->editRevision == editRevision() && consent->text == text;
        if (!consented) {
            PendingRevisionReplacement pending{Uuid::generate(), action, session.sessionID, editRevision(), resultID,
                                               text};
            assign(pendingRevisionReplacement_, std::optional(pending), Field::PendingRevisionReplacement);
            return RevisionApplyResult::requiresReplacement(std::move(pending));
        }
    }

    // A true result is the failure case. Returning here keeps the pending question and leaves the
    // candidate unapplied, so no screen changes and no Run is cancelled for text that was not
    // accepted.
    if (setEditableText(text)) {
        return RevisionApplyResult::rejected(sessionInputIssue_.value_or(SessionInputIssue::InvalidRecords));
    }
    assign(pendingRevisionReplacement_, std::optional<PendingRevisionReplacement>(), Field::PendingRevisionReplacement);
    switch (action.kind) {
    case Action::Kind::Improvement: {
        // Recording the id makes improvementCandidate empty and lets the check above refuse
        // another apply.
        std::set<Uuid> applied = appliedImprovementIDs_;
        applied.insert(*action.improvementRequestID);
        assign(appliedImprovementIDs_, std::move(applied), Field::AppliedImprovementIDs);
        break;
    }
    case Action::Kind::WorkshopRun:
        run_->cancelRun();
        // Must follow the text change, because a new revision forgets the agent choice for the
        // prompt; selected earlier, this choice would be lost.
        run_->selectProvider(QStringLiteral("claude"));
        setScreen(WorkspaceScreen::Run);
        showToast(QStringLiteral("Sent to Run \u2014 Claude Code for this prompt"), WorkspaceToasts::Kind::Info);
        break;
    case Action::Kind::WorkshopCompare:
        compare_->resetCompareBoard();
        setScreen(WorkspaceScreen::Compare);
        compare_->prepareCompareSelection();
        showToast(QStringLiteral("Sent to Compare"), WorkspaceToasts::Kind::Info);
        break;
    }
    return RevisionApplyResult::applied();
}

} // namespace scrivlet
