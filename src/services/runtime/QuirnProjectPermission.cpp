/*
 * Grants one agent tool access to a project folder by running the runtime's "allow" command as a
 * supervised child and checking its JSON reply. Enrolment, once approved, captures a launch
 * descriptor, settles the tool and prepares the consumer configuration on a worker thread, and
 * only then awaits the grant. The grant ties an invocation to a cancellation owner and runs it on
 * another thread, because waiting for the child blocks. A reply counts only when the child exited
 * undisturbed and the reply agrees with the request and the exit code. A separate check words a
 * warning for very broad folders.
 */
#include "QuirnProjectPermission.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/Log.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnJSONReader.h"
#include "models/settings/AppSettings.h"
#include "foundation/MainThreadCompletion.h"
#include "QuirnInvocation.h"

#include <cerrno>
#include <memory>

namespace scrivlet {

namespace {

using AllowOutcome = QuirnProjectPermission::AllowOutcome;
using EnrollOutcome = QuirnProjectPermission::EnrollOutcome;

const Log& permissionLog()
{
    // Built on first use; C++ runs this once even when several threads arrive together, and run()
    // logs from a worker thread.
    static const Log instance(QStringLiteral("QuirnProjectPermission"));
    return instance;
}

std::unexpected<QuirnSetupError> refuse()
{
    // The child may have saved the grant before printing a reply that fails a check, so neither
    // success nor failure can be claimed.
    return std::unexpected(QuirnSetupError::OutcomeUnknown);
}

// 1 to 64 of a-z, 0-9 and "_".
bool validErrorCode(const QString& code)
{
    // For example, "cleanup_unconfirmed" passes with 19 characters, while "Not-found" fails at its
    // capital N.
    if (code.isEmpty() || code.size() > 64) {
        return false;
    }
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_')) {
            return false;
        }
    }
    return true;
}

// One "allow" child: a fixed deadline, cancellation, bounded output. Runs
// once, on a worker thread.
class QuirnAllowInvocation final : public QuirnCancellableInvocation {
public:
    QuirnAllowInvocation(QuirnLaunchDescriptor launch, ImprovementProjectReference project, QString cli,
                         std::optional<Environment> environment, std::optional<ImprovementManagedRepository> repository,
                         std::optional<AgentExecutableSnapshot> nativeExecutable)
        : launch_(std::move(launch)),
          project_(std::move(project)),
          cli_(std::move(cli)),
          environment_(std::move(environment)),
          repository_(std::move(repository)),
          nativeExecutable_(std::move(nativeExecutable))
    {
    }

    // Works through the token that run() hands to the child's supervision and reads again
    // afterwards, so it needs no lock and may come before the launch.
    void cancel() override { cancelToken_.cancel(); }

