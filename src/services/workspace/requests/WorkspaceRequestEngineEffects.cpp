/*
 * Delivers the side effects of workspace requests: clipboard copies, run records, verdicts,
 * improvement history and provider health. emitWorkspaceEffect and emitDecision first check that
 * the session still holds the result or submission concerned, then pass the effect to
 * deliverWorkspaceEffect. That method handles the clipboard cases which need the owner or its
 * broker, then hands the effect to the executor in workspaceEffects_. productionWorkspaceEffects
 * builds such an executor on top of the stores and the provider registry. Delivery calls out to
 * other code, so state read before it has to be checked again afterwards.
 */
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "stores/HistoryStore.h"
#include "stores/VerdictStore.h"

#include <QPointer>

#include <algorithm>

namespace scrivlet {

namespace {

// The run log names the screen, not the session action.
QString runLogSource(const QString& source)
{
    if (source == u"splitTests") {
        return QStringLiteral("test");
    }
    if (source == u"coach") {
        return QStringLiteral("workshop");
    }
    // Other sources pass through unchanged.
    return source;
}

// The detail is shown as plain text, so the command stands between quotation
// marks rather than the backticks of a mark-up that is never rendered.
QString authenticationDetail(const QString& providerID)
{
    // An ID that byID does not know stands in for the binary name, with "login" as the command:
    // "abc" gives "abc: authentication rejected. Run “login” to re-authenticate."
    const std::optional<Provider> provider = Provider::byID(providerID);
    return (provider ? provider->binaryName : providerID) + QStringLiteral(": authentication rejected. Run \u201C")
        + (provider ? provider->loginCommand : QStringLiteral("login")) + QStringLiteral("\u201D to re-authenticate.");
}

} // namespace

// Drops the effect silently unless the open session is the one that submitted the operation and
// still holds its result. With requiresCurrentRevision set, an edit made since the submission
// drops it too: submitted at revision 4 and now at 5 means no effect.
void WorkspaceRequestEngine::emitWorkspaceEffect(const WorkspaceEffect& effect, const WorkspaceOperation& operation,
                                                 bool requiresCurrentRevision)
{
    const SessionSubmission& submission = operation.submission;
    // The owner's session as it stands at each read.
    const std::optional<PromptSession>& session = owner_.session();
    // A lambda, so that the results are searched only after the checks before it have shown that a
    // session exists.
    const auto holdsResult = [&] {
        return session && std::any_of(session->results.cbegin(), session->results.cend(), [&](const SessionResult& r) {
                   return r.requestID == operation.requestID;
               });
    };
    if (owner_.isTerminating() || !session || session->sessionID != submission.sessionID || !holdsResult()) {
        return;
    }
    if (requiresCurrentRevision && session->editRevision != submission.editRevision) {
        return;
    }
    // Only the automatic copy needs the steps below, because its outcome is shown on the Run
    // screen.
    if (!std::holds_alternative<WorkspaceEffects::AutomaticClipboard>(effect)) {
        deliverWorkspaceEffect(effect);
        return;
    }
    // A newer run may have taken over the screen, and the text of an older one must not replace
    // the clipboard.
    if (submission.action != SessionAction::Run || owner_.run().runResultID() != operation.requestID) {
        return;
    }
    const bool written = deliverWorkspaceEffect(effect);
    // Delivering calls out to the executor, which may change the state.
    if (owner_.run().runResultID() != operation.requestID || !session
        || session->editRevision != submission.editRevision) {
        return;
    }
    owner_.run().presentCopied(written);
    if (written) {
        // Looked up after delivery, since a pointer taken earlier could dangle if the executor
        // changed the session.
        const SessionResult* copied = session->result(operation.requestID);
        const bool truncated = copied && copied->isTruncated();
        owner_.toasts_.show(copiedToast(truncated), WorkspaceToasts::Kind::Success);
    }
}

// Returns false when a clipboard write is known to have failed or was not made; other effects
// return true.
bool WorkspaceRequestEngine::deliverWorkspaceEffect(const WorkspaceEffect& effect)
{
    bool delivered = true;
    if (const auto* copy = std::get_if<WorkspaceEffects::Clipboard>(&effect)) {
        // With a writer and no broker the copy is left to the executor called below, and delivered
        // stays true.
        if (owner_.clipboardBroker() || !owner_.clipboardWriter()) {
            delivered = owner_.copyToClipboard(copy->text);
        }
    } else if (const auto* automatic = std::get_if<WorkspaceEffects::AutomaticClipboard>(&effect)) {
        if (owner_.clipboardBroker()) {
            const auto held = automaticClipboardTickets_.find(automatic->requestID);
            if (held == automaticClipboardTickets_.end()) {
                // Without a ticket the broker is not asked to write, and no toast appears.
                delivered = false;
            } else {
                const ClipboardBroker::Ticket ticket = held->second;
                // The ticket is taken out of the map before the write, so it serves one attempt
                // even if that attempt fails.
                automaticClipboardTickets_.erase(held);
                const ClipboardBroker::Outcome outcome = owner_.clipboardBroker()->write(automatic->text, ticket);
                if (outcome == ClipboardBroker::Outcome::WriteFailed) {
                    owner_.toasts_.show(copyFailedToast(), WorkspaceToasts::Kind::Info);
                }
                // An outcome other than Written or WriteFailed also counts as not delivered, but
                // without a toast.
                delivered = outcome == ClipboardBroker::Outcome::Written;
            }
        } else if (!owner_.clipboardWriter()) {
            owner_.toasts_.show(copyFailedToast(), WorkspaceToasts::Kind::Info);
            delivered = false;
        }
    }
    // The executor receives the effect even when the clipboard step above did not succeed.
    if (workspaceEffects_) {
        workspaceEffects_(effect);
    }
    return delivered;
}

// Has no operation to check against, so it accepts a submission that Compare or Split Tests
// currently shows and that the session still holds.
bool WorkspaceRequestEngine::emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID)
{
    if (owner_.isTerminating()) {
        return false;
    }
    if (owner_.compare().compareSubmissionID() != submissionID
        && owner_.splitTests().testSubmissionID() != submissionID) {
        return false;
    }
    const std::optional<PromptSession>& session = owner_.session();
    const bool held = session && std::any_of(session->submissions.cbegin(), session->submissions.cend(),
                                             [&](const SessionSubmission& kept) { return kept.id == submissionID; });
    if (!held) {
        return false;
    }
    return deliverWorkspaceEffect(effect);
}

