/*
 * Finds the folders for data, cache, temporary files and resources, creates the private ones and
 * removes folder trees. Where a function has two forms, the one with parameters decides from the
 * values it is given, and the one without reads the real environment and passes it on. The data
 * folder is prepared once per environment and the outcome remembered; the read-only check builds
 * on that outcome. Failures carry an errno value and the name of the step that failed.
 */
#include "foundation/AppFolders.h"

#include "foundation/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet::appfolders {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// The default argument is evaluated at the call, so errno is read there. Where another system call
// comes in between, its value has to be saved first and passed in.
std::unexpected<FileError> folderFailure(const char* operation, int code = errno)
{
    return std::unexpected(FileError{code, QString::fromLatin1(operation)});
}

// An unset variable and an empty one look the same to the callers.
QString environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? QFile::decodeName(value) : QString();
}

bool isAbsoluteFolder(const QString& path)
{
    return path.startsWith(QLatin1Char('/'));
}

// Follows links, so a link to a folder counts; a stat failure of whatever kind counts as no
// folder.
bool isExistingFolder(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder the data folder goes in: the first if it is absolute, else
// <home>/.local/share; empty when neither is absolute.
QString dataFolderParent(const QString& xdgDataHome, const QString& home)
{
    if (isAbsoluteFolder(xdgDataHome)) {
        return xdgDataHome;
    }
    if (isAbsoluteFolder(home)) {
        return home + QStringLiteral("/.local/share");
    }
    return QString();
}

// Declared ahead because removeEntry and removeContents call each other, one folder level at a
// time, with a descriptor held open for each level.
std::expected<void, FileError> removeEntry(int parent, const char* name);

// Empties the folder open as `fd` and closes it.
std::expected<void, FileError> removeContents(int fd)
{
    // On success the stream takes over `fd` and closedir closes it; only after a failure does it
    // still need closing here.
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int code = errno;
        ::close(fd);
        return folderFailure("open", code);
    }
    std::expected<void, FileError> result;
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0 && result) {
                result = folderFailure("readdir");
            }
            break;
        }
        // Following these two would lead the recursion back into this folder or up into its
        // parent.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // Carries on after a failure, so that as much as possible is removed, and reports the
        // first error.
        if (auto removed = removeEntry(::dirfd(folder), entry->d_name); !removed && result) {
            result = removed;
        }
    }
    ::closedir(folder);
    return result;
}

// Removes `name` inside the folder `parent`. A link is unlinked, and a folder
// is opened with O_NOFOLLOW, so a folder swapped for a link meanwhile fails
// instead of being followed.
std::expected<void, FileError> removeEntry(int parent, const char* name)
{
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) < 0) {
        return folderFailure("stat");
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name, 0) < 0) {
            return folderFailure("unlink");
        }
        return {};
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return folderFailure("open");
    }
    // The folder's own removal is tried even if emptying it failed, but the earlier error is kept,
    // since it names the cause.
    auto result = removeContents(fd);
    if (::unlinkat(parent, name, AT_REMOVEDIR) < 0 && result) {
        result = folderFailure("rmdir");
    }
    return result;
}

} // namespace

// Creates each missing folder along an absolute path; folders already there keep their mode. For
// "/a/b/c" it tries "/a", "/a/b" and then, with no slash left, the whole path. The umask can
// narrow the mode of the new folders further.
std::expected<void, FileError> makePrivateFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (!native.startsWith('/')) {
        return folderFailure("mkdir", EINVAL);
    }
    for (qsizetype slash = 0; slash >= 0;) {
        slash = native.indexOf('/', slash + 1);
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        // A prefix ends in a slash only at the root or after a doubled or trailing slash, where
        // there is nothing new to create.
        if (prefix.endsWith('/') || ::mkdir(prefix.constData(), kPrivateFolderMode) == 0) {
            continue;
        }
        // Saved before stat can overwrite it. EEXIST may also mean a file, so stat decides: a
        // folder or a link to one is accepted, and anything else is reported as ENOTDIR.
        const int code = errno;
        struct stat status {};
        if (code != EEXIST || ::stat(prefix.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return folderFailure("mkdir", code == EEXIST ? ENOTDIR : code);
        }
    }
    return {};
}

// Only computes the path and touches no disk; empty if neither argument is absolute.
QString dataFolderPath(const QString& xdgDataHome, const QString& home)
{
    const QString base = dataFolderParent(xdgDataHome, home);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Scrivlet");
}

