/*
 * Tests how one running copy is kept per user, from choosing the private folder, through the lock
 * file and the record in it, to the socket on which a later copy asks the first to show itself.
 * The lower layers are called directly, with file owners and peer users played through injected
 * functions where the test lacks the rights. The whole guard is tested by starting this same test
 * program again with a filter and an environment variable, and reading exit statuses and standard
 * error. Server tests have to run the Qt event loop in the thread that listens, so blocking
 * senders go to another thread. Permission tests switch to an unprivileged user when run as root.
 */
#include "platform/SingleInstanceSocket.h"

#include "foundation/AppFolders.h"

#include "foundation/ChildProcess.h"
#include "foundation/Log.h"
#include "foundation/Waiting.h"
#include "support/EventLoop.h"
#include "support/Printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// Names the expected alternative at the call site, so a lock assertion reads as one condition
// whichever alternative the outcome holds.
template <typename Expected>
bool is(const SingleInstanceGuard::LockOutcome& outcome)
{
    return std::holds_alternative<Expected>(outcome);
}

// Set for the child processes alone; the tests that act as a child skip themselves without it, so
// an ordinary run of the whole program does not start a guard in its own process.
constexpr const char* kChildVariable = "SCRIVLET_SINGLE_INSTANCE_CHILD";
// These differ from 0, with which a copy that hands over ends, and from 1, which GoogleTest
// returns on failure, so a parent can tell from the status how far its child got.
constexpr int kPrimaryShown = 3;
constexpr int kPrimaryNotShown = 4;
constexpr int kUnguarded = 5;

