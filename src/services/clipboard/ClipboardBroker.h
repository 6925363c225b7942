#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "foundation/SerialQueue.h"
#include "foundation/Uuid.h"
#include "ClipboardSnapshot.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The general clipboard as the broker writes it.
class ClipboardPasteboard {
public:
    virtual ~ClipboardPasteboard() = default;

    // Moves on every change of the clipboard's content, by anyone.
    virtual std::int64_t changeCount() const = 0;
    // Replaces the whole content by the plain text; true when accepted.
    virtual bool write(const QString& text) = 0;
};

// A clipboard that can also take a snapshot back.
class ClipboardSnapshotWriting : public ClipboardPasteboard {
public:
    using ClipboardPasteboard::write;
    // Replaces the whole content by the snapshot; true when accepted. A
    // refused snapshot leaves the clipboard as it was.
    virtual bool write(const ClipboardSnapshot& snapshot) = 0;
};

// A delayed call that can be called off. Cancelling twice is harmless.
class ClipboardScheduledAction {
public:
    ClipboardScheduledAction() = default;
    explicit ClipboardScheduledAction(std::function<void()> cancellation) : cancellation_(std::move(cancellation)) {}

    void cancel()
    {
        std::function<void()> cancellation = std::move(cancellation_);
        cancellation_ = nullptr;
        if (cancellation) {
            cancellation();
        }
    }

private:
    std::function<void()> cancellation_;
};

class ClipboardScheduling {
public:
    virtual ~ClipboardScheduling() = default;

    // Runs `action` once on the main thread after `seconds` (negative counts
    // as none), unless the returned action is cancelled first.
    virtual ClipboardScheduledAction schedule(double seconds, std::function<void()> action) = 0;
};

// Delays on a foundation Scheduler: the event loop's timers in the
// application, a manual scheduler in tests. Main thread only.
class ClipboardScheduler final : public ClipboardScheduling {
public:
    explicit ClipboardScheduler(Scheduler& scheduler = Scheduler::live()) : scheduler_(scheduler) {}

    ClipboardScheduledAction schedule(double seconds, std::function<void()> action) override;

private:
    Scheduler& scheduler_;
};

// The only writer of the general clipboard. Every write happens under a
// ticket issued for one intent; at most one ticket is current, an automatic
// copy yields to a paste, and an automatic or paste ticket writes only while
// the clipboard still holds what the broker last knew. A paste can keep the
// previous clipboard for one restore. Main thread only: every entry point
// aborts on another thread.
class ClipboardBroker final : public QObject {
public:
    enum class Intent {
        Automatic,  // a copy made when a result completes
        Manual,     // an explicit Copy by the user
        Paste,      // the launcher's write before a synthetic paste
    };

    enum class Outcome {
        Written,           // the text is on the clipboard
        Stale,             // not the current ticket of this broker, or its one write has begun
        Reserved,          // an automatic ticket met a current paste ticket
        ClipboardChanged,  // the clipboard changed since the broker knew it; the ticket is dropped
        WriteFailed,       // the clipboard refused the write
        Shutdown,          // the broker is shut down
    };

    struct Ticket {
        Intent intent = Intent::Manual;
        std::uint64_t generation = 0;
        std::int64_t changeCount = 0;
        Uuid ownerID;
        Uuid id;

        bool operator==(const Ticket&) const = default;
    };

    // The caller's handle for one restore of a kept clipboard.
    struct RestoreReceipt {
        Uuid ownerID;
        Uuid id;

        bool operator==(const RestoreReceipt&) const = default;
    };

    struct PreservingWriteResult {
        Outcome outcome = Outcome::Stale;
        // Only with `Written`, and only when the previous clipboard was kept.
        std::optional<RestoreReceipt> restoreReceipt;

        bool operator==(const PreservingWriteResult&) const = default;
    };

    enum class RestoreOutcome {
        Restored,     // the previous clipboard is back
        Unavailable,  // nothing valid is kept for this receipt
        Failed,       // the clipboard refused the restore; the kept clipboard is gone
        Shutdown,     // the broker is shut down
    };

    // How long a paste write waits for the previous clipboard.
    static constexpr double kCaptureBudget = 0.25;
    // How long the previous clipboard is kept for a restore.
    static constexpr double kRestoreWindow = 300.0;

    // The collaborators are the broker's for its life. Without a scheduler
    // the event loop's timers are used; deadlines run on `clock`'s monotonic
    // time, so a change of the wall clock moves none of them.
    ClipboardBroker(std::unique_ptr<ClipboardPasteboard> pasteboard,
                    std::unique_ptr<ClipboardSnapshotMaterializing> materializer,
                    std::unique_ptr<ClipboardScheduling> scheduler = nullptr, const Clock& clock = Clock::live(),
                    QObject* parent = nullptr);
    ~ClipboardBroker() override;

    ClipboardBroker(const ClipboardBroker&) = delete;
    ClipboardBroker& operator=(const ClipboardBroker&) = delete;

