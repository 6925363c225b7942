#include "stores/LocalPromptDraftStore.h"

#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

enum DraftStoreSignal : unsigned {
    DraftSignal = 1u << 0,
    DraftGenerationSignal = 1u << 1,
    DraftWriteProtectedSignal = 1u << 2,
    DraftHealthSignal = 1u << 3,
};

const Log& draftStoreLog()
{
    static const Log log(QStringLiteral("LocalPromptDraftStore"));
    return log;
}

StorageIssue confirmationIssue()
{
    return {StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired};
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

// ---- construction ----

LocalPromptDraftStore::LocalPromptDraftStore(std::optional<QString> fileURL, FileOperations files,
                                             StorageHealth::Mode storageMode, Scheduler* scheduler,
                                             Acknowledge acknowledge, QObject* parent)
    : QObject(parent),
      storageHealth_(storageMode, StorageHealth::State::saved()),
      scheduler_(scheduler ? *scheduler : Scheduler::live()),
      acknowledge_(acknowledge ? std::move(acknowledge) : Acknowledge(postToMainThread)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("org.scrivlet.Scrivlet.local-draft"))),
      signals_([this](unsigned signals) { emitSignals(signals); })
{
    requireMainThread();
    StorageHealth::Mode writerMode = storageMode;
    if (fileURL) {
        fileURL_ = *fileURL;
    } else if (storageMode == StorageHealth::Mode::MemoryOnly) {
        // Never touches the disk, so it needs no data folder either.
    } else if (const auto folder = appfolders::dataFolder()) {
        fileURL_ = *folder + QLatin1Char('/') + QLatin1String(kFileName);
    } else {
        // No data folder: keep the draft in memory, visibly failed, never abort.
        writerMode = StorageHealth::Mode::MemoryOnly;
        storageHealth_ = StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved());
        unavailableIssue_ = StorageIssue{StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable};
        draftStoreLog().error(QStringLiteral("Local draft data folder unavailable: %1 (%2)")
                           .arg(folder.error().operation, folder.error().name()));
    }
    writer_ = std::make_unique<LocalDraftWriter>(fileURL_, std::move(files), writerMode);

    const LocalDraftWriter::Load loaded = queue_->sync([this] { return writer_->load(); });
    draft_ = loaded.envelope.draft;
    generation_ = loaded.envelope.generation;
    isWriteProtected_ = loaded.issue.has_value();
    // Not handed over: the next flush writes the loaded envelope back.
    latest_ = DraftWrite{Uuid::generate(), loaded.envelope, false};
    writer_->admit(latest_.ticket);
    if (loaded.issue) {
        storageHealth_.fail(*loaded.issue);
    }
    if (unavailableIssue_) {
        storageHealth_.fail(*unavailableIssue_);
    }
}

LocalPromptDraftStore::~LocalPromptDraftStore()
{
    pendingSave_.cancel();
    // Writes already handed over still reach the disk; their acknowledgements
    // find the store gone and do nothing.
    queue_.reset();
}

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
    return generation_;
}

bool LocalPromptDraftStore::isWriteProtected() const
{
    requireMainThread();
    return isWriteProtected_;
}

const StorageHealth& LocalPromptDraftStore::storageHealth() const
{
    requireMainThread();
    return storageHealth_;
}

QString LocalPromptDraftStore::fileURL() const
{
    requireMainThread();
    return unavailableIssue_ ? QString() : fileURL_;
}

// ---- operations ----

