#include "platform/ChildProcessSweep.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/ChildProcess.h"
#include "foundation/Log.h"
#include "foundation/ProcessTable.h"

#include <algorithm>
#include <csignal>
#include <cstdint>

#include <unistd.h>

namespace scrivlet::childsweep {

namespace {

bool hasExited(int pidfd)
{
    return processes::exitsWithin(pidfd, 0);
}

// Waits until every descriptor reports its process's exit, or `deadline`.
void waitForExits(const std::vector<int>& pidfds, std::chrono::steady_clock::time_point deadline)
{
    for (const int pidfd : pidfds) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        processes::exitsWithin(pidfd, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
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
        processes::sendSignal(pidfd, signalNumber);
    }
}

} // namespace

std::vector<Child> runningChildren()
{
    std::vector<Child> children;
    for (const processes::ProcessStatus& child : processes::childrenOf(::getpid(), processes::allProcesses())) {
        if (!child.hasExited() && childkeeper::lineageOf(child.pid) != childkeeper::Lineage::Stranger) {
            children.push_back(Child{child.pid, child.group});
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
        const int pidfd = processes::openPidfd(child.pid);
        if (pidfd < 0) {
            continue;
        }
        // The pid may have been reused between the listing and the open.
        const auto status = processes::readStatus(child.pid);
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
    // A keeper killed before it had ended everything below it (a loaded
    // machine may take longer than the grace) leaves what went out of its
    // group to us once it is gone: only then can that be found.
    waitForExits(pidfds, std::chrono::steady_clock::now() + childkeeper::kLongestEnding);
    childkeeper::endLeftovers();
    for (const int pidfd : pidfds) {
        ::close(pidfd);
    }
    return signalled;
}

} // namespace scrivlet::childsweep
