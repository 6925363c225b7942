/*
 * Runs one command-line child per request and turns its exit, output and input delivery into a
 * single Result. improvePrompt snapshots its inputs on the main thread and queues a start; the
 * launch queue then ends the previous child, resolves the executable and launches. From there a
 * writer thread feeds standard input while a detached watcher thread polls for the exit and the
 * deadlines, then settles. Paths that end a request meet in finish, where the first caller wins
 * and the waiting coroutine is resumed. Flags and deadlines shared by these threads are guarded by
 * the invocation's lock_, which must not be held when calling finish or stop.
 */
#include "ClaudeCodeService.h"

#include "foundation/AppFolders.h"
#include "foundation/ChildKeeperClient.h"
#include "foundation/Descriptor.h"
#include "foundation/Log.h"
#include "foundation/SerialQueue.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "models/improve/AgentTool.h"
#include "models/settings/AppSettings.h"
#include "InvocationResources.h"
#include "foundation/MainThreadCompletion.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace scrivlet {

namespace {

const QString kCategory = QStringLiteral("ClaudeCodeService");

using Steady = std::chrono::steady_clock;

// The negated test also catches NaN, so zero, negative and NaN all become a zero wait instead of
// an undefined conversion. 0.25 becomes 250 ms in clock ticks.
Steady::duration seconds(double value)
{
    if (!(value > 0)) {
        return Steady::duration::zero();
    }
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(value));
}

bool stillRuns(ChildProcess* child)
{
    return child != nullptr && !child->termination().has_value();
}

} // namespace

// The service's state that its invocations and queued starts outlive the
// service with. The queue is the last member: it is destroyed first and runs
// what is queued while everything else still exists.
struct ClaudeCodeService::Shared {
    Options options;
    Resolver resolver;
    // Guards currentInvocation, which the launch queue sets, the finishing thread clears and
    // cancel() reads from any thread.
    std::mutex invocationLock;
    std::shared_ptr<Invocation> currentInvocation;
    SerialQueue launchQueue{QString::fromLatin1(Log::kSubsystem) + QStringLiteral(".cli.launch")};

    void serializedStart(const std::shared_ptr<Invocation>& invocation,
                         const std::shared_ptr<InvocationCancellationOwner>& owner, const QString& cliPathSnapshot);
    void invocationDidFinish(const Invocation* invocation);
};

// One request's child from launch to settlement. Its lock decides every race
// between the start, the writer, the watcher and cancellation.
class ClaudeCodeService::Invocation : public std::enable_shared_from_this<Invocation> {
public:
    // Moves forward only, and may jump to Finished from each state. It also says who ends the
    // request: in Pending the canceller does so itself, in Preparing the launch queue does, and in
    // Running the watcher does after the child's exit.
    enum class State { Pending, Preparing, Running, Finished };

    Invocation(QByteArray prompt, Options options, MainThreadCompletion<Result> continuation,
               std::function<void(const Invocation*)> onFinished)
        : prompt_(std::move(prompt)),
          options_(std::move(options)),
          continuation_(std::move(continuation)),
          onFinished_(std::move(onFinished))
    {
    }

    ~Invocation()
    {
        if (writer_.joinable()) {
            writer_.join();
        }
    }

    void cancel();
    bool beginPreparation();
    void launch(const QString& cliPath);
    // Passes no resources, so finish has nothing to clean up; use it only while no
    // InvocationResources exist for the request.
    void finishWithoutLaunching(Error error) { finish(std::unexpected(std::move(error)), nullptr); }
    // Waits until the invocation has finished, at most `bound`.
    bool waitFinished(Steady::duration bound);

private:
    using Candidate = std::expected<QString, Error>;

    void deliverInput(InvocationResources& resources);
    int writeAll(const QByteArray& bytes, int descriptor);
    bool shouldStopWriting();
    void watch(std::shared_ptr<InvocationResources> resources, int wake);
    void timeoutReached();
    void stop(const std::shared_ptr<InvocationResources>& resources);
    void wakeWatcher();
    void settle(std::shared_ptr<InvocationResources> resources);
    void finish(Candidate candidate, std::shared_ptr<InvocationResources> resources);

