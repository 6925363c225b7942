/*
 * Lets tests look at real processes through /proc, pidfds and waitid, run one test again in a
 * child of this binary, and notice what a test leaves behind. The walks up the process tree and
 * the group listing share one parser of /proc/PID/stat, and a group's end is awaited by waiting
 * for its members in turn. The runs in a child all pass through one function that prepares the
 * environment and judges the result. ProcessHygieneTest records the open descriptors in SetUp and
 * compares them in TearDown, while KeeperAt and LineageAs put back the setting they replaced when
 * their scope ends.
 */
#include "support/ProcessChecks.h"

#include "foundation/ChildProcess.h"
#include "foundation/Text.h"
#include "foundation/Waiting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivlet::test {

QString fixture(const char* name)
{
    return QStringLiteral(SCRIVLET_TEST_FIXTURES_DIR "/") + QLatin1String(name);
}

int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

bool hasUnreapedChildren()
{
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped by its owner. The call also returns 0 while
    // children are still running, and fails only when there is no child at all, so a running child
    // counts here too.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool endsWithin(pid_t pid, std::chrono::milliseconds bound)
{
    if (pid <= 0) {
        return false;
    }
    // A pidfd becomes readable when its process ends and, unlike waitpid, does not need the
    // process to be our own child, so grandchildren can be awaited as well.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // No such process means it has already ended and been reaped; any other error is answered
        // as not ended.
        return errno == ESRCH;
    }
    // The application's SIGCHLD handler, installed by a test, cuts a plain
    // poll short whenever a child ends.
    pollfd exit{pidfd, POLLIN, 0};
    // A negative bound is taken as zero, a single look.
    const bool ended = pollFor(&exit, 1, std::max(bound, std::chrono::milliseconds(0))) == 1;
    ::close(pidfd);
    return ended;
}

namespace {

// Runs the test `filter` of this test binary again in a child with
// `childVariable` set to `value` and `platform` as its Qt platform, and
// expects it to pass within `timeout`.
void expectPassesInChildOn(const QString& filter, const char* childVariable, const QString& value,
                           const QString& platform, const Environment& extra, std::chrono::seconds timeout)
{
    Environment environment = currentEnvironment();
    // Inherited from a sharded run, these could give the one filtered test to another shard, and
    // the child would run nothing.
    environment.erase(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.erase(QStringLiteral("GTEST_SHARD_INDEX"));
    environment[QStringLiteral("QT_QPA_PLATFORM")] = platform;
    environment[QString::fromLatin1(childVariable)] = value;
    // Applied last, so an extra entry wins over the values set above.
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    ChildRunOptions options;
    options.timeout = timeout;
    const ChildRun run = runChild(
        {QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter}, environment, {}},
        options);
    ASSERT_TRUE(run.termination.has_value());
    EXPECT_TRUE(run.termination->isExit(0)) << run.output.data.toStdString() << run.error.data.toStdString();
    // A filter that matches nothing, or a test that skips itself, also exits with 0, so the
    // summary must show that one test really passed.
    EXPECT_TRUE(run.output.data.contains("[  PASSED  ] 1 test")) << run.output.data.toStdString();
}

} // namespace

void expectPassesInChild(const QString& filter, const char* childVariable, const QString& value,
                         std::chrono::seconds timeout)
{
    expectPassesInChildOn(filter, childVariable, value, QStringLiteral("offscreen"), {}, timeout);
}

void expectPassesInXChild(const QString& filter, const char* childVariable, std::chrono::seconds timeout)
{
    expectPassesInChildOn(filter, childVariable, QStringLiteral("1"), QStringLiteral("xcb"), {}, timeout);
}

void expectPassesOnScreenInChild(const QString& filter, const char* childVariable, QSize screen, qreal scale,
                                 std::chrono::seconds timeout)
{
    // Lives until the child has finished, since the child reads its screen configuration from
    // here.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString configuration = folder.filePath(QStringLiteral("screens.json"));
    QFile file(configuration);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    file.close();
    expectPassesInChildOn(filter, childVariable, QStringLiteral("1"),
                          QStringLiteral("offscreen:configfile=") + configuration,
                          {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)}}, timeout);
}

void expectPassesOnTheSmallestScreens(const QString& filter, const char* childVariable,
                                      std::chrono::seconds timeout)
{
    // Sizes are in the screen's own pixels, which the scale divides: 1280 x 800 at scale 2 leaves
    // a window 640 x 400 logical pixels, the tightest of the three.
    const struct {
        const char* name;
        QSize screen;
        qreal scale;
    } screens[] = {
        {"960 x 540", QSize(960, 540), 1},
        {"1024 x 600", QSize(1024, 600), 1},
        {"1280 x 800 at twice the scale", QSize(1280, 800), 2},
    };
    for (const auto& item : screens) {
        SCOPED_TRACE(item.name);
        expectPassesOnScreenInChild(filter, childVariable, item.screen, item.scale, timeout);
    }
}

