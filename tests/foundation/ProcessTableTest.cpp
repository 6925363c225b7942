/*
 * Checks the reading of Linux process data. The parsers for a status line and for the limits text
 * get invented input first, where cut or malformed text must give nothing. Then a real child is
 * launched, and the live readers are compared with what the system calls and ChildProcess say.
 * That test depends on its order: open the pidfd, kill, see the exit, read the status of the dead
 * process, and only then release it.
 */
#include "foundation/ProcessTable.h"

#include "foundation/ChildProcess.h"
#include "support/ProcessChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using processes::ProcessStatus;

// Fields 3 to 22 after the name: state, parent, group, and so on to the start time.
constexpr std::string_view kTail = " S 41 40 40 0 -1 4194560 90 0 0 0 0 0 0 0 20 0 1 0 987654 8192 1";

// Joins a varying pid and name to a tail that normally stays the same, so the cases differ only in
// the name.
std::optional<ProcessStatus> parsed(std::string_view head, std::string_view tail = kTail)
{
    return processes::parseStatus(42, std::string(head) + std::string(tail));
}

TEST(ProcessTable, AStatusLineIsReadAfterTheLastParenthesisOfTheName)
{
    // State, parent and group are the first three fields of kTail, and the start time is its
    // twentieth, which is field 22 of the whole line.
    const ProcessStatus expected{.pid = 42, .state = 'S', .parent = 41, .group = 40, .startTime = 987654};
    // In "42 (a) S 1 1 (b c)" the first closing parenthesis is followed by what looks like a
    // state, a parent and a group. Stopping there would give parent 1, not 41.
    const struct {
        const char* name;
        std::optional<ProcessStatus> status;
    } cases[] = {
        {"a plain name", parsed("42 (sleep)")},
        {"spaces and parentheses in the name", parsed("42 (a) S 1 1 (b c)")},
        {"a name that is one closing parenthesis", parsed("42 ())")},
        {"with a trailing line break", parsed("42 (sleep)", std::string(kTail) + "\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, expected);
    }
    // Z marks a zombie, a process that has exited but has not been reaped. The text ends right at
    // the start time, 5, so nothing after that field is required.
    EXPECT_TRUE(parsed("42 (zombie)", " Z 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5")->hasExited());

    // The cut line ends at field 21, a single field short of the start time.
    const struct {
        const char* name;
        std::string_view text;
    } refused[] = {
        {"no name", "42 S 41 40 40"},
        {"cut before the start time", "42 (sleep) S 41 40 40 0 -1 4194560 90 0 0 0 0 0 0 0 20 0 1 0"},
        {"a parent that is no number", "42 (sleep) S x 40 40 0 -1 4194560 90 0 0 0 0 0 0 0 20 0 1 0 9"},
        {"a state of two letters", "42 (sleep) SS 41 40 40 0 -1 4194560 90 0 0 0 0 0 0 0 20 0 1 0 9"},
        {"nothing", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(processes::parseStatus(42, c.text), std::nullopt);
    }
}

// The hard limit on file locks carries the keeper's mark: read from the
// limits text as the kernel writes it, whatever the soft limit.
TEST(ProcessTable, TheFileLocksHardLimitIsReadFromTheLimitsText)
{
    // The word LOCKS is a placeholder for the columns of one line. The lines around it hold other
    // numbers, so reading the wrong line would give a wrong limit and not a lucky match.
    const std::string limits =
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max open files            1024                 1048576              files     \n"
        "Max locked memory         8388608              8388608              bytes     \n"
        "Max file locks            LOCKS\n"
        "Max pending signals       94389                94389                signals   \n";
    const auto with = [&](const std::string& locks) {
        // Works on its own copy, so the placeholder is still there for the next call.
        std::string text = limits;
        return processes::parseLockLimit(text.replace(text.find("LOCKS"), 5, locks));
    };
    // The second column is the one wanted: with 5 and 7300 the answer is 7300. Unlimited is an
    // actual result, kUnlimited, while an empty optional means that no limit could be read.
    const struct {
        const char* name;
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"a mark", with("123456789012345      123456789012345      locks     "), 123456789012345},
        {"a soft limit lowered below it", with("5                    7300             locks     "), 7300},
        {"unlimited", with("unlimited            unlimited            locks     "), processes::kUnlimited},
        {"a hard limit that is no number", with("5                    many                 locks"), std::nullopt},
        {"no hard limit", with("5"), std::nullopt},
        {"no line for it", processes::parseLockLimit("Max open files            1024   1048576   files\n"),
         std::nullopt},
        {"a line that only begins the same",
         processes::parseLockLimit("Max file locksmith        1                    1                    locks\n"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.limit, c.expected);
    }
    // Only the presence of a value is checked, because the limit itself depends on the machine.
    EXPECT_EQ(processes::readLockLimit(::getpid()).has_value(), true) << "our own limits can be read";
}

// What /proc says of a child matches what we know of it, and a pidfd tells
// its exit without reaping it.
TEST(ProcessTable, AChildIsSeenBelowUsAndItsExitThroughItsPidfd)
{
    auto launched = ChildProcess::launch({test::fixture("sleep-forever"), {}, {}, {}}, {});
    ASSERT_TRUE(launched);
    // The first star opens the launch result and the second the owning pointer in it. The
    // reference is dead after the reset at the end.
    ChildProcess& child = **launched;
    // One snapshot, taken after the launch, serves both searches below, so they see the same
    // processes.
    const std::vector<ProcessStatus> all = processes::allProcesses();
    const auto self = processes::readStatus(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());

    // The pid of the child is that of its keeper, which starts the actual program. The keeper is
    // therefore our direct child, and the program is one level further down.
    const std::vector<ProcessStatus> children = processes::childrenOf(::getpid(), all);
    const auto keeper = std::find_if(children.begin(), children.end(),
                                     [&](const ProcessStatus& status) { return status.pid == child.pid(); });
    ASSERT_NE(keeper, children.end());
    EXPECT_EQ(keeper->group, child.pid()) << "the keeper leads the child's group";
    // Start times are counted in clock ticks, so two processes started close together may have the
    // same one.
    EXPECT_GE(keeper->startTime, self->startTime);
    const std::vector<ProcessStatus> below = processes::descendantsOf(::getpid(), all);
    const auto keeperAt = std::find(below.begin(), below.end(), *keeper);
    const auto program = std::find_if(below.begin(), below.end(),
                                      [&](const ProcessStatus& status) { return status.parent == child.pid(); });
    ASSERT_NE(program, below.end()) << "the program the keeper started is below us";
    EXPECT_LT(keeperAt, program) << "parents come before their children";

    // Opened while the child still runs. A pidfd stays tied to this one process, even if its
    // number is used again later.
    const int pidfd = processes::openPidfd(child.pid());
    ASSERT_GE(pidfd, 0);
    // A wait of zero only asks for the present state: the child is still running.
    EXPECT_FALSE(processes::exitsWithin(pidfd, 0));
    child.signalGroup(SIGKILL);
    EXPECT_TRUE(processes::exitsWithin(pidfd, 10'000));
    // Has to come before the child is released below, since a reaped process has no status left to
    // read.
    EXPECT_TRUE(processes::readStatus(child.pid())->hasExited()) << "exited, not yet reaped";
    launched->reset();
    ::close(pidfd);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