    const QByteArray prompt_;
    const Options options_;
    const MainThreadCompletion<Result> continuation_;
    const std::function<void(const Invocation*)> onFinished_;

    std::mutex lock_;
    State state_ = State::Pending;
    // The child's resources while it is being started or runs.
    std::shared_ptr<InvocationResources> process_;
    bool wasCancelled_ = false;
    bool didTimeout_ = false;
    std::optional<Steady::time_point> timeoutAt_;
    // Set by the first stop and cleared when the kill falls due or the invocation finishes; absent
    // means no SIGKILL is pending.
    std::optional<Steady::time_point> killAt_;
    // Owns the eventfd whose raw number the watcher polls. It is closed in finish, which for a
    // running child is reached from the watcher itself, so the number stays valid while it is
    // polled.
    Descriptor wake_;
    std::thread writer_;

    // Kept apart from lock_ because exited_ means more than Finished: it turns true only after the
    // writer is joined and the resources are cleaned up, which is what a successor has to wait
    // for.
    std::mutex exitedLock_;
    std::condition_variable exitedSignal_;
    bool exited_ = false;
};

// Ties the calling operation's cancellation to the invocation once the start
// admits it; a cancel that came first cancels it as it attaches.
class ClaudeCodeService::InvocationCancellationOwner final : public QuirnCancellableInvocation {
public:
    bool isCancelled()
    {
        std::lock_guard lock(lock_);
        return cancelled_;
    }

    void cancel() override
    {
        // The flag is set and the pointer read in one critical section, and attach does the
        // reverse in one, so whichever comes second sees the other and no cancel is lost. The
        // invocation is called outside the lock because its cancel can run completion callbacks.
        std::shared_ptr<Invocation> invocation;
        {
            std::lock_guard lock(lock_);
            cancelled_ = true;
            invocation = invocation_;
        }
        if (invocation) {
            invocation->cancel();
        }
    }

    void attach(const std::shared_ptr<Invocation>& invocation)
    {
        bool cancelled;
        {
            std::lock_guard lock(lock_);
            invocation_ = invocation;
            cancelled = cancelled_;
        }
        if (cancelled) {
            invocation->cancel();
        }
    }

private:
    std::mutex lock_;
    bool cancelled_ = false;
    std::shared_ptr<Invocation> invocation_;
};

// ClaudeCodeService

ClaudeCodeService::ClaudeCodeService(SettingsStore* settingsStore, Options options, Resolver resolver)
    : settingsStore_(settingsStore), shared_(std::make_shared<Shared>())
{
    // Filling in closeInput here lets deliverInput call it without a check; the other hooks stay
    // optional and are tested at each use.
    shared_->options = std::move(options);
    if (!shared_->options.closeInput) {
        shared_->options.closeInput = [](InvocationResources& resources) { return resources.closeInput(); };
    }
    shared_->resolver = resolver ? std::move(resolver) : Resolver([](const QString& configuredPath) {
        return AppSettings::resolveClaudeExecutable(configuredPath, ClaudeExecutableDiscoveryOptions::production());
    });
}

ClaudeCodeService::~ClaudeCodeService() = default;

// The separator and heading are added whatever the two texts hold, so an empty prompt still yields
// the instruction followed by the heading.
QString ClaudeCodeService::composeInput(const QString& instructionText, const QString& userPrompt)
{
    return instructionText + QStringLiteral("\n\n---\n\nUser prompt to improve:\n\n") + userPrompt;
}

