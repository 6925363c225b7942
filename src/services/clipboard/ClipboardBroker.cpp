/*
 * Decides which request may write to the clipboard and keeps the replaced contents for a limited
 * time so that a paste can be taken back. begin() hands out a ticket that normally supersedes the
 * current one, and each write checks its ticket again, for most intents against the expected
 * change count too. writePreservingPrevious() suspends while captureSnapshot() has the old
 * contents read on a worker queue, repeats the checks, writes, and returns a receipt for
 * restorePreviousClipboard(). Tickets, pending reads and the kept contents are handled on the main
 * thread; the worker's result returns to it as a posted call.
 */
#include "ClipboardBroker.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdlib>

namespace scrivlet {

namespace {

// Beyond this the event loop's timers cannot count; the broker asks for at
// most kRestoreWindow.
constexpr double kLongestDelay = 24.0 * 24 * 60 * 60;

// Built on first use. releaseShared() empties it at a moment the caller picks, instead of leaving
// the broker to the destruction of statics at exit.
std::unique_ptr<ClipboardBroker>& sharedBroker()
{
    static std::unique_ptr<ClipboardBroker> broker;
    return broker;
}

} // namespace

ClipboardScheduledAction ClipboardScheduler::schedule(double seconds, std::function<void()> action)
{
    requireMainThread();
    // Zero, negative and NaN delays all fail the comparison and become 0; a request for 30 days is
    // cut to 24.
    const double bounded = seconds > 0 ? std::min(seconds, kLongestDelay) : 0.0;
    // Rounded up, so an expiry never fires before its deadline has passed.
    const auto delay = std::chrono::ceil<Scheduler::Duration>(std::chrono::duration<double>(bounded));
    Scheduler::Handle handle = scheduler_.schedule(delay, std::move(action));
    return ClipboardScheduledAction([handle]() mutable { handle.cancel(); });
}

// The paste write suspended while the previous clipboard is read. It is
// always resumed through the event loop, never from inside the broker call
// that ends the read: a ticket registered by begin() must be in place before
// the writer looks again.
struct ClipboardBroker::CaptureContinuation {
    // Empty until the writer has suspended, and emptied again just before it is resumed.
    std::coroutine_handle<> waiter;
    std::optional<ClipboardSnapshot> snapshot;
    bool resumed = false;

    static void resume(const std::shared_ptr<CaptureContinuation>& continuation,
                       std::optional<ClipboardSnapshot> snapshot)
    {
        // The first result wins: a read that was cancelled has already been answered with none,
        // and a later call changes nothing.
        if (continuation->resumed) {
            return;
        }
        continuation->snapshot = std::move(snapshot);
        continuation->resumed = true;
        postToMainThread([continuation] {
            if (continuation->waiter) {
                // Cleared before resuming, because the coroutine may run to its end and destroy
                // its frame inside this call.
                std::exchange(continuation->waiter, nullptr).resume();
            }
        });
    }

