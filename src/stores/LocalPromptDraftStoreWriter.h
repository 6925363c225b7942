#pragma once

#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/session/LocalPromptDraft.h"
#include "stores/DocumentStoreWriter.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// The file side of the local draft store: everything it does with
// local-prompt-draft.json and its recovery copy, run on the store's queue.
namespace scrivlet {

// Every file access of the local draft store; any item that cannot be opened,
// a link included, fails with (read, unreadable), and a folder in the way of
// a write with (write, writeFailed).
struct DraftFileOperations : DocumentFileOperations {
    static DraftFileOperations live();
};

// A failure whose storage issue the writer reports as it is.
using DraftStorageFailure = StorageIssueError;

using DraftWrite = DocumentWrite<LocalPromptDraftEnvelope>;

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

    const QString& url() const { return core_.url(); }
    const QString& backupURL() const { return core_.backupURL(); }
    const std::optional<FileError>& readOnly() const { return core_.readOnly(); }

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
    void admit(const Uuid& ticket) { admitted_.admit(ticket); }

    // On the queue.
    const std::optional<DraftWriteOutcome>& lastOutcome() const { return lastOutcome_; }

private:
    DocumentWriterCore core_;
    AdmittedWrite<Uuid> admitted_{Uuid::generate()};
    std::optional<DraftWriteOutcome> lastOutcome_;
};

} // namespace scrivlet
