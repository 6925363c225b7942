#include "foundation/ChildProcess.h"
#include "foundation/ProcessTable.h"
#include "platform/AdoptedChildReaper.h"
#include "platform/ChildProcessSweep.h"
#include "support/EventLoop.h"
#include "support/ProcessChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// A started fixture and its output, kept open so that printing cannot end it.
struct Started {
    std::unique_ptr<Pipe> output;
    std::unique_ptr<ChildProcess> child;
};

// Starts a fixture and waits (at most 20 s: a busy machine may take that
// long to start an interpreter) until it printed `ready`.
Started startFixture(const char* name, QStringList arguments, const QByteArray& ready)
{
    auto output = Pipe::make();
    if (!output) {
        return {};
    }
    auto launched = ChildProcess::launch(
        ChildCommand{test::fixture(name), std::move(arguments),
                     {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}, {}},
        ChildProcess::Stdio{.input = -1, .output = (*output)->writeEnd(), .error = -1});
    (*output)->closeWriteEnd();
    if (!launched) {
        return {};
    }
    QByteArray seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready.isEmpty() && !seen.contains(ready) && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{(*output)->readEnd(), POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
            char buffer[64];
            const ssize_t count = ::read((*output)->readEnd(), buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            seen.append(buffer, count);
        }
    }
    return Started{std::move(*output), std::move(*launched)};
}

TEST(ChildProcessSweep, EndsEveryChildItIsGivenAndLeavesTheRest)
{
    QTemporaryDir folder;
    const QString daemon = folder.filePath(QStringLiteral("daemon.pid"));
    struct Case {
        const char* fixture;
        QStringList arguments;
        QByteArray ready;
        ChildTermination ending;
        QString leftBehind;  // the pid file of what the child left running
    };
    const Case cases[] = {
        {"sleep-forever", {}, {}, {ChildTermination::Kind::Signaled, SIGTERM}, {}},
        {"ignore-term", {QStringLiteral("--"), QStringLiteral("READY")}, "READY",
         {ChildTermination::Kind::Signaled, SIGKILL}, {}},
        // It answered and exited, but its pipes are still being drained.
        {"fake-agent",
         {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
          QStringLiteral("leave-session"), QStringLiteral("--pid-file"), daemon, QStringLiteral("--text"),
          QStringLiteral("READY"), QStringLiteral("--"), QStringLiteral("--print")},
         "READY", {ChildTermination::Kind::Exited, 0}, daemon},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        Started started = startFixture(test.fixture, test.arguments, test.ready);
        if (!test.leftBehind.isEmpty()) {
            ASSERT_TRUE(started.child && started.child->waitForExit(std::chrono::steady_clock::now() + 20s));
        }
        Started other = startFixture("sleep-forever", {}, {});
        ASSERT_TRUE(started.child && other.child);
        ChildProcess* target = started.child.get();
        ChildProcess* bystander = other.child.get();

        const auto running = childsweep::runningChildren();
        const auto listed = std::find_if(running.begin(), running.end(),
                                         [&](const childsweep::Child& child) { return child.pid == target->pid(); });
        ASSERT_NE(listed, running.end());
        EXPECT_EQ(listed->processGroup, target->pid()) << "each child leads a group of its own";

        const pid_t pid = target->pid();
        const auto ended = childsweep::endChildren(200ms, [pid](pid_t child) { return child == pid; });
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended.front().pid, pid);
        const auto termination = target->waitForExit(std::chrono::steady_clock::now() + 2s);
        ASSERT_TRUE(termination);
        EXPECT_EQ(*termination, test.ending);
        EXPECT_FALSE(bystander->termination()) << "a child not chosen keeps running";
        if (!test.leftBehind.isEmpty()) {
            EXPECT_TRUE(test::endsWithin(test::pidFrom(test.leftBehind), 2s)) << "what it left outlived it";
        }
        bystander->reap();
        target->reap();
        EXPECT_TRUE(childsweep::endChildren(200ms, [pid](pid_t child) { return child == pid; }).empty());
    }
}

class StrangersTest : public test::ProcessHygieneTest {};