// The parameters are taken by value because the coroutine suspends, and references to the caller's
// strings could dangle by the time it resumes.
QCoro::Task<ClaudeCodeService::Result> ClaudeCodeService::improvePrompt(
    QString userPrompt, ImprovementInstruction instruction, std::optional<QString> configuredCLIPath,
    std::shared_ptr<QuirnCancellationOwner> cancellation)
{
    requireMainThread();
    const QByteArray input = composeInput(instruction.instructionText, userPrompt).toUtf8();
    QString snapshot;
    // A path that is present wins even when it is empty; the store is asked only when the path is
    // absent. Reading it before the first suspension keeps later settings changes from affecting a
    // request already under way.
    if (configuredCLIPath) {
        snapshot = *configuredCLIPath;
    } else if (settingsStore_) {
        snapshot = settingsStore_->settings().claudeCodeCLIPath;
    }
    if (!cancellation) {
        cancellation = std::make_shared<QuirnCancellationOwner>();
    }
    auto owner = std::make_shared<InvocationCancellationOwner>();
    // The calling operation's cancel reaches the request through its owner.
    cancellation->attach(owner);

    if (!cancellation->checkCancellation()) {
        co_return std::unexpected(Error(CancellationError{}));
    }
    // The service may be destroyed while the hook is awaited, so only locals are used after it and
    // the state is reached through this weak pointer. A service that is gone ends the request as
    // cancelled.
    std::weak_ptr<Shared> weak = shared_;
    if (shared_->options.beforeRegistration) {
        QCoro::Task<void> hook = shared_->options.beforeRegistration();
        co_await hook;
    }
    std::shared_ptr<Shared> shared = weak.lock();
    if (!cancellation->checkCancellation() || !shared) {
        co_return std::unexpected(Error(CancellationError{}));
    }

    MainThreadCompletion<Result> continuation;
    // The invocation gets a copy of the continuation: finish completes that copy and the co_await
    // below resumes. The callback holds the state weakly, so a running child does not keep it
    // alive.
    auto invocation = std::make_shared<Invocation>(
        input, shared->options, continuation,
        [weak](const Invocation* finished) {
            if (const auto service = weak.lock()) {
                service->invocationDidFinish(finished);
            }
        });
    // A cancel that arrived before queueing never reaches the launch queue. Nothing is attached to
    // the owner yet, so the invocation is cancelled directly; being Pending it finishes at once,
    // and the await below still gets its result.
    if (owner->isCancelled()) {
        owner->cancel();
        invocation->cancel();
    } else {
        // A raw pointer is enough because the queue belongs to Shared and drains before the other
        // members go. A strong pointer in the job would make the queue keep its own owner alive.
        Shared* raw = shared.get();
        shared->launchQueue.async(
            [raw, invocation, owner, snapshot] { raw->serializedStart(invocation, owner, snapshot); });
        if (shared->options.onQueued) {
            shared->options.onQueued();
        }
    }
    // Dropped before suspending, or the waiting coroutine would keep the state alive past the
    // service and its destructor would no longer drain the queue.
    shared.reset();
    Result result = co_await continuation;
    co_return result;
}

void ClaudeCodeService::cancel()
{
    // The pointer is copied out and the lock released first: cancelling a Pending invocation
    // finishes it on this thread, and that calls invocationDidFinish, which takes the same
    // non-recursive lock.
    std::shared_ptr<Invocation> invocation;
    {
        std::lock_guard lock(shared_->invocationLock);
        invocation = shared_->currentInvocation;
    }
    if (invocation) {
        invocation->cancel();
    }
}

void ClaudeCodeService::Shared::serializedStart(const std::shared_ptr<Invocation>& invocation,
                                                const std::shared_ptr<InvocationCancellationOwner>& owner,
                                                const QString& cliPathSnapshot)
{
    if (owner->isCancelled()) {
        invocation->cancel();
        return;
    }
    std::shared_ptr<Invocation> prior;
    {
        std::lock_guard lock(invocationLock);
        prior = currentInvocation;
    }
    // The wait blocks the serial queue, so later starts wait too. With the defaults SIGKILL
    // follows SIGTERM after 2 s, leaving about 5 of the 7 s for exit, settlement and cleanup. On
    // refusal the prior stays registered, so the next start waits for it again.
    if (prior) {
        prior->cancel();
        if (!prior->waitFinished(seconds(options.priorExitInterval))) {
            Log(kCategory).error(QStringLiteral("Prior invocation did not exit within 7s; refusing to launch"));
            // Cancelling first settles the request as cancelled, and the finish below then does
            // nothing because the state is already Finished.
            if (owner->isCancelled()) {
                invocation->cancel();
            }
            // Not the 60-second time-out sentence: the previous child is still ending.
            invocation->finishWithoutLaunching(ScrivletError::improvementFailure(
                QStringLiteral("The previous Claude Code request is still finishing. Wait a moment before "
                               "starting another.")));
            return;
        }
    }
    // Asked again because the wait above can last seconds.
    if (owner->isCancelled()) {
        invocation->cancel();
        return;
    }
    {
        // Registered before attaching and preparing, so that cancel() on the service can reach the
        // invocation from here on.
        std::lock_guard lock(invocationLock);
        currentInvocation = invocation;
    }
    owner->attach(invocation);
    // False means a cancel got in first, and that cancel also finishes the invocation, so there is
    // nothing left to settle here.
    if (!invocation->beginPreparation()) {
        return;
    }
    const ClaudeExecutableResolution resolution = resolver(cliPathSnapshot);
    if (!resolution.executableReference()) {
        invocation->finishWithoutLaunching(ScrivletError::cliNotFound());
        return;
    }
    invocation->launch(resolution.executableReference()->path);
}

