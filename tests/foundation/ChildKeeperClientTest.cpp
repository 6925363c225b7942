#include "foundation/ChildKeeperClient.h"

#include "foundation/ChildProcess.h"
#include "foundation/ProcessTable.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ProcessChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// The keeper beside the program, else the build's for a program inside the
// build's folder only: a copy elsewhere never reaches back into the build.
TEST(ChildKeeperClient, TheKeeperIsTheOneBesideTheProgramOrTheBuildsInsideTheBuild)
{
    QTemporaryDir root;
    const QString build = root.filePath(QStringLiteral("build"));
    const QString built = build + QStringLiteral("/src/scrivlet-keeper");
    const auto program = [](const QString& path, QFile::Permissions permissions) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    program(built, runnable);
    const QString installed = root.filePath(QStringLiteral("opt/bin"));
    program(installed + QStringLiteral("/scrivlet-keeper"), runnable);
    const QString notRunnable = root.filePath(QStringLiteral("plain"));
    program(notRunnable + QStringLiteral("/scrivlet-keeper"), QFile::ReadOwner | QFile::WriteOwner);
    const QString folderInItsPlace = root.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folderInItsPlace + QStringLiteral("/scrivlet-keeper")));
    const QString inBuildWithOwn = build + QStringLiteral("/own");
    program(inBuildWithOwn + QStringLiteral("/scrivlet-keeper"), runnable);

    const struct {
        const char* name;
        QString folder;  // the program's
        QString builtKeeper;
        QByteArray found;
        bool unrunnable = false;  // something by the keeper's name is there
    } cases[] = {
        {"installed with its keeper", installed, built, QFile::encodeName(installed + QStringLiteral("/scrivlet-keeper"))},
        {"a test inside the build", build + QStringLiteral("/tests"), built, QFile::encodeName(built)},
        {"inside the build with one beside it", inBuildWithOwn, built,
         QFile::encodeName(inBuildWithOwn + QStringLiteral("/scrivlet-keeper"))},
        {"copied out of the build", root.filePath(QStringLiteral("copy")), built, {}},
        {"in a folder whose name begins as the build's", build + QStringLiteral("-copy"), built, {}},
        {"inside the build, whose keeper is gone", build + QStringLiteral("/tests"),
         build + QStringLiteral("/src/gone"), {}},
        {"beside a keeper that cannot run", notRunnable, built, {}, true},
        {"beside a folder of the keeper's name", folderInItsPlace, built, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const childkeeper::Location location =
            childkeeper::locate(c.folder + QStringLiteral("/scrivlet"), build, c.builtKeeper);
        EXPECT_EQ(location.program, c.found);
        EXPECT_EQ(location.folder, c.folder) << "the keeper is looked for beside the program";
        EXPECT_EQ(location.unrunnable, c.unrunnable);
    }
}

class ChildKeeperClientTest : public test::ProcessHygieneTest {};

// Without a keeper nothing starts, and the refusal says where the keeper belongs.
TEST_F(ChildKeeperClientTest, WithoutAKeeperNothingStartsAndTheRefusalSaysWhereItBelongs)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const ChildCommand command{test::fixture("sleep-forever"), {QStringLiteral("--pid-file"), pidFile}, {}, {}};
    {
        const test::KeeperAt missing({{}, QStringLiteral("/opt/scrivlet/bin")});
        EXPECT_EQ(childkeeper::missingNotice(),
                  QStringLiteral("scrivlet-keeper is missing beside scrivlet in /opt/scrivlet/bin. No agent tool "
                                 "runs until it is back there."));
        const auto launched = ChildProcess::launch(command, {});
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), childkeeper::missingError());
        EXPECT_EQ(childkeeper::failureNotice(launched.error()), childkeeper::missingNotice());
        const ChildRun run = runChild(command, {});
        EXPECT_EQ(run.startError, childkeeper::missingError());
        EXPECT_EQ(childkeeper::failureNotice(FileError{ENOENT, QStringLiteral("spawn")}), std::nullopt)
            << "only the missing keeper is said so";
    }
    {
        // There, but not executable: the sentence says so, not that it is missing.
        const test::KeeperAt unrunnable({{}, QStringLiteral("/opt/scrivlet/bin"), true});
        EXPECT_EQ(childkeeper::missingNotice(),
                  QStringLiteral("scrivlet-keeper beside scrivlet in /opt/scrivlet/bin cannot be run: it is not an "
                                 "executable file. No agent tool runs until it can be run."));
        const auto launched = ChildProcess::launch(command, {});
        ASSERT_FALSE(launched);
        EXPECT_EQ(childkeeper::failureNotice(launched.error()), childkeeper::missingNotice());
    }
    EXPECT_FALSE(QFile::exists(pidFile)) << "the tool ran";
    EXPECT_EQ(childkeeper::missingNotice(), std::nullopt) << "this build's keeper is found";
}