    // Blocks its thread until the child is over. Failures before the launch name their cause;
    // after it, the way the child ended is judged before a byte of its reply is parsed.
    AllowOutcome run()
    {
        using Failure = AllowOutcome::error_type;
        if (!launch_.consumerConfigDirectory || !AgentFamilies::fromRawValue(cli_) || !project_.isCurrent() ||
            !launch_.isCurrent()) {
            return std::unexpected(Failure(QuirnSetupError::OutcomeUnknown));
        }
        // The child works in "/", so it finds the project through the path argument and not
        // through its working folder.
        const ChildCommand command = launch_.childCommand(
            {QStringLiteral("allow"), project_.path, QStringLiteral("--cli"), cli_, QStringLiteral("--yes"),
             QStringLiteral("--json")},
            environment_ ? *environment_ : QuirnLaunchDescriptor::bundledEnvironment(), QStringLiteral("/"));
        // This and the next check come right before the launch, to keep short the time in which
        // the repository or the tool could change unnoticed.
        if (repository_ && !repository_->isCurrent()) {
            return std::unexpected(Failure(QuirnSetupError::ManagedRepositoryUnsafe));
        }
        if (nativeExecutable_ && !nativeExecutable_->isCurrent()) {
            return std::unexpected(Failure(QuirnSetupError::NativeMissing));
        }

        ChildRunOptions options;  // no input: standard input is the null device
        options.outputLimit = QuirnPipeReader::kHelperOutputLimit;
        options.errorLimit = QuirnPipeReader::kErrorLimit;
        options.timeout = QuirnProjectPermission::kDeadline;
        options.terminationGrace = QuirnProjectPermission::kTerminationGrace;
        options.drainInterval = QuirnProjectPermission::kDrainInterval;
        // A child that writes too much is stopped early instead of running on to the deadline; the
        // overflow flag then rules its reply out below.
        options.stopOnOutputOverflow = true;
        options.cancel = cancelToken_;
        const ChildRun run = runChild(command, options);
        // Read after the run, so a cancel that arrives just as the child exits still counts, even
        // if the grant was already saved.
        const bool cancelled = cancelToken_.isCancelled();

        if (!run.started()) {
            // Only here is a cancel reported as a plain cancellation, since no child started. Once
            // one has, a cancel gives OutcomeUnknown, because the grant may already be saved.
            if (run.startError->code == ECANCELED && cancelled) {
                return std::unexpected(Failure(CancellationError{}));
            }
            permissionLog().error(QStringLiteral("Could not start the project grant child: %1 %2")
                            .arg(run.startError->operation, run.startError->name()));
            // Nothing was started, so the grant's outcome is known; a keeper
            // that stopped before its report may have started it.
            if (*run.startError == childkeeper::missingError()) {
                return std::unexpected(Failure(QuirnSetupError::KeeperMissing));
            }
            return std::unexpected(Failure(QuirnSetupError::OutcomeUnknown));
        }
        // A pipe still open past the drain time (or one that failed before
        // its end): something of the child may still be running.
        if (!run.outputComplete() || run.drainExpired) {
            // Decided before the cancel and exit checks, so a cancelled child that leaves a pipe
            // open is reported as unconfirmed clean-up, the more serious finding.
            return std::unexpected(Failure(QuirnSetupError::CleanupUnconfirmed));
        }
        // Stopped, cancelled, flooded or killed: whatever it printed is not
        // an outcome we can trust.
        if (run.terminateSent || run.killSent || cancelled || run.output.overflow ||
            run.termination->kind != ChildTermination::Kind::Exited) {
            return std::unexpected(Failure(QuirnSetupError::OutcomeUnknown));
        }
        // Only a child that exited gets this far, so the code is an exit status and not a signal
        // number, and can be held against the reply's status.
        auto parsed = QuirnAllowResult::parse(run.output.data, run.termination->code, cli_, project_);
        if (!parsed) {
            return std::unexpected(Failure(parsed.error()));
        }
        return std::move(*parsed);
    }

private:
    // These are fixed before the worker thread starts, so it reads them without a lock; the token
    // is the one member that changes during a run.
    const QuirnLaunchDescriptor launch_;
    const ImprovementProjectReference project_;
    const QString cli_;
    const std::optional<Environment> environment_;
    const std::optional<ImprovementManagedRepository> repository_;
    const std::optional<AgentExecutableSnapshot> nativeExecutable_;
    CancelToken cancelToken_;
};

} // namespace

