#include "foundation/ChildProcess.h"

#include "support/Printers.h"
#include "support/ProcessChecks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace scrivlet {
namespace {

using namespace std::chrono_literals;

const QString kShell = QStringLiteral("/bin/sh");

ChildCommand shell(const QString& script, Environment environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}})
{
    return ChildCommand{kShell, {QStringLiteral("-c"), script}, std::move(environment), {}};
}

using test::endsWithin;
using test::pidFrom;

// Every run must leave no descriptor and no unreaped child behind.
class ChildProcessTest : public test::ProcessHygieneTest {
protected:
    ChildRunOptions quick()
    {
        ChildRunOptions options;
        options.timeout = 5s;
        options.terminationGrace = 100ms;
        options.drainInterval = 200ms;
        return options;
    }

    QTemporaryDir folder;
};

TEST_F(ChildProcessTest, NormalExitWithBothStreams)
{
    const ChildRun run = runChild(shell(QStringLiteral("printf out; printf err >&2")), quick());
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Exited, 0}));
    EXPECT_EQ(run.output.data, QByteArray("out"));
    EXPECT_EQ(run.error.data, QByteArray("err"));
    EXPECT_TRUE(run.outputComplete());
    EXPECT_FALSE(run.timedOut || run.cancelled || run.terminateSent || run.killSent || run.drainExpired);
    EXPECT_GT(run.elapsed.count(), 0);
}

TEST_F(ChildProcessTest, NonZeroExitStatusIsReported)
{
    const ChildRun run = runChild(shell(QStringLiteral("echo nope >&2; exit 3")), quick());
    EXPECT_TRUE(run.termination->isExit(3));
    EXPECT_EQ(run.error.data, QByteArray("nope\n"));
}

TEST_F(ChildProcessTest, ExactEnvironmentAndWorkingFolder)
{
    ChildCommand command{QStringLiteral("/usr/bin/env"), {}, {{QStringLiteral("ONLY"), QString::fromUtf8("this \xC3\xA9")}}, {}};
    EXPECT_EQ(runChild(command, quick()).output.data, QByteArray("ONLY=this \xC3\xA9\n"));

    ChildCommand pwd = shell(QStringLiteral("pwd -P"));
    pwd.workingDirectory = folder.path();
    EXPECT_EQ(runChild(pwd, quick()).output.data, QFile::encodeName(QDir(folder.path()).canonicalPath()) + '\n');
}

TEST_F(ChildProcessTest, InheritsOnlyStandardDescriptorsAndDefaultSignals)
{
    // A descriptor of ours without O_CLOEXEC must still not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const ChildRun fds = runChild(shell(QStringLiteral("ls /proc/self/fd")), quick());
    ::close(stray);
    // ls itself holds one more while it lists the folder.
    EXPECT_EQ(fds.output.data.split('\n').size(), 5) << fds.output.data.toStdString();

    // SIGPIPE is ignored here; a child starts with no standard signal ignored
    // or blocked (the C library's own real-time signals are not ours to set).
    ASSERT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    const ChildRun status = runChild(shell(QStringLiteral("grep -E '^Sig(Ign|Blk)' /proc/self/status")), quick());
    const QList<QByteArray> lines = status.output.data.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines) {
        const std::uint64_t mask = line.mid(line.indexOf('\t') + 1).toULongLong(nullptr, 16);
        EXPECT_EQ(mask & ((1ULL << 31) - 1), 0u) << line.toStdString();
    }
}

TEST_F(ChildProcessTest, InputLargerThanThePipeIsDeliveredWhole)
{
    QByteArray input(300'000, 'x');
    for (qsizetype i = 0; i < input.size(); i += 97) {
        input[i] = char('a' + i % 26);
    }
    ChildRunOptions options = quick();
    options.input = input;
    const ChildRun run = runChild(shell(QStringLiteral("cat")), options);
    EXPECT_TRUE(run.inputDelivered);
    EXPECT_EQ(run.inputError, 0);
    EXPECT_EQ(run.output.data, input);

    options.input = QByteArray();
    const ChildRun empty = runChild(shell(QStringLiteral("cat; echo done")), options);
    EXPECT_TRUE(empty.inputDelivered);
    EXPECT_EQ(empty.output.data, QByteArray("done\n"));
}

TEST_F(ChildProcessTest, ChildThatClosesInputEarly)
{
    ChildRunOptions options = quick();
    options.input = QByteArray(1 << 20, 'x');
    const ChildRun run = runChild(shell(QStringLiteral("head -c 10 >/dev/null; echo read")), options);
    EXPECT_TRUE(run.termination->isExit(0));
    EXPECT_EQ(run.output.data, QByteArray("read\n"));
    EXPECT_FALSE(run.inputDelivered);
    EXPECT_EQ(run.inputError, EPIPE);
}

TEST_F(ChildProcessTest, DeadlineSendsTerminateToTheGroup)
{
    ChildRunOptions options = quick();
    options.timeout = 100ms;
    const ChildRun run = runChild(shell(QStringLiteral("echo started; sleep 30")), options);
    EXPECT_TRUE(run.timedOut);
    EXPECT_TRUE(run.terminateSent);
    EXPECT_FALSE(run.killSent);
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));
    EXPECT_EQ(run.output.data, QByteArray("started\n")) << "what came before the deadline is kept";
    EXPECT_TRUE(run.outputComplete()) << "sleep was in the group and died with it";
}