void ClaudeCodeService::Shared::invocationDidFinish(const Invocation* invocation)
{
    std::lock_guard lock(invocationLock);
    // Only the registered invocation clears the slot. If A finishes late, after B was registered,
    // the pointers differ and B stays reachable for cancel().
    if (currentInvocation.get() == invocation) {
        currentInvocation.reset();
    }
}

// Invocation

void ClaudeCodeService::Invocation::cancel()
{
    State state;
    std::shared_ptr<InvocationResources> process;
    {
        std::lock_guard lock(lock_);
        if (state_ == State::Finished || wasCancelled_) {
            return;
        }
        // The flag is set in the same critical section that reads the state, so beginPreparation
        // cannot move a cancelled Pending request on. A second cancel returns above and sends no
        // further signal.
        wasCancelled_ = true;
        state = state_;
        process = process_;
    }
    if (state == State::Pending) {
        finishWithoutLaunching(CancellationError{});
    } else if (process) {
        stop(process);
    }
    // Preparing without a child: the launch sees the flag under the lock.
}

// The only way from Pending to Preparing. It fails once a cancel has set its flag, even if that
// cancel has not finished the request yet.
bool ClaudeCodeService::Invocation::beginPreparation()
{
    std::lock_guard lock(lock_);
    if (state_ != State::Pending || wasCancelled_) {
        return false;
    }
    state_ = State::Preparing;
    return true;
}

// The predicate covers an invocation that finished before the call as well as spurious wake-ups;
// false means the bound ran out first.
bool ClaudeCodeService::Invocation::waitFinished(Steady::duration bound)
{
    std::unique_lock lock(exitedLock_);
    return exitedSignal_.wait_for(lock, bound, [this] { return exited_; });
}