QString privateFolder(const QTemporaryDir& dir, const QString& name, mode_t mode = 0700)
{
    // The name may hold a slash, as in "tmp/scrivlet-1000", but mkdir makes one level, so the
    // parent has to exist already.
    const QString path = dir.path() + u'/' + name;
    EXPECT_EQ(mkdir(path.toLocal8Bit().constData(), mode), 0);
    // mkdir applies the umask, so 0777 could come out as 0755; chmod sets the exact bits that the
    // cases depend on.
    chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unreadable or absent file reads as empty, so callers compare with text that is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A client connection that sends `bytes` and closes.
bool sendRaw(const QString& path, const QByteArray& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = path.toLocal8Bit();
    // The zeroed address supplies the terminator, so the path has to be shorter than the 108 bytes
    // a socket address holds. The test with a longer path sends through postShowRequest instead.
    std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    // On a Unix stream socket, connect succeeds once the connection is queued, before the listener
    // accepts it. A test can therefore send from the listener's own thread and run the event loop
    // afterwards.
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    close(fd);
    return ok;
}

// A client connection that sends `bytes` and stays open, for its answer.
int connectAndSend(const QString& path, const QByteArray& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = path.toLocal8Bit();
    std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    // The caller owns the descriptor and closes it once it has looked for an answer.
    return fd;
}

// A socket file whose listener has gone, as a copy that ended leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = path.toLocal8Bit();
    std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    // Bound but never listening: close() does not unlink the name, so the file stays and a later
    // connect to it is refused.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

const QByteArray kShow = SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet"));

// postShowRequest from another thread, while this one runs the listener's
// event loop until the sender knows its answer.
bool postWhileListening(const QString& path, const QByteArray& request)
{
    // The sender waits for an answer that the listener gives from its event loop, so calling it in
    // this thread would leave nobody to answer. Path and request are captured by value, as the
    // other thread reads them while this one goes on.
    auto sent = std::async(std::launch::async, [path, request] { return postShowRequest(path, request, 0ms); });
    EXPECT_TRUE(test::runEventLoopUntil(
        [&sent] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return sent.get();
}

// The live file system, with the owner of `path` played as `owner`: a test
// cannot hand a folder to another user unless it runs as root.
SingleInstanceFolders ownedBy(const QString& path, uid_t owner)
{
    SingleInstanceFolders folders = SingleInstanceFolders::live();
    // The capture takes the live function before the assignment replaces it, so the new function
    // calls the real one and not itself. The path is encoded once, in the form in which the folder
    // code asks for it.
    folders.status = [live = folders.status, faked = QFile::encodeName(path), owner](const QByteArray& asked) {
        std::optional<struct stat> info = live(asked);
        // Just the one path gets a changed owner; its mode and type stay real, and a path that
        // cannot be read still gives no status.
        if (info && asked == faked) {
            info->st_uid = owner;
        }
        return info;
    };
    return folders;
}

mode_t modeOf(const QString& path)
{
    // lstat looks at the name itself, so a link reports its own mode and not its target's. A
    // missing path gives 0, which the server test uses to see that the socket file is gone.
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SingleInstanceLocation, UsesAPrivateRuntimeFolderElseTheUsersOwnCacheFolder)
{
    QTemporaryDir dir;
    const SingleInstanceFolders live = SingleInstanceFolders::live();
    const QString runtime = privateFolder(dir, QStringLiteral("run"));
    const QString home = privateFolder(dir, QStringLiteral("home"), 0755);

    // The cache home is empty here and the home folder open to others to enter, which does not
    // matter as long as the runtime folder is private and ours.
    const auto inRuntime = singleInstanceLocation(runtime, QString(), home, live);
    ASSERT_TRUE(inRuntime.has_value());
    EXPECT_EQ(inRuntime->lockPath, runtime + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
    EXPECT_EQ(inRuntime->socketPath, runtime + QStringLiteral("/org.scrivlet.Scrivlet.socket"));

    // A runtime folder others can enter, another user's, a missing or a
    // relative one is not used: the cache folder is, made private.
    const QString open = privateFolder(dir, QStringLiteral("open"), 0755);
    // Its mode is 0700, so the played owner is the one thing that can rule it out.
    const QString foreign = privateFolder(dir, QStringLiteral("foreign"));
    struct Case {
        const char* name;
        QString runtime;
        QString cacheHome;
        SingleInstanceFolders folders;
        QString folder;
    };
    const QString cacheHome = dir.path() + QStringLiteral("/cache");
    const Case cases[] = {
        {"others may enter", open, cacheHome, live, cacheHome + QStringLiteral("/Scrivlet")},
        {"another user's", foreign, cacheHome, ownedBy(foreign, live.uid + 1), cacheHome + QStringLiteral("/Scrivlet")},
        {"unset", QString(), cacheHome, live, cacheHome + QStringLiteral("/Scrivlet")},
        {"missing", dir.path() + QStringLiteral("/missing"), cacheHome, live, cacheHome + QStringLiteral("/Scrivlet")},
        {"relative, and no cache home: under the home folder", QStringLiteral("run"), QString(), live,
         home + QStringLiteral("/.cache/Scrivlet")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Most rows share one cache home: the first makes the Scrivlet folder and later rows meet
        // it already there. The last row has no cache home and so makes .cache below the home
        // folder.
        const auto fallback = singleInstanceLocation(item.runtime, item.cacheHome, home, item.folders);
        ASSERT_TRUE(fallback.has_value()) << fallback.error().reason.toStdString();
        EXPECT_EQ(fallback->lockPath, item.folder + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
        EXPECT_EQ(fallback->socketPath, item.folder + QStringLiteral("/org.scrivlet.Scrivlet.socket"));
        EXPECT_EQ(modeOf(item.folder), 0700u);
    }
    // The folder in between is made private too, although the home folder above it has mode 0755.
    EXPECT_EQ(modeOf(home + QStringLiteral("/.cache")), 0700u);
}

// The cache folder may be there already. Ours, it is made private; anything
// else means no lock, so no start, never a start without one.
TEST(SingleInstanceLocation, ACacheFolderThereAlreadyIsMadePrivateWhenOursAndRefusedOtherwise)
{
    QTemporaryDir dir;
    const SingleInstanceFolders live = SingleInstanceFolders::live();
    const QString home = privateFolder(dir, QStringLiteral("home"), 0755);
    struct Case {
        const char* name;
        std::function<QString(const QString& cacheHome)> prepare;  // gives the folder the test plays another user's
        std::optional<QString> refusal;  // how the reason ends; none: used
        mode_t mode;                     // of the folder afterwards
    };
    const auto folderOfMode = [](mode_t mode) {
        // Returns a function that fits the prepare column, with the mode baked in, so that a row
        // can name the mode it wants.
        return [mode](const QString& cacheHome) {
            const QString folder = cacheHome + QStringLiteral("/Scrivlet");
            EXPECT_EQ(mkdir(QFile::encodeName(cacheHome).constData(), 0700), 0);
            EXPECT_EQ(mkdir(QFile::encodeName(folder).constData(), mode), 0);
            // Needed after mkdir, which with a umask of 022 would turn 0777 into 0755 and leave
            // the row testing another mode.
            EXPECT_EQ(chmod(QFile::encodeName(folder).constData(), mode), 0);
            // An empty path tells the loop that no folder is to be played as another user's.
            return QString();
        };
    };
    const Case cases[] = {
        {"ours and open to everyone", folderOfMode(0777), std::nullopt, 0700},
        {"ours, open to the group", folderOfMode(0750), std::nullopt, 0700},
        {"ours without our own write right", folderOfMode(0500), std::nullopt, 0700},
        {"made first by another user",
         [&](const QString& cacheHome) {
             // Borrows the preparation of an open folder and ignores its empty result; the path
             // returned next is the one the loop gives to another user. The expected mode
             // afterwards is still 0777, so a refused folder is not changed.
             folderOfMode(0777)(cacheHome);
             return cacheHome + QStringLiteral("/Scrivlet");
         },
         QStringLiteral("/Scrivlet belongs to another user"), 0777},
        {"a link to a private folder",
         [&](const QString& cacheHome) {
             EXPECT_EQ(mkdir(QFile::encodeName(cacheHome).constData(), 0700), 0);
             // The target would be acceptable by itself, so the row shows that the link is refused
             // and not followed. Its name takes the last part of the cache home, such as
             // "target-cache4", to stay unique in the shared folder.
             const QString target = privateFolder(dir, QStringLiteral("target-") + QFileInfo(cacheHome).fileName());
             EXPECT_EQ(symlink(QFile::encodeName(target).constData(),
                               QFile::encodeName(cacheHome + QStringLiteral("/Scrivlet")).constData()),
                       0);
             return QString();
         },
         QStringLiteral("/Scrivlet is not a folder"), 0777},
        {"a file in the way",
         [&](const QString& cacheHome) {
             EXPECT_EQ(mkdir(QFile::encodeName(cacheHome).constData(), 0700), 0);
             QFile file(cacheHome + QStringLiteral("/Scrivlet"));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             return QString();
         },
         QStringLiteral("/Scrivlet cannot be made: a file stands where a folder should be"), 0},
    };
    int index = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A cache home of its own for each row, cache0, cache1 and so on, keeps one row's folder,
        // link or file from meeting the next.
        const QString cacheHome = dir.path() + QStringLiteral("/cache%1").arg(index++);
        // Has to run before the folders are built, since it both makes what the lookup will find
        // and says whose it should seem to be.
        const QString foreign = item.prepare(cacheHome);
        const SingleInstanceFolders folders = foreign.isEmpty() ? live : ownedBy(foreign, live.uid + 1);
        const auto location = singleInstanceLocation(QString(), cacheHome, home, folders);
        const QString folder = cacheHome + QStringLiteral("/Scrivlet");
        if (item.refusal) {
            ASSERT_FALSE(location.has_value());
            // The refusal column holds the text after the cache home, so the full reason starts
            // with a path that differs from row to row.
            EXPECT_EQ(location.error().reason, cacheHome + *item.refusal);
        } else {
            ASSERT_TRUE(location.has_value()) << location.error().reason.toStdString();
            EXPECT_EQ(location->lockPath, folder + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
        }
        // Mode 0 marks the row where a plain file stands in the way, whose mode depends on the
        // umask and is not compared.
        if (item.mode != 0) {
            // For the link this is the mode of the link itself, which Linux reports as 0777.
            EXPECT_EQ(modeOf(folder) & 0777, item.mode);
        }
    }

    // With no runtime folder, cache home or home folder there is no place left to try, and the
    // reason names no path.
    const auto homeless = singleInstanceLocation(QString(), QString(), QString(), live);
    ASSERT_FALSE(homeless.has_value());
    EXPECT_EQ(homeless.error().reason, QStringLiteral("there is no home folder to keep it in"));
}

TEST(SingleInstanceLock, ExactlyOneHolderAndAStaleFileIsTakenOver)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/instance.lock");
    // Left behind by a copy that ended: the text in it does not matter.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("1\n");
    stale.close();

    // Starting at -1 lets the test tell a descriptor that was handed out from one left untouched.
    int first = -1;
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(path, getuid(), first)));
    ASSERT_GE(first, 0);
    // The old text "1" is gone: taking the lock replaces the record with this process's number and
    // a line feed.
    EXPECT_EQ(readAll(path), QByteArray::number(getpid()) + '\n');

    int second = -1;
    // Both attempts come from this process, so the lock has to belong to the open file and not to
    // the process. A traditional fcntl record lock would be granted a second time here.
    const auto held = SingleInstanceLock::acquire(path, getuid(), second);
    ASSERT_TRUE(is<SingleInstanceGuard::HeldElsewhere>(held));
    // acquire reports the record as it reads it, even when it names this very process; leaving out
    // one's own number is up to acquireFolder, as a later test shows.
    EXPECT_EQ(std::get<SingleInstanceGuard::HeldElsewhere>(held).processID, getpid());
    EXPECT_EQ(second, -1);

    // Closing the descriptor is what releases the lock. The file stays behind, and the next
    // attempt takes it over like the stale one above.
    close(first);
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(path, getuid(), second)));
    close(second);
}

// A copy that meets the lock in a data folder finds the holder's socket in
// the file; a record still being written names nobody.
TEST(SingleInstanceLock, TheRecordNamesTheHolderAndItsSocket)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/running.lock");
    const QString socket = dir.path() + QStringLiteral("/instance.socket");
    int first = -1;
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(path, getuid(), first, socket)));
    EXPECT_EQ(readAll(path), QByteArray::number(getpid()) + '\n' + QFile::encodeName(socket) + '\n');
    int second = -1;
    // The socket offered by the attempt that fails must not reach the file, so the holder's own
    // path is expected back.
    const auto held = SingleInstanceLock::acquire(path, getuid(), second, QStringLiteral("/elsewhere"));
    ASSERT_TRUE(is<SingleInstanceGuard::HeldElsewhere>(held));
    EXPECT_EQ(std::get<SingleInstanceGuard::HeldElsewhere>(held).socketPath, socket);
    close(first);

    // A line counts once its line feed is there: "12" names nobody, "12" with a line feed names
    // process 12, and a socket path without its line feed is left out. A relative path is dropped,
    // and a negative number or one too large for a process number gives 0. The two lines are
    // judged apart, so "-3" still leaves "/s" as the socket.
    const struct {
        QByteArray record;
        pid_t pid;
        QString socket;
    } cases[] = {
        {"", 0, {}},
        {"12", 0, {}},
        {"12\n", 12, {}},
        {"12\n/run/user/1/s", 12, {}},
        {"12\n/run/user/1/s\n", 12, QStringLiteral("/run/user/1/s")},
        {"12\nrelative\n", 12, {}},
        {"-3\n/s\n", 0, QStringLiteral("/s")},
        {"99999999999\n", 0, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.record.toStdString());
        const auto holder = SingleInstanceLock::heldBy(row.record);
        EXPECT_EQ(holder.processID, row.pid);
        EXPECT_EQ(holder.socketPath, row.socket);
    }
}

TEST(SingleInstanceLock, ALinkOrSomeoneElsesFileIsUnavailable)
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/target");
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = dir.path() + QStringLiteral("/instance.lock");
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    int fd = -1;
    // The link points at a regular file of this user's, so it is refused for being a link. The
    // next line takes the plain target and asks for a different owner, which fails on ownership
    // alone.
    EXPECT_TRUE(is<SingleInstanceGuard::Unavailable>(SingleInstanceLock::acquire(link, getuid(), fd)));
    EXPECT_TRUE(is<SingleInstanceGuard::Unavailable>(SingleInstanceLock::acquire(target, getuid() + 1, fd)));
    EXPECT_EQ(fd, -1);
}