// A keeper killed, before it said the child started or after, is the cause
// of the failure, not the tool: the outcome says so, apart from a tool that
// died of the same signal, and the child's pid is never reported as started.
TEST_F(ChildKeeperClientTest, AKilledKeeperIsItsOwnOutcomeBeforeItsStartReportAndAfter)
{
    const test::LastResortSubreaper lastResort;
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const ChildCommand sleeper{test::fixture("sleep-forever"), {QStringLiteral("--pid-file"), pidFile}, {}, {}};
    const QString stoppedSentence =
        QStringLiteral("scrivlet-keeper, Scrivlet's own helper, stopped before the agent tool finished. Try again.");
    {
        const test::KeeperAt killedFirst(test::giveUpKeeperIn(folder.filePath(QStringLiteral("bin")),
                                                              {QStringLiteral("--killed-first")}));
        const auto launched = ChildProcess::launch(sleeper, {});
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), childkeeper::stoppedError());
        EXPECT_EQ(childkeeper::failureNotice(launched.error()), stoppedSentence);
        EXPECT_FALSE(QFile::exists(pidFile)) << "the tool ran";
    }

    auto kept = ChildProcess::launch(sleeper, {});
    ASSERT_TRUE(kept);
    const pid_t tool = test::pidFrom(pidFile);
    ASSERT_GT(tool, 0);
    ::kill((*kept)->pid(), SIGKILL);
    const std::optional<ChildTermination> ended = (*kept)->waitForExit(std::nullopt);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, ChildTermination::Kind::KeeperStopped);
    EXPECT_FALSE(ended->isExit(0)) << "read as done";
    EXPECT_EQ(childkeeper::failureNotice(*ended), stoppedSentence);
    EXPECT_EQ((*kept)->reap(), *ended);
    EXPECT_TRUE(test::endsWithin(tool, 2s)) << "the tool outlived its keeper";

    // The tool's own death by the same signal is the tool's to answer for.
    const ChildRun killedTool =
        runChild({test::fixture("reply"), {QStringLiteral("--signal"), QStringLiteral("KILL")}, {}, {}}, {});
    EXPECT_EQ(killedTool.termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
    EXPECT_EQ(childkeeper::failureNotice(*killedTool.termination), std::nullopt);
}