// The same tool throughout: it answers, leaves a daemon in a session of its
// own and hangs; `left` gets the daemon's pid.
std::unique_ptr<ChildProcess> startToolLeavingADaemon(const QString& left)
{
    auto launched = ChildProcess::launch(
        {test::fixture("fake-agent"),
         {QStringLiteral("--family"), QStringLiteral("claude"), QStringLiteral("--mode"),
          QStringLiteral("leave-session-hang"), QStringLiteral("--pid-file"), left, QStringLiteral("--"),
          QStringLiteral("--print")},
         {},
         {}},
        {});
    if (!launched || !test::runEventLoopUntil([&] { return QFileInfo(left).size() > 0; }, 20s)) {
        return nullptr;
    }
    return std::move(*launched);
}

enum class Ending {
    KeeperKilled,
    Quit,
    // The sweep at quit without a moment's grace: it kills each keeper before
    // that could end what went out of its group.
    QuitAtOnce,
};

// One row of the table below, in this process: what Scrivlet is given but
// did not start through a keeper (a sleeper started detached, a double-forked
// daemon, the browser a link's opener hands the link to before it ends at
// once) is never signalled, outlives the ending, and is reaped once it ends,
// the opener at once; what the tool left is gone either way.
void expectLeftoversGoAndStrangersStay(Ending ending)
{
    QTemporaryDir folder;
    const auto file = [&](const char* name) { return folder.filePath(QLatin1String(name)); };
    // Started first: whatever came to us after it was once taken for its leftover.
    std::unique_ptr<ChildProcess> tool = startToolLeavingADaemon(file("tool-left.pid"));
    ASSERT_TRUE(tool);
    // At Quit, also what a keeper killed a moment before left, not yet
    // ended: it is ours and goes.
    std::unique_ptr<ChildProcess> orphaned;
    if (ending != Ending::KeeperKilled) {
        orphaned = startToolLeavingADaemon(file("orphaned-left.pid"));
        ASSERT_TRUE(orphaned);
        ::kill(orphaned->pid(), SIGKILL);
    }

    const struct {
        const char* name;
        QString record;
        QString pidFile;
    } strangers[] = {
        {"a sleeper started detached", file("detached.signals"), file("detached.pid")},
        {"a double-forked daemon", file("daemon.signals"), file("daemon.pid")},
        {"the browser of an opener that ends at once", file("browser.signals"), file("browser.pid")},
    };
    const auto strangerArguments = [&](std::size_t index, const char* mode) {
        return QStringList{QStringLiteral("--record"), strangers[index].record, QStringLiteral("--pid-file"),
                           strangers[index].pidFile, QLatin1String(mode)};
    };
    ASSERT_TRUE(QProcess::startDetached(test::fixture("stranger"), strangerArguments(0, "sleep")));
    QProcess daemonizer;
    daemonizer.start(test::fixture("stranger"), strangerArguments(1, "daemon"));
    ASSERT_TRUE(daemonizer.waitForFinished(20'000));
    qint64 opener = 0;
    ASSERT_TRUE(QProcess::startDetached(test::fixture("stranger"),
                                        strangerArguments(2, "open") << QStringLiteral("https://scrivlet.org/"), {},
                                        &opener));
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] {
            return std::all_of(std::begin(strangers), std::end(strangers),
                               [](const auto& stranger) { return QFileInfo(stranger.pidFile).size() > 0; });
        },
        20s));
    // Each writes its pid file a moment before the process that started it
    // has gone and left it to us.
    for (const auto& stranger : strangers) {
        const pid_t pid = test::pidFrom(stranger.pidFile);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return test::parentOf(pid) == ::getpid(); }, 20s))
            << stranger.name << " is ours";
    }

    if (ending == Ending::KeeperKilled) {
        ::kill(tool->pid(), SIGKILL);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return tool->termination().has_value(); }, 20s));
        EXPECT_EQ(tool->termination(), (ChildTermination{ChildTermination::Kind::KeeperStopped, SIGKILL}))
            << "read as done";
    } else {
        // Nothing after it waits for the tool at quit: the sweep alone ends
        // what it left.
        childsweep::endChildren(ending == Ending::Quit ? 200ms : 0ms);
        EXPECT_TRUE(test::endsWithin(test::pidFrom(file("orphaned-left.pid")), 2s))
            << "what a killed keeper left outlived Quit";
    }
    EXPECT_TRUE(test::endsWithin(test::pidFrom(file("tool-left.pid")), 2s)) << "what the tool left outlived it";
    EXPECT_TRUE(tool->waitForExit(std::chrono::steady_clock::now() + 2s));
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !processes::readStatus(static_cast<pid_t>(opener)); }))
        << "the opener that ended at once is left a zombie";

    for (const auto& stranger : strangers) {
        SCOPED_TRACE(stranger.name);
        const pid_t pid = test::pidFrom(stranger.pidFile);
        EXPECT_FALSE(test::endsWithin(pid, 0ms)) << "ended";
        QFile record(stranger.record);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll(), QByteArray()) << "signalled";
        // Ended as its user would end it.
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(test::runEventLoopUntil([&] {
        return std::none_of(std::begin(strangers), std::end(strangers), [](const auto& stranger) {
            return processes::readStatus(test::pidFrom(stranger.pidFile)).has_value();
        });
    })) << "a stranger that ended is left a zombie";
    tool->reap();
    if (orphaned) {
        orphaned->reap();
    }
}

