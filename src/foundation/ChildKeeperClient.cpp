#include "foundation/ChildKeeperClient.h"

#include "foundation/Descriptor.h"
#include "foundation/Log.h"
#include "foundation/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Where a build tree's programs find the keeper this build made; a build
// without one (the fuzz targets) finds only the one beside the program.
#ifndef SCRIVLET_KEEPER_BUILD_PATH
#define SCRIVLET_KEEPER_BUILD_PATH ""
#endif
#ifndef SCRIVLET_BUILD_FOLDER
#define SCRIVLET_BUILD_FOLDER ""
#endif

namespace scrivlet::childkeeper {

namespace {

const Log& keeperLog()
{
    static const Log instance(QStringLiteral("ChildProcess"));
    return instance;
}

constexpr char kKeeperOperation[] = "keeper";

QString missingSentence(const Location& where)
{
    if (where.unrunnable) {
        return QStringLiteral("%1 beside scrivlet in %2 cannot be run: it is not an executable file. No agent tool "
                              "runs until it can be run.")
            .arg(QLatin1String(kProgramName), QDir::toNativeSeparators(where.folder));
    }
    return QStringLiteral("%1 is missing beside scrivlet in %2. No agent tool runs until it is back there.")
        .arg(QLatin1String(kProgramName), QDir::toNativeSeparators(where.folder));
}

bool isUsableProgram(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    return ::stat(encoded.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(encoded.constData(), X_OK) == 0;
}

bool isInside(const QString& path, const QString& folder)
{
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return !resolved.isEmpty() && path.startsWith(resolved + QLatin1Char('/'));
}

// Never destroyed, as what follows: a thread may still start or reap a
// child while exit() destroys what is static.
struct Found {
    std::mutex lock;
    std::optional<Location> location;
};

Found& found()
{
    static auto* instance = new Found;
    return *instance;
}

// The keepers launched and not yet reaped, each with its pidfd, which stays
// open until after the keeper is reaped: one number may be listed twice for
// a moment, a reaped keeper's and the next one's.
struct Kept {
    std::mutex lock;
    std::multimap<pid_t, int> pidfds;
    // One search for leftovers at a time; the reaping of ended children
    // leaves leftovers to it while it runs.
    std::mutex searching;
};

Kept& kept()
{
    static auto* instance = new Kept;
    return *instance;
}

bool isKept(pid_t pid)
{
    Kept& all = kept();
    std::lock_guard lock(all.lock);
    return all.pidfds.contains(pid);
}

// Whether `child`, pinned by `pidfd`, is still the child of this process
// that /proc listed: the number may have gone to another process since.
bool stillOurChild(const processes::ProcessStatus& child, const Descriptor& pidfd)
{
    const auto now = processes::readStatus(child.pid);
    return pidfd.valid() && now && now->parent == ::getpid() && now->startTime == child.startTime;
}

// What keepers left to this process, each pinned by a pidfd.
std::vector<Descriptor> leftovers()
{
    std::vector<Descriptor> found;
    for (const processes::ProcessStatus& child : processes::childrenOf(::getpid(), processes::allProcesses())) {
        if (lineageOf(child.pid) != Lineage::Tool) {
            continue;
        }
        Descriptor pidfd(processes::openPidfd(child.pid));
        if (stillOurChild(child, pidfd)) {
            found.push_back(std::move(pidfd));
        }
    }
    return found;
}

// Reaps `pid` when it is an ended child of this thread that nobody else
// waits for; false when it is left to its owner.
bool reapIfNobodyWaits(pid_t pid)
{
    const Descriptor pidfd(processes::openPidfd(pid));
    siginfo_t info{};
    if (!pidfd.valid() ||
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT | __WNOTHREAD) != 0 ||
        info.si_pid != pid) {
        return false;
    }
    std::unique_lock sweep(kept().searching, std::defer_lock);
    switch (lineageOf(pid)) {
    case Lineage::Keeper: return false;
    // endLeftovers takes what keepers left while it runs.
    case Lineage::Tool:
        if (!sweep.try_lock()) {
            return false;
        }
        break;
    case Lineage::Stranger: break;
    }
    // A QProcess, or endLeftovers, waits on it through a pidfd of its own.
    if (processes::pinnedByOwnPidfds(pidfd.get()).contains(pid)) {
        return false;
    }
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG | __WNOTHREAD) < 0 &&
           errno == EINTR) {
    }
    return true;
}

