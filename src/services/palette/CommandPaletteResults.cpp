/*
 * Shows the outputs of improvement jobs and reacts when jobs change or end. The results come from
 * displayedResult_, a record chosen for display, or without one from the coordinator's current
 * group. outputs() reduces either to what is still retained, and selecting and copying build on
 * that list. The coordinator's group and result signals are gathered into one queued jobChanged()
 * call, which drops results that are gone, leads from the running mode to the result or back to
 * the editor, and keeps the message of a group that ended without output while the palette was
 * hidden.
 */
#include "foundation/MainThread.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/SettingsStore.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

namespace {

// What the palette offers when a group ends without output: the first
// recovery of its attempts, and why it ended.
struct GroupEnd {
    // Empty if no attempt offered one, and also while a cleanup is unconfirmed, so no action is
    // offered that would be refused.
    std::optional<ImprovementRecovery> recovery;
    QString message;
};

GroupEnd endWithoutOutput(const ImprovementJobGroup& group, bool cleanupUnconfirmed)
{
    // What the next press would be refused with, said at once: the cleanup
    // sentence alone speaks of another attempt, and none starts before a restart.
    if (cleanupUnconfirmed) {
        return {std::nullopt, ScrivletError::cleanupRefusalMessage()};
    }
    std::optional<ImprovementRecovery> offered;
    std::optional<QString> failedMessage;
    // Recovery and message are each taken from the first attempt that has one, which need not be
    // the same. If the first attempt failed without a recovery and the second has one, the message
    // is the first's and the recovery the second's.
    for (const ImprovementJobAttempt& attempt : group.attempts) {
        if (!offered && attempt.recovery) {
            offered = attempt.recovery;
        }
        if (!failedMessage && attempt.phase.kind() == ImprovementAttemptPhase::Kind::Failed) {
            failedMessage = attempt.phase.failureMessage();
        }
    }
    // A cancellation outranks a failure in the message, but a recovery found above is still
    // offered with it.
    return {offered, group.cancellationRequested
                         ? QStringLiteral("Cancelled · your draft was kept.")
                         : failedMessage.value_or(QStringLiteral(
                               "No complete result was returned. Review Providers and retry explicitly."))};
}

} // namespace

// Built anew on each call, so two calls can differ if an entry was deleted in between. Callers
// that use an index keep one copy and work on that.
std::vector<PaletteRetainedOutput> CommandPaletteController::outputs() const
{
    requireMainThread();
    std::vector<PaletteRetainedOutput> candidates;
    std::optional<Uuid> groupID;
    // The displayed record wins even if the coordinator has a newer group; clearing
    // displayedResult_ is what switches the view over to the group.
    if (displayedResult_) {
        candidates.assign(displayedResult_->outputs.begin(), displayedResult_->outputs.end());
        groupID = displayedResult_->groupID;
    } else if (const auto& group = jobs_.group()) {
        for (const ImprovementJobAttempt& attempt : group->attempts) {
            if (const auto output = attempt.phase.output()) {
                candidates.push_back(*output);
            }
        }
        groupID = group->id;
    }
    std::vector<PaletteRetainedOutput> listed;
    if (!groupID) {
        return listed;
    }
    // Outputs whose history entry is gone, or that are no longer retained, drop out.
    for (const PaletteRetainedOutput& candidate : candidates) {
        if (jobs_.resolveRetainedResult(*groupID, candidate.id)) {
            listed.push_back(candidate);
        }
    }
    return listed;
}

std::optional<PaletteRetainedOutput> CommandPaletteController::selectedOutput() const
{
    const auto listed = outputs();
    std::optional<PaletteRetainedOutput> preferred;
    if (displayedResult_) {
        preferred = displayedResult_->selectedOutput();
    } else if (const auto& group = jobs_.group()) {
        preferred = group->selectedOutput();
    }
    // The preferred output counts only while it is still listed. With A and B listed and B
    // selected, deleting B makes A the selected output; with nothing listed the result is empty.
    if (preferred) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const PaletteRetainedOutput& output) {
            return output.id == preferred->id;
        });
        if (found != listed.end()) {
            return *found;
        }
    }
    return listed.empty() ? std::nullopt : std::optional<PaletteRetainedOutput>(listed.front());
}

