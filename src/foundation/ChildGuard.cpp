#include "foundation/ChildGuard.h"

#include "foundation/ChildKeeper.h"
#include "foundation/Descriptor.h"
#include "foundation/Log.h"
#include "foundation/Waiting.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace scrivlet::childguard {

namespace {

enum class GuardMessageKind : std::int32_t { Watch = 1, Forget = 2 };

// Written with one write(2): under PIPE_BUF, so messages from several threads
// never interleave.
struct GuardMessage {
    std::int32_t kind = 0;
    std::int32_t group = 0;
};
static_assert(sizeof(GuardMessage) <= PIPE_BUF);

std::atomic<int> guardChannel{-1};

// A keeper ends its tree before the guard's SIGKILL ends the keeper with its group.
static_assert(childkeeper::kGraceAfterApplication < kGrace);

// The checks for empty groups start often and slow down: most groups go at
// once, and there is no event for the last member of a group leaving.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{25};

void sendToGuard(GuardMessageKind kind, pid_t group)
{
    int fd = guardChannel.load();
    if (fd < 0 || group <= 1) {
        return;
    }
    const GuardMessage message{static_cast<std::int32_t>(kind), static_cast<std::int32_t>(group)};
    ssize_t written;
    do {
        written = ::write(fd, &message, sizeof message);
    } while (written < 0 && errno == EINTR);
    const int code = errno;
    // The descriptor stays open: another thread may be writing to it, and a
    // closed number could be reused by a file of ours.
    if (written < 0 && guardChannel.compare_exchange_strong(fd, -1)) {
        Log(QStringLiteral("ChildGuard"))
            .error(QStringLiteral("The child guard is gone (error %1); children no longer end with the application")
                       .arg(code));
    }
}

// A descriptor above 0 to 2, should one of those have been closed when we
// were started: nothing may write to the guard's pipe by mistake.
int aboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

[[noreturn]] void runGuard(int readEnd)
{
    ::setsid();
    // Only the application's end can end it; a stop meant for the application
    // must not take the guard first.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) {
        ::sigaction(number, &ignore, nullptr);
    }
    ::prctl(PR_SET_NAME, "scrivlet-guard", 0, 0, 0);
    // Nothing of the application's stays open here, not even its folder or
    // terminal: the pipe alone, on 3.
    [[maybe_unused]] const int atRoot = ::chdir("/");
    constexpr int kPipe = STDERR_FILENO + 1;
    if (readEnd != kPipe) {
        ::dup2(readEnd, kPipe);
    }
    ::close_range(kPipe + 1, ~0U, 0);
    standardStreamsToNull();
    guardGroups(kPipe, Operations::live());
    ::_exit(0);
}

void endHeldGroups(std::vector<pid_t>& groups, const Operations& operations)
{
    std::erase_if(groups, [&](pid_t group) { return operations.signalGroup(group, SIGTERM) != 0; });
    const MonotonicTime deadline = operations.now() + kGrace;
    std::chrono::milliseconds pause = kFirstPause;
    while (!groups.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - operations.now());
        if (left.count() <= 0) {
            break;
        }
        operations.pause(std::min(pause, left));
        pause = std::min(pause * 2, kLongestPause);
        std::erase_if(groups, [&](pid_t group) { return operations.signalGroup(group, 0) != 0; });
    }
    for (const pid_t group : groups) {
        operations.signalGroup(group, SIGKILL);
    }
}

} // namespace

std::optional<pid_t> start()
{
    if (guardChannel.load() >= 0) {
        return std::nullopt;
    }
    const auto fail = [](int code) -> std::optional<pid_t> {
        Log(QStringLiteral("ChildGuard"))
            .error(QStringLiteral("Could not start the child guard (error %1); children end only at Quit").arg(code));
        return std::nullopt;
    };
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    Descriptor readEnd(aboveStandardStreams(ends[0]));
    Descriptor writeEnd(aboveStandardStreams(ends[1]));
    int report[2];
    if (!readEnd.valid() || !writeEnd.valid() || ::pipe2(report, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    Descriptor reportRead(report[0]);
    Descriptor reportWrite(report[1]);

    // Forked twice, so the guard is no child of ours: the sweep of our
    // children at Quit and their reaping never meet it.
    const pid_t middle = ::fork();
    if (middle < 0) {
        return fail(errno);
    }
    if (middle == 0) {
        const pid_t guard = ::fork();
        if (guard == 0) {
            runGuard(readEnd.get());
        }
        if (guard > 0) {
            [[maybe_unused]] const ssize_t written = ::write(reportWrite.get(), &guard, sizeof guard);
        }
        ::_exit(0);
    }
    reportWrite.reset();
    readEnd.reset();
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t guard = -1;
    ssize_t got;
    do {
        got = ::read(reportRead.get(), &guard, sizeof guard);
    } while (got < 0 && errno == EINTR);
    if (got != sizeof guard || guard <= 0) {
        return fail(got < 0 ? errno : ECHILD);
    }
    connect(writeEnd.release());
    return guard;
}

void watchGroup(pid_t processGroup)
{
    sendToGuard(GuardMessageKind::Watch, processGroup);
}

void forgetGroup(pid_t processGroup)
{
    sendToGuard(GuardMessageKind::Forget, processGroup);
}

void connect(int writeEnd)
{
    guardChannel.store(writeEnd);
}

Operations Operations::live()
{
    return Operations{
        .signalGroup = [](pid_t group, int signal) { return ::kill(-group, signal) == 0 ? 0 : errno; },
        .now = [] { return std::chrono::steady_clock::now(); },
        .pause = [](std::chrono::milliseconds duration) { sleepFor(duration); },
    };
}

void guardGroups(int descriptor, const Operations& operations)
{
    std::vector<pid_t> groups;
    GuardMessage message;
    std::size_t filled = 0;
    for (;;) {
        const ssize_t got = ::read(descriptor, reinterpret_cast<char*>(&message) + filled, sizeof message - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (filled < sizeof message) {
            continue;
        }
        filled = 0;
        // Never -1 (every process) or 1 (init), whatever arrives.
        const auto group = static_cast<pid_t>(message.group);
        if (group <= 1) {
            continue;
        }
        if (message.kind == static_cast<std::int32_t>(GuardMessageKind::Watch)) {
            groups.push_back(group);
        } else if (message.kind == static_cast<std::int32_t>(GuardMessageKind::Forget)) {
            if (const auto found = std::find(groups.begin(), groups.end(), group); found != groups.end()) {
                groups.erase(found);
            }
        }
    }
    endHeldGroups(groups, operations);
}

} // namespace scrivlet::childguard
