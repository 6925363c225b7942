#pragma once

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/session/LocalPromptDraft.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

// The file side of the local draft store: everything it does with
// local-prompt-draft.json and its recovery copy, run on the store's queue.
namespace scrivlet {

// Every file access of the local draft store. A failure is either the error
// of the step that failed or the exact storage issue the step already knows.
struct DraftFileOperations {
    using Error = std::variant<FileError, StorageIssueError>;

    // The whole file within the byte limit, or none when nothing is there. An
    // item that cannot be opened, a link included, fails with (read,
    // unreadable); a folder or other non-regular item, or a file over the
    // limit, with (read, invalidFormat).
    std::function<std::expected<std::optional<QByteArray>, Error>(const QString& path, qsizetype limit)> read;
    // The folder and any missing parents (0700).
    std::function<std::expected<void, Error>(const QString& folder)> createDirectory;
    // Atomic replacement of the file (0600). A link or other item that is not
    // a folder is replaced, never written through; a folder fails with
    // (write, writeFailed) and stays.
    std::function<std::expected<void, Error>(const QByteArray& bytes, const QString& path)> write;
    // Removes the file; a missing one counts as removed.
    std::function<std::expected<void, Error>(const QString& path)> remove;
    // Moves the item at `from`, whatever it is, to `to` (replacing what is
    // there), without reading it.
    std::function<std::expected<void, Error>(const QString& from, const QString& to)> move;

    static DraftFileOperations live();
};

// A failure whose storage issue the writer reports as it is.
using DraftStorageFailure = StorageIssueError;

struct DraftWrite {
    Uuid ticket;  // only the write with the admitted ticket may still reach the disk
    LocalPromptDraftEnvelope envelope;
    bool removesBackup = false;  // a committed write also deletes the recovery copy

    bool operator==(const DraftWrite&) const = default;
};

struct DraftWriteOutcome {
    Uuid ticket;
    bool committed = false;  // the file holds the envelope, or the store keeps no file
    std::optional<StorageIssue> issue = {};  // the latched issue; a refused reset's own; none when skipped
    std::optional<StorageIssue> attemptIssue = {};  // the failure of this very attempt

    bool operator==(const DraftWriteOutcome&) const = default;
};

// Loads, writes and resets local-prompt-draft.json on the store's queue. A
// write is wanted only while its ticket is the one the store admitted last.
// The first storage issue is kept and reported with every later outcome until
// a committed recovering write; every issue is logged.
class LocalDraftWriter {
public:
    static constexpr qsizetype kReadLimit = LocalPromptDraftEnvelope::kMaximumBytes;

    struct Load {
        LocalPromptDraftEnvelope envelope;
        std::optional<StorageIssue> issue = {};  // the file was refused
    };

    LocalDraftWriter(QString url, DraftFileOperations files, StorageHealth::Mode mode);

    const QString& url() const { return url_; }
    const QString& backupURL() const { return backupURL_; }

    // On the queue. No file: the folder and an empty envelope are created.
    // A refused file comes back as the empty envelope with its issue, latched.
    Load load();
    // On the queue. Reads the file again without latching anything; a
    // failure is the issue load() would report.
    std::expected<LocalPromptDraftEnvelope, StorageIssue> readEnvelope();
    // On the queue. Skipped (not committed, no issue, lastOutcome untouched)
    // while its ticket is not the admitted one.
    DraftWriteOutcome write(const DraftWrite& write, bool recovering);
    // On the queue. Copies the current file to the recovery copy, verifies
    // both, then writes as a recovering write. A file that cannot be read (a
    // link, too large, unreadable) is moved to the recovery copy whole
    // instead, so the reset always recovers and nothing it held is lost. An
    // existing (or unreadable) copy without `replaceBackup` asks for
    // confirmation.
    DraftWriteOutcome reset(const DraftWrite& write, bool replaceBackup);

    // On the main thread: the ticket of the write the store staged last.
    void admit(const Uuid& ticket);

    // On the queue.
    const std::optional<DraftWriteOutcome>& lastOutcome() const { return lastOutcome_; }

private:
    bool isCurrent(const Uuid& ticket) const;
    void latch(const StorageIssue& issue);

    QString url_;
    QString backupURL_;
    DraftFileOperations files_;
    StorageHealth::Mode mode_;
    mutable std::mutex lock_;
    Uuid ticket_;  // guarded by lock_
    std::optional<StorageIssue> issue_;
    std::optional<DraftWriteOutcome> lastOutcome_;
};

} // namespace scrivlet
