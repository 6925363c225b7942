#include "platform/SingleInstanceSocket.h"

#include "foundation/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

template <typename Expected>
bool is(const SingleInstanceGuard::LockOutcome& outcome)
{
    return std::holds_alternative<Expected>(outcome);
}

constexpr const char* kChildVariable = "SCRIVLET_SINGLE_INSTANCE_CHILD";
constexpr int kPrimaryShown = 3;
constexpr int kPrimaryNotShown = 4;
constexpr int kUnguarded = 5;

QString privateFolder(const QTemporaryDir& dir, const QString& name, mode_t mode = 0700)
{
    const QString path = dir.path() + u'/' + name;
    EXPECT_EQ(mkdir(path.toLocal8Bit().constData(), mode), 0);
    chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A client connection that sends `bytes` and closes.
bool sendRaw(const QString& path, const QByteArray& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = path.toLocal8Bit();
    std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    close(fd);
    return ok;
}

// A socket file whose listener has gone, as a copy that ended leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = path.toLocal8Bit();
    std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

const QByteArray kShow = SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet"));

TEST(SingleInstanceLocation, UsesAPrivateRuntimeFolderElseAPrivateFolderOfItsOwnUnderTheTemporaryBase)
{
    QTemporaryDir dir;
    const uid_t uid = getuid();
    const QString runtime = privateFolder(dir, QStringLiteral("run"));
    const QString tmp = privateFolder(dir, QStringLiteral("tmp"), 0755);

    const auto inRuntime = singleInstanceLocation(runtime, tmp, uid);
    ASSERT_TRUE(inRuntime.has_value());
    EXPECT_EQ(inRuntime->lockPath, runtime + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
    EXPECT_EQ(inRuntime->socketPath, runtime + QStringLiteral("/org.scrivlet.Scrivlet.socket"));

    // A runtime folder others can enter, or one that is missing, is not used.
    const QString open = privateFolder(dir, QStringLiteral("open"), 0755);
    for (const QString& unusable : {open, QString(), dir.path() + QStringLiteral("/missing")}) {
        SCOPED_TRACE(unusable.toStdString());
        const auto fallback = singleInstanceLocation(unusable, tmp, uid);
        ASSERT_TRUE(fallback.has_value()) << fallback.error().toStdString();
        const QString own = tmp + QStringLiteral("/scrivlet-%1").arg(uid);
        EXPECT_EQ(fallback->lockPath, own + QStringLiteral("/org.scrivlet.Scrivlet.lock"));
        struct stat info {};
        ASSERT_EQ(lstat(own.toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST(SingleInstanceLocation, RefusesAFallbackFolderThatIsNotPrivateOrIsALink)
{
    QTemporaryDir dir;
    const uid_t uid = getuid();
    const QString own = QStringLiteral("scrivlet-%1").arg(uid);

    const QString widened = privateFolder(dir, QStringLiteral("a"), 0755);
    privateFolder(dir, QStringLiteral("a/") + own, 0755);
    EXPECT_FALSE(singleInstanceLocation(QString(), widened, uid).has_value());

    const QString linked = privateFolder(dir, QStringLiteral("b"), 0755);
    const QString target = privateFolder(dir, QStringLiteral("target"));
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), (linked + u'/' + own).toLocal8Bit().constData()), 0);
    EXPECT_FALSE(singleInstanceLocation(QString(), linked, uid).has_value());

    // Someone else's folder under the shared base.
    const QString foreign = privateFolder(dir, QStringLiteral("c"), 0755);
    EXPECT_FALSE(singleInstanceLocation(QString(), foreign, uid + 1).has_value());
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

    int first = -1;
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(path, getuid(), first)));
    ASSERT_GE(first, 0);
    EXPECT_EQ(readAll(path), QByteArray::number(getpid()) + '\n');

    int second = -1;
    const auto held = SingleInstanceLock::acquire(path, getuid(), second);
    ASSERT_TRUE(is<SingleInstanceGuard::HeldElsewhere>(held));
    EXPECT_EQ(std::get<SingleInstanceGuard::HeldElsewhere>(held).processID, getpid());
    EXPECT_EQ(second, -1);

    close(first);
    ASSERT_TRUE(is<SingleInstanceGuard::Acquired>(SingleInstanceLock::acquire(path, getuid(), second)));
    close(second);
}

TEST(SingleInstanceLock, ALinkOrSomeoneElsesFileIsUnavailable)
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/target");
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = dir.path() + QStringLiteral("/instance.lock");
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    int fd = -1;
    EXPECT_TRUE(is<SingleInstanceGuard::Unavailable>(SingleInstanceLock::acquire(link, getuid(), fd)));
    EXPECT_TRUE(is<SingleInstanceGuard::Unavailable>(SingleInstanceLock::acquire(target, getuid() + 1, fd)));
    EXPECT_EQ(fd, -1);
}

class ShowRequestServerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/instance.socket");
    std::vector<QByteArray> received;
    std::function<void(const QByteArray&)> collect = [this](const QByteArray& request) { received.push_back(request); };
};

TEST_F(ShowRequestServerTest, DeliversEachRequestOfTheSameUserAndReplacesAStaleSocket)
{
    leaveStaleSocket(path);
    ASSERT_FALSE(sendRaw(path, kShow));

    ShowRequestServer server(getuid(), collect);
    ASSERT_TRUE(server.listen(path));
    struct stat info {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(postShowRequest(path, kShow, 0ms));
    ASSERT_TRUE(postShowRequest(path, kShow, 0ms));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<QByteArray>{kShow, kShow}));
}

TEST_F(ShowRequestServerTest, DropsAnotherUsersAndOversizedRequests)
{
    int connections = 0;
    // The first peer claims another user.
    ShowRequestServer server(getuid(), collect, [&connections](int) -> std::optional<uid_t> {
        return ++connections == 1 ? getuid() + 1 : getuid();
    });
    ASSERT_TRUE(server.listen(path));
    ASSERT_TRUE(sendRaw(path, kShow));
    ASSERT_TRUE(sendRaw(path, QByteArray(SingleInstanceGuard::kMaximumRequestSize, 'x') + kShow));
    ASSERT_TRUE(sendRaw(path, "ok\n"));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
    test::drainPostedEvents();
    EXPECT_EQ(received, std::vector<QByteArray>{"ok\n"});
}

TEST(ShowRequestFrame, TheFirstLineDecidesHoweverTheBytesWereSplitIntoReads)
{
    using Frame = ShowRequestServer::Frame;
    const qsizetype limit = SingleInstanceGuard::kMaximumRequestSize;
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
            const Frame first = ShowRequestServer::frame(item.sent.first(split));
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
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray local = path.toLocal8Bit();
        std::memcpy(address.sun_path, local.constData(), static_cast<std::size_t>(local.size()));
        silent.push_back(fd);
        // A full backlog waits for the server to accept.
        ASSERT_TRUE(test::runEventLoopUntil([&] {
            return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 || errno == EISCONN;
        }));
        test::drainPostedEvents();
    }
    ASSERT_TRUE(postShowRequest(path, kShow, 0ms));
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !received.empty(); }));
    for (const int fd : silent) {
        close(fd);
    }
}

TEST_F(ShowRequestServerTest, APeerOfAnotherRealUserIsRefused)
{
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

    const QByteArray local = path.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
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
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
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

// Run in a child process by the test below: the guard over the live system,
// reporting by exit status.
TEST(SingleInstanceChild, RunsTheGuard)
{
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "only in a child process";
    }
    SingleInstanceGuard::Operations operations = liveSingleInstanceOperations();
    const auto outcome = SingleInstanceGuard::bootstrap(operations);
    if (outcome != SingleInstanceGuard::Outcome::primary) {
        _exit(kUnguarded);
    }
    const bool shown = test::runEventLoopUntil([] { return SingleInstanceGuard::hasPendingShow; }, 20s);
    std::fflush(nullptr);
    _exit(shown ? kPrimaryShown : kPrimaryNotShown);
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

    Environment environment = currentEnvironment();
    environment.erase(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.erase(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.erase(QString::fromLatin1(SingleInstanceGuard::kTestHostVariable));
    environment[QStringLiteral("XDG_RUNTIME_DIR")] = runtime;
    environment[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
    environment[QString::fromLatin1(kChildVariable)] = QStringLiteral("1");
    const ChildCommand command{QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--gtest_filter=SingleInstanceChild.RunsTheGuard")},
                               environment,
                               {}};
    auto first = ChildProcess::launch(command, {});
    auto second = ChildProcess::launch(command, {});
    ASSERT_TRUE(first.has_value() && second.has_value());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto a = (*first)->waitForExit(deadline);
    const auto b = (*second)->waitForExit(deadline);
    ASSERT_TRUE(a && b);
    std::vector<int> statuses = {a->kind == ChildTermination::Kind::Exited ? a->code : -a->code,
                                 b->kind == ChildTermination::Kind::Exited ? b->code : -b->code};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{0, kPrimaryShown}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
