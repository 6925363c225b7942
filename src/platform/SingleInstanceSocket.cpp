#include "platform/SingleInstanceSocket.h"

#include "foundation/AppFolders.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace scrivlet {

namespace {

// What is wrong with the thing at a lock file's path, said after "its lock
// file <path>"; nothing for a regular file of `uid`'s.
std::optional<QString> lockFileMisfit(const struct stat& info, uid_t uid)
{
    const auto notRegular = [](const char* kind) {
        return QStringLiteral("is %1, not a regular file").arg(QLatin1String(kind));
    };
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral("is a link");
    }
    if (S_ISDIR(info.st_mode)) {
        return notRegular("a folder");
    }
    if (S_ISFIFO(info.st_mode)) {
        return notRegular("a FIFO");
    }
    if (S_ISSOCK(info.st_mode)) {
        return notRegular("a socket");
    }
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        return notRegular("a device");
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    if (info.st_uid != uid) {
        return QStringLiteral("belongs to another user");
    }
    return std::nullopt;
}

bool isPrivateFolder(const std::optional<struct stat>& info, uid_t uid)
{
    return info && S_ISDIR(info->st_mode) && info->st_uid == uid && (info->st_mode & 077) == 0;
}

SingleInstanceLocation locationIn(const QString& folder)
{
    const QString prefix = folder + u'/' + QString::fromLatin1(Log::kSubsystem);
    return SingleInstanceLocation{prefix + QStringLiteral(".lock"), prefix + QStringLiteral(".socket")};
}

// Calls `use` with the address of the socket at `path`; false, with errno
// set, when there is none. A path longer than an address holds (under a long
// home folder) is reached through a descriptor of its folder, as
// /proc/self/fd/<descriptor>/<name>.
bool withSocketAddress(const QString& path, const std::function<bool(const sockaddr_un&)>& use)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto fits = [&address](const QByteArray& text) {
        return !text.isEmpty() && static_cast<std::size_t>(text.size()) < sizeof(address.sun_path);
    };
    if (fits(bytes)) {
        std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return use(address);
    }
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0 || slash == bytes.size() - 1) {
        errno = ENAMETOOLONG;
        return false;
    }
    const QByteArray parent = slash == 0 ? QByteArray("/") : bytes.left(slash);
    const int folder = open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    const QByteArray throughFolder = "/proc/self/fd/" + QByteArray::number(folder) + bytes.mid(slash);
    bool used = false;
    errno = ENAMETOOLONG;
    if (fits(throughFolder)) {
        std::memcpy(address.sun_path, throughFolder.constData(), static_cast<std::size_t>(throughFolder.size()));
        used = use(address);
    }
    const int error = errno;
    close(folder);
    errno = error;
    return used;
}

} // namespace

SingleInstanceFolders SingleInstanceFolders::live()
{
    return SingleInstanceFolders{
        .uid = getuid(),
        .status = [](const QByteArray& path) -> std::optional<struct stat> {
            struct stat info {};
            if (lstat(path.constData(), &info) != 0) {
                return std::nullopt;
            }
            return info;
        },
    };
}