// Whatever stands in a lock file's place that is not a regular file of this
// user's stops the copy, named for what it is and left as it is; the folder,
// which is fine, is not blamed.
TEST(SingleInstanceLock, WhatStandsInALockFilesPlaceIsNamedForWhatItIs)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QFile(elsewhere).open(QIODevice::WriteOnly));
    const auto encoded = [](const QString& path) { return QFile::encodeName(path); };
    // Each row puts one thing in the lock's place and gives the words expected for it. The uid is
    // this user's except in the last row, where asking for getuid() + 1 makes the test's own file
    // look like somebody else's.
    const struct {
        const char* name;
        std::function<void(const QString& path)> place;
        uid_t uid;
        QString what;
    } cases[] = {
        {"a FIFO", [&](const QString& path) { ASSERT_EQ(mkfifo(encoded(path).constData(), 0600), 0); }, getuid(),
         QStringLiteral("is a FIFO, not a regular file")},
        {"a link to a file",
         [&](const QString& path) { ASSERT_EQ(symlink(encoded(elsewhere).constData(), encoded(path).constData()), 0); },
         getuid(), QStringLiteral("is a link")},
        {"a dangling link",
         [&](const QString& path) { ASSERT_EQ(symlink("/nonexistent/lock", encoded(path).constData()), 0); },
         getuid(), QStringLiteral("is a link")},
        {"a folder", [&](const QString& path) { ASSERT_EQ(mkdir(encoded(path).constData(), 0700), 0); }, getuid(),
         QStringLiteral("is a folder, not a regular file")},
        {"a socket", [](const QString& path) { leaveStaleSocket(path); }, getuid(),
         QStringLiteral("is a socket, not a regular file")},
        {"another user's file", [](const QString& path) { ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly)); },
         getuid() + 1, QStringLiteral("belongs to another user")},
    };
    int folders = 0;
    for (const auto& row : cases) {
        // Both entry points have to give the same verdict: the lock file asked for by its path,
        // and running.lock inside a data folder.
        for (const bool dataFolder : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (dataFolder ? " as a folder's lock" : " as the runtime folder's lock"));
            // A fresh numbered folder for each round, so that what one row placed is not in the
            // next one's way.
            const QString folder = privateFolder(dir, QString::number(++folders));
            const QString path =
                folder + (dataFolder ? QStringLiteral("/running.lock") : QStringLiteral("/org.scrivlet.Scrivlet.lock"));
            row.place(path);
            // Taken with lstat so that a link is recorded as itself; comparing inode number and
            // mode afterwards shows a replaced or altered entry.
            struct stat before {};
            ASSERT_EQ(lstat(encoded(path).constData(), &before), 0);
            int fd = -1;
            std::optional<SingleInstanceGuard::Unavailable> refusal;
            // The two calls return different variant types, so the shared Unavailable alternative
            // is copied into one optional, which the checks below can use for both.
            if (dataFolder) {
                const auto outcome = SingleInstanceLock::acquireFolder(folder, row.uid, fd, {}, {});
                if (const auto* unavailable = std::get_if<SingleInstanceGuard::Unavailable>(&outcome)) {
                    refusal = *unavailable;
                }
            } else {
                const auto outcome = SingleInstanceLock::acquire(path, row.uid, fd);
                if (const auto* unavailable = std::get_if<SingleInstanceGuard::Unavailable>(&outcome)) {
                    refusal = *unavailable;
                }
            }
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->reason, QStringLiteral("its lock file %1 %2").arg(path, row.what));
            // Marks the file as the obstacle, apart from the case where the user's own lock file
            // merely has a mode that shuts them out.
            EXPECT_TRUE(refusal->lockFileInTheWay);
            EXPECT_EQ(fd, -1);
            struct stat after {};
            ASSERT_EQ(lstat(encoded(path).constData(), &after), 0);
            EXPECT_EQ(std::pair(after.st_ino, after.st_mode), std::pair(before.st_ino, before.st_mode))
                << "left as it is";
        }
    }
}

class ShowRequestServerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Uses dir in its initialiser, so dir has to stay declared above it.
    QString path = dir.path() + QStringLiteral("/instance.socket");
    std::vector<QByteArray> received;
    // The return value says whether the request was taken: true makes the server answer its
    // sender, false leaves the sender without an answer.
    std::function<bool(const QByteArray&)> collect = [this](const QByteArray& request) {
        received.push_back(request);
        return true;
    };
};

TEST_F(ShowRequestServerTest, DeliversEachRequestOfTheSameUserAndReplacesAStaleSocket)
{
    leaveStaleSocket(path);
    // Shows that the leftover file refuses connections, so the deliveries below can come from
    // nothing but the new listener that replaced it.
    ASSERT_FALSE(sendRaw(path, kShow));

    ShowRequestServer server(getuid(), collect);
    ASSERT_TRUE(server.listen(path));
    struct stat info {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The socket is closed to group and others whatever the umask is, in addition to the folder's
    // own mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(postWhileListening(path, kShow));
    EXPECT_TRUE(postWhileListening(path, kShow));
    EXPECT_EQ(received, (std::vector<QByteArray>{kShow, kShow}));
}

// The sender hears whether its request was taken: a request left untaken
// (the copy is ending) and a listener that stopped both read as not taken,
// so the sender goes on to wait for the lock; the socket file goes with it.
TEST_F(ShowRequestServerTest, OnlyATakenRequestIsAnsweredAndAStoppedListenerTakesNone)
{
    bool taking = false;
    // Captures the flag by reference, so the test can change the answer of a server that is
    // already listening.
    ShowRequestServer server(getuid(), [&](const QByteArray& request) {
        received.push_back(request);
        return taking;
    });
    ASSERT_TRUE(server.listen(path));
    EXPECT_FALSE(postWhileListening(path, kShow)) << "read but not taken";
    taking = true;
    EXPECT_TRUE(postWhileListening(path, kShow));
    EXPECT_EQ(received.size(), 2u);

    // A request that arrived before the listener stopped, still unread: its
    // sender sees the connection end without an answer.
    const int waiting = connectAndSend(path, kShow);
    // No event loop has run since the client connected, so its request is still unread at this
    // point, which is the moment the test is after.
    server.stopListening();
    char answer[16];
    // End of file gives 0, and a connection closed with unread data may give -1 with ECONNRESET;
    // either way no answer byte arrived.
    EXPECT_LE(read(waiting, answer, sizeof(answer)), 0);
    close(waiting);
    EXPECT_EQ(modeOf(path), 0u) << "the socket file is gone";
    EXPECT_FALSE(postShowRequest(path, kShow, 0ms));
    // Gives a late notification the chance to deliver the unread request before the count is
    // compared again.
    test::drainPostedEvents();
    EXPECT_EQ(received.size(), 2u) << "nothing more was taken";
}

TEST_F(ShowRequestServerTest, DropsAnotherUsersAndOversizedRequests)
{
    int connections = 0;
    // The first peer claims another user.
    ShowRequestServer server(getuid(), collect, [&connections](int) -> std::optional<uid_t> {
        // Stands in for the lookup of a connection's user and is asked once per connection, so the
        // first one is refused for its user while the later ones pass.
        return ++connections == 1 ? getuid() + 1 : getuid();
    });
    ASSERT_TRUE(server.listen(path));
    ASSERT_TRUE(sendRaw(path, kShow));
    // The limit's worth of filler comes before a well-formed request in one stream. A server that
    // skipped the filler and went on reading would deliver the request at the end, so the expected
    // list shows that the connection is dropped whole.
    ASSERT_TRUE(sendRaw(path, QByteArray(SingleInstanceGuard::kMaximumRequestSize, 'x') + kShow));
    ASSERT_TRUE(sendRaw(path, "ok\n"));
    // The connections were queued in order before the loop ran, so the arrival of the last
    // request, "ok", means the two before it have had their turn.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
    test::drainPostedEvents();
    EXPECT_EQ(received, std::vector<QByteArray>{"ok\n"});
}

TEST(ShowRequestFrame, TheFirstLineDecidesHoweverTheBytesWereSplitIntoReads)
{
    using Frame = ShowRequestServer::Frame;
    const qsizetype limit = SingleInstanceGuard::kMaximumRequestSize;
    // The limit includes the line feed: limit - 1 characters and the line feed still pass, limit
    // characters and a line feed do not.
    const QByteArray longest = QByteArray(limit - 1, 'x') + '\n';
    struct Case {
        const char* what;
        QByteArray sent;
        Frame frame;
    };
    const Case cases[] = {
        {"a request", kShow, {Frame::Kind::Request, kShow}},
        {"a request and more in the same read", kShow + "more\n", {Frame::Kind::Request, kShow}},
        {"a line of exactly the limit", longest, {Frame::Kind::Request, longest}},
        {"a line one byte longer", QByteArray(limit, 'x') + '\n', {Frame::Kind::Oversized}},
        {"the limit without a line feed", QByteArray(limit, 'x'), {Frame::Kind::Oversized}},
        {"no line feed yet", "org.scrivlet", {Frame::Kind::Incomplete}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(ShowRequestServer::frame(item.sent), item.frame);
        // Read in two parts, split anywhere: the first part decides or waits for the rest.
        for (qsizetype split = 1; split < item.sent.size(); ++split) {
            // The split stops short of the full length, so both parts hold at least one byte.
            const Frame first = ShowRequestServer::frame(item.sent.first(split));
            // If the first part is incomplete, the verdict on all bytes counts; if it already
            // decides, that verdict must match the one for the whole. With a request followed by
            // "more", a split anywhere after the first line feed already gives the finished
            // request, and later bytes must not change it.
            EXPECT_EQ(first.kind == Frame::Kind::Incomplete ? ShowRequestServer::frame(item.sent) : first, item.frame)
                << split;
        }
    }
}

TEST_F(ShowRequestServerTest, SilentConnectionsCannotShutOutARequest)
{
    ShowRequestServer server(getuid(), collect);
    ASSERT_TRUE(server.listen(path));
    std::vector<int> silent;
    for (int index = 0; index < 20; ++index) {
        // Non-blocking, because a full backlog would otherwise stop connect in the same thread
        // that has to run the server and make room.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray local = path.toLocal8Bit();
        std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
        silent.push_back(fd);
        // A full backlog waits for the server to accept.
        ASSERT_TRUE(test::runEventLoopUntil([&] {
            // Tried again while the event loop runs: a full backlog fails with EAGAIN until the
            // server accepts, and EISCONN means that an earlier try has already connected.
            return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EISCONN;
        }));
        // Lets the server take in the connection just made before the next one is added.
        test::drainPostedEvents();
    }
    // The silent connections are still open and have sent nothing when the real request comes.
    EXPECT_TRUE(postWhileListening(path, kShow));
    EXPECT_FALSE(received.empty());
    for (const int fd : silent) {
        close(fd);
    }
}

TEST_F(ShowRequestServerTest, APeerOfAnotherRealUserIsRefused)
{
    // The kernel reports the peer's true user here, so the test needs a process that can really
    // become someone else.
    if (getuid() != 0) {
        GTEST_SKIP() << "switching to another user needs root";
    }
    // Open the folder and socket to everyone, so that only the credentials check stands.
    QTemporaryDir open(QStringLiteral("/tmp/scrivlet-peer-XXXXXX"));
    ASSERT_TRUE(open.isValid());
    chmod(open.path().toLocal8Bit().constData(), 0755);
    path = open.path() + QStringLiteral("/instance.socket");
    ShowRequestServer server(getuid(), collect);
    ASSERT_TRUE(server.listen(path));
    chmod(path.toLocal8Bit().constData(), 0666);

    // Encoded before the fork, so the child is left with little more than system calls.
    const QByteArray local = path.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since after giving up root the process could no longer change it.
        // Exit status 2 stands for a failed switch and 1 for a failed connection, so the parent
        // can tell them apart.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            write(fd, kShow.constData(), static_cast<std::size_t>(kShow.size())) != kShow.size()) {
            _exit(1);
        }
        // _exit keeps the child from returning into GoogleTest and running the remaining tests a
        // second time.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child has to have connected and written: without this check, a request that was never
    // sent would look like one that was refused.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Queued behind the foreign connection, so it is judged first.
    ASSERT_TRUE(sendRaw(path, "mine\n"));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<QByteArray>{"mine\n"});
}