QString dataFolderPath()
{
    return dataFolderPath(environment("XDG_DATA_HOME"), paths::homeFolder());
}

std::expected<QString, FileError> prepareDataFolder(const QString& xdgDataHome, const QString& home)
{
    const QString base = dataFolderParent(xdgDataHome, home);
    if (base.isEmpty()) {
        return folderFailure("home", ENOENT);
    }
    const QString folder = base + QStringLiteral("/Scrivlet");
    // The XDG base-directory rules ask for 0700 on every folder made on the way.
    if (auto parents = makePrivateFolders(base); !parents) {
        return std::unexpected(parents.error());
    }
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is not an error; it goes on to the same checks as a new one.
    const bool created = ::mkdir(path.constData(), kPrivateFolderMode) == 0;
    if (!created && errno != EEXIST) {
        return folderFailure("mkdir");
    }
    // Checked and narrowed through one descriptor, so it is the same folder throughout;
    // a file in the way fails here with ENOTDIR.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return folderFailure("open");
    }
    struct stat status {};
    // Failures are noted instead of returned at once, so that `fd` is closed on every path and
    // close cannot overwrite the code.
    int failedCode = 0;
    const char* failedOperation = nullptr;
    if (::fstat(fd, &status) < 0) {
        failedCode = errno;
        failedOperation = "stat";
    } else {
        // The mask also keeps the setuid, setgid and sticky bits, so a new folder that inherited
        // setgid from its parent counts as differing from 0700.
        const mode_t permissions = status.st_mode & 07777;
        // A new folder loses whatever the umask took; an old one is only narrowed.
        const bool needsMode = created ? permissions != kPrivateFolderMode : (permissions & 0077) != 0;
        // An existing folder with 0755 has 0055 left under the mask 0077 and becomes 0700; one
        // with 0500 has nothing left and stays. A folder owned by another user keeps its mode,
        // without an error.
        if (needsMode && status.st_uid == ::geteuid() && ::fchmod(fd, kPrivateFolderMode) < 0) {
            failedCode = errno;
            failedOperation = "chmod";
        }
    }
    ::close(fd);
    if (failedOperation != nullptr) {
        return folderFailure(failedOperation, failedCode);
    }

    return paths::resolvedPath(folder);
}

std::expected<QString, FileError> dataFolder()
{
    // Prepared once for the environment it is asked in. Only tests change
    // that, each for a home of its own that is gone once it ends: a later
    // answer for it would make its folder again.
    struct Answer {
        QString xdgDataHome;
        QString home;
        std::expected<QString, FileError> folder;
    };
    static std::mutex mutex;
    static std::optional<Answer> answer;
    QString xdgDataHome = environment("XDG_DATA_HOME");
    QString home = paths::homeFolder();
    const std::lock_guard lock(mutex);
    // A failure is remembered like a success: asking again in the same environment returns the
    // same error without another attempt. The lock is held during the preparation, so two threads
    // do not prepare at once.
    if (!answer || answer->xdgDataHome != xdgDataHome || answer->home != home) {
        std::expected<QString, FileError> folder = prepareDataFolder(xdgDataHome, home);
        answer = Answer{std::move(xdgDataHome), std::move(home), std::move(folder)};
    }
    return answer->folder;
}

// Reports an error only for a folder that can be read and entered but not written. nullopt
// therefore does not prove it writable: a missing folder gives nullopt too.
std::optional<FileError> readOnlyFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), W_OK) == 0) {
        return std::nullopt;
    }
    const int code = errno;
    if ((code != EROFS && code != EACCES && code != EPERM) || ::access(native.constData(), R_OK | X_OK) != 0) {
        return std::nullopt;
    }
    return FileError{code, QStringLiteral("access")};
}

// The first probe of a folder is kept, so a later change of its permissions goes unnoticed. If the
// data folder could not be prepared the answer is nullopt, and that error has to be taken from
// dataFolder.
std::optional<FileError> dataFolderReadOnly()
{
    static std::mutex mutex;
    static std::optional<std::pair<QString, std::optional<FileError>>> answer;
    const auto folder = dataFolder();
    if (!folder) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex);
    if (!answer || answer->first != *folder) {
        answer.emplace(*folder, readOnlyFolder(*folder));
    }
    return answer->second;
}