std::expected<SingleInstanceLocation, SingleInstanceGuard::Unavailable>
singleInstanceLocation(const QString& xdgRuntimeDir, const QString& xdgCacheHome, const QString& home,
                       const SingleInstanceFolders& folders)
{
    using Unavailable = SingleInstanceGuard::Unavailable;
    if (xdgRuntimeDir.startsWith(u'/') &&
        isPrivateFolder(folders.status(QFile::encodeName(xdgRuntimeDir)), folders.uid)) {
        return locationIn(xdgRuntimeDir);
    }
    // In the user's own home, where nobody else can make it first.
    const QString folder = appfolders::cacheFolderPath(xdgCacheHome, home);
    if (folder.isEmpty()) {
        return std::unexpected(Unavailable{QStringLiteral("there is no home folder to keep it in")});
    }
    if (auto made = appfolders::makePrivateFolders(folder); !made) {
        return std::unexpected(Unavailable{
            .reason = QStringLiteral("%1 cannot be made: %2").arg(folder, errnoWords(made.error().code)),
            .detail = made.error().operation + u' ' + made.error().name()});
    }
    const QByteArray path = QFile::encodeName(folder);
    const std::optional<struct stat> info = folders.status(path);
    if (!info || !S_ISDIR(info->st_mode)) {
        return std::unexpected(Unavailable{QStringLiteral("%1 is not a folder").arg(folder)});
    }
    if (info->st_uid != folders.uid) {
        return std::unexpected(Unavailable{QStringLiteral("%1 belongs to another user").arg(folder)});
    }
    // Ours, but others may enter it, or the umask took some of our own rights.
    if ((info->st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0) {
        const int error = errno;
        return std::unexpected(Unavailable{.reason = QStringLiteral("%1 cannot be made private: %2")
                                                         .arg(folder, errnoWords(error)),
                                           .detail = QStringLiteral("chmod ") + errnoName(error)});
    }
    return locationIn(folder);
}

SingleInstanceGuard::LockOutcome SingleInstanceLock::acquire(const QString& path, uid_t uid, int& lockedDescriptor,
                                                             const QString& socketPath)
{
    const QByteArray bytes = path.toLocal8Bit();
    // What stands there is looked at before it is opened: opening a FIFO or
    // a device could block or do something of its own.
    const auto inTheWay = [&]() -> std::optional<SingleInstanceGuard::Unavailable> {
        struct stat found {};
        if (lstat(bytes.constData(), &found) != 0) {
            return std::nullopt;
        }
        const std::optional<QString> what = lockFileMisfit(found, uid);
        if (!what) {
            return std::nullopt;
        }
        return SingleInstanceGuard::Unavailable{.reason = QStringLiteral("its lock file %1 %2").arg(path, *what),
                                                .lockFileInTheWay = true};
    };
    if (auto refusal = inTheWay()) {
        return *refusal;
    }
    const int fd = open(bytes.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        // Put there since it was looked at.
        if (auto refusal = inTheWay()) {
            return *refusal;
        }
        // Our own regular file, whose mode shuts us out; when nothing is
        // there, the folder is what refuses.
        struct stat found {};
        if (error == EACCES && lstat(bytes.constData(), &found) == 0) {
            return SingleInstanceGuard::Unavailable{
                .reason = QStringLiteral("its lock file %1 does not let you read and write it").arg(path),
                .lockFileShutsOut = true};
        }
        return SingleInstanceGuard::Unavailable{
            .reason = QStringLiteral("%1 cannot be opened: %2").arg(path, errnoWords(error)),
            .detail = QStringLiteral("open ") + errnoName(error)};
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return SingleInstanceGuard::Unavailable{
            .reason = QStringLiteral("%1 cannot be read: %2").arg(path, errnoWords(error)),
            .detail = QStringLiteral("fstat ") + errnoName(error)};
    }
    if (const std::optional<QString> what = lockFileMisfit(info, uid)) {
        close(fd);
        return SingleInstanceGuard::Unavailable{.reason = QStringLiteral("its lock file %1 %2").arg(path, *what),
                                                .lockFileInTheWay = true};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(fd);
            return SingleInstanceGuard::Unavailable{
                .reason = QStringLiteral("%1 cannot be locked: %2").arg(path, errnoWords(error)),
                .detail = QStringLiteral("flock ") + errnoName(error)};
        }
        char buffer[kMaximumRecordSize] = {};
        const ssize_t count = pread(fd, buffer, sizeof(buffer), 0);
        close(fd);
        return heldBy(QByteArray(buffer, count > 0 ? count : 0));
    }
    // A lock left by a copy that ended is simply taken over: flock dies with its holder.
    const QByteArray record = QByteArray::number(static_cast<qlonglong>(getpid())) + '\n' +
                              QFile::encodeName(socketPath) + (socketPath.isEmpty() ? "" : "\n");
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            pwrite(fd, record.constData(), static_cast<std::size_t>(record.size()), 0);
    }
    lockedDescriptor = fd;
    return SingleInstanceGuard::Acquired{};
}