pid_t pidFrom(const QString& file)
{
    // A fixture that hands itself on writes its pid file (whole) once it
    // runs, which may be after whatever started it has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!QFile::exists(file) && std::chrono::steady_clock::now() < deadline) {
        sleepFor(std::chrono::milliseconds(10));
    }
    QFile pidFile(file);
    if (!pidFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no pid file " << file.toStdString();
        return 0;
    }
    // Content that is no number gives 0, as a missing file does, and endsWithin answers false for
    // that.
    return static_cast<pid_t>(pidFile.readAll().trimmed().toInt());
}

namespace {

// The fields of /proc/PID/stat after the name: state, parent, group, ...;
// empty when the process is gone.
QList<QByteArray> statusFieldsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    // The last parenthesis ends the name, and two characters further the fields begin: "7 (a) b) S
    // 3 7" gives "S", "3", "7".
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>{} : line.mid(nameEnd + 2).split(' ');
}

} // namespace

pid_t parentOf(pid_t pid)
{
    const QList<QByteArray> fields = statusFieldsOf(pid);
    // A process that is gone has parent 0, which ends the walks below.
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toInt()) : 0;
}

// Climbs from `pid` to the direct child of this process that it descends from, which may be `pid`
// itself. With this process as 100, its child 200 and that one's child 300, a start at 300 gives
// 200. A process that is not below us gives 0.
pid_t ourChildAbove(pid_t pid)
{
    const pid_t self = ::getpid();
    for (pid_t process = pid; process > 1; process = parentOf(process)) {
        if (parentOf(process) == self) {
            return process;
        }
    }
    return 0;
}

// Finds the ancestor one level below the one ourChildAbove gives. In a chain 100 (us), 200, 300,
// 400, a start at 400 gives 300; a start at 200 has no such level and gives 0.
pid_t ourProgramAbove(pid_t pid)
{
    const pid_t keeper = ourChildAbove(pid);
    for (pid_t process = pid; keeper > 0 && process > 1; process = parentOf(process)) {
        if (parentOf(process) == keeper) {
            return process;
        }
    }
    return 0;
}

std::vector<pid_t> groupMembers(pid_t group)
{
    std::vector<pid_t> members;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const auto pid = static_cast<pid_t>(name.toInt(&number));
        if (!number) {
            continue;
        }
        const QList<QByteArray> fields = statusFieldsOf(pid);
        // The third field is the process group. Zombies and dead processes are passed over, since
        // a member that merely awaits reaping has ended.
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z" && fields[0] != "X") {
            members.push_back(pid);
        }
    }
    return members;
}

// The members share one deadline, and one whose turn comes after it still gets a look without
// waiting. The group is listed again at the end, because a member may have started another after
// the first listing.
bool groupEndsWithin(pid_t group, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const pid_t member : groupMembers(group)) {
        // Rounded up, so 0.4 ms left is a wait of 1 ms and not a bare look.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!endsWithin(member, std::max(left, std::chrono::milliseconds(0)))) {
            return false;
        }
    }
    return groupMembers(group).empty();
}

// Doubles the deadline from try to try: 100 ms up to 800 ms means 100, 200, 400 and 800. `first`
// must be above zero, as doubling zero never gets past `last`. `attempt` returns false to ask for
// a longer deadline.
void untilStartedBeforeTheDeadline(std::chrono::milliseconds first, std::chrono::milliseconds last,
                                   const std::function<bool(std::chrono::milliseconds deadline)>& attempt)
{
    // Counts the failed parts recorded for the running test, so it works only while a test is
    // running.
    const auto failures = [] {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int part = 0; part < result.total_part_count(); ++part) {
            failed += result.GetTestPartResult(part).failed() ? 1 : 0;
        }
        return failed;
    };
    for (auto deadline = first; deadline <= last; deadline *= 2) {
        SCOPED_TRACE(testing::Message() << "with a deadline of " << deadline.count() << " ms");
        const int before = failures();
        // A failure recorded during the try ends the series as well, since a later success could
        // not take it back.
        if (attempt(deadline) || failures() != before) {
            return;
        }
    }
    ADD_FAILURE() << "the child had not started when its deadline came, even after " << last.count() << " ms";
}