// A returned value means the reply was understood, not that access was granted: a well-formed
// "failed" reply is a value too, so callers must look at its status.
std::expected<QuirnAllowResult, QuirnSetupError> QuirnAllowResult::parse(QByteArrayView standardOutput,
                                                                         std::int32_t exitCode, const QString& cli,
                                                                         const ImprovementProjectReference& project)
{
    if (standardOutput.size() > kReplyByteLimit) {
        return refuse();
    }
    const auto document = QuirnJSONParser(standardOutput).parse();
    if (!document) {
        return refuse();
    }
    const auto reply =
        document->object({u"schema_version", u"cli", u"project_dir", u"status", u"grant_saved", u"error_code"});
    if (!reply) {
        return refuse();
    }
    const auto member = [&](QStringView key) { return QuirnJSON::memberOf(*reply, key); };

    const auto schema = member(u"schema_version");
    // The number is compared as text, so 1.0 is refused although it equals 1.
    if (!schema || !schema->isNumber() || *schema->numberText() != u"1") {
        return refuse();
    }
    const auto echoedCLI = QuirnJSON::stringCopy(member(u"cli"));
    if (!echoedCLI || *echoedCLI != cli) {
        return refuse();
    }
    // Bytes, not canonical equivalence: the runtime must name the very folder.
    const auto echoedProject = QuirnJSON::stringCopy(member(u"project_dir"));
    // An "é" stored as C3 A9 and one stored as 65 CC 81 look alike but can name different folders,
    // so such a pair is refused.
    if (!echoedProject || echoedProject->toUtf8() != project.path.toUtf8()) {
        return refuse();
    }
    // A missing member and one that is not a boolean both end up empty here and are refused.
    const std::optional<bool> grantSaved = member(u"grant_saved") ? member(u"grant_saved")->boolValue() : std::nullopt;
    if (!grantSaved) {
        return refuse();
    }
    const auto status = QuirnJSON::stringCopy(member(u"status"));
    if (!status) {
        return refuse();
    }
    // Two levels: the outer one is empty when the member is unusable, the inner one when it is
    // null, which a success requires.
    const auto errorCode = QuirnJSON::nullableString(member(u"error_code"));
    if (!errorCode) {
        return refuse();
    }

    const bool success = *status == u"allowed" || *status == u"already_allowed";
    // All four must agree: "allowed" with exit code 1, or with grant_saved false, is refused as
    // contradictory.
    if (success && exitCode == 0 && *grantSaved && !*errorCode) {
        return QuirnAllowResult{*status, true, std::nullopt};
    }
    // "failed" with exit code 2 and "not_found" is accepted; with exit code 3 or a null error code
    // it is refused. The grant_saved flag is passed on as reported, since a failure may come after
    // saving.
    if (*status == u"failed" && (exitCode == 1 || exitCode == 2) && *errorCode && validErrorCode(**errorCode)) {
        return QuirnAllowResult{*status, *grantSaved, *errorCode};
    }
    return refuse();
}

QCoro::Task<AllowOutcome> QuirnProjectPermission::allow(
    QuirnLaunchDescriptor launch, ImprovementProjectReference project, QString cli, [[maybe_unused]] double timeout,
    std::optional<Environment> environment, std::shared_ptr<QuirnCancellationOwner> cancellationOwner,
    std::optional<ImprovementManagedRepository> repository, std::optional<AgentExecutableSnapshot> nativeExecutable)
{
    auto invocation = std::make_shared<QuirnAllowInvocation>(std::move(launch), std::move(project), std::move(cli),
                                                             std::move(environment), std::move(repository),
                                                             std::move(nativeExecutable));
    // With a private owner as fallback, the steps below need no null case.
    const std::shared_ptr<QuirnCancellationOwner> owner =
        cancellationOwner ? std::move(cancellationOwner) : std::make_shared<QuirnCancellationOwner>();
    if (!owner->checkCancellation()) {
        co_return std::unexpected(AllowOutcome::error_type(CancellationError{}));
    }
    // A cancel that came in between stops it before the launch.
    owner->attach(invocation);
    // The lambda holds its own share of the invocation, which keeps it alive while the worker
    // runs.
    MainThreadCompletion<AllowOutcome> completion =
        completeOnOwnThread<AllowOutcome>([invocation] { return invocation->run(); });
    AllowOutcome outcome = co_await completion;
    co_return outcome;
}

