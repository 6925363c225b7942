#pragma once

#include "foundation/Clock.h"
#include "foundation/Scheduler.h"
#include "models/common/ReadOnlyFolder.h"
#include "models/common/StorageHealth.h"
#include "models/session/PromptSession.h"
#include "stores/DocumentStoreCore.h"
#include "stores/PromptSessionStoreWriter.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The only owner of current-session.json, the file that keeps the Workspace's
// one prompt session across restarts. Lives on the main thread and aborts when
// used from any other. Every change is staged as a write under a fresh ticket
// and handed to the SessionWriter on the store's serial queue, at once or
// after a 0.5 s debounce (at most 2 s after the first change not yet handed
// over); an outcome is adopted only while its ticket is the latest. A file
// found damaged, unreadable, linked or newer at start is never overwritten:
// the store turns write-protected and keeps the session in memory until a
// retry reads the file again or a confirmed reset replaces it behind a
// verified recovery copy. Callers pass a newer generation with every change;
// the store never throws and reports every failure through its storage health
// and the issue it returns.
class PromptSessionStore final : public QObject {
    Q_OBJECT

public:
    using FileOperations = SessionFileOperations;
    // Carries a write outcome back to the main thread; called on the queue.
    using Acknowledge = DocumentStoreCore::Acknowledge;

    using SaveMode = DocumentStoreCore::SaveMode;

    static constexpr Scheduler::Duration kDebounce = DocumentStoreCore::kDebounce;
    static constexpr const char* kFileName = "current-session.json";

    // `fileURL` none: current-session.json in the application's data folder;
    // without a usable data folder the store works in memory with a failed
    // health. `scheduler` none: the main thread's live timers; `acknowledge`
    // empty: a call posted to the main thread; `clock` none: the live clock.
    // Loads the file before returning.
    explicit PromptSessionStore(std::optional<QString> fileURL = std::nullopt,
                                FileOperations files = FileOperations::live(),
                                StorageHealth::Mode storageMode = StorageHealth::Mode::Persistent,
                                Scheduler* scheduler = nullptr, Acknowledge acknowledge = {},
                                const Clock* clock = nullptr, QObject* parent = nullptr);
    ~PromptSessionStore() override;

    // The application's store: current-session.json in the data folder.
    static std::unique_ptr<PromptSessionStore> makeDefault();
    // A store that never touches the disk, for a Workspace built without one.
    static std::unique_ptr<PromptSessionStore> makeMemoryOnly();

    // ---- published state ----
    const std::optional<PromptSession>& session() const;
    // The session held in memory (the Workspace reads it once when built).
    std::optional<PromptSession> load() const;
    std::uint64_t generation() const;
    bool isWriteProtected() const;
    const StorageHealth& storageHealth() const;
    // Empty while working without a data folder.
    QString fileURL() const;
    // The folder the file was read from when it cannot be written there: the
    // session shown comes from that file, and no change, clear or retry made
    // here reaches it.
    std::optional<ReadOnlyFolder> readOnlyFolder() const;

    // ---- changes; each returns the health issue afterwards unless told ----

    // Stages the session under `generation`, which must be newer than the
    // store's. While write-protected the change stays in memory only.
    std::optional<StorageIssue> save(std::optional<PromptSession> session, std::uint64_t generation, SaveMode mode);
    // Stages an envelope without a session that also deletes the recovery
    // copy, and hands it over at once. It lifts the write protection: the
    // refused file, whatever it is, is replaced without a copy. The health
    // keeps the load's issue until a retry writes again.
    std::optional<StorageIssue> clear(std::uint64_t generation);
    // Hands the latest write over unless write-protected, waits for every
    // write handed over and publishes the last outcome.
    std::optional<StorageIssue> flush();
    // Write-protected: reloads the file (only when the edits held in memory
    // may be discarded) and adopts it under the greater generation. Then
    // writes the latest envelope again as a recovering write and returns its
    // issue: none once it is on disk.
    std::optional<StorageIssue> retry(bool discardVolatileEdits);
    // Copies the current file to current-session.json.recovery, verifies the
    // copy and the file, then writes an envelope without a session under
    // `generation`. An existing recovery copy is replaced only when allowed;
    // otherwise (reset, confirmationRequired) comes back and nothing changes.
    std::optional<StorageIssue> protectedReset(std::uint64_t generation, bool confirmed,
                                               bool replacingRecoveryBackup);

Q_SIGNALS:
    // Each once the operation that changed the value has finished, and only
    // when the value changed.
    void sessionChanged();
    void generationChanged();
    void writeProtectedChanged();
    void storageHealthChanged();

private:
    void admit(SessionWrite write);
    void enqueueLatest();
    void publish(const SessionWriteOutcome& outcome, bool recovery);
    std::optional<StorageIssue> refuseStaleGeneration(std::uint64_t generation);
    void setSession(std::optional<PromptSession> session);

    std::optional<PromptSession> session_;
    SessionWrite latest_;
    // The writer outlives the core's queue, whose tasks use it.
    std::unique_ptr<SessionWriter> writer_;
    DocumentStoreCore core_;
};

} // namespace scrivlet
