/*
 * Keeps what a document store publishes on the main thread and decides when its latest write
 * leaves for the queue. The constructor settles the path and the mode, then adoptLoad() takes in
 * what loading found, before any change is published. Later changes go through setters that mark a
 * signal only when a value really changed. save() either calls the owner's enqueueLatest at once
 * or arms the debouncer to do it, and the outcome comes back later through the publish callback
 * given to enqueue() or flush().
 */
#include "stores/DocumentStoreCore.h"

#include "foundation/AppFolders.h"
#include "foundation/MainThread.h"

namespace scrivlet {

// A given file wins over the mode: even a memory-only store keeps that path. Moving the category
// and the subject out of `setup` leaves its label and file name usable further down.
DocumentStoreCore::DocumentStoreCore(QObject& owner, Setup setup, std::function<void(unsigned)> emitSignals,
                                     std::optional<QString> fileURL, StorageHealth::Mode storageMode,
                                     Scheduler* scheduler, Acknowledge acknowledge)
    : owner_(owner),
      log_(std::move(setup.logCategory)),
      subject_(std::move(setup.subject)),
      storageHealth_(storageMode, StorageHealth::State::saved()),
      writerMode_(storageMode),
      acknowledge_(acknowledge ? std::move(acknowledge) : Acknowledge(postToMainThread)),
      pendingSave_(scheduler ? *scheduler : Scheduler::live(), kDebounce, Debouncer::kLongestSaveWait),
      queue_(std::make_unique<SerialQueue>(setup.queueLabel)),
      signals_(std::move(emitSignals))
{
    requireMainThread();
    if (fileURL) {
        fileURL_ = *fileURL;
    } else if (storageMode == StorageHealth::Mode::MemoryOnly) {
        // Never touches the disk, so it needs no data folder either.
    } else if (const auto folder = appfolders::dataFolder()) {
        fileURL_ = *folder + QLatin1Char('/') + QLatin1String(setup.fileName);
    } else {
        // No data folder: keep the document in memory, visibly failed, never abort.
        workInMemory(folder.error());
    }
}

// The health is rebuilt as saved here, not failed; adoptLoad() fails it afterwards with
// unavailableIssue_. Until then only the log tells of the problem.
void DocumentStoreCore::workInMemory(const FileError& why)
{
    writerMode_ = StorageHealth::Mode::MemoryOnly;
    storageHealth_ = StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved());
    unavailableIssue_ = StorageIssue{StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable};
    log_.error(QStringLiteral("%1 data folder unavailable: %2 (%3)").arg(subject_, why.operation, why.name()));
}

DocumentStoreCore::~DocumentStoreCore()
{
    // The timer goes first, so that it cannot hand over a write while the queue is being torn
    // down. The queue is then reset by hand because signals_ is declared after it and would
    // otherwise be destroyed earlier, although queued work still carries a pointer to it.
    pendingSave_.cancel();
    queue_.reset();
}

void DocumentStoreCore::adoptLoad(std::uint64_t generation, bool writeProtected,
                                  const std::optional<StorageIssue>& issue, const std::optional<FileError>& readOnly)
{
    // This must come before the fail() calls below, since workInMemory() replaces the whole health
    // and would wipe out an issue already recorded. Nothing here marks a signal.
    if (readOnly) {
        // What the file holds is shown; nothing is written there.
        workInMemory(*readOnly);
    }
    generation_ = generation;
    isWriteProtected_ = writeProtected;
    if (issue) {
        storageHealth_.fail(*issue);
    }
    if (unavailableIssue_) {
        storageHealth_.fail(*unavailableIssue_);
    }
}

// With a read-only folder the path is still set and path() returns it; only this published value
// is emptied.
QString DocumentStoreCore::fileURL() const
{
    return unavailableIssue_ ? QString() : fileURL_;
}

void DocumentStoreCore::setGeneration(std::uint64_t generation)
{
    if (generation_ != generation) {
        generation_ = generation;
        signals_.mark(GenerationSignal);
    }
}

void DocumentStoreCore::setWriteProtected(bool value)
{
    if (isWriteProtected_ != value) {
        isWriteProtected_ = value;
        signals_.mark(WriteProtectedSignal);
    }
}

void DocumentStoreCore::beginSaving()
{
    if (storageHealth_.beginSaving()) {
        signals_.mark(HealthSignal);
    }
}

void DocumentStoreCore::didSave()
{
    if (storageHealth_.didSave()) {
        signals_.mark(HealthSignal);
    }
}

void DocumentStoreCore::fail(const StorageIssue& issue)
{
    if (storageHealth_.fail(issue)) {
        signals_.mark(HealthSignal);
    }
}

void DocumentStoreCore::failRefused(const std::optional<StorageIssue>& issue)
{
    if (issue && issue->reason != StorageIssue::Reason::ConfirmationRequired) {
        fail(*issue);
    }
}

void DocumentStoreCore::recover()
{
    if (unavailableIssue_) {
        // Nothing reaches a disk without a data folder; that does not heal.
        return;
    }
    if (storageHealth_.recover()) {
        signals_.mark(HealthSignal);
    }
}

void DocumentStoreCore::cancelPendingSave()
{
    pendingSave_.cancel();
}

// Returns the health as it stands now, not the result of this write: a failure on the queue shows
// up only once its outcome is published.
std::optional<StorageIssue> DocumentStoreCore::save(SaveMode mode, const Uuid& ticket,
                                                    std::function<Uuid()> latestTicket,
                                                    std::function<void()> enqueueLatest)
{
    if (isWriteProtected_) {
        // Held in memory only: the refused file stays as it is.
        cancelPendingSave();
        return healthIssue();
    }
    // The health says saving from here on, so it also covers the time a debounced write spends
    // waiting.
    beginSaving();
    if (mode == SaveMode::Immediate) {
        enqueueLatest();
    } else {
        // Replaces the armed save; the debouncer goes when the core does.
        pendingSave_.schedule([this, ticket, latestTicket = std::move(latestTicket),
                               enqueueLatest = std::move(enqueueLatest)] {
            // If the save was armed for ticket A and B has been staged since, latestTicket()
            // returns B and this firing does nothing.
            if (latestTicket() != ticket) {
                return;
            }
            // The timer fires outside the call that armed it, so signals marked during the
            // hand-over need a scope of their own.
            PendingSignals::Scope notifications(signals_);
            enqueueLatest();
        });
    }
    return healthIssue();
}

} // namespace scrivlet
