/*
 * Turns the disk steps of a document into std::expected results, with a failed system call
 * reported as a FileError that names the call. Absence is a normal outcome for reading and
 * removing, while renaming a missing item fails. The path helpers work on the text alone and never
 * touch the disk.
 */
#include "stores/DocumentFiles.h"

#include "foundation/AppFolders.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet::documentfiles {

namespace {

// The default argument reads errno at the call, before the body can change it, so call this
// directly after the failed system call.
std::unexpected<FileError> failure(const char* operation, int code = errno)
{
    return std::unexpected(FileError{code, QString::fromLatin1(operation)});
}

} // namespace

std::expected<std::optional<QByteArray>, FileError> readRegularFile(const QString& path, qsizetype limit)
{
    auto read = readFile(path, limit, ReadOptions{.follow = FollowLinks::No, .regularFileOnly = true});
    if (!read) {
        if (isNothingAtPath(read.error())) {
            return std::optional<QByteArray>();
        }
        return std::unexpected(read.error());
    }
    return std::optional<QByteArray>(std::move(*read));
}

std::expected<void, FileError> createFolder(const QString& path)
{
    return appfolders::makePrivateFolders(path);
}

std::expected<void, FileError> replaceDocumentFile(const QByteArray& bytes, const QString& path)
{
    struct stat status {};
    // lstat looks at the link itself, so a link to a folder does not count as a folder here.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return failure("stat", EEXIST);
        }
    } else if (errno != ENOENT) {
        return failure("stat");
    }
    return writeFileAtomically(path, bytes, 0600);
}

std::expected<void, FileError> moveItem(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        return failure("rename");
    }
    return {};
}

std::expected<void, FileError> removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return failure("unlink");
    }
    return {};
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.section(u'/', -1);
}

QString recoveryPath(const QString& path)
{
    return path + QStringLiteral(".recovery");
}

} // namespace scrivlet::documentfiles