void CommandPaletteController::selectResult(const Uuid& id)
{
    requireMainThread();
    const auto listed = outputs();
    // An ID that is not listed is ignored, so the selection cannot move to an output that has
    // dropped out.
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const PaletteRetainedOutput& output) { return output.id == id; })) {
        return;
    }
    if (displayedResult_) {
        // Changed in a copy and put back through assign, which is given the signal for the change.
        LastResultRecord record = *displayedResult_;
        record.selectedResultID = id;
        assign(displayedResult_, std::optional<LastResultRecord>(record),
               &CommandPaletteController::displayedResultChanged);
    }
    // Called in both cases. Without a displayed record, the selection that selectedOutput() reads
    // is the group's own.
    jobs_.selectResult(id);
}

QString CommandPaletteController::copyStatus() const
{
    bool written = false;
    if (displayedResult_) {
        written = displayedResult_->clipboardWritten;
    } else if (const auto& group = jobs_.group()) {
        written = group->clipboardWritten;
    }
    if (!written) {
        return QStringLiteral("Ready · not copied automatically");
    }
    // Counts what is retained now: after one of two outputs is deleted, the text speaks of a
    // single result.
    return outputs().size() < 2 ? QStringLiteral("Copied at completion")
                                : QStringLiteral("One result copied at completion");
}

void CommandPaletteController::copySelected(bool keep)
{
    requireMainThread();
    const auto output = selectedOutput();
    if (!output || output->text.isEmpty()) {
        return;
    }
    // Keeping needs a complete output; a plain copy of an incomplete or truncated one goes ahead.
    if (keep && (output->incomplete || output->truncated)) {
        setGuidance(
            QStringLiteral("Incomplete output cannot be kept. Use More Options to save an acknowledged capture."));
        return;
    }
    // Either call puts the text on the clipboard and reports how that went; anything but Written
    // ends in the same message.
    const auto outcome = keep ? jobs_.keepAndCopy(output->id) : jobs_.copyResult(output->id);
    if (outcome != ClipboardBroker::Outcome::Written) {
        setGuidance(QStringLiteral("Not copied. Try Copy again."));
        return;
    }
    // Only the kept part of a longer answer went onto the clipboard.
    setGuidance(output->truncated ? QStringLiteral("Copied (truncated) · paste manually.")
                                  : QStringLiteral("Copied · paste manually."));
}

// Starts no job by itself. It loads the shown source, instruction and nudge into the editor, where
// submitting is a separate step.
void CommandPaletteController::regenerate()
{
    requireMainThread();
    if (displayedResult_) {
        // openEditor takes its text by reference and changes palette state as it runs, so it is
        // given a copy that cannot change or go away under it.
        const LastResultRecord shown = *displayedResult_;
        openEditor(shown.source, shown.instruction.id, shown.nudge);
    } else if (const auto& group = jobs_.group()) {
        const ImprovementJobGroup shown = *group;
        openEditor(shown.source, shown.instruction.id, shown.nudge);
    }
}

void CommandPaletteController::restorePreviousClipboard()
{
    requireMainThread();
    switch (launcher_->restorePreviousClipboard()) {
    case ClipboardBroker::RestoreOutcome::Restored:
        setGuidance(QStringLiteral("Previous clipboard restored."));
        return;
    case ClipboardBroker::RestoreOutcome::Unavailable:
        setGuidance(QStringLiteral("Previous clipboard is no longer available."));
        return;
    case ClipboardBroker::RestoreOutcome::Failed:
        setGuidance(QStringLiteral("The previous clipboard could not be restored."));
        return;
    case ClipboardBroker::RestoreOutcome::Shutdown:
        setGuidance(QStringLiteral("Clipboard restoration is unavailable during shutdown."));
        return;
    }
}

double CommandPaletteController::resultHeight() const
{
    // Leaves 180 for the rest of the panel, or 330 with the save form open, and stays between 60
    // and 200. With a maximum height of 450 that is 200 without the form and 120 with it; at 350
    // with the form, the 20 left is raised to 60.
    return std::max(60.0, std::min(200.0, maximumHeight_ - (saveForm_ ? 330.0 : 180.0)));
}

void CommandPaletteController::primaryAction()
{
    requireMainThread();
    if (mode_.kind() != PaletteMode::Kind::Result) {
        return;
    }
    // An open save form takes over the primary action; the argument says whether a slot has been
    // chosen in it.
    if (saveForm_) {
        save(saveForm_->selectedSlot().has_value());
        return;
    }
    const auto output = selectedOutput();
    // Keeps the output if it can be kept and only copies it otherwise. With no output this passes
    // false, and copySelected returns without doing anything.
    copySelected(output && output->canKeep());
}