TEST(PostShowRequest, GivesUpWhenNobodyListens)
{
    QTemporaryDir dir;
    EXPECT_FALSE(postShowRequest(dir.path() + QStringLiteral("/none.socket"), kShow, 0ms));
}

// A home folder deep enough that the socket's path is longer than a socket
// address holds (108 bytes): the request still gets through, in that folder.
TEST_F(ShowRequestServerTest, ASocketPathLongerThanAnAddressHoldsStillCarriesRequests)
{
    // Each part has 70 characters, within the usual limit of 255 for one name, while the two
    // together already exceed 108.
    const QString deep = dir.path() + u'/' + QString(70, u'h') + u'/' + QString(70, u'c');
    ASSERT_TRUE(QDir().mkpath(deep));
    path = deep + QStringLiteral("/org.scrivlet.Scrivlet.socket");
    ASSERT_GT(QFile::encodeName(path).size(), 108);

    ShowRequestServer server(getuid(), collect);
    const auto listening = server.listen(path);
    ASSERT_TRUE(listening.has_value()) << listening.error().toStdString();
    struct stat info {};
    // Looked up under the full path, which shows that the socket really lies in the deep folder
    // and not in a shorter place.
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(postWhileListening(path, kShow));
    EXPECT_EQ(received, std::vector<QByteArray>{kShow});
}

// Run in a child process by the test below: the guard over the live system,
// reporting by exit status.
TEST(SingleInstanceChild, RunsTheGuard)
{
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    SingleInstanceGuard::Operations operations = liveSingleInstanceOperations();
    const auto outcome = SingleInstanceGuard::bootstrap(operations);
    // A copy that finds another one running ends inside bootstrap with status 0 and does not get
    // here. A return with anything else than primary gives status 5, which the parents' expected
    // statuses do not contain.
    if (outcome != SingleInstanceGuard::Outcome::primary) {
        _exit(kUnguarded);
    }
    // The wait runs the event loop, in which the other copy's request arrives and sets the flag;
    // after 20 seconds without one, the status says so.
    const bool shown = test::runEventLoopUntil([] { return SingleInstanceGuard::hasPendingShow; }, 20s);
    // _exit does not flush the standard streams, so output still buffered would be lost.
    std::fflush(nullptr);
    _exit(shown ? kPrimaryShown : kPrimaryNotShown);
}

// Two copies of the guard started at once, over the live system in
// `environment`: their exit statuses, lowest first, and what each wrote to
// standard error.
struct TwoCopies {
    std::vector<int> statuses;
    QList<QByteArray> errors;
};

using Changes = std::map<QString, std::optional<QString>>;

