/*
 * Checks that the process groups an application has reported as watched are ended once its side of
 * a pipe closes. The rules are tested by filling the pipe, closing it and then running the guard
 * in this same process, with signals and time answered by one fake, so waiting out a grace takes
 * no real time. The last test starts a real host program, ends it in two ways and gives the
 * processes named in its pid files two seconds to go.
 */
#include "foundation/ChildGuard.h"

#include "foundation/ChildProcess.h"
#include "foundation/Waiting.h"
#include "support/FakeClock.h"
#include "support/ProcessChecks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Signal = std::pair<pid_t, int>;

// Process groups on a fake clock. Each group ends at SIGTERM, some time
// after it, or only at SIGKILL; a group it does not know is gone.
class FakeGroups {
public:
    // How long a group lasts after SIGTERM; nullopt: until SIGKILL.
    std::map<pid_t, std::optional<std::chrono::milliseconds>> lastAfterTerm;
    // Every signal other than the probe 0, whether it found the group or not.
    std::vector<Signal> sent;
    test::FakeClock clock;

    childguard::Operations operations()
    {
        return childguard::Operations{
            .signalGroup = [this](pid_t group, int signal) { return deliver(group, signal); },
            .now = [this] { return clock.monotonicNow(); },
            .pause = [this](std::chrono::milliseconds duration) { clock.advance(duration); },
        };
    }

private:
    // Answers with 0 or an error number, not with -1 and errno. The probe 0 gets the same answer
    // as a real signal but is not recorded.
    int deliver(pid_t group, int signal)
    {
        if (signal != 0) {
            sent.emplace_back(group, signal);
        }
        const auto known = lastAfterTerm.find(group);
        const auto ended = endsAt_.find(group);
        // The end counts as reached at the very instant it is due. A group set to last 0 ms takes
        // SIGTERM with 0 and answers the next call with ESRCH, even if the clock has not moved.
        if (known == lastAfterTerm.end() || (ended != endsAt_.end() && clock.monotonicNow() >= ended->second)) {
            return ESRCH;
        }
        // SIGKILL replaces an end still to come, while a second SIGTERM leaves the first one's end
        // as it is, so repeated signals cannot prolong a group.
        if (signal == SIGKILL) {
            endsAt_.insert_or_assign(group, clock.monotonicNow());
        } else if (signal == SIGTERM && known->second && !endsAt_.contains(group)) {
            endsAt_.emplace(group, clock.monotonicNow() + *known->second);
        }
        return 0;
    }

    std::map<pid_t, MonotonicTime> endsAt_;
};

// Runs the guard over what watchGroup and forgetGroup wrote while `report`
// ran, as if the application ended right after it; how long the guard took.
std::chrono::nanoseconds guardAfter(FakeGroups& groups, const std::function<void()>& report)
{
    auto pipe = Pipe::make();
    EXPECT_TRUE(pipe.has_value());
    if (!pipe) {
        return {};
    }
    childguard::connect((*pipe)->writeEnd());
    report();
    // Both ways to write are given up before the guard starts: it runs on this thread, so nobody
    // could close the write end while it waits for the pipe to end.
    childguard::connect(-1);
    (*pipe)->closeWriteEnd();
    const MonotonicTime start = groups.clock.monotonicNow();
    childguard::guardGroups((*pipe)->readEnd(), groups.operations());
    return groups.clock.monotonicNow() - start;
}

TEST(ChildGuard, EndsTheGroupsStillHeldWhenTheApplicationEnds)
{
    constexpr std::optional<std::chrono::milliseconds> kIgnoresTerm;
    constexpr std::optional<std::chrono::milliseconds> kEndsAtTerm = 0ms;
    struct Case {
        const char* name;
        std::vector<pid_t> reports;  // a group watched; minus a group, forgotten
        std::map<pid_t, std::optional<std::chrono::milliseconds>> lastAfterTerm;
        std::vector<Signal> sent;
        // Bounds on the fake time taken. A group that lasts 300 ms may be noticed up to 25 ms
        // late, hence 300 to 325 ms, while a group that ignores SIGTERM must cost the grace
        // exactly.
        std::chrono::milliseconds shortest;
        std::chrono::milliseconds longest;
    };
    const std::vector<Case> cases = {
        {"a forgotten group is never signalled, though its number is in use again",
         {100, 200, -100}, {{100, kEndsAtTerm}, {200, kEndsAtTerm}}, {{200, SIGTERM}}, 0ms, 25ms},
        {"a group that outlasts the grace is killed",
         {100}, {{100, kIgnoresTerm}}, {{100, SIGTERM}, {100, SIGKILL}}, childguard::kGrace, childguard::kGrace},
        {"groups that end within the grace are waited for, not killed",
         {100, 200}, {{100, 300ms}, {200, kEndsAtTerm}}, {{100, SIGTERM}, {200, SIGTERM}}, 300ms, 325ms},
        {"a group already gone costs no wait",
         {100}, {}, {{100, SIGTERM}}, 0ms, 0ms},
        {"a number watched again after it was forgotten is held",
         {100, -100, 100}, {{100, kIgnoresTerm}}, {{100, SIGTERM}, {100, SIGKILL}}, childguard::kGrace,
         childguard::kGrace},
        {"nothing held, nothing signalled", {-100}, {{100, kEndsAtTerm}}, {}, 0ms, 0ms},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        FakeGroups groups;
        groups.lastAfterTerm = example.lastAfterTerm;
        const auto took = guardAfter(groups, [&] {
            for (const pid_t report : example.reports) {
                if (report > 0) {
                    childguard::watchGroup(report);
                } else {
                    childguard::forgetGroup(-report);
                }
            }
        });
        EXPECT_EQ(groups.sent, example.sent);
        EXPECT_GE(took, example.shortest);
        EXPECT_LE(took, example.longest);
    }
}

