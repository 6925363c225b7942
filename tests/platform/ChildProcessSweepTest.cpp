#include "foundation/ChildProcess.h"
#include "platform/ChildProcessSweep.h"
#include "support/ProcessChecks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <poll.h>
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

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