WorkspaceEffectExecutor WorkspaceRequestEngine::productionWorkspaceEffects(
    ProviderRegistry& registry, VerdictStore& verdictStore, HistoryStore* historyStore,
    std::function<void(const QString&)> clipboardWriter)
{
    // The executor can outlive these objects. A QPointer turns null when its object is destroyed,
    // and an effect for a missing store is then skipped. The history store may be null from the
    // start.
    const QPointer<ProviderRegistry> weakRegistry(&registry);
    const QPointer<VerdictStore> weakVerdicts(&verdictStore);
    const QPointer<HistoryStore> weakHistory(historyStore);
    return [weakRegistry, weakVerdicts, weakHistory, clipboardWriter](const WorkspaceEffect& effect) {
        if (const auto* copy = std::get_if<WorkspaceEffects::Clipboard>(&effect)) {
            if (clipboardWriter) {
                clipboardWriter(copy->text);
            }
        } else if (const auto* automatic = std::get_if<WorkspaceEffects::AutomaticClipboard>(&effect)) {
            if (clipboardWriter) {
                clipboardWriter(automatic->text);
            }
        } else if (const auto* history = std::get_if<WorkspaceEffects::ImprovementHistory>(&effect)) {
            const auto& instruction = history->submission.instruction;
            // An improvement without an instruction leaves no history entry, because both calls
            // below need its ID.
            if (weakHistory && instruction) {
                const Uuid stubID = weakHistory->beginStub(history->submission.text, instruction->id, std::nullopt);
                weakHistory->appendResponse(stubID, history->text, instruction->id, instruction->text,
                                            history->durationMs);
            }
        } else if (const auto* run = std::get_if<WorkspaceEffects::ProviderRun>(&effect)) {
            if (weakVerdicts) {
                // The effect is const, so the source is renamed in a copy of the record.
                ProviderRunRecord record = run->record;
                record.source = runLogSource(record.source);
                weakVerdicts->recordRun(record);
            }
        } else if (const auto* verdict = std::get_if<WorkspaceEffects::Verdict>(&effect)) {
            if (weakVerdicts) {
                weakVerdicts->recordVerdict(verdict->record);
            }
        } else if (const auto* health = std::get_if<WorkspaceEffects::ProviderHealth>(&effect)) {
            if (!weakRegistry) {
                return;
            }
            if (health->health == WorkspaceProviderHealth::Healthy) {
                weakRegistry->markHealthy(health->providerID, health->identity);
            } else {
                weakRegistry->markAuthExpired(health->providerID, health->identity,
                                              authenticationDetail(health->providerID));
            }
        }
    };
}

} // namespace scrivlet