TEST_F(ChildProcessTest, IgnoredTerminateIsFollowedByKillAfterTheGrace)
{
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    ChildRunOptions options = quick();
    options.timeout = 100ms;
    const ChildRun run = runChild(
        shell(QStringLiteral("trap '' TERM; sleep 30 & echo $! > '%1'; wait; wait; wait").arg(pidFile)), options);
    EXPECT_TRUE(run.timedOut);
    EXPECT_TRUE(run.terminateSent);
    EXPECT_TRUE(run.killSent);
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
    EXPECT_TRUE(endsWithin(pidFrom(pidFile), 2s)) << "the ignoring shell's own child is gone too";
}

TEST_F(ChildProcessTest, ZeroGraceKillsWithoutTerminate)
{
    ChildRunOptions options = quick();
    options.timeout = 50ms;
    options.terminationGrace = 0ms;
    const ChildRun run = runChild(shell(QStringLiteral("sleep 30")), options);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.terminateSent);
    EXPECT_TRUE(run.killSent);
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
}

TEST_F(ChildProcessTest, GrandchildHoldingTheOutputCannotHangTheRun)
{
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    ChildRunOptions options = quick();
    options.drainInterval = 150ms;
    const ChildRun run =
        runChild(shell(QStringLiteral("sleep 30 & echo $! > '%1'; echo early").arg(pidFile)), options);
    EXPECT_TRUE(run.termination->isExit(0));
    EXPECT_EQ(run.output.data, QByteArray("early\n"));
    EXPECT_TRUE(run.drainExpired);
    EXPECT_FALSE(run.outputComplete());
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(endsWithin(pidFrom(pidFile), 2s)) << "what is left of the group is killed";
}

TEST_F(ChildProcessTest, OutputPastTheLimitIsCountedAndDropped)
{
    ChildRunOptions options = quick();
    options.outputLimit = 1000;
    options.errorLimit = 0;
    const ChildRun run = runChild(shell(QStringLiteral("head -c 100000 /dev/zero; head -c 5000 /dev/zero >&2")), options);
    EXPECT_EQ(run.output.data, QByteArray(1000, '\0'));
    EXPECT_TRUE(run.output.overflow);
    EXPECT_EQ(run.output.dropped, 99'000);
    EXPECT_TRUE(run.error.data.isEmpty());
    EXPECT_EQ(run.error.dropped, 5000);
    EXPECT_TRUE(run.outputComplete()) << "dropped bytes are still read to the end";
    EXPECT_FALSE(run.overflowStopped);
}

TEST_F(ChildProcessTest, OverflowCanStopTheChild)
{
    ChildRunOptions options = quick();
    options.outputLimit = 4096;
    options.stopOnOutputOverflow = true;
    const ChildRun run = runChild(shell(QStringLiteral("exec yes")), options);
    EXPECT_TRUE(run.overflowStopped);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output.data.size(), 4096);
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));
}

TEST_F(ChildProcessTest, CancelFromAnotherThreadStopsTheChild)
{
    CancelToken token;
    ChildRunOptions options = quick();
    options.cancel = token;
    std::thread canceller;
    QByteArray partial;
    options.onOutput = [&](const QByteArray& chunk) {
        partial += chunk;
        if (!canceller.joinable()) {
            canceller = std::thread([token] { token.cancel(); });
        }
    };
    const ChildRun run = runChild(shell(QStringLiteral("echo ready; sleep 30")), options);
    canceller.join();
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(partial, QByteArray("ready\n"));
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));

    // Cancelled before the start: the child is stopped at once.
    const ChildRun early = runChild(shell(QStringLiteral("sleep 30")), options);
    EXPECT_TRUE(early.cancelled);
}

TEST_F(ChildProcessTest, ChildThatCannotStart)
{
    const QString plain = folder.filePath(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    struct Case {
        const char* what;
        ChildCommand command;
        int code;
    };
    const Case cases[] = {
        {"missing executable", {QStringLiteral("/nonexistent/tool"), {}, {}, {}}, ENOENT},
        {"not executable", {plain, {}, {}, {}}, EACCES},
        {"missing working folder", {kShell, {}, {}, QStringLiteral("/nonexistent/folder")}, ENOENT},
    };
    for (const Case& c : cases) {
        const ChildRun run = runChild(c.command, quick());
        ASSERT_FALSE(run.started()) << c.what;
        EXPECT_EQ(run.startError->operation, QStringLiteral("spawn")) << c.what;
        EXPECT_EQ(run.startError->code, c.code) << c.what;
        EXPECT_FALSE(run.termination) << c.what;
    }
}

TEST_F(ChildProcessTest, ProcessObjectAloneIsReapedOnDestruction)
{
    auto launched = ChildProcess::launch(shell(QStringLiteral("sleep 30")), {});
    ASSERT_TRUE(launched);
    const pid_t pid = (*launched)->pid();
    EXPECT_FALSE((*launched)->termination());
    EXPECT_FALSE((*launched)->waitForExit(std::chrono::steady_clock::now() + 20ms));
    EXPECT_TRUE((*launched)->signalGroup(SIGTERM));
    EXPECT_EQ((*launched)->waitForExit(std::nullopt), (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));
    launched->reset();
    EXPECT_TRUE(endsWithin(pid, 0ms)) << "reaped";
}

} // namespace
} // namespace scrivlet