    // The one broker of the process, installed once by the application at
    // start and released after its event loop has returned, while the
    // application object still exists. Asking while none is installed, or
    // installing twice, is a bug and aborts.
    static void installShared(std::unique_ptr<ClipboardBroker> broker);
    static ClipboardBroker& shared();
    // Destroys the installed broker, if any; another may be installed after.
    static void releaseShared();

    // A new ticket, made current unless the broker is shut down or an
    // automatic ticket meets a current paste ticket; a refused ticket never
    // writes.
    Ticket begin(Intent intent);
    // At most one write per automatic or manual ticket; paste tickets write
    // through writePreservingPrevious.
    Outcome write(const QString& text, const Ticket& ticket);
    // A manual copy under a ticket of its own.
    Outcome copy(const QString& text);
    // Ends the current ticket; false when the ticket is not current. A kept
    // previous clipboard survives its ticket.
    bool finish(const Ticket& ticket);
    // Whether the ticket could write now; changes no ticket.
    // Drops a kept clipboard that is no longer valid on the way.
    bool hasAuthority(const Ticket& ticket);
    // Ends all clipboard work for good.
    void shutdown();

    // The paste write that keeps the previous clipboard for one restore. It
    // waits at most kCaptureBudget for the copy of the previous clipboard,
    // and writes without keeping it when the copy cannot be had. Resumes on
    // the main thread.
    QCoro::Task<PreservingWriteResult> writePreservingPrevious(QString text, Ticket ticket);
    bool canRestore(const RestoreReceipt& receipt);
    // Spends the receipt whatever the outcome.
    RestoreOutcome restorePreviousClipboard(const RestoreReceipt& receipt);

private:
    struct CaptureContinuation;

    struct PendingCapture {
        Uuid id;
        Ticket ticket;
        std::int64_t changeCount = 0;
        double deadline = 0;
        std::shared_ptr<ClipboardCaptureCancellation> cancellation;
        std::shared_ptr<CaptureContinuation> continuation;
        std::optional<ClipboardScheduledAction> timeout;
    };

    struct RestoreRecord {
        RestoreReceipt receipt;
        Ticket ticket;
        std::uint64_t epoch = 0;
        std::int64_t changeCount = 0;
        double deadline = 0;
        ClipboardSnapshot snapshot;
    };

    double now() const;

    std::optional<Outcome> writeRejection(const Ticket& ticket);
    Outcome performWrite(const QString& text, const Ticket& ticket);
    void invalidateCurrentTicket(bool clearRestore);

    QCoro::Task<std::optional<ClipboardSnapshot>> captureSnapshot(Ticket ticket);
    void completeCapture(const Uuid& id, std::optional<ClipboardSnapshot> snapshot);
    void cancelPendingCapture();
    // The kept clipboard while it may still be restored; drops it otherwise.
    const RestoreRecord* validRestoreRecord();
    void clearRestoreReceipt();
    void scheduleExpiration(const RestoreReceipt& receipt);

    // Declared before the queue: the queue joins first on destruction and its
    // last read may still use the materializer.
    std::unique_ptr<ClipboardPasteboard> pasteboard_;
    ClipboardSnapshotWriting* snapshotWriter_ = nullptr;
    std::unique_ptr<ClipboardSnapshotMaterializing> materializer_;
    std::unique_ptr<ClipboardScheduling> scheduler_;
    const Clock& clock_;
    const Uuid ownerID_;

    std::uint64_t generation_ = 0;
    std::optional<Ticket> currentTicket_;
    std::optional<std::int64_t> expectedChangeCount_;
    std::optional<Ticket> preservingTicket_;
    bool isShutdown_ = false;
    std::optional<Uuid> outstandingMaterialization_;
    std::optional<PendingCapture> pendingCapture_;
    std::uint64_t restoreEpoch_ = 0;
    std::optional<RestoreRecord> restoreRecord_;
    std::optional<ClipboardScheduledAction> restoreExpiration_;

    SerialQueue materializationQueue_;
};

inline size_t qHash(const ClipboardBroker::Ticket& ticket, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(ticket.intent), ticket.generation, ticket.changeCount, ticket.ownerID,
                      ticket.id);
}

inline size_t qHash(const ClipboardBroker::RestoreReceipt& receipt, size_t seed = 0) noexcept
{
    return qHashMulti(seed, receipt.ownerID, receipt.id);
}

} // namespace scrivlet

template <>
struct std::hash<scrivlet::ClipboardBroker::Ticket> {
    std::size_t operator()(const scrivlet::ClipboardBroker::Ticket& ticket) const noexcept
    {
        return scrivlet::qHash(ticket);
    }
};

template <>
struct std::hash<scrivlet::ClipboardBroker::RestoreReceipt> {
    std::size_t operator()(const scrivlet::ClipboardBroker::RestoreReceipt& receipt) const noexcept
    {
        return scrivlet::qHash(receipt);
    }
};