// Spreads the bits of `value` over all 64, so that a mark reduced below a
// low limit still depends on every bit of the start time and the pid.
std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The mark, worked out once from this process's own start and limit.
std::optional<std::uint64_t> workOutLineage()
{
    const auto self = processes::readStatus(::getpid());
    rlimit own{};
    if (!self || ::getrlimit(kLineageLimit, &own) != 0) {
        keeperLog().error(QStringLiteral("Could not work out the mark of what keepers start; what a killed keeper "
                                         "leaves is left running"));
        return std::nullopt;
    }
    const std::optional<std::uint64_t> mark = lineageBelow(self->startTime, self->pid, own.rlim_max);
    if (!mark) {
        keeperLog().error(QStringLiteral("The hard file locks limit is 0, so what keepers start cannot be marked; "
                                         "what a killed keeper leaves is left running"));
    }
    return mark;
}

// This process's mark, worked out at first use; tests may put another in its place.
struct Marked {
    std::mutex lock;
    std::optional<std::optional<std::uint64_t>> mark;
};

Marked& marked()
{
    static auto* instance = new Marked;
    return *instance;
}

} // namespace

Location locate(const QString& executable, const QString& buildFolder, const QString& builtKeeper)
{
    const QString folder = QFileInfo(executable).path();
    const QString beside = folder + QLatin1Char('/') + QLatin1String(kProgramName);
    if (isUsableProgram(beside)) {
        return {QFile::encodeName(beside), folder};
    }
    if (!buildFolder.isEmpty() && !builtKeeper.isEmpty() && isInside(executable, buildFolder) &&
        isUsableProgram(builtKeeper)) {
        return {QFile::encodeName(builtKeeper), folder};
    }
    struct stat status {};
    const bool there = ::stat(QFile::encodeName(beside).constData(), &status) == 0;
    return {QByteArray(), folder, there};
}

Location location()
{
    Found& state = found();
    std::lock_guard lock(state.lock);
    if (!state.location) {
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        state.location = locate(executable, QStringLiteral(SCRIVLET_BUILD_FOLDER),
                                QStringLiteral(SCRIVLET_KEEPER_BUILD_PATH));
        if (!state.location->found()) {
            keeperLog().error(missingSentence(*state.location));
        }
    }
    return *state.location;
}

Location useLocation(Location replacement)
{
    const Location before = location();
    Found& state = found();
    std::lock_guard lock(state.lock);
    state.location = std::move(replacement);
    return before;
}

FileError missingError()
{
    return FileError{ENOENT, QString::fromLatin1(kKeeperOperation)};
}

FileError stoppedError()
{
    return FileError{ECHILD, QString::fromLatin1(kKeeperOperation)};
}

std::optional<QString> missingNotice()
{
    const Location where = location();
    if (where.found()) {
        return std::nullopt;
    }
    return missingSentence(where);
}

QString stoppedNotice()
{
    return QStringLiteral("%1, Scrivlet's own helper, stopped before the agent tool finished. Try again.")
        .arg(QLatin1String(kProgramName));
}

std::optional<QString> failureNotice(const FileError& startError)
{
    if (startError == missingError()) {
        return missingNotice();
    }
    return startError == stoppedError() ? std::optional(stoppedNotice()) : std::nullopt;
}

std::optional<QString> failureNotice(const ChildTermination& termination)
{
    return termination.kind == ChildTermination::Kind::KeeperStopped ? std::optional(stoppedNotice())
                                                                      : std::nullopt;
}

void keep(pid_t keeper, int pidfd)
{
    Kept& all = kept();
    std::lock_guard lock(all.lock);
    all.pidfds.emplace(keeper, pidfd);
}

void forget(int pidfd)
{
    Kept& all = kept();
    std::lock_guard lock(all.lock);
    std::erase_if(all.pidfds, [pidfd](const auto& entry) { return entry.second == pidfd; });
}

bool endKept(pid_t pid)
{
    Kept& all = kept();
    std::lock_guard lock(all.lock);
    const auto [first, last] = all.pidfds.equal_range(pid);
    for (auto entry = first; entry != last; ++entry) {
        askToEnd(entry->second);
    }
    return first != last;
}

void askToEnd(int keeperPidfd)
{
    processes::sendSignal(keeperPidfd, SIGCONT);
    processes::sendSignal(keeperPidfd, kEndSignal);
}