// Each copy gets `changes`, then its own `firstChanges` or `secondChanges`.
// Unless told otherwise, both write folders of the test's own, never the
// user's: a Scrivlet running beside the tests holds those.
TwoCopies runTwoCopies(const Changes& changes, const Changes& firstChanges = {}, const Changes& secondChanges = {})
{
    // Removed when this function returns, so a test that wants to look at the folders afterwards
    // has to name its own through the changes.
    QTemporaryDir folders;
    Environment environment = currentEnvironment();
    environment[QStringLiteral("XDG_DATA_HOME")] = folders.path() + QStringLiteral("/data");
    environment[QStringLiteral("XDG_CONFIG_HOME")] = folders.path() + QStringLiteral("/config");
    // With sharding passed on, the child could find its single filtered test assigned to another
    // shard, run nothing and still exit with 0.
    environment.erase(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.erase(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.erase(QString::fromLatin1(SingleInstanceGuard::kTestHostVariable));
    environment[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
    environment[QString::fromLatin1(kChildVariable)] = QStringLiteral("1");
    // A value sets the variable and nullopt removes it. This comes after the defaults above, so a
    // test can replace the data and settings folders as well.
    for (const auto& [name, value] : changes) {
        if (value) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
    const auto commandWith = [&environment](const Changes& own) {
        // Works on its own copy of the environment, so what one process is given does not leak
        // into the other.
        Environment changed = environment;
        for (const auto& [name, value] : own) {
            if (value) {
                changed[name] = *value;
            } else {
                changed.erase(name);
            }
        }
        // Starts this very program again, cut down by the filter to the one test that plays a
        // copy.
        return ChildCommand{QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--gtest_filter=SingleInstanceChild.RunsTheGuard")},
                            changed,
                            {}};
    };
    // Files instead of pipes: nobody has to read while the two run, and neither can stall on a
    // full pipe.
    QTemporaryFile firstErrors;
    QTemporaryFile secondErrors;
    EXPECT_TRUE(firstErrors.open() && secondErrors.open());
    auto first = ChildProcess::launch(commandWith(firstChanges), {.error = firstErrors.handle()});
    auto second = ChildProcess::launch(commandWith(secondChanges), {.error = secondErrors.handle()});
    EXPECT_TRUE(first.has_value() && second.has_value());
    // A fatal assertion cannot be used in a function that returns a value, so an empty result goes
    // back and fails the caller's comparison of statuses.
    if (!first || !second) {
        return {};
    }
    // One deadline for both, longer than the 20 seconds that a winner waits for a request, so a
    // winner nobody asks can still report that.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto a = (*first)->waitForExit(deadline);
    const auto b = (*second)->waitForExit(deadline);
    EXPECT_TRUE(a && b);
    if (!a || !b) {
        return {};
    }
    TwoCopies copies;
    // An exit code stays positive and a signal becomes negative, so a copy ended by signal 9 shows
    // as -9 and cannot be taken for an exit status.
    copies.statuses = {a->kind == ChildTermination::Kind::Exited ? a->code : -a->code,
                       b->kind == ChildTermination::Kind::Exited ? b->code : -b->code};
    // Which copy wins is left to chance, so sorting gives one expected pair, {0, 3}, for both
    // outcomes. The errors stay in starting order and do not line up with the sorted statuses.
    std::sort(copies.statuses.begin(), copies.statuses.end());
    copies.errors = {readAll(firstErrors.fileName()), readAll(secondErrors.fileName())};
    return copies;
}

TEST(SingleInstanceGuardProcesses, OfTwoCopiesStartedAtOnceOneWinsAndTheOtherAsksItToShowAndExitsZero)
{
    QTemporaryDir dir;
    const QString runtime = privateFolder(dir, QStringLiteral("run"));
    // A lock and a socket left by a copy that ended.
    QFile lock(runtime + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("1\n");
    lock.close();
    leaveStaleSocket(runtime + QStringLiteral("/org.scrivlet.Scrivlet.socket"));

    // The loser ends with 0 after asking, and the winner ends with 3 because the request reached
    // it; two winners or a lost request would give another pair.
    EXPECT_EQ(runTwoCopies({{QStringLiteral("XDG_RUNTIME_DIR"), runtime}}).statuses,
              (std::vector<int>{0, kPrimaryShown}));
}

constexpr int kPrimaryEnded = 6;

// Run in a child process by the test below: a copy that, once it runs, begins
// to end when told on its standard input ("end") and exits at the end of its
// input, saying on its standard output what it did.
TEST(SingleInstanceChild, EndsWhenTold)
{
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    const auto say = [](const char* line) {
        // Written directly to the descriptor, since buffered output into a pipe would reach the
        // waiting test late.
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line, std::strlen(line));
    };
    // What the guard logs goes where the test reads it.
    Log::setSink([](const Log::Entry& entry) {
        const QByteArray line = entry.message.toUtf8() + '\n';
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, line.constData(), static_cast<std::size_t>(line.size()));
    });
    if (SingleInstanceGuard::bootstrap(liveSingleInstanceOperations()) != SingleInstanceGuard::Outcome::primary) {
        _exit(kUnguarded);
    }
    say("copy running\n");
    char told[16];
    // A count of 0 is the end of input and the normal way out. An interrupted read is tried again,
    // and another error ends the loop as well.
    for (ssize_t count; (count = read(STDIN_FILENO, told, sizeof(told))) != 0;) {
        if (count < 0 && errno != EINTR) {
            break;
        }
        if (count > 0 && QByteArray(told, count).startsWith("end")) {
            // Gives up answering while the process, and the lock with it, lives on until its input
            // ends. That gap is the state in which the test starts the next copy.
            SingleInstanceGuard::stopAnswering();
            say("copy ending\n");
        }
    }
    std::fflush(nullptr);
    _exit(kPrimaryEnded);
}

// One copy of EndsWhenTold, its standard streams in the test's hands.
class CopyOnCue {
public:
    // Makes the three pipes first, then starts the copy with one end of each. If the pipes or the
    // start fail, process_ stays empty and status() returns nullopt.
    explicit CopyOnCue(const Environment& environment)
    {
        auto input = Pipe::make();
        auto output = Pipe::make();
        auto errors = Pipe::make();
        if (!input || !output || !errors) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        auto launched = ChildProcess::launch(
            ChildCommand{QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=SingleInstanceChild.EndsWhenTold")},
                         environment,
                         {}},
            {.input = (*input)->readEnd(), .output = (*output)->writeEnd(), .error = (*errors)->writeEnd()});
        EXPECT_TRUE(launched.has_value());
        if (launched) {
            process_ = std::move(*launched);
        }
        (*input)->closeReadEnd();
        (*output)->closeWriteEnd();
        (*errors)->closeWriteEnd();
        // With this side's copies of the child's ends closed, a read here can reach end of file
        // once the child has gone. The ends that remain are kept for talking to it.
        input_ = std::move(*input);
        output_ = std::move(*output);
        errors_ = std::move(*errors);
    }

    void tell(const QByteArray& line) const
    {
        EXPECT_EQ(write(input_->writeEnd(), line.constData(), static_cast<std::size_t>(line.size())), line.size());
    }
    // Its input ends: a running copy exits.
    void endInput() const { input_->closeWriteEnd(); }
    // Waits until the copy has said `line` on standard output, or `text` on
    // standard error.
    bool said(const QByteArray& line) { return waitFor(output_->readEnd(), outputSeen_, line); }
    bool logged(const QByteArray& text) { return waitFor(errors_->readEnd(), errorsSeen_, text); }
    // Its exit status; a signal as its negative.
    std::optional<int> status()
    {
        // Covers a copy that could not be started, so the comparison with the expected status
        // fails instead of waiting.
        if (!process_) {
            return std::nullopt;
        }
        const auto ended = process_->waitForExit(std::chrono::steady_clock::now() + 60s);
        if (!ended) {
            return std::nullopt;
        }
        return ended->kind == ChildTermination::Kind::Exited ? ended->code : -ended->code;
    }
    const QByteArray& errors() const { return errorsSeen_; }

private:
    // Appends what it reads to the buffer given, and looks there first. Text that came along with
    // an earlier line is thus found without another read, and asking twice for the same line
    // returns at once.
    static bool waitFor(int fd, QByteArray& seen, const QByteArray& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!seen.contains(text)) {
            // Worked out anew in each round, so output that trickles in without the text cannot
            // stretch the 30 seconds.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd, POLLIN, 0};
            if (left.count() <= 0 || pollFor(&entry, 1, left) <= 0) {
                return false;
            }
            char buffer[512];
            const ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count <= 0) {
                return seen.contains(text);
            }
            seen.append(buffer, count);
        }
        return true;
    }

    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<Pipe> input_;
    std::unique_ptr<Pipe> output_;
    std::unique_ptr<Pipe> errors_;
    QByteArray outputSeen_;
    QByteArray errorsSeen_;
};

// A copy started again while the running one ends (after Quit or SIGTERM,
// through its cleanup wait, or as it exits) never hands its "show" to the
// copy that goes: it waits for the lock and runs. Exactly one copy runs
// afterwards, whichever point of the ending the start meets.
TEST(SingleInstanceGuardProcesses, AStartWhileTheRunningCopyEndsRunsOnceItHasEnded)
{
    enum class Point { WhileItStillRuns, AsItBeginsToEnd, AsItExits };
    const struct {
        const char* name;
        Point point;
    } cases[] = {
        {"after it stopped answering, while it still runs", Point::WhileItStillRuns},
        {"started as it begins to end, its request perhaps still unread", Point::AsItBeginsToEnd},
        {"as it exits", Point::AsItExits},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        Environment environment = currentEnvironment();
        // Both copies of a row get this one environment, so they meet at the same lock, socket,
        // data and settings folders.
        environment[QStringLiteral("XDG_RUNTIME_DIR")] = privateFolder(dir, QStringLiteral("run"));
        environment[QStringLiteral("XDG_DATA_HOME")] = dir.path() + QStringLiteral("/data");
        environment[QStringLiteral("XDG_CONFIG_HOME")] = dir.path() + QStringLiteral("/config");
        environment.erase(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.erase(QStringLiteral("GTEST_SHARD_INDEX"));
        environment.erase(QString::fromLatin1(SingleInstanceGuard::kTestHostVariable));
        environment[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
        environment[QString::fromLatin1(kChildVariable)] = QStringLiteral("1");

        CopyOnCue first(environment);
        ASSERT_TRUE(first.said("copy running\n"));
        // Empty at first, because the moment at which the second copy starts is what the rows
        // vary.
        std::optional<CopyOnCue> second;
        switch (row.point) {
        case Point::WhileItStillRuns:
            first.tell("end\n");
            ASSERT_TRUE(first.said("copy ending\n"));
            second.emplace(environment);
            // The log line shows that the second copy has met the held lock and is waiting. Only
            // then is the first let go, so the wait is really exercised.
            ASSERT_TRUE(second->logged("waiting for it to answer or end")) << second->errors().toStdString();
            first.endInput();
            break;
        case Point::AsItBeginsToEnd:
            // Started before the first is told to end, so its request can come before or after the
            // socket closes. The first copy sits in read() and runs no event loop, so a request
            // that arrives early stays unread and cannot be answered.
            second.emplace(environment);
            first.tell("end\n");
            ASSERT_TRUE(first.said("copy ending\n"));
            first.endInput();
            break;
        case Point::AsItExits:
            first.tell("end\n");
            ASSERT_TRUE(first.said("copy ending\n"));
            // Ending the input lets the first copy exit while the second is still starting, so the
            // second may meet the lock held or already free.
            first.endInput();
            second.emplace(environment);
            break;
        }
        // The first has to reach its own normal end; a signal or a refused start would give
        // another value.
        EXPECT_EQ(first.status(), kPrimaryEnded);
        // Had the second handed its request to the copy that was ending, it would have exited
        // without this line.
        ASSERT_TRUE(second->said("copy running\n")) << "the second copy runs in its place";
        second->endInput();
        EXPECT_EQ(second->status(), kPrimaryEnded);
    }
}

// Without $XDG_RUNTIME_DIR, a folder in the shared temporary folder that
// anyone could have made first (here open to all) is never the lock's: the
// user's own cache folder is, and still exactly one copy runs.
TEST(SingleInstanceGuardProcesses, WithoutARuntimeFolderAnOpenTemporaryFolderNeverLetsTwoCopiesRun)
{
    QTemporaryDir dir;
    // The sticky bit and full rights copy the usual mode of a shared temporary folder.
    const QString tmp = privateFolder(dir, QStringLiteral("tmp"), 01777);
    privateFolder(dir, QStringLiteral("tmp/scrivlet-%1").arg(getuid()), 0777);
    const QString home = privateFolder(dir, QStringLiteral("home"));

    const TwoCopies copies = runTwoCopies({{QStringLiteral("XDG_RUNTIME_DIR"), std::nullopt},
                                           {QStringLiteral("TMPDIR"), tmp},
                                           {QStringLiteral("HOME"), home},
                                           {QStringLiteral("XDG_CACHE_HOME"), std::nullopt}});
    EXPECT_EQ(copies.statuses, (std::vector<int>{0, kPrimaryShown}));
    // Shows where the lock went: the pair of statuses alone would also fit a lock in the open
    // folder.
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.cache/Scrivlet/org.scrivlet.Scrivlet.lock")));
}

// Copies that cannot see each other's runtime folder (one started without
// XDG_RUNTIME_DIR, or with another one) still never share a data or settings
// folder, however it is reached: the one that finds it held asks the other
// to show itself and ends.
TEST(SingleInstanceGuardProcesses, CopiesWithDifferentRuntimeFoldersNeverShareADataOrSettingsFolder)
{
    QTemporaryDir dir;
    const QString firstRuntime = privateFolder(dir, QStringLiteral("run1"));
    const QString secondRuntime = privateFolder(dir, QStringLiteral("run2"));
    privateFolder(dir, QStringLiteral("data"));
    const QString linked = dir.path() + QStringLiteral("/linked-data");
    // A relative target, resolved from the folder that holds the link, so both names lead to the
    // same data folder.
    ASSERT_EQ(symlink("data", linked.toLocal8Bit().constData()), 0);
    const QString runtime = QStringLiteral("XDG_RUNTIME_DIR");
    const QString data = QStringLiteral("XDG_DATA_HOME");
    const QString config = QStringLiteral("XDG_CONFIG_HOME");
    const struct {
        const char* name;
        Changes first;
        Changes second;
    } cases[] = {
        {"the same data folder through a link, settings apart",
         {{runtime, firstRuntime}, {data, dir.path() + QStringLiteral("/data")}, {config, dir.path() + QStringLiteral("/c1")}},
         {{runtime, secondRuntime}, {data, linked}, {config, dir.path() + QStringLiteral("/c2")}}},
        {"the same settings folder, data apart, one without a runtime folder",
         {{runtime, firstRuntime}, {data, dir.path() + QStringLiteral("/d1")}, {config, dir.path() + QStringLiteral("/c")}},
         {{runtime, std::nullopt},
          {QStringLiteral("XDG_CACHE_HOME"), dir.path() + QStringLiteral("/cache")},
          {data, dir.path() + QStringLiteral("/d2")},
          {config, dir.path() + QStringLiteral("/c")}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The runtime folders differ between the two copies, so their runtime locks and sockets do
        // not meet. Only the shared folder's lock can show the second copy that the first exists,
        // and its record says where to send the request.
        const TwoCopies copies = runTwoCopies({}, row.first, row.second);
        EXPECT_EQ(copies.statuses, (std::vector<int>{0, kPrimaryShown}));
    }
    // Only the winner's lock was written in the shared folder.
    const QByteArray record = readAll(dir.path() + QStringLiteral("/data/Scrivlet/running.lock"));
    // Either copy may win, so the record may name either runtime folder's socket, but it has to
    // end with one whole path and its line feed.
    EXPECT_TRUE(record.endsWith(QFile::encodeName(firstRuntime + QStringLiteral("/org.scrivlet.Scrivlet.socket\n"))) ||
                record.endsWith(QFile::encodeName(secondRuntime + QStringLiteral("/org.scrivlet.Scrivlet.socket\n"))))
        << record.toStdString();
}

// The data and settings folders may be one folder, however it is named: each
// layout starts, and a second copy on it still hands over, whether the
// runtime lock or the folders' own locks find the first.
TEST(SingleInstanceGuardProcesses, ASettingsFolderThatIsTheDataFolderIsLockedOnceAndStillHandsOver)
{
    const QString data = QStringLiteral("XDG_DATA_HOME");
    const QString config = QStringLiteral("XDG_CONFIG_HOME");
    const struct {
        const char* name;
        // Given the test's folder, the folders to make and each copy's data and settings homes.
        std::function<Changes(const QString& root)> layout;
    } layouts[] = {
        {"distinct",
         [&](const QString& root) {
             return Changes{{data, root + QStringLiteral("/data")}, {config, root + QStringLiteral("/config")}};
         }},
        {"equal",
         [&](const QString& root) {
             // One path for both homes: a copy that locked data and then settings without noticing
             // would find the second lock held by itself.
             return Changes{{data, root + QStringLiteral("/both")}, {config, root + QStringLiteral("/both")}};
         }},
        {"settings linked to data",
         [&](const QString& root) {
             EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/data/Scrivlet")));
             EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/config")));
             const QByteArray link = QFile::encodeName(root + QStringLiteral("/config/Scrivlet"));
             // The target is relative to the config folder, so it leads to data/Scrivlet under the
             // same root; the next row makes the same link the other way round.
             EXPECT_EQ(symlink("../data/Scrivlet", link.constData()), 0);
             return Changes{{data, root + QStringLiteral("/data")}, {config, root + QStringLiteral("/config")}};
         }},
        {"data linked to settings",
         [&](const QString& root) {
             EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/config/Scrivlet")));
             EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/data")));
             const QByteArray link = QFile::encodeName(root + QStringLiteral("/data/Scrivlet"));
             EXPECT_EQ(symlink("../config/Scrivlet", link.constData()), 0);
             return Changes{{data, root + QStringLiteral("/data")}, {config, root + QStringLiteral("/config")}};
         }},
    };
    for (const auto& row : layouts) {
        // With one runtime folder the second copy is stopped by the lock in it; with two it gets
        // as far as the locks of the data and settings folders.
        for (const bool sameRuntime : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (sameRuntime ? ", one runtime folder" : ", two runtime folders"));
            QTemporaryDir dir;
            // Called before the copies start, since the linked layouts make their folders and
            // links here and the copies have to find them.
            const Changes folders = row.layout(dir.path());
            const QString first = privateFolder(dir, QStringLiteral("run1"));
            const QString second = sameRuntime ? first : privateFolder(dir, QStringLiteral("run2"));
            const TwoCopies copies = runTwoCopies(folders, {{QStringLiteral("XDG_RUNTIME_DIR"), first}},
                                                  {{QStringLiteral("XDG_RUNTIME_DIR"), second}});
            EXPECT_EQ(copies.statuses, (std::vector<int>{0, kPrimaryShown}));
            for (const QByteArray& errors : copies.errors) {
                // The statuses show that one copy handed over; this adds that neither wrote of a
                // clash, which a copy tripping over its own folder lock could do.
                EXPECT_FALSE(errors.contains("already running")) << errors.toStdString();
            }
        }
    }
}

// Only this process holds the lock, through another descriptor: its own
// record names no other copy, so none is named or asked to show itself.
TEST(SingleInstanceLock, ARecordNamingThisProcessIsNeverTakenForAnotherCopy)
{
    QTemporaryDir dir;
    const QString socket = dir.path() + QStringLiteral("/instance.socket");
    int held = -1;
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(
        dir.path() + QStringLiteral("/running.lock"), getuid(), held, socket)));
    int pauses = 0;
    int second = -1;
    // Looks for running.lock in the folder, the same file that was just locked above, and counts
    // through the last argument how often it pauses before giving up.
    const auto outcome = SingleInstanceLock::acquireFolder(dir.path(), getuid(), second, socket, [&] { ++pauses; });
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::FolderHeld>(outcome));
    const auto& holder = std::get<SingleInstanceGuard::FolderHeld>(outcome).holder;
    // acquire would give this process's number here; acquireFolder leaves number and socket empty,
    // so a caller has nobody to name or to send a request to.
    EXPECT_EQ(holder.processID, 0);
    EXPECT_EQ(holder.socketPath, QString());
    EXPECT_GT(pauses, 0) << "asked again, as for a record not written yet";
    EXPECT_EQ(second, -1);
    close(held);
}

// The user the permission tests run as: root opens anything, so as root a
// child plays the user nobody.
constexpr uid_t kNobody = 65534;

uid_t testUser()
{
    // As root, files are handed to this user with chown before saidAsTestUser runs, so that
    // ownership and process agree.
    return getuid() == 0 ? kNobody : getuid();
}

// What `refusal` says, run as testUser().
QString saidAsTestUser(const std::function<QString(uid_t)>& refusal)
{
    if (getuid() != 0) {
        // Without root the function runs in this process, so locks that it does not close would
        // stay held; the callers close the ones they took.
        return refusal(getuid());
    }
    int report[2];
    // The child's findings come back as text through a pipe, because an assertion that failed in
    // the child would not be counted in the parent.
    EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Group before user, as the right to change groups goes away with root.
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(2);
        }
        const QByteArray said = refusal(kNobody).toUtf8();
        _exit(write(report[1], said.constData(), static_cast<std::size_t>(said.size())) == said.size() ? 0 : 1);
    }
    // Has to be closed before the loop below: as long as this process held a write end itself, the
    // read would not reach end of file.
    close(report[1]);
    QByteArray said;
    char buffer[512];
    // Reading goes on until the child has gone and comes before waitpid, so a long text cannot
    // block the child on a full pipe.
    for (ssize_t count; (count = read(report[0], buffer, sizeof(buffer))) > 0;) {
        said.append(buffer, count);
    }
    close(report[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // Status 2 means that the child could not change user and 1 that the text was cut short; in
    // both cases the text is not to be relied on.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return QString::fromUtf8(said);
}

// A folder this user can read but not write takes no lock file: the folder
// itself is locked, so it still has one copy at a time, and nothing is
// written in it.
TEST(SingleInstanceLock, AReadOnlyFolderIsLockedByTheFolderItself)
{
    QTemporaryDir dir;
    const QString folder = privateFolder(dir, QStringLiteral("data"), 0555);
    // QTemporaryDir makes its folder with mode 0700, which the user nobody could not pass through
    // to reach the data folder.
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // Each step adds a word, and the words are compared as one line, so a mismatch shows which
    // step went differently.
    EXPECT_EQ(saidAsTestUser([folder](uid_t uid) {
                  QStringList said;
                  const auto readOnly = appfolders::readOnlyFolder(folder);
                  said << (readOnly ? readOnly->name() : QStringLiteral("writable"));
                  int first = -1;
                  const auto taken = SingleInstanceLock::acquireFolder(folder, uid, first, {}, {});
                  said << (std::holds_alternative<SingleInstanceGuard::Acquired>(taken) && first >= 0
                               ? QStringLiteral("acquired")
                               : QStringLiteral("not acquired"));
                  int second = -1;
                  const auto again = SingleInstanceLock::acquireFolder(folder, uid, second, {}, {});
                  const auto* held = std::get_if<SingleInstanceGuard::FolderHeld>(&again);
                  // The lock is on the folder, which holds no record, so the holder has number 0
                  // although the folder is known to be taken.
                  said << (held && held->folder == folder && held->holder.processID == 0 && second < 0
                               ? QStringLiteral("held")
                               : QStringLiteral("not held"));
                  // Adds nothing for an empty folder. A lock file made there would put its name
                  // between "held" and "taken once released" and break the comparison.
                  said << QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                  close(first);
                  int third = -1;
                  const auto released = SingleInstanceLock::acquireFolder(folder, uid, third, {}, {});
                  said << (std::holds_alternative<SingleInstanceGuard::Acquired>(released)
                               ? QStringLiteral("taken once released")
                               : QStringLiteral("not taken once released"));
                  close(third);
                  return said.join(u' ');
              }),
              QStringLiteral("EACCES acquired held taken once released"));
}

// A lock file that a copy left in a folder now read-only is locked as it
// stands, never rewritten with this copy's record; a copy that holds it from
// where the folder can be written is still found, by the record it wrote.
TEST(SingleInstanceLock, AReadOnlyFoldersLockFileIsLockedAsItStandsAndNeverWritten)
{
    QTemporaryDir dir;
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString folder = privateFolder(dir, QStringLiteral("data"), 0755);
    const QString path = folder + QStringLiteral("/running.lock");
    // Larger than the highest process number Linux gives out, so it cannot name a running process
    // by accident.
    const QByteArray left = "999999999\n/run/user/1000/org.scrivlet.Scrivlet.socket\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(left);
    file.close();
    // File and folder go to the user who will try the lock, which is what the ownership check asks
    // for; without root this leaves the owner as it is.
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), testUser(), testUser()), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0600), 0);
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), testUser(), testUser()), 0);
    // Comes last, as the file could not have been made in the folder afterwards. The file itself
    // keeps mode 0600, so its owner could still write it, and leaving it alone is a choice the
    // test can see.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);

    EXPECT_EQ(saidAsTestUser([&](uid_t uid) {
                  QStringList said;
                  int first = -1;
                  const auto taken = SingleInstanceLock::acquireFolder(folder, uid, first,
                                                                       QStringLiteral("/run/new.socket"), {});
                  said << (std::holds_alternative<SingleInstanceGuard::Acquired>(taken) && first >= 0
                               ? QStringLiteral("acquired")
                               : QStringLiteral("not acquired"));
                  // Compared while the lock is held; the check after the child has ended catches a
                  // record written on release.
                  said << (readAll(path) == left ? QStringLiteral("unchanged") : QStringLiteral("written"));
                  int second = -1;
                  const auto again = SingleInstanceLock::acquireFolder(folder, uid, second, {}, {});
                  const auto* held = std::get_if<SingleInstanceGuard::FolderHeld>(&again);
                  // The record names a copy that ended long ago: nobody.
                  said << (held && second < 0 && held->holder.processID == 0 ? QStringLiteral("held by nobody named")
                                                                             : QStringLiteral("not held"));
                  close(first);
                  return said.join(u' ');
              }),
              QStringLiteral("acquired unchanged held by nobody named"));
    EXPECT_EQ(readAll(path), left);

    // A copy holding it from where it can be written, in a process of its own.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    // One pipe tells the parent that the lock is taken, the other keeps the child alive until the
    // parent has looked.
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const QString socket = QStringLiteral("/run/user/1000/holder.socket");
    const pid_t holder = fork();
    if (holder == 0) {
        // Without this the child would hold a write end of the pipe it waits on, and the parent's
        // close could not wake it.
        close(release[1]);
        close(ready[0]);
        int fd = -1;
        const bool acquired = std::holds_alternative<SingleInstanceGuard::Acquired>(
            SingleInstanceLock::acquire(path, testUser(), fd, socket));
        char byte = acquired ? 'y' : 'n';
        [[maybe_unused]] const ssize_t told = write(ready[1], &byte, 1);
        // Blocks until the parent closes its end. The lock has to stay held and the process alive,
        // or the record would name a copy that has ended.
        [[maybe_unused]] const ssize_t waited = read(release[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char acquired = 0;
    // Waits for the child's word, so the attempt below cannot come before the lock is taken.
    ASSERT_EQ(read(ready[0], &acquired, 1), 1);
    EXPECT_EQ(acquired, 'y');
    EXPECT_EQ(saidAsTestUser([&](uid_t uid) {
                  int fd = -1;
                  const auto outcome = SingleInstanceLock::acquireFolder(folder, uid, fd, {}, {});
                  const auto* held = std::get_if<SingleInstanceGuard::FolderHeld>(&outcome);
                  return held ? QStringLiteral("%1 %2").arg(held->holder.processID).arg(held->holder.socketPath)
                              : QStringLiteral("not held");
              }),
              QStringLiteral("%1 %2").arg(holder).arg(socket));
    // Lets the child's read end, so that it exits and waitpid returns.
    close(release[1]);
    close(ready[0]);
    int status = 0;
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    // Write permission on the folder is needed again so that QTemporaryDir can remove the file in
    // it.
    chmod(QFile::encodeName(folder).constData(), 0755);
}

// The user's own lock file with a mode that shuts them out (000): said in
// words, as the file's fault and not the folder's, for either lock.
TEST(SingleInstanceLock, ALockFileThatShutsItsUserOutIsSaidInWords)
{
    for (const bool dataFolder : {false, true}) {
        SCOPED_TRACE(dataFolder ? "a folder's lock" : "the runtime folder's lock");
        QTemporaryDir dir;
        chmod(QFile::encodeName(dir.path()).constData(), 0755);
        const QString folder = privateFolder(dir, QStringLiteral("data"), 0755);
        const QString path =
            folder + (dataFolder ? QStringLiteral("/running.lock") : QStringLiteral("/org.scrivlet.Scrivlet.lock"));
        ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), testUser(), testUser()), 0);
        // Set after the owner and after the file is closed. Root would pass over mode 000, which
        // is why the attempt runs as an ordinary user.
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
        const QString said = saidAsTestUser([&](uid_t uid) {
            int fd = -1;
            // A generic lambda, because the two calls return different variant types that share
            // the Unavailable alternative.
            const auto refusal = [](const auto& outcome) {
                const auto* unavailable = std::get_if<SingleInstanceGuard::Unavailable>(&outcome);
                // Both flags are checked: the mode is at fault and the file is of the right kind,
                // so it must not be reported as standing in the way.
                return unavailable && unavailable->lockFileShutsOut && !unavailable->lockFileInTheWay
                           ? unavailable->reason
                           : QStringLiteral("not refused for the file's mode");
            };
            return dataFolder ? refusal(SingleInstanceLock::acquireFolder(folder, uid, fd, {}, {}))
                              : refusal(SingleInstanceLock::acquire(path, uid, fd));
        });
        EXPECT_EQ(said, QStringLiteral("its lock file %1 does not let you read and write it").arg(path));
    }
}

