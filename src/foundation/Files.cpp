#include "foundation/Files.h"

#include "foundation/Descriptor.h"
#include "foundation/Log.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace scrivlet {

namespace {

std::unexpected<FileError> failure(const char* operation, int code = errno)
{
    return std::unexpected(FileError{code, QString::fromLatin1(operation)});
}

constexpr char kTemporaryAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr qsizetype kTemporaryRandomLength = 12;

// "." + target + "." + random letters and digits; tidyOwnedFiles reads it back.
QByteArray temporaryName(const QByteArray& targetName)
{
    // "." + name + "." + random must still fit in one name.
    const qsizetype room = NAME_MAX - 2 - kTemporaryRandomLength;
    QByteArray name = '.' + targetName.left(room) + '.';
    for (qsizetype i = 0; i < kTemporaryRandomLength; ++i) {
        name += kTemporaryAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kTemporaryAlphabet) - 1))];
    }
    return name;
}

// The target a temporary file of temporaryName stands for, when `name` is
// one; none otherwise. A target cut short to fit comes back cut short.
std::optional<QByteArrayView> temporaryTarget(QByteArrayView name)
{
    const qsizetype dot = name.size() - kTemporaryRandomLength - 1;
    if (dot < 2 || name.front() != '.' || name[dot] != '.') {
        return std::nullopt;
    }
    for (const char c : name.sliced(dot + 1)) {
        if (c == '\0' || std::strchr(kTemporaryAlphabet, c) == nullptr) {
            return std::nullopt;
        }
    }
    return name.sliced(1, dot - 1);
}

// A new temporary file for `targetName` in the open folder, created
// exclusively and never through a link.
struct TemporaryFile {
    QByteArray name;
    int fd = -1;
};

TemporaryFile createTemporary(int folder, const QByteArray& targetName)
{
    TemporaryFile made;
    for (int attempt = 0; attempt < 100 && made.fd < 0; ++attempt) {
        made.name = temporaryName(targetName);
        made.fd = ::openat(folder, made.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (made.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    return made;
}

// The folder of `encoded` and the last name in it, for the *at calls.
struct FolderAndName {
    QByteArray folder;
    QByteArray name;
};

FolderAndName splitPath(const QByteArray& encoded)
{
    const qsizetype slash = encoded.lastIndexOf('/');
    return {slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : encoded.left(slash), encoded.mid(slash + 1)};
}

// Refuses anything but a regular file with the error readFile documents.
std::expected<void, FileError> requireRegularFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) < 0) {
        return failure("stat");
    }
    if (!S_ISREG(status.st_mode)) {
        return failure("stat", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    return {};
}

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, size_t(remaining));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            // Not expected of a regular file; stop rather than spin.
            errno = EIO;
            return false;
        }
        data += written;
        remaining -= written;
    }
    return true;
}

QString errnoName(int code)
{
    // glibc names 0 "0"; only real E-names are taken from it.
    const char* name = strerrorname_np(code);
    if (name != nullptr && name[0] == 'E') {
        return QString::fromLatin1(name);
    }
    return QStringLiteral("E%1").arg(code);
}

QString errnoWords(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("access is denied");
    case EROFS:
        return QStringLiteral("its file system is read-only");
    case ENOTDIR:
        return QStringLiteral("a file stands where a folder should be");
    case ENOENT:
        return QStringLiteral("a folder on its way does not exist");
    case EEXIST:
        return QStringLiteral("something else already stands there");
    case EISDIR:
        return QStringLiteral("a folder stands there");
    case ELOOP:
        return QStringLiteral("a link stands on its way");
    case ENAMETOOLONG:
        return QStringLiteral("its name is too long");
    case ENOSPC:
        return QStringLiteral("the disk is full");
    case EDQUOT:
        return QStringLiteral("your disk quota is used up");
    case EIO:
        return QStringLiteral("the disk reported an error");
    case ENOLCK:
        return QStringLiteral("the system has no locks left");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("too many files are open");
    case ENOMEM:
        return QStringLiteral("the system ran out of memory");
    default:
        return QStringLiteral("the system refused it");
    }
}

FileIdentity FileIdentity::fromStat(const struct stat& status)
{
    return FileIdentity{
        .device = std::uint64_t(status.st_dev),
        .inode = std::uint64_t(status.st_ino),
        .size = std::int64_t(status.st_size),
        .mode = std::uint64_t(status.st_mode),
        .modifiedSeconds = std::int64_t(status.st_mtim.tv_sec),
        .modifiedNanoseconds = std::int64_t(status.st_mtim.tv_nsec),
        .changedSeconds = std::int64_t(status.st_ctim.tv_sec),
        .changedNanoseconds = std::int64_t(status.st_ctim.tv_nsec),
    };
}

std::expected<FileIdentity, FileError> FileIdentity::ofDescriptor(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) < 0) {
        return failure("stat");
    }
    return fromStat(status);
}

