#pragma once

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

// The file side shared by the Workspace session and local draft stores: the
// steps on a document and its recovery copy, run on the store's serial queue.
// Each store's writer adds only its envelope's coding and its own rules.
namespace scrivlet {

// Every file access of a document store. A failure is either the error of the
// step that failed or the exact storage issue the step already knows.
struct DocumentFileOperations {
    using Error = std::variant<FileError, StorageIssueError>;

    // The whole file within the byte limit, or none when nothing is there. A
    // folder or other non-regular item, or a file over the limit, fails with
    // (read, invalidFormat); a link as the store's live wording says.
    std::function<std::expected<std::optional<QByteArray>, Error>(const QString& path, qsizetype limit)> read;
    // The folder and any missing parents (0700).
    std::function<std::expected<void, Error>(const QString& folder)> createDirectory;
    // Atomic replacement of the file (0600). A link or other item that is not
    // a folder is replaced, never written through; a folder stays.
    std::function<std::expected<void, Error>(const QByteArray& bytes, const QString& path)> write;
    // Removes the file; a missing one counts as removed.
    std::function<std::expected<void, Error>(const QString& path)> remove;
    // Moves the item at `from`, whatever it is, to `to` (replacing what is
    // there), without reading it.
    std::function<std::expected<void, Error>(const QString& from, const QString& to)> move;
    // When the store opens: removes what interrupted writes of the document
    // and of its recovery copy left in their folder, and narrows both to
    // 0600 (tidyOwnedFiles). None: nothing to tidy.
    std::function<FolderTidying(const QString& path)> tidy;
    // Why the document's folder can be read but not written
    // (appfolders::readOnlyFolder): the file is then read and shown, and
    // nothing is written there. None: it can be written.
    std::function<std::optional<FileError>(const QString& folder)> readOnlyFolder;

    // How a store's live steps word the failures it reports as its own issues.
    struct LiveWording {
        // Any item that cannot be opened fails with (read, unreadable);
        // otherwise only a link is refused, with (read, invalidFormat).
        bool unopenableIsUnreadable = false;
        // A write that cannot look at what is in its way, or finds a folder
        // there, fails with (write, writeFailed).
        bool unreplaceableIsWriteFailed = false;
    };
    static DocumentFileOperations live(LiveWording wording);
};

// One staged write of a store.
template <class Envelope>
struct DocumentWrite {
    Uuid ticket;  // the store adopts an outcome only while this is its latest ticket
    Envelope envelope;
    bool removesBackup = false;  // a committed write also deletes the recovery copy

    bool operator==(const DocumentWrite&) const = default;
};

// The key of the write a store admitted last: only that write may still reach
// the disk. Set on the main thread, read on the queue.
template <class Key>
class AdmittedWrite {
public:
    explicit AdmittedWrite(Key key = {}) : key_(std::move(key)) {}

    void admit(const Key& key)
    {
        std::lock_guard guard(lock_);
        key_ = key;
    }
    bool is(const Key& key) const
    {
        std::lock_guard guard(lock_);
        return key_ == key;
    }

private:
    mutable std::mutex lock_;
    Key key_;
};

// Loads, places and keeps a recovery copy of one document, and latches its
// storage issues: the first issue is kept and reported with every later
// outcome until the writer lifts it; every issue is logged.
class DocumentWriterCore {
public:
    // What a file that cannot be read becomes in a reset.
    enum class Unreadable {
        Refused,        // the reset fails: nothing is copied
        MovedAside,     // the item itself becomes the recovery copy
    };

    // `subject` starts the logged issue, e.g. "Session".
    DocumentWriterCore(QString url, DocumentFileOperations files, StorageHealth::Mode mode, QString logCategory,
                       QString subject);

    const QString& url() const { return url_; }
    const QString& backupURL() const { return backupURL_; }
    bool isMemoryOnly() const { return mode_ == StorageHealth::Mode::MemoryOnly; }
    // Why its folder can be read but not written: the store then works in
    // memory from what the file holds, and nothing else is asked of the disk.
    const std::optional<FileError>& readOnly() const { return readOnly_; }
    // Whether load reads the file: not in memory, unless read only.
    bool readsFile() const { return !isMemoryOnly() || readOnly_; }

    // The file within `limit`, none when nothing is there; nothing latched.
    std::expected<std::optional<QByteArray>, StorageIssue> read(qsizetype limit);
    // As read(), after tidying the folder, and a missing file is created
    // holding `empty` (none: it could not be encoded); in a read-only folder
    // only read. A failure is latched and returned.
    std::expected<std::optional<QByteArray>, StorageIssue> readOrCreate(qsizetype limit,
                                                                        const std::optional<QByteArray>& empty);

    struct Placement {
        bool skipped = false;    // a newer write was admitted meanwhile
        bool committed = false;  // the file holds the bytes (memory only: accepted), also after a failed backup removal
        std::optional<StorageIssue> failure = {};
    };
    // The folder, then the file, then (`removesBackup`) the recovery copy
    // goes. `isCurrent` is asked again just before the file is replaced.
    Placement place(const QByteArray& bytes, bool removesBackup, const std::function<bool()>& isCurrent);

    // Before a reset's recovering write: copies the current file to the
    // recovery copy and verifies the copy and that the file is unchanged.
    // None: go on and write. Otherwise the reset's issue: (reset,
    // confirmationRequired) when an existing copy may not be replaced, else
    // (backup, backupFailed), latched.
    std::optional<StorageIssue> keepRecoveryCopy(bool replaceBackup, qsizetype limit, Unreadable unreadable);

    // What a file that does not decode is: unsupportedFormat when it is of a
    // version this build does not know, else invalidFormat.
    static StorageIssue issueOfDecode(bool unsupportedVersion);

    // Keeps the first issue and logs every one.
    void latch(const StorageIssue& issue);
    void unlatch() { issue_.reset(); }
    const std::optional<StorageIssue>& latched() const { return issue_; }
    // After an attempt: its failure latched, or a recovering success lifting
    // the latch. The latched issue afterwards.
    std::optional<StorageIssue> settle(const std::optional<StorageIssue>& failure, bool recovering);

private:
    QString url_;
    QString backupURL_;
    DocumentFileOperations files_;
    StorageHealth::Mode mode_;
    std::optional<FileError> readOnly_;
    Log log_;
    QString subject_;
    std::optional<StorageIssue> issue_;
};

} // namespace scrivlet
