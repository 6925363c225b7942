/*
 * Carries the input and output of one child process and tears them down in a fixed order. After
 * make(), launch() connects the child to three pipes and startReaders() starts a thread that polls
 * the two output pipes and drains them. The completion group ties the threads together: the input
 * writer holds one share and each reader another, so the group empties only when the input is done
 * and both outputs have closed. cleanup() closes the readers, stops the thread, settles a writer
 * that never started and then removes the folder.
 */
#include "InvocationResources.h"

#include "foundation/AppFolders.h"
#include "foundation/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace scrivlet {

// InvocationPipeReader

InvocationPipeReader::InvocationPipeReader(int descriptor, qsizetype limit, CompletionGroup& group)
    : reader_(descriptor, limit), group_(group)
{
    group_.enter();
}

InvocationPipeReader::~InvocationPipeReader()
{
    finish();
}

bool InvocationPipeReader::start()
{
    std::lock_guard lock(lock_);
    if (closed_) {
        return false;
    }
    // A failed start also gives back the share taken in the constructor, otherwise the group would
    // wait for a stream nobody reads.
    if (!reader_.start()) {
        closed_ = true;
        closeHandle();
        return false;
    }
    return true;
}

void InvocationPipeReader::drain()
{
    std::lock_guard lock(lock_);
    if (closed_) {
        return;
    }
    switch (reader_.drain(kCallBudget)) {
    case PipeReader::Drained::EndOfFile:
    case PipeReader::Drained::Failed:
    case PipeReader::Drained::Closed:
        closed_ = true;
        closeHandle();
        break;
    // The reader stays open. Data left in the pipe after the budget is spent makes the next poll()
    // return at once, so the other stream gets its turn in between.
    case PipeReader::Drained::Progress:
    case PipeReader::Drained::WouldBlock:
        break;
    }
}

InvocationPipeReader::Finished InvocationPipeReader::finish()
{
    std::lock_guard lock(lock_);
    // The old value tells whether this call is the one that closes the reader. A later call, such
    // as the destructor's after a snapshot, must not leave the group a second time.
    const bool wasClosed = std::exchange(closed_, true);
    PipeReader::Snapshot snapshot = reader_.finish();
    if (!wasClosed) {
        closeHandle();
    }
    return Finished{std::move(snapshot.data), snapshot.reachedEndOfFile, snapshot.overflow};
}

bool InvocationPipeReader::isClosed() const
{
    std::lock_guard lock(lock_);
    return closed_;
}

// Callers set `closed_` first and hold the lock, so this runs once.
void InvocationPipeReader::closeHandle()
{
    reader_.finish();
    group_.leave();
}

// InvocationResources

int InvocationResources::makeEventWake()
{
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

std::expected<std::unique_ptr<InvocationResources>, FileError> InvocationResources::make(QString directory,
                                                                                         WakeMaker makeWake)
{
    auto in = Pipe::make();
    auto out = Pipe::make();
    auto err = Pipe::make();
    // When several pipes fail, the first in the order input, output, error gives the reported
    // error.
    if (!in || !out || !err) {
        return std::unexpected(!in ? in.error() : !out ? out.error() : err.error());
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<InvocationResources>(
        new InvocationResources(std::move(directory), std::move(*in), std::move(*out), std::move(*err),
                                std::move(makeWake)));
}

InvocationResources::InvocationResources(QString directory, std::unique_ptr<Pipe> in, std::unique_ptr<Pipe> out,
                                         std::unique_ptr<Pipe> err, WakeMaker makeWake)
    : directory_(std::move(directory)),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)),
      makeWake_(std::move(makeWake))
{
    // The writer's share; each reader enters its own when it is created.
    completed_.enter();
}

InvocationResources::~InvocationResources()
{
    cleanup();
}

std::expected<void, FileError> InvocationResources::launch(const ChildCommand& command)
{
    auto launched = ChildProcess::launch(
        command, ChildProcess::Stdio{stdin_->readEnd(), stdout_->writeEnd(), stderr_->writeEnd()});
    if (!launched) {
        return std::unexpected(launched.error());
    }
    process_ = std::move(*launched);
    // The child has its own copies; ours of its input end would hide a reader that went away.
    stdin_->closeReadEnd();
    return {};
}

InvocationPipeReader& InvocationResources::outputReader()
{
    // The read end can be handed over only once. The lock makes callers on different threads share
    // the one reader instead of each creating their own.
    std::lock_guard lock(readersLock_);
    if (!stdoutReader_) {
        stdoutReader_ = std::make_unique<InvocationPipeReader>(stdout_->releaseReadEnd(), kOutputLimit, completed_);
    }
    return *stdoutReader_;
}

InvocationPipeReader& InvocationResources::errorReader()
{
    std::lock_guard lock(readersLock_);
    if (!stderrReader_) {
        stderrReader_ = std::make_unique<InvocationPipeReader>(stderr_->releaseReadEnd(), kOutputLimit, completed_);
    }
    return *stderrReader_;
}

