/*
 * Runs a store's writes one after another on a serial queue and reports their outcome on the main
 * thread. enqueueWrite() marks the health as saving, the queue runs the write and latches the
 * first failure, and finishWrite() then updates the health and calls the store back. Once the
 * queue runs, latchedIssue_ is used on the queue, and the main thread gets copies of it;
 * storageHealth_ stays on the main thread. The static functions come before that: they find the
 * database file and choose between opening it and working on a copy in memory.
 */
#include "stores/DatabaseStoreCore.h"

#include "foundation/AppFolders.h"
#include "foundation/MainThread.h"

#include <QFileInfo>
#include <QPointer>

#include <cerrno>

namespace scrivlet {

std::expected<QString, FileError> DatabaseStoreCore::defaultDatabaseURL(QStringView fileName)
{
    auto folder = appfolders::dataFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return *folder + QLatin1Char('/') + fileName.toString();
}

DatabaseResult<std::unique_ptr<SQLiteDatabase>> DatabaseStoreCore::openDefaultDatabase(QStringView fileName)
{
    const auto url = defaultDatabaseURL(fileName);
    if (!url) {
        return databaseFailure(url.error());
    }
    // A data folder that cannot be written gets a copy in memory, which keeping() later reports as
    // MemoryOnly.
    if (appfolders::dataFolderReadOnly()) {
        return SQLiteDatabase::openCopyInMemory(*url);
    }
    return SQLiteDatabase::open(*url);
}

DatabaseStoreCore::Keeping DatabaseStoreCore::keeping(const SQLiteDatabase& db)
{
    if (!db.isCopyInMemory()) {
        return {};
    }
    // A copy is made only of a file whose folder cannot be written; asked
    // again, the folder tells why (its mode when it says nothing now).
    const QString folder = QFileInfo(*db.copiedFrom()).path();
    const FileError why = appfolders::readOnlyFolder(folder).value_or(FileError{EACCES, QStringLiteral("access")});
    return {StorageHealth::Mode::MemoryOnly, StorageIssue{StorageIssue::Operation::Open, StorageIssue::Reason::Unavailable},
            ReadOnlyFolder::from(folder, why)};
}

// An initial issue goes into both the health and the latch. Because finishWrite() looks at the
// latch, a store that starts out failed stays failed even when later writes succeed.
DatabaseStoreCore::DatabaseStoreCore(QObject& owner, std::function<void()> healthChanged, Setup setup,
                                     StorageHealth::Mode storageMode, std::optional<StorageIssue> initialIssue)
    : owner_(owner),
      healthChanged_(std::move(healthChanged)),
      log_(std::move(setup.logCategory)),
      subject_(std::move(setup.subject)),
      storageHealth_(storageMode,
                     initialIssue ? StorageHealth::State::failed(*initialIssue) : StorageHealth::State::saved()),
      latchedIssue_(initialIssue),
      queue_(std::make_unique<SerialQueue>(setup.queueLabel))
{
    requireMainThread();
}

DatabaseStoreCore::~DatabaseStoreCore()
{
    // Queued jobs use latchedIssue_, log_ and subject_, so the queue is destroyed first, while
    // these members still exist.
    queue_.reset();
}

const StorageHealth& DatabaseStoreCore::storageHealth() const
{
    requireMainThread();
    return storageHealth_;
}

void DatabaseStoreCore::changeHealth(const std::function<void(StorageHealth&)>& change)
{
    // The copy lets the owner be told only of a real change; a `change` that leaves the health
    // equal calls nothing.
    const StorageHealth before = storageHealth_;
    change(storageHealth_);
    if (storageHealth_ != before) {
        healthChanged_();
    }
}

std::optional<StorageIssue> DatabaseStoreCore::flush()
{
    requireMainThread();
    // Runs on the queue behind the writes already there, so the answer includes their failures and
    // needs no lock. The main thread is blocked meanwhile, so their finishWrite() calls come later
    // and storageHealth() may still say saving on return.
    return queue_->sync([this] { return latchedIssue_; });
}

void DatabaseStoreCore::enqueueWrite(std::function<bool()> write, std::function<void()> committed,
                                     std::function<void(bool)> settled)
{
    // Lets finishWrite() recognise the newest write. With writes 1 and 2 queued, the end of 1
    // finds the counter at 2 and leaves the health at saving; the end of 2 matches and shows
    // saved.
    const std::uint64_t generation = ++writeGeneration_;
    changeHealth([](StorageHealth& health) { health.beginSaving(); });
    queue_->async([this, owner = QPointer<QObject>(&owner_), generation, write = std::move(write),
                   committed = std::move(committed), settled = std::move(settled)]() mutable {
        const bool succeeded = write();
        if (!succeeded) {
            latch({StorageIssue::Operation::Write, StorageIssue::Reason::DatabaseFailure});
        }
        // The issue is copied while still on the queue, so the main thread does not read
        // latchedIssue_ while a later write may be setting it.
        postToMainThread([this, owner = std::move(owner), succeeded, issue = latchedIssue_, generation,
                          committed = std::move(committed), settled = std::move(settled)] {
            // The owner outlives its core: while it lives, so does this.
            if (owner) {
                finishWrite(succeeded, issue, generation, committed, settled);
            }
        });
    });
}

void DatabaseStoreCore::finishWrite(bool succeeded, const std::optional<StorageIssue>& issue,
                                    std::uint64_t generation, const std::function<void()>& committed,
                                    const std::function<void(bool)>& settled)
{
    if (succeeded && committed) {
        committed();
    }
    // The issue is the latched one, not necessarily this write's. If write 1 fails and write 2
    // succeeds, write 2 still runs `committed` and gets settled(true), but the health keeps
    // reporting the failure of write 1.
    if (issue) {
        changeHealth([&](StorageHealth& health) { health.fail(*issue); });
    } else if (generation == writeGeneration_) {
        // An older write's success must not show saved while a newer one runs.
        changeHealth([](StorageHealth& health) { health.didSave(); });
    }
    if (settled) {
        settled(succeeded);
    }
}

void DatabaseStoreCore::latch(const StorageIssue& issue)
{
    // The first issue stays for the life of the core; later ones are only logged.
    if (!latchedIssue_) {
        latchedIssue_ = issue;
    }
    log_.error(QStringLiteral("%1 storage issue: %2/%3")
                   .arg(subject_, StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

} // namespace scrivlet
