#include "stores/PromptSessionStore.h"

#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

enum SessionStoreSignal : unsigned {
    SessionSignal = 1u << 0,
    GenerationSignal = 1u << 1,
    WriteProtectedSignal = 1u << 2,
    HealthSignal = 1u << 3,
};

const Log& sessionStoreLog()
{
    static const Log log(QStringLiteral("PromptSessionStore"));
    return log;
}

StorageIssue sessionIssue(StorageIssue::Operation operation, StorageIssue::Reason reason)
{
    return StorageIssue{operation, reason};
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

// ---- construction ----

PromptSessionStore::PromptSessionStore(std::optional<QString> fileURL, FileOperations files,
                                       StorageHealth::Mode storageMode, Scheduler* scheduler, Acknowledge acknowledge,
                                       const Clock* clock, QObject* parent)
    : QObject(parent),
      storageHealth_(storageMode, StorageHealth::State::saved()),
      scheduler_(scheduler ? *scheduler : Scheduler::live()),
      acknowledge_(acknowledge ? std::move(acknowledge) : Acknowledge(postToMainThread)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("org.scrivlet.Scrivlet.session"))),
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
        // No data folder: keep the session in memory, visibly failed, never abort.
        writerMode = StorageHealth::Mode::MemoryOnly;
        storageHealth_ = StorageHealth(StorageHealth::Mode::MemoryOnly, StorageHealth::State::saved());
        unavailableIssue_ = sessionIssue(StorageIssue::Operation::Read, StorageIssue::Reason::Unavailable);
        sessionStoreLog().error(QStringLiteral("Session data folder unavailable: %1 (%2)")
                           .arg(folder.error().operation, folder.error().name()));
    }
    writer_ = std::make_unique<SessionWriter>(fileURL_, std::move(files), writerMode, clock ? *clock : Clock::live());

    const SessionWriter::Load loaded = queue_->sync([this] { return writer_->load(); });
    session_ = loaded.envelope.session;
    generation_ = loaded.envelope.generation;
    isWriteProtected_ = loaded.isProtected;
    if (loaded.issue) {
        storageHealth_.fail(*loaded.issue);
    }
    if (unavailableIssue_) {
        storageHealth_.fail(*unavailableIssue_);
    }
    // Not handed over: the first flush writes the loaded envelope back, with
    // the running requests the load marked interrupted.
    latest_ = SessionWrite{Uuid::generate(), loaded.envelope, false};
    writer_->admit(generation_);
}

PromptSessionStore::~PromptSessionStore()
{
    pendingSave_.cancel();
    // Writes already handed over still reach the disk; their acknowledgements
    // find the store gone and do nothing.
    queue_.reset();
}

std::unique_ptr<PromptSessionStore> PromptSessionStore::makeDefault()
{
    return std::make_unique<PromptSessionStore>();
}

std::unique_ptr<PromptSessionStore> PromptSessionStore::makeMemoryOnly()
{
    return std::make_unique<PromptSessionStore>(std::nullopt, FileOperations::live(), StorageHealth::Mode::MemoryOnly);
}

// ---- published state ----

const std::optional<PromptSession>& PromptSessionStore::session() const
{
    requireMainThread();
    return session_;
}

std::optional<PromptSession> PromptSessionStore::load() const
{
    requireMainThread();
    return session_;
}

std::uint64_t PromptSessionStore::generation() const
{
    requireMainThread();
    return generation_;
}

bool PromptSessionStore::isWriteProtected() const
{
    requireMainThread();
    return isWriteProtected_;
}

const StorageHealth& PromptSessionStore::storageHealth() const
{
    requireMainThread();
    return storageHealth_;
}

QString PromptSessionStore::fileURL() const
{
    requireMainThread();
    return unavailableIssue_ ? QString() : fileURL_;
}

// ---- operations ----