std::expected<void, FileError> InvocationResources::startReaders()
{
    InvocationPipeReader& output = outputReader();
    InvocationPipeReader& error = errorReader();
    const bool outputOpen = output.start();
    const bool errorOpen = error.start();
    // With both streams closed there is nothing to watch, and a thread that is already joinable
    // means the readers were started before; both count as success.
    if ((!outputOpen && !errorOpen) || watcher_.joinable()) {
        return {};
    }
    // Without its wake descriptor the watcher could never be stopped, and
    // clean-up would wait for it forever.
    const auto failed = [&](int code, const char* operation) {
        output.finish();
        error.finish();
        return std::unexpected(FileError{code, QString::fromLatin1(operation)});
    };
    wake_.reset(makeWake_());
    if (!wake_.valid()) {
        // errno is read here as an argument, before the closing calls inside failed() can change
        // it.
        return failed(errno, "eventfd");
    }
    try {
        watcher_ = std::thread([this] { watchReaders(); });
    } catch (const std::system_error& failure) {
        // No thread exists to use the descriptor, so it goes at once; wake_ is valid only while a
        // watcher may be running.
        wake_.reset();
        return failed(failure.code().value(), "thread");
    }
    return {};
}

// Drains each reader whenever its pipe has data or reaches its end, until both
// have closed or the watcher is stopped.
void InvocationResources::watchReaders()
{
    // startReaders() creates both readers before it starts this thread and they are not replaced
    // afterwards, so the pointers are read without readersLock_.
    InvocationPipeReader* readers[] = {stdoutReader_.get(), stderrReader_.get()};
    for (;;) {
        // The list is rebuilt each round because a reader may have closed. Slot 0 is the wake
        // descriptor, so watched[i] belongs to fds[i + 1]: with only the error stream open, fds
        // holds wake and error, and watched[0] pairs with fds[1].
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
        std::vector<InvocationPipeReader*> watched;
        for (InvocationPipeReader* reader : readers) {
            if (const int fd = reader->descriptor(); fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                watched.push_back(reader);
            }
        }
        if (watched.empty()) {
            return;
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        // Being woken ends the thread even if output is ready as well, since the readers are being
        // shut down by then.
        if (fds[0].revents != 0) {
            return;
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and
            // drain() must run to see the end of file.
            if (fds[i + 1].revents != 0) {
                watched[i]->drain();
            }
        }
    }
}

void InvocationResources::stopWatching()
{
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // The write makes a poll() without time-out return. The descriptor may be closed only
        // after the join, because the watcher polls it until then.
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        watcher_.join();
    }
    wake_.reset();
}

void InvocationResources::writerStarted()
{
    std::lock_guard lock(lock_);
    writerRunning_ = true;
}

void InvocationResources::writerFinished(bool confirmed)
{
    {
        std::lock_guard lock(lock_);
        if (writerDone_) {
            return;
        }
        writerDone_ = true;
        writerConfirmed_ = confirmed;
    }
    // The share is given back after the lock is released and after the result is stored, so a
    // thread that the group lets through can already read inputWasConfirmed().
    completed_.leave();
}

bool InvocationResources::inputWasConfirmed() const
{
    std::lock_guard lock(lock_);
    return writerDone_ && writerConfirmed_;
}

InvocationResources::OutputSnapshot InvocationResources::outputSnapshot()
{
    // A reader that was never created is created here and closed at once, so it enters and leaves
    // the group within this call.
    InvocationPipeReader::Finished output = outputReader().finish();
    InvocationPipeReader::Finished error = errorReader().finish();
    // Output past the limit was not read whole, so it is not complete either.
    const bool complete = output.reachedEndOfFile && error.reachedEndOfFile && !output.overflow;
    return OutputSnapshot{std::move(output.data), std::move(error.data), complete};
}

void InvocationResources::closeOutputWriters()
{
    stdout_->closeWriteEnd();
    stderr_->closeWriteEnd();
}

void InvocationResources::cleanup()
{
    if (std::exchange(cleanedUp_, true)) {
        return;
    }
    // The snapshot is thrown away; it is taken for its effect of closing both readers, which gives
    // back any shares they still hold.
    outputSnapshot();
    stopWatching();
    bool writerRan;
    {
        std::lock_guard lock(lock_);
        writerRan = writerRunning_;
    }
    // Once writerStarted() has run, the write end and the share are left alone here, and
    // writerFinished() has to come from the writer.
    if (!writerRan) {
        // The child never ran: balance the writer's share of the group.
        stdin_->closeWriteEnd();
        writerFinished(false);
    }
    stdin_->closeReadEnd();
    closeOutputWriters();
    // A failed removal is only logged: cleanup() also runs from the destructor and has no caller
    // to report to.
    if (const auto removed = appfolders::removeTree(directory_); !removed) {
        Log(QStringLiteral("ClaudeCodeService"))
            .error(QStringLiteral("Could not remove owned CLI working directory: %1 failed with %2")
                       .arg(removed.error().operation, removed.error().name()));
    }
}

} // namespace scrivlet
