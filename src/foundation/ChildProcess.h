#pragma once

#include "foundation/Clock.h"
#include "foundation/Files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

// The one child-process layer: every child of the application starts here.
// Children are started from an argument vector (never a shell), with exactly
// the environment and working folder given, in a process group of their own,
// inheriting descriptors 0 to 2 and nothing else, with every signal at its
// default and none blocked (unless the command asks for its stop signals
// blocked). Signals go to the whole group only while its leader is not
// reaped, so a reused process id is never signalled.
//
// No process a child starts outlives the child's work, whatever group or
// session it moves to. Each child is started by a keeper (the program
// scrivlet-keeper, foundation/ChildKeeper.h), which posix_spawn starts as the
// leader of the child's group: a child subreaper that every orphan below it
// is given to. SIGTERM goes to the group, as before; ending the child
// (SIGKILL, reap(), the sweep at quit) asks the keeper to kill and reap
// everything below it, and the keeper does the same by itself once the
// application is gone, however it ended. What a keeper killed itself leaves
// comes to the application, which ends it (foundation/ChildKeeperClient.h).
// Without the keeper program (a broken installation) nothing is started: the
// launch fails with childkeeper::missingError(); a keeper that ends before
// it says whether the child started fails it with childkeeper::stoppedError().
// Callers say both, and a KeeperStopped end, in words through
// childkeeper::failureNotice().
namespace scrivlet {

using Environment = std::map<QString, QString>;

// The application's own environment.
Environment currentEnvironment();

// A child must not be able to end the application by closing a pipe; call once
// at start-up (the application and the test main do).
void ignoreBrokenPipeSignal();

struct ChildCommand {
    QString executable;        // an absolute path; it is argv[0] as well
    QStringList arguments;     // argv[1...]
    Environment environment;   // exactly this, nothing inherited
    QString workingDirectory;  // empty: the application's own
    // Starts with SIGTERM and SIGINT blocked, for a child that unblocks them
    // once its handler is in place: a stop sent while it starts then waits
    // for that handler instead of ending it.
    bool stopSignalsBlocked = false;
};

// How a child ended: its exit status, or the signal that ended it; or, when
// its keeper ended without saying (killed, or gave up on it), KeeperStopped:
// the child was ended with what the keeper left, SIGKILL being the code.
struct ChildTermination {
    enum class Kind { Exited, Signaled, KeeperStopped };
    Kind kind = Kind::Exited;
    int code = 0;

    bool isExit(int status) const { return kind == Kind::Exited && code == status; }
    bool operator==(const ChildTermination&) const = default;
};

// A pipe whose ends are O_CLOEXEC and close exactly once, from any thread.
class Pipe {
public:
    static std::expected<std::unique_ptr<Pipe>, FileError> make();
    ~Pipe();

    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // -1 once closed.
    int readEnd() const { return read_.load(); }
    int writeEnd() const { return write_.load(); }
    // 0, or the error number of close(2); EBADF when already closed.
    int closeReadEnd();
    int closeWriteEnd();
    // Hands an end over to a new owner, who closes it; -1 when already closed.
    int releaseReadEnd() { return read_.exchange(-1); }
    int releaseWriteEnd() { return write_.exchange(-1); }

private:
    Pipe(int read, int write) : read_(read), write_(write) {}
    std::atomic<int> read_;
    std::atomic<int> write_;
};

// Tells a running child's supervisor, from any thread, to stop it. Copies
// share one state.
class CancelToken {
public:
    CancelToken();
    void cancel() const;
    bool isCancelled() const;
    // Readable once cancelled; for poll loops.
    int waitDescriptor() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One started child. Not copyable; destroying it kills what is left of what
// it started and reaps it, so no path leaves a zombie or a stray process.
class ChildProcess {
public:
    // The child's descriptors 0, 1 and 2; -1 is the null device.
    struct Stdio {
        int input = -1;
        int output = -1;
        int error = -1;
    };

    static std::expected<std::unique_ptr<ChildProcess>, FileError> launch(const ChildCommand& command, Stdio stdio);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The process this one started (the keeper), which leads the child's
    // process group; its number is the group's.
    pid_t pid() const { return pid_; }
    // Readable once the child has exited, and from then on.
    int exitDescriptor() const { return reports_; }

    // The termination once the child has exited; never blocks, nor waits
    // for a lock held across a wait. The child stays unreaped, so its group
    // can still be signalled. A child whose keeper ended without reporting
    // its end (killed, or given up on it) reads as KeeperStopped: without an
    // exit status, never as done; what that keeper left is ended on a thread
    // of its own.
    std::optional<ChildTermination> termination();
    // Waits for the child to exit until `deadline` (forever when absent).
    std::optional<ChildTermination> waitForExit(std::optional<MonotonicTime> deadline);

    // Sends `signal` to the child's process group; SIGKILL ends everything
    // the child started, wherever it went. False once reaped.
    bool signalGroup(int signal);

