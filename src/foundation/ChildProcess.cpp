#include "foundation/ChildProcess.h"

#include "foundation/ChildGuard.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/Descriptor.h"
#include "foundation/Log.h"
#include "foundation/ProcessTable.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scrivlet {

namespace {

std::unexpected<FileError> processFailure(const char* operation, int code = errno)
{
    return std::unexpected(FileError{code, QString::fromLatin1(operation)});
}

int closeOnce(std::atomic<int>& fd)
{
    const int taken = fd.exchange(-1);
    if (taken < 0) {
        return EBADF;
    }
    // Linux releases the descriptor even when close reports EINTR.
    return ::close(taken) == 0 || errno == EINTR ? 0 : errno;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Owns the C strings of an argument or environment vector.
class CStringVector {
public:
    void add(const QString& text) { storage_.push_back(QFile::encodeName(text)); }
    void add(QByteArray bytes) { storage_.push_back(std::move(bytes)); }
    char* const* data()
    {
        pointers_.clear();
        for (QByteArray& item : storage_) {
            pointers_.push_back(item.data());
        }
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

} // namespace

Environment currentEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const QByteArray line(*entry);
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) {
            environment.insert_or_assign(QFile::decodeName(line.left(equals)), QFile::decodeName(line.mid(equals + 1)));
        }
    }
    return environment;
}

void ignoreBrokenPipeSignal()
{
    std::signal(SIGPIPE, SIG_IGN);
}

// Pipe

std::expected<std::unique_ptr<Pipe>, FileError> Pipe::make()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return processFailure("pipe");
    }
    return std::unique_ptr<Pipe>(new Pipe(ends[0], ends[1]));
}

Pipe::~Pipe()
{
    closeReadEnd();
    closeWriteEnd();
}

int Pipe::closeReadEnd()
{
    return closeOnce(read_);
}

int Pipe::closeWriteEnd()
{
    return closeOnce(write_);
}

// CancelToken

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~State()
    {
        if (event >= 0) {
            ::close(event);
        }
    }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const
{
    if (!state_->cancelled.exchange(true) && state_->event >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->event, &one, sizeof one);
    }
}

bool CancelToken::isCancelled() const
{
    return state_->cancelled.load();
}

int CancelToken::waitDescriptor() const
{
    return state_->event;
}

// ChildProcess

std::expected<std::unique_ptr<ChildProcess>, FileError> ChildProcess::launch(const ChildCommand& command, Stdio stdio)
{
    // Without a keeper, what the tool left in a session of its own would
    // outlive its work and Scrivlet: refused, in words the caller shows.
    const childkeeper::Location keeper = childkeeper::location();
    if (!keeper.found()) {
        return std::unexpected(childkeeper::missingError());
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return processFailure("spawn");
    }
    Descriptor reports(ends[0]);
    Descriptor keeperReports(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    const auto standard = [&](int fd, int target, int nullFlags) {
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
        }
    };
    standard(stdio.input, STDIN_FILENO, O_RDONLY);
    standard(stdio.output, STDOUT_FILENO, O_WRONLY);
    standard(stdio.error, STDERR_FILENO, O_WRONLY);
    posix_spawn_file_actions_adddup2(&actions, keeperReports.get(), childkeeper::kReportDescriptor);
    // Nothing but 0 to 2 and the keeper's reports reaches the child, whoever
    // opened it without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&actions, childkeeper::kReportDescriptor + 1);
    const QByteArray folder = QFile::encodeName(command.workingDirectory);
    if (!folder.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }

    // Its own process group, every signal at its default. The keeper starts
    // with what it reads blocked, so no signal ends it before it reads them;
    // it sets the child's own.
    sigset_t all;
    sigset_t blocked;
    sigfillset(&all);
    sigemptyset(&blocked);
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, childkeeper::kEndSignal}) {
        sigaddset(&blocked, number);
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &blocked);

    CStringVector argv;
    argv.add(keeper.program);
    argv.add(QByteArray::number(::getpid()));
    argv.add(QByteArray(command.stopSignalsBlocked ? childkeeper::kStopSignalsBlocked
                                                   : childkeeper::kStopSignalsDefault));
    argv.add(childkeeper::lineageArgument());
    argv.add(command.executable);
    for (const QString& argument : command.arguments) {
        argv.add(argument);
    }
    CStringVector envp;
    for (const auto& [name, value] : command.environment) {
        envp.add(QFile::encodeName(name) + '=' + QFile::encodeName(value));
    }

    pid_t pid = -1;
    int pidfd = -1;
    int pidfdError = 0;
    int spawned;
    spawned = ::posix_spawn(&pid, keeper.program.constData(), &actions, &attributes, argv.data(), envp.data());
    // The keeper is ours and unreaped, so its pid cannot have been reused yet.
    pidfd = spawned == 0 ? processes::openPidfd(pid) : -1;
    pidfdError = errno;
    if (pidfd >= 0) {
        childkeeper::keep(pid, pidfd);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    keeperReports.reset();
    if (spawned != 0) {
        return processFailure("spawn", spawned);
    }

    // Ends a started keeper that will not be a child of ours after all, and
    // what it left: one killed before its report may have started the child,
    // which may have started more outside the group.
    const auto abandon = [pid, pidfd](FileError error) {
        ::kill(-pid, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        if (pidfd >= 0) {
            childkeeper::forget(pidfd);
            ::close(pidfd);
        }
        childkeeper::endLeftovers();
        return std::unexpected(std::move(error));
    };
    if (pidfd < 0) {
        return abandon(FileError{pidfdError, QStringLiteral("spawn")});
    }

    // Should the application end without reaping it, the guard ends its group.
    childguard::watchGroup(pid);
    // The keeper says whether the child started, as posix_spawn would.
    const std::expected<pid_t, FileError> started = childkeeper::receiveStart(reports.get());
    if (!started) {
        childguard::forgetGroup(pid);
        return abandon(started.error());
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd, reports.release()));
}

