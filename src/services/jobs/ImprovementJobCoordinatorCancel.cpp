// Cancel and rerun.

#include "ImprovementJobCoordinator.h"

#include "foundation/MainThread.h"

#include <algorithm>

namespace scrivlet {

const QString& ImprovementJobCoordinator::cancelledBeforeDispatchMessage()
{
    static const QString message = QStringLiteral("Cancelled before dispatch. Your source was retained.");
    return message;
}

// The record reuses the attempt's id as the response id and carries the message as its error with
// empty text, so historyResponse refuses to copy or keep it. There is no duration because the
// attempt never ran.
void ImprovementJobCoordinator::appendCancellation(const ImprovementJobAttempt& attempt,
                                                   const ImprovementJobGroup& group)
{
    historyStore_.appendPaletteResponse(StubResponse{
        .id = attempt.id,
        .stubID = group.stubID,
        .text = QString(),
        .createdAt = clock_.now(),
        .instructionID = group.instruction.id,
        .instructionSnapshot = group.instruction.instructionText,
        .error = cancelledBeforeDispatchMessage(),
        .durationMs = std::nullopt,
        .paletteMetadata = historyMetadata(
            attempt.target, safeMetadata(attempt.target.configuration.requestedAttribution()), false, false),
    });
}

// Edits a copy of the group and publishes it once through setGroup. With three targets of which
// the first is finished, the second running and the third queued, the first is left alone, the
// second is only marked, and the third turns cancelled at once and gets its history record. A call
// while nothing runs changes nothing.
void ImprovementJobCoordinator::cancel()
{
    requireMainThread();
    if (!group_ || !isRunning()) {
        return;
    }
    ImprovementJobGroup group = *group_;
    group.cancellationRequested = true;
    for (ImprovementJobAttempt& attempt : group.attempts) {
        if (!attempt.phase.isActive()) {
            continue;
        }
        cancelledAttempts_.insert(attempt.id);
        // The running attempt is recorded when its call returns.
        if (attempt.id != activeAttemptID_) {
            attempt.phase = ImprovementAttemptPhase::cancelled();
            appendCancellation(attempt, group);
        }
    }
    // Published before the task and the service are told, so code that reacts to their
    // cancellation finds cancellationRequested already set in group_.
    setGroup(std::move(group));
    finishAutomaticTicket();
    // Raising the flag does not stop the task by itself: cancellation is cooperative, and the
    // service is told separately below.
    if (activeTask_) {
        activeTask_->cancelled = true;
    }
    if (activeService_) {
        activeService_->cancel();
    }
    changed();
}

void ImprovementJobCoordinator::cancelTarget(const Uuid& attemptID)
{
    requireMainThread();
    if (!group_) {
        return;
    }
    ImprovementJobGroup group = *group_;
    // The iterator points into the local copy, so a phase written through it reaches group_ only
    // with the setGroup call at the end.
    const auto found = std::find_if(group.attempts.begin(), group.attempts.end(),
                                    [&](const ImprovementJobAttempt& attempt) { return attempt.id == attemptID; });
    if (found == group.attempts.end() || !found->phase.isActive()) {
        return;
    }
    cancelledAttempts_.insert(attemptID);
    // Cancelling any one target ends the automatic copy for the whole group.
    finishAutomaticTicket();
    if (attemptID == activeAttemptID_) {
        if (activeTask_) {
            activeTask_->cancelled = true;
        }
        if (activeService_) {
            activeService_->cancel();
        }
    } else {
        found->phase = ImprovementAttemptPhase::cancelled();
        appendCancellation(*found, group);
    }
    setGroup(std::move(group));
    changed();
}

// Swaps in a fresh attempt at the same position, so the order of the targets stays as submitted.
// Every check comes before the first change, and a false return therefore leaves the group as it
// was. The group keeps its id and history entry; only the attempt gets a new id.
bool ImprovementJobCoordinator::rerun(const Uuid& targetID, const ImprovementTarget& target)
{
    requireMainThread();
    if (shuttingDown_ || cleanupUnconfirmed_ || isRunning() || !group_ || target.id != targetID) {
        return false;
    }
    ImprovementJobGroup group = *group_;
    const auto found = std::find_if(group.attempts.begin(), group.attempts.end(), [&](const auto& attempt) {
        return attempt.target.id == targetID;
    });
    if (found == group.attempts.end() || !canPublish(group.stubID) || !validTarget(target)) {
        return false;
    }
    std::optional<Uuid> oldResultID;
    if (const auto output = found->phase.output()) {
        oldResultID = output->id;
    }
    // Two empty optionals compare equal. Without the first test, rerunning an attempt that had no
    // output in a group that has no automatic copy would also enter this branch.
    if (oldResultID && oldResultID == group.automaticCopyResultID) {
        group.clipboardWritten = false;
        group.automaticCopyResultID.reset();
    }
    *found = ImprovementJobAttempt{
        .id = Uuid::generate(),
        .target = target,
        .phase = ImprovementAttemptPhase::queued(),
    };
    // A group that was cancelled earlier may be rerun, so the old request must not carry over to
    // the new attempt.
    group.cancellationRequested = false;
    if (group.selectedResultID == oldResultID) {
        group.selectedResultID.reset();
    }
    if (group.keptResultID == oldResultID) {
        group.keptResultID.reset();
    }
    // The new result no longer belongs to the draft revision of the submission.
    capturedDraftRevisionID_.reset();
    // launchNextAttempt takes no arguments, so the queued attempt has to be in group_ before it is
    // called.
    setGroup(std::move(group));
    launchNextAttempt();
    changed();
    return true;
}

} // namespace scrivlet