// Set in a child that plays Scrivlet under a hard file-locks limit: "lowered
// to N" (it lowers its own) or "inherited N" (the mark of the keeper that
// started it, as a Scrivlet started from a tool's environment carries).
constexpr const char* kLimitedChildVariable = "SCRIVLET_STRANGERS_UNDER_A_LIMIT";

TEST_F(StrangersTest, WhatScrivletWasGivenOutlivesAKilledKeeperAndQuitUnsignalledAndLeavesNoZombie)
{
    const test::LastResortSubreaper lastResort;
    const AdoptedChildReaper reaper;
    ASSERT_TRUE(reaper.isInstalled());
    ASSERT_TRUE(childkeeper::lineage());
    const struct {
        const char* name;
        std::optional<Ending> ending;  // absent: each ending, in a child under `limit`
        QString limit;
    } rows[] = {
        {"a keeper killed", Ending::KeeperKilled, {}},
        {"Quit", Ending::Quit, {}},
        {"Quit without grace", Ending::QuitAtOnce, {}},
        // A site's limit, or one lowered by hand: below the unmarked limit
        // this process's own mark would have.
        {"Scrivlet under a finite file-locks limit", std::nullopt, QStringLiteral("lowered to 1000")},
        {"Scrivlet started from a tool's environment", std::nullopt,
         QStringLiteral("inherited %1").arg(*childkeeper::lineage())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.ending) {
            expectLeftoversGoAndStrangersStay(*row.ending);
        } else {
            test::expectPassesInChild(QStringLiteral("StrangersUnderALimitTest.LeftoversGoAndStrangersStay"),
                                      kLimitedChildVariable, row.limit, 120s);
        }
    }
}

class StrangersUnderALimitTest : public test::ProcessHygieneTest {};

TEST_F(StrangersUnderALimitTest, LeftoversGoAndStrangersStay)
{
    const QString given = qEnvironmentVariable(kLimitedChildVariable);
    if (given.isEmpty()) {
        GTEST_SKIP() << "only in a child process";
    }
    rlimit own{};
    ASSERT_EQ(::getrlimit(childkeeper::kLineageLimit, &own), 0);
    const QStringList words = given.split(QLatin1Char(' '));
    const auto limit = static_cast<rlim_t>(words.last().toULongLong());
    if (given.startsWith(QStringLiteral("lowered to "))) {
        own = rlimit{limit, limit};
        ASSERT_EQ(::setrlimit(childkeeper::kLineageLimit, &own), 0);
    } else {
        ASSERT_EQ(own.rlim_max, limit) << "it carries the mark of the keeper that started it";
    }
    const std::optional<std::uint64_t> mark = childkeeper::lineage();
    ASSERT_TRUE(mark) << "nothing it starts is marked";
    EXPECT_LT(*mark, own.rlim_max);

    const test::LastResortSubreaper lastResort;
    const AdoptedChildReaper reaper;
    ASSERT_TRUE(reaper.isInstalled());
    for (const Ending ending : {Ending::KeeperKilled, Ending::Quit}) {
        SCOPED_TRACE(ending == Ending::KeeperKilled ? "a keeper killed" : "Quit");
        expectLeftoversGoAndStrangersStay(ending);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