// Runs on the launch queue in the Preparing state. Each failure up to the start of the watcher
// must call finish here, since no other thread would end the request.
void ClaudeCodeService::Invocation::launch(const QString& cliPath)
{
    bool stopped;
    {
        std::lock_guard lock(lock_);
        stopped = wasCancelled_ || state_ == State::Finished;
    }
    if (stopped) {
        finishWithoutLaunching(CancellationError{});
        return;
    }
    // Created exclusively and private, under a fresh name.
    const QString directory =
        appfolders::temporaryBase() + QStringLiteral("/Scrivlet-") + Uuid::generate().upperText();
    if (::mkdir(QFile::encodeName(directory).constData(), 0700) != 0) {
        finishWithoutLaunching(
            ScrivletError::cliError(-1, QStringLiteral("Unable to prepare the CLI working directory.")));
        return;
    }
    if (options_.onDirectory) {
        options_.onDirectory(directory);
    }
    auto made = InvocationResources::make(directory);
    if (!made) {
        // No resources exist to own the folder and finish receives none, so it is removed by hand.
        [[maybe_unused]] const auto removed = appfolders::removeTree(directory);
        finishWithoutLaunching(ScrivletError::cliNotFound());
        return;
    }
    std::shared_ptr<InvocationResources> resources = std::move(*made);

    ChildCommand command;
    command.executable = cliPath;
    command.arguments = {QStringLiteral("--print"), QStringLiteral("--output-format"), QStringLiteral("text")};
    command.environment = options_.environment ? *options_.environment : agentToolEnvironment();
    command.workingDirectory = directory;

    // Readers that cannot be watched, or a watcher that cannot be woken, make
    // a child whose end nobody would see: a failed start.
    bool prepared = resources->startReaders().has_value();
    // Non-blocking, so draining it can never hang the watcher, and close-on-exec, so the child
    // does not inherit it.
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    prepared = prepared && wake.valid();

    if (options_.beforeLaunch) {
        options_.beforeLaunch();
    }

    // Held from this check until process_ and Running are set. A cancel therefore comes either
    // before, and is seen here, or after, and finds the child to stop. Each early return unlocks
    // first because finish takes the same lock.
    std::unique_lock lock(lock_);
    if (wasCancelled_ || state_ != State::Preparing) {
        lock.unlock();
        finish(std::unexpected(Error(CancellationError{})), resources);
        return;
    }
    // When preparation failed no child is started; the empty FileError leads into the same failure
    // branch as a failed launch.
    const std::expected<void, FileError> launched =
        prepared ? resources->launch(command) : std::expected<void, FileError>(std::unexpected(FileError{}));
    if (!launched) {
        lock.unlock();
        const std::optional<QString> keeper = childkeeper::failureNotice(launched.error());
        finish(std::unexpected(Error(keeper ? ScrivletError::improvementFailure(*keeper)
                                            : ScrivletError::cliNotFound())),
               resources);
        return;
    }
    process_ = resources;
    state_ = State::Running;
    // Marked before the watcher exists, so a child that exits at once is still settled with its
    // writer taken into account.
    resources->writerStarted();
    // The time-out counts from the child's start; time spent in the launch queue or resolving the
    // executable does not use it up.
    timeoutAt_ = Steady::now() + seconds(options_.timeoutInterval);
    const int wakeDescriptor = wake.get();
    wake_ = std::move(wake);
    try {
        // The termination handler: it also fires the time-out and the kill.
        std::thread(&Invocation::watch, shared_from_this(), resources, wakeDescriptor).detach();
    } catch (const std::system_error&) {
        // Nobody would see this child end: stop it at once.
        didTimeout_ = false;
        // With process_ cleared before the lock is released, a cancel arriving now only sets its
        // flag and does not signal a child that is being reaped. The flag still makes finish
        // report a cancellation.
        process_.reset();
        lock.unlock();
        resources->process()->reap();
        resources->writerFinished(false);
        finish(std::unexpected(Error(ScrivletError::cliNotFound())), resources);
        return;
    }
    lock.unlock();

    // The parent's own write ends must be closed, or the readers would not see end of file when
    // the child exits.
    resources->closeOutputWriters();
    try {
        // A prompt larger than the pipe's capacity would block until the child reads, so it gets
        // its own thread and the launch queue stays free. The captures keep the invocation and the
        // descriptor's owner alive meanwhile.
        writer_ = std::thread([self = shared_from_this(), resources] { self->deliverInput(*resources); });
    } catch (const std::system_error&) {
        // Without a writer the child gets end of file at once. The unconfirmed input turns even an
        // exit code of 0 into a delivery failure in settle.
        resources->closeInput();
        resources->writerFinished(false);
    }
}

void ClaudeCodeService::Invocation::deliverInput(InvocationResources& resources)
{
    const int descriptor = resources.inputDescriptor();
    const int written = options_.writeInput ? options_.writeInput(descriptor, prompt_) : writeAll(prompt_, descriptor);
    bool confirmed = false;
    if (written == 0) {
        const int closed = options_.closeInput(resources);
        // The bytes are all in the pipe; a reader that went away or an end
        // already closed does not undo that.
        confirmed = closed == 0 || closed == EPIPE || closed == EBADF;
        if (closed != 0) {
            resources.closeInput();
        }
    } else {
        // After a partial write the end is still closed, so the child can finish reading, but the
        // input stays unconfirmed.
        resources.closeInput();
    }
    resources.writerFinished(confirmed);
}

