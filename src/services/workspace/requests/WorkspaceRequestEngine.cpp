/*
 * Turns a batch of inputs from one screen into running requests and withdraws such requests when
 * they are superseded or revoked. A start checks the batch, builds the submission and its running
 * results on a copy of the owner's session, commits that copy, and then registers, presents and
 * starts the operations. One request ID links a session result, its registry entry, its driver
 * work and, for a Run, its clipboard ticket, so a withdrawal has to reach each of these. The
 * visible-submission queries go the other way, from the ID a screen holds back to the session's
 * records.
 */
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/improve/ImprovementTarget.h"
#include "models/session/PromptSessionEnvelope.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/SettingsStore.h"

#include <QPointer>

#include <algorithm>

namespace scrivlet {

namespace {

// Upper bound on one batch. A batch of nine inputs is refused as a whole, not cut down to eight.
constexpr qsizetype kMaximumBatch = 8;

using Issue = SessionInputIssue;

// None when the submission carries no classification; otherwise the stored raw value is turned
// back into a kind, the reverse of the rawValue() call made when the submission is built.
std::optional<TaskKind> taskOf(const SessionSubmission& submission)
{
    return submission.taskClassification ? taskKindFromRawValue(*submission.taskClassification) : std::nullopt;
}

} // namespace

// The owner is kept by reference and must outlive the engine. The driver's start and cancel
// callbacks may be empty, which is why each is tested before it is called.
WorkspaceRequestEngine::WorkspaceRequestEngine(WorkspaceState& owner, WorkspaceRequestDriver driver,
                                               WorkspaceEffectExecutor effects)
    : owner_(owner), workspaceDriver_(std::move(driver)), workspaceEffects_(std::move(effects))
{
}

// Admission, supersession and the size check work on locals and a session copy, so they can return
// early without touching the owner's session. The steps after the commit depend on their order:
// registration comes before presentation, and presentation before the driver starts.
std::expected<QList<WorkspaceOperation>, SessionInputIssue> WorkspaceRequestEngine::beginWorkspaceRequests(
    SessionAction action, const QList<WorkspaceOperation::Input>& inputs, const QList<Uuid>& superseding)
{
    requireMainThread();

    // Admission.
    if (owner_.isTerminating() || owner_.localPrompt().hasActiveLocalPrompt() || owner_.isResettingWorkspace_) {
        return std::unexpected(Issue::InvalidRecords);
    }
    if (!owner_.session() || text::isBlank(owner_.session()->editableText)) {
        return std::unexpected(Issue::InvalidRecords);
    }
    if (inputs.isEmpty() || inputs.size() > kMaximumBatch) {
        return std::unexpected(Issue::InvalidRecords);
    }
    // Taken before anything is built because the size check further down encodes the session under
    // this generation number.
    const std::optional<std::uint64_t> nextGeneration = owner_.nextSessionGeneration();
    if (!nextGeneration) {
        return std::unexpected(Issue::InvalidRecords);
    }
    std::optional<SessionInstructionSnapshot> instruction;
    std::set<Uuid> tokens;
    QStringList providerIDs;
    for (const WorkspaceOperation::Input& input : inputs) {
        if (const auto* run = std::get_if<WorkspaceOperation::ProviderInput>(&input)) {
            // Compares against the whole registry, including requests this batch is about to
            // supersede, since those are still registered here. Reusing the token of a running
            // request is therefore refused even when that request would be replaced.
            const bool tokenInUse = std::any_of(workspaceRequests_.cbegin(), workspaceRequests_.cend(), [&](const auto& entry) {
                const auto* registered = std::get_if<WorkspaceOperation::ProviderInput>(&entry.second.input);
                return registered && registered->token == run->token;
            });
            // An Improve has its own input type, so a provider input under that action is a
            // mismatch and refuses the batch.
            if (action == SessionAction::Improve || text::isBlank(run->prompt) || tokenInUse) {
                return std::unexpected(Issue::InvalidRecords);
            }
            if (const auto fits = SessionText::prompt(run->prompt); !fits) {
                return std::unexpected(fits.error());
            }
            tokens.insert(run->token);
            providerIDs.append(run->provider.id);
        } else {
            const auto& improvement = std::get<WorkspaceOperation::ImprovementInput>(input);
            // The mirror of the check above: an improvement input belongs only to Improve, and it
            // must be alone in its batch. That is why one instruction variable is enough for the
            // whole batch.
            if (action != SessionAction::Improve || inputs.size() > 1) {
                return std::unexpected(Issue::InvalidRecords);
            }
            if (const auto fits = improvement.instruction.validate(); !fits) {
                return std::unexpected(fits.error());
            }
            instruction = improvement.instruction;
        }
    }
    // The set drops repeated tokens while the list keeps one entry per provider input. Two inputs
    // sharing a token give sizes 1 and 2 and are refused; an Improve leaves both at 0 and passes.
    if (static_cast<qsizetype>(tokens.size()) != providerIDs.size()) {
        return std::unexpected(Issue::InvalidRecords);
    }
    // removeDuplicates() returns how many entries it dropped, so "a", "b", "a" gives 1 and is
    // refused. Compare shows its outcomes in a map keyed by provider ID, where a repeat would
    // overwrite another. The call shortens the list, so it has to follow the token count above.
    if (action == SessionAction::Compare && providerIDs.removeDuplicates() > 0) {
        return std::unexpected(Issue::InvalidRecords);
    }

    // The superseded set: every registered Improve for a new Improve (at most
    // one runs), then the caller's list; each once, and only while registered.
    QList<Uuid> candidates;
    if (action == SessionAction::Improve) {
        QList<Uuid> improving;
        for (const auto& [requestID, operation] : workspaceRequests_) {
            if (operation.submission.action == SessionAction::Improve) {
                improving.append(requestID);
            }
        }
        std::sort(improving.begin(), improving.end(),
                  [](const Uuid& left, const Uuid& right) { return left.upperText() < right.upperText(); });
        candidates = improving;
    }
    candidates.append(superseding);
    QList<Uuid> superseded;
    // The same ID can arrive twice: launchWorkspaceAction() passes the active Improve requests
    // that were also collected just above. Keeping the first occurrence avoids marking and
    // cancelling a request twice, and IDs that are no longer registered drop out.
    for (const Uuid& requestID : candidates) {
        if (!superseded.contains(requestID) && workspaceRequests_.contains(requestID)) {
            superseded.append(requestID);
        }
    }

    // A working copy. The returns between here and the commit discard it, leaving the owner's
    // session as it was.
    PromptSession session = *owner_.session();
    const Date now = owner_.clock().now();
    for (const Uuid& requestID : superseded) {
        const auto marked = session.updateResult(requestID, [&](SessionResult& result) {
            result.status = SessionResultStatus::Cancelled;
            // Keeps completion from preceding creation if the clock was set back: created at 100
            // with now at 95 is stored as completed at 100.
            result.completedAt = std::max(now, result.createdAt);
        });
        if (!marked) {
            return std::unexpected(marked.error());
        }
    }

    // The submission: the editable text as it stands, never the inputs' prompts.
    std::optional<QString> classification;
    // Stays empty when the revision has no task kind; taskOf() then reports none to the screens.
    if (const std::optional<TaskKind> kind = owner_.sessionState().revisionTaskKind()) {
        classification = rawValue(*kind);
    }
    const auto submission = session.addSubmission(action, instruction, classification, Uuid::generate(), now);
    if (!submission) {
        return std::unexpected(submission.error());
    }

    // Stays empty for actions other than Improve. For an Improve the selected target is read once
    // here, so the operation and its result's metadata come from the same configuration.
    std::optional<ImprovementConfiguration> configuration;
    if (action == SessionAction::Improve) {
        const std::optional<ImprovementTarget> target = owner_.settingsStore().selectedImprovementTarget();
        if (!target) {
            return std::unexpected(Issue::InvalidRecords);
        }
        configuration = target->configuration;
    }

    QList<WorkspaceOperation> operations;
    for (const WorkspaceOperation::Input& input : inputs) {
        // Each input gets a request ID of its own, while all of them share the one submission.
        WorkspaceOperation operation{Uuid::generate(), *submission, input, configuration};
        SessionResult result;
        result.requestID = operation.requestID;
        result.submissionID = submission->id;
        result.provider = operation.provider();
        // Taken from the submission, so the results of a batch share one creation time.
        result.createdAt = submission->createdAt;
        result.status = SessionResultStatus::Running;
        if (configuration) {
            // What was asked for is shown while the Improve runs.
            result.improvementMetadata = configuration->requestedAttribution();
        }
        if (const auto added = session.addResult(std::move(result)); !added) {
            return std::unexpected(added.error());
        }
        operations.append(std::move(operation));
    }

    // Only the size check counts here; the store encodes again when it writes.
    if (const auto bounded = PromptSessionEnvelope(session, *nextGeneration).boundedData(); !bounded) {
        // The error can hold something other than an input issue; this function can only return an
        // issue, so other kinds become InvalidRecords.
        const auto* issue = std::get_if<SessionInputIssue>(&bounded.error());
        return std::unexpected(issue ? *issue : Issue::InvalidRecords);
    }

    // Commit and start.
    QList<WorkspaceOperation> removed;
    for (const Uuid& requestID : superseded) {
        if (const auto entry = workspaceRequests_.find(requestID); entry != workspaceRequests_.end()) {
            removed.append(entry->second);
            workspaceRequests_.erase(entry);
        }
    }
    if (const auto committed = owner_.commitSession(std::move(session), PromptSessionStore::SaveMode::Immediate);
        !committed) {
        return std::unexpected(committed.error());
    }
    // Edited as a copy and handed to assign(), so observers hear about it once at most, and not at
    // all when no superseded request was being cancelled.
    std::set<Uuid> cancelling = cancellingImprovements_;
    for (const Uuid& requestID : superseded) {
        cancelling.erase(requestID);
    }
    assign(cancellingImprovements_, std::move(cancelling), Field::CancellingImprovements);
    // Superseded tickets end before the loop below opens new ones, so the broker sees the old
    // request finish before its replacement begins.
    for (const WorkspaceOperation& operation : removed) {
        finishAutomaticClipboard(operation.requestID);
    }
    // Every operation is registered before the first one starts. An event that the driver reports
    // from inside start() then already has its registry entry and its committed running result.
    for (const WorkspaceOperation& operation : operations) {
        workspaceRequests_.insert_or_assign(operation.requestID, operation);
        if (action == SessionAction::Run && owner_.clipboardBroker()) {
            automaticClipboardTickets_.insert_or_assign(
                operation.requestID, owner_.clipboardBroker()->begin(ClipboardBroker::Intent::Automatic));
        }
    }
    // A successful start clears the issue left by an earlier refusal.
    owner_.assign(owner_.sessionInputIssue_, std::optional<SessionInputIssue>(),
                  WorkspaceState::Field::SessionInputIssue);
    presentWorkspaceStart(operations);
    // The driver is told only now, when the superseded requests have left the registry and the new
    // start is on screen.
    for (const WorkspaceOperation& operation : removed) {
        if (workspaceDriver_.cancel) {
            workspaceDriver_.cancel(operation.requestID);
        }
    }
    // A start callback may report events at once, and handling them may destroy the engine or
    // revoke a later operation of this batch. The loop therefore checks the pointer first, before
    // it touches any member, and then the registry, on every pass. The captured pointer likewise
    // drops events that arrive after the engine is gone.
    const QPointer<WorkspaceRequestEngine> weakSelf(this);
    for (const WorkspaceOperation& operation : operations) {
        if (!weakSelf || !workspaceRequests_.contains(operation.requestID) || !workspaceDriver_.start) {
            continue;
        }
        workspaceDriver_.start(operation, [weakSelf](const WorkspaceEvent& event) {
            if (weakSelf) {
                weakSelf->admitWorkspaceEvent(event);
            }
        });
    }
    return operations;
}

// Runs after the commit, so the owner's session already contains the new submission. The
// operations of a batch share that submission, which is why the first one is enough to choose the
// screen.
void WorkspaceRequestEngine::presentWorkspaceStart(const QList<WorkspaceOperation>& operations)
{
    if (operations.isEmpty() || !owner_.session()) {
        return;
    }
    const WorkspaceOperation& first = operations.first();
    const SessionSubmission& submission = first.submission;
    const std::optional<TaskKind> task = taskOf(submission);
    const PromptSession& session = *owner_.session();

    // Rebuilt from scratch: IDs whose submission has left the session are dropped, then a new
    // Compare or Split Tests submission is added. The other actions only prune.
    std::set<Uuid> decisions;
    for (const Uuid& submissionID : decisionSubmissionIDs_) {
        const bool present = std::any_of(session.submissions.cbegin(), session.submissions.cend(),
                                         [&](const SessionSubmission& kept) { return kept.id == submissionID; });
        if (present) {
            decisions.insert(submissionID);
        }
    }
    if (submission.action == SessionAction::Compare || submission.action == SessionAction::SplitTests) {
        decisions.insert(submission.id);
    }
    assign(decisionSubmissionIDs_, std::move(decisions), Field::DecisionSubmissionIDs);

    switch (submission.action) {
    case SessionAction::Run:
        owner_.run().presentStart(first.requestID);
        break;
    case SessionAction::Improve:
        owner_.improve().presentStart(first.requestID, session);
        break;
    case SessionAction::Compare: {
        // Keyed by provider ID, which admission has already made unique for a Compare.
        std::map<QString, ProviderOutcome> outcomes;
        for (const WorkspaceOperation& operation : operations) {
            if (const auto provider = operation.provider()) {
                outcomes[provider->id] = ProviderOutcome::running();
            }
        }
        owner_.compare().presentStart(submission.id, task, std::move(outcomes));
        break;
    }
    case SessionAction::SplitTests: {
        // Gives none past the end of the batch, so with a single operation index 0 yields its
        // provider and index 1 yields none.
        const auto providerAt = [&](qsizetype index) -> std::optional<QString> {
            if (index >= operations.size()) {
                return std::nullopt;
            }
            const auto provider = operations[index].provider();
            return provider ? std::optional(provider->id) : std::nullopt;
        };
        owner_.splitTests().presentStart(submission.id, task, providerAt(0), providerAt(1));
        break;
    }
    case SessionAction::Coach:
        owner_.workshop().presentStart(first.requestID, submission.text);
        break;
    }
    // Any new start, whatever its action, withdraws a consent still being asked for.
    clearPendingRevisionReplacement();
}

void WorkspaceRequestEngine::finishAutomaticClipboard(const Uuid& requestID)
{
    const auto ticket = automaticClipboardTickets_.find(requestID);
    if (ticket == automaticClipboardTickets_.end()) {
        return;
    }
    // Copied because erasing the entry invalidates the iterator. The entry goes first, so a
    // repeated call for this request during finish() finds no ticket. It is also dropped when
    // there is no broker to tell.
    const ClipboardBroker::Ticket held = ticket->second;
    automaticClipboardTickets_.erase(ticket);
    if (owner_.clipboardBroker()) {
        owner_.clipboardBroker()->finish(held);
    }
}

std::optional<SessionSubmission> WorkspaceRequestEngine::visibleSubmission(SessionAction action) const
{
    requireMainThread();
    if (!owner_.session()) {
        return std::nullopt;
    }
    const PromptSession& session = *owner_.session();
    // Improve, Run and Coach remember a request ID, which leads to its submission through the
    // session's result. Compare and Split Tests remember the submission ID itself and skip this
    // step.
    const auto submissionOf = [&](const std::optional<Uuid>& requestID) -> std::optional<Uuid> {
        if (!requestID) {
            return std::nullopt;
        }
        const SessionResult* result = session.result(*requestID);
        return result ? std::optional(result->submissionID) : std::nullopt;
    };
    std::optional<Uuid> submissionID;
    switch (action) {
    case SessionAction::Improve: submissionID = submissionOf(owner_.improve().improveRequestID()); break;
    case SessionAction::Run: submissionID = submissionOf(owner_.run().runResultID()); break;
    case SessionAction::Compare: submissionID = owner_.compare().compareSubmissionID(); break;
    case SessionAction::SplitTests: submissionID = owner_.splitTests().testSubmissionID(); break;
    case SessionAction::Coach: submissionID = submissionOf(owner_.workshop().coachResultID()); break;
    }
    if (!submissionID) {
        return std::nullopt;
    }
    // The action must match as well as the ID, so a screen cannot show a submission made by
    // another action.
    const auto found = std::find_if(session.submissions.cbegin(), session.submissions.cend(),
                                    [&](const SessionSubmission& submission) {
                                        return submission.id == *submissionID && submission.action == action;
                                    });
    return found == session.submissions.cend() ? std::nullopt : std::optional(*found);
}

bool WorkspaceRequestEngine::visibleSubmissionIsMissing(SessionAction action) const
{
    requireMainThread();
    std::optional<Uuid> shown;
    switch (action) {
    case SessionAction::Improve: shown = owner_.improve().improveRequestID(); break;
    case SessionAction::Run: shown = owner_.run().runResultID(); break;
    case SessionAction::Compare: shown = owner_.compare().compareSubmissionID(); break;
    case SessionAction::SplitTests: shown = owner_.splitTests().testSubmissionID(); break;
    case SessionAction::Coach: shown = owner_.workshop().coachResultID(); break;
    }
    // A screen that points at nothing gives false. One that points at something gives true when
    // any link of the lookup fails: no session, no result for the request, or no matching
    // submission.
    return shown && !visibleSubmission(action);
}

QList<SessionResult> WorkspaceRequestEngine::visibleResults(SessionAction action) const
{
    requireMainThread();
    QList<SessionResult> results;
    const std::optional<SessionSubmission> submission = visibleSubmission(action);
    if (!submission) {
        return results;
    }
    // The session is dereferenced without a test because visibleSubmission() finds nothing when
    // there is none.
    for (const SessionResult& result : owner_.session()->results) {
        if (result.submissionID == submission->id) {
            results.append(result);
        }
    }
    return results;
}

// Marks the results first, while the requests are still registered, and then takes down registry,
// tickets and driver work. IDs that are not registered are ignored, apart from being cleared from
// the cancelling set.
bool WorkspaceRequestEngine::revokeWorkspaceRequests(const QList<Uuid>& requestIDs, bool persist)
{
    requireMainThread();
    QList<Uuid> removed;
    for (const Uuid& requestID : requestIDs) {
        if (workspaceRequests_.contains(requestID)) {
            removed.append(requestID);
        }
    }
    if (persist && !owner_.isTerminating() && owner_.session()) {
        PromptSession updated = *owner_.session();
        const Date now = owner_.clock().now();
        bool changedAny = false;
        for (const Uuid& requestID : removed) {
            const auto result = std::find_if(updated.results.cbegin(), updated.results.cend(),
                                             [&](const SessionResult& r) { return r.requestID == requestID; });
            // A result that has already ended keeps its status and completion time.
            if (result == updated.results.cend() || result->status != SessionResultStatus::Running) {
                continue;
            }
            const auto marked = updated.updateResult(requestID, [&](SessionResult& r) {
                r.status = SessionResultStatus::Cancelled;
                r.completedAt = std::max(now, r.createdAt);
            });
            changedAny = changedAny || marked.has_value();
        }
        // Without a changed result nothing is saved. A failed commit is recorded as the owner's
        // issue but does not stop the revocation below, so the requests end either way.
        if (changedAny) {
            const auto committed = owner_.commitSession(std::move(updated), PromptSessionStore::SaveMode::Immediate);
            if (!committed) {
                owner_.assign(owner_.sessionInputIssue_, std::optional(committed.error()),
                              WorkspaceState::Field::SessionInputIssue);
            }
        }
    }
    std::set<Uuid> cancelling = cancellingImprovements_;
    for (const Uuid& requestID : requestIDs) {
        cancelling.erase(requestID);
    }
    assign(cancellingImprovements_, std::move(cancelling), Field::CancellingImprovements);
    for (const Uuid& requestID : removed) {
        // Erased before the driver's cancel, so an event reported during cancellation no longer
        // finds its request in the registry.
        workspaceRequests_.erase(requestID);
        if (const auto ticket = automaticClipboardTickets_.find(requestID); ticket != automaticClipboardTickets_.end()) {
            if (owner_.clipboardBroker()) {
                owner_.clipboardBroker()->finish(ticket->second);
            }
            automaticClipboardTickets_.erase(ticket);
        }
        if (workspaceDriver_.cancel) {
            workspaceDriver_.cancel(requestID);
        }
    }
    return !removed.isEmpty();
}

std::optional<WorkspaceOperation::Input> WorkspaceRequestEngine::providerInput(const QString& providerID,
                                                                               const QString& executionPrompt) const
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    const std::optional<ProviderStatus> status = owner_.registry().status(providerID);
    if (!provider || !status || !status->executableReference) {
        return std::nullopt;
    }
    // A fresh token on each call: admission refuses a token that is repeated in the batch or
    // already held by a running request.
    return WorkspaceOperation::ProviderInput{*provider, *status->executableReference, executionPrompt, Uuid::generate()};
}

