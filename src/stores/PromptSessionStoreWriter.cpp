#include "stores/PromptSessionStoreWriter.h"

#include "stores/DocumentFiles.h"

#include <cerrno>
#include <utility>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Error = SessionFileOperations::Error;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

const Log& sessionWriterLog()
{
    static const Log log(QStringLiteral("PromptSessionStore"));
    return log;
}

// What the live read refuses as not being a session file at all.
bool isNotADocument(const FileError& error)
{
    return (error.operation == u"open" && error.code == ELOOP) || error.operation == u"stat"
        || (error.operation == u"read" && error.code == EFBIG);
}

StorageIssue issueOfRead(const Error& error)
{
    if (const auto* known = std::get_if<StorageIssueError>(&error)) {
        return known->issue;
    }
    return {Operation::Read, Reason::Unreadable};
}

StorageIssue issueOfDecode(const SessionDecodeError& error)
{
    if (std::holds_alternative<SessionEnvelopeIssue>(error)) {
        return {Operation::Read, Reason::UnsupportedFormat};
    }
    return {Operation::Read, Reason::InvalidFormat};
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

SessionFileOperations SessionFileOperations::live()
{
    SessionFileOperations files;
    files.read = [](const QString& path, qsizetype limit) -> std::expected<std::optional<QByteArray>, Error> {
        auto read = documentfiles::readRegularFile(path, limit);
        if (!read) {
            if (isNotADocument(read.error())) {
                return std::unexpected(StorageIssueError{{Operation::Read, Reason::InvalidFormat}});
            }
            return std::unexpected(read.error());
        }
        return std::move(*read);
    };
    files.createDirectory = [](const QString& folder) -> std::expected<void, Error> {
        if (auto made = documentfiles::createFolder(folder); !made) {
            return std::unexpected(made.error());
        }
        return {};
    };
    files.write = [](const QByteArray& bytes, const QString& path) -> std::expected<void, Error> {
        if (auto written = documentfiles::replaceDocumentFile(bytes, path); !written) {
            return std::unexpected(written.error());
        }
        return {};
    };
    files.remove = [](const QString& path) -> std::expected<void, Error> {
        if (auto removed = documentfiles::removeFile(path); !removed) {
            return std::unexpected(removed.error());
        }
        return {};
    };
    return files;
}

SessionWriter::SessionWriter(QString url, SessionFileOperations files, StorageHealth::Mode mode, const Clock& clock)
    : url_(std::move(url)),
      backupURL_(documentfiles::recoveryPath(url_)),
      files_(std::move(files)),
      mode_(mode),
      clock_(clock)
{
}

void SessionWriter::admit(std::uint64_t generation)
{
    std::lock_guard guard(lock_);
    admittedGeneration_ = generation;
}

bool SessionWriter::isCurrent(std::uint64_t generation) const
{
    std::lock_guard guard(lock_);
    return admittedGeneration_ == generation;
}

void SessionWriter::latch(const StorageIssue& issue)
{
    if (!issue_) {
        issue_ = issue;
    }
    sessionWriterLog().error(QStringLiteral("Session storage issue: %1/%2")
                       .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

SessionWriter::Load SessionWriter::load()
{
    const PromptSessionEnvelope empty;
    if (mode_ == StorageHealth::Mode::MemoryOnly) {
        return {empty, false, std::nullopt};
    }
    const auto refuse = [&](const StorageIssue& issue) {
        latch(issue);
        return Load{empty, true, issue_};
    };
    const auto read = files_.read(url_, kReadLimit);
    if (!read) {
        return refuse(issueOfRead(read.error()));
    }
    PromptSessionEnvelope envelope;
    if (!*read) {
        const StorageIssue writeFailed{Operation::Write, Reason::WriteFailed};
        if (!files_.createDirectory(documentfiles::folderOf(url_))) {
            return refuse(writeFailed);
        }
        const auto bytes = empty.boundedData();
        if (!bytes || !files_.write(bytes->data, url_)) {
            return refuse(writeFailed);
        }
        envelope = empty;
    } else {
        auto decoded = PromptSessionEnvelope::decode(**read);
        if (!decoded) {
            return refuse(issueOfDecode(decoded.error()));
        }
        envelope = std::move(*decoded);
    }
    // Requests that were running when the file was written will never finish.
    if (envelope.session) {
        envelope.session->interruptRunning(clock_.now());
    }
    issue_.reset();
    return {std::move(envelope), false, std::nullopt};
}

SessionWriteOutcome SessionWriter::write(const SessionWrite& write, bool recovering)
{
    const std::uint64_t generation = write.envelope.generation;
    const auto skipped = [&](const PromptSessionEnvelope& envelope) {
        return SessionWriteOutcome{write.ticket, envelope, false, std::nullopt};
    };
    if (!isCurrent(generation)) {
        return skipped(write.envelope);
    }
    PromptSessionEnvelope reported = write.envelope;
    bool committed = false;
    std::optional<Reason> failure;
    auto bounded = write.envelope.boundedData();
    if (!bounded) {
        failure = std::holds_alternative<SessionInputIssue>(bounded.error()) ? Reason::UnrepresentableValue
                                                                             : Reason::WriteFailed;
    } else {
        reported = bounded->envelope;
        if (!isCurrent(generation)) {
            return skipped(reported);
        }
        if (mode_ == StorageHealth::Mode::MemoryOnly) {
            committed = true;
        } else if (!files_.createDirectory(documentfiles::folderOf(url_))) {
            failure = Reason::WriteFailed;
        } else if (!isCurrent(generation)) {
            return skipped(reported);
        } else if (!files_.write(bounded->data, url_)) {
            failure = Reason::WriteFailed;
        } else {
            committed = true;
            if (write.removesBackup && !files_.remove(backupURL_)) {
                failure = Reason::WriteFailed;
            }
        }
    }
    if (failure) {
        latch({Operation::Write, *failure});
    } else if (recovering) {
        issue_.reset();
    }
    lastOutcome_ = SessionWriteOutcome{write.ticket, std::move(reported), committed, issue_};
    return *lastOutcome_;
}

SessionWriteOutcome SessionWriter::reset(const SessionWrite& write, bool replaceBackup)
{
    if (mode_ == StorageHealth::Mode::MemoryOnly) {
        return this->write(write, true);
    }
    const StorageIssue backupFailed{Operation::Backup, Reason::BackupFailed};
    const auto fail = [&] {
        latch(backupFailed);
        return SessionWriteOutcome{write.ticket, write.envelope, false, backupFailed};
    };
    const auto original = files_.read(url_, kReadLimit);
    if (!original) {
        return fail();
    }
    if (!*original) {
        // Nothing to keep.
        return this->write(write, true);
    }
    const auto existing = files_.read(backupURL_, kReadLimit);
    if (!existing) {
        return fail();
    }
    if (*existing && !replaceBackup) {
        return SessionWriteOutcome{write.ticket, write.envelope, false,
                                   StorageIssue{Operation::Reset, Reason::ConfirmationRequired}};
    }
    if (!files_.write(**original, backupURL_)) {
        return fail();
    }
    const auto copy = files_.read(backupURL_, kReadLimit);
    if (!copy || !*copy || **copy != **original) {
        return fail();
    }
    const auto again = files_.read(url_, kReadLimit);
    if (!again || !*again || **again != **original) {
        return fail();
    }
    return this->write(write, true);
}

} // namespace scrivlet
