#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/CompletionGroup.h"
#include "foundation/Descriptor.h"
#include "foundation/Files.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace scrivlet {

// Reads one output pipe of a legacy Claude Code child as data arrives. Holds
// one share of the invocation's completion group from creation until the
// moment it closes, whatever closes it (end of file, a read error, a failed
// start or the snapshot).
class InvocationPipeReader {
public:
    // Most bytes one readiness call reads, so one busy stream cannot hold the watcher.
    static constexpr qsizetype kCallBudget = 1'048'576;

    struct Finished {
        QByteArray data;
        bool reachedEndOfFile = false;
        bool overflow = false;
    };

    // Takes ownership of `descriptor` and enters `group`.
    InvocationPipeReader(int descriptor, qsizetype limit, CompletionGroup& group);
    ~InvocationPipeReader();

    InvocationPipeReader(const InvocationPipeReader&) = delete;
    InvocationPipeReader& operator=(const InvocationPipeReader&) = delete;

    // Makes the descriptor non-blocking; when that fails the reader closes at
    // once, without end of file. False when it is closed.
    bool start();
    // Reads what is available; closes at end of file or on a read error.
    void drain();
    // Stops reading for good and returns what was read.
    Finished finish();

    int descriptor() const { return reader_.descriptor(); }
    bool isClosed() const;

private:
    void closeHandle();

    mutable std::mutex lock_;
    PipeReader reader_;
    CompletionGroup& group_;
    bool closed_ = false;
};

// Everything one legacy Claude Code child owns: the child, its three pipes,
// the private working folder, the input writer's bookkeeping, the two output
// readers and the completion group that the settlement waits on. The folder is
// always removed by cleanup().
class InvocationResources {
public:
    // Output kept per stream; past it the output counts as not read completely.
    static constexpr qsizetype kOutputLimit = 1'048'576;

    struct OutputSnapshot {
        QByteArray output;
        QByteArray error;
        bool complete = false;
    };

    // Makes the descriptor that wakes the output watcher when it is stopped:
    // a new descriptor, or -1 with errno set. Tests replace it.
    using WakeMaker = std::function<int()>;
    // An eventfd.
    static int makeEventWake();

    static std::expected<std::unique_ptr<InvocationResources>, FileError> make(QString directory,
                                                                               WakeMaker makeWake = &makeEventWake);
    ~InvocationResources();

    InvocationResources(const InvocationResources&) = delete;
    InvocationResources& operator=(const InvocationResources&) = delete;

    const QString& directory() const { return directory_; }
    CompletionGroup& completed() { return completed_; }

    // Starts the child on the three pipes; the parent's copies of the child's
    // ends are closed once it runs.
    std::expected<void, FileError> launch(const ChildCommand& command);
    ChildProcess* process() const { return process_.get(); }
    // The write end of the child's standard input, for the input writer; -1 once closed.
    int inputDescriptor() const { return stdin_->writeEnd(); }
    // Closes the input's write end; 0 or the error number.
    int closeInput() { return stdin_->closeWriteEnd(); }

    // Starts both output readers and the thread that drains them as data
    // arrives. When the watcher's wake descriptor or thread cannot be made,
    // both readers close at once (without end of file) and the failure is
    // returned: the invocation then ends as a failed start. cleanup() returns
    // either way.
    [[nodiscard]] std::expected<void, FileError> startReaders();

    void writerStarted();
    // Only the first call counts; it gives back the writer's share of the group.
    void writerFinished(bool confirmed);
    bool inputWasConfirmed() const;

    // Stops both readers for good: bytes that arrive later are not read.
    OutputSnapshot outputSnapshot();
    void closeOutputWriters();
    // Closes everything and removes the working folder. Runs once.
    void cleanup();

private:
    InvocationResources(QString directory, std::unique_ptr<Pipe> in, std::unique_ptr<Pipe> out,
                        std::unique_ptr<Pipe> err, WakeMaker makeWake);
    InvocationPipeReader& outputReader();
    InvocationPipeReader& errorReader();
    void watchReaders();
    void stopWatching();

    QString directory_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<Pipe> stdin_;
    std::unique_ptr<Pipe> stdout_;
    std::unique_ptr<Pipe> stderr_;
    CompletionGroup completed_;

    mutable std::mutex lock_;
    bool writerRunning_ = false;
    bool writerDone_ = false;
    bool writerConfirmed_ = false;

    std::mutex readersLock_;
    std::unique_ptr<InvocationPipeReader> stdoutReader_;
    std::unique_ptr<InvocationPipeReader> stderrReader_;
    WakeMaker makeWake_;
    // Valid exactly while the watcher thread may be running.
    Descriptor wake_;
    std::thread watcher_;
    bool cleanedUp_ = false;
};

} // namespace scrivlet
