/*
 * Numbers, publishes and saves the session, cancels running work, and rebuilds what the screens
 * show from a stored session. A commit takes the next generation, validates, publishes to the
 * fields and then saves under that same generation. Restoring walks the submissions from oldest to
 * newest and hands each one's results to the sub-state for its action, so a later submission is
 * applied after an earlier one. Restoring only presents stored results and starts no request
 * itself.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/CoachReply.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kInterrupted = QStringLiteral("Interrupted before completion.");

// No task results both when the submission carries no classification and when its stored text is
// not recognised.
std::optional<TaskKind> restoredTaskOf(const SessionSubmission& submission)
{
    return submission.taskClassification ? taskKindFromRawValue(*submission.taskClassification) : std::nullopt;
}

// Oldest first; equal times by the identifier's canonical text.
bool restoresBefore(const SessionSubmission& left, const SessionSubmission& right)
{
    if (left.createdAt != right.createdAt) {
        return left.createdAt < right.createdAt;
    }
    // The identifier breaks ties, so submissions with equal times restore in the same order on
    // each launch.
    return left.id.upperText() < right.id.upperText();
}

} // namespace

// Only computes the number; publishSession or the caller stores it. At the maximum it records
// RevisionExhausted and returns nothing, so the counter never wraps round to a lower value.
std::optional<std::uint64_t> WorkspaceState::nextSessionGeneration()
{
    if (sessionGeneration_ == kMaximumGeneration) {
        assign(sessionInputIssue_, std::optional(SessionInputIssue::RevisionExhausted), Field::SessionInputIssue);
        return std::nullopt;
    }
    return sessionGeneration_ + 1;
}

std::expected<void, SessionInputIssue> WorkspaceState::commitSession(PromptSession session,
                                                                     PromptSessionStore::SaveMode mode)
{
    const std::optional<std::uint64_t> next = nextSessionGeneration();
    if (!next) {
        return std::unexpected(SessionInputIssue::RevisionExhausted);
    }
    // Validation comes before publishing, so a rejected session leaves the fields and the store
    // untouched and its number unused. At generation 7 a valid session is published and saved as
    // 8; after an invalid one the generation is still 7.
    if (const auto valid = session.validate(true); !valid) {
        return std::unexpected(valid.error());
    }
    // Passes a copy, because the session is moved into the save afterwards.
    publishSession(session, *next);
    // A failed or protected store shows in its own health; the session stays published.
    sessionStore_->save(std::move(session), *next, mode);
    return {};
}

void WorkspaceState::publishSession(std::optional<PromptSession> session, std::uint64_t generation)
{
    assign(session_, std::move(session), Field::Session);
    assign(sessionGeneration_, generation, Field::SessionGeneration);
    // Runs last so that the revision editor is brought in line with the session and generation
    // just assigned.
    sessionState_->synchronizeRevisionEditor();
}

void WorkspaceState::cancelAllWork(bool persist)
{
    requireMainThread();
    // The identifiers are collected before the sub-states stop, so the revocation covers the
    // requests that were listed at the start even if stopping changes the engine's list.
    QList<Uuid> requestIDs;
    for (const auto& entry : requests_->workspaceRequests()) {
        requestIDs.append(entry.first);
    }
    run_->stopRunning();
    compare_->stopRunning();
    splitTests_->stopRunning();
    workshop_->stopRunning();
    improve_->stopRunning();
    // During termination nothing is persisted here whatever the caller asked for, since
    // prepareForTermination saves the interrupted session itself.
    requests_->revokeWorkspaceRequests(requestIDs, persist && !isTerminating_);
}

// Maps a stored result to something a screen can show at rest. A result still marked Running
// becomes a failure, because restoring does not resume the request. A completed result without a
// duration counts as 0 ms.
ProviderOutcome WorkspaceState::restoredOutcome(const SessionResult& result)
{
    switch (result.status) {
    case SessionResultStatus::Completed: return ProviderOutcome::done(result.output, result.durationMs.value_or(0));
    case SessionResultStatus::Interrupted: return ProviderOutcome::failed(kInterrupted, false);
    case SessionResultStatus::Running:
    case SessionResultStatus::Failed:
    case SessionResultStatus::Cancelled:
        return ProviderOutcome::failed(QStringLiteral("Previous request did not complete."), false);
    }
    return ProviderOutcome::failed(QStringLiteral("Previous request did not complete."), false);
}

void WorkspaceState::restoreSessionPresentation()
{
    if (!session_) {
        return;
    }
    const PromptSession& session = *session_;
    QList<SessionSubmission> submissions = session.submissions;
    // Sorts a copy, leaving the order in the session as stored.
    std::stable_sort(submissions.begin(), submissions.end(), restoresBefore);

    // Keeps the order of session.results, which the callers rely on: "last" means last in that
    // list, and the split tests read positions 0 and 1.
    const auto resultsOf = [&](const Uuid& submissionID) {
        QList<SessionResult> results;
        for (const SessionResult& result : session.results) {
            if (result.submissionID == submissionID) {
                results.append(result);
            }
        }
        return results;
    };
    // The Improve results shown now: those of the Improve submission that
    // holds improveRequestID.
    const auto shownImproveHasCompleted = [&] {
        // Asks improve_ afresh on each call, since the restores earlier in the loop may have
        // changed what it shows. An unknown identifier or one from another action gives false.
        const std::optional<Uuid>& shownID = improve_->improveRequestID();
        if (!shownID) {
            return false;
        }
        const SessionResult* shown = session.result(*shownID);
        if (!shown) {
            return false;
        }
        const bool isImprove = std::any_of(session.submissions.cbegin(), session.submissions.cend(), [&](const auto& s) {
            return s.id == shown->submissionID && s.action == SessionAction::Improve;
        });
        const QList<SessionResult> results = resultsOf(shown->submissionID);
        return isImprove && std::any_of(results.cbegin(), results.cend(), [](const SessionResult& r) {
                   return r.status == SessionResultStatus::Completed;
               });
    };

    for (const SessionSubmission& submission : submissions) {
        const QList<SessionResult> results = resultsOf(submission.id);
        switch (submission.action) {
        case SessionAction::Run: {
            if (results.isEmpty()) {
                break;
            }
            const SessionResult& last = results.last();
            // The starting phase covers the Failed, Cancelled and Running statuses; only Completed
            // and Interrupted replace it.
            RunPhase phase = RunPhase::failed(QStringLiteral("Previous run did not complete."));
            if (last.status == SessionResultStatus::Completed) {
                phase = RunPhase::done(last.durationMs.value_or(0));
            } else if (last.status == SessionResultStatus::Interrupted) {
                phase = RunPhase::failed(kInterrupted);
            }
            run_->restore(last.requestID, last.output,
                          last.provider ? std::optional(last.provider->id) : std::nullopt,
                          restoredTaskOf(submission), phase);
            break;
        }
        case SessionAction::Improve: {
            if (results.isEmpty()) {
                break;
            }
            const SessionResult& last = results.last();
            const bool completed = last.status == SessionResultStatus::Completed;
            // An unfinished attempt must not displace a completed one. If an older submission
            // completed and a newer one failed, the newer passes no identifier; if nothing
            // completed is showing, the failed attempt's identifier is passed.
            const bool shows = completed || !shownImproveHasCompleted();
            improve_->restore(shows ? std::optional(last.requestID) : std::nullopt,
                              completed ? RunPhase::done(last.durationMs.value_or(0)) : RunPhase::idle());
            break;
        }
        case SessionAction::Compare: {
            QStringList selection;
            std::map<QString, ProviderOutcome> outcomes;
            for (const SessionResult& result : results) {
                if (!result.provider) {
                    continue;
                }
                // A provider keeps the place of its first result while the outcome below is
                // overwritten by later ones. Results from A, B, A give the selection A, B, with
                // A's outcome taken from the third.
                if (!selection.contains(result.provider->id)) {
                    selection.append(result.provider->id);
                }
                outcomes[result.provider->id] = restoredOutcome(result);
            }
            // Called even when there are no results, in which case the selection and outcomes are
            // empty.
            compare_->restore(submission.id, selection, restoredTaskOf(submission), outcomes);
            break;
        }
        case SessionAction::SplitTests: {
            const auto providerAt = [&](qsizetype index) -> std::optional<QString> {
                // A side without a stored result gets no provider and an idle outcome. With one
                // result, side 0 is filled and side 1 stays idle.
                if (index < results.size() && results[index].provider) {
                    return results[index].provider->id;
                }
                return std::nullopt;
            };
            const auto outcomeAt = [&](qsizetype index) {
                return index < results.size() ? restoredOutcome(results[index]) : ProviderOutcome::idle();
            };
            splitTests_->restore(submission.id, restoredTaskOf(submission), providerAt(0), providerAt(1), outcomeAt(0),
                                 outcomeAt(1));
            break;
        }
        case SessionAction::Coach: {
            if (results.isEmpty()) {
                break;
            }
            const SessionResult& last = results.last();
            CoachPhase phase = CoachPhase::failed(
                QStringLiteral("Previous coaching did not complete. Retry uses the current revision."));
            std::optional<CoachResponse> reply;
            if (last.status == SessionResultStatus::Completed) {
                // Completion alone is not enough: the saved text must still parse as a Coach
                // reply. Otherwise the phase is failed and no reply is passed on.
                if (const auto read = parseCoachResponse(last.output)) {
                    reply = *read;
                    phase = CoachPhase::ready();
                } else {
                    phase = CoachPhase::failed(QStringLiteral(
                        "The saved Coach response could not be used as suggestions. Retry uses the current revision."));
                }
            } else if (last.status == SessionResultStatus::Interrupted) {
                phase = CoachPhase::failed(QStringLiteral(
                    "Interrupted before completion. This request was not resumed. Retry uses the current revision."));
            }
            // The submission's own text goes along with the reply, so the workshop receives the
            // text that was sent, which may differ from the current revision.
            workshop_->restore(last.requestID, submission.text, phase, reply);
            break;
        }
        }
    }
}

// Clears what the screens show and the input issue, but leaves session_ and its generation alone.
void WorkspaceState::resetSessionPresentation()
{
    sessionState_->resetPresentation();
    requests_->resetPresentation();
    improve_->resetPresentation();
    assign(sessionInputIssue_, std::optional<SessionInputIssue>(), Field::SessionInputIssue);
    run_->resetPresentation();
    compare_->resetPresentation();
    splitTests_->resetPresentation();
    workshop_->resetPresentation();
}

} // namespace scrivlet