ChildProcess::~ChildProcess()
{
    reap();
    ::close(pidfd_);
    ::close(reports_);
}

std::optional<ChildTermination> ChildProcess::peek()
{
    if (termination_ || reaped_) {
        return termination_;
    }
    // The child's ending, left in place so the descriptor stays readable.
    bool keeperGone = false;
    if (const auto report = childkeeper::peekReport(reports_, keeperGone)) {
        using Kind = childkeeper::ReportKind;
        if (report->kind == static_cast<std::int32_t>(Kind::Exited)) {
            termination_ = ChildTermination{ChildTermination::Kind::Exited, report->value};
        } else if (report->kind == static_cast<std::int32_t>(Kind::Signaled)) {
            termination_ = ChildTermination{ChildTermination::Kind::Signaled, report->value};
        }
    } else if (keeperGone) {
        // A keeper gone without the child's ending was killed, or gave up on
        // a child it could not end: the child is ended with what it left,
        // and a run without an exit status never reads as done. The keeper's
        // own status is never the child's.
        termination_ = ChildTermination{ChildTermination::Kind::KeeperStopped, SIGKILL};
        // Ended now, not once the run's pipes are drained: what it left may
        // hold them. On a thread of its own: whoever asks, the GUI thread
        // among them, never waits for it. Without one, reap() ends it.
        try {
            leftoverSweep_ = std::thread([this] {
                // Its reports end as it exits.
                processes::exitsWithin(pidfd_, static_cast<int>(childkeeper::kLongestEnding.count()));
                endWhatTheKeeperLeft();
            });
        } catch (const std::system_error&) {
        }
    }
    return termination_;
}

void ChildProcess::endWhatTheKeeperLeft()
{
    if (leftoversEnded_ || !processes::exitsWithin(pidfd_, 0)) {
        return;
    }
    leftoversEnded_ = true;
    if (childkeeper::reportedAllEnded(reports_)) {
        return;
    }
    // What is left in its group goes while its unreaped number still holds
    // the group's; what left the group came to us and goes after it.
    ::kill(-pid_, SIGKILL);
    childkeeper::endLeftovers();
}

std::optional<ChildTermination> ChildProcess::termination()
{
    std::lock_guard lock(mutex_);
    return peek();
}