std::expected<std::optional<StorageIssue>, LocalPromptDraftError> LocalPromptDraftStore::checkpoint(
    LocalPromptDraft draft, SaveMode mode)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (auto checked = draft.validate(); !checked) {
        return std::unexpected(checked.error());
    }
    if (draft_) {
        if (!draft.hasSameSource(*draft_)) {
            return std::unexpected(LocalPromptDraftIssue::InvalidDraft);
        }
        if (draft == *draft_) {
            return healthIssue();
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
    if (isWriteProtected_) {
        // Held in memory only: the refused file stays as it is.
        return healthIssue();
    }
    beginSaving();
    if (mode == SaveMode::Immediate) {
        enqueueLatest();
    } else {
        pendingSave_ = scheduler_.schedule(kDebounce, [store = QPointer<LocalPromptDraftStore>(this),
                                                       ticket = latest_.ticket] {
            if (!store || store->latest_.ticket != ticket) {
                return;
            }
            PendingSignals::Scope notifications(store->signals_);
            store->pendingSave_ = {};
            store->enqueueLatest();
        });
    }
    return healthIssue();
}

std::optional<StorageIssue> LocalPromptDraftStore::replace(LocalPromptDraft draft, bool confirmed)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (draft_ && !confirmed) {
        return confirmationIssue();
    }
    if (isWriteProtected_) {
        return healthIssue();
    }
    if (!draft.validate()) {
        return invalidWrite();
    }
    auto job = nextJob(std::move(draft), false);
    if (!job) {
        return invalidWrite();
    }
    return commitStaged(*job, false);
}

std::optional<StorageIssue> LocalPromptDraftStore::discard(bool confirmed)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (!confirmed) {
        return confirmationIssue();
    }
    if (isWriteProtected_) {
        // Discarding would overwrite the refused file without a copy.
        return healthIssue();
    }
    auto job = nextJob(std::nullopt, true);
    if (!job) {
        return invalidWrite();
    }
    return commitStaged(*job, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::retry()
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    cancelPendingSave();
    std::optional<LocalPromptDraft> held = draft_;
    if (isWriteProtected_) {
        // The refused file is written only once it reads and decodes.
        const auto envelope = queue_->sync([this] { return writer_->readEnvelope(); });
        if (!envelope) {
            const auto issue = healthIssue();
            return issue ? issue : invalidWrite();
        }
        setGeneration(std::max(generation_, envelope->generation));
        if (!held) {
            held = envelope->draft;
        }
    }
    auto job = nextJob(std::move(held), latest_.removesBackup);
    if (!job) {
        return invalidWrite();
    }
    return commitStaged(*job, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::protectedReset(bool confirmed, bool replacingRecoveryBackup)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (!confirmed) {
        return confirmationIssue();
    }
    auto job = nextJob(draft_, false);
    if (!job) {
        return invalidWrite();
    }
    cancelPendingSave();
    writer_->admit(job->ticket);
    const DraftWriteOutcome outcome = queue_->sync(
        [this, &job, replacingRecoveryBackup] { return writer_->reset(*job, replacingRecoveryBackup); });
    return finishStaged(*job, outcome, true);
}

std::optional<StorageIssue> LocalPromptDraftStore::flush()
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    cancelPendingSave();
    if (!isWriteProtected_) {
        enqueueLatest();
    }
    const auto outcome = queue_->sync([this] { return writer_->lastOutcome(); });
    if (outcome) {
        publish(*outcome, false);
    }
    return healthIssue();
}

// ---- staging and outcomes ----

std::expected<DraftWrite, LocalPromptDraftIssue> LocalPromptDraftStore::nextJob(std::optional<LocalPromptDraft> draft,
                                                                                bool removesBackup)
{
    if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(LocalPromptDraftIssue::GenerationExhausted);
    }
    setGeneration(generation_ + 1);
    return DraftWrite{Uuid::generate(), LocalPromptDraftEnvelope(std::move(draft), generation_), removesBackup};
}

void LocalPromptDraftStore::install(DraftWrite write)
{
    cancelPendingSave();
    latest_ = std::move(write);
    setDraft(latest_.envelope.draft);
    writer_->admit(latest_.ticket);
}

void LocalPromptDraftStore::enqueueLatest()
{
    if (enqueuedTicket_ == latest_.ticket) {
        return;
    }
    enqueuedTicket_ = latest_.ticket;
    queue_->async([writer = writer_.get(), write = latest_, acknowledge = acknowledge_,
                   store = QPointer<LocalPromptDraftStore>(this)] {
        DraftWriteOutcome outcome = writer->write(write, false);
        acknowledge([store, outcome = std::move(outcome)] {
            if (store) {
                PendingSignals::Scope notifications(store->signals_);
                store->publish(outcome, false);
            }
        });
    });
}