std::optional<StorageIssue> PromptSessionStore::save(std::optional<PromptSession> session, std::uint64_t generation,
                                                     SaveMode mode)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (generation <= generation_) {
        return refuseStaleGeneration(generation);
    }
    admit(SessionWrite{Uuid::generate(), PromptSessionEnvelope(std::move(session), generation), false});
    if (isWriteProtected_) {
        // Kept in memory only: the refused file stays as it is.
        return healthIssue();
    }
    beginSaving();
    if (mode == SaveMode::Immediate) {
        enqueueLatest();
    } else {
        const Uuid ticket = latest_->ticket;
        pendingSave_ = scheduler_.schedule(kDebounce, [store = QPointer<PromptSessionStore>(this), ticket] {
            if (!store || !store->latest_ || store->latest_->ticket != ticket) {
                return;
            }
            PendingSignals::Scope notifications(store->signals_);
            store->pendingSave_ = {};
            store->enqueueLatest();
        });
    }
    return healthIssue();
}

std::optional<StorageIssue> PromptSessionStore::clear(std::uint64_t generation)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (generation <= generation_) {
        return refuseStaleGeneration(generation);
    }
    admit(SessionWrite{Uuid::generate(), PromptSessionEnvelope(std::nullopt, generation), true});
    // The user chose to clear: the refused file is replaced without a copy,
    // which is the one way out for a file that cannot even be read (a link,
    // too large, unreadable), and the session is written again from now on.
    setWriteProtected(false);
    beginSaving();
    enqueueLatest();
    return healthIssue();
}

std::optional<StorageIssue> PromptSessionStore::flush()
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

std::optional<StorageIssue> PromptSessionStore::retry(bool discardVolatileEdits)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    cancelPendingSave();
    if (isWriteProtected_) {
        if (!discardVolatileEdits) {
            return sessionIssue(StorageIssue::Operation::Read, StorageIssue::Reason::DiscardRequired);
        }
        const SessionWriter::Load loaded = queue_->sync([this] { return writer_->load(); });
        if (loaded.isProtected) {
            if (loaded.issue) {
                fail(*loaded.issue);
                return loaded.issue;
            }
            return healthIssue();
        }
        // The file's content wins over the edits made while it was protected.
        admit(SessionWrite{Uuid::generate(),
                           PromptSessionEnvelope(loaded.envelope.session,
                                                 std::max(generation_, loaded.envelope.generation)),
                           false});
        setWriteProtected(false);
    }
    if (!latest_) {
        return healthIssue();
    }
    SessionWrite copy = *latest_;
    copy.ticket = Uuid::generate();
    admit(copy);
    const SessionWriteOutcome outcome = queue_->sync([this, &copy] { return writer_->write(copy, true); });
    publish(outcome, true);
    enqueuedTicket_ = copy.ticket;
    return outcome.issue;
}

std::optional<StorageIssue> PromptSessionStore::protectedReset(std::uint64_t generation, bool confirmed,
                                                               bool replacingRecoveryBackup)
{
    requireMainThread();
    PendingSignals::Scope notifications(signals_);
    if (!confirmed) {
        return sessionIssue(StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired);
    }
    if (generation <= generation_) {
        return refuseStaleGeneration(generation);
    }
    cancelPendingSave();
    const SessionWrite write{Uuid::generate(), PromptSessionEnvelope(std::nullopt, generation), false};
    // Writes still waiting on the queue give way to the reset.
    writer_->admit(generation);
    const SessionWriteOutcome outcome =
        queue_->sync([this, &write, replacingRecoveryBackup] { return writer_->reset(write, replacingRecoveryBackup); });
    if (outcome.committed) {
        admit(write);
        enqueuedTicket_ = write.ticket;
        setWriteProtected(false);
        publish(outcome, true);
        return outcome.issue;
    }
    writer_->admit(generation_);
    enqueuedTicket_.reset();
    if (outcome.issue && outcome.issue->reason != StorageIssue::Reason::ConfirmationRequired) {
        fail(*outcome.issue);
    }
    return outcome.issue;
}

// ---- staging and outcomes ----