std::expected<FileIdentity, FileError> FileIdentity::ofPath(const QString& path, FollowLinks follow)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    const int result = follow == FollowLinks::Yes ? ::stat(encoded.constData(), &status)
                                                  : ::lstat(encoded.constData(), &status);
    if (result < 0) {
        return failure("stat");
    }
    return fromStat(status);
}

namespace {

// `bytes` in a new temporary file for `name` in the open folder, with
// exactly `mode`, synced and closed: its name. Removed again on failure.
std::expected<QByteArray, FileError> writeTemporary(int folder, const QByteArray& name, QByteArrayView bytes,
                                                    mode_t mode)
{
    const TemporaryFile made = createTemporary(folder, name);
    if (made.fd < 0) {
        return failure("open");
    }
    Descriptor file(made.fd);
    const auto abandon = [&](const char* operation) {
        const int code = errno;
        ::unlinkat(folder, made.name.constData(), 0);
        return failure(operation, code);
    };
    // The umask only narrows the mode given to open; fchmod sets it exactly.
    if (::fchmod(file.get(), mode) < 0) {
        return abandon("chmod");
    }
    if (!writeAll(file.get(), bytes)) {
        return abandon("write");
    }
    if (::fsync(file.get()) < 0) {
        return abandon("fsync");
    }
    if (!file.close()) {
        return abandon("close");
    }
    return made.name;
}

// `bytes` written beside `path` under a temporary name, with the folder
// still open so the caller's next step works relative to the same folder.
struct WrittenBeside {
    Descriptor folder;
    QByteArray folderPath;
    QByteArray name;
    QByteArray temporary;
};

std::expected<WrittenBeside, FileError> writeBeside(const QString& path, QByteArrayView bytes, mode_t mode)
{
    auto [folderPath, name] = splitPath(QFile::encodeName(path));
    if (name.isEmpty() || name == "." || name == "..") {
        return failure("open", EISDIR);
    }
    // Every step works relative to the one folder, even if its path changes meanwhile.
    Descriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return failure("open");
    }
    auto temporary = writeTemporary(folder.get(), name, bytes, mode);
    if (!temporary) {
        return std::unexpected(temporary.error());
    }
    return WrittenBeside{std::move(folder), std::move(folderPath), std::move(name), std::move(*temporary)};
}

} // namespace

std::expected<void, FileError> writeFileAtomically(const QString& path, QByteArrayView bytes, mode_t mode)
{
    const auto written = writeBeside(path, bytes, mode);
    if (!written) {
        return std::unexpected(written.error());
    }
    const int folder = written->folder.get();
    if (::renameat(folder, written->temporary.constData(), folder, written->name.constData()) < 0) {
        const int code = errno;
        ::unlinkat(folder, written->temporary.constData(), 0);
        return failure("rename", code);
    }
    // Makes the rename itself survive a crash.
    if (::fsync(folder) < 0) {
        return failure("fsync");
    }
    return {};
}

std::expected<QString, FileError> writeTemporaryFile(const QString& path, QByteArrayView bytes, mode_t mode)
{
    const auto written = writeBeside(path, bytes, mode);
    if (!written) {
        return std::unexpected(written.error());
    }
    return QFile::decodeName(written->folderPath + '/' + written->temporary);
}

std::expected<QByteArray, FileError> readFile(const QString& path, qsizetype maxBytes, ReadOptions options)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Non-blocking, so a fifo at the path answers at once instead of waiting for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.follow == FollowLinks::No ? O_NOFOLLOW : 0);
    Descriptor file(::open(encoded.constData(), flags));
    if (file.get() < 0) {
        const int code = errno;
        struct stat status {};
        // A dangling link is something at the path, not the absence of a file.
        if (code == ENOENT && options.follow == FollowLinks::Yes && ::lstat(encoded.constData(), &status) == 0) {
            return failure("resolve", code);
        }
        return failure("open", code);
    }
    if (options.regularFileOnly) {
        if (auto regular = requireRegularFile(file.get()); !regular) {
            return std::unexpected(regular.error());
        }
    }
    // One byte past the limit tells a file of exactly maxBytes from a longer one.
    // Reads until end of file: sizes that stat reports (e.g. 0 under /proc) are not trusted.
    const qsizetype limit = maxBytes < std::numeric_limits<qsizetype>::max() ? maxBytes + 1 : maxBytes;
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray data;
    while (data.size() < limit) {
        const qsizetype start = data.size();
        const qsizetype chunk = std::min(kChunk, limit - start);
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
    if (data.size() > maxBytes) {
        return failure("read", EFBIG);
    }
    return data;
}

bool isNothingAtPath(const FileError& error)
{
    return error.code == ENOENT && error.operation == QLatin1String("open");
}

