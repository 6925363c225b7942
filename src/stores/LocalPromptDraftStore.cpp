/*
 * Keeps one prompt draft in memory and moves each change of it to disk. A change becomes a
 * numbered, ticketed job in nextJob() and then takes one of two paths. A checkpoint installs the
 * job first and lets the core write it at once or later, with publish() receiving the outcome.
 * Replace, discard, retry and reset write first, wait for the queue, and let finishStaged()
 * install the job only if it was committed. Both paths meet in latest_, whose ticket decides which
 * outcome still counts.
 */
#include "stores/LocalPromptDraftStore.h"

#include "foundation/MainThread.h"
#include "stores/DocumentFiles.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace scrivlet {

namespace {

// Goes straight back to the caller and is not recorded in the storage health, since nothing has
// been attempted yet.
StorageIssue confirmationIssue()
{
    return {StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired};
}

} // namespace

// ---- construction ----

LocalPromptDraftStore::LocalPromptDraftStore(std::optional<QString> fileURL, FileOperations files,
                                             StorageHealth::Mode storageMode, Scheduler* scheduler,
                                             Acknowledge acknowledge, QObject* parent)
    : QObject(parent),
      core_(*this, &LocalPromptDraftStore::draftChanged,
            {kFileName, QStringLiteral("org.scrivlet.Scrivlet.local-draft"), QStringLiteral("LocalPromptDraftStore"),
             QStringLiteral("Local draft")},
            std::move(fileURL), storageMode, scheduler, std::move(acknowledge))
{
    // The writer takes its path and mode from the core, so it can only be made once the core
    // exists. The load runs on the queue like later file work, and the constructor waits for it.
    writer_ = std::make_unique<LocalDraftWriter>(core_.path(), std::move(files), core_.writerMode());
    const LocalDraftWriter::Load loaded = core_.queue().sync([this] { return writer_->load(); });
    // A refused file loads as an empty envelope, so the store then starts without a draft and the
    // issue goes to the core below.
    draft_ = loaded.envelope.draft;
    // Not handed over: the next flush writes the loaded envelope back.
    latest_ = DraftWrite{Uuid::generate(), loaded.envelope, false};
    writer_->admit(latest_.ticket);
    core_.adoptLoad(loaded.envelope.generation, loaded.issue.has_value(), loaded.issue, writer_->readOnly());
}

// The core goes first: writes already handed over still reach the disk
// through the writer.
LocalPromptDraftStore::~LocalPromptDraftStore() = default;

std::unique_ptr<LocalPromptDraftStore> LocalPromptDraftStore::makeDefault()
{
    return std::make_unique<LocalPromptDraftStore>();
}

std::unique_ptr<LocalPromptDraftStore> LocalPromptDraftStore::makeMemoryOnly()
{
    return std::make_unique<LocalPromptDraftStore>(std::nullopt, FileOperations::live(),
                                                   StorageHealth::Mode::MemoryOnly);
}

// ---- published state ----

const std::optional<LocalPromptDraft>& LocalPromptDraftStore::draft() const
{
    requireMainThread();
    return draft_;
}

std::uint64_t LocalPromptDraftStore::generation() const
{
    requireMainThread();
    return core_.generation();
}

bool LocalPromptDraftStore::isWriteProtected() const
{
    requireMainThread();
    return core_.isWriteProtected();
}

const StorageHealth& LocalPromptDraftStore::storageHealth() const
{
    requireMainThread();
    return core_.storageHealth();
}

QString LocalPromptDraftStore::fileURL() const
{
    requireMainThread();
    return core_.fileURL();
}

std::optional<ReadOnlyFolder> LocalPromptDraftStore::readOnlyFolder() const
{
    requireMainThread();
    return ReadOnlyFolder::from(documentfiles::folderOf(core_.path()), writer_->readOnly());
}

// ---- operations ----

