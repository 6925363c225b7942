#pragma once

#include "foundation/Clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace scrivlet {

// Ends the application's children when the application ends, however it ends
// (killed, crashed): no code of ours runs then, and a child's parent-death
// signal would fire with the thread that started it and reach neither the
// child's own children nor a tool the runtime starts in a session of its own.
//
// A guard process, forked before any thread exists, holds the read end of a
// pipe whose write end only the application holds. The child-process layer
// tells it each child's process group when the child starts and forgets it
// once the child is reaped. At end of file the guard sends SIGTERM to every
// group it still holds (the runtime answers that by stopping its tool), then
// SIGKILL to what is left after a grace, and exits. It lives in a session of
// its own, so the signals a terminal sends to the application's group (Ctrl+C,
// a hang-up) do not end it first.
//
// The guard reaches groups only. What a child moved to another group or
// session is ended by the child's keeper (foundation/ChildKeeper.h), the
// subreaper every such process is given to: it sees the application end
// through a pidfd, kills at once what left the group, and ends the rest once
// the group has had the guard's SIGTERM, before the guard's SIGKILL. So
// nothing the application, its children or their tools started outlives the
// application by more than kGrace, whatever group or session it moved to.
// A keeper killed on its own (SIGKILL to it alone) leaves what went out of
// its group to the application, which ends it (foundation/ChildKeeperClient.h).
// What Linux leaves open: a keeper killed together with the application
// leaves it to pid 1.
namespace childguard {

// How long the groups have between SIGTERM and SIGKILL: the runtime's own
// grace for its tool fits inside it.
inline constexpr std::chrono::milliseconds kGrace{1200};

// Starts the guard; call first in main(), before any thread or descriptor of
// the application exists. The guard's pid, or nothing when it could not start
// (or runs already): children then go unguarded, as without it.
std::optional<pid_t> start();

// From the child-process layer, on any thread; nothing without a guard. A
// group is forgotten only once nothing of it can be running any more, before
// its number can go to anyone else.
void watchGroup(pid_t processGroup);
void forgetGroup(pid_t processGroup);

// Where watchGroup and forgetGroup write; -1 stops them. For start() and
// for tests that read the messages themselves.
void connect(int writeEnd);

// What the guard does to the world.
struct Operations {
    // kill(-group, signal): 0, or the error number (ESRCH once the group is empty).
    std::function<int(pid_t group, int signal)> signalGroup;
    std::function<MonotonicTime()> now;
    std::function<void(std::chrono::milliseconds)> pause;

    static Operations live();
};

// The guard's work: follows the groups reported on `descriptor` until end of
// file, then ends those still held. A read error ends it without a signal, as
// it cannot tell whether the application is gone.
void guardGroups(int descriptor, const Operations& operations);

} // namespace childguard

} // namespace scrivlet