// With a group ID exactly that result is shown or none; without one, the most recent result that
// can be found is shown.
void CommandPaletteController::showResult(const std::optional<Uuid>& groupID, const std::optional<Uuid>& resultID)
{
    requireMainThread();
    if (isShutdown_) {
        return;
    }
    abandonSavedSelection();
    setRecoveryContext(std::nullopt);
    if (mode_.kind() == PaletteMode::Kind::Hidden) {
        show();
    }
    // The coordinator's last result comes first, and the one stored in the settings is used if it
    // has none.
    const std::optional<LastResultRecord> record =
        jobs_.lastResult() ? jobs_.lastResult() : settingsStore_.settings().lastPaletteResult;
    const auto fallBackToSearch = [this](const QString& message) {
        setGuidance(message);
        setMode(PaletteMode::search());
        ensureSearchSession();
        resize();
    };
    if (groupID) {
        // A group ID without a result ID finds nothing and falls back to the search. The result
        // must be retained, and the record must be of the same group and list it, because that
        // record is what gets displayed.
        const auto found = resultID ? jobs_.resolveRetainedResult(*groupID, *resultID) : std::nullopt;
        const bool listed = found && record && record->groupID == *groupID &&
                            std::any_of(record->outputs.begin(), record->outputs.end(),
                                        [&](const PaletteRetainedOutput& output) { return output.id == found->id; });
        if (!listed) {
            fallBackToSearch(
                QStringLiteral("This result is no longer available. Open History to find retained prompts."));
            return;
        }
        LastResultRecord shown = *record;
        shown.selectedResultID = *resultID;
        assign(displayedResult_, std::optional<LastResultRecord>(shown),
               &CommandPaletteController::displayedResultChanged);
    } else if (record && record->isValid()) {
        LastResultRecord shown = *record;
        // Here an unknown result ID is no failure: the record keeps the selection it came with.
        if (resultID && std::any_of(shown.outputs.begin(), shown.outputs.end(),
                                    [&](const PaletteRetainedOutput& output) { return output.id == *resultID; })) {
            shown.selectedResultID = *resultID;
        }
        assign(displayedResult_, std::optional<LastResultRecord>(shown),
               &CommandPaletteController::displayedResultChanged);
    } else if (jobs_.group() &&
               std::any_of(jobs_.group()->attempts.begin(), jobs_.group()->attempts.end(),
                           [](const ImprovementJobAttempt& attempt) { return attempt.phase.output().has_value(); })) {
        // An empty record makes outputs() and selectedOutput() read the coordinator's group, which
        // has at least one output here.
        assign(displayedResult_, std::optional<LastResultRecord>(), &CommandPaletteController::displayedResultChanged);
    } else {
        fallBackToSearch(QStringLiteral("No retained result is available."));
        return;
    }
    setMode(PaletteMode::result());
    clearSaveForm();
    resize();
}

void CommandPaletteController::observeJobs()
{
    // Every burst of changes is answered once, in a task of its own after the
    // coordinator's mutation is over.
    const auto changed = [this] {
        // If groupChanged and lastResultChanged arrive in one go, the first queues the call and
        // the second finds it queued.
        if (jobChangeQueued_) {
            return;
        }
        jobChangeQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before jobChanged() runs, so a change that it causes itself queues
                // another round and is not lost.
                jobChangeQueued_ = false;
                jobChanged();
            },
            Qt::QueuedConnection);
    };
    connect(&jobs_, &ImprovementJobCoordinator::groupChanged, this, changed);
    connect(&jobs_, &ImprovementJobCoordinator::lastResultChanged, this, changed);
    // Passed on directly, without the queue.
    connect(&jobs_, &ImprovementJobCoordinator::cleanupUnconfirmedChanged, this,
            &CommandPaletteController::standingRefusalChanged);
}

