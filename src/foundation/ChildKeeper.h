#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sys/resource.h>

// What the child-process layer and its keeper program say to each other.
//
// Every child the layer starts is started by a keeper: a small program of
// ours, the child's parent, that leads the child's process group and is a
// child subreaper (PR_SET_CHILD_SUBREAPER). Whatever the child starts, in
// its group or in a group or session of its own, stays below the keeper: a
// process whose parent ends is given to the keeper instead of to pid 1. So
// when the work ends, the keeper can end all of it, and only it: it kills
// its own children, which cannot be anyone else's while it has not reaped
// them, and a deeper process only through a pidfd, once /proc shows that one
// of its own started it.
//
//   scrivlet-keeper APPLICATION-PID STOP-SIGNALS LINEAGE EXECUTABLE [ARGUMENT...]
//
// The keeper starts EXECUTABLE with ARGUMENTs (EXECUTABLE is its argv[0] as
// well) in its own working folder, environment and standard descriptors,
// every signal at its default and none blocked (SIGTERM and SIGINT blocked
// when STOP-SIGNALS is kStopSignalsBlocked), with SIGKILL as its
// parent-death signal, and marked with LINEAGE (below). Then it lets go of the standard descriptors (they
// would keep the child's pipes open) and reports on kReportDescriptor.
// SIGTERM and SIGINT sent to the group are the child's to answer; the keeper
// passes them on only to a child that left the group. kEndSignal, sent to the
// keeper alone, asks it to end everything below it with SIGKILL, reap it and
// exit. Once APPLICATION-PID ends (killed, crashed), the keeper kills at once
// what went out of its group, leaves the group to the child guard's SIGTERM,
// and ends everything once the child has exited or kGraceAfterApplication has
// passed, before the guard's SIGKILL reaches the group and the keeper with it.
//
// A keeper that is killed itself, or gives up on a process it cannot end,
// leaves what is below it to the application, the child subreaper of last
// resort (foundation/ChildKeeperClient.h), which ends it. The application
// tells the two endings apart by the last report.
//
// The application is given every orphan below it, not only a keeper's: a
// link's opener, a session bus it had started for it. It tells what came
// from a keeper by the mark LINEAGE, a number (decimal) that the keeper sets
// as the child's soft and hard limit kLineageLimit. The kernel keeps that
// limit per process and hands it down through fork and execve, but no longer
// enforces it, so the mark changes nothing the child does; it survives a new
// session, an environment cleared, descriptors closed, and the keeper's own
// SIGKILL. A process can only lower its hard limit, never raise it, so the
// mark is lost only by one that sets this limit itself. The mark lies below
// the application's own hard limit, which whatever else it was given
// carries (childkeeper::lineageBelow). "-" sets no mark: under a hard limit
// of 0 there is none to give.
namespace scrivlet::childkeeper {

inline constexpr char kProgramName[] = "scrivlet-keeper";
inline constexpr char kStopSignalsBlocked[] = "stop-signals-blocked";
inline constexpr char kStopSignalsDefault[] = "default";

// A socket of the seqpacket kind: one message is one report, and a reader
// may look at the child's ending without taking it.
inline constexpr int kReportDescriptor = 3;

enum class ReportKind : std::int32_t {
    Started = 1,      // value: the child's pid
    StartFailed = 2,  // value: the error number of its execve (or fork)
    Exited = 3,       // value: the exit status
    Signaled = 4,     // value: the signal that ended it
    // Last, once nothing below the keeper is left; value: 0. A keeper gone
    // without it may have left processes behind.
    AllEnded = 5,
};

struct Report {
    std::int32_t kind = 0;
    std::int32_t value = 0;
};

inline constexpr int kEndSignal = SIGUSR1;

// The file locks limit, enforced by no kernel since Linux 2.4.25.
inline constexpr int kLineageLimit = RLIMIT_LOCKS;
inline constexpr char kNoLineage[] = "-";

inline constexpr std::chrono::milliseconds kGraceAfterApplication{800};

// The longest the keeper spends ending what is below it: a process in an
// uninterruptible wait dies only when that wait is over.
inline constexpr std::chrono::milliseconds kLongestEnding{2000};

} // namespace scrivlet::childkeeper