std::optional<ChildTermination> ChildProcess::waitForExit(std::optional<MonotonicTime> deadline)
{
    for (;;) {
        if (auto ended = termination()) {
            return ended;
        }
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        // A keeper's reports end a moment before the keeper does.
        pollfd exit[] = {{reports_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        ::poll(exit, 2, timeout);
    }
}

bool ChildProcess::signalGroup(int signal)
{
    std::lock_guard lock(mutex_);
    if (reaped_) {
        return false;
    }
    if (signal == SIGKILL) {
        childkeeper::askToEnd(pidfd_);
        return true;
    }
    // The unreaped leader keeps the group's id from being reused. A leader
    // that left the group is signalled through its pidfd; one still in it
    // only through the group, since a second SIGTERM is taken by some tools
    // as a demand to stop at once.
    if (::getpgid(pid_) != pid_) {
        processes::sendSignal(pidfd_, signal);
    }
    ::kill(-pid_, signal);
    return true;
}

ChildTermination ChildProcess::reap()
{
    // The waits below hold no lock that termination() or signalGroup() take.
    std::lock_guard oneReap(reaping_);
    {
        std::lock_guard lock(mutex_);
        if (reaped_) {
            return termination_.value_or(ChildTermination{ChildTermination::Kind::Signaled, SIGKILL});
        }
    }
    // The keeper ends everything below it and exits; one that does not
    // (stopped for good, or itself stuck) goes with its group.
    if (!processes::exitsWithin(pidfd_, 0)) {
        childkeeper::askToEnd(pidfd_);
        const auto bound = childkeeper::kLongestEnding + std::chrono::seconds(1);
        if (!processes::exitsWithin(pidfd_, static_cast<int>(bound.count()))) {
            Log(QStringLiteral("ChildProcess"))
                .error(QStringLiteral("A child's keeper did not end what it kept; killing its group"));
            processes::sendSignal(pidfd_, SIGKILL);
        }
    }
    // Waits for the keeper to exit: our SIGKILL takes a moment.
    processes::exitsWithin(pidfd_, -1);
    std::thread sweep;
    {
        std::lock_guard lock(mutex_);
        peek();
        sweep = std::move(leftoverSweep_);
    }
    if (sweep.joinable()) {
        sweep.join();
    }
    // A keeper killed, or one that gave up, did not say everything below it
    // ended; the sweep above did this already unless it could not start.
    endWhatTheKeeperLeft();
    std::lock_guard lock(mutex_);
    // Forgotten before the reap frees the group's number for reuse.
    childguard::forgetGroup(pid_);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) < 0 && errno == EINTR) {
    }
    childkeeper::forget(pidfd_);
    reaped_ = true;
    return termination_.value_or(ChildTermination{ChildTermination::Kind::Signaled, SIGKILL});
}

bool endKeptChild(pid_t pid)
{
    return childkeeper::endKept(pid);
}

// PipeReader

PipeReader::PipeReader(int descriptor, qsizetype limit, std::function<void(const QByteArray&)> onData)
    : fd_(descriptor), limit_(std::max<qsizetype>(limit, 0)), onData_(std::move(onData))
{
}

PipeReader::~PipeReader()
{
    std::lock_guard lock(mutex_);
    closeLocked();
}

