#pragma once

#include "foundation/ChildKeeper.h"
#include "foundation/ChildProcess.h"
#include "foundation/Files.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <sys/types.h>

// The application's side of its keepers (foundation/ChildKeeper.h): where the
// keeper program is, the keepers started and not yet reaped, their reports,
// and what a keeper that did not end everything below it left behind.
//
// The application is the child subreaper of last resort: a keeper killed
// with SIGKILL, or one that gave up on a process it could not end, leaves
// what was below it to the application instead of to pid 1. The layer then
// ends it with endLeftovers(), waiting on each such process through its own
// pidfd only, so no wait of the layer's is disturbed.
//
// Every other orphan below the application comes to it as well: the opener
// of a link and the browser it runs, a session bus started for it. Those
// are strangers: never signalled, left running at quit, and reaped once they
// end (reapAdopted). lineageOf() is the one place that tells them apart, by
// the mark each keeper gives its child (ChildKeeper.h).
namespace scrivlet::childkeeper {

// Where the keeper program was looked for, and what was found there.
struct Location {
    QByteArray program;  // empty when none was found
    QString folder;      // the running program's own folder, where the keeper belongs
    // None was found, but something by its name is in that folder: it
    // cannot be run (not an executable file).
    bool unrunnable = false;

    bool found() const { return !program.isEmpty(); }
    bool operator==(const Location&) const = default;
};

// The keeper for the program `executable`: the usable one beside it; else,
// only for a program of this build that runs inside the build's folder
// `buildFolder` (its tests and tools), `builtKeeper`. A copy of the
// application elsewhere never reaches back into the build.
Location locate(const QString& executable, const QString& buildFolder, const QString& builtKeeper);

// The running program's, found at first use.
Location location();
// Makes location() answer `replacement` from now on and returns what it
// answered before; for tests.
Location useLocation(Location replacement);

// What launching fails with where no keeper was found: a tool started
// without one could leave processes that outlive Scrivlet.
FileError missingError();
// What launching fails with where the keeper ended before it said whether
// the child started (killed): the child may have run, and was ended.
FileError stoppedError();
// The sentence that says where the keeper was looked for and what is wrong
// there (missing, or not executable), while none was found.
std::optional<QString> missingNotice();
// The sentence for a keeper that stopped before its child's work was over.
QString stoppedNotice();
// What the user reads when the keeper, not the tool, is why the work failed:
// for a start error, missingNotice() for missingError() and stoppedNotice()
// for stoppedError(); for a child's end, stoppedNotice() for KeeperStopped.
// Absent for everything else, which is the tool's to answer for.
std::optional<QString> failureNotice(const FileError& startError);
std::optional<QString> failureNotice(const ChildTermination& termination);

// The keepers started and not yet reaped.
void keep(pid_t keeper, int pidfd);
// Once the keeper is reaped.
void forget(int pidfd);
// For the sweep at quit: asks `pid`, a kept keeper, to end everything below
// it and exit. False for any other process.
bool endKept(pid_t pid);
// The same through the keeper's pidfd; a keeper stopped with its group is
// let go on first.
void askToEnd(int keeperPidfd);

// The next report on the keeper's socket, left in place, so the socket stays
// readable; `closed` once the keeper is gone and every report taken.
std::optional<Report> peekReport(int socket, bool& closed);
// Waits for the first report: the child's pid once it started, else the
// error of its start ("spawn" and the error number), or stoppedError() when
// the keeper ended without a report.
std::expected<pid_t, FileError> receiveStart(int socket);
// Once the keeper has exited: takes the reports left and says whether the
// last said that nothing below it is left.
bool reportedAllEnded(int socket);

// The lineage mark of the process that started at `startTime` (clock ticks
// since boot) as `pid`, whose own hard limit kLineageLimit is `hardLimit`
// (processes::kUnlimited when there is none). It lies strictly below that
// limit, which a process may always lower, so a keeper can give it and it
// differs from the limit that everything else it was given carries (unless
// that lowered the limit itself). Below a finite limit it is reduced from
// the start time and pid, so that two copies rarely share it; a copy
// started from what another copy's keeper runs has that copy's mark as its
// limit, and so a mark of its own below it. Absent under a hard limit of 0.
std::optional<std::uint64_t> lineageBelow(std::uint64_t startTime, pid_t pid, std::uint64_t hardLimit);

// This application's lineage mark, which every keeper gives its child;
// absent when it cannot be given, and then nothing a keeper left is told
// from a stranger.
std::optional<std::uint64_t> lineage();
// Makes lineage() answer `replacement` from now on and returns what it
// answered before; for tests.
std::optional<std::uint64_t> useLineage(std::optional<std::uint64_t> replacement);
// The sentence that says, while no mark can be given, that what a killed
// keeper leaves may outlive its work.
std::optional<QString> unmarkedNotice();
// The keeper's LINEAGE argument.
QByteArray lineageArgument();

// Whose a child of this process is.
enum class Lineage {
    Keeper,    // a keeper of the layer, not yet reaped
    Tool,      // marked: what a keeper left when it was killed or gave up
    Stranger,  // anything else the application started or was given
};
Lineage lineageOf(pid_t child);

// Makes this process the child subreaper of last resort. Called once the
// child guard runs, which must go to pid 1 rather than to us.
void adoptLeftovers();
// Ends and reaps what keepers left to this process (Lineage::Tool), in
// rounds: what a killed one started comes here as it dies. Gives up after
// kLongestEnding on a process that cannot be ended.
void endLeftovers();
// Reaps the children that ended and that nobody else waits for: strangers,
// and what a keeper left while no endLeftovers is running. Call on the main
// thread, which the kernel gives every orphan to: a child another thread
// started is never taken, nor one that a pidfd of this process pins (a
// keeper of the layer, a QProcess), so no wait is robbed of its status. A
// child the main thread starts and waits for at once is never seen ended
// here either; only one it would wait for later without a pidfd would be.
void reapAdopted();

} // namespace scrivlet::childkeeper