// No private folder to be had: neither copy starts, each says why on one line.
TEST(SingleInstanceGuardProcesses, WithNoPrivateFolderNeitherCopyStartsAndEachSaysWhy)
{
    QTemporaryDir dir;
    const QString cacheHome = privateFolder(dir, QStringLiteral("cache"));
    // The cache folder itself is private and ours, so the plain file named Scrivlet is the sole
    // obstacle.
    QFile inTheWay(cacheHome + QStringLiteral("/Scrivlet"));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();

    const TwoCopies copies = runTwoCopies({{QStringLiteral("XDG_RUNTIME_DIR"), std::nullopt},
                                           {QStringLiteral("XDG_CACHE_HOME"), cacheHome}});
    const int refused = SingleInstanceGuard::kRefusedExitStatus;
    // The same refusal status twice: without a place for the lock neither copy may win, and
    // neither may pass as having handed over, which would be 0.
    EXPECT_EQ(copies.statuses, (std::vector<int>{refused, refused}));
    // The reason in the brackets is the one that the folder lookup gives for a file in the way;
    // the end adds the failed call and its error name.
    const QByteArray line = "Scrivlet cannot start: no private folder for its single-instance lock (" +
                            QFile::encodeName(cacheHome) +
                            "/Scrivlet cannot be made: a file stands where a folder should be). Start it with "
                            "XDG_RUNTIME_DIR set to a folder only you can use. [mkdir ENOTDIR]";
    ASSERT_EQ(copies.errors.size(), 2);
    for (const QByteArray& errors : copies.errors) {
        // Whatever else the test program itself may print there.
        EXPECT_EQ(errors.split('\n').count(line), 1) << errors.toStdString();
    }
}