std::optional<Report> peekReport(int socket, bool& closed)
{
    Report report;
    ssize_t got;
    do {
        got = ::recv(socket, &report, sizeof report, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    closed = got == 0;
    if (got != sizeof report) {
        return std::nullopt;
    }
    return report;
}

std::expected<pid_t, FileError> receiveStart(int socket)
{
    const auto failed = [](int code) { return std::unexpected(FileError{code, QStringLiteral("spawn")}); };
    Report first;
    ssize_t got;
    do {
        got = ::recv(socket, &first, sizeof first, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return failed(errno);
    }
    // Gone without a word: killed, since a keeper that cannot start its
    // child says so.
    if (got == 0) {
        return std::unexpected(stoppedError());
    }
    if (got == sizeof first && first.kind == static_cast<std::int32_t>(ReportKind::Started)) {
        return static_cast<pid_t>(first.value);
    }
    if (got == sizeof first && first.kind == static_cast<std::int32_t>(ReportKind::StartFailed)) {
        return failed(first.value);
    }
    return failed(EIO);
}

bool reportedAllEnded(int socket)
{
    bool allEnded = false;
    for (;;) {
        Report report;
        const ssize_t got = ::recv(socket, &report, sizeof report, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != sizeof report) {
            return allEnded;
        }
        allEnded = report.kind == static_cast<std::int32_t>(ReportKind::AllEnded);
    }
}

void adoptLeftovers()
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        keeperLog().error(QStringLiteral("Could not become the child subreaper (%1); what a killed keeper leaves "
                                         "goes to pid 1")
                              .arg(errnoName(errno)));
    }
}

std::optional<std::uint64_t> lineageBelow(std::uint64_t startTime, pid_t pid, std::uint64_t hardLimit)
{
    static_assert(RLIM_INFINITY == processes::kUnlimited);
    if (hardLimit == 0) {
        return std::nullopt;
    }
    // Numbers of processes stay below 2^22; 2^41 ticks since boot are 700
    // years: no two processes that run or ran since boot share this.
    const std::uint64_t unique = (startTime << 22) | static_cast<std::uint64_t>(pid);
    if (unique < hardLimit) {
        return unique;
    }
    return mixed(unique) % hardLimit;
}

std::optional<std::uint64_t> lineage()
{
    Marked& state = marked();
    std::lock_guard lock(state.lock);
    if (!state.mark) {
        state.mark = workOutLineage();
    }
    return *state.mark;
}

std::optional<std::uint64_t> useLineage(std::optional<std::uint64_t> replacement)
{
    const std::optional<std::uint64_t> before = lineage();
    Marked& state = marked();
    std::lock_guard lock(state.lock);
    state.mark = replacement;
    return before;
}

std::optional<QString> unmarkedNotice()
{
    if (lineage()) {
        return std::nullopt;
    }
    return QStringLiteral("The hard file locks limit is 0: what an agent tool leaves running may outlive its work "
                          "if its %1 is killed.")
        .arg(QLatin1String(kProgramName));
}

QByteArray lineageArgument()
{
    const std::optional<std::uint64_t> mark = lineage();
    return mark ? QByteArray::number(static_cast<qulonglong>(*mark)) : QByteArray(kNoLineage);
}

Lineage lineageOf(pid_t child)
{
    if (isKept(child)) {
        return Lineage::Keeper;
    }
    const std::optional<std::uint64_t> mark = lineage();
    return mark && processes::readLockLimit(child) == mark ? Lineage::Tool : Lineage::Stranger;
}

void endLeftovers()
{
    std::lock_guard oneSearch(kept().searching);
    const auto giveUp = std::chrono::steady_clock::now() + kLongestEnding;
    int ended = 0;
    for (;;) {
        const std::vector<Descriptor> found = leftovers();
        if (found.empty()) {
            break;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            keeperLog().error(QStringLiteral("What a child's keeper left behind keeps starting processes"));
            return;
        }
        for (const Descriptor& pidfd : found) {
            processes::sendSignal(pidfd.get(), SIGKILL);
        }
        for (const Descriptor& pidfd : found) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            if (!processes::exitsWithin(pidfd.get(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)))) {
                keeperLog().error(QStringLiteral("A process a child's keeper left behind could not be ended"));
                return;
            }
            siginfo_t info{};
            while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {
            }
            ++ended;
        }
    }
    if (ended > 0) {
        keeperLog().info(QStringLiteral("Ended %1 process(es) a child's keeper left behind").arg(ended));
    }
}

void reapAdopted()
{
    // The first ended child of this thread, while it is nobody else's.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WNOTHREAD) != 0 || info.si_pid == 0) {
            return;
        }
        if (!reapIfNobodyWaits(info.si_pid)) {
            break;
        }
    }
    // One that is someone else's hides those behind it from waitid.
    for (const processes::ProcessStatus& child : processes::childrenOf(::getpid(), processes::allProcesses())) {
        if (child.hasExited()) {
            reapIfNobodyWaits(child.pid);
        }
    }
}

} // namespace scrivlet::childkeeper