QString cacheFolderPath(const QString& xdgCacheHome, const QString& home)
{
    if (isAbsoluteFolder(xdgCacheHome)) {
        return xdgCacheHome + QStringLiteral("/Scrivlet");
    }
    if (isAbsoluteFolder(home)) {
        return home + QStringLiteral("/.cache/Scrivlet");
    }
    return QString();
}

// The first candidate that is absolute and exists wins; the fallback /tmp is returned unchecked.
QString temporaryBase(const QString& xdgRuntimeDir, const QString& tmpDir)
{
    for (const QString& candidate : {xdgRuntimeDir, tmpDir}) {
        if (isAbsoluteFolder(candidate) && isExistingFolder(candidate)) {
            return candidate;
        }
    }
    return QStringLiteral("/tmp");
}

QString temporaryBase()
{
    return temporaryBase(environment("XDG_RUNTIME_DIR"), environment("TMPDIR"));
}

std::expected<QString, FileError> makePrivateTemporaryFolder(const QString& prefix)
{
    // A slash would place the new folder somewhere below the base instead of directly in it.
    if (prefix.contains(QLatin1Char('/'))) {
        return folderFailure("mkdir", EINVAL);
    }
    // mkdtemp replaces the six X characters in this buffer, so `path` holds the final name
    // afterwards.
    QByteArray path = QFile::encodeName(temporaryBase() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (::mkdtemp(path.data()) == nullptr) {
        return folderFailure("mkdir");
    }
    // mkdtemp's 0700 is narrowed by the umask; the folder must stay usable.
    if (::chmod(path.constData(), kPrivateFolderMode) < 0) {
        // Saved before rmdir, which may change errno; the folder is removed because the caller
        // never learns its name.
        const int code = errno;
        ::rmdir(path.constData());
        return folderFailure("chmod", code);
    }
    return QFile::decodeName(path);
}

// Splits the path so that the removal can work from the parent's descriptor: "/a/b//" becomes "b"
// in "/a", "/b" becomes "b" in "/", and a bare "b" is looked up in the current folder. If the path
// itself is a link, only the link goes.
std::expected<void, FileError> removeTree(const QString& path)
{
    QByteArray encoded = QFile::encodeName(path);
    while (encoded.size() > 1 && encoded.endsWith('/')) {
        encoded.chop(1);
    }
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray parentPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : encoded.left(slash);
    const QByteArray name = encoded.mid(slash + 1);
    // The root and an empty path both end up with an empty name here and are refused.
    if (name.isEmpty() || name == "." || name == "..") {
        return folderFailure("remove", EINVAL);
    }
    const int parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return folderFailure("open");
    }
    auto result = removeEntry(parent, name.constData());
    ::close(parent);
    return result;
}

// A set variable wins without a check that it exists, then the installed folder if it is there,
// and last the build tree, also unchecked. For an executable in /opt/x/bin the installed folder is
// /opt/x/share/scrivlet.
QString resourcesFolder(const QString& resourcesVariable, const QString& executableFolder,
                        const QString& buildTreeFolder)
{
    if (!resourcesVariable.isEmpty()) {
        return QFileInfo(resourcesVariable).absoluteFilePath();
    }
    if (!executableFolder.isEmpty()) {
        const auto installed = paths::resolvedPath(executableFolder + QStringLiteral("/../share/scrivlet"));
        if (installed && isExistingFolder(*installed)) {
            return *installed;
        }
    }
    return buildTreeFolder;
}

QString resourcesFolder()
{
    // Computed on the first call and kept, so later changes to the variable have no effect.
    static const QString folder = [] {
        // The executable's real location, not the link it was started through.
        std::array<char, PATH_MAX> buffer{};
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // readlink adds no terminator and cuts a long path silently, so a result that fills the
        // buffer counts as unknown. The executable's folder is then empty and the installed
        // location is skipped.
        const QString executable =
            length > 0 && size_t(length) < buffer.size() ? QFile::decodeName(QByteArray(buffer.data(), length))
                                                         : QString();
        const QString executableFolder = executable.isEmpty() ? QString() : QFileInfo(executable).path();
        return resourcesFolder(environment("SCRIVLET_RESOURCES"), executableFolder,
                               QFile::decodeName(SCRIVLET_SOURCE_RESOURCES_DIR));
    }();
    return folder;
}

} // namespace scrivlet::appfolders
