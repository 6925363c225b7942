#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

using Action = PendingRevisionReplacement::Action;

} // namespace

// ---- revision apply ----

RevisionApplyResult WorkspaceState::applyImprovement(const Uuid& requestID)
{
    requireMainThread();
    return applyCapturedRevision(Action::improvement(requestID), requestID, std::nullopt);
}

RevisionApplyResult WorkspaceState::confirmRevisionReplacement(const Uuid& pendingID)
{
    requireMainThread();
    if (!pendingRevisionReplacement_ || pendingRevisionReplacement_->pendingID != pendingID) {
        return RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    }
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

RevisionApplyResult WorkspaceState::applyCapturedRevision(const Action& action, const Uuid& resultID,
                                                          const std::optional<PendingRevisionReplacement>& consent)
{
    const RevisionApplyResult refused = RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords);
    if (isTerminating_ || !session_) {
        return refused;
    }
    const PromptSession& session = *session_;
    const SessionResult* result = session.result(resultID);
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
        if (!id || id != improve_->improveRequestID() || id != improve_->liveImproveRequestID() || *id != resultID
            || improve_->appliedImprovementIDs().contains(*id) || submission->action != SessionAction::Improve) {
            return refused;
        }
        text = result->output;
        break;
    }
    case Action::Kind::WorkshopRun:
    case Action::Kind::WorkshopCompare:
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
        const bool consented = consent && consent->sessionID == session.sessionID
            && consent->editRevision == editRevision() && consent->text == text;
        if (!consented) {
            PendingRevisionReplacement pending{Uuid::generate(), action, session.sessionID, editRevision(), resultID,
                                               text};
            assign(pendingRevisionReplacement_, std::optional(pending), Field::PendingRevisionReplacement);
            return RevisionApplyResult::requiresReplacement(std::move(pending));
        }
    }

    if (setEditableText(text)) {
        return RevisionApplyResult::rejected(sessionInputIssue_.value_or(SessionInputIssue::InvalidRecords));
    }
    assign(pendingRevisionReplacement_, std::optional<PendingRevisionReplacement>(), Field::PendingRevisionReplacement);
    switch (action.kind) {
    case Action::Kind::Improvement:
        improve_->markApplied(*action.improvementRequestID);
        break;
    case Action::Kind::WorkshopRun:
        run_->cancelRun();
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