std::optional<StorageIssue> LocalPromptDraftStore::commitStaged(const DraftWrite& write, bool recovering)
{
    cancelPendingSave();
    writer_->admit(write.ticket);
    const DraftWriteOutcome outcome =
        queue_->sync([this, &write, recovering] { return writer_->write(write, recovering); });
    return finishStaged(write, outcome, recovering);
}

std::optional<StorageIssue> LocalPromptDraftStore::finishStaged(const DraftWrite& write,
                                                               const DraftWriteOutcome& outcome, bool recovering)
{
    if (outcome.committed) {
        install(write);
        enqueuedTicket_ = write.ticket;
        setWriteProtected(false);
        publish(outcome, recovering);
    } else {
        // The store keeps what it had, staged again so that the next hand-over writes it.
        install(DraftWrite{Uuid::generate(), LocalPromptDraftEnvelope(draft_, generation_), latest_.removesBackup});
        enqueuedTicket_.reset();
        if (outcome.issue && outcome.issue->reason != StorageIssue::Reason::ConfirmationRequired) {
            fail(*outcome.issue);
        }
    }
    if (outcome.attemptIssue) {
        return outcome.attemptIssue;
    }
    return outcome.committed ? std::nullopt : outcome.issue;
}

void LocalPromptDraftStore::publish(const DraftWriteOutcome& outcome, bool recovery)
{
    requireMainThread();
    if (outcome.ticket != latest_.ticket) {
        return;
    }
    if (outcome.issue) {
        fail(*outcome.issue);
    } else if (outcome.committed) {
        if (recovery) {
            recover();
        } else {
            didSave();
        }
    }
}

void LocalPromptDraftStore::cancelPendingSave()
{
    pendingSave_.cancel();
    pendingSave_ = {};
}

std::optional<StorageIssue> LocalPromptDraftStore::invalidWrite()
{
    const StorageIssue issue{StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue};
    draftStoreLog().error(QStringLiteral("Local draft storage issue: %1/%2")
                       .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
    fail(issue);
    return issue;
}

// ---- published values ----

void LocalPromptDraftStore::setDraft(std::optional<LocalPromptDraft> draft)
{
    if (draft_ != draft) {
        draft_ = std::move(draft);
        signals_.mark(DraftSignal);
    }
}

void LocalPromptDraftStore::setGeneration(std::uint64_t generation)
{
    if (generation_ != generation) {
        generation_ = generation;
        signals_.mark(DraftGenerationSignal);
    }
}

void LocalPromptDraftStore::setWriteProtected(bool value)
{
    if (isWriteProtected_ != value) {
        isWriteProtected_ = value;
        signals_.mark(DraftWriteProtectedSignal);
    }
}

void LocalPromptDraftStore::beginSaving()
{
    if (storageHealth_.beginSaving()) {
        signals_.mark(DraftHealthSignal);
    }
}

void LocalPromptDraftStore::didSave()
{
    if (storageHealth_.didSave()) {
        signals_.mark(DraftHealthSignal);
    }
}

void LocalPromptDraftStore::fail(const StorageIssue& issue)
{
    if (storageHealth_.fail(issue)) {
        signals_.mark(DraftHealthSignal);
    }
}

void LocalPromptDraftStore::recover()
{
    if (unavailableIssue_) {
        // Nothing reaches a disk without a data folder; that does not heal.
        return;
    }
    if (storageHealth_.recover()) {
        signals_.mark(DraftHealthSignal);
    }
}

std::optional<StorageIssue> LocalPromptDraftStore::healthIssue() const
{
    return storageHealth_.issue();
}

void LocalPromptDraftStore::emitSignals(unsigned signals)
{
    if (signals & DraftSignal) {
        Q_EMIT draftChanged();
    }
    if (signals & DraftGenerationSignal) {
        Q_EMIT generationChanged();
    }
    if (signals & DraftWriteProtectedSignal) {
        Q_EMIT writeProtectedChanged();
    }
    if (signals & DraftHealthSignal) {
        Q_EMIT storageHealthChanged();
    }
}

} // namespace scrivlet
