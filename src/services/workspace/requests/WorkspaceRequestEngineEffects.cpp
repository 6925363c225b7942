#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

#include <algorithm>
#include <utility>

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
    return source;
}

// The detail is shown as plain text, so the command stands between quotation
// marks rather than the backticks of a mark-up that is never rendered.
QString authenticationDetail(const QString& providerID)
{
    const std::optional<Provider> provider = Provider::byID(providerID);
    return (provider ? provider->binaryName : providerID) + QStringLiteral(": authentication rejected. Run \u201C")
        + (provider ? provider->loginCommand : QStringLiteral("login")) + QStringLiteral("\u201D to re-authenticate.");
}

const QString kCouldNotCopy = QStringLiteral("Could not copy to clipboard");

} // namespace

bool WorkspaceState::copyToClipboard(const QString& text)
{
    requireMainThread();
    if (clipboardBroker_) {
        const ClipboardBroker::Ticket ticket = clipboardBroker_->begin(ClipboardBroker::Intent::Manual);
        if (clipboardBroker_->write(text, ticket) != ClipboardBroker::Outcome::Written) {
            showToast(kCouldNotCopy, WorkspaceToasts::Kind::Info);
            return false;
        }
        return true;
    }
    if (!clipboardWriter_) {
        // Nothing could write it; saying it was copied would be false.
        showToast(kCouldNotCopy, WorkspaceToasts::Kind::Info);
        return false;
    }
    clipboardWriter_(text);
    return true;
}

void WorkspaceState::showToast(const QString& message, WorkspaceToasts::Kind kind, double seconds)
{
    if (toastCenter_.show) {
        toastCenter_.show(message, kind, seconds);
    }
}

void WorkspaceState::showSaveToast(SavingStore store, std::function<QString()> compose, WorkspaceToasts::Kind kind)
{
    const QString message = compose();
    showToast(message, kind);
    if (isSaving(store)) {
        settlingToast_ = SettlingToast{store, message, std::move(compose)};
    } else {
        settlingToast_.reset();
    }
}

void WorkspaceState::saveSettled(SavingStore store)
{
    if (!settlingToast_ || settlingToast_->store != store || isSaving(store)) {
        return;
    }
    const SettlingToast settled = std::exchange(settlingToast_, std::nullopt).value();
    const QString message = settled.compose();
    if (message != settled.shown && toastCenter_.revise) {
        toastCenter_.revise(settled.shown, message);
    }
}

bool WorkspaceState::isSaving(SavingStore store) const
{
    const StorageHealth& health =
        store == SavingStore::Settings ? settingsStore_.storageHealth() : verdictStore_.storageHealth();
    return health.state().kind() == StorageHealth::State::Kind::Saving;
}

const StorageHealth& WorkspaceState::settingsStorageHealth() const
{
    return settingsStore_.storageHealth();
}

QString WorkspaceState::preferenceFeedback() const
{
    switch (settingsStore_.storageHealth().state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("applied for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("applied for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("saved");
}

void WorkspaceState::showPreferenceToast(const QString& change)
{
    showSaveToast(SavingStore::Settings,
                  [this, change] { return change + QStringLiteral(" \u00b7 ") + preferenceFeedback(); },
                  WorkspaceToasts::Kind::Info);
}

void WorkspaceState::emitWorkspaceEffect(const WorkspaceEffect& effect, const WorkspaceOperation& operation,
                                         bool requiresCurrentRevision)
{
    const SessionSubmission& submission = operation.submission;
    const auto holdsResult = [&] {
        return session_ && std::any_of(session_->results.cbegin(), session_->results.cend(), [&](const SessionResult& r) {
                   return r.requestID == operation.requestID;
               });
    };
    if (isTerminating_ || !session_ || session_->sessionID != submission.sessionID || !holdsResult()) {
        return;
    }
    if (requiresCurrentRevision && session_->editRevision != submission.editRevision) {
        return;
    }
    if (!std::holds_alternative<WorkspaceEffects::AutomaticClipboard>(effect)) {
        deliverWorkspaceEffect(effect);
        return;
    }
    if (submission.action != SessionAction::Run || run_->runResultID() != operation.requestID) {
        return;
    }
    const bool written = deliverWorkspaceEffect(effect);
    // Delivering calls out to the executor, which may change the state.
    if (run_->runResultID() != operation.requestID || !session_ || session_->editRevision != submission.editRevision) {
        return;
    }
    run_->presentCopied(written);
    if (written) {
        const SessionResult* copied = session_->result(operation.requestID);
        const bool truncated = copied && copied->isTruncated();
        showToast(copiedToast(truncated), WorkspaceToasts::Kind::Success);
    }
}

bool WorkspaceState::deliverWorkspaceEffect(const WorkspaceEffect& effect)
{
    bool delivered = true;
    if (const auto* copy = std::get_if<WorkspaceEffects::Clipboard>(&effect)) {
        if (clipboardBroker_ || !clipboardWriter_) {
            delivered = copyToClipboard(copy->text);
        }
    } else if (const auto* automatic = std::get_if<WorkspaceEffects::AutomaticClipboard>(&effect)) {
        if (clipboardBroker_) {
            const auto held = automaticClipboardTickets_.find(automatic->requestID);
            if (held == automaticClipboardTickets_.end()) {
                delivered = false;
            } else {
                const ClipboardBroker::Ticket ticket = held->second;
                automaticClipboardTickets_.erase(held);
                const ClipboardBroker::Outcome outcome = clipboardBroker_->write(automatic->text, ticket);
                if (outcome == ClipboardBroker::Outcome::WriteFailed) {
                    showToast(kCouldNotCopy, WorkspaceToasts::Kind::Info);
                }
                delivered = outcome == ClipboardBroker::Outcome::Written;
            }
        } else if (!clipboardWriter_) {
            showToast(kCouldNotCopy, WorkspaceToasts::Kind::Info);
            delivered = false;
        }
    }
    if (workspaceEffects_) {
        workspaceEffects_(effect);
    }
    return delivered;
}

bool WorkspaceState::emitDecision(const WorkspaceEffect& effect, const Uuid& submissionID)
{
    if (isTerminating_) {
        return false;
    }
    if (compare_->compareSubmissionID() != submissionID && splitTests_->testSubmissionID() != submissionID) {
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
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return QStringLiteral("Recorded for this session only");
    }
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saved: return QStringLiteral("Verdict saved");
    case StorageHealth::State::Kind::Saving: return QStringLiteral("Recorded for this session \u00b7 saving\u2026");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("Recorded for this session \u00b7 some changes were not saved");
    }
    return QStringLiteral("Verdict saved");
}

WorkspaceEffectExecutor WorkspaceState::productionWorkspaceEffects(ProviderRegistry& registry,
                                                                   VerdictStore& verdictStore,
                                                                   HistoryStore* historyStore,
                                                                   std::function<void(const QString&)> clipboardWriter)
{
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
            if (weakHistory && instruction) {
                const Uuid stubID = weakHistory->beginStub(history->submission.text, instruction->id, std::nullopt);
                weakHistory->appendResponse(stubID, history->text, instruction->id, instruction->text,
                                            history->durationMs);
            }
        } else if (const auto* run = std::get_if<WorkspaceEffects::ProviderRun>(&effect)) {
            if (weakVerdicts) {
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