SingleInstanceGuard::HeldElsewhere SingleInstanceLock::heldBy(const QByteArray& record)
{
    // A record cut short (its holder is still writing it) names nobody.
    const QList<QByteArray> lines = record.split('\n');
    SingleInstanceGuard::HeldElsewhere holder;
    bool number = false;
    const long long pid = lines.size() > 1 ? lines[0].toLongLong(&number) : 0;
    holder.processID = number && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
    if (lines.size() > 2 && lines[1].startsWith('/')) {
        holder.socketPath = QFile::decodeName(lines[1]);
    }
    return holder;
}

SingleInstanceGuard::LockOutcome SingleInstanceLock::acquireWithoutWriting(const QString& path, uid_t uid,
                                                                           int& lockedDescriptor)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat found {};
    // Nothing there, or nothing this user's: the folder itself is locked.
    if (lstat(bytes.constData(), &found) != 0 || lockFileMisfit(found, uid)) {
        return SingleInstanceGuard::Unavailable{QStringLiteral("%1 is not there to lock").arg(path)};
    }
    const int fd = open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
        // Our own file, whose mode shuts us out: said as in a writable folder.
        return SingleInstanceGuard::Unavailable{
            .reason = QStringLiteral("its lock file %1 does not let you read and write it").arg(path),
            .lockFileShutsOut = true};
    }
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || lockFileMisfit(info, uid) || info.st_ino != found.st_ino) {
        if (fd >= 0) {
            close(fd);
        }
        return SingleInstanceGuard::Unavailable{QStringLiteral("%1 cannot be opened to lock").arg(path)};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(fd);
            return SingleInstanceGuard::Unavailable{QStringLiteral("%1 cannot be locked").arg(path)};
        }
        // Held by a copy that reached the folder another way, where it can be
        // written: its record is its own.
        char buffer[kMaximumRecordSize] = {};
        const ssize_t count = pread(fd, buffer, sizeof(buffer), 0);
        close(fd);
        return heldBy(QByteArray(buffer, count > 0 ? count : 0));
    }
    lockedDescriptor = fd;
    return SingleInstanceGuard::Acquired{};
}

SingleInstanceGuard::FolderLockOutcome SingleInstanceLock::lockFolderItself(const QString& folder,
                                                                            int& lockedDescriptor)
{
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return SingleInstanceGuard::Unavailable{
            .reason = QStringLiteral("its folder %1 cannot be locked: %2").arg(folder, errnoWords(error)),
            .detail = QStringLiteral("open ") + errnoName(error)};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            // Its holder could write no record of itself there.
            return SingleInstanceGuard::FolderHeld{folder, {}};
        }
        return SingleInstanceGuard::Unavailable{
            .reason = QStringLiteral("its folder %1 cannot be locked: %2").arg(folder, errnoWords(error)),
            .detail = QStringLiteral("flock ") + errnoName(error)};
    }
    lockedDescriptor = fd;
    return SingleInstanceGuard::Acquired{};
}

