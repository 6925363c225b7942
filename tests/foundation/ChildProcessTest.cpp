/*
 * Runs small real programs through runChild and ChildProcess::launch and checks what comes back:
 * how the child ended, what it wrote, whether its input arrived and which limit or request stopped
 * it. A run goes from the child's start through feeding and reading to its end, then a short drain
 * of streams that others still hold open. Where a test needs the child to have got going first, it
 * waits for the child's own output or reports an attempt that came too early as not counting.
 */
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
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

const QString kShell = QStringLiteral("/bin/sh");

// The environment given is the child's whole one, so PATH has to be named for scripts that call ls
// or grep.
ChildCommand shell(const QString& script, Environment environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}})
{
    return ChildCommand{kShell, {QStringLiteral("-c"), script}, std::move(environment), {}};
}

using test::endsWithin;
using test::pidFrom;

// A fake agent tool, run with an exact environment of its own.
ChildCommand tool(const char* name, QStringList arguments = {})
{
    return ChildCommand{test::fixture(name), std::move(arguments), {}, {}};
}

// Every run must leave no descriptor and no unreaped child behind.
class ChildProcessTest : public test::ProcessHygieneTest {
protected:
    // Three separate limits: 5 s for the run, 100 ms between SIGTERM and SIGKILL, and 200 ms for
    // reading output that is still held open after the child ended. Tests override just the ones
    // they are about.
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
    const ChildRun run = runChild(tool("reply", {QStringLiteral("--stderr"), QStringLiteral("err"), QStringLiteral("out")}), quick());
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
    const ChildRun run = runChild(tool("reply", {QStringLiteral("--status"), QStringLiteral("3"), QStringLiteral("--stderr"), QStringLiteral("nope")}), quick());
    EXPECT_TRUE(run.termination->isExit(3));
    EXPECT_EQ(run.error.data, QByteArray("nope"));
}

TEST_F(ChildProcessTest, ExactEnvironmentAndWorkingFolder)
{
    ChildCommand command = tool("show-environment", {QStringLiteral("two words"), QString()});
    command.environment = {{QStringLiteral("ONLY"), QString::fromUtf8("this \xC3\xA9")}};
    command.workingDirectory = folder.path();
    // The child reports its folder with symbolic links resolved, so the expected path is resolved
    // too. The whole output is compared, so an inherited variable would show as one more env line.
    const QByteArray expected = "cwd " + QFile::encodeName(QDir(folder.path()).canonicalPath())
        + "\narg two words\narg \nenv ONLY=this \xC3\xA9\n";
    EXPECT_EQ(runChild(command, quick()).output.data, expected);
}

TEST_F(ChildProcessTest, InheritsOnlyStandardDescriptorsAndDefaultSignals)
{
    // A descriptor of ours without O_CLOEXEC must still not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Four descriptors are expected, 0 to 3, each on a line of its own. Splitting the output at
    // its newlines gives five parts, the last one empty after the final newline.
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
        // The line holds a name, a tab and a hexadecimal mask in which bit n-1 stands for signal
        // n. The lowest 31 bits are signals 1 to 31; SIGPIPE, 13, would show as 0x1000.
        const std::uint64_t mask = line.mid(line.indexOf('\t') + 1).toULongLong(nullptr, 16);
        EXPECT_EQ(mask & ((1ULL << 31) - 1), 0u) << line.toStdString();
    }
}

TEST_F(ChildProcessTest, StopSignalsCanStartBlocked)
{
    // Not through a shell, which clears its mask as it starts.
    ChildCommand command{QStringLiteral("/usr/bin/grep"), {QStringLiteral("^SigBlk"), QStringLiteral("/proc/self/status")},
                         {}, {}};
    command.stopSignalsBlocked = true;
    const QByteArray line = runChild(command, quick()).output.data.trimmed();
    const std::uint64_t mask = line.mid(line.indexOf('\t') + 1).toULongLong(nullptr, 16);
    // Exactly these two: SIGTERM is 15 and gives 0x4000, SIGINT is 2 and gives 0x2, so the masked
    // value must be 0x4002.
    EXPECT_EQ(mask & ((1ULL << 31) - 1), (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1))) << line.toStdString();
}

