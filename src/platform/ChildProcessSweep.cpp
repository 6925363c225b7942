#include "platform/ChildProcessSweep.h"

#include "foundation/ChildProcess.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scrivlet::childsweep {

namespace {

struct ProcessStatus {
    char state = '?';
    pid_t parent = 0;
    pid_t processGroup = 0;
};

// Fields 3 to 5 of /proc/<pid>/stat, read after the command name's closing
// parenthesis (the name itself may hold spaces and parentheses).
std::optional<ProcessStatus> readStatus(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = file.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 3 || fields[0].isEmpty()) {
        return std::nullopt;
    }
    bool parentRead = false;
    bool groupRead = false;
    ProcessStatus status{fields[0].at(0), static_cast<pid_t>(fields[1].toInt(&parentRead)),
                         static_cast<pid_t>(fields[2].toInt(&groupRead))};
    if (!parentRead || !groupRead) {
        return std::nullopt;
    }
    return status;
}

int openProcess(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool hasExited(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// Waits until every descriptor reports its process's exit, or `deadline`.
void waitForExits(const std::vector<int>& pidfds, std::chrono::steady_clock::time_point deadline)
{
    for (const int pidfd : pidfds) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{pidfd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready != 0 || left.count() <= 0) {
                break;
            }
        }
    }
}

void signal(const Child& child, int pidfd, int signalNumber)
{
    if (hasExited(pidfd)) {
        return;
    }
    // The leader is not reaped while its owner waits for it, so its group id
    // cannot have gone to anyone else.
    if (child.processGroup == child.pid && child.processGroup != ::getpgrp()) {
        ::kill(-child.processGroup, signalNumber);
    } else {
        ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);
    }
}

} // namespace

std::vector<Child> runningChildren()
{
    const pid_t self = ::getpid();
    std::vector<Child> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&numeric));
        if (!numeric) {
            continue;
        }
        const auto status = readStatus(pid);
        if (status && status->parent == self && status->state != 'Z' && status->state != 'X') {
            children.push_back(Child{pid, status->processGroup});
        }
    }
    return children;
}

std::vector<Child> endChildren(std::chrono::milliseconds grace, const std::function<bool(pid_t)>& include)
{
    std::vector<Child> signalled;
    std::vector<int> pidfds;
    for (const Child& child : runningChildren()) {
        if (include && !include(child.pid)) {
            continue;
        }
        const int pidfd = openProcess(child.pid);
        if (pidfd < 0) {
            continue;
        }
        // The pid may have been reused between the listing and the open.
        const auto status = readStatus(child.pid);
        if (!status || status->parent != ::getpid()) {
            ::close(pidfd);
            continue;
        }
        signalled.push_back(child);
        pidfds.push_back(pidfd);
    }
    if (signalled.empty()) {
        return signalled;
    }
    const Log log(QStringLiteral("AppDelegate"));
    log.error(QStringLiteral("Ending %1 child process(es) still running at quit").arg(signalled.size()));
    for (std::size_t index = 0; index < signalled.size(); ++index) {
        signal(signalled[index], pidfds[index], SIGTERM);
    }
    waitForExits(pidfds, std::chrono::steady_clock::now() + grace);
    // A keeper ends everything below it, wherever it went, and exits; the
    // SIGKILL to its group would leave what went elsewhere to pid 1.
    for (std::size_t index = 0; index < signalled.size(); ++index) {
        if (hasExited(pidfds[index]) || !endKeptChild(signalled[index].pid)) {
            signal(signalled[index], pidfds[index], SIGKILL);
        }
    }
    waitForExits(pidfds, std::chrono::steady_clock::now() + grace);
    for (std::size_t index = 0; index < signalled.size(); ++index) {
        signal(signalled[index], pidfds[index], SIGKILL);
    }
    for (const int pidfd : pidfds) {
        ::close(pidfd);
    }
    return signalled;
}

} // namespace scrivlet::childsweep
