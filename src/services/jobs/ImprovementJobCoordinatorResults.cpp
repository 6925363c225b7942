// Result selection, the retained last result, presentation visibility and the
// storage banner.

#include "ImprovementJobCoordinator.h"

#include "foundation/MainThread.h"

#include <QStringList>

#include <algorithm>

namespace scrivlet {

namespace {

// The outputs of complete and incomplete attempts, in attempt order.
QList<PaletteRetainedOutput> outputsOf(const ImprovementJobGroup& group)
{
    QList<PaletteRetainedOutput> outputs;
    for (const ImprovementJobAttempt& attempt : group.attempts) {
        if (auto output = attempt.phase.output()) {
            outputs.append(std::move(*output));
        }
    }
    return outputs;
}

} // namespace

// Decides whether a retained result may still be offered. An entry that is not listed counts as
// gone when history is persistent and has not failed, but as possibly still existing when history
// is memory-only or failed.
bool ImprovementJobCoordinator::canResolveRetained(const LastResultRecord& record) const
{
    // Must come first: in a memory-only or failed history a deleted entry is merely missing, and
    // the last tests would accept it again.
    if (deletedStubIDs_.contains(record.stubID)) {
        return false;
    }
    if (historyStore_.canAppend(record.stubID)) {
        return true;
    }
    const auto& stubs = historyStore_.stubs();
    if (std::any_of(stubs.cbegin(), stubs.cend(), [&](const PromptStub& stub) { return stub.id == record.stubID; })) {
        // Listed but closed to appends: it is being deleted.
        return false;
    }
    // A source missing from a healthy persistent history is gone; one missing
    // from a memory-only or failing history may simply not be there.
    const StorageHealth& health = historyStore_.storageHealth();
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        return true;
    }
    return health.state().kind() == StorageHealth::State::Kind::Failed;
}

// An empty record clears the stored one. While the settings are write-protected nothing is stored,
// but the callers have already set lastResult_, so the change still holds for this session.
void ImprovementJobCoordinator::persistSettingsRecord(const std::optional<LastResultRecord>& record)
{
    if (settingsStore_.isWriteProtected()) {
        return;
    }
    settingsStore_.updateSettings([&](AppSettings& settings) { settings.lastPaletteResult = record; });
}

// Builds the last result from the current group, replacing the previous one. At least one output
// must be keepable; incomplete outputs are then stored beside it. A group with only incomplete
// outputs leaves the previous last result in place.
void ImprovementJobCoordinator::persistRetainedResult()
{
    if (!group_ || !canPublish(group_->stubID)) {
        return;
    }
    const ImprovementJobGroup& group = *group_;
    const QList<PaletteRetainedOutput> outputs = outputsOf(group);
    if (std::none_of(outputs.cbegin(), outputs.cend(), [](const auto& output) { return output.canKeep(); })) {
        return;
    }
    LastResultRecord record;
    record.groupID = group.id;
    record.stubID = group.stubID;
    record.source = group.source;
    record.instruction = group.instruction;
    record.nudge = group.nudge;
    // The list is not empty here, since none_of is true for an empty list and has already
    // returned. QList::first(n) needs n to be no larger than the size, hence the minimum.
    record.outputs = outputs.first(std::min(outputs.size(), LastResultRecord::kMaximumOutputs));
    // The first output is the default selection. The group's own choice replaces it only when it
    // is among the stored outputs, so the record does not select a result that was cut off or has
    // no output.
    record.selectedResultID = record.outputs.first().id;
    for (const PaletteRetainedOutput& output : std::as_const(record.outputs)) {
        if (output.id == group.selectedResultID) {
            record.selectedResultID = output.id;
            break;
        }
    }
    // The record takes the latest completion time: outputs finished at 10:00:05, 10:00:12 and
    // 10:00:09 give 10:00:12.
    record.completedAt = record.outputs.first().completedAt;
    for (const PaletteRetainedOutput& output : std::as_const(record.outputs)) {
        record.completedAt = std::max(record.completedAt, output.completedAt);
    }
    record.clipboardWritten = group.clipboardWritten;
    // An invalid record is dropped before either assignment, so memory and settings both keep the
    // previous result.
    if (!record.isValid()) {
        return;
    }
    setLastResult(record);
    persistSettingsRecord(record);
}

// The current group is searched first, and the retained last result only when the group does not
// hold the id. An id found in neither changes nothing and notifies nobody.
void ImprovementJobCoordinator::selectResult(const Uuid& resultID)
{
    requireMainThread();
    if (group_) {
        const QList<PaletteRetainedOutput> outputs = outputsOf(*group_);
        if (std::any_of(outputs.cbegin(), outputs.cend(), [&](const auto& output) { return output.id == resultID; })) {
            ImprovementJobGroup group = *group_;
            group.selectedResultID = resultID;
            setGroup(std::move(group));
            persistRetainedResult();
            changed();
            return;
        }
    }
    if (lastResult_ &&
        std::any_of(lastResult_->outputs.cbegin(), lastResult_->outputs.cend(),
                    [&](const auto& output) { return output.id == resultID; }) &&
        canResolveRetained(*lastResult_)) {
        // Only the record changes here, not group_. This is the path for a result restored from
        // the settings before any group was submitted.
        LastResultRecord record = *lastResult_;
        record.selectedResultID = resultID;
        setLastResult(record);
        persistSettingsRecord(record);
        changed();
    }
}

