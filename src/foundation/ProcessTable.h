#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>
#include <sys/types.h>

// What the keeper program, the child-process layer and the sweep at quit
// read of other processes (/proc/<pid>/stat), and how they signal and wait
// for one without hitting a process that took its number over (a pidfd).
// Without Qt: the keeper program is built from it too.
namespace scrivlet::processes {

struct ProcessStatus {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    // In clock ticks since boot: whatever a process starts starts at or after it.
    std::uint64_t startTime = 0;

    // A zombie, or on its way out: it runs nothing any more.
    bool hasExited() const { return state == 'Z' || state == 'X'; }
    bool operator==(const ProcessStatus&) const = default;
};

// Reads the text of /proc/<pid>/stat. The command name may hold spaces and
// parentheses, so the fields are read after its last closing parenthesis.
std::optional<ProcessStatus> parseStatus(pid_t pid, std::string_view text);

// Absent once the process is reaped (or cannot be read).
std::optional<ProcessStatus> readStatus(pid_t pid);

// Every process /proc shows.
std::vector<ProcessStatus> allProcesses();

// The processes `parent` started, or was given as a child subreaper, and has
// not reaped; exited ones included.
std::vector<ProcessStatus> childrenOf(pid_t parent, const std::vector<ProcessStatus>& all);

// Everything below `ancestor` in `all`, parents before their children.
std::vector<ProcessStatus> descendantsOf(pid_t ancestor, const std::vector<ProcessStatus>& all);

// The hard limit on file locks in the text of /proc/<pid>/limits;
// kUnlimited for "unlimited". The kernel has not enforced this limit since
// Linux 2.4.25, but it still keeps it per process and hands it down through
// fork and execve, so the keeper marks what it starts with it (ChildKeeper.h).
inline constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};
std::optional<std::uint64_t> parseLockLimit(std::string_view limitsText);
// Anyone may read another process's limits, whatever it runs.
std::optional<std::uint64_t> readLockLimit(pid_t pid);

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so these call the
// kernel directly. -1 with errno on failure.
int openPidfd(pid_t pid);
int sendSignal(int pidfd, int signal);

// The processes that pidfds of this process refer to, but for the
// descriptor `except`: whoever opened them waits for them.
std::set<pid_t> pinnedByOwnPidfds(int except = -1);

// Whether the process has exited, waiting at most `milliseconds` for it
// (0: only looks; -1: no limit), however many signals arrive meanwhile.
bool exitsWithin(int pidfd, int milliseconds);

} // namespace scrivlet::processes