    struct Awaiter {
        std::shared_ptr<CaptureContinuation> continuation;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { continuation->waiter = waiter; }
        std::optional<ClipboardSnapshot> await_resume() { return std::move(continuation->snapshot); }
    };
};

// snapshotWriter_ is a second, non-owning view of the pasteboard, so pasteboard_ has to be
// initialised before it. It is null when the pasteboard cannot write snapshots; pastes then work
// without a receipt. A null scheduler selects the event loop's own.
ClipboardBroker::ClipboardBroker(std::unique_ptr<ClipboardPasteboard> pasteboard,
                                 std::unique_ptr<ClipboardSnapshotMaterializing> materializer,
                                 std::unique_ptr<ClipboardScheduling> scheduler, const Clock& clock, QObject* parent)
    : QObject(parent),
      pasteboard_(std::move(pasteboard)),
      snapshotWriter_(dynamic_cast<ClipboardSnapshotWriting*>(pasteboard_.get())),
      materializer_(std::move(materializer)),
      scheduler_(scheduler ? std::move(scheduler) : std::make_unique<ClipboardScheduler>()),
      clock_(clock),
      ownerID_(Uuid::generate()),
      materializationQueue_(QString::fromLatin1(Log::kSubsystem) + QStringLiteral(".clipboard-materializer"))
{
    requireMainThread();
}

ClipboardBroker::~ClipboardBroker()
{
    // A waiting writer resumes and finds the broker gone; the read it waited
    // for sees the cancel and stops, so the queue can join. The kept
    // clipboard goes with the broker.
    cancelPendingCapture();
    clearRestoreReceipt();
}

void ClipboardBroker::installShared(std::unique_ptr<ClipboardBroker> broker)
{
    requireMainThread();
    // Only the slot is tested, so a new broker may be installed after releaseShared().
    if (!broker || sharedBroker()) {
        Log(QStringLiteral("ClipboardBroker")).fault(QStringLiteral("The shared clipboard broker was installed twice"));
        std::abort();
    }
    sharedBroker() = std::move(broker);
}

ClipboardBroker& ClipboardBroker::shared()
{
    requireMainThread();
    if (!sharedBroker()) {
        Log(QStringLiteral("ClipboardBroker")).fault(QStringLiteral("The shared clipboard broker is not installed"));
        std::abort();
    }
    return *sharedBroker();
}

void ClipboardBroker::releaseShared()
{
    requireMainThread();
    sharedBroker().reset();
}

double ClipboardBroker::now() const
{
    // Seconds on the monotonic clock, so that setting the system time neither shortens nor extends
    // a deadline.
    return std::chrono::duration<double>(clock_.monotonicNow().time_since_epoch()).count();
}

// Returns a ticket in every case but makes it current only when allowed. An automatic request
// during a paste, or any request after shutdown, gets a ticket that writeRejection() turns down
// later. Registering one ends the earlier ticket, its pending read and the kept clipboard.
ClipboardBroker::Ticket ClipboardBroker::begin(Intent intent)
{
    requireMainThread();
    const bool registered =
        !isShutdown_ && !(intent == Intent::Automatic && currentTicket_ && currentTicket_->intent == Intent::Paste);
    if (registered) {
        ++generation_;
    }
    const Ticket ticket{intent, generation_, pasteboard_->changeCount(), ownerID_, Uuid::generate()};
    if (registered) {
        // Receipts issued under the previous epoch can no longer be redeemed.
        ++restoreEpoch_;
        clearRestoreReceipt();
        cancelPendingCapture();
        preservingTicket_.reset();
        currentTicket_ = ticket;
        // The baseline for noticing foreign changes: if it is 7 here and another program copies
        // something, the count becomes 8 and the write is refused.
        expectedChangeCount_ = ticket.changeCount;
    }
    return ticket;
}

// Gives the reason a write must not happen, or none when it may. The order matters: an automatic
// ticket is told Reserved while a paste is current, and Stale once that paste has ended.
std::optional<ClipboardBroker::Outcome> ClipboardBroker::writeRejection(const Ticket& ticket)
{
    if (isShutdown_) {
        return Outcome::Shutdown;
    }
    if (ticket.ownerID != ownerID_) {
        return Outcome::Stale;
    }
    if (ticket.intent == Intent::Automatic && currentTicket_ && currentTicket_->intent == Intent::Paste) {
        return Outcome::Reserved;
    }
    if (currentTicket_ != ticket) {
        return Outcome::Stale;
    }
    // The user asked for this copy, so it goes ahead even if the clipboard has changed meanwhile.
    if (ticket.intent == Intent::Manual) {
        return std::nullopt;
    }
    if (expectedChangeCount_ && *expectedChangeCount_ == pasteboard_->changeCount()) {
        return std::nullopt;
    }
    // The ticket is used up by this refusal: a second attempt with it gets Stale.
    invalidateCurrentTicket(true);
    return Outcome::ClipboardChanged;
}

ClipboardBroker::Outcome ClipboardBroker::write(const QString& text, const Ticket& ticket)
{
    requireMainThread();
    if (const auto rejection = writeRejection(ticket)) {
        return *rejection;
    }
    // A paste ticket whose preserving write has begun writes nothing else.
    if (preservingTicket_ == ticket) {
        return Outcome::Stale;
    }
    return performWrite(text, ticket);
}

ClipboardBroker::Outcome ClipboardBroker::performWrite(const QString& text, const Ticket& ticket)
{
    if (ticket.intent == Intent::Paste) {
        // The paste ticket stays current: the launcher checks its authority
        // before pasting, against the count its own write produced.
        if (!pasteboard_->write(text)) {
            invalidateCurrentTicket(true);
            return Outcome::WriteFailed;
        }
        // If another ticket took over while the write ran, its expected count must not be
        // overwritten. Otherwise a write that moved the count from 7 to 8 makes 8 the new
        // baseline.
        if (currentTicket_ == ticket) {
            expectedChangeCount_ = pasteboard_->changeCount();
        }
        return Outcome::Written;
    }
    // Dropped before the write, so each such ticket writes once even when the
    // write fails.
    invalidateCurrentTicket(true);
    return pasteboard_->write(text) ? Outcome::Written : Outcome::WriteFailed;
}

ClipboardBroker::Outcome ClipboardBroker::copy(const QString& text)
{
    requireMainThread();
    // A manual ticket supersedes even a paste in progress and drops the clipboard kept for it.
    return write(text, begin(Intent::Manual));
}

bool ClipboardBroker::finish(const Ticket& ticket)
{
    requireMainThread();
    if (isShutdown_ || ticket.ownerID != ownerID_ || currentTicket_ != ticket) {
        return false;
    }
    // The kept clipboard stays, so the receipt of a finished paste can still be redeemed until it
    // expires.
    invalidateCurrentTicket(false);
    return true;
}

bool ClipboardBroker::hasAuthority(const Ticket& ticket)
{
    requireMainThread();
    // Called for its side effect: a kept clipboard that has expired or been overtaken is dropped
    // here.
    validRestoreRecord();
    if (isShutdown_ || ticket.ownerID != ownerID_ || currentTicket_ != ticket) {
        return false;
    }
    if (ticket.intent == Intent::Manual) {
        return true;
    }
    return expectedChangeCount_ && *expectedChangeCount_ == pasteboard_->changeCount();
}

// Ends the current ticket together with its pending read. clearRestore tells whether the kept
// clipboard goes as well; finish() is the caller that spares it.
void ClipboardBroker::invalidateCurrentTicket(bool clearRestore)
{
    ++generation_;
    currentTicket_.reset();
    expectedChangeCount_.reset();
    preservingTicket_.reset();
    cancelPendingCapture();
    if (clearRestore) {
        clearRestoreReceipt();
    }
}

void ClipboardBroker::shutdown()
{
    requireMainThread();
    if (isShutdown_) {
        return;
    }
    // A suspended writer is released here, and by the time it runs again isShutdown_ makes it
    // answer Shutdown.
    invalidateCurrentTicket(true);
    isShutdown_ = true;
}

// Both parameters are taken by value because the coroutine outlives the caller's expression while
// it is suspended.
QCoro::Task<ClipboardBroker::PreservingWriteResult> ClipboardBroker::writePreservingPrevious(QString text,
                                                                                             Ticket ticket)
{
    requireMainThread();
    if (const auto rejection = writeRejection(ticket)) {
        co_return PreservingWriteResult{*rejection, std::nullopt};
    }
    if (ticket.intent != Intent::Paste || preservingTicket_ == ticket) {
        co_return PreservingWriteResult{Outcome::Stale, std::nullopt};
    }
    // Set before suspending, so that a second write with the same ticket is refused while the read
    // runs.
    preservingTicket_ = ticket;

    std::optional<ClipboardSnapshot> snapshot;
    if (snapshotWriter_ != nullptr) {
        const QPointer<ClipboardBroker> self(this);
        // Named, not a temporary: GCC 12 mishandles the lifetime of
        // temporaries in a co_await expression.
        QCoro::Task<std::optional<ClipboardSnapshot>> capture = captureSnapshot(ticket);
        snapshot = co_await capture;
        // The broker may have been destroyed during the wait, and no member may be touched before
        // this test.
        if (!self) {
            co_return PreservingWriteResult{Outcome::Shutdown, std::nullopt};
        }
    }

    // Anything may have happened while the read ran.
    if (const auto rejection = writeRejection(ticket)) {
        co_return PreservingWriteResult{*rejection, std::nullopt};
    }
    if (preservingTicket_ != ticket) {
        co_return PreservingWriteResult{Outcome::Stale, std::nullopt};
    }
    const Outcome outcome = performWrite(text, ticket);
    if (outcome != Outcome::Written) {
        co_return PreservingWriteResult{outcome, std::nullopt};
    }
    // The text is on the clipboard either way; without a snapshot, or after yet another change,
    // there is just nothing that could be restored.
    if (!snapshot || !hasAuthority(ticket) || !expectedChangeCount_) {
        co_return PreservingWriteResult{Outcome::Written, std::nullopt};
    }

    const RestoreReceipt receipt{ownerID_, Uuid::generate()};
    clearRestoreReceipt();
    // The record remembers the count our own write produced, so any later copy makes the kept
    // contents unusable instead of being overwritten by them.
    restoreRecord_.emplace(RestoreRecord{receipt, ticket, restoreEpoch_, *expectedChangeCount_,
                                         now() + kRestoreWindow, std::move(*snapshot)});
    scheduleExpiration(receipt);
    co_return PreservingWriteResult{Outcome::Written, receipt};
}

QCoro::Task<std::optional<ClipboardSnapshot>> ClipboardBroker::captureSnapshot(Ticket ticket)
{
    // One read at a time, even one that was abandoned but has not returned.
    if (outstandingMaterialization_ || !expectedChangeCount_) {
        // The caller then writes without keeping the previous contents, rather than queueing
        // behind a read that may be stuck.
        co_return std::nullopt;
    }
    const Uuid id = Uuid::generate();
    const auto cancellation = std::make_shared<ClipboardCaptureCancellation>();
    const auto continuation = std::make_shared<CaptureContinuation>();
    const std::int64_t changeCount = *expectedChangeCount_;
    // Marks the queue as busy until the read has really returned, whereas pendingCapture_ lasts
    // only as long as a writer waits for it.
    outstandingMaterialization_ = id;

    pendingCapture_.emplace(
        PendingCapture{id, ticket, changeCount, now() + kCaptureBudget, cancellation, continuation, std::nullopt});
    pendingCapture_->timeout = scheduler_->schedule(kCaptureBudget, [self = QPointer<ClipboardBroker>(this), id] {
        // The id keeps a late timeout of one read from cancelling the next.
        if (self && self->pendingCapture_ && self->pendingCapture_->id == id) {
            self->cancelPendingCapture();
        }
    });

    // The read touches none of the broker's state; its result comes back
    // through the event loop, to a broker that may be gone by then.
    materializationQueue_.async([materializer = materializer_.get(), changeCount, cancellation,
                                 self = QPointer<ClipboardBroker>(this), id] {
        std::optional<ClipboardSnapshot> snapshot =
            materializer->capture(changeCount, [cancellation] { return cancellation->isCancelled(); });
        postToMainThread([self, id, snapshot = std::move(snapshot)]() mutable {
            if (self) {
                self->completeCapture(id, std::move(snapshot));
            }
        });
    });

    // The posted result cannot run before this coroutine has suspended, as both use the main
    // thread. After the wait only locals are used, because the broker may be gone.
    CaptureContinuation::Awaiter resumption{continuation};
    std::optional<ClipboardSnapshot> snapshot = co_await resumption;
    co_return snapshot;
}

void ClipboardBroker::completeCapture(const Uuid& id, std::optional<ClipboardSnapshot> snapshot)
{
    if (outstandingMaterialization_ != id) {
        return;
    }
    // Done even for an abandoned read, since it is what lets the next one start.
    outstandingMaterialization_.reset();
    if (!pendingCapture_ || pendingCapture_->id != id) {
        return;
    }
    // Moved out and cleared before anything else is called, so the record is answered only once.
    PendingCapture pending = std::move(*pendingCapture_);
    pendingCapture_.reset();
    if (pending.timeout) {
        pending.timeout->cancel();
    }
    // The snapshot counts only if nothing moved during the read. If the read began at count 7 and
    // the clipboard now stands at 8, the contents are no longer those about to be replaced, and
    // the writer gets none.
    const bool accepted = !isShutdown_ && !pending.cancellation->isCancelled() && now() < pending.deadline &&
                          currentTicket_ == pending.ticket && preservingTicket_ == pending.ticket &&
                          expectedChangeCount_ == pending.changeCount &&
                          pasteboard_->changeCount() == pending.changeCount;
    pending.cancellation->cancel();
    CaptureContinuation::resume(pending.continuation, accepted ? std::move(snapshot) : std::nullopt);
}

void ClipboardBroker::cancelPendingCapture()
{
    if (!pendingCapture_) {
        return;
    }
    PendingCapture pending = std::move(*pendingCapture_);
    pendingCapture_.reset();
    // The read stops at its next check; outstandingMaterialization_ stays
    // until it has returned.
    pending.cancellation->cancel();
    if (pending.timeout) {
        pending.timeout->cancel();
    }
    CaptureContinuation::resume(pending.continuation, std::nullopt);
}

// Returns the kept clipboard while it can still be restored. One that has expired or been
// overtaken is dropped on the way, so the old contents do not stay in memory until the timer
// fires.
const ClipboardBroker::RestoreRecord* ClipboardBroker::validRestoreRecord()
{
    if (!restoreRecord_) {
        return nullptr;
    }
    if (!isShutdown_ && restoreRecord_->epoch == restoreEpoch_ && now() < restoreRecord_->deadline &&
        pasteboard_->changeCount() == restoreRecord_->changeCount) {
        return &*restoreRecord_;
    }
    clearRestoreReceipt();
    return nullptr;
}

void ClipboardBroker::clearRestoreReceipt()
{
    restoreRecord_.reset();
    if (restoreExpiration_) {
        restoreExpiration_->cancel();
    }
    restoreExpiration_.reset();
}

void ClipboardBroker::scheduleExpiration(const RestoreReceipt& receipt)
{
    if (!restoreRecord_ || restoreRecord_->receipt != receipt) {
        return;
    }
    // Never negative, even if the deadline passed while the timer was being set.
    const double delay = std::max(restoreRecord_->deadline - now(), 0.0);
    restoreExpiration_ = scheduler_->schedule(delay, [self = QPointer<ClipboardBroker>(this), receipt] {
        // A timer that belongs to an older receipt must not clear a newer record.
        if (!self || !self->restoreRecord_ || self->restoreRecord_->receipt != receipt) {
            return;
        }
        // A timer may fire a little early; then it waits the rest.
        if (self->now() >= self->restoreRecord_->deadline) {
            self->clearRestoreReceipt();
        } else {
            self->scheduleExpiration(receipt);
        }
    });
}

bool ClipboardBroker::canRestore(const RestoreReceipt& receipt)
{
    requireMainThread();
    const RestoreRecord* record = validRestoreRecord();
    return record != nullptr && receipt.ownerID == ownerID_ && record->receipt == receipt;
}

ClipboardBroker::RestoreOutcome ClipboardBroker::restorePreviousClipboard(const RestoreReceipt& receipt)
{
    requireMainThread();
    // Taken out first: the kept clipboard serves one attempt, whatever its end.
    std::optional<RestoreRecord> record = std::move(restoreRecord_);
    // Moving from an optional leaves it engaged with a moved-from value, so the record still has
    // to be reset, and its timer cancelled.
    clearRestoreReceipt();
    if (isShutdown_) {
        return RestoreOutcome::Shutdown;
    }
    // The receipt must match, and the clipboard must still hold what the paste wrote; otherwise a
    // newer copy would be lost. Even a wrong receipt has used up the kept contents by now.
    if (!record || receipt.ownerID != ownerID_ || record->receipt != receipt || record->epoch != restoreEpoch_ ||
        now() >= record->deadline || pasteboard_->changeCount() != record->changeCount || snapshotWriter_ == nullptr) {
        return RestoreOutcome::Unavailable;
    }
    // A paste ticket still current loses its authority to the restored content.
    invalidateCurrentTicket(true);
    return snapshotWriter_->write(record->snapshot) ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}

} // namespace scrivlet