std::optional<PaletteRetainedOutput> ImprovementJobCoordinator::resolveRetainedResult(const Uuid& groupID,
                                                                                      const Uuid& resultID) const
{
    requireMainThread();
    const auto find = [&](const QList<PaletteRetainedOutput>& outputs) -> std::optional<PaletteRetainedOutput> {
        const auto found = std::find_if(outputs.cbegin(), outputs.cend(),
                                        [&](const auto& output) { return output.id == resultID; });
        return found == outputs.cend() ? std::nullopt : std::optional<PaletteRetainedOutput>(*found);
    };
    // A miss in the group falls through to the last result on purpose. After a rerun the group no
    // longer holds the replaced output, but a last result with the same group id may still hold it
    // until a new record replaces it.
    if (group_ && group_->id == groupID && canPublish(group_->stubID)) {
        if (auto output = find(outputsOf(*group_))) {
            return output;
        }
    }
    if (lastResult_ && lastResult_->groupID == groupID && lastResult_->isValid() &&
        canResolveRetained(*lastResult_)) {
        return find(lastResult_->outputs);
    }
    return std::nullopt;
}

// Finds a result by its id alone, trying the current group before the last result, and pairs it
// with the id of its history entry, which keepAndCopy needs for the keep.
std::optional<std::pair<PaletteRetainedOutput, Uuid>> ImprovementJobCoordinator::retainedResult(
    const Uuid& resultID) const
{
    if (group_) {
        if (auto output = resolveRetainedResult(group_->id, resultID)) {
            return std::pair(std::move(*output), group_->stubID);
        }
    }
    if (lastResult_) {
        if (auto output = resolveRetainedResult(lastResult_->groupID, resultID)) {
            return std::pair(std::move(*output), lastResult_->stubID);
        }
    }
    return std::nullopt;
}

void ImprovementJobCoordinator::historyWasDeleted(const std::set<Uuid>& stubIDs)
{
    requireMainThread();
    // Recorded before anything else, so that canResolveRetained already refuses these entries in
    // whatever the calls below set off.
    deletedStubIDs_.insert(stubIDs.cbegin(), stubIDs.cend());
    if (group_ && stubIDs.contains(group_->stubID)) {
        cancel();
        // cancel() returns early when nothing is running, so the ticket has to be finished here
        // for that case too.
        finishAutomaticTicket();
    }
    if (lastResult_ && stubIDs.contains(lastResult_->stubID)) {
        setLastResult(std::nullopt);
        persistSettingsRecord(std::nullopt);
    }
    changed();
}

// Counts owners as a set, so repeating a call for the same owner has no effect. With the palette
// and the Compare window both visible, hiding one leaves the other's id in the set and emits
// nothing; hiding the second empties the set and signals the change.
void ImprovementJobCoordinator::setPresentationVisible(bool visible, const Uuid& owner)
{
    requireMainThread();
    if (visible) {
        presentationOwners_.insert(owner);
    } else {
        presentationOwners_.erase(owner);
    }
    const bool isVisible = !presentationOwners_.empty();
    if (isVisible == isPresentationVisible_) {
        return;
    }
    isPresentationVisible_ = isVisible;
    Q_EMIT presentationVisibilityChanged();
    changed();
}

const QString& ImprovementJobCoordinator::savingMessage()
{
    static const QString message = QStringLiteral("Saving changes\u2026");
    return message;
}

// Collects up to four notes, the memory-only ones before the issues, and joins them with spaces.
// The saving message appears only when there are none: with history memory-only and settings being
// saved, just the history note is returned.
std::optional<QString> ImprovementJobCoordinator::storageGuidance() const
{
    requireMainThread();
    const StorageHealth& history = historyStore_.storageHealth();
    const StorageHealth& settings = settingsStore_.storageHealth();
    QStringList parts;
    if (history.mode() == StorageHealth::Mode::MemoryOnly) {
        parts.append(QStringLiteral("History is available for this session only."));
    }
    if (settings.mode() == StorageHealth::Mode::MemoryOnly) {
        parts.append(QStringLiteral("Drafts and retained results are available for this session only."));
    }
    if (const auto& issue = history.issue()) {
        parts.append(QStringLiteral("History storage needs attention. ") + issue->guidance());
    }
    if (const auto& issue = settings.issue()) {
        parts.append(QStringLiteral("Draft and last-result settings need attention. ") + issue->guidance());
    }
    if (!parts.isEmpty()) {
        return parts.join(QLatin1Char(' '));
    }
    if (history.state().kind() == StorageHealth::State::Kind::Saving ||
        settings.state().kind() == StorageHealth::State::Kind::Saving) {
        return savingMessage();
    }
    return std::nullopt;
}

} // namespace scrivlet
