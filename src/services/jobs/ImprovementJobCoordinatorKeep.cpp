// Keep and copy: results of the current group and of the retained last
// result, and responses of any loaded history entry.

#include "ImprovementJobCoordinator.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

#include <QPointer>

#include <algorithm>

namespace scrivlet {

// Every manual copy goes through here. The ticket is finished whatever the write returned, so a
// failed copy does not leave it open.
ImprovementJobCoordinator::Outcome ImprovementJobCoordinator::copyText(const QString& text)
{
    const ClipboardBroker::Ticket ticket = clipboardBroker_.begin(ClipboardBroker::Intent::Manual);
    const Outcome outcome = clipboardBroker_.write(text, ticket);
    clipboardBroker_.finish(ticket);
    return outcome;
}

// Asks only that the result can still be resolved, not that it can be kept, so an incomplete
// output can be copied too. Stale means that neither the current group nor the retained last
// result yields this id.
ImprovementJobCoordinator::Outcome ImprovementJobCoordinator::copyResult(const Uuid& resultID)
{
    requireMainThread();
    if (shuttingDown_) {
        return Outcome::Shutdown;
    }
    const auto found = retainedResult(resultID);
    if (!found) {
        return Outcome::Stale;
    }
    return copyText(found->first.text);
}

// Stricter than copyResult: the output must be keepable and its history entry must pass
// canPublish, since the keep is written to that entry. A retained result that still resolves but
// whose entry fails canPublish can therefore be copied, but not kept.
ImprovementJobCoordinator::Outcome ImprovementJobCoordinator::keepAndCopy(const Uuid& resultID)
{
    requireMainThread();
    if (shuttingDown_) {
        return Outcome::Shutdown;
    }
    const auto found = retainedResult(resultID);
    if (!found || !found->first.canKeep() || !canPublish(found->second)) {
        return Outcome::Stale;
    }
    recordKeep(found->second, resultID);
    // The outcome returned is that of the copy alone. Whether the keep succeeded is reported to
    // the callback in recordKeep.
    const Outcome outcome = copyResult(resultID);
    changed();
    return outcome;
}

// Searches only the responses the store has loaded, so an entry whose responses are not loaded
// gives nothing, just like an unknown one. The response is returned as a copy and does not depend
// on the store's map afterwards.
std::optional<StubResponse> ImprovementJobCoordinator::historyResponse(const Uuid& stubID,
                                                                       const Uuid& responseID) const
{
    if (!canPublish(stubID)) {
        return std::nullopt;
    }
    const auto& loaded = historyStore_.responses();
    const auto responses = loaded.find(stubID);
    if (responses == loaded.end()) {
        return std::nullopt;
    }
    const auto found = std::find_if(responses->second.cbegin(), responses->second.cend(),
                                    [&](const StubResponse& response) { return response.id == responseID; });
    // Failed and cancelled attempts are stored as responses with an error, and those must not be
    // offered as results. Text that is empty or holds a NUL character is refused as well.
    if (found == responses->second.cend() || found->stubID != stubID || found->error || found->text.isEmpty() ||
        text::containsNul(found->text)) {
        return std::nullopt;
    }
    return *found;
}

ImprovementJobCoordinator::Outcome ImprovementJobCoordinator::copyHistoryResponse(const Uuid& stubID,
                                                                                  const Uuid& responseID)
{
    requireMainThread();
    if (shuttingDown_) {
        return Outcome::Shutdown;
    }
    const std::optional<StubResponse> response = historyResponse(stubID, responseID);
    if (!response) {
        return Outcome::Stale;
    }
    return copyText(response->text);
}

// Keeping needs palette metadata that marks the response neither incomplete nor truncated. A
// response without such metadata can still be copied through copyHistoryResponse, but is Stale
// here.
ImprovementJobCoordinator::Outcome ImprovementJobCoordinator::keepHistoryResponse(const Uuid& stubID,
                                                                                  const Uuid& responseID)
{
    requireMainThread();
    if (shuttingDown_) {
        return Outcome::Shutdown;
    }
    const std::optional<StubResponse> response = historyResponse(stubID, responseID);
    if (!response || !response->paletteMetadata || response->paletteMetadata->incomplete ||
        response->paletteMetadata->truncated) {
        return Outcome::Stale;
    }
    recordKeep(stubID, responseID);
    const Outcome outcome = copyHistoryResponse(stubID, responseID);
    changed();
    return outcome;
}

// Asks the history store to keep the response and marks it in the current group only once the
// store confirms. When the entry is not that of the current group, expectedGroup stays empty and
// the callback leaves the group alone; the keep then lives in history only.
void ImprovementJobCoordinator::recordKeep(const Uuid& stubID, const Uuid& responseID)
{
    const std::optional<Uuid> expectedGroup =
        group_ && group_->stubID == stubID ? std::optional<Uuid>(group_->id) : std::nullopt;
    // The callback may outlive this call, so the ids are captured by value. The QPointer turns
    // null when the coordinator is destroyed, which the first test in the callback relies on.
    historyStore_.keepResponse(stubID, responseID,
                               [self = QPointer<ImprovementJobCoordinator>(this), expectedGroup, stubID,
                                responseID](bool kept) {
                                   if (!self || !kept || !expectedGroup) {
                                       return;
                                   }
                                   // Re-read: another group may be current by now.
                                   const std::optional<ImprovementJobGroup>& current = self->group_;
                                   if (!current || current->id != *expectedGroup || current->stubID != stubID ||
                                       !self->canPublish(stubID)) {
                                       return;
                                   }
                                   // A matching group id is not enough, because rerun replaces an
                                   // attempt without changing that id. If result A is being kept
                                   // and its target is rerun before the confirmation arrives, no
                                   // attempt holds A any more, and keptResultID must not point to
                                   // it.
                                   const bool holdsKeepable = std::any_of(
                                       current->attempts.cbegin(), current->attempts.cend(), [&](const auto& attempt) {
                                           const auto output = attempt.phase.output();
                                           return output && output->id == responseID && output->canKeep();
                                       });
                                   if (!holdsKeepable) {
                                       return;
                                   }
                                   ImprovementJobGroup group = *current;
                                   group.keptResultID = responseID;
                                   self->setGroup(std::move(group));
                                   self->changed();
                               });
}

// Reads the kept id from the history entry, not from group_, so it answers for any listed entry
// that passes canPublish. An empty result can mean that the entry is refused, not listed, without
// palette metadata, or has nothing kept.
std::optional<Uuid> ImprovementJobCoordinator::historyKeptResponseID(const Uuid& stubID) const
{
    requireMainThread();
    if (!canPublish(stubID)) {
        return std::nullopt;
    }
    for (const PromptStub& stub : historyStore_.stubs()) {
        if (stub.id == stubID) {
            return stub.paletteMetadata ? stub.paletteMetadata->keptResponseID : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace scrivlet