std::expected<std::optional<StorageIssue>, LocalPromptDraftError> LocalPromptDraftStore::checkpoint(
    LocalPromptDraft draft, SaveMode mode)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    // A rejected draft goes back as an error without touching the health, unlike replace(), which
    // reports it through invalidWrite().
    if (auto checked = draft.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    if (draft_) {
        if (!draft.hasSameSource(*draft_)) {
            return std::unexpected(LocalPromptDraftIssue::InvalidDraft);
        }
        // Equality is tested before the generation. With generation 4 held, the same draft again
        // is accepted without a write, a different draft numbered 4 or lower is refused, and one
        // numbered 5 goes on.
        if (draft == *draft_) {
            return core_.healthIssue();
        }
        if (draft.generation <= draft_->generation) {
            return std::unexpected(LocalPromptDraftIssue::InvalidDraft);
        }
    }
    auto job = nextJob(std::move(draft), false);
    if (!job) {
        return std::unexpected(job.error());
    }
    install(std::move(*job));
    // Both callbacks read latest_ when they are called, so a delayed save hands over the newest
    // draft and not the one that armed it.
    return core_.save(mode, latest_.ticket, [this] { return latest_.ticket; },
                      [this] { enqueueLatest(); });
}

std::optional<StorageIssue> LocalPromptDraftStore::replace(LocalPromptDraft draft, bool confirmed)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    // Only a held draft needs confirmation; with none held, there is nothing to lose in memory.
    if (draft_ && !confirmed) {
        return confirmationIssue();
    }
    if (core_.isWriteProtected()) {
        return core_.healthIssue();
    }
    if (!draft.validate()) {
        return invalidWrite();
    }
    auto job = nextJob(std::move(draft), false);
    if (!job) {
        return invalidWrite();
    }
    // This is not a recovering write, so an issue latched earlier stays in the health even when
    // the new draft is committed.
    return commitStaged(*job, false);
}

