#pragma once

#include "foundation/ChildKeeper.h"
#include "foundation/Files.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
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
namespace scrivlet::childkeeper {

// Where the keeper program was looked for, and what was found there.
struct Location {
    QByteArray program;  // empty when none was found
    QString folder;      // the running program's own folder, where the keeper belongs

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
// The sentence that says where the keeper was looked for, while none was
// found; for a start error, only when that is missingError().
std::optional<QString> missingNotice();
std::optional<QString> missingNotice(const FileError& startError);

// The keepers started and not yet reaped. The launch holds a Starting from
// before it starts a keeper until it has kept it, so that endLeftovers never
// takes a keeper of the layer for something a dead one left.
class Starting {
public:
    Starting();

private:
    std::shared_lock<std::shared_mutex> lock_;
};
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
// error number of its start.
std::expected<pid_t, int> receiveStart(int socket);
// Once the keeper has exited: takes the reports left and says whether the
// last said that nothing below it is left.
bool reportedAllEnded(int socket);

// Makes this process the child subreaper of last resort. Called once the
// child guard runs, which must go to pid 1 rather than to us.
void adoptLeftovers();
// Ends and reaps the children this process was given (no keeper it started)
// that started at or after `since`, the start time of the keeper that left
// them, in rounds: what a killed one started comes here as it dies. Gives up
// after kLongestEnding on a process that cannot be ended.
void endLeftovers(std::uint64_t since);

} // namespace scrivlet::childkeeper
