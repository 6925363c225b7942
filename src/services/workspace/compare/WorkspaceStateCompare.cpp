/*
 * Runs the Compare board from choosing agents to recording which output was preferred. A start
 * checks the selection, builds one input per agent and hands them over to be launched; a change of
 * the selection empties the board and revokes its requests. Once two or more results are
 * completed, one of them can be preferred, which sends a verdict and then a clipboard copy through
 * emitDecision. That gate checks again that the submission is still on a board and in the session,
 * because signals and effects can change both between steps.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "models/workspace/WorkspaceResults.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "stores/VerdictStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

// Returns copies in the session's order, so iterators into the list stay valid when the session
// itself changes. Without a session the list is empty.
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

// A selection that already holds an agent is left alone, even when it is too small to start a
// comparison. With fewer than three agents installed, all of them are taken.
void WorkspaceState::prepareCompareSelection()
{
    requireMainThread();
    if (!compareSelection_.isEmpty()) {
        return;
    }
    QStringList selection;
    for (const ProviderStatus& status : registry_.installedStatuses()) {
        // Tested before the append: with five installed agents the first three are added and the
        // fourth pass ends the loop.
        if (selection.size() == 3) {
            break;
        }
        selection.append(status.id());
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
}

// Removing an agent keeps the order of the rest, while adding one sorts the selection anew. Both
// empty the board, since its outcomes belong to the selection before the change.
void WorkspaceState::toggleCompareProvider(const QString& providerID)
{
    requireMainThread();
    QStringList selection = compareSelection_;
    if (selection.contains(providerID)) {
        selection.removeAll(providerID);
    } else {
        selection.append(providerID);
        // Rebuilt in the registry's order, not the order of clicking: with A, B, C visible and C,
        // A selected, adding B gives A, B, C. An id that is not among the visible providers drops
        // out here, including the one just added.
        QStringList ordered;
        for (const Provider& provider : registry_.visibleProviders()) {
            if (selection.contains(provider.id)) {
                ordered.append(provider.id);
            }
        }
        selection = std::move(ordered);
    }
    assign(compareSelection_, std::move(selection), Field::CompareSelection);
    resetCompareBoard();
}

void WorkspaceState::resetCompareBoard()
{
    // The requests are listed before the fields are cleared and revoked after, so whatever the
    // revoking sets off finds an empty board.
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::Compare);
    assign(compareSubmissionID_, std::optional<Uuid>(), Field::CompareSubmissionID);
    assign(compareOutcomes_, std::map<QString, ProviderOutcome>(), Field::CompareOutcomes);
    assign(comparePreferredID_, std::optional<QString>(), Field::ComparePreferredID);
    assign(compareRunning_, false, Field::CompareRunning);
    revokeWorkspaceRequests(requestIDs, true);
}

void WorkspaceState::startCompare()
{
    requireMainThread();
    // One comparison runs at a time; a start during a running one is ignored without a message.
    if (isTerminating_ || compareRunning_) {
        return;
    }
    if (const std::optional<QString> notice = providerCheckNotice()) {
        showToast(*notice, WorkspaceToasts::Kind::Info);
        return;
    }
    if (compareSelection_.size() < 2) {
        return;
    }
    // Read once, so each agent is given the same text.
    const QString text = prompt();
    QList<WorkspaceOperation::Input> inputs;
    for (const QString& providerID : compareSelection_) {
        if (std::optional<WorkspaceOperation::Input> input = providerInput(providerID, text)) {
            inputs.append(std::move(*input));
        }
    }
    // All or nothing: if one of three selected agents yields no input, 2 differs from 3 and
    // nothing is launched, rather than comparing the remaining two.
    if (inputs.size() != compareSelection_.size()) {
        showToast(QStringLiteral("Select installed providers before running Compare"), WorkspaceToasts::Kind::Info);
        return;
    }
    launchWorkspaceAction(SessionAction::Compare, inputs);
}

bool WorkspaceState::canPreferCompare() const
{
    requireMainThread();
    // A preference that is already set closes the board to another one, so a comparison yields at
    // most one verdict from here.
    if (comparePreferredID_ || compareRunning_ || !compareSubmissionID_
        || !decisionSubmissionIDs_.contains(*compareSubmissionID_) || !session_) {
        return false;
    }
    const QList<SessionResult> results = resultsOf(session_, *compareSubmissionID_);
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
    // Each agent may appear once. Results from A, B and A give two ids for three results and are
    // refused, as the id alone could not tell which output of A was meant.
    return providerIDs.size() == results.size();
}

void WorkspaceState::preferCompareOutput(const QString& providerID)
{
    requireMainThread();
    if (!canPreferCompare()) {
        return;
    }
    // Copied because the field can change while the signals and effects below run; the later check
    // compares the board against this value.
    const Uuid submissionID = *compareSubmissionID_;
    const auto submission = std::find_if(session_->submissions.cbegin(), session_->submissions.cend(),
                                         [&](const SessionSubmission& kept) { return kept.id == submissionID; });
    if (submission == session_->submissions.cend()) {
        return;
    }
    // The classification and the results are copied out before anything is signalled. The
    // submission iterator points into the session and is not used after this line, while the
    // winner iterator points into the local list.
    const std::optional<QString> classification = submission->taskClassification;
    const QList<SessionResult> results = resultsOf(session_, submissionID);
    const auto winner = std::find_if(results.cbegin(), results.cend(), [&](const SessionResult& result) {
        return result.provider && result.provider->id == providerID && result.status == SessionResultStatus::Completed;
    });
    if (winner == results.cend()) {
        return;
    }
    // Set before the effects go out, so a second call made while they run is already turned away
    // by canPreferCompare.
    assign(comparePreferredID_, std::optional(providerID), Field::ComparePreferredID);
    QStringList loserIDs;
    for (const SessionResult& result : results) {
        if (result.status == SessionResultStatus::Completed && result.provider && result.provider->id != providerID) {
            loserIDs.append(result.provider->id);
        }
    }
    WorkspaceVerdict verdict;
    verdict.id = Uuid::generate();
    // A submission without a classification gives a verdict without a task.
    verdict.task = classification ? taskKindFromRawValue(*classification) : std::nullopt;
    verdict.winnerID = providerID;
    verdict.loserIDs = loserIDs;
    verdict.source = VerdictSource::Compare;
    verdict.blind = false;
    verdict.createdAt = clock_.now();
    const QString winnerName = winner->provider->name;
    const bool truncated = winner->isTruncated();
    // The verdict goes first, so a clipboard that cannot be reached does not hold it back. The
    // result of the copy decides the wording and kind of the toast.
    emitDecision(WorkspaceEffects::Verdict{submissionID, verdict}, submissionID);
    const bool copied = emitDecision(WorkspaceEffects::Clipboard{winner->requestID, winner->output}, submissionID);
    // The effect sink may have replaced the board meanwhile.
    if (compareSubmissionID_ != submissionID) {
        // No toast then: its text names the task from the board's current state, which need no
        // longer belong to this verdict.
        return;
    }
    const QString outcome = QStringLiteral(" \u2014 +1 ") + winnerName + QStringLiteral(" for ")
        + taskLabel(compareTask_) + QStringLiteral(" \u00b7 ")
        + (!copied     ? QStringLiteral("clipboard unavailable")
           : truncated ? QStringLiteral("output copied (truncated)")
                       : QStringLiteral("output copied"));
    // The outcome text is captured by value and stays fixed, while the save state is read each
    // time the function is called. Together they read like "Verdict saved — +1 <agent> for <task>
    // · output copied".
    showSaveToast(SavingStore::Verdicts, [this, outcome] { return compareRecordFeedback() + outcome; },
                  copied ? WorkspaceToasts::Kind::Success : WorkspaceToasts::Kind::Info);
}

// Returns false when the effect was not delivered, which the caller reports as an unavailable
// clipboard. Delivery needs a state that is not terminating and a submission that is both shown
// and held in the session.
bool WorkspaceState::emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID)
{
    if (isTerminating_) {
        return false;
    }
    // Shared by two boards: the submission passes when either Compare or the split tests show it.
    if (compareSubmissionID_ != submissionID && splitTests_->testSubmissionID() != submissionID) {
        return false;
    }
    const bool held = session_ && std::any_of(session_->submissions.cbegin(), session_->submissions.cend(),
                                              [&](const SessionSubmission& kept) { return kept.id == submissionID; });
    if (!held) {
        return false;
    }
    return deliverWorkspaceEffect(effect);
}

QString WorkspaceState::recordFeedback() const
{
    const StorageHealth& health = verdictStore_.storageHealth();
    // Checked before the save state, because a store kept in memory only must not be announced as
    // saved.
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return QStringLiteral("Recorded for this session only");
    }
    // Leaving out a default case lets the compiler point out a newly added kind; the return after
    // the switch covers values outside the three.
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("Verdict saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("Recorded for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("Recorded for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("Verdict saved");
}

void WorkspaceState::setCompareDiffEnabled(bool enabled)
{
    requireMainThread();
    assign(compareDiffEnabled_, enabled, Field::CompareDiffEnabled);
}

// The outputs are not compared here; distinctiveLines_ holds the result for the board and is asked
// for one agent's share.
QSet<QString> WorkspaceState::distinctiveLines(const QString& providerID) const
{
    requireMainThread();
    return distinctiveLines_.linesOf(providerID);
}

} // namespace scrivlet