// Collects the live requests of this action before the new ones exist, so the batch supersedes its
// predecessors and not itself. A refusal is stored on the owner and shown as a toast; a success
// clears that stored issue.
void WorkspaceRequestEngine::launchWorkspaceAction(SessionAction action, const QList<WorkspaceOperation::Input>& inputs)
{
    const QList<Uuid> superseded = activeWorkspaceRequestIDs(action);
    if (const auto begun = beginWorkspaceRequests(action, inputs, superseded); !begun) {
        owner_.assign(owner_.sessionInputIssue_, std::optional(begun.error()),
                      WorkspaceState::Field::SessionInputIssue);
        owner_.toasts_.show(QStringLiteral("This request could not be admitted. Check the prompt and instruction limits."),
                         WorkspaceToasts::Kind::Info);
    }
}

QList<Uuid> WorkspaceRequestEngine::activeWorkspaceRequestIDs(SessionAction action) const
{
    QList<Uuid> requestIDs;
    for (const auto& [requestID, operation] : workspaceRequests_) {
        if (operation.submission.action == action) {
            requestIDs.append(requestID);
        }
    }
    // Ordered by the ID's upper-case text, the same rule used for superseded Improves, so the
    // order does not depend on how the registry compares its keys.
    std::sort(requestIDs.begin(), requestIDs.end(),
              [](const Uuid& left, const Uuid& right) { return left.upperText() < right.upperText(); });
    return requestIDs;
}

// Goes through assign(), so observers are notified only if a consent was pending.
void WorkspaceRequestEngine::clearPendingRevisionReplacement()
{
    assign(pendingRevisionReplacement_, std::optional<PendingRevisionReplacement>(), Field::PendingRevisionReplacement);
}

// Touches only what is shown: running requests, their clipboard tickets and the cancelling set
// stay as they are and have to be ended through revokeWorkspaceRequests().
void WorkspaceRequestEngine::resetPresentation()
{
    clearPendingRevisionReplacement();
    assign(decisionSubmissionIDs_, std::set<Uuid>(), Field::DecisionSubmissionIDs);
}

} // namespace scrivlet