// The mark lies below whatever hard limit Scrivlet runs under, so a keeper
// can give it and what else Scrivlet was given, which carries that limit,
// never has it; it stays the unique number of the process where that fits.
TEST(ChildKeeperClient, TheMarkLiesBelowAnyHardLimitButNone)
{
    constexpr std::uint64_t kStart = 123'456;  // clock ticks since boot
    constexpr pid_t kPid = 4321;
    constexpr std::uint64_t kUnique = (kStart << 22) | kPid;
    const std::uint64_t outer = *childkeeper::lineageBelow(kStart, kPid, processes::kUnlimited);
    const struct {
        const char* name;
        std::uint64_t limit;
        std::optional<std::uint64_t> exactly;  // when the mark is known
    } cases[] = {
        {"no limit", processes::kUnlimited, kUnique},
        {"a limit above its unique number", kUnique + 1, kUnique},
        {"a limit of its unique number", kUnique, std::nullopt},
        {"a site's limit", 1000, std::nullopt},
        {"a copy started from a tool's environment, under the outer copy's mark", outer, std::nullopt},
        {"a limit of 1", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The nested copy starts after the outer one, with any pid.
        for (const auto& [start, pid] : {std::pair{kStart, kPid}, std::pair{kStart + 1, pid_t{17}}}) {
            const std::optional<std::uint64_t> mark = childkeeper::lineageBelow(start, pid, c.limit);
            ASSERT_TRUE(mark);
            EXPECT_LT(*mark, c.limit);
            if (c.exactly && start == kStart) {
                EXPECT_EQ(*mark, *c.exactly);
            }
        }
    }
    EXPECT_EQ(childkeeper::lineageBelow(kStart, kPid, 0), std::nullopt) << "no mark is below a limit of 0";

    // Below a low limit, copies that start apart or in one tick rarely share a mark.
    std::set<std::uint64_t> marks;
    for (pid_t pid = 1000; pid < 1020; ++pid) {
        marks.insert(*childkeeper::lineageBelow(kStart, pid, 1000));
        marks.insert(*childkeeper::lineageBelow(kStart + static_cast<std::uint64_t>(pid), kPid, 1000));
    }
    EXPECT_GE(marks.size(), 36u);
}

// Starts `tool` with `arguments` as a child of this process's main thread
// without a keeper, its standard streams on the null device, marked with
// `lineage` when given.
pid_t startMarked(const QString& tool, const QStringList& arguments, std::optional<std::uint64_t> lineage)
{
    std::vector<QByteArray> words{QFile::encodeName(tool)};
    for (const QString& argument : arguments) {
        words.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(null, standard);
        }
        if (lineage) {
            const rlimit limit{*lineage, *lineage};
            ::setrlimit(childkeeper::kLineageLimit, &limit);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

// A process that leaves a grandchild behind and exits, started marked or
// not: the grandchild comes to us, as what a killed keeper's tool left does.
pid_t leaveGrandchild(const QString& pidFile, std::optional<std::uint64_t> lineage)
{
    const pid_t tool = startMarked(test::fixture("leave-grandchild"), {pidFile}, lineage);
    EXPECT_EQ(::waitpid(tool, nullptr, 0), tool);
    const pid_t left = test::pidFrom(pidFile);
    EXPECT_EQ(test::parentOf(left), ::getpid()) << "the grandchild came to us";
    return left;
}

// Whose a process is comes from the keeper's mark alone: it holds in a
// session of the tool's own and with the environment cleared; a process
// started without a keeper, or by another application's, is a stranger.
TEST_F(ChildKeeperClientTest, WhoseAProcessIsIsToldByTheKeepersMark)
{
    QTemporaryDir folder;
    const QString daemonFile = folder.filePath(QStringLiteral("daemon.pid"));
    const QString clearedFile = folder.filePath(QStringLiteral("cleared.pid"));
    ASSERT_TRUE(childkeeper::lineage()) << "this application can mark what its keepers start";
    auto tool = ChildProcess::launch(
        {test::fixture("fake-agent"),
         {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
          QStringLiteral("leave-session-hang"), QStringLiteral("--pid-file"), daemonFile, QStringLiteral("--"),
          QStringLiteral("--print")},
         {},
         {}},
        {});
    auto cleared = ChildProcess::launch({QStringLiteral("/usr/bin/env"),
                                         {QStringLiteral("-i"), test::fixture("sleep-forever"),
                                          QStringLiteral("--pid-file"), clearedFile},
                                         {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}},
                                         {}},
                                        {});
    ASSERT_TRUE(tool && cleared);
    const pid_t plain = startMarked(test::fixture("sleep-forever"), {}, std::nullopt);
    const pid_t another = startMarked(test::fixture("sleep-forever"), {}, *childkeeper::lineage() + 1);
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return QFileInfo(daemonFile).size() > 0 && QFileInfo(clearedFile).size() > 0; }, 20s));

    const struct {
        const char* name;
        pid_t pid;
        childkeeper::Lineage lineage;
    } cases[] = {
        {"a keeper of the layer", (*tool)->pid(), childkeeper::Lineage::Keeper},
        {"the tool a keeper runs, its environment cleared", test::pidFrom(clearedFile), childkeeper::Lineage::Tool},
        {"what a tool left in a session of its own", test::pidFrom(daemonFile), childkeeper::Lineage::Tool},
        {"a child started without a keeper", plain, childkeeper::Lineage::Stranger},
        {"one marked by another application's keeper", another, childkeeper::Lineage::Stranger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.pid, 0);
        EXPECT_EQ(childkeeper::lineageOf(c.pid), c.lineage);
    }
    for (const pid_t pid : {plain, another}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    (*tool)->reap();
    (*cleared)->reap();
    EXPECT_TRUE(test::endsWithin(test::pidFrom(daemonFile), 2s)) << "what the tool left ends with it";
}

// What came to us from a keeper that is gone ends; a stranger we were given
// and the layer's own keepers are left alone, and the stranger is reaped
// once it ends.
TEST_F(ChildKeeperClientTest, LeftoversEndAndNothingElseOfOurs)
{
    const test::LastResortSubreaper lastResort;
    QTemporaryDir folder;
    const pid_t left = leaveGrandchild(folder.filePath(QStringLiteral("left.pid")), childkeeper::lineage());
    const pid_t stranger = leaveGrandchild(folder.filePath(QStringLiteral("stranger.pid")), std::nullopt);
    auto kept = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
    ASSERT_TRUE(kept);

    childkeeper::endLeftovers();
    EXPECT_EQ(processes::readStatus(left), std::nullopt) << "ended and reaped";
    EXPECT_FALSE(test::endsWithin(stranger, 0ms)) << "a stranger is never signalled";
    EXPECT_EQ((*kept)->termination(), std::nullopt) << "the layer's own keeper runs on";

    ::kill(stranger, SIGKILL);
    ASSERT_TRUE(test::endsWithin(stranger, 5s));
    childkeeper::reapAdopted();
    EXPECT_EQ(processes::readStatus(stranger), std::nullopt) << "left a zombie";
    EXPECT_TRUE((*kept)->signalGroup(SIGKILL));
    EXPECT_EQ((*kept)->reap(), (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));
}