std::set<std::pair<QString, QString>> openDescriptors()
{
    std::set<std::pair<QString, QString>> open;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::System)) {
        // The listing's own descriptor is gone by now and has no target.
        const QString target = QFile::symLinkTarget(folder.filePath(name));
        if (!target.isEmpty()) {
            // Number and target together, so that a number closed and reused for something else
            // shows up as new.
            open.emplace(name, target);
        }
    }
    return open;
}

KeeperAt::KeeperAt(childkeeper::Location location) : before_(childkeeper::useLocation(std::move(location))) {}

KeeperAt::~KeeperAt()
{
    childkeeper::useLocation(before_);
}

// Writes a shell script under the keeper's program name that starts a fixture with `options` first
// and the caller's own arguments after them.
childkeeper::Location giveUpKeeperIn(const QString& folder, const QStringList& options)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(childkeeper::kProgramName);
    // exec replaces the shell, so the fixture runs under the pid the caller started.
    QString script = QStringLiteral("#!/bin/sh\nexec ") + text::shellQuoted(fixture("give-up-keeper"));
    for (const QString& option : options) {
        script += QLatin1Char(' ') + text::shellQuoted(option);
    }
    script += QStringLiteral(" \"$@\"\n");
    QFile file(path);
    // Each step runs only if the one before succeeded, and the size check catches a short write.
    // Without the owner's execute right the script could not be started.
    const bool written = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(script.toUtf8()) == script.toUtf8().size() &&
                         file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(written) << path.toStdString();
    return {QFile::encodeName(path), folder};
}

LineageAs::LineageAs(std::optional<std::uint64_t> mark) : before_(childkeeper::useLineage(mark)) {}

LineageAs::~LineageAs()
{
    childkeeper::useLineage(before_);
}

LastResortSubreaper::LastResortSubreaper()
{
    childkeeper::adoptLeftovers();
}

// From here on, orphaned descendants go to a subreaper further up or to init instead of to this
// process. The flag is cleared outright, whatever it was before.
LastResortSubreaper::~LastResortSubreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// A derived fixture with its own SetUp has to call this one, or the record stays empty and each
// descriptor still open in TearDown counts as new.
void ProcessHygieneTest::SetUp()
{
    descriptors_ = openDescriptors();
}

namespace {

// Whether descriptor `number` reads, writes or both, from its flags.
std::string accessOf(const QString& number)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/") + number);
    if (!info.open(QIODevice::ReadOnly)) {
        return "closed since";
    }
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (line.startsWith("flags:")) {
            bool ok = false;
            // The kernel prints the flags in octal: 0100002 masked with O_ACCMODE is 2, read and
            // write.
            const int flags = line.mid(6).trimmed().toInt(&ok, 8);
            if (ok) {
                const int mode = flags & O_ACCMODE;
                return mode == O_RDONLY ? "read" : mode == O_WRONLY ? "write" : "read and write";
            }
        }
    }
    return "unknown access";
}

// The names of this process's threads: a leak seen while another thread is
// at work may be that thread's, not the test's.
std::string threadNames()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    QStringList names;
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id) + QStringLiteral("/comm"));
        // A thread that ended since the listing has no name to read and appears by its id.
        names << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : id);
    }
    return names.join(QStringLiteral(", ")).toStdString();
}

} // namespace

void ProcessHygieneTest::TearDown()
{
    // Only what this test opened counts: a descriptor that an earlier test's
    // work closes meanwhile is not a leak of this one. Nor does one open only
    // for a moment: a worker thread still ending after its caller resumed
    // holds such a one (the undefined-behaviour sanitizer's type checks open
    // and close a pipe), so what is new must stay open to be a leak.
    std::set<std::pair<QString, QString>> opened;
    std::ranges::set_difference(openDescriptors(), descriptors_, std::inserter(opened, opened.end()));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each round keeps only what is still open, so the set can only shrink. The loop ends as soon
    // as it is empty, and a lasting leak takes the full five seconds.
    while (!opened.empty() && std::chrono::steady_clock::now() < giveUp) {
        sleepFor(std::chrono::milliseconds(10));
        std::set<std::pair<QString, QString>> still;
        std::ranges::set_intersection(opened, openDescriptors(), std::inserter(still, still.end()));
        opened = std::move(still);
    }
    std::vector<std::string> leaked;
    for (const auto& [number, target] : opened) {
        leaked.push_back(number.toStdString() + " -> " + target.toStdString() + " (" + accessOf(number) + ")");
    }
    EXPECT_TRUE(leaked.empty()) << "a descriptor leaked: " << testing::PrintToString(leaked)
                                << "; threads: " << threadNames();
    // Running children count too, so a test must have ended and reaped its own by now.
    EXPECT_FALSE(hasUnreapedChildren()) << "a child was left unreaped";
}

} // namespace scrivlet::test