TEST_F(ChildProcessTest, InputLargerThanThePipeIsDeliveredWhole)
{
    // More than the 64 KiB a Linux pipe holds by default, and the child echoes it, so writing and
    // reading have to take turns; writing it all first could block both sides for good.
    QByteArray input(300'000, 'x');
    // Puts a varying letter at every 97th byte, so that a lost or repeated piece shows up in the
    // comparison: byte 97 becomes 't' (97 % 26 is 19), byte 194 becomes 'm'.
    for (qsizetype i = 0; i < input.size(); i += 97) {
        input[i] = char('a' + i % 26);
    }
    ChildRunOptions options = quick();
    options.input = input;
    const ChildRun run = runChild(tool("echo-input"), options);
    EXPECT_TRUE(run.inputDelivered);
    EXPECT_EQ(run.inputError, 0);
    EXPECT_EQ(run.output.data, input);

    options.input = QByteArray();
    const ChildRun empty = runChild(tool("reply", {QStringLiteral("--read-input"), QStringLiteral("done")}), options);
    EXPECT_TRUE(empty.inputDelivered);
    EXPECT_EQ(empty.output.data, QByteArray("done"));
}

TEST_F(ChildProcessTest, ChildThatClosesInputEarly)
{
    ChildRunOptions options = quick();
    // The child takes 10 bytes of 1 MiB and closes its end. The write then fails with EPIPE, which
    // is recorded apart from the child's ending: exit status 0 stands beside undelivered input.
    options.input = QByteArray(1 << 20, 'x');
    const ChildRun run = runChild(tool("close-input", {QStringLiteral("10"), QStringLiteral(" read")}), options);
    EXPECT_TRUE(run.termination->isExit(0));
    EXPECT_EQ(run.output.data, QByteArray("xxxxxxxxxx read"));
    EXPECT_FALSE(run.inputDelivered);
    EXPECT_EQ(run.inputError, EPIPE);
}

TEST_F(ChildProcessTest, DeadlineSendsTerminateToTheGroup)
{
    test::untilStartedBeforeTheDeadline(100ms, 3200ms, [&](std::chrono::milliseconds timeout) {
        ChildRunOptions options = quick();
        options.timeout = timeout;
        const ChildRun run = runChild(tool("sleep-forever", {QStringLiteral("started")}), options);
        EXPECT_TRUE(run.timedOut);
        EXPECT_TRUE(run.terminateSent);
        EXPECT_FALSE(run.killSent);
        EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));
        EXPECT_TRUE(run.outputComplete());
        // Its first words, one write, came before the deadline or not at all.
        if (run.output.data.isEmpty()) {
            // With no output the deadline came before the child's first write, so this attempt
            // says nothing about keeping output and does not count.
            return false;
        }
        EXPECT_EQ(run.output.data, QByteArray("started")) << "what came before the deadline is kept";
        return true;
    });
}

TEST_F(ChildProcessTest, IgnoredTerminateIsFollowedByKillAfterTheGrace)
{
    // Stop it once it says it ignores SIGTERM, so the signal cannot come early.
    CancelToken token;
    ChildRunOptions options = quick();
    options.cancel = token;
    options.onOutput = [token](const QByteArray& chunk) {
        if (chunk.contains("ready")) {
            token.cancel();
        }
    };
    // Cancelling sends SIGTERM, which this child only reports, and after the 100 ms grace SIGKILL.
    // The signal that ended it is therefore SIGKILL although both were sent.
    const ChildRun run = runChild(tool("ignore-term", {QStringLiteral("ready")}), options);
    EXPECT_TRUE(run.cancelled);
    EXPECT_TRUE(run.terminateSent);
    EXPECT_TRUE(run.killSent);
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
    EXPECT_EQ(run.output.data, QByteArray("readyTERM\n")) << "it saw SIGTERM and kept running";
}

TEST_F(ChildProcessTest, ZeroGraceKillsWithoutTerminate)
{
    ChildRunOptions options = quick();
    options.timeout = 50ms;
    options.terminationGrace = 0ms;
    const ChildRun run = runChild(tool("sleep-forever"), options);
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
    // The child exits by itself, but its grandchild keeps the write end open, so the output never
    // reaches its end. After 150 ms of draining the run gives up and returns what it has: the
    // drain expired, the 5 s timeout did not.
    const ChildRun run = runChild(tool("leave-grandchild", {pidFile, QStringLiteral("early")}), options);
    EXPECT_TRUE(run.termination->isExit(0));
    EXPECT_EQ(run.output.data, QByteArray("early"));
    EXPECT_TRUE(run.drainExpired);
    EXPECT_FALSE(run.outputComplete());
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(endsWithin(pidFrom(pidFile), 2s)) << "what is left of the group is killed";
}