SingleInstanceGuard::FolderLockOutcome SingleInstanceLock::acquireFolder(const QString& folder, uid_t uid,
                                                                         int& lockedDescriptor,
                                                                         const QString& socketPath,
                                                                         const std::function<void()>& pause)
{
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(kFolderLockName);
    // A folder this user can read but not write (its mode, a read-only mount)
    // is written nothing, not even a lock's record: a lock file a copy left
    // there is locked as it stands, else the folder itself, so it still has
    // one copy at a time.
    const bool readOnly = appfolders::readOnlyFolder(folder).has_value();
    // A holder that started a moment ago may not have written its socket yet.
    for (int attempt = 0;; ++attempt) {
        const SingleInstanceGuard::LockOutcome outcome = readOnly ? acquireWithoutWriting(path, uid, lockedDescriptor)
                                                                  : acquire(path, uid, lockedDescriptor, socketPath);
        if (std::holds_alternative<SingleInstanceGuard::Acquired>(outcome)) {
            return SingleInstanceGuard::Acquired{};
        }
        if (const auto* unavailable = std::get_if<SingleInstanceGuard::Unavailable>(&outcome)) {
            if (unavailable->lockFileInTheWay || unavailable->lockFileShutsOut) {
                return *unavailable;  // the file, not its folder
            }
            if (readOnly || appfolders::readOnlyFolder(folder)) {
                return lockFolderItself(folder, lockedDescriptor);
            }
            return SingleInstanceGuard::Unavailable{
                .reason = QStringLiteral("its folder %1 cannot be locked (%2)").arg(folder, unavailable->reason),
                .detail = unavailable->detail};
        }
        SingleInstanceGuard::HeldElsewhere holder = std::get<SingleInstanceGuard::HeldElsewhere>(outcome);
        // Our own record is no other copy to hand over to: the file is locked
        // by this process through another way in, or a new holder has not
        // replaced a stale record yet.
        if (holder.processID == getpid()) {
            holder = {};
        }
        // Nor is a record of a copy that has ended: a holder that could write
        // none (in a read-only folder) leaves the last one as it was.
        if (holder.processID > 0 && kill(holder.processID, 0) != 0 && errno == ESRCH) {
            holder = {};
        }
        if (!holder.socketPath.isEmpty() || attempt >= kRecordAttempts || !pause) {
            return SingleInstanceGuard::FolderHeld{folder, holder};
        }
        pause();
    }
}

SingleInstanceGuard::FolderLockOutcome SingleInstanceLock::acquireFolders(const QStringList& folders, uid_t uid,
                                                                          std::vector<int>& lockedDescriptors,
                                                                          const QString& socketPath,
                                                                          const std::function<void()>& pause)
{
    // flock refuses a second open of one file even inside one process, so a
    // folder reached again (the same folder named twice, or through a link)
    // would be taken for another copy's.
    using FolderKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    std::vector<FolderKey> locked;
    for (const QString& folder : folders) {
        const auto identity = FileIdentity::ofPath(folder, FollowLinks::Yes);
        const FolderKey key = identity ? FolderKey(identity->device, identity->inode) : FolderKey();
        if (identity && std::find(locked.begin(), locked.end(), key) != locked.end()) {
            continue;
        }
        int descriptor = -1;
        auto outcome = acquireFolder(folder, uid, descriptor, socketPath, pause);
        if (!std::holds_alternative<SingleInstanceGuard::Acquired>(outcome)) {
            return outcome;
        }
        lockedDescriptors.push_back(descriptor);
        if (identity) {
            locked.push_back(key);
        }
    }
    return SingleInstanceGuard::Acquired{};
}

ShowRequestServer::ShowRequestServer(uid_t uid, std::function<bool(const QByteArray&)> onRequest, PeerUid peerUid)
    : uid_(uid), onRequest_(std::move(onRequest)), peerUid_(peerUid ? std::move(peerUid) : PeerUid(&livePeerUid))
{
}

ShowRequestServer::~ShowRequestServer()
{
    stopListening();
}

void ShowRequestServer::stopListening()
{
    // Never called from a connection's own notifier, so each goes at once.
    for (auto& [descriptor, connection] : connections_) {
        connection.notifier.reset();
        close(descriptor);
    }
    connections_.clear();
    listenerNotifier_.reset();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
        unlink(QFile::encodeName(path_).constData());
    }
}