void CommandPaletteController::jobChanged()
{
    // The queued call can arrive after shutdown.
    if (isShutdown_) {
        return;
    }
    refreshResultFreshness();
    // It is the selected output that counts: once it is gone the whole record is dropped, even if
    // other outputs in it are retained.
    if (displayedResult_ &&
        !jobs_.resolveRetainedResult(displayedResult_->groupID, displayedResult_->selectedResultID)) {
        assign(displayedResult_, std::optional<LastResultRecord>(), &CommandPaletteController::displayedResultChanged);
        // With the record cleared, outputs() now reads the coordinator's group. The palette leaves
        // the result mode only if that has nothing to show either.
        if (mode_.kind() == PaletteMode::Kind::Result && outputs().empty()) {
            setMode(PaletteMode::search());
            setQuery(query_);
            setGuidance(QStringLiteral("This result was deleted. Open History to find retained prompts."));
        }
    }
    holdGroupEndedWhileHidden();
    const bool running = jobs_.isRunning();
    const auto& group = jobs_.group();
    const std::optional<Uuid> groupID = group ? std::optional<Uuid>(group->id) : std::nullopt;
    if (running) {
        // Drops a record of an earlier result, so that the view reads the group now running.
        if (mode_.kind() == PaletteMode::Kind::Running) {
            assign(displayedResult_, std::optional<LastResultRecord>(),
                   &CommandPaletteController::displayedResultChanged);
        }
    } else {
        // Back from the recovery editor when its resubmission completed unedited.
        if (group && recoveryContext_ && recoveryContext_->groupID == group->id && acceptedSubmission_ &&
            acceptedSubmission_->groupID == group->id && acceptedSubmission_->editorRevisionID == draftRevisionID_) {
            const auto complete = group->completeOutputs();
            // The accepted attempt has to be the first complete output; otherwise the recovery
            // context stays and so does the mode.
            if (!complete.isEmpty() && acceptedSubmission_->attemptID == complete.front().id) {
                setRecoveryContext(std::nullopt);
                // Only the editor gives way to the result. In another mode the finished context is
                // dropped and the mode is left alone.
                if (mode_.kind() == PaletteMode::Kind::Improve) {
                    setMode(PaletteMode::result());
                    resize();
                }
            }
        }
        // True just once for each end: the previous call saw this group running and this one sees
        // it stopped. The next call finds lastObservedActive_ false, and a group with another ID
        // does not match.
        if (lastObservedActive_ && lastObservedGroupID_ == groupID && mode_.kind() == PaletteMode::Kind::Running) {
            assign(displayedResult_, std::optional<LastResultRecord>(),
                   &CommandPaletteController::displayedResultChanged);
            if (!outputs().empty()) {
                setRecoveryContext(std::nullopt);
                setMode(PaletteMode::result());
            } else if (group) {
                // Copied because the steps below change palette state while they still need the
                // group as it ended.
                const ImprovementJobGroup ended = *group;
                recoverEditor(ended);
                const GroupEnd end = endWithoutOutput(ended, jobs_.cleanupUnconfirmed());
                setRecovery(end.recovery);
                // Held as one that ended while hidden is: a recovery opened
                // from here hides the palette, and the action must come back
                // with the sentence that explains it.
                heldFailureMessage_ = end.message;
                setGuidance(end.message);
            }
            resize();
            focusEditor();
        }
    }
    // Stored last, since the test above compares with the values of the previous call.
    lastObservedActive_ = running;
    lastObservedGroupID_ = groupID;
}

// Settles a group that was being followed while the palette was hidden. It returns at once if none
// is followed, so jobChanged can call it on every change.
void CommandPaletteController::holdGroupEndedWhileHidden()
{
    if (!groupFollowedWhileHidden_) {
        return;
    }
    const auto& group = jobs_.group();
    // Still running: the ID stays in place, and a later change asks again.
    if (group && group->id == *groupFollowedWhileHidden_ && jobs_.isRunning()) {
        return;
    }
    // Taken out before anything else is decided, so the end is handled a single time, also when
    // another group has replaced the followed one and there is nothing to hold.
    const std::optional<Uuid> followed = std::exchange(groupFollowedWhileHidden_, std::nullopt);
    if (!group || group->id != *followed) {
        return;
    }
    // A copy for the same reason as in jobChanged: the calls below run while the ended group is
    // still needed.
    const ImprovementJobGroup ended = *group;
    // A result waits in the search list and in showResult, as the palette left it.
    if (std::any_of(ended.attempts.begin(), ended.attempts.end(),
                    [](const ImprovementJobAttempt& attempt) { return attempt.phase.output().has_value(); })) {
        return;
    }
    putBackSource(ended);
    clearSaveForm();
    // Recovery and message come from the same helper as for a group that ended in view, but this
    // method itself sets no mode and neither resizes nor focuses.
    const GroupEnd end = endWithoutOutput(ended, jobs_.cleanupUnconfirmed());
    setRecovery(end.recovery);
    heldFailureMessage_ = end.message;
    setGuidance(end.message);
}

} // namespace scrivlet