std::optional<StorageIssue> LocalPromptDraftStore::discard(bool confirmed)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    if (!confirmed) {
        return confirmationIssue();
    }
    if (core_.isWriteProtected()) {
        // Discarding would overwrite the refused file without a copy.
        return core_.healthIssue();
    }
    auto job = nextJob(std::nullopt, true);
    if (!job) {
        return invalidWrite();
    }
    // Written as a recovering write, so a successful discard also clears an issue latched earlier.
    return commitStaged(*job, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::retry()
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    // The armed save is dropped first because the retry writes the same draft itself under a newer
    // generation.
    core_.cancelPendingSave();
    std::optional<LocalPromptDraft> held = draft_;
    if (core_.isWriteProtected()) {
        // The refused file is written only once it reads and decodes.
        const auto envelope = core_.queue().sync([this] { return writer_->readEnvelope(); });
        if (!envelope) {
            const auto issue = core_.healthIssue();
            return issue ? issue : invalidWrite();
        }
        // The next write must be numbered above both copies. With 3 in memory and 7 in the file,
        // the generation becomes 7 and the job gets 8; with 9 in memory, it gets 10.
        core_.setGeneration(std::max(core_.generation(), envelope->generation));
        // A draft in memory wins over the one in the file, so edits made while write-protected are
        // not lost.
        if (!held) {
            held = envelope->draft;
        }
    }
    // The flag is carried over, so a retry after a discard still asks for the recovery copy to be
    // removed.
    auto job = nextJob(std::move(held), latest_.removesBackup);
    if (!job) {
        return invalidWrite();
    }
    return commitStaged(*job, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::protectedReset(bool confirmed, bool replacingRecoveryBackup)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    if (!confirmed) {
        return confirmationIssue();
    }
    // The held draft may be none; the reset then writes an envelope without a draft.
    auto job = nextJob(draft_, false);
    if (!job) {
        return invalidWrite();
    }
    core_.cancelPendingSave();
    // The reset ends in the writer's write(), which skips a ticket that was not admitted, so this
    // must come before the queue call.
    writer_->admit(job->ticket);
    const DraftWriteOutcome outcome = core_.queue().sync(
        [this, &job, replacingRecoveryBackup] { return writer_->reset(*job, replacingRecoveryBackup); });
    return finishStaged(*job, outcome, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::flush()
{
    requireMainThread();
    // Outcomes are published as ordinary saves; core_.recover() is reached only from discard,
    // retry and reset.
    return core_.flush(*writer_, [this] { enqueueLatest(); },
                       [this](const DraftWriteOutcome& outcome) { publish(outcome, false); });
}

// ---- staging and outcomes ----

std::expected<DraftWrite, LocalPromptDraftIssue> LocalPromptDraftStore::nextJob(std::optional<LocalPromptDraft> draft,
                                                                                bool removesBackup)
{
    // At the largest value the increment would wrap to 0 and make the new write look older than
    // the file, so the job is refused instead.
    if (core_.generation() == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(LocalPromptDraftIssue::GenerationExhausted);
    }
    // The number is used up even if the write is refused later. From 5, a refused job leaves the
    // generation at 6, and the next job gets 7.
    core_.setGeneration(core_.generation() + 1);
    return DraftWrite{Uuid::generate(), LocalPromptDraftEnvelope(std::move(draft), core_.generation()), removesBackup};
}

void LocalPromptDraftStore::install(DraftWrite write)
{
    // The armed save is not cancelled here: a debounced checkpoint re-arms it
    // and keeps its longest wait; every other caller hands over or cancels.
    // Nor is the writer told yet: a write already handed over must still
    // reach the disk while this change waits for its debounce.
    latest_ = std::move(write);
    // The draft is taken from latest_ because the parameter has been moved from.
    setDraft(latest_.envelope.draft);
}

void LocalPromptDraftStore::enqueueLatest()
{
    // Writes still waiting on the queue give way to this newer one.
    writer_->admit(latest_.ticket);
    core_.enqueue(*writer_, latest_, [this](const DraftWriteOutcome& outcome) { publish(outcome, false); });
}

std::optional<StorageIssue> LocalPromptDraftStore::commitStaged(const DraftWrite& write, bool recovering)
{
    // Without this, the armed save could still fire after the synchronous write. Admitting the
    // ticket then makes older writes on the queue skip themselves, and sync() returns once this
    // one has run.
    core_.cancelPendingSave();
    writer_->admit(write.ticket);
    const DraftWriteOutcome outcome =
        core_.queue().sync([this, &write, recovering] { return writer_->write(write, recovering); });
    return finishStaged(write, outcome, recovering);
}

std::optional<StorageIssue> LocalPromptDraftStore::finishStaged(const DraftWrite& write,
                                                               const DraftWriteOutcome& outcome, bool recovering)
{
    if (outcome.committed) {
        // install() must come before publish(), which ignores an outcome whose ticket is not that
        // of latest_.
        install(write);
        core_.setHandedOver(write.ticket);
        core_.setWriteProtected(false);
        publish(outcome, recovering);
    } else {
        // The store keeps what it had, staged again so that the next hand-over writes it.
        install(DraftWrite{Uuid::generate(), LocalPromptDraftEnvelope(draft_, core_.generation()),
                           latest_.removesBackup});
        // The restaged write has a new ticket that no one has handed over, so the mark is cleared
        // to let the next flush or save pick it up.
        core_.setHandedOver(std::nullopt);
        core_.failRefused(outcome.issue);
    }
    // This attempt's own failure comes first. Otherwise a committed write returns none, even if an
    // older issue is still latched, and a refused reset returns its own issue.
    if (outcome.attemptIssue) {
        return outcome.attemptIssue;
    }
    return outcome.committed ? std::nullopt : outcome.issue;
}

void LocalPromptDraftStore::publish(const DraftWriteOutcome& outcome, bool recovery)
{
    requireMainThread();
    // A newer change has been staged since, so this outcome says nothing about the draft held now.
    if (outcome.ticket != latest_.ticket) {
        return;
    }
    // The issue is looked at before the commit, so an ordinary write that reached the disk still
    // shows an older latched issue. A skipped write has neither and changes nothing.
    if (outcome.issue) {
        core_.fail(*outcome.issue);
    } else if (outcome.committed) {
        if (recovery) {
            core_.recover();
        } else {
            core_.didSave();
        }
    }
}

// Covers both a draft that breaks its rules and an exhausted generation. The held draft and
// latest_ stay as they are; only the log and the health learn of it.
std::optional<StorageIssue> LocalPromptDraftStore::invalidWrite()
{
    const StorageIssue issue{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue};
    core_.log().error(QStringLiteral("%1 storage issue: %2/%3")
                          .arg(core_.subject(), StorageIssue::rawValue(issue.operation),
                               StorageIssue::rawValue(issue.reason)));
    core_.fail(issue);
    return issue;
}

void LocalPromptDraftStore::setDraft(std::optional<LocalPromptDraft> draft)
{
    // An equal draft is not reported as a change, which is why restaging the held draft after a
    // refused write does not signal one.
    if (draft_ != draft) {
        draft_ = std::move(draft);
        core_.documentChanged();
    }
}

} // namespace scrivlet
