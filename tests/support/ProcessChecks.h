#pragma once

#include "foundation/ChildKeeperClient.h"

#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace scrivlet::test {

// The path of a fake agent tool in tests/fixtures/.
QString fixture(const char* name);

int openDescriptorCount();
// This process's open descriptors: each number with what it refers to.
std::set<std::pair<QString, QString>> openDescriptors();
// Whether this process has any child, exited or not, that is not yet reaped.
bool hasUnreapedChildren();
// Whether a process (not our child) has ended, or ends within `bound`: a
// killed process dies a moment after the signal, so this waits on a pidfd.
bool endsWithin(pid_t pid, std::chrono::milliseconds bound);
// Runs the test `filter` of this test binary again in a child of the
// child-process layer (the offscreen platform, no sharding) with
// `childVariable` set to `value`, so that test does its work there, and
// expects it to pass within `timeout`. The child carries its keeper's
// lineage mark, as a program a tool starts does.
void expectPassesInChild(const QString& filter, const char* childVariable, const QString& value,
                         std::chrono::seconds timeout);
// The same on the X display (the xcb platform), `childVariable` set to 1.
void expectPassesInXChild(const QString& filter, const char* childVariable, std::chrono::seconds timeout);
// The same on the offscreen platform with one screen of `screen` device
// pixels at `scale` (its logical size is `screen` / `scale`).
void expectPassesOnScreenInChild(const QString& filter, const char* childVariable, QSize screen, qreal scale,
                                 std::chrono::seconds timeout);
// The same on each of the smallest screens a window of ours opens on:
// 960 x 540, 1024 x 600, and 1280 x 800 at twice the scale (640 x 400).
void expectPassesOnTheSmallestScreens(const QString& filter, const char* childVariable,
                                      std::chrono::seconds timeout);
// The process id a fixture wrote into `file`, waiting up to 20 s for the
// file; 0 (never a pid to signal) when there is none.
pid_t pidFrom(const QString& file);
// The process that started `pid`, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid);
// Of `pid` and the processes that started it, the one this process started
// (the keeper of a child of the child-process layer); 0 when there is none.
pid_t ourChildAbove(pid_t pid);
// Of `pid` and the processes that started it, the program a keeper this
// process started runs for it; 0 when there is none.
pid_t ourProgramAbove(pid_t pid);
// The live processes of a process group, from /proc; a zombie is no longer alive.
std::vector<pid_t> groupMembers(pid_t group);
// Whether nothing of the process group is alive within `bound`.
bool groupEndsWithin(pid_t group, std::chrono::milliseconds bound);
// A short real deadline races the start of the child it stops: on a loaded
// machine it may pass before the child has started. Runs `attempt` with
// `first`, then with twice the deadline before, until it says the child was
// running when its deadline came; fails when even `last` was too short. Each
// attempt checks what holds whichever came first; after a failed check no
// longer deadline is tried.
void untilStartedBeforeTheDeadline(std::chrono::milliseconds first, std::chrono::milliseconds last,
                                   const std::function<bool(std::chrono::milliseconds deadline)>& attempt);

// While it lasts, the child-process layer finds its keeper at `location`
// (no program there: no keeper is found).
class KeeperAt {
public:
    explicit KeeperAt(childkeeper::Location location);
    ~KeeperAt();
    KeeperAt(const KeeperAt&) = delete;
    KeeperAt& operator=(const KeeperAt&) = delete;

private:
    childkeeper::Location before_;
};

// Writes into `folder` (made if need be) a stand-in for scrivlet-keeper, by
// its name: the give-up-keeper fixture with `options` before the keeper's
// own arguments. Returns where the layer finds it, for KeeperAt.
childkeeper::Location giveUpKeeperIn(const QString& folder, const QStringList& options);

// While it lasts, the child-process layer marks what its keepers start with
// `mark` (absent: with nothing, as under a hard file-locks limit of 0).
class LineageAs {
public:
    explicit LineageAs(std::optional<std::uint64_t> mark);
    ~LineageAs();
    LineageAs(const LineageAs&) = delete;
    LineageAs& operator=(const LineageAs&) = delete;

private:
    std::optional<std::uint64_t> before_;
};

// While it lasts, this process is the child subreaper of last resort, as the
// application is: what a killed keeper leaves comes to it.
class LastResortSubreaper {
public:
    LastResortSubreaper();
    ~LastResortSubreaper();
    LastResortSubreaper(const LastResortSubreaper&) = delete;
    LastResortSubreaper& operator=(const LastResortSubreaper&) = delete;
};

// A fixture for tests that start children: each test must leave no descriptor
// open and no child unreaped.
class ProcessHygieneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::set<std::pair<QString, QString>> descriptors_;
};

} // namespace scrivlet::test
