#include "QuirnInvocation.h"

#include "foundation/AppFolders.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "models/runtime/QuirnGenerationReply.h"
#include "models/settings/AppSettings.h"
#include "models/improve/AgentTool.h"

#include <cerrno>
#include <cmath>

namespace scrivlet {

namespace {

const Log& invocationLog()
{
    static const Log instance(QStringLiteral("QuirnGeneration"));
    return instance;
}

std::unexpected<GenerationError> invocationFailure(GenerationError error)
{
    return std::unexpected(std::move(error));
}

} // namespace

QuirnInvocation::QuirnInvocation(QuirnGenerationRequest request, QByteArray body, ExecutableReference executable,
                                 std::optional<ImprovementProjectReference> project,
                                 QuirnGenerationServiceOptions options, std::optional<QuirnLaunchDescriptor> launch,
                                 std::optional<ImprovementManagedRepository> repository)
    : request_(std::move(request)),
      body_(std::move(body)),
      executable_(std::move(executable)),
      project_(std::move(project)),
      options_(std::move(options)),
      launch_(std::move(launch)),
      repository_(std::move(repository))
{
}

void QuirnInvocation::cancel()
{
    // The supervising loop wakes on the token and signals the child's group
    // only while the child runs; before the launch nothing is started.
    cancelToken_.cancel();
}

bool QuirnInvocation::cleanupUncertain() const
{
    std::lock_guard lock(lock_);
    return cleanupUncertain_;
}

QString QuirnInvocation::workingDirectory() const
{
    std::lock_guard lock(lock_);
    return workingDirectory_;
}

Environment QuirnInvocation::childEnvironment() const
{
    if (options_.environment) {
        return *options_.environment;
    }
    // The bundled runtime gets its own minimal environment; an external one
    // the environment of every agent tool.
    if (launch_ && launch_->consumerConfigDirectory) {
        return QuirnLaunchDescriptor::bundledEnvironment();
    }
    return agentToolEnvironment();
}

std::optional<GenerationError> QuirnInvocation::checkBeforeLaunch() const
{
    // The executable must be the very file the caller chose, and still runnable.
    if (AppSettings::executableIdentity(executable_.path) != executable_ ||
        !AppSettings::normalizedExecutablePath(executable_.path)) {
        return QuirnProtocolError::invalidRequest();
    }
    if (launch_ && !launch_->isCurrent()) {
        return QuirnProtocolError::invalidRequest();
    }
    if (project_ && !project_->isCurrent()) {
        return QuirnProtocolError::invalidRequest();
    }
    if (repository_ && !repository_->isCurrent()) {
        return QuirnSetupError::ManagedRepositoryUnsafe;
    }
    return std::nullopt;
}

void QuirnInvocation::removeWorkingDirectory()
{
    const QString folder = workingDirectory();
    if (folder.isEmpty()) {
        return;
    }
    if (const auto removed = appfolders::removeTree(folder); !removed) {
        // Never changes the outcome: the run itself is over either way.
        invocationLog().error(QStringLiteral("Could not remove owned generation working directory"));
    }
}

QuirnInvocation::Result QuirnInvocation::run()
{
    if (cancelToken_.isCancelled()) {
        return invocationFailure(CancellationError{});
    }
    const std::optional<std::int64_t> timeout = request_.timeoutMilliseconds();
    if (!timeout) {
        return invocationFailure(QuirnProtocolError::invalidRequest());
    }

    const auto folder = appfolders::makePrivateTemporaryFolder(QStringLiteral("scrivlet-quirn-"));
    if (!folder) {
        invocationLog().error(QStringLiteral("Could not create the generation working directory: %1 %2")
                        .arg(folder.error().operation, folder.error().name()));
        return invocationFailure(UnexpectedGenerationError{});
    }
    {
        std::lock_guard lock(lock_);
        workingDirectory_ = *folder;
    }
    // Every way out from here removes the folder.
    struct FolderRemoval {
        QuirnInvocation* invocation;
        ~FolderRemoval() { invocation->removeWorkingDirectory(); }
    } removal{this};

    const QStringList words{QStringLiteral("generate"), QStringLiteral("--request-json"), QStringLiteral("-")};
    ChildCommand command = launch_ ? launch_->childCommand(words, childEnvironment(), *folder)
                                   : ChildCommand{executable_.path, words, childEnvironment(), *folder};
    // The very file checked before the launch.
    command.executable = executable_.path;

    if (auto refused = checkBeforeLaunch()) {
        return invocationFailure(std::move(*refused));
    }

    ChildRunOptions options;
    options.input = body_;
    options.inputTimeout = kInputTimeout;
    options.outputLimit = QuirnPipeReader::kGenerationOutputLimit;
    options.errorLimit = QuirnPipeReader::kErrorLimit;
    options.timeout = std::chrono::milliseconds(*timeout);
    options.terminationGrace = durationFromSeconds(options_.cancellationGrace);
    options.drainInterval = durationFromSeconds(options_.drainInterval);
    options.stopOnOutputOverflow = true;
    options.cancel = cancelToken_;

    const ChildRun run = runChild(command, options);
    // As the loop last saw it, or later: a cancel that came after the child
    // exited sends nothing but still decides the outcome.
    const bool cancelled = cancelToken_.isCancelled();
    if (!run.started()) {
        if (run.startError->code == ECANCELED && cancelled) {
            return invocationFailure(CancellationError{});
        }
        invocationLog().error(QStringLiteral("Could not start the generation child: %1 %2")
                        .arg(run.startError->operation, run.startError->name()));
        if (const auto keeper = keeperFailure(*run.startError)) {
            return invocationFailure(*keeper);
        }
        return invocationFailure(UnexpectedGenerationError{});
    }
    return finish(run, cancelled);
}

QuirnInvocation::Result QuirnInvocation::finish(const ChildRun& run, bool cancelled)
{
    const auto markUncertain = [this] {
        std::lock_guard lock(lock_);
        cleanupUncertain_ = true;
    };
    const ChildTermination termination = run.termination.value_or(ChildTermination{});
    // A child that needed SIGKILL may have left work behind; so may a schema 2
    // or 3 child (which works in a project) that died of any signal, its
    // keeper's SIGKILL included.
    if (run.killSent || (request_.schemaVersion() != 1 && termination.kind != ChildTermination::Kind::Exited)) {
        markUncertain();
    }

    // The drain time ran out, or a pipe failed before its end: a pipe still
    // open means something of the child may still be running.
    if (!run.outputComplete()) {
        markUncertain();
        return invocationFailure(QuirnProtocolError::cleanupUnconfirmed());
    }
    if (run.drainExpired) {
        // Only the writer was left.
        if (cleanupUncertain()) {
            return invocationFailure(QuirnProtocolError::cleanupUnconfirmed());
        }
        if (cancelled) {
            return invocationFailure(CancellationError{});
        }
        return invocationFailure(QuirnProtocolError::invalidResponse());
    }

    if (cleanupUncertain()) {
        return invocationFailure(QuirnProtocolError::cleanupUnconfirmed());
    }
    if (const auto keeper = keeperFailure(termination); keeper && !cancelled && !run.timedOut) {
        return invocationFailure(*keeper);
    }
    auto parsed = QuirnGenerationProtocol::parse(run.output.data, termination.code, request_);
    if (!parsed) {
        const QuirnProtocolError& error = parsed.error();
        if (error.kind() == QuirnProtocolError::Kind::CleanupUnconfirmed ||
            (error.kind() == QuirnProtocolError::Kind::RemoteFailure && error.code() == u"cleanup_unconfirmed")) {
            markUncertain();
            return invocationFailure(error);
        }
    }
    if (run.output.overflow || !run.inputDelivered) {
        return invocationFailure(QuirnProtocolError::invalidResponse());
    }
    if (cancelled) {
        return invocationFailure(CancellationError{});
    }
    if (run.timedOut) {
        return invocationFailure(
            ScrivletError::improvementFailure(QStringLiteral("Quirn timed out. Your source was retained.")));
    }
    if (!parsed) {
        return invocationFailure(parsed.error());
    }
    return std::move(*parsed);
}

} // namespace scrivlet
