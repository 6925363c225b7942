// scrivlet-keeper: starts one child of the application and ends everything
// that child starts, wherever it went. foundation/ChildKeeper.h says how.
//
// A plain program of one thread, without Qt: it starts in a moment, and it
// keeps working after the application is gone.
#include "foundation/ChildKeeper.h"
#include "foundation/Descriptor.h"
#include "foundation/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace scrivlet::childkeeper;

void report(ReportKind kind, int value)
{
    const Report message{static_cast<std::int32_t>(kind), value};
    // The application may be gone: nothing to do about a failed report.
    while (::send(kReportDescriptor, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

std::int64_t millisecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

using scrivlet::processes::ProcessStatus;

// SIGKILL to `entry`, a process the listing `tree` found below us, only if it
// still is: a child of ours is ours until we reap it; a deeper one is pinned
// by a pidfd and signalled only while one of ours is its parent, so a number
// that went to another process meanwhile is never hit.
void killIfStillOurs(const ProcessStatus& entry, const std::vector<ProcessStatus>& tree)
{
    namespace processes = scrivlet::processes;
    if (entry.hasExited()) {
        return;
    }
    const pid_t self = ::getpid();
    if (entry.parent == self) {
        ::kill(entry.pid, SIGKILL);
        return;
    }
    const int pidfd = processes::openPidfd(entry.pid);
    if (pidfd < 0) {
        return;
    }
    const auto now = processes::readStatus(entry.pid);
    const bool ours = now && (now->parent == self || std::any_of(tree.begin(), tree.end(), [&](const ProcessStatus& e) {
                                  return e.pid == now->parent;
                              }));
    if (ours) {
        processes::sendSignal(pidfd, SIGKILL);
    }
    ::close(pidfd);
}

// Every process below this one, parents before their children. /proc is
// read whole: which processes a task started is listed per thread only when
// the kernel was built to, and the whole list is a few hundred small reads.
std::vector<ProcessStatus> descendants()
{
    return scrivlet::processes::descendantsOf(::getpid(), scrivlet::processes::allProcesses());
}

class Keeper {
public:
    Keeper(pid_t child, int signals) : child_(child), signals_(signals) {}

    bool childEnded() const { return childEnded_; }

    // Reaps every child of ours that has exited (orphans given to us too),
    // and reports our own child's ending.
    void reapExited()
    {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
                return;
            }
            if (info.si_pid == child_ && !childEnded_) {
                childEnded_ = true;
                report(info.si_code == CLD_EXITED ? ReportKind::Exited : ReportKind::Signaled, info.si_status);
            }
        }
    }

    // SIGKILL to what left the child's group: the guard, which signals only
    // the group, cannot reach it.
    void killOutsideTheGroup()
    {
        const pid_t group = ::getpgrp();
        const std::vector<ProcessStatus> tree = descendants();
        for (const ProcessStatus& entry : tree) {
            if (entry.group != group) {
                killIfStillOurs(entry, tree);
            }
        }
    }

    // Kills and reaps everything below us, in rounds: what a killed process
    // started comes to us as it dies and is found by the next round. Says so
    // last when nothing is left; a process in an uninterruptible wait may
    // outlast kLongestEnding, and then goes to the application.
    void endEverything()
    {
        const std::int64_t giveUp = millisecondsNow() + kLongestEnding.count();
        for (;;) {
            reapExited();
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) {
                report(ReportKind::AllEnded, 0);
                return;
            }
            const std::vector<ProcessStatus> tree = descendants();
            for (const ProcessStatus& entry : tree) {
                killIfStillOurs(entry, tree);
            }
            const std::int64_t left = giveUp - millisecondsNow();
            if (left <= 0) {
                return;
            }
            pollfd child{signals_, POLLIN, 0};
            ::poll(&child, 1, static_cast<int>(std::min<std::int64_t>(left, 20)));
            drainSignals();
        }
    }

    // What arrived on the signal descriptor: SIGCHLD only wakes us.
    struct Arrived {
        bool end = false;
        int stop = 0;
    };
    Arrived drainSignals()
    {
        Arrived arrived;
        signalfd_siginfo info{};
        while (::read(signals_, &info, sizeof info) == sizeof info) {
            if (static_cast<int>(info.ssi_signo) == kEndSignal) {
                arrived.end = true;
            } else if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                arrived.stop = static_cast<int>(info.ssi_signo);
            }
        }
        return arrived;
    }

    // A stop sent to the group reached the child already, unless it left.
    void passOn(int stop)
    {
        if (!childEnded_ && ::getpgid(child_) != ::getpgrp()) {
            ::kill(child_, stop);
        }
    }

