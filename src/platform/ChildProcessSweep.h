#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace scrivlet {

// The last step before the application ends: no child process of ours may
// outlive it, whatever the work that started it is still waiting for. Ours
// are the keepers of the child-process layer and what a killed keeper left;
// a stranger the application was given (a link's opener, a session bus)
// is never signalled and outlives it (foundation/ChildKeeperClient.h).
namespace childsweep {

struct Child {
    pid_t pid = 0;
    pid_t processGroup = 0;
    bool operator==(const Child&) const = default;
};

// This process's children of its own (no stranger) that have not exited,
// read from /proc.
std::vector<Child> runningChildren();

// Sends SIGTERM to each running child that `include` accepts (to its whole
// process group when it leads one of its own); after `grace`, asks those
// still running to end everything they started (SIGKILL to a child that is
// no keeper of the child-process layer), waits at most `grace` again for them
// to exit, and sends SIGKILL to what is left; then ends what a keeper killed
// so left behind (childkeeper::endLeftovers). Reaping stays with the
// children's owners. Returns the children signalled.
std::vector<Child> endChildren(std::chrono::milliseconds grace, const std::function<bool(pid_t)>& include = {});

} // namespace childsweep

} // namespace scrivlet