std::optional<uid_t> ShowRequestServer::livePeerUid(int descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

std::expected<void, QString> ShowRequestServer::listen(const QString& path)
{
    if (listener_ >= 0) {
        return std::unexpected(QStringLiteral("already listening"));
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::unexpected(QStringLiteral("socket %1").arg(errnoName(errno)));
    }
    const QByteArray bytes = QFile::encodeName(path);
    unlink(bytes.constData());
    QString failure;
    const bool bound = withSocketAddress(path, [&](const sockaddr_un& address) {
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            failure = QStringLiteral("bind %1").arg(errnoName(errno));
            return false;
        }
        return true;
    });
    if (!bound && failure.isEmpty()) {
        failure = QStringLiteral("%1 cannot be addressed: %2").arg(path, errnoName(errno));
    }
    if (bound && chmod(bytes.constData(), 0600) != 0) {
        failure = QStringLiteral("chmod %1").arg(errnoName(errno));
    }
    if (failure.isEmpty() && ::listen(fd, 8) != 0) {
        failure = QStringLiteral("listen %1").arg(errnoName(errno));
    }
    if (!failure.isEmpty()) {
        close(fd);
        return std::unexpected(failure);
    }
    listener_ = fd;
    path_ = path;
    listenerNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(listenerNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return {};
}

void ShowRequestServer::acceptPending()
{
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        // Only this user's processes may ask; the folder's mode is the first
        // fence, the peer's credentials the second.
        const std::optional<uid_t> peer = peerUid_(fd);
        if (!peer || *peer != uid_) {
            close(fd);
            continue;
        }
        if (connections_.size() >= kMaximumConnections) {
            const auto oldest = std::min_element(
                connections_.begin(), connections_.end(),
                [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
            drop(oldest->first);
        }
        auto& connection = connections_[fd];
        connection.order = nextOrder_++;
        connection.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(connection.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    }
}

void ShowRequestServer::readFrom(int descriptor)
{
    const auto found = connections_.find(descriptor);
    if (found == connections_.end()) {
        return;
    }
    QByteArray& received = found->second.received;
    char buffer[SingleInstanceGuard::kMaximumRequestSize + 1];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (count <= 0) {
            drop(descriptor);
            return;
        }
        received.append(buffer, count);
        const Frame framed = frame(received);
        if (framed.kind == Frame::Kind::Oversized) {
            drop(descriptor);
            return;
        }
        if (framed.kind == Frame::Kind::Request) {
            // Out of the list before the request is acted on, which may run
            // the event loop; open until it is answered.
            release(descriptor);
            if (onRequest_(framed.request)) {
                const std::string_view answer = SingleInstanceGuard::kShowAnswer;
                [[maybe_unused]] const ssize_t sent = send(descriptor, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            close(descriptor);
            return;
        }
    }
}

ShowRequestServer::Frame ShowRequestServer::frame(const QByteArray& received)
{
    // The first line decides, not the size of the read that brought it: a
    // request followed by more bytes in the same read is still the request.
    const qsizetype limit = SingleInstanceGuard::kMaximumRequestSize;
    const qsizetype end = received.first(std::min(received.size(), limit)).indexOf('\n');
    if (end >= 0) {
        return Frame{Frame::Kind::Request, received.first(end + 1)};
    }
    return Frame{received.size() >= limit ? Frame::Kind::Oversized : Frame::Kind::Incomplete};
}

bool ShowRequestServer::release(int descriptor)
{
    const auto found = connections_.find(descriptor);
    if (found == connections_.end()) {
        return false;
    }
    found->second.notifier->setEnabled(false);
    found->second.notifier.release()->deleteLater();
    connections_.erase(found);
    return true;
}

void ShowRequestServer::drop(int descriptor)
{
    if (release(descriptor)) {
        close(descriptor);
    }
}

namespace {

// Whether the listener on `fd` answers that it took the request before
// `deadline`; its closing without the answer, or silence, is no.
bool answeredTaken(int fd, std::chrono::steady_clock::time_point deadline)
{
    const QByteArray expected = SingleInstanceGuard::kShowAnswer;
    QByteArray received;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[16];
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        received.append(buffer, count);
        if (received.size() >= expected.size()) {
            return received.startsWith(expected);
        }
    }
}

} // namespace

bool postShowRequest(const QString& path, const QByteArray& request, std::chrono::milliseconds patience,
                     std::chrono::milliseconds answerWait)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        const bool connected = withSocketAddress(path, [fd](const sockaddr_un& address) {
            return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        });
        if (connected) {
            const bool sent = send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size());
            const bool taken = sent && answeredTaken(fd, std::chrono::steady_clock::now() + answerWait);
            close(fd);
            return taken;
        }
        const int error = errno;
        close(fd);
        // The lock holder may not be listening yet.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SingleInstanceGuard::Operations liveSingleInstanceOperations()
{
    const SingleInstanceFolders folders = SingleInstanceFolders::live();
    const uid_t uid = folders.uid;
    auto location = std::make_shared<std::expected<SingleInstanceLocation, SingleInstanceGuard::Unavailable>>(
        singleInstanceLocation(qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_CACHE_HOME"),
                               paths::homeFolder(), folders));
    SingleInstanceGuard::Operations operations;
    operations.runningUnderTestHost = [] { return qEnvironmentVariableIsSet(SingleInstanceGuard::kTestHostVariable); };
    operations.bundleIdentifier = [] { return std::optional<QString>(QString::fromLatin1(Log::kSubsystem)); };
    operations.acquireLock = [location, uid]() -> SingleInstanceGuard::LockOutcome {
        if (!*location) {
            return location->error();
        }
        // Held for the life of the process; the descriptor is never closed.
        static int lockDescriptor = -1;
        return SingleInstanceLock::acquire((*location)->lockPath, uid, lockDescriptor, (*location)->socketPath);
    };
    operations.lockFolders = [location, uid]() -> SingleInstanceGuard::FolderLockOutcome {
        const QString socketPath = *location ? (*location)->socketPath : QString();
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
        // Held for the life of the process, like the first lock.
        static std::vector<int> descriptors;
        QStringList folders;
        // A folder that cannot be had is written by nobody: the stores say so.
        if (const auto data = appfolders::dataFolder()) {
            folders << *data;
        }
        const QString defaults =
            userdefaults::standardDefaultsFile(qEnvironmentVariable("XDG_CONFIG_HOME"), paths::homeFolder());
        if (const QString folder = QFileInfo(defaults).path(); !defaults.isEmpty() &&
                                                               appfolders::makePrivateFolders(folder)) {
            folders << folder;
        }
        return SingleInstanceLock::acquireFolders(folders, uid, descriptors, socketPath, pause);
    };
    operations.listen = [location,
                         uid](std::function<bool(const QByteArray&)> onRequest) -> std::expected<void, QString> {
        if (!*location) {
            return std::unexpected(location->error().reason);
        }
        // Lives as long as the application object, for the life of the process.
        static ShowRequestServer* server = nullptr;
        if (!server) {
            server = new ShowRequestServer(uid, std::move(onRequest));
            server->setParent(QCoreApplication::instance());
            // A copy that is ending takes no request: its socket goes at once.
            QObject::connect(&ShowRequestNotifications::center(), &ShowRequestNotifications::answeringStopped, server,
                             &ShowRequestServer::stopListening);
        }
        return server->listen((*location)->socketPath);
    };
    // Once: the guard asks again, between its pauses, while the holder is
    // still starting or ending.
    operations.post = [location](const QByteArray& request) {
        return *location && postShowRequest((*location)->socketPath, request, std::chrono::milliseconds(0));
    };
    operations.postTo = [](const QString& socketPath, const QByteArray& request) {
        return postShowRequest(socketPath, request, std::chrono::milliseconds(500));
    };
    operations.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    operations.now = [] { return std::chrono::steady_clock::now(); };
    operations.report = [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    };
    operations.exit = [](int status) {
        // Nothing of this copy is worth tearing down: no store or window exists yet.
        std::fflush(nullptr);
        _exit(status);
    };
    return operations;
}

} // namespace scrivlet