private:
    pid_t child_;
    int signals_;
    bool childEnded_ = false;
};

[[noreturn]] void startChild(char** command, bool stopSignalsBlocked, const char* lineage, pid_t keeper, int failure)
{
    // Killed with us, should we be killed first; a keeper already gone
    // leaves nothing to start for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != keeper) {
        ::_exit(127);
    }
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            ::sigaction(number, &defaults, nullptr);
        }
    }
    sigset_t mask;
    sigemptyset(&mask);
    if (stopSignalsBlocked) {
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // What the child starts inherits it, wherever it goes: the application
    // knows it from what else it was given. A limit it cannot take leaves
    // the child unmarked, not unstarted.
    char* end = nullptr;
    errno = 0;
    const unsigned long long mark = std::strtoull(lineage, &end, 10);
    if (errno == 0 && end != lineage && *end == '\0') {
        const rlimit limit{static_cast<rlim_t>(mark), static_cast<rlim_t>(mark)};
        ::setrlimit(kLineageLimit, &limit);
    }
    ::execve(command[0], command, environ);
    const int code = errno;
    [[maybe_unused]] const ssize_t written = ::write(failure, &code, sizeof code);
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s APPLICATION-PID STOP-SIGNALS LINEAGE EXECUTABLE [ARGUMENT...]\n",
                     kProgramName);
        report(ReportKind::StartFailed, EINVAL);
        ::_exit(127);
    }
    const auto application = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    const bool stopSignalsBlocked = std::strcmp(argv[2], kStopSignalsBlocked) == 0;
    const pid_t keeper = ::getpid();

    // Whatever the child starts and leaves comes to us, not to pid 1.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, kProgramName, 0, 0, 0);
    ::fcntl(kReportDescriptor, F_SETFD, FD_CLOEXEC);

    // The application started us with these blocked; they stay so and are
    // read, never acted on by default.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int number : {SIGCHLD, SIGTERM, SIGINT, kEndSignal}) {
        sigaddset(&handled, number);
    }
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int number : {SIGHUP, SIGPIPE}) {
        ::sigaction(number, &ignore, nullptr);
    }
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    int applicationExit = scrivlet::processes::openPidfd(application);
    // Opened after the check would pin a process that took the number over.
    bool applicationGone = applicationExit < 0 || ::getppid() != application;

    int failure[2];
    if (signals < 0 || ::pipe2(failure, O_CLOEXEC) != 0) {
        report(ReportKind::StartFailed, errno);
        ::_exit(127);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        startChild(argv + 4, stopSignalsBlocked, argv[3], keeper, failure[1]);
    }
    const int forkError = errno;
    ::close(failure[1]);
    int code = forkError;
    ssize_t got = 0;
    if (child > 0) {
        do {
            got = ::read(failure[0], &code, sizeof code);
        } while (got < 0 && errno == EINTR);
    }
    ::close(failure[0]);
    if (child < 0 || got == sizeof code) {
        if (child > 0) {
            ::waitpid(child, nullptr, 0);
        }
        report(ReportKind::StartFailed, code);
        ::_exit(127);
    }
    report(ReportKind::Started, child);

    // The child has its own copies; ours would keep its output open after it
    // ended, and its working folder in use.
    scrivlet::standardStreamsToNull();
    [[maybe_unused]] const int atRoot = ::chdir("/");

    Keeper keeping(child, signals);
    std::int64_t giveUpAfterApplication = applicationGone ? millisecondsNow() + kGraceAfterApplication.count() : -1;
    for (;;) {
        pollfd watched[] = {{signals, POLLIN, 0}, {applicationGone ? -1 : applicationExit, POLLIN, 0}};
        // Once the application is gone, orphans are looked for often: none
        // reports its arrival.
        ::poll(watched, 2, applicationGone ? 25 : -1);
        const Keeper::Arrived arrived = keeping.drainSignals();
        if (arrived.stop != 0) {
            keeping.passOn(arrived.stop);
        }
        keeping.reapExited();
        if (arrived.end) {
            keeping.endEverything();
            ::_exit(0);
        }
        if (!applicationGone && watched[1].revents != 0) {
            applicationGone = true;
            ::close(applicationExit);
            applicationExit = -1;
            giveUpAfterApplication = millisecondsNow() + kGraceAfterApplication.count();
        }
        if (applicationGone) {
            if (keeping.childEnded() || millisecondsNow() >= giveUpAfterApplication) {
                keeping.endEverything();
                ::_exit(0);
            }
            keeping.killOutsideTheGroup();
        }
    }
}
