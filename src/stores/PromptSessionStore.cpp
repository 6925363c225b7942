#include "stores/PromptSessionStore.h"

#include "foundation/MainThread.h"
#include "stores/DocumentFiles.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

namespace {

StorageIssue sessionIssue(StorageIssue::Operation operation, StorageIssue::Reason reason)
{
    return StorageIssue{operation, reason};
}

} // namespace

// ---- construction ----

PromptSessionStore::PromptSessionStore(std::optional<QString> fileURL, FileOperations files,
                                       StorageHealth::Mode storageMode, Scheduler* scheduler, Acknowledge acknowledge,
                                       const Clock* clock, QObject* parent)
    : QObject(parent),
      core_(*this, &PromptSessionStore::sessionChanged,
            {kFileName, QStringLiteral("org.scrivlet.Scrivlet.session"), QStringLiteral("PromptSessionStore"),
             QStringLiteral("Session")},
            std::move(fileURL), storageMode, scheduler, std::move(acknowledge))
{
    writer_ = std::make_unique<SessionWriter>(core_.path(), std::move(files), core_.writerMode(),
                                              clock ? *clock : Clock::live());
    const SessionWriter::Load loaded = core_.queue().sync([this] { return writer_->load(); });
    session_ = loaded.envelope.session;
    core_.adoptLoad(loaded.envelope.generation, loaded.isProtected, loaded.issue, writer_->readOnly());
    // Not handed over: the first flush writes the loaded envelope back, with
    // the running requests the load marked interrupted.
    latest_ = SessionWrite{Uuid::generate(), loaded.envelope, false};
    writer_->admit(core_.generation());
}

// The core goes first: writes already handed over still reach the disk
// through the writer.
PromptSessionStore::~PromptSessionStore() = default;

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
    return core_.generation();
}

bool PromptSessionStore::isWriteProtected() const
{
    requireMainThread();
    return core_.isWriteProtected();
}

const StorageHealth& PromptSessionStore::storageHealth() const
{
    requireMainThread();
    return core_.storageHealth();
}

QString PromptSessionStore::fileURL() const
{
    requireMainThread();
    return core_.fileURL();
}

std::optional<ReadOnlyFolder> PromptSessionStore::readOnlyFolder() const
{
    requireMainThread();
    return ReadOnlyFolder::from(documentfiles::folderOf(core_.path()), writer_->readOnly());
}

// ---- operations ----

std::optional<StorageIssue> PromptSessionStore::save(std::optional<PromptSession> session, std::uint64_t generation,
                                                     SaveMode mode)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    if (generation <= core_.generation()) {
        return refuseStaleGeneration(generation);
    }
    admit(SessionWrite{Uuid::generate(), PromptSessionEnvelope(std::move(session), generation), false});
    return core_.save(mode, latest_.ticket, [this] { return latest_.ticket; },
                      [this] { enqueueLatest(); });
}

std::optional<StorageIssue> PromptSessionStore::clear(std::uint64_t generation)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    if (generation <= core_.generation()) {
        return refuseStaleGeneration(generation);
    }
    admit(SessionWrite{Uuid::generate(), PromptSessionEnvelope(std::nullopt, generation), true});
    // The user chose to clear: the refused file is replaced without a copy,
    // which is the one way out for a file that cannot even be read (a link,
    // too large, unreadable), and the session is written again from now on.
    core_.setWriteProtected(false);
    core_.beginSaving();
    enqueueLatest();
    return core_.healthIssue();
}

std::optional<StorageIssue> PromptSessionStore::flush()
{
    requireMainThread();
    return core_.flush(*writer_, [this] { enqueueLatest(); },
                       [this](const SessionWriteOutcome& outcome) { publish(outcome, false); });
}