TEST_F(ChildProcessTest, WhatAChildLeavesInASessionOfItsOwnEndsWithTheRun)
{
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const auto fakeAgent = [&](const char* mode, const QString& toolArgument) {
        return tool("fake-agent", {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
                                   QLatin1String(mode), QStringLiteral("--pid-file"), pidFile, QStringLiteral("--"),
                                   toolArgument});
    };
    struct Case {
        const char* name;
        ChildCommand command;
        bool hangs;  // only its deadline ends it
        ChildTermination ending;
    };
    const Case cases[] = {
        // Daemonised: its first parent gone at once, its streams elsewhere.
        {"a daemon left by a child that answered", fakeAgent("leave-session", QStringLiteral("--print")), false,
         {ChildTermination::Kind::Exited, 0}},
        // Held by a child that ignores SIGTERM and is killed at its deadline.
        {"a process holding the output of a child that hangs", fakeAgent("version-hang", QStringLiteral("--version")),
         true, {ChildTermination::Kind::Signaled, SIGKILL}},
        // The child itself: SIGTERM to the group no longer reaches it.
        {"a child that moved itself out of its group",
         {QStringLiteral("/usr/bin/setsid"), {test::fixture("sleep-forever"), QStringLiteral("--pid-file"), pidFile},
          {}, {}},
         true, {ChildTermination::Kind::Signaled, SIGTERM}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hanging cases use up their whole deadline, so they begin with a short one. The child
        // that answers gets 20 s, which it should not reach.
        test::untilStartedBeforeTheDeadline(c.hangs ? 500ms : 20s, 20s, [&](std::chrono::milliseconds deadline) {
            // A pid file left by an earlier case or attempt would pass for a start and name the
            // wrong process.
            QFile::remove(pidFile);
            ChildRunOptions options = quick();
            options.timeout = deadline;
            const ChildRun run = runChild(c.command, options);
            if (!QFile::exists(pidFile)) {
                return false;
            }
            EXPECT_EQ(run.termination, c.ending);
            EXPECT_TRUE(endsWithin(pidFrom(pidFile), 2s)) << "it outlived the run";
            return true;
        });
    }
}

TEST_F(ChildProcessTest, OutputPastTheLimitIsCountedAndDropped)
{
    ChildRunOptions options = quick();
    // Of 100,000 bytes the first 1000 are kept and 99,000 counted as dropped. A limit of 0 keeps
    // nothing and counts all 5000.
    options.outputLimit = 1000;
    options.errorLimit = 0;
    const ChildRun run =
        runChild(tool("flood-output", {QStringLiteral("--stderr"), QStringLiteral("5000"), QStringLiteral("100000")}), options);
    EXPECT_EQ(run.output.data, QByteArray(1000, 'x'));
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
    // The overflow has to end this run, not the deadline: SIGTERM is sent once the output passes
    // 4096 bytes, and what is kept is cut at the limit exactly, whatever the size of the last
    // read.
    const ChildRun run = runChild(tool("flood-output", {QStringLiteral("1000000000")}), options);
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
        // Output may arrive in several pieces, and assigning to a std::thread that is still
        // joinable ends the program, so one thread is started at the first piece.
        if (!canceller.joinable()) {
            canceller = std::thread([token] { token.cancel(); });
        }
    };
    const ChildRun run = runChild(tool("sleep-forever", {QStringLiteral("ready")}), options);
    canceller.join();
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(partial, QByteArray("ready"));
    EXPECT_EQ(run.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));

    // Cancelled before the start: nothing is started.
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    // The options still carry the token cancelled above, so the run is refused before anything
    // starts and reports ECANCELED as a start error, with no termination.
    const ChildRun early = runChild(tool("sleep-forever", {QStringLiteral("--pid-file"), pidFile}), options);
    EXPECT_TRUE(early.cancelled);
    ASSERT_FALSE(early.started());
    EXPECT_EQ(early.startError->code, ECANCELED);
    EXPECT_FALSE(early.termination);
    EXPECT_FALSE(QFile::exists(pidFile)) << "the child never ran";
}

TEST_F(ChildProcessTest, WriterGivesUpAtTheInputDeadline)
{
    // The child never reads, so a request larger than the pipe can never be
    // delivered; the writer stops at its own deadline while the child runs on.
    ChildRunOptions options = quick();
    options.input = QByteArray(1 << 20, 'x');
    // The order matters: the writer stops at 50 ms and the child is ended at 300 ms, so ETIMEDOUT
    // can only come from the input's own limit.
    options.inputTimeout = 50ms;
    options.timeout = 300ms;
    const ChildRun run = runChild(tool("sleep-forever"), options);
    EXPECT_FALSE(run.inputDelivered);
    EXPECT_EQ(run.inputError, ETIMEDOUT) << "without the input deadline the writer meets the dead child's pipe (EPIPE)";
    EXPECT_TRUE(run.timedOut);
}

TEST_F(ChildProcessTest, RunsOnAWorkerThreadWithoutAnEventLoop)
{
    ChildRun run;
    std::thread worker([&] { run = runChild(tool("reply", {QStringLiteral("from a worker")}), quick()); });
    // The result belongs to the worker until join() returns; reading it earlier would be a data
    // race.
    worker.join();
    EXPECT_TRUE(run.termination->isExit(0));
    EXPECT_EQ(run.output.data, QByteArray("from a worker"));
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
    // A missing folder gives the same ENOENT and the same operation as a missing program, so a
    // caller cannot tell the two apart by these alone.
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
    auto launched = ChildProcess::launch(tool("sleep-forever"), {});
    ASSERT_TRUE(launched);
    const pid_t pid = (*launched)->pid();
    EXPECT_FALSE((*launched)->termination());
    // An exit not seen by the deadline gives an empty result and leaves the child running, so it
    // can still be signalled below.
    EXPECT_FALSE((*launched)->waitForExit(std::chrono::steady_clock::now() + 20ms));
    EXPECT_TRUE((*launched)->signalGroup(SIGTERM));
    EXPECT_EQ((*launched)->waitForExit(std::nullopt), (ChildTermination{ChildTermination::Kind::Signaled, SIGTERM}));
    // Destroys the ChildProcess inside the result. The wait of 0 ms below then allows no delay:
    // the pid has to be gone by the time the destructor returns.
    launched->reset();
    EXPECT_TRUE(endsWithin(pid, 0ms)) << "reaped";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