void PromptSessionStore::admit(SessionWrite write)
{
    cancelPendingSave();
    const std::uint64_t generation = write.envelope.generation;
    std::optional<PromptSession> session = write.envelope.session;
    latest_ = std::move(write);
    setGeneration(generation);
    setSession(std::move(session));
    writer_->admit(generation);
}

void PromptSessionStore::enqueueLatest()
{
    if (!latest_ || enqueuedTicket_ == latest_->ticket) {
        return;
    }
    enqueuedTicket_ = latest_->ticket;
    queue_->async([writer = writer_.get(), write = *latest_, acknowledge = acknowledge_,
                   store = QPointer<PromptSessionStore>(this)] {
        SessionWriteOutcome outcome = writer->write(write, false);
        acknowledge([store, outcome = std::move(outcome)] {
            if (store) {
                PendingSignals::Scope notifications(store->signals_);
                store->publish(outcome, false);
            }
        });
    });
}

void PromptSessionStore::publish(const SessionWriteOutcome& outcome, bool recovery)
{
    requireMainThread();
    if (!latest_ || outcome.ticket != latest_->ticket || outcome.envelope.generation != generation_) {
        return;
    }
    if (outcome.issue) {
        fail(*outcome.issue);
        return;
    }
    if (!outcome.committed) {
        return;
    }
    // The envelope as written, which the byte bound may have pruned.
    latest_->envelope = outcome.envelope;
    setSession(outcome.envelope.session);
    if (recovery) {
        recover();
    } else {
        didSave();
    }
}

void PromptSessionStore::cancelPendingSave()
{
    pendingSave_.cancel();
    pendingSave_ = {};
}

std::optional<StorageIssue> PromptSessionStore::refuseStaleGeneration(std::uint64_t generation)
{
    // A caller that lost track of the generation would lose what it meant to
    // store; say so where the user sees it rather than dropping it unseen.
    const StorageIssue issue = sessionIssue(StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue);
    sessionStoreLog().error(QStringLiteral("Session change refused: generation %1 is not newer than %2")
                       .arg(generation)
                       .arg(generation_));
    fail(issue);
    return healthIssue();
}

// ---- published values ----

void PromptSessionStore::setSession(std::optional<PromptSession> session)
{
    if (session_ != session) {
        session_ = std::move(session);
        signals_.mark(SessionSignal);
    }
}

void PromptSessionStore::setGeneration(std::uint64_t generation)
{
    if (generation_ != generation) {
        generation_ = generation;
        signals_.mark(GenerationSignal);
    }
}

void PromptSessionStore::setWriteProtected(bool value)
{
    if (isWriteProtected_ != value) {
        isWriteProtected_ = value;
        signals_.mark(WriteProtectedSignal);
    }
}

void PromptSessionStore::beginSaving()
{
    if (storageHealth_.beginSaving()) {
        signals_.mark(HealthSignal);
    }
}

void PromptSessionStore::didSave()
{
    if (storageHealth_.didSave()) {
        signals_.mark(HealthSignal);
    }
}

void PromptSessionStore::fail(const StorageIssue& issue)
{
    if (storageHealth_.fail(issue)) {
        signals_.mark(HealthSignal);
    }
}

void PromptSessionStore::recover()
{
    if (unavailableIssue_) {
        // Nothing reaches a disk without a data folder; that does not heal.
        return;
    }
    if (storageHealth_.recover()) {
        signals_.mark(HealthSignal);
    }
}

std::optional<StorageIssue> PromptSessionStore::healthIssue() const
{
    return storageHealth_.issue();
}

void PromptSessionStore::emitSignals(unsigned signals)
{
    if (signals & SessionSignal) {
        Q_EMIT sessionChanged();
    }
    if (signals & GenerationSignal) {
        Q_EMIT generationChanged();
    }
    if (signals & WriteProtectedSignal) {
        Q_EMIT writeProtectedChanged();
    }
    if (signals & HealthSignal) {
        Q_EMIT storageHealthChanged();
    }
}

} // namespace scrivlet