// Reaping what ended never takes a status another wait is waiting for: a
// QProcess's, a child of another thread's, a keeper's of the layer.
TEST_F(ChildKeeperClientTest, ReapingWhatEndedTakesNoStatusAnotherWaitIsWaitingFor)
{
    const test::LastResortSubreaper lastResort;
    QTemporaryDir folder;

    QProcess qtChild;
    qtChild.start(test::fixture("reply"), {QStringLiteral("--status"), QStringLiteral("7")});
    ASSERT_TRUE(qtChild.waitForStarted());

    std::mutex lock;
    std::condition_variable changed;
    pid_t threadChild = 0;
    bool mayWait = false;
    int threadStatus = -1;
    std::thread thread([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(9);
        }
        std::unique_lock held(lock);
        threadChild = pid;
        changed.notify_all();
        changed.wait(held, [&] { return mayWait; });
        int status = 0;
        threadStatus = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });

    auto kept = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
    ASSERT_TRUE(kept);
    const pid_t keeper = (*kept)->pid();
    ::kill(keeper, SIGKILL);

    const QString strangerFile = folder.filePath(QStringLiteral("stranger.pid"));
    const pid_t daemonizer = startMarked(
        test::fixture("stranger"),
        {QStringLiteral("--record"), folder.filePath(QStringLiteral("signals")), QStringLiteral("--pid-file"),
         strangerFile, QStringLiteral("daemon")},
        std::nullopt);
    ASSERT_EQ(::waitpid(daemonizer, nullptr, 0), daemonizer);
    const pid_t stranger = test::pidFrom(strangerFile);
    ASSERT_GT(stranger, 0);
    ::kill(stranger, SIGKILL);

    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return threadChild != 0; });
    }
    for (const pid_t ended : {static_cast<pid_t>(qtChild.processId()), threadChild, keeper, stranger}) {
        ASSERT_TRUE(test::endsWithin(ended, 10s)) << ended;
    }
    childkeeper::reapAdopted();

    EXPECT_EQ(processes::readStatus(stranger), std::nullopt) << "the stranger is reaped";
    ASSERT_TRUE(processes::readStatus(keeper)) << "the layer's keeper was taken";
    EXPECT_TRUE(processes::readStatus(keeper)->hasExited());
    EXPECT_EQ((*kept)->reap(), (ChildTermination{ChildTermination::Kind::KeeperStopped, SIGKILL}));
    {
        std::lock_guard held(lock);
        mayWait = true;
        changed.notify_all();
    }
    thread.join();
    EXPECT_EQ(threadStatus, 9) << "another thread's child was taken";
    ASSERT_TRUE(qtChild.waitForFinished());
    EXPECT_EQ(qtChild.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(qtChild.exitCode(), 7) << "the QProcess's child was taken";
}

// A child's state is read at once, on the GUI thread too, while another
// thread's reap waits for a keeper stuck on what it keeps: not once that
// reap has given up on the keeper and killed it. Once it is killed, the
// child reads as failed.
TEST_F(ChildKeeperClientTest, TheStateIsReadWhileAReapWaitsForAStuckKeeper)
{
    QTemporaryDir folder;
    const QString asked = folder.filePath(QStringLiteral("asked"));
    std::unique_ptr<ChildProcess> child;
    {
        const test::KeeperAt standIn(
            test::giveUpKeeperIn(folder.filePath(QStringLiteral("bin")), {QStringLiteral("--stuck"), asked}));
        auto launched = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
        ASSERT_TRUE(launched);
        child = std::move(*launched);
    }
    const test::LogCapture log;
    std::thread reaping([&] { child->reap(); });
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(asked); }, 20s)) << "never asked to end";
    EXPECT_EQ(child->termination(), std::nullopt);
    EXPECT_TRUE(child->signalGroup(SIGCONT));
    EXPECT_FALSE(log.contains(QStringLiteral("did not end what it kept")))
        << "answered only once the reap had given up on the keeper";
    ::kill(child->pid(), SIGKILL);
    reaping.join();
    EXPECT_EQ(child->termination(), (ChildTermination{ChildTermination::Kind::KeeperStopped, SIGKILL})) << "read as done";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
