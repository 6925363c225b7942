/*
 * Does the disk work for one document: loading or creating it, placing new bytes and keeping a
 * recovery copy. Disk access goes through the replaceable functions of DocumentFileOperations;
 * live() supplies the real ones and words some of their errors as storage issues.
 * DocumentWriterCore remembers the first issue until a recovering success clears it in settle().
 * readOrCreate() and keepRecoveryCopy() latch their own failures, whereas place() only returns its
 * failure, which has to be passed to settle() to be remembered. In memory-only mode, placing and
 * copying succeed without touching the disk.
 */
#include "stores/DocumentStoreWriter.h"

#include "foundation/AppFolders.h"
#include "stores/DocumentFiles.h"

#include <QFile>

#include <cerrno>
#include <utility>

namespace scrivlet {

namespace {

using Error = DocumentFileOperations::Error;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;

// An issue already worded by the file operations passes through unchanged; a plain FileError, such
// as EACCES on "open", becomes read/unreadable.
StorageIssue issueOfDocumentRead(const Error& error)
{
    if (const auto* known = std::get_if<StorageIssueError>(&error)) {
        return known->issue;
    }
    return {Operation::Read, Reason::Unreadable};
}

// What the live read refuses as not being a document at all.
bool isNotADocument(const FileError& error)
{
    return (error.operation == u"open" && error.code == ELOOP) || error.operation == u"stat"
        || (error.operation == u"read" && error.code == EFBIG);
}

} // namespace

DocumentFileOperations DocumentFileOperations::live(LiveWording wording)
{
    DocumentFileOperations files;
    files.read = [wording](const QString& path, qsizetype limit) -> std::expected<std::optional<QByteArray>, Error> {
        auto read = documentfiles::readRegularFile(path, limit);
        if (!read) {
            const FileError& error = read.error();
            // This test has to precede isNotADocument(), which also matches a link (ELOOP on
            // "open"). With the flag set a link is therefore unreadable, without it an invalid
            // format.
            if (wording.unopenableIsUnreadable && error.operation == u"open") {
                return std::unexpected(StorageIssueError{{Operation::Read, Reason::Unreadable}});
            }
            if (isNotADocument(error)) {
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
    files.write = [wording](const QByteArray& bytes, const QString& path) -> std::expected<void, Error> {
        if (auto written = documentfiles::replaceDocumentFile(bytes, path); !written) {
            // replaceDocumentFile() reports "stat" when a folder occupies the path, or when lstat
            // fails with something other than ENOENT.
            if (wording.unreplaceableIsWriteFailed && written.error().operation == u"stat") {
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
    // Only two exact names count as ours: for "/d/x" they are "x" and "x.recovery". They are
    // compared as encoded bytes, and the lambda holds its own copies of them.
    files.tidy = [](const QString& path) {
        const QByteArray document = QFile::encodeName(documentfiles::nameOf(path));
        const QByteArray recovery = QFile::encodeName(documentfiles::nameOf(documentfiles::recoveryPath(path)));
        const auto ours = [document, recovery](QByteArrayView name) { return name == document || name == recovery; };
        return tidyOwnedFiles(documentfiles::folderOf(path), OwnedFiles{.keeps = ours, .replaces = ours});
    };
    files.readOnlyFolder = &appfolders::readOnlyFolder;
    return files;
}

DocumentWriterCore::DocumentWriterCore(QString url, DocumentFileOperations files, StorageHealth::Mode mode,
                                       QString logCategory, QString subject)
    : url_(std::move(url)),
      backupURL_(documentfiles::recoveryPath(url_)),
      files_(std::move(files)),
      mode_(mode),
      log_(std::move(logCategory)),
      subject_(std::move(subject))
{
    // A folder that can only be read turns the writer memory-only but leaves url_ set, so
    // readOrCreate() can still show what the file holds.
    if (!isMemoryOnly() && !url_.isEmpty() && files_.readOnlyFolder) {
        readOnly_ = files_.readOnlyFolder(documentfiles::folderOf(url_));
        if (readOnly_) {
            mode_ = StorageHealth::Mode::MemoryOnly;
        }
    }
}

StorageIssue DocumentWriterCore::issueOfDecode(bool unsupportedVersion)
{
    return {Operation::Read, unsupportedVersion ? Reason::UnsupportedFormat : Reason::InvalidFormat};
}

// Later issues reach the log but never replace the first one.
void DocumentWriterCore::latch(const StorageIssue& issue)
{
    if (!issue_) {
        issue_ = issue;
    }
    log_.error(QStringLiteral("%1 storage issue: %2/%3")
                   .arg(subject_, StorageIssue::rawValue(issue.operation), StorageIssue::rawValue(issue.reason)));
}

// A success alone does not clear an earlier issue: if write 1 fails and write 2 succeeds without
// `recovering`, write 2 still returns the issue of write 1. A failure is latched even while
// recovering.
std::optional<StorageIssue> DocumentWriterCore::settle(const std::optional<StorageIssue>& failure, bool recovering)
{
    if (failure) {
        latch(*failure);
    } else if (recovering) {
        issue_.reset();
    }
    return issue_;
}

std::expected<std::optional<QByteArray>, StorageIssue> DocumentWriterCore::read(qsizetype limit)
{
    auto read = files_.read(url_, limit);
    if (!read) {
        return std::unexpected(issueOfDocumentRead(read.error()));
    }
    return std::move(*read);
}

// Returns the bytes found, or none when nothing was there. None means an empty document has just
// been written, except in a read-only folder, where nothing is created.
std::expected<std::optional<QByteArray>, StorageIssue> DocumentWriterCore::readOrCreate(
    qsizetype limit, const std::optional<QByteArray>& empty)
{
    const auto refuse = [&](const StorageIssue& issue) {
        latch(issue);
        return std::unexpected(issue);
    };
    // Leaves before the tidying and creating below, which would need a writable folder.
    if (readOnly_) {
        auto read = this->read(limit);
        if (!read) {
            return refuse(read.error());
        }
        return std::move(*read);
    }
    // Tidying comes before the read, and its result is only reported, so it does not stop the
    // load.
    if (files_.tidy) {
        files_.tidy(url_).report(log_, subject_);
    }
    auto read = this->read(limit);
    if (!read) {
        return refuse(read.error());
    }
    // This asks whether a file was there, not whether it has content: a file of zero bytes is
    // returned as it is and not written anew.
    if (*read) {
        return std::move(*read);
    }
    const StorageIssue writeFailed{Operation::Write, Reason::WriteFailed};
    if (!files_.createDirectory(documentfiles::folderOf(url_))) {
        return refuse(writeFailed);
    }
    // When the caller has no bytes for an empty document, the first test refuses before *empty is
    // touched.
    if (!empty || !files_.write(*empty, url_)) {
        return refuse(writeFailed);
    }
    return std::optional<QByteArray>();
}

// Exactly one of three things happens: the bytes are committed, the write is skipped as outdated,
// or it fails. Only a commit can carry a failure as well, when the recovery copy could not be
// removed.
DocumentWriterCore::Placement DocumentWriterCore::place(const QByteArray& bytes, bool removesBackup,
                                                        const std::function<bool()>& isCurrent)
{
    const StorageIssue writeFailed{Operation::Write, Reason::WriteFailed};
    if (isMemoryOnly()) {
        return {.committed = true};
    }
    if (!files_.createDirectory(documentfiles::folderOf(url_))) {
        return {.failure = writeFailed};
    }
    // Asked after the folder is made and right before the write, so a write overtaken in the
    // meantime is still dropped. Memory-only mode returns without asking.
    if (!isCurrent()) {
        return {.skipped = true};
    }
    if (!files_.write(bytes, url_)) {
        return {.failure = writeFailed};
    }
    // The new document is already in place here, so the result stays committed and only the
    // leftover copy is reported.
    if (removesBackup && !files_.remove(backupURL_)) {
        return {.committed = true, .failure = writeFailed};
    }
    return {.committed = true};
}

// None means the caller may go on to replace the document. A failure is latched, but a request for
// confirmation is only returned, because it is a question and not a fault.
std::optional<StorageIssue> DocumentWriterCore::keepRecoveryCopy(bool replaceBackup, qsizetype limit,
                                                                 Unreadable unreadable)
{
    if (isMemoryOnly()) {
        return std::nullopt;
    }
    const StorageIssue backupFailed{Operation::Backup, Reason::BackupFailed};
    const StorageIssue confirmationRequired{Operation::Reset, Reason::ConfirmationRequired};
    const auto fail = [&] {
        latch(backupFailed);
        return std::optional(backupFailed);
    };
    const auto original = files_.read(url_, limit);
    // Under Refused, a document that cannot be read ends the attempt before the recovery copy is
    // looked at.
    if (!original && unreadable == Unreadable::Refused) {
        return fail();
    }
    if (original && !*original) {
        // Nothing to keep.
        return std::nullopt;
    }
    const auto existing = files_.read(backupURL_, limit);
    if (unreadable == Unreadable::MovedAside) {
        // A copy that cannot be read may hold what the user wants back.
        if (!replaceBackup && (!existing || *existing)) {
            // Without consent, only a recovery path known to be empty passes; an existing copy and
            // an unreadable one both ask first.
            return confirmationRequired;
        }
        if (!original) {
            // What cannot be read cannot be copied: the item itself becomes
            // the recovery copy, and the document is written anew.
            if (!files_.move(url_, backupURL_)) {
                return fail();
            }
            return std::nullopt;
        }
    }
    // Consent does not help here: a recovery copy that cannot be read gives way only to the move
    // above, not to a written copy.
    if (!existing) {
        return fail();
    }
    if (*existing && !replaceBackup) {
        return confirmationRequired;
    }
    // `original` surely holds bytes by now, since the unreadable and the absent document have both
    // returned above.
    if (!files_.write(**original, backupURL_)) {
        return fail();
    }
    // The copy is read back and compared byte for byte, because the caller may overwrite the only
    // other version next.
    const auto copy = files_.read(backupURL_, limit);
    if (!copy || !*copy || **copy != **original) {
        return fail();
    }
    // A second read of the document catches a change made while it was being copied. If it went
    // from "A" to "B" meanwhile, the copy holds "A", and going on would lose "B".
    const auto again = files_.read(url_, limit);
    if (!again || !*again || **again != **original) {
        return fail();
    }
    return std::nullopt;
}

} // namespace scrivlet
