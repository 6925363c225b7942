/*
 * Takes the events reported for running requests and records them in the session.
 * admitWorkspaceEvent turns away events that no longer fit, rewrites the Improve events as common
 * ones, and commits an updated copy of the session. Only after that does presentWorkspaceEvent
 * pass the outcome to the state behind the submitting action, and a final event then emits its
 * effects through emitWorkspaceEffect. The order matters, because presentation and effects work
 * from the committed result.
 */
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include "foundation/MainThread.h"
#include "models/workspace/CoachReply.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include <algorithm>

namespace scrivlet {

namespace {

using namespace WorkspaceEvents;

const QString kInvalidCoachResponse = QStringLiteral("Claude Code returned an invalid coach response.");

} // namespace

// Returns true once the event is recorded in the session. False means that it was turned away or
// that the session could not be updated or committed; in the second case the owner's
// sessionInputIssue_ says why.
bool WorkspaceRequestEngine::admitWorkspaceEvent(const WorkspaceEvent& incoming)
{
    requireMainThread();
    if (owner_.isTerminating()) {
        return false;
    }
    const Uuid requestID = scrivlet::requestID(incoming);
    const auto registered = workspaceRequests_.find(requestID);
    if (registered == workspaceRequests_.end()) {
        return false;
    }
    // Copied, because a final event erases the map entry while the operation is still needed for
    // presentation and effects.
    const WorkspaceOperation operation = registered->second;
    const SessionSubmission& submission = operation.submission;
    if (!owner_.session() || owner_.session()->sessionID != submission.sessionID) {
        return false;
    }
    const SessionResult* current = owner_.session()->result(requestID);
    // Only a running result accepts events, so a second final event, or a partial one after the
    // end, changes nothing.
    if (!current || current->status != SessionResultStatus::Running) {
        return false;
    }
    // An Improve being cancelled only ends: its answer comes too late.
    if (cancellingImprovements_.contains(requestID)
        && (std::holds_alternative<Improved>(incoming) || std::holds_alternative<Partial>(incoming)
            || std::holds_alternative<Completed>(incoming))) {
        return false;
    }

    // The Improve events become the common ones; what they carry besides is
    // kept for the result.
    WorkspaceEvent event = incoming;
    std::optional<ImprovementResult> improved;
    std::optional<ImprovementExecutionMetadata> failureMetadata;
    bool fromImprovementFailure = false;
    if (const auto* answer = std::get_if<Improved>(&incoming)) {
        // Only an Improve may answer this way, and a negative duration marks the event as
        // malformed.
        if (submission.action != SessionAction::Improve || answer->durationMs < 0) {
            return false;
        }
        improved = answer->result;
        // An incomplete answer travels on as a failure, so the screen shows one, while its text is
        // kept in the result further down.
        if (answer->result.incomplete) {
            event = Failed{requestID, WorkspaceFailure::incomplete()};
        } else {
            event = Completed{requestID, answer->result.text, answer->durationMs};
        }
    } else if (const auto* failure = std::get_if<ImprovementFailed>(&incoming)) {
        if (submission.action != SessionAction::Improve) {
            return false;
        }
        event = Failed{requestID, failure->error};
        failureMetadata = failure->metadata;
        fromImprovementFailure = true;
    } else if (const auto* completed = std::get_if<Completed>(&incoming); completed && completed->durationMs < 0) {
        return false;
    }

    // A Coach reply that cannot be read keeps the raw reply as a failure and
    // has no effects.
    std::optional<QString> unreadableCoachReply;
    if (const auto* completed = std::get_if<Completed>(&event); completed && submission.action == SessionAction::Coach) {
        // The check reads just the prefix allowed for output, so a reply that parses only at full
        // length counts as unreadable.
        if (!parseCoachResponse(SessionText::prefix(completed->text, SessionText::kOutputBytes))) {
            unreadableCoachReply = completed->text;
            event = Failed{requestID, WorkspaceFailure::emptyOutput()};
        }
    }

    // Taken from the rewritten event, because an incomplete Improved has become a Failed by now.
    const bool terminal = isFinal(event);
    const Date now = owner_.clock().now();
    // The changes go into a copy, so the owner's session stays as it was if the update or the
    // commit is refused.
    PromptSession session = *owner_.session();
    const auto updated = session.updateResult(requestID, [&](SessionResult& result) {
        if (const auto* partial = std::get_if<Partial>(&event)) {
            result.setOutput(partial->text);
        } else if (const auto* completed = std::get_if<Completed>(&event)) {
            result.setOutput(completed->text);
            // The whole answer is what the tool wrote, not what the run kept.
            result.originalOutputBytes += completed->droppedBytes;
            result.status = SessionResultStatus::Completed;
            result.durationMs = completed->durationMs;
        } else if (std::holds_alternative<Failed>(event)) {
            result.status = SessionResultStatus::Failed;
            if (unreadableCoachReply) {
                result.setOutput(*unreadableCoachReply);
            }
        } else {
            result.status = SessionResultStatus::Cancelled;
        }
        // Runs after the common branches and overrides them. An incomplete answer was just marked
        // Failed; here it gets its text and duration and ends as Interrupted, the status that
        // copyIncompleteImprovement looks for.
        if (improved) {
            result.improvementMetadata = improved->metadata;
            result.durationMs = std::get<Improved>(incoming).durationMs;
            if (improved->incomplete) {
                result.setOutput(improved->text);
                result.status = SessionResultStatus::Interrupted;
            }
        } else if (fromImprovementFailure) {
            result.improvementMetadata = failureMetadata;
        }
        if (terminal) {
            // Keeps the end from lying before the start if the clock was set back: created at
            // 10:05 and ended at 10:03 is stored as 10:05.
            result.completedAt = std::max(now, result.createdAt);
        }
    });
    std::expected<void, SessionInputIssue> recorded = updated;
    if (recorded) {
        // A final result is saved at once, while partial output may arrive often and is saved with
        // a delay.
        recorded = owner_.commitSession(std::move(session), terminal ? PromptSessionStore::SaveMode::Immediate
                                                              : PromptSessionStore::SaveMode::Debounced);
    }
    if (!recorded) {
        owner_.assign(owner_.sessionInputIssue_, std::optional(recorded.error()),
                      WorkspaceState::Field::SessionInputIssue);
        return false;
    }

    // Reached only after a successful commit, so a refused one leaves the request registered.
    if (terminal) {
        workspaceRequests_.erase(requestID);
        if (cancellingImprovements_.contains(requestID)) {
            std::set<Uuid> cancelling = cancellingImprovements_;
            cancelling.erase(requestID);
            assign(cancellingImprovements_, std::move(cancelling), Field::CancellingImprovements);
        }
    }
    // presentOutcome changes the shown request only for a finished answer. This call makes the
    // incomplete text the shown one before its failure is presented.
    if (improved && improved->incomplete) {
        owner_.improve().presentPartial(requestID);
    }
    const std::optional<PromptSession>& committed = owner_.session();
    const SessionResult* stored = committed ? committed->result(requestID) : nullptr;
    // The result may be gone from the session after the commit. The event still counts as
    // recorded, but there is nothing to present.
    if (!stored) {
        if (terminal) {
            finishAutomaticClipboard(requestID);
        }
        return true;
    }
    // Copied, because presenting and emitting call other code that may replace the session this
    // pointer leads into.
    const SessionResult result = *stored;
    presentWorkspaceEvent(event, operation, result, unreadableCoachReply.has_value());

    if (terminal && !unreadableCoachReply) {
        if (const auto* run = std::get_if<WorkspaceOperation::ProviderInput>(&operation.input)) {
            // A cancelled run says nothing about the provider and is not logged.
            if (!std::holds_alternative<Cancelled>(event)) {
                // A failure usually has no duration in its result, so 0 is recorded for it.
                const ProviderRunRecord record{
                    .id = Uuid::generate(),
                    .providerID = run->provider.id,
                    .task = submission.taskClassification ? taskKindFromRawValue(*submission.taskClassification)
                                                          : std::nullopt,
                    .durationMs = result.durationMs.value_or(0),
                    .succeeded = result.status == SessionResultStatus::Completed,
                    .source = rawValue(submission.action),
                    .createdAt = owner_.clock().now(),
                };
                // The run did take place, so it is logged even if the prompt has been edited
                // since; hence false for the revision check.
                emitWorkspaceEffect(WorkspaceEffects::ProviderRun{submission, record}, operation, false);
                // Health and the automatic copy speak of the prompt as submitted.
                if (committed && committed->editRevision == submission.editRevision) {
                    const auto* failed = std::get_if<Failed>(&event);
                    if (std::holds_alternative<Completed>(event)) {
                        emitWorkspaceEffect(WorkspaceEffects::ProviderHealth{requestID, run->provider.id, run->executable,
                                                                             WorkspaceProviderHealth::Healthy},
                                            operation, true);
                        if (submission.action == SessionAction::Run) {
                            // Carries the stored output rather than the text of the event, so the
                            // clipboard matches what the session holds.
                            emitWorkspaceEffect(WorkspaceEffects::AutomaticClipboard{requestID, result.output},
                                                operation, true);
                        }
                    } else if (failed && failed->error.kind() == WorkspaceFailure::Kind::Authentication) {
                        emitWorkspaceEffect(WorkspaceEffects::ProviderHealth{requestID, run->provider.id, run->executable,
                                                                             WorkspaceProviderHealth::AuthenticationExpired},
                                            operation, true);
                    }
                }
            }
        } else if (std::holds_alternative<Completed>(event)) {
            // Requests without a provider input go to the improvement history instead of the run
            // log. An incomplete answer is a Failed event here and leaves no entry.
            emitWorkspaceEffect(
                WorkspaceEffects::ImprovementHistory{submission, result.output, result.durationMs.value_or(0)},
                operation, false);
        }
    }
    if (terminal) {
        // Comes after the effects, because the automatic copy looks up a ticket under this request
        // ID. It runs for each final event recorded here, including failures, cancellations and
        // unreadable Coach replies.
        finishAutomaticClipboard(requestID);
    }
    return true;
}

// Translates the event into a ProviderOutcome and hands it to the state that belongs to the
// submission's action. It takes the text from the stored result, not from the event.
void WorkspaceRequestEngine::presentWorkspaceEvent(const WorkspaceEvent& event, const WorkspaceOperation& operation,
                                           const SessionResult& result, bool unreadableCoachReply)
{
    const std::optional<SessionProviderSnapshot> provider = operation.provider();
    const auto* failed = std::get_if<Failed>(&event);
    // Partial matches none of the branches below and so stays running.
    ProviderOutcome outcome = ProviderOutcome::running();
    if (std::holds_alternative<Completed>(event)) {
        outcome = ProviderOutcome::done(result.output, result.durationMs.value_or(0));
    } else if (failed) {
        outcome = ProviderOutcome::failed(failed->error, message(failed->error, provider));
    } else if (std::holds_alternative<Cancelled>(event)) {
        // A cancellation shows as idle, not as a failure.
        outcome = ProviderOutcome::idle();
    }
    const Uuid& requestID = operation.requestID;
    const SessionSubmission& submission = operation.submission;

    switch (submission.action) {
    case SessionAction::Run:
        owner_.run().presentOutcome(requestID, outcome);
        return;
    case SessionAction::Improve:
        // A recovery hint exists only with a failure; other outcomes pass none and so clear the
        // previous one.
        owner_.improve().presentOutcome(requestID, outcome, failed ? failed->error.recovery() : std::nullopt);
        return;
    case SessionAction::Compare:
        // Compare and Split Tests are addressed by submission and provider, because one submission
        // can have a result for each of several providers.
        owner_.compare().presentOutcome(submission.id, provider ? std::optional(provider->id) : std::nullopt,
                                        outcome);
        return;
    case SessionAction::SplitTests:
        if (provider) {
            owner_.splitTests().presentOutcome(submission.id, provider->id, outcome);
        }
        return;
    case SessionAction::Coach: {
        // Partial Coach text cannot be parsed yet, and a reply to an older request must not
        // replace the current one.
        if (owner_.workshop().coachResultID() != requestID || std::holds_alternative<Partial>(event)) {
            return;
        }
        if (failed) {
            // An unreadable reply was recorded as an empty-output failure, whose own sentence
            // would mislead, so the fixed one is shown.
            owner_.workshop().presentEnd(
                CoachPhase::failed(unreadableCoachReply ? kInvalidCoachResponse : message(failed->error, provider)),
                std::nullopt);
        } else if (std::holds_alternative<Cancelled>(event)) {
            owner_.workshop().presentEnd(CoachPhase::idle(), std::nullopt);
        } else if (const auto reply = parseCoachResponse(result.output)) {
            owner_.workshop().presentEnd(CoachPhase::ready(), *reply);
        } else {
            // The stored output is parsed again here, so a text that does not parse still ends the
            // phase instead of leaving it running.
            owner_.workshop().presentEnd(CoachPhase::failed(kInvalidCoachResponse), std::nullopt);
        }
        return;
    }
    }
}

// An operation without a provider snapshot is named "Improve" in the sentence.
QString WorkspaceRequestEngine::message(const WorkspaceFailure& failure,
                                        const std::optional<SessionProviderSnapshot>& provider) const
{
    return failure.sentence(provider ? provider->name : QStringLiteral("Improve"));
}

} // namespace scrivlet