class ChildGuardProcessTest : public test::ProcessHygieneTest {};

TEST_F(ChildGuardProcessTest, TheLayerWatchesAChildFromItsStartAndForgetsItOnceReaped)
{
    FakeGroups groups;
    std::unique_ptr<ChildProcess> held;
    guardAfter(groups, [&] {
        const ChildRun finished = runChild({test::fixture("reply"), {QStringLiteral("done")}, {}, {}}, {});
        EXPECT_TRUE(finished.termination && finished.termination->isExit(0));
        auto launched = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
        ASSERT_TRUE(launched.has_value());
        held = std::move(*launched);
        // The pid is known only after the launch, so the fake learns of the group here. With
        // nullopt it outlasts SIGTERM, which makes the guard go on to SIGKILL.
        groups.lastAfterTerm[held->pid()] = std::nullopt;
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the child is checked again
    // before it is used.
    ASSERT_TRUE(held);
    // The reaped child's number is free for anyone: only the held group is signalled.
    EXPECT_EQ(groups.sent, (std::vector<Signal>{{held->pid(), SIGTERM}, {held->pid(), SIGKILL}}));
    // The guard's signals went to the fake and never reached the real child, so it still runs and
    // has to be ended here.
    held->reap();
}

// A process opened by its pid file, so it can be watched and, should the
// test fail, killed without hitting a reused pid.
struct Watched {
    QString name;
    int pidfd = -1;
};

int openProcess(pid_t pid)
{
    return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

bool hasEnded(int pidfd, int waitMilliseconds)
{
    // A pidfd turns readable when its process ends. A wait below zero, left when the deadline has
    // passed, becomes a check without waiting.
    pollfd exited{pidfd, POLLIN, 0};
    return pollFor(&exited, 1, std::chrono::milliseconds(std::max(waitMilliseconds, 0))) == 1;
}

bool readsReady(int fd, std::chrono::seconds bound)
{
    QByteArray seen;
    pollfd readable{fd, POLLIN, 0};
    // Collects across reads because the word may arrive in pieces. The bound applies to each wait,
    // not to the whole, and a timeout, an error or the end of the output gives false.
    while (!seen.contains("ready\n")) {
        char buffer[64];
        const ssize_t got = pollFor(&readable, 1, bound) == 1 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, got);
    }
    return true;
}

TEST_F(ChildGuardProcessTest, AgentsEndWithinTwoSecondsOfTheApplicationHoweverItEnds)
{
    struct Ending {
        const char* name;
        std::function<void(pid_t host, pid_t group)> end;
    };
    const std::vector<Ending> endings = {
        {"killed", [](pid_t host, pid_t) { ::kill(host, SIGKILL); }},
        // A terminal's Ctrl+C goes to the whole foreground group.
        {"Ctrl+C in its terminal", [](pid_t, pid_t group) { ::kill(-group, SIGINT); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        QTemporaryDir folder;
        auto output = Pipe::make();
        ASSERT_TRUE(output.has_value());
        auto launched = ChildProcess::launch(
            {QStringLiteral(SCRIVLET_CHILD_GUARD_HOST), {folder.path()}, currentEnvironment(), {}},
            {.output = (*output)->writeEnd()});
        (*output)->closeWriteEnd();
        ASSERT_TRUE(launched.has_value());
        ChildProcess& host = **launched;
        ASSERT_TRUE(readsReady((*output)->readEnd(), 60s));

        std::vector<Watched> watched;
        for (const char* name : {"sleep-forever", "ignore-term", "grandchild", "daemon", "guard"}) {
            const pid_t pid = test::pidFrom(folder.filePath(QStringLiteral("%1.pid").arg(QLatin1String(name))));
            watched.push_back({QLatin1String(name), openProcess(pid)});
            EXPECT_GE(watched.back().pidfd, 0) << name << " ended before the application";
        }
        // Each must be alive first, or one that had died on its own would pass for one ended with
        // the application.
        for (const Watched& process : watched) {
            EXPECT_FALSE(process.pidfd >= 0 && hasEnded(process.pidfd, 0)) << process.name.toStdString();
        }

        // The host's own pid is read from its pid file, while host.pid() is passed as the group,
        // which is what a negative pid in kill() addresses.
        ending.end(test::pidFrom(folder.filePath(QStringLiteral("host.pid"))), host.pid());
        // One deadline for them all: time spent waiting for one process is taken from the next.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        for (const Watched& process : watched) {
            if (process.pidfd < 0) {
                continue;
            }
            // Rounded up, so a remaining 0.4 ms waits 1 ms rather than none.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            EXPECT_TRUE(hasEnded(process.pidfd, static_cast<int>(left.count())))
                << process.name.toStdString() << " outlived the application by 2 s";
            ::syscall(SYS_pidfd_send_signal, process.pidfd, SIGKILL, nullptr, 0);
            ::close(process.pidfd);
        }
        host.reap();
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