int ClaudeCodeService::Invocation::writeAll(const QByteArray& bytes, int descriptor)
{
    // SIGPIPE is ignored process-wide, so a reader that went away is EPIPE.
    const int flags = ::fcntl(descriptor, F_GETFL);
    // On a non-blocking descriptor a full pipe gives EAGAIN instead of hanging in write, so the
    // loop can notice a cancel or time-out.
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    // A backstop covering the whole life of the child: 60 + 2 + 10 = 72 s with the defaults.
    const auto deadline = Steady::now() + seconds(options_.timeoutInterval) +
                          seconds(options_.terminationGrace) + seconds(options_.settlementInterval);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (shouldStopWriting() || Steady::now() >= deadline) {
            return ETIMEDOUT;
        }
        const ssize_t count = ::write(descriptor, bytes.constData() + offset, size_t(bytes.size() - offset));
        // A write may take only part of the data. If 65536 of 100000 bytes are accepted, the next
        // call offers the remaining 34464.
        if (count > 0) {
            offset += count;
            continue;
        }
        if (count == 0) {
            return EIO;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return errno;
        }
        pollfd writable{descriptor, POLLOUT, 0};
        // At most 100 ms pass before the stop conditions are checked again, which bounds how long
        // finish waits when joining the writer.
        if (::poll(&writable, 1, 100) < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool ClaudeCodeService::Invocation::shouldStopWriting()
{
    std::lock_guard lock(lock_);
    return wasCancelled_ || didTimeout_ || state_ == State::Finished;
}

void ClaudeCodeService::Invocation::watch(std::shared_ptr<InvocationResources> resources, int wake)
{
    ChildProcess* child = resources->process();
    for (;;) {
        std::optional<Steady::time_point> due;
        {
            std::lock_guard lock(lock_);
            // The earlier deadline wins: a child started at 0 s and cancelled at 10 s has its
            // time-out at 60 and its kill at 12, so 12 is used. Once the time-out has fired it
            // must be left out, or the past deadline would make poll return at once, over and
            // over.
            if (state_ == State::Running && !didTimeout_) {
                due = timeoutAt_;
            }
            if (killAt_ && (!due || *killAt_ < *due)) {
                due = killAt_;
            }
        }
        int timeout = -1;
        if (due) {
            // Rounded up, so a remainder of 0.4 ms waits 1 ms instead of spinning on 0. A past
            // deadline becomes 0, and 90 s is cut to 60000 ms, after which the loop computes the
            // rest. With no deadline the timeout stays -1 and only a descriptor ends the wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Steady::now()).count();
            timeout = int(std::clamp<std::int64_t>(left, 0, 60'000));
        }
        pollfd fds[] = {{child->exitDescriptor(), POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            // Cannot watch any more: the only safe end is to wait for the exit.
            child->waitForExit(std::nullopt);
            break;
        }
        // The exit is looked at before the deadlines, so a child that ended just as its time ran
        // out is not marked as timed out.
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents != 0) {
            // Reading resets the eventfd's counter; left unread it would keep poll returning
            // immediately.
            std::uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(wake, &count, sizeof count);
        }
        const auto now = Steady::now();
        bool timeoutDue = false;
        bool killDue = false;
        {
            // Only decided under the lock and carried out after it, because timeoutReached and
            // stop take the lock themselves.
            std::lock_guard lock(lock_);
            timeoutDue = state_ == State::Running && !didTimeout_ && timeoutAt_ && now >= *timeoutAt_;
            if (killAt_ && now >= *killAt_) {
                killAt_.reset();
                killDue = state_ != State::Finished && process_ == resources;
            }
        }
        if (timeoutDue) {
            timeoutReached();
        }
        if (killDue && stillRuns(child)) {
            child->signalGroup(SIGKILL);
        }
    }
    // Asked now: a keeper gone without its last word left processes that may
    // hold the output open, and they are ended at once, not after the
    // settlement.
    child->termination();
    settle(std::move(resources));
}

void ClaudeCodeService::Invocation::timeoutReached()
{
    std::shared_ptr<InvocationResources> process;
    {
        std::lock_guard lock(lock_);
        // Checked again because the lock was released since the watcher decided; a child that has
        // ended meanwhile keeps its own result.
        if (state_ != State::Running || !process_ || !stillRuns(process_->process())) {
            return;
        }
        didTimeout_ = true;
        process = process_;
    }
    stop(process);
}

void ClaudeCodeService::Invocation::stop(const std::shared_ptr<InvocationResources>& resources)
{
    ChildProcess* child = resources->process();
    if (!stillRuns(child)) {
        return;
    }
    child->signalGroup(SIGTERM);
    {
        std::lock_guard lock(lock_);
        // An earlier kill deadline is kept, so repeated stops cannot postpone it: a time-out at 60
        // s arms 62, and a cancel at 61 sends another SIGTERM but leaves 62 in place.
        if (state_ == State::Finished || killAt_) {
            return;
        }
        killAt_ = Steady::now() + seconds(options_.terminationGrace);
    }
    // The watcher may be asleep until the much later time-out; the wake makes it recompute its
    // wait with the new kill deadline.
    wakeWatcher();
}

void ClaudeCodeService::Invocation::wakeWatcher()
{
    // The lock keeps finish from closing the descriptor between the check and the write.
    std::lock_guard lock(lock_);
    if (wake_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
}

void ClaudeCodeService::Invocation::settle(std::shared_ptr<InvocationResources> resources)
{
    // The exit alone is not the end: output may still be in the pipes and the writer may still be
    // busy. The wait is bounded because another process could hold a pipe open.
    resources->completed().waitUntil(Steady::now() + seconds(options_.settlementInterval));
    const InvocationResources::OutputSnapshot snapshot = resources->outputSnapshot();
    const ChildTermination termination = resources->process()->reap();
    // Output that is not valid UTF-8 becomes an empty string, so a child that exits with 0 after
    // writing such bytes is reported as emptyOutput.
    const QString output = text::decodeUtf8Strictly(snapshot.output).value_or(QString());
    const QString error = text::decodeUtf8Strictly(snapshot.error).value_or(QString());

    Candidate candidate;
    // The order decides which failure is reported. The exit status comes before the input check
    // because a child that fails early often leaves its input unread, and its own error text says
    // more than the failed delivery.
    if (const std::optional<QString> keeper = childkeeper::failureNotice(termination)) {
        candidate = std::unexpected(Error(ScrivletError::improvementFailure(*keeper)));
    } else if (termination.code != 0 || termination.kind != ChildTermination::Kind::Exited) {
        candidate = std::unexpected(Error(categorizeAgentToolError(termination.code, error, output)));
    } else if (!resources->inputWasConfirmed()) {
        candidate = std::unexpected(Error(
            ScrivletError::cliError(-1, QStringLiteral("The complete prompt could not be delivered to the CLI."))));
    } else if (!snapshot.complete) {
        candidate = std::unexpected(
            Error(ScrivletError::cliError(-1, QStringLiteral("The complete CLI output could not be read."))));
    } else if (const QString trimmed = text::trimmed(output); trimmed.isEmpty()) {
        candidate = std::unexpected(Error(ScrivletError::emptyOutput()));
    } else {
        candidate = trimmed;
    }
    finish(std::move(candidate), std::move(resources));
}

void ClaudeCodeService::Invocation::finish(Candidate candidate, std::shared_ptr<InvocationResources> resources)
{
    Candidate result;
    {
        std::lock_guard lock(lock_);
        if (state_ == State::Finished) {
            return;
        }
        // Cancellation outranks the time-out, and both outrank the candidate. A child killed after
        // its time-out yields an exit failure as candidate, yet the caller gets timeout; even
        // complete output is dropped if a cancel came first.
        if (wasCancelled_) {
            result = std::unexpected(Error(CancellationError{}));
        } else if (didTimeout_) {
            result = std::unexpected(Error(ScrivletError::timeout()));
        } else {
            result = std::move(candidate);
        }
        state_ = State::Finished;
        timeoutAt_.reset();
        killAt_.reset();
        process_.reset();
        wake_.reset();
    }
    // The writer sees the finish within one poll step; it must be gone
    // before its descriptor is closed.
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) {
        writer_.join();
    }
    if (resources) {
        resources->cleanup();
        resources.reset();
    }
    // The registration is cleared before exited_ is set, so a successor released from waitFinished
    // does not find this invocation still current.
    if (onFinished_) {
        onFinished_(this);
    }
    if (options_.onFinished) {
        options_.onFinished();
    }
    {
        std::lock_guard lock(exitedLock_);
        exited_ = true;
    }
    exitedSignal_.notify_all();
    // Completed last, so the caller resumes only after the cleanup, the deregistration and the
    // onFinished hook are done.
    continuation_.complete(std::move(result));
}

} // namespace scrivlet
