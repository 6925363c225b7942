#pragma once

#include "database/DatabaseError.h"
#include "database/SQLiteDatabase.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/SerialQueue.h"
#include "models/common/ReadOnlyFolder.h"
#include "models/common/StorageHealth.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The main-thread side shared by the stores that each own one SQLite
// database (history, verdicts, recipes): where the database lives, the
// storage health and its signal, the serial queue that runs every access
// after construction, the first storage issue of the process latched there
// (each one logged), and queued writes of which only the newest may report
// the store as saved. The owning store keeps its connection, its lists and
// the rules of its operations. Declare it after whatever its queued work
// uses: its destructor runs that work.
class DatabaseStoreCore {
public:
    struct Setup {
        QString queueLabel;
        QString logCategory;
        QString subject;  // starts the logged issues, e.g. "History"
    };

    // `fileName` in the application's data folder; prepares the folder.
    static std::expected<QString, FileError> defaultDatabaseURL(QStringView fileName);
    // That database, opened and migrated; a data folder that cannot be
    // prepared fails as a database failure. In a data folder that can be
    // read but not written, a copy of it in memory (the file only read).
    static DatabaseResult<std::unique_ptr<SQLiteDatabase>> openDefaultDatabase(QStringView fileName);

    // How a store keeps a database opened so: persistent, or for a copy in
    // memory, memory only with (open, unavailable) from the start.
    struct Keeping {
        StorageHealth::Mode mode = StorageHealth::Mode::Persistent;
        std::optional<StorageIssue> initialIssue;
        // For a copy: the folder its file was read from, which cannot be written.
        std::optional<ReadOnlyFolder> readOnlyFolder = std::nullopt;
    };
    static Keeping keeping(const SQLiteDatabase& db);

    // `initialIssue` fails the health from the first moment and is the
    // latched issue (the in-memory fallback passes (open, databaseFailure)).
    // `owner` signals storageHealthChanged().
    template <class Store>
    DatabaseStoreCore(Store& owner, Setup setup, StorageHealth::Mode storageMode,
                      std::optional<StorageIssue> initialIssue)
        : DatabaseStoreCore(owner, [&owner] { Q_EMIT owner.storageHealthChanged(); }, std::move(setup), storageMode,
                            std::move(initialIssue))
    {
    }
    // Runs what is still queued, so those writes reach the file; what they
    // post back finds the store gone and is dropped.
    ~DatabaseStoreCore();

    DatabaseStoreCore(const DatabaseStoreCore&) = delete;
    DatabaseStoreCore& operator=(const DatabaseStoreCore&) = delete;

    SerialQueue& queue() { return *queue_; }

    // ---- main thread ----
    const StorageHealth& storageHealth() const;
    // The health construction found, without a signal.
    void adoptHealth(StorageHealth health) { storageHealth_ = health; }
    // Signals when `change` changed the health.
    void changeHealth(const std::function<void(StorageHealth&)>& change);
    // Waits for everything queued so far and returns the latched issue; the
    // main-thread steps of that work run later.
    std::optional<StorageIssue> flush();

    // Marks the health saving and runs `write` on the queue; a write that
    // fails latches (write, databaseFailure). Back on the main thread, while
    // the owner lives: `committed` when it succeeded, then the health (failed
    // with the latched issue, else saved when no newer write was queued
    // meanwhile), then `settled` with whether it succeeded.
    void enqueueWrite(std::function<bool()> write, std::function<void()> committed = {},
                      std::function<void(bool)> settled = {});

    // ---- on the queue, or in the owner's constructor before anything is queued ----
    // Keeps the first issue for the life of the process; logs every one.
    void latch(const StorageIssue& issue);
    const std::optional<StorageIssue>& latchedIssue() const { return latchedIssue_; }

private:
    DatabaseStoreCore(QObject& owner, std::function<void()> healthChanged, Setup setup,
                      StorageHealth::Mode storageMode, std::optional<StorageIssue> initialIssue);

    void finishWrite(bool succeeded, const std::optional<StorageIssue>& issue, std::uint64_t generation,
                     const std::function<void()>& committed, const std::function<void(bool)>& settled);

    QObject& owner_;
    std::function<void()> healthChanged_;
    Log log_;
    QString subject_;
    StorageHealth storageHealth_;
    // After construction, read and written only on the queue.
    std::optional<StorageIssue> latchedIssue_;
    std::uint64_t writeGeneration_ = 0;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace scrivlet
