#include "stores/LocalPromptDraftStoreWriter.h"

#include "stores/DocumentFiles.h"

#include <cerrno>
#include <utility>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Error = DraftFileOperations::Error;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

const Log& draftWriterLog()
{
    static const Log log(QStringLiteral("LocalPromptDraftStore"));
    return log;
}

StorageIssue draftReadIssue(const Error& error)
{
    if (const auto* known = std::get_if<StorageIssueError>(&error)) {
        return known->issue;
    }
    return {Operation::Read, Reason::Unreadable};
}

StorageIssue draftDecodeIssue(const LocalPromptDraftCodingError& error)
{
    if (const auto* issue = std::get_if<LocalPromptDraftIssue>(&error);
        issue && *issue == LocalPromptDraftIssue::UnsupportedVersion) {
        return {Operation::Read, Reason::UnsupportedFormat};
    }
    // Not JSON, not decodable, or a draft or source that breaks its rules.
    return {Operation::Read, Reason::InvalidFormat};
}

// The draft's own rules, the library's rules for its source, or the bound:
// the value cannot be stored. Anything else is a failure of the write itself.
Reason reasonOfEncode(const LocalPromptDraftCodingError& error)
{
    return std::holds_alternative<DocumentCodingError>(error) ? Reason::WriteFailed : Reason::UnrepresentableValue;
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

DraftFileOperations DraftFileOperations::live()
{
    DraftFileOperations files;
    files.read = [](const QString& path, qsizetype limit) -> std::expected<std::optional<QByteArray>, Error> {
        auto read = documentfiles::readRegularFile(path, limit);
        if (!read) {
            const FileError& error = read.error();
            if (error.operation == u"open") {
                return std::unexpected(StorageIssueError{{Operation::Read, Reason::Unreadable}});
            }
            if (error.operation == u"stat" || (error.operation == u"read" && error.code == EFBIG)) {
                return std::unexpected(StorageIssueError{{Operation::Read, Reason::InvalidFormat}});
            }
            return std::unexpected(error);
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
            if (written.error().operation == u"stat") {
                return std::unexpected(StorageIssueError{{Operation::Write, Reason::WriteFailed}});
            }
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
    files.move = [](const QString& from, const QString& to) -> std::expected<void, Error> {
        if (auto moved = documentfiles::moveItem(from, to); !moved) {
            return std::unexpected(moved.error());
        }
        return {};
    };
    return files;
}

LocalDraftWriter::LocalDraftWriter(QString url, DraftFileOperations files, StorageHealth::Mode mode)
    : url_(std::move(url)),
      backupURL_(documentfiles::recoveryPath(url_)),
      files_(std::move(files)),
      mode_(mode),
      ticket_(Uuid::generate())
{
}

void LocalDraftWriter::admit(const Uuid& ticket)
{
    std::lock_guard guard(lock_);
    ticket_ = ticket;
}

bool LocalDraftWriter::isCurrent(const Uuid& ticket) const
{
    std::lock_guard guard(lock_);
    return ticket_ == ticket;
}

void LocalDraftWriter::latch(const StorageIssue& issue)
{
    if (!issue_) {
        issue_ = issue;
    }
    draftWriterLog().error(QStringLiteral("Local draft storage issue: %1/%2")
                       .arg(StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

LocalDraftWriter::Load LocalDraftWriter::load()
{
    const LocalPromptDraftEnvelope empty;
    if (mode_ == StorageHealth::Mode::MemoryOnly) {
        return {empty, std::nullopt};
    }
    const auto refuse = [&](const StorageIssue& issue) {
        latch(issue);
        return Load{empty, issue};
    };
    const auto read = files_.read(url_, kReadLimit);
    if (!read) {
        return refuse(draftReadIssue(read.error()));
    }
    if (*read) {
        auto decoded = LocalPromptDraftEnvelope::decode(**read);
        if (!decoded) {
            return refuse(draftDecodeIssue(decoded.error()));
        }
        return {std::move(*decoded), std::nullopt};
    }
    const StorageIssue writeFailed{Operation::Write, Reason::WriteFailed};
    if (!files_.createDirectory(documentfiles::folderOf(url_))) {
        return refuse(writeFailed);
    }
    const auto bytes = empty.boundedData();
    if (!bytes || !files_.write(*bytes, url_)) {
        return refuse(writeFailed);
    }
    return {empty, std::nullopt};
}

std::expected<LocalPromptDraftEnvelope, StorageIssue> LocalDraftWriter::readEnvelope()
{
    if (mode_ == StorageHealth::Mode::MemoryOnly) {
        return LocalPromptDraftEnvelope();
    }
    const auto read = files_.read(url_, kReadLimit);
    if (!read) {
        return std::unexpected(draftReadIssue(read.error()));
    }
    if (!*read) {
        return LocalPromptDraftEnvelope();
    }
    auto decoded = LocalPromptDraftEnvelope::decode(**read);
    if (!decoded) {
        return std::unexpected(draftDecodeIssue(decoded.error()));
    }
    return std::move(*decoded);
}

DraftWriteOutcome LocalDraftWriter::write(const DraftWrite& write, bool recovering)
{
    const DraftWriteOutcome skipped{write.ticket, false, std::nullopt, std::nullopt};
    if (!isCurrent(write.ticket)) {
        return skipped;
    }
    bool committed = false;
    std::optional<StorageIssue> attempt;
    const auto bytes = write.envelope.boundedData();
    if (!bytes) {
        attempt = StorageIssue{Operation::Write, reasonOfEncode(bytes.error())};
    } else if (mode_ == StorageHealth::Mode::MemoryOnly) {
        committed = true;
    } else if (!files_.createDirectory(documentfiles::folderOf(url_))) {
        attempt = StorageIssue{Operation::Write, Reason::WriteFailed};
    } else if (!isCurrent(write.ticket)) {
        return skipped;
    } else if (!files_.write(*bytes, url_)) {
        attempt = StorageIssue{Operation::Write, Reason::WriteFailed};
    } else {
        committed = true;
        if (write.removesBackup && !files_.remove(backupURL_)) {
            attempt = StorageIssue{Operation::Write, Reason::WriteFailed};
        }
    }
    if (attempt) {
        latch(*attempt);
    } else if (recovering) {
        issue_.reset();
    }
    lastOutcome_ = DraftWriteOutcome{write.ticket, committed, issue_, attempt};
    return *lastOutcome_;
}

DraftWriteOutcome LocalDraftWriter::reset(const DraftWrite& write, bool replaceBackup)
{
    if (mode_ == StorageHealth::Mode::MemoryOnly) {
        return this->write(write, true);
    }
    const StorageIssue backupFailed{Operation::Backup, Reason::BackupFailed};
    const auto fail = [&] {
        latch(backupFailed);
        return DraftWriteOutcome{write.ticket, false, backupFailed, std::nullopt};
    };
    const auto original = files_.read(url_, kReadLimit);
    if (original && !*original) {
        // Nothing to keep.
        return this->write(write, true);
    }
    const auto existing = files_.read(backupURL_, kReadLimit);
    if (!replaceBackup && (!existing || *existing)) {
        return DraftWriteOutcome{write.ticket, false, StorageIssue{Operation::Reset, Reason::ConfirmationRequired},
                                 std::nullopt};
    }
    if (!original) {
        // What cannot be read cannot be copied: the item itself becomes the
        // recovery copy, and the document is written anew.
        if (!files_.move(url_, backupURL_)) {
            return fail();
        }
        return this->write(write, true);
    }
    if (!existing) {
        return fail();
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
