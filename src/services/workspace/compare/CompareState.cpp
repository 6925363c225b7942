/*
 * Holds the Compare board's state and carries out its actions: choosing agents, starting a batch
 * and recording a preference. Changes go through assign() together with the field they concern. A
 * start is checked here and handed to the request engine; presentStart() then ties the board to
 * one submission, and presentOutcome() accepts outcomes for that submission alone until none is
 * running. A preference becomes a verdict and a clipboard copy, after which the batch cannot be
 * judged again. The reset, restore and stop methods each touch a different set of fields, so they
 * are not interchangeable.
 */
#include "services/workspace/compare/CompareState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include <algorithm>

namespace scrivlet {

namespace {

// Returns copies in the session's order, so the list stays usable even if the session changes
// afterwards; empty without a session.
QList<SessionResult> resultsOf(const std::optional<PromptSession>& session, const Uuid& submissionID)
{
    QList<SessionResult> results;
    if (!session) {
        return results;
    }
    for (const SessionResult& result : session->results) {
        if (result.submissionID == submissionID) {
            results.append(result);
        }
    }
    return results;
}

} // namespace

CompareState::CompareState(WorkspaceState& owner) : owner_(owner) {}

// Fills in a default only while nothing is selected, so an existing choice is kept. With five
// agents installed the first three are taken, as many as the board has columns.
void CompareState::prepareCompareSelection()
{
    requireMainThread();
    if (!compareSelection_.isEmpty()) {
        return;
    }
    QStringList selection;
    for (const ProviderStatus& status : owner_.registry().installedStatuses()) {
        if (selection.size() == 3) {
            break;
        }
        selection.append(status.id());
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
}

void CompareState::toggleCompareProvider(const QString& providerID)
{
    requireMainThread();
    QStringList selection = compareSelection_;
    if (selection.contains(providerID)) {
        selection.removeAll(providerID);
    } else {
        selection.append(providerID);
        // Adding an agent puts the selection in the registry's order: with A, B, C visible and A,
        // C selected, toggling B gives A, B, C. Selected agents that are no longer visible drop
        // out here. Removing needs no sorting.
        QStringList ordered;
        for (const Provider& provider : owner_.registry().visibleProviders()) {
            if (selection.contains(provider.id)) {
                ordered.append(provider.id);
            }
        }
        selection = std::move(ordered);
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
    // The board's batch was run with the former selection, so it is cleared and its active
    // requests are revoked.
    resetCompareBoard();
}

// Leaves the selection, the task and the diff setting alone. The fields are cleared before the
// requests are revoked, so an outcome presented for the old submission during the revocation no
// longer matches and is dropped by presentOutcome().
void CompareState::resetCompareBoard()
{
    const QList<Uuid> requestIDs = owner_.requests().activeWorkspaceRequestIDs(SessionAction::Compare);
    assign(compareSubmissionID_, std::optional<Uuid>(), Field::CompareSubmissionID);
    assign(compareOutcomes_, std::map<QString, ProviderOutcome>(), Field::CompareOutcomes);
    assign(comparePreferredID_, std::optional<QString>(), Field::ComparePreferredID);
    assign(compareRunning_, false, Field::CompareRunning);
    owner_.requests().revokeWorkspaceRequests(requestIDs, true);
}

void CompareState::startCompare()
{
    requireMainThread();
    if (owner_.isTerminating() || compareRunning_) {
        return;
    }
    if (owner_.refuseWhileAgentsUnchecked()) {
        return;
    }
    if (compareSelection_.size() < 2) {
        return;
    }
    // Read once, so the inputs of all agents are built from the same text.
    const QString text = owner_.prompt();
    QList<WorkspaceOperation::Input> inputs;
    for (const QString& providerID : compareSelection_) {
        if (std::optional<WorkspaceOperation::Input> input = owner_.requests().providerInput(providerID, text)) {
            inputs.append(std::move(*input));
        }
    }
    // All or nothing: if three agents are selected and only two yield an input, no request is
    // launched, since the batch would not match the selection.
    if (inputs.size() != compareSelection_.size()) {
        owner_.toasts_.show(QStringLiteral("Select installed providers before running Compare"),
                         WorkspaceToasts::Kind::Info);
        return;
    }
    owner_.requests().launchWorkspaceAction(SessionAction::Compare, inputs);
}

// True only for a batch still open to a decision, with no preference yet, nothing running, and at
// least two results, all completed and each from a different provider.
bool CompareState::canPreferCompare() const
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    const std::optional<Uuid>& submissionID = compareSubmissionID();
    if (comparePreferredID() || compareRunning() || !submissionID
        || !owner_.requests().decisionSubmissionIDs().contains(*submissionID) || !session) {
        return false;
    }
    const QList<SessionResult> results = resultsOf(session, *submissionID);
    if (results.size() < 2) {
        return false;
    }
    QSet<QString> providerIDs;
    for (const SessionResult& result : results) {
        if (!result.provider || result.status != SessionResultStatus::Completed) {
            return false;
        }
        providerIDs.insert(result.provider->id);
    }
    // Equal sizes mean no provider occurs twice: results from A, A and B give two ids for three
    // results, and the batch is refused, as a verdict names one output per provider.
    return providerIDs.size() == results.size();
}

// Does nothing when the batch cannot be judged or `providerID` has no completed result in it.
void CompareState::preferCompareOutput(const QString& providerID)
{
    requireMainThread();
    if (!canPreferCompare()) {
        return;
    }
    const std::optional<PromptSession>& session = owner_.session();
    const Uuid submissionID = *compareSubmissionID_;
    const SessionSubmission* submission = session->submission(submissionID);
    if (!submission) {
        return;
    }
    // Copied out now, so the submission pointer is not used after the effects below have run.
    const std::optional<QString> classification = submission->taskClassification;
    const QList<SessionResult> results = resultsOf(session, submissionID);
    const auto winner = std::find_if(results.cbegin(), results.cend(), [&](const SessionResult& result) {
        return result.provider && result.provider->id == providerID && result.status == SessionResultStatus::Completed;
    });
    if (winner == results.cend()) {
        return;
    }
    // Set before the effects are emitted: from here on canPreferCompare() is false, so a second
    // call cannot record another verdict for the batch.
    assign(comparePreferredID_, std::optional(providerID), Field::ComparePreferredID);
    // The other providers of the batch all lose: preferring B among A, B and C gives the losers A
    // and C.
    QStringList loserIDs;
    for (const SessionResult& result : results) {
        if (result.status == SessionResultStatus::Completed && result.provider && result.provider->id != providerID) {
            loserIDs.append(result.provider->id);
        }
    }
    WorkspaceVerdict verdict;
    verdict.id = Uuid::generate();
    verdict.task = classification ? taskKindFromRawValue(*classification) : std::nullopt;
    verdict.winnerID = providerID;
    verdict.loserIDs = loserIDs;
    verdict.source = VerdictSource::Compare;
    verdict.blind = false;
    verdict.createdAt = owner_.clock().now();
    const QString winnerName = winner->provider->name;
    const bool truncated = winner->isTruncated();
    owner_.requests().emitDecision(WorkspaceEffects::Verdict{submissionID, verdict}, submissionID);
    // Only the copy's result is kept, since it words the toast and picks its kind. How the verdict
    // fared is told by compareRecordFeedback().
    const bool copied =
        owner_.requests().emitDecision(WorkspaceEffects::Clipboard{winner->requestID, winner->output}, submissionID);
    // The effect sink may have replaced the board meanwhile.
    if (compareSubmissionID_ != submissionID) {
        return;
    }
    // The part of the toast that stays fixed. Truncation is mentioned only when the copy
    // succeeded.
    const QString outcome = QStringLiteral(" \u2014 +1 ") + winnerName + QStringLiteral(" for ")
        + taskLabel(compareTask_) + QStringLiteral(" \u00b7 ")
        + (!copied     ? QStringLiteral("clipboard unavailable")
           : truncated ? QStringLiteral("output copied (truncated)")
                       : QStringLiteral("output copied"));
    // The text is composed again if the verdict store is still saving and settles later. The
    // feedback is therefore read inside the lambda, while the outcome is captured by value.
    owner_.toasts_.showSaveToast(
        WorkspaceStateToasts::SavingStore::Verdicts, [this, outcome] { return compareRecordFeedback() + outcome; },
        copied ? WorkspaceToasts::Kind::Success : WorkspaceToasts::Kind::Info);
}

QString CompareState::compareRecordFeedback() const
{
    return owner_.toasts_.recordFeedback();
}

void CompareState::setCompareDiffEnabled(bool enabled)
{
    requireMainThread();
    assign(compareDiffEnabled_, enabled, Field::CompareDiffEnabled);
}

// May block the main thread: if the lines are still being worked out on the worker, linesOf()
// waits for it.
QSet<QString> CompareState::distinctiveLines(const QString& providerID) const
{
    requireMainThread();
    // Worked out from these two.
    read(compareOutcomes_, Field::CompareOutcomes);
    read(compareDiffEnabled_, Field::CompareDiffEnabled);
    return distinctiveLines_.linesOf(providerID);
}

// Replaces the whole outcome map and drops the former batch's preference, so nothing of an earlier
// batch shows beside the new one.
void CompareState::presentStart(const Uuid& submissionID, const std::optional<TaskKind>& task,
                                std::map<QString, ProviderOutcome> outcomes)
{
    assign(compareSubmissionID_, std::optional(submissionID), Field::CompareSubmissionID);
    assign(compareTask_, task, Field::CompareTask);
    assign(compareRunning_, true, Field::CompareRunning);
    assign(comparePreferredID_, std::optional<QString>(), Field::ComparePreferredID);
    assign(compareOutcomes_, std::move(outcomes), Field::CompareOutcomes);
}

void CompareState::presentOutcome(const Uuid& submissionID, const std::optional<QString>& providerID,
                                  const ProviderOutcome& outcome)
{
    // Outcomes that arrive late, after a reset or a newer start, belong to another submission and
    // must not reach this board.
    if (compareSubmissionID_ != submissionID) {
        return;
    }
    // Without a provider there is no entry to update, but the running flag is still worked out
    // again below.
    if (providerID) {
        auto outcomes = compareOutcomes_;
        outcomes[*providerID] = outcome;
        assign(compareOutcomes_, std::move(outcomes), Field::CompareOutcomes);
    }
    // The batch runs as long as one entry does: with A done and B running it stays true, and B's
    // outcome then turns it false.
    const bool running = std::any_of(compareOutcomes_.cbegin(), compareOutcomes_.cend(), [](const auto& entry) {
        return entry.second.kind == ProviderOutcome::Kind::Running;
    });
    assign(compareRunning_, running, Field::CompareRunning);
}

// Touches neither the preference nor the running flag; those are cleared by resetPresentation()
// and stopRunning().
void CompareState::restore(const Uuid& submissionID, QStringList selection, const std::optional<TaskKind>& task,
                           std::map<QString, ProviderOutcome> outcomes)
{
    assign(compareSubmissionID_, std::optional(submissionID), Field::CompareSubmissionID);
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
    assign(compareTask_, task, Field::CompareTask);
    assign(compareOutcomes_, std::move(outcomes), Field::CompareOutcomes);
}

// Unlike resetCompareBoard(), this also clears the task and the diff setting, but it revokes no
// requests and leaves the running flag as it is.
void CompareState::resetPresentation()
{
    assign(compareSubmissionID_, std::optional<Uuid>(), Field::CompareSubmissionID);
    assign(compareOutcomes_, std::map<QString, ProviderOutcome>(), Field::CompareOutcomes);
    assign(comparePreferredID_, std::optional<QString>(), Field::ComparePreferredID);
    assign(compareTask_, std::optional<TaskKind>(), Field::CompareTask);
    assign(compareDiffEnabled_, false, Field::CompareDiffEnabled);
}

// Turns running entries idle and keeps finished ones with their output.
void CompareState::stopRunning()
{
    assign(compareRunning_, false, Field::CompareRunning);
    // Walks a copy, because the assignment in the loop replaces compareOutcomes_ and would
    // invalidate an iteration over the field itself.
    for (const auto& [providerID, outcome] : std::map(compareOutcomes_)) {
        if (outcome.kind == ProviderOutcome::Kind::Running) {
            auto outcomes = compareOutcomes_;
            outcomes[providerID] = ProviderOutcome::idle();
            assign(compareOutcomes_, std::move(outcomes), Field::CompareOutcomes);
        }
    }
}

} // namespace scrivlet
