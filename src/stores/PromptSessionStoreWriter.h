#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/session/PromptSessionEnvelope.h"
#include "stores/DocumentStoreWriter.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The file side of the Workspace session store: everything it does with
// current-session.json and its recovery copy, run on the store's serial queue.
namespace scrivlet {

// Every file access of the session store; a link is refused as not being a
// session file at all, with (read, invalidFormat).
struct SessionFileOperations : DocumentFileOperations {
    static SessionFileOperations live();
};

// A failure whose storage issue the writer reports as it is.
using SessionStoreFailure = StorageIssueError;

// One staged write of the store.
using SessionWrite = DocumentWrite<PromptSessionEnvelope>;

struct SessionWriteOutcome {
    Uuid ticket;
    PromptSessionEnvelope envelope;  // as encoded (possibly pruned to the bound), else as given
    bool committed = false;  // the file holds the envelope (memory only: accepted); also after a failed backup removal
    std::optional<StorageIssue> issue = {};  // the latched issue; a refused reset's own issue; none when skipped

    bool operator==(const SessionWriteOutcome&) const = default;
};

// Loads, writes and resets current-session.json on the store's queue. A write
// is wanted only while its generation is the one the store admitted last. The
// first storage issue is kept and reported with every later outcome until an
// accepted load or a successful recovering write; every issue is logged.
class SessionWriter {
public:
    static constexpr qsizetype kReadLimit = PromptSessionEnvelope::kMaximumBytes;

    struct Load {
        PromptSessionEnvelope envelope;
        bool isProtected = false;  // the file was refused and must not be overwritten
        std::optional<StorageIssue> issue = {};
    };

    SessionWriter(QString url, SessionFileOperations files, StorageHealth::Mode mode, const Clock& clock);

    const QString& url() const { return core_.url(); }
    const QString& backupURL() const { return core_.backupURL(); }
    const std::optional<FileError>& readOnly() const { return core_.readOnly(); }

    // On the queue. No file: the folder and an empty envelope are created.
    // An accepted file has its running results marked interrupted (in the
    // returned value only). A refused one comes back as the empty envelope,
    // protected, with the latched issue.
    Load load();
    // On the queue. Skipped (not committed, no issue, lastOutcome untouched)
    // while its generation is not the admitted one.
    SessionWriteOutcome write(const SessionWrite& write, bool recovering);
    // On the queue. Copies the current file to the recovery copy, verifies
    // the copy and that the file is unchanged, then writes as a recovering
    // write. An existing copy without `replaceBackup` asks for confirmation.
    SessionWriteOutcome reset(const SessionWrite& write, bool replaceBackup);

    // On the main thread: the generation the store handed over (or wrote at
    // once) last; a write of any other is overtaken.
    void admit(std::uint64_t generation) { admitted_.admit(generation); }
    bool isCurrent(std::uint64_t generation) const { return admitted_.is(generation); }

    // On the queue.
    const std::optional<SessionWriteOutcome>& lastOutcome() const { return lastOutcome_; }
    // Keeps the first issue and logs every one.
    void latch(const StorageIssue& issue) { core_.latch(issue); }

private:
    DocumentWriterCore core_;
    const Clock& clock_;
    AdmittedWrite<std::uint64_t> admitted_;
    std::optional<SessionWriteOutcome> lastOutcome_;
};

} // namespace scrivlet