QCoro::Task<EnrollOutcome> QuirnProjectPermission::enroll(bool approved, ImprovementExecutionSettings selected,
                                                          ImprovementProjectReference project,
                                                          std::optional<QString> resourceURL,
                                                          std::optional<QString> configDirectory,
                                                          std::optional<ExecutableReference> nativeExecutable,
                                                          std::optional<Environment> environment)
{
    using Failure = EnrollOutcome::error_type;
    // Without approval nothing is captured, written or started, and the empty value tells the
    // caller so without an error.
    if (!approved) {
        co_return std::nullopt;
    }
    const auto launch = QuirnLaunchDescriptor::capture(
        selected, resourceURL, configDirectory.value_or(QuirnLaunchDescriptor::defaultConsumerConfigDirectory()));
    if (!launch) {
        // The launch error is a variant of its own; each alternative is rewrapped in the wider
        // failure type.
        co_return std::unexpected(std::visit([](const auto& error) { return Failure(error); }, launch.error()));
    }
    // The grant checks this again, but stopping here keeps the configuration from being prepared
    // for a project that has already changed.
    if (!launch->consumerConfigDirectory || !project.isCurrent()) {
        co_return std::unexpected(Failure(QuirnSetupError::OutcomeUnknown));
    }

    // Finding the tool may run a lookup child and the configuration is file
    // work: both stay off the main thread.
    using Preparation = std::expected<void, Failure>;
    // The lambda works on copies, so the worker never reaches into the coroutine's own variables.
    MainThreadCompletion<Preparation> preparing = completeOnOwnThread<Preparation>(
        [selected, nativeExecutable, directory = *launch->consumerConfigDirectory]() -> Preparation {
            std::optional<ExecutableReference> tool = nativeExecutable;
            // A tool given by the caller wins; the lookup runs only without one.
            if (!tool) {
                tool = AppSettings::resolveNativeExecutable(selected.cli,
                                                            selected.nativeExecutablePath.value_or(QString()), true)
                           .executableReference();
            }
            if (!tool) {
                return std::unexpected(Failure(QuirnSetupError::NativeMissing));
            }
            const auto prepared = QuirnConsumerConfiguration::prepare(directory, selected.cli, *tool, std::nullopt);
            if (!prepared) {
                return std::unexpected(std::visit([](const auto& error) { return Failure(error); }, prepared.error()));
            }
            return {};
        });
    const Preparation prepared = co_await preparing;
    if (!prepared) {
        co_return std::unexpected(prepared.error());
    }

    // Comes after the configuration is ready. The new owner is not shared with the caller, so this
    // grant cannot be cancelled from outside.
    QCoro::Task<AllowOutcome> granting = allow(*launch, std::move(project), selected.cli, 10, std::move(environment),
                                               std::make_shared<QuirnCancellationOwner>(), std::nullopt, std::nullopt);
    const AllowOutcome granted = co_await granting;
    if (!granted) {
        co_return std::unexpected(std::visit([](const auto& error) { return Failure(error); }, granted.error()));
    }
    co_return std::optional<QuirnAllowResult>(*granted);
}

std::optional<QString> QuirnProjectPermission::projectScopeWarning(const ImprovementProjectReference& project,
                                                                   const QString& homeDirectory)
{
    // Must come first: the parent test below would look for "//" and miss the root.
    if (project.path == u"/") {
        return QStringLiteral(
            "This selects the filesystem root and every folder beneath it; choose a narrower project when possible.");
    }
    const auto home = ImprovementProjectReference::capture(homeDirectory);
    // Without a usable home folder there is nothing to compare with, so no warning is given.
    if (!home) {
        return std::nullopt;
    }
    if (project.path == home->path) {
        return QStringLiteral("This selects your entire home folder; choose a narrower project when possible.");
    }
    // The added slash keeps the match to whole folder names: "/home/user" is no parent of
    // "/home/user2", though the text is a prefix.
    if (home->path.startsWith(project.path + QLatin1Char('/'))) {
        return QStringLiteral("This selects a parent of your home folder; choose a narrower project when possible.");
    }
    return std::nullopt;
}

} // namespace scrivlet