std::optional<StorageIssue> PromptSessionStore::retry(bool discardVolatileEdits)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    core_.cancelPendingSave();
    if (core_.isWriteProtected()) {
        if (!discardVolatileEdits) {
            return sessionIssue(StorageIssue::Operation::Read, StorageIssue::Reason::DiscardRequired);
        }
        const SessionWriter::Load loaded = core_.queue().sync([this] { return writer_->load(); });
        if (loaded.isProtected) {
            if (loaded.issue) {
                core_.fail(*loaded.issue);
                return loaded.issue;
            }
            return core_.healthIssue();
        }
        // The file's content wins over the edits made while it was protected.
        admit(SessionWrite{Uuid::generate(),
                           PromptSessionEnvelope(loaded.envelope.session,
                                                 std::max(core_.generation(), loaded.envelope.generation)),
                           false});
        core_.setWriteProtected(false);
    }
    SessionWrite copy = latest_;
    copy.ticket = Uuid::generate();
    admit(copy);
    writer_->admit(copy.envelope.generation);
    const SessionWriteOutcome outcome = core_.queue().sync([this, &copy] { return writer_->write(copy, true); });
    publish(outcome, true);
    core_.setHandedOver(copy.ticket);
    return outcome.issue;
}

std::optional<StorageIssue> PromptSessionStore::protectedReset(std::uint64_t generation, bool confirmed,
                                                               bool replacingRecoveryBackup)
{
    requireMainThread();
    PendingSignals::Scope notifications(core_.pendingSignals());
    if (!confirmed) {
        return sessionIssue(StorageIssue::Operation::Reset, StorageIssue::Reason::ConfirmationRequired);
    }
    if (generation <= core_.generation()) {
        return refuseStaleGeneration(generation);
    }
    core_.cancelPendingSave();
    const SessionWrite write{Uuid::generate(), PromptSessionEnvelope(std::nullopt, generation), false};
    // Writes still waiting on the queue give way to the reset.
    writer_->admit(generation);
    const SessionWriteOutcome outcome = core_.queue().sync(
        [this, &write, replacingRecoveryBackup] { return writer_->reset(write, replacingRecoveryBackup); });
    if (outcome.committed) {
        admit(write);
        core_.setHandedOver(write.ticket);
        core_.setWriteProtected(false);
        publish(outcome, true);
        return outcome.issue;
    }
    writer_->admit(core_.generation());
    core_.setHandedOver(std::nullopt);
    core_.failRefused(outcome.issue);
    return outcome.issue;
}

// ---- staging and outcomes ----

void PromptSessionStore::admit(SessionWrite write)
{
    // The armed save is not cancelled here: a debounced save re-arms it and
    // keeps its longest wait; every other caller hands over or cancels. Nor
    // is the writer told yet: a write already handed over must still reach
    // the disk while this change waits for its debounce.
    const std::uint64_t generation = write.envelope.generation;
    std::optional<PromptSession> session = write.envelope.session;
    latest_ = std::move(write);
    core_.setGeneration(generation);
    setSession(std::move(session));
}

void PromptSessionStore::enqueueLatest()
{
    // Writes still waiting on the queue give way to this newer one.
    writer_->admit(latest_.envelope.generation);
    core_.enqueue(*writer_, latest_, [this](const SessionWriteOutcome& outcome) { publish(outcome, false); });
}

void PromptSessionStore::publish(const SessionWriteOutcome& outcome, bool recovery)
{
    requireMainThread();
    if (outcome.ticket != latest_.ticket || outcome.envelope.generation != core_.generation()) {
        return;
    }
    if (outcome.issue) {
        core_.fail(*outcome.issue);
        return;
    }
    if (!outcome.committed) {
        return;
    }
    // The envelope as written, which the byte bound may have pruned.
    latest_.envelope = outcome.envelope;
    setSession(outcome.envelope.session);
    if (recovery) {
        core_.recover();
    } else {
        core_.didSave();
    }
}

std::optional<StorageIssue> PromptSessionStore::refuseStaleGeneration(std::uint64_t generation)
{
    // A caller that lost track of the generation would lose what it meant to
    // store; say so where the user sees it rather than dropping it unseen.
    const StorageIssue issue = sessionIssue(StorageIssue::Operation::Write, StorageIssue::Reason::UnrepresentableValue);
    core_.log().error(QStringLiteral("Session change refused: generation %1 is not newer than %2")
                          .arg(generation)
                          .arg(core_.generation()));
    core_.fail(issue);
    return core_.healthIssue();
}

void PromptSessionStore::setSession(std::optional<PromptSession> session)
{
    if (session_ != session) {
        session_ = std::move(session);
        core_.documentChanged();
    }
}

} // namespace scrivlet