std::expected<void, FileError> copyFileExclusively(const QString& source, const QString& target, mode_t mode)
{
    Descriptor input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (input.get() < 0) {
        return failure("open");
    }
    if (auto regular = requireRegularFile(input.get()); !regular) {
        return std::unexpected(regular.error());
    }

    const FolderAndName parts = splitPath(QFile::encodeName(target));
    Descriptor folder(::open(parts.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return failure("open");
    }
    // A new name only: whatever is already there, a link included, is left alone.
    struct stat existing {};
    if (::fstatat(folder.get(), parts.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return failure("create", EEXIST);
    }
    if (errno != ENOENT) {
        return failure("create");
    }
    const TemporaryFile made = createTemporary(folder.get(), parts.name);
    if (made.fd < 0) {
        return failure("create");
    }
    Descriptor output(made.fd);
    const auto abandon = [&](const char* operation, int code = errno) {
        ::unlinkat(folder.get(), made.name.constData(), 0);
        return failure(operation, code);
    };
    if (::fchmod(output.get(), mode) < 0) {
        return abandon("chmod");
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(input.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon("read");
        }
        if (count == 0) {
            break;
        }
        if (!writeAll(output.get(), QByteArrayView(buffer, count))) {
            return abandon("write");
        }
    }
    if (::fsync(output.get()) < 0) {
        return abandon("fsync");
    }
    if (!output.close()) {
        return abandon("close");
    }
    // Takes the name only if it is still free; a file system that cannot
    // rename that way gets a hard link, which also never replaces anything.
    if (::renameat2(folder.get(), made.name.constData(), folder.get(), parts.name.constData(), RENAME_NOREPLACE)
        < 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return abandon(errno == EEXIST ? "create" : "rename");
        }
        if (::linkat(folder.get(), made.name.constData(), folder.get(), parts.name.constData(), 0) < 0) {
            return abandon(errno == EEXIST ? "create" : "link");
        }
        ::unlinkat(folder.get(), made.name.constData(), 0);
    }
    if (::fsync(folder.get()) < 0) {
        return failure("fsync");
    }
    return {};
}

// ---- tidying a store's folder ----

namespace {

// A regular file's status, never following a link; none for anything else
// or when it is gone.
std::optional<struct stat> regularFileAt(int folder, const char* name, FolderTidying& done)
{
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) < 0) {
        if (errno != ENOENT && !done.failure) {
            done.failure = FileError{errno, QStringLiteral("stat")};
        }
        return std::nullopt;
    }
    return S_ISREG(status.st_mode) ? std::optional(status) : std::nullopt;
}

void removeStaleTemporary(int folder, const QByteArray& name, FolderTidying& done)
{
    if (!regularFileAt(folder, name.constData(), done)) {
        return;
    }
    if (::unlinkat(folder, name.constData(), 0) < 0) {
        if (errno != ENOENT && !done.failure) {
            done.failure = FileError{errno, QStringLiteral("unlink")};
        }
        return;
    }
    done.removed << QFile::decodeName(name);
}

void narrowToPrivate(int folder, const QByteArray& name, FolderTidying& done)
{
    constexpr mode_t kPrivate = 0600;
    const auto found = regularFileAt(folder, name.constData(), done);
    if (!found || (found->st_mode & 07777 & ~kPrivate) == 0) {
        return;
    }
    const auto fail = [&](const char* operation) {
        if (!done.failure) {
            done.failure = FileError{errno, QString::fromLatin1(operation)};
        }
    };
    // Changed through a descriptor of the very file looked at, never through a link.
    Descriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return fail("open");
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) < 0) {
        return fail("stat");
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != found->st_dev || opened.st_ino != found->st_ino) {
        return;
    }
    if (::fchmod(file.get(), opened.st_mode & kPrivate) < 0) {
        return fail("chmod");
    }
    done.narrowed << QFile::decodeName(name);
}

} // namespace

FolderTidying tidyOwnedFiles(const QString& folder, const OwnedFiles& owned)
{
    FolderTidying done;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            done.failure = FileError{errno, QStringLiteral("open")};
        }
        return done;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        done.failure = FileError{errno, QStringLiteral("open")};
        ::close(fd);
        return done;
    }
    std::vector<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                done.failure = FileError{errno, QStringLiteral("readdir")};
            }
            break;
        }
        names.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : names) {
        const auto target = temporaryTarget(name);
        if (target && owned.replaces && owned.replaces(*target)) {
            removeStaleTemporary(::dirfd(listing), name, done);
        } else if (owned.keeps && owned.keeps(name)) {
            narrowToPrivate(::dirfd(listing), name, done);
        }
    }
    ::closedir(listing);
    return done;
}

void FolderTidying::report(const Log& log, const QString& subject) const
{
    if (!removed.isEmpty()) {
        log.notice(
            QStringLiteral("%1 removed stale temporary files: %2").arg(subject, removed.join(QStringLiteral(", "))));
    }
    if (!narrowed.isEmpty()) {
        log.notice(QStringLiteral("%1 narrowed to 0600: %2").arg(subject, narrowed.join(QStringLiteral(", "))));
    }
    if (failure) {
        log.error(QStringLiteral("%1 could not tidy its folder: %2 failed with %3")
                      .arg(subject, failure->operation, failure->name()));
    }
}

} // namespace scrivlet