    // Kills whatever is left of what the child started and reaps the child,
    // waiting for it to exit if it has not. Idempotent.
    ChildTermination reap();

private:
    ChildProcess(pid_t pid, int pidfd, int reports) : pid_(pid), pidfd_(pidfd), reports_(reports) {}
    // With mutex_ held; never waits.
    std::optional<ChildTermination> peek();
    // Once the keeper has exited (unreaped): kills what it left unless its
    // last report says nothing is. On the sweep's thread, or in reap() once
    // that thread has ended.
    void endWhatTheKeeperLeft();

    pid_t pid_;
    int pidfd_;
    // The keeper's reports.
    int reports_;
    // Held only for moments: termination() is asked on the GUI thread.
    std::mutex mutex_;
    // One reap at a time, for as long as it waits.
    std::mutex reaping_;
    std::optional<ChildTermination> termination_;
    // Ends what a keeper gone without its last word left; reap() joins it.
    std::thread leftoverSweep_;
    bool leftoversEnded_ = false;
    bool reaped_ = false;
};

// For the sweep at quit, which finds the application's children in /proc:
// asks `pid`, a keeper that launch() started and that is not yet reaped, to
// end everything below it and exit. False for any other process.
bool endKeptChild(pid_t pid);

// Reads one pipe without blocking, in 8 KiB reads, keeping at most `limit`
// bytes; what comes past the limit is counted and dropped. Thread-safe: one
// thread may drain while another finishes it.
class PipeReader {
public:
    static constexpr qsizetype kReadSize = 8192;

    enum class Drained { Progress, WouldBlock, EndOfFile, Failed, Closed };

    struct Snapshot {
        QByteArray data;
        bool reachedEndOfFile = false;
        bool overflow = false;       // more than `limit` bytes arrived
        std::int64_t dropped = 0;    // how many
    };

    // Takes ownership of `descriptor`, a pipe's read end. `onData` (optional)
    // receives every kept chunk as it is read, on the draining thread.
    PipeReader(int descriptor, qsizetype limit, std::function<void(const QByteArray&)> onData = {});
    ~PipeReader();

    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Makes the descriptor non-blocking; when that fails the reader is closed
    // at once, without end of file.
    bool start();
    // Reads what is available, at most `budget` bytes in this call.
    Drained drain(qsizetype budget);
    // Stops reading for good, closes the descriptor and returns what was read.
    Snapshot finish();

    // -1 once closed.
    int descriptor() const;
    bool isClosed() const;
    bool reachedEndOfFile() const;
    bool overflowed() const;

private:
    void closeLocked();

    mutable std::mutex mutex_;
    int fd_;
    qsizetype limit_;
    std::function<void(const QByteArray&)> onData_;
    QByteArray data_;
    bool closed_ = false;
    bool eof_ = false;
    bool overflow_ = false;
    std::int64_t dropped_ = 0;
};

// Everything one supervised run may be given.
struct ChildRunOptions {
    using Duration = std::chrono::milliseconds;

    // Standard input: absent is the null device; otherwise these bytes are
    // written as the child reads them, then the pipe is closed.
    std::optional<QByteArray> input;
    // From the start; a writer still writing then gives up and closes the
    // pipe (inputError ETIMEDOUT), whatever the child's own deadline.
    std::optional<Duration> inputTimeout;

    qsizetype outputLimit = 1 << 20;   // standard output bytes kept
    qsizetype errorLimit = 64 * 1024;  // standard error bytes kept; 0 discards

    // From the start; absent: no deadline.
    std::optional<Duration> timeout;
    // SIGTERM, then SIGKILL this much later; zero sends SIGKILL at once.
    Duration terminationGrace = std::chrono::seconds(2);
    // After the child ends (or is killed), how long the pipes and the writer
    // may take to finish; a grandchild holding a pipe cannot hang the run.
    Duration drainInterval = std::chrono::seconds(1);
    // Stop the child as soon as standard output passes its limit.
    bool stopOnOutputOverflow = false;

    // Cancelled before the start: nothing is started (startError ECANCELED).
    std::optional<CancelToken> cancel;
    // Partial output as it arrives, on the running thread.
    std::function<void(const QByteArray&)> onOutput;
    std::function<void(const QByteArray&)> onError;
};

// What one supervised run saw.
struct ChildRun {
    std::optional<FileError> startError;        // not started ("pipe", "spawn"; ECANCELED when cancelled first)
    std::optional<ChildTermination> termination;

    PipeReader::Snapshot output;
    PipeReader::Snapshot error;

    bool inputDelivered = false;  // every byte written and the pipe closed
    int inputError = 0;           // the error number that stopped the writer

    bool timedOut = false;
    bool cancelled = false;
    bool overflowStopped = false;
    bool terminateSent = false;
    bool killSent = false;
    bool drainExpired = false;    // pipes or writer still open when the drain time ran out

    std::chrono::nanoseconds elapsed{0};  // start to exit, monotonic

    bool started() const { return !startError.has_value(); }
    // Both streams were read to their end.
    bool outputComplete() const { return output.reachedEndOfFile && error.reachedEndOfFile; }
};

// Starts `command` and supervises it on the calling thread until it has ended
// and its pipes are drained (or the drain time ran out), then reaps it. Needs
// no event loop; cancel from another thread through `options.cancel`.
ChildRun runChild(const ChildCommand& command, const ChildRunOptions& options);

} // namespace scrivlet
