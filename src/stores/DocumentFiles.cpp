#include "stores/DocumentFiles.h"

#include "foundation/AppFolders.h"
#include "foundation/Descriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet::documentfiles {

namespace {

std::unexpected<FileError> failure(const char* operation, int code = errno)
{
    return std::unexpected(FileError{code, QString::fromLatin1(operation)});
}

} // namespace

std::expected<std::optional<QByteArray>, FileError> readRegularFile(const QString& path, qsizetype limit)
{
    Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::optional<QByteArray>();
        }
        return failure("open");
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return failure("stat");
    }
    if (!S_ISREG(status.st_mode)) {
        return failure("stat", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    if (status.st_size > limit) {
        return failure("read", EFBIG);
    }
    // One byte past the limit tells a file that grew meanwhile from one that fits.
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray data;
    while (data.size() <= limit) {
        const qsizetype start = data.size();
        const qsizetype chunk = std::min(kChunk, limit + 1 - start);
        data.resize(start + chunk);
        const ssize_t got = ::read(file.get(), data.data() + start, size_t(chunk));
        const int code = errno;
        data.resize(start + std::max<ssize_t>(got, 0));
        if (got < 0) {
            if (code == EINTR) {
                continue;
            }
            return failure("read", code);
        }
        if (got == 0) {
            break;
        }
    }
    if (data.size() > limit) {
        return failure("read", EFBIG);
    }
    return std::optional<QByteArray>(std::move(data));
}

std::expected<void, FileError> createFolder(const QString& path)
{
    return appfolders::makePrivateFolders(path);
}

std::expected<void, FileError> replaceRegularFile(const QByteArray& bytes, const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            return failure("stat", EEXIST);
        }
    } else if (errno != ENOENT) {
        return failure("stat");
    }
    return writeFileAtomically(path, bytes, 0600);
}

std::expected<void, FileError> removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return failure("unlink");
    }
    return {};
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString recoveryPath(const QString& path)
{
    return path + QStringLiteral(".recovery");
}

} // namespace scrivlet::documentfiles