// The user's own FIFO in a private runtime folder, or a link in the data
// folder's lock's place: neither copy starts, and each names the file rather
// than asking for another folder.
TEST(SingleInstanceGuardProcesses, ALockFileInTheWayIsNamedAndNeitherCopyStarts)
{
    const struct {
        const char* name;
        // Relative to the test's folder, which is made anew for each row.
        QString lock;
        std::function<void(const QString& path)> place;
        QString what;
        // Each copy's runtime folder: with one of its own, each gets as far as
        // the data folder's lock.
        QString firstRuntime;
        QString secondRuntime;
    } cases[] = {
        {"a FIFO as the runtime folder's lock", QStringLiteral("run/org.scrivlet.Scrivlet.lock"),
         [](const QString& path) { ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         QStringLiteral("is a FIFO, not a regular file"), QStringLiteral("run"), QStringLiteral("run")},
        {"a link as the data folder's lock", QStringLiteral("data/Scrivlet/running.lock"),
         // To a file of the test's own: the start must refuse the link, whatever it points at.
         [](const QString& path) {
             // A regular file with mode 0600 owned by this user would do as a lock, so the refusal
             // can come from the link alone.
             const QByteArray target = QFile::encodeName(path + QStringLiteral(".target"));
             const int made = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             ASSERT_GE(made, 0);
             ::close(made);
             ASSERT_EQ(symlink(target.constData(), QFile::encodeName(path).constData()), 0);
         },
         QStringLiteral("is a link"), QStringLiteral("run"), QStringLiteral("other-run")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        // Parents stand before their children, because privateFolder makes one level at a time.
        for (const QString& folder : {QStringLiteral("run"), QStringLiteral("other-run"), QStringLiteral("data"),
                                      QStringLiteral("data/Scrivlet")}) {
            privateFolder(dir, folder);
        }
        const QString lock = dir.path() + u'/' + row.lock;
        // Put there before the copies start, so both meet it and neither can make a lock file of
        // its own first.
        row.place(lock);
        const auto runtime = [&dir](const QString& name) {
            return Changes{{QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + u'/' + name}};
        };
        // With the FIFO, both copies share "run" and stop at its lock. With the link they have
        // separate runtime folders, since otherwise the second could meet the first's runtime lock
        // before it reached the data folder.
        const TwoCopies copies =
            runTwoCopies({{QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data")}},
                         runtime(row.firstRuntime), runtime(row.secondRuntime));
        const int refused = SingleInstanceGuard::kRefusedExitStatus;
        EXPECT_EQ(copies.statuses, (std::vector<int>{refused, refused}));
        // Names the path and what stands there, and advises removing it; the advice about
        // XDG_RUNTIME_DIR from the test above does not belong here, as the folder is fine.
        const QByteArray line = "Scrivlet cannot start: its lock file " + QFile::encodeName(lock) + ' ' +
                                row.what.toUtf8() + ". Removing it lets Scrivlet start.";
        ASSERT_EQ(copies.errors.size(), 2);
        for (const QByteArray& errors : copies.errors) {
            EXPECT_EQ(errors.split('\n').count(line), 1) << errors.toStdString();
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