void PipeReader::closeLocked()
{
    closed_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool PipeReader::start()
{
    std::lock_guard lock(mutex_);
    if (closed_ || !setNonBlocking(fd_)) {
        closeLocked();
        return false;
    }
    return true;
}

PipeReader::Drained PipeReader::drain(qsizetype budget)
{
    std::lock_guard lock(mutex_);
    if (closed_) {
        return Drained::Closed;
    }
    char buffer[kReadSize];
    Drained outcome = Drained::WouldBlock;
    while (budget > 0) {
        const ssize_t got = ::read(fd_, buffer, static_cast<size_t>(std::min(budget, kReadSize)));
        if (got > 0) {
            budget -= got;
            const qsizetype room = limit_ - data_.size();
            const qsizetype kept = std::min<qsizetype>(room, got);
            if (kept < got) {
                overflow_ = true;
                dropped_ += got - kept;
            }
            if (kept > 0) {
                const QByteArray chunk(buffer, kept);
                data_ += chunk;
                if (onData_) {
                    onData_(chunk);
                }
            }
            outcome = Drained::Progress;
        } else if (got == 0) {
            eof_ = true;
            closeLocked();
            return Drained::EndOfFile;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return outcome;
        } else {
            closeLocked();
            return Drained::Failed;
        }
    }
    return Drained::Progress;
}

PipeReader::Snapshot PipeReader::finish()
{
    std::lock_guard lock(mutex_);
    closeLocked();
    return Snapshot{data_, eof_, overflow_, dropped_};
}

int PipeReader::descriptor() const
{
    std::lock_guard lock(mutex_);
    return fd_;
}

bool PipeReader::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

bool PipeReader::reachedEndOfFile() const
{
    std::lock_guard lock(mutex_);
    return eof_;
}

bool PipeReader::overflowed() const
{
    std::lock_guard lock(mutex_);
    return overflow_;
}

// runChild

namespace {

constexpr qsizetype kDrainBudget = 1 << 20;

// Writes the child's standard input from the supervising loop without blocking.
class InputWriter {
public:
    InputWriter(int fd, QByteArray bytes) : fd_(fd), bytes_(std::move(bytes)) {}
    ~InputWriter() { stop(ECANCELED); }

    int descriptor() const { return fd_; }
    bool finished() const { return fd_ < 0; }
    bool delivered() const { return delivered_; }
    int error() const { return error_; }

    // Writes what the pipe takes now; closes once everything is written.
    void write()
    {
        while (fd_ >= 0 && written_ < bytes_.size()) {
            const ssize_t count = ::write(fd_, bytes_.constData() + written_, static_cast<size_t>(bytes_.size() - written_));
            if (count > 0) {
                written_ += count;
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else if (count < 0 && errno == EAGAIN) {
                return;
            } else {
                stop(count < 0 ? errno : EIO);
                return;
            }
        }
        if (fd_ >= 0) {
            const int fd = std::exchange(fd_, -1);
            const int closed = ::close(fd);
            delivered_ = closed == 0 || errno == EINTR;
            error_ = delivered_ ? 0 : errno;
        }
    }

    void stop(int error)
    {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
            error_ = error;
        }
    }

private:
    int fd_;
    QByteArray bytes_;
    qsizetype written_ = 0;
    bool delivered_ = false;
    int error_ = 0;
};

int millisecondsUntil(MonotonicTime now, std::optional<MonotonicTime> when)
{
    if (!when) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

} // namespace

ChildRun runChild(const ChildCommand& command, const ChildRunOptions& options)
{
    ChildRun run;
    if (options.cancel && options.cancel->isCancelled()) {
        run.cancelled = true;
        run.startError = FileError{ECANCELED, QStringLiteral("spawn")};
        return run;
    }

    auto outputPipe = Pipe::make();
    auto errorPipe = Pipe::make();
    std::expected<std::unique_ptr<Pipe>, FileError> inputPipe = std::unique_ptr<Pipe>();
    if (options.input) {
        inputPipe = Pipe::make();
    }
    if (!outputPipe || !errorPipe || !inputPipe) {
        run.startError = !outputPipe ? outputPipe.error() : !errorPipe ? errorPipe.error() : inputPipe.error();
        return run;
    }
    Pipe* input = inputPipe->get();

    const MonotonicTime start = std::chrono::steady_clock::now();
    auto launched = ChildProcess::launch(command, ChildProcess::Stdio{
                                                      .input = input ? input->readEnd() : -1,
                                                      .output = (*outputPipe)->writeEnd(),
                                                      .error = (*errorPipe)->writeEnd(),
                                                  });
    // The child has its copies; ours of its ends would keep the pipes open.
    (*outputPipe)->closeWriteEnd();
    (*errorPipe)->closeWriteEnd();
    if (input) {
        input->closeReadEnd();
    }
    if (!launched) {
        run.startError = launched.error();
        return run;
    }
    ChildProcess& child = **launched;

    // The readers and the writer take over the parent's ends.
    PipeReader output((*outputPipe)->releaseReadEnd(), options.outputLimit, options.onOutput);
    PipeReader error((*errorPipe)->releaseReadEnd(), options.errorLimit, options.onError);
    output.start();
    error.start();
    std::optional<InputWriter> writer;
    if (input) {
        writer.emplace(input->releaseWriteEnd(), *options.input);
        if (setNonBlocking(writer->descriptor())) {
            writer->write();
        } else {
            writer->stop(errno);
        }
    }

    const auto grace = std::max(options.terminationGrace, ChildRunOptions::Duration::zero());
    const auto drain = std::max(options.drainInterval, ChildRunOptions::Duration::zero());
    const std::optional<MonotonicTime> deadline =
        options.timeout ? std::optional(start + *options.timeout) : std::nullopt;
    const std::optional<MonotonicTime> inputDeadline =
        writer && options.inputTimeout ? std::optional(start + *options.inputTimeout) : std::nullopt;
    std::optional<MonotonicTime> killAt;
    std::optional<MonotonicTime> drainUntil;

    for (;;) {
        MonotonicTime now = std::chrono::steady_clock::now();
        std::optional<ChildTermination> ended = child.termination();
        if (inputDeadline && now >= *inputDeadline && !writer->finished()) {
            writer->stop(ETIMEDOUT);
        }

        if (!ended) {
            const bool cancelled = options.cancel && options.cancel->isCancelled();
            const bool overflowed = options.stopOnOutputOverflow && output.overflowed();
            const bool late = deadline && now >= *deadline;
            if ((cancelled || overflowed || late) && !run.terminateSent && !run.killSent) {
                run.cancelled = cancelled;
                run.overflowStopped = !cancelled && overflowed;
                run.timedOut = !cancelled && !overflowed;
                killAt = now + grace;
                if (grace > ChildRunOptions::Duration::zero()) {
                    child.signalGroup(SIGTERM);
                    run.terminateSent = true;
                }
            }
            if (killAt && now >= *killAt && !run.killSent) {
                child.signalGroup(SIGKILL);
                run.killSent = true;
                drainUntil = now + drain;
            }
        } else {
            if (!drainUntil) {
                drainUntil = now + drain;
                run.elapsed = now - start;
            }
            if (output.isClosed() && error.isClosed() && (!writer || writer->finished())) {
                break;
            }
        }
        if (drainUntil && now >= *drainUntil) {
            run.drainExpired = !output.isClosed() || !error.isClosed() || (writer && !writer->finished());
            break;
        }

        std::vector<pollfd> fds;
        if (!ended) {
            fds.push_back({child.exitDescriptor(), POLLIN, 0});
        }
        if (options.cancel && !ended && !run.terminateSent && !run.killSent) {
            fds.push_back({options.cancel->waitDescriptor(), POLLIN, 0});
        }
        for (PipeReader* reader : {&output, &error}) {
            if (const int fd = reader->descriptor(); fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
        if (writer && !writer->finished()) {
            fds.push_back({writer->descriptor(), POLLOUT, 0});
        }
        const std::optional<MonotonicTime> wake = std::min({
            killAt && !run.killSent ? killAt : std::nullopt,
            deadline && !run.terminateSent && !run.killSent ? deadline : std::nullopt,
            inputDeadline && !writer->finished() ? inputDeadline : std::nullopt,
            drainUntil,
        }, [](const auto& a, const auto& b) { return a && (!b || *a < *b); });
        const int polled = ::poll(fds.data(), fds.size(), millisecondsUntil(now, wake));
        if (polled < 0 && errno != EINTR) {
            break;
        }
        for (const pollfd& entry : fds) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == output.descriptor()) {
                output.drain(kDrainBudget);
            } else if (entry.fd == error.descriptor()) {
                error.drain(kDrainBudget);
            } else if (writer && entry.fd == writer->descriptor()) {
                writer->write();
            }
        }
    }

    if (writer) {
        if (!writer->finished()) {
            writer->stop(ETIMEDOUT);
        }
        run.inputDelivered = writer->delivered();
        run.inputError = writer->error();
    }
    run.output = output.finish();
    run.error = error.finish();
    const ChildTermination termination = child.reap();
    run.termination = termination;
    if (run.elapsed == std::chrono::nanoseconds::zero()) {
        run.elapsed = std::chrono::steady_clock::now() - start;
    }
    return run;
}

} // namespace scrivlet
