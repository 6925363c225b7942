/*
 * Puts a finished Improve or Coach result into the editor as the new revision. applyImprovement
 * and confirmRevisionReplacement both lead to applyCapturedRevision, which checks that the result
 * may still be applied. If the text was edited after the request was submitted, it stores a
 * pending replacement and asks for consent, and confirming that replacement runs the same checks
 * again.
 */
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include "foundation/MainThread.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/workshop/WorkshopState.h"

namespace scrivlet {

namespace {

using Action = PendingRevisionReplacement::Action;

} // namespace

// Starts without consent, so an edited revision leads to a pending replacement rather than an
// overwrite.
RevisionApplyResult WorkspaceRequestEngine::applyImprovement(const Uuid& requestID)
{
    requireMainThread();
    return applyCapturedRevision(Action::improvement(requestID), requestID, std::nullopt);
}

RevisionApplyResult WorkspaceRequestEngine::confirmRevisionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    // An ID from an older question no longer matches and cannot confirm the current one.
    if (!pendingRevisionReplacement_ || pendingRevisionReplacement_->pendingID != pendingID) {
        return RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    }
    // Copied, because applyCapturedRevision clears or replaces the member while it still reads the
    // action and the consent.
    const PendingRevisionReplacement consent = *pendingRevisionReplacement_;
    return applyCapturedRevision(consent.action, consent.resultID, consent);
}

void WorkspaceRequestEngine::cancelRevisionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    if (pendingRevisionReplacement_ && pendingRevisionReplacement_->pendingID == pendingID) {
        clearPendingRevisionReplacement();
    }
}

RevisionApplyResult WorkspaceRequestEngine::applyCapturedRevision(
    const Action& action, const Uuid& resultID, const std::optional<PendingRevisionReplacement>& consent)
{
    const RevisionApplyResult refused = RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    if (owner_.isTerminating() || !owner_.session()) {
        return refused;
    }
    const ImproveState& improve = owner_.improve();
    const WorkshopState& workshop = owner_.workshop();
    const PromptSession& session = *owner_.session();
    const SessionResult* result = session.result(resultID);
    // Only a completed result qualifies, so an interrupted Improve can be copied but not applied.
    if (!result || result->status != SessionResultStatus::Completed) {
        return refused;
    }
    const SessionSubmission* submission = session.submission(result->submissionID);
    if (!submission) {
        return refused;
    }

    QString text;
    switch (action.kind) {
    case Action::Kind::Improvement: {
        const std::optional<Uuid>& id = action.improvementRequestID;
        // The result must be both the shown and the latest Improve of this session, and not
        // applied before.
        if (!id || id != improve.improveRequestID() || id != improve.liveImproveRequestID() || *id != resultID
            || improve.appliedImprovementIDs().contains(*id) || submission->action != SessionAction::Improve) {
            return refused;
        }
        text = result->output;
        break;
    }
    case Action::Kind::WorkshopRun:
    case Action::Kind::WorkshopCompare:
        if (workshop.coachResultID() != resultID || submission->action != SessionAction::Coach
            || workshop.coachPhase().kind != CoachPhase::Kind::Ready) {
            return refused;
        }
        text = workshop.workshopResult();
        break;
    }

    // A revision edited since the request was submitted is replaced only with
    // a consent given for exactly this session, revision and text.
    if (owner_.editRevision() != submission->editRevision) {
        // Submitted at revision 4 and edited to 6, the question is asked for 6. If the user types
        // on to 7 before confirming, the consent no longer fits and a new question for 7 replaces
        // it.
        const bool consented = consent && consent->sessionID == session.sessionID
            && consent->editRevision == owner_.editRevision() && consent->text == text;
        if (!consented) {
            PendingRevisionReplacement pending{Uuid::generate(), action, session.sessionID,
                                               owner_.editRevision(), resultID, text};
            assign(pendingRevisionReplacement_, std::optional(pending), Field::PendingRevisionReplacement);
            return RevisionApplyResult::requiresReplacement(std::move(pending));
        }
    }

    // A true value reports a problem. The pending replacement then stays and the result is not
    // marked as applied.
    if (owner_.sessionState().setEditableText(text)) {
        return RevisionApplyResult::rejected(owner_.sessionInputIssue().value_or(SessionInputIssue::InvalidRecords));
    }
    clearPendingRevisionReplacement();
    switch (action.kind) {
    case Action::Kind::Improvement:
        owner_.improve().markApplied(*action.improvementRequestID);
        break;
    case Action::Kind::WorkshopRun:
        // Runs after the text has been replaced, so a refused edit leaves the current run, the
        // provider and the screen alone.
        owner_.run().cancelRun();
        owner_.run().selectProvider(QStringLiteral("claude"));
        owner_.setScreen(WorkspaceScreen::Run);
        owner_.toasts_.show(QStringLiteral("Sent to Run \u2014 Claude Code for this prompt"),
                         WorkspaceToasts::Kind::Info);
        break;
    case Action::Kind::WorkshopCompare:
        // The old board is cleared before the selection for the new text is prepared.
        owner_.compare().resetCompareBoard();
        owner_.setScreen(WorkspaceScreen::Compare);
        owner_.compare().prepareCompareSelection();
        owner_.toasts_.show(QStringLiteral("Sent to Compare"), WorkspaceToasts::Kind::Info);
        break;
    }
    return RevisionApplyResult::applied();
}

} // namespace scrivlet
