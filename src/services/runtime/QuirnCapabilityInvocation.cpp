/*
 * Runs the runtime's capability command as one child process and turns its JSON reply into a typed
 * result. run() checks that the launch files are current, blocks in runChild(), then sorts the
 * outcome through a fixed series of checks whose order decides which error wins. cancel() only
 * trips the shared token, which the child layer watches and run() reads again afterwards.
 */
#include "QuirnCapabilityInvocation.h"

#include "foundation/Log.h"
#include "QuirnInvocation.h"

#include <cerrno>
#include <utility>
#include <variant>

namespace scrivlet {

namespace {

const Log& capabilityLog()
{
    static const Log instance(QStringLiteral("QuirnCapabilityInvocation"));
    return instance;
}

std::unexpected<GenerationError> capabilityFailure(GenerationError error)
{
    return std::unexpected(std::move(error));
}

} // namespace

QuirnCapabilityInvocation::QuirnCapabilityInvocation(QuirnLaunchDescriptor launch, std::optional<QString> cli,
                                                     std::optional<AgentExecutableSnapshot> executable,
                                                     QuirnCapabilityOptions options)
    : launch_(std::move(launch)), cli_(std::move(cli)), executable_(std::move(executable)), options_(std::move(options))
{
}

void QuirnCapabilityInvocation::cancel()
{
    cancelToken_.cancel();
}

QuirnCapabilityInvocation::Result QuirnCapabilityInvocation::run()
{
    // A tool without its path (or a path without its tool) is no probe the
    // runtime can answer for.
    if (!launch_.isCurrent() || (executable_ && !executable_->isCurrent()) ||
        cli_.has_value() != executable_.has_value()) {
        return capabilityFailure(QuirnSetupError::RuntimeInvalid);
    }

    QStringList words{QStringLiteral("generation-capabilities"), QStringLiteral("--json")};
    if (cli_) {
        // executable_ can be dereferenced here because the check above refused a run where only
        // one of the two is set.
        words << QStringLiteral("--cli") << *cli_ << QStringLiteral("--executable") << executable_->executable.path;
    }
    const ChildCommand command = launch_.childCommand(
        words, options_.environment ? *options_.environment : QuirnLaunchDescriptor::bundledEnvironment(),
        QStringLiteral("/"));

    ChildRunOptions options;  // no input: standard input is the null device
    options.outputLimit = QuirnPipeReader::kHelperOutputLimit;
    options.errorLimit = QuirnPipeReader::kErrorLimit;
    // With the default limits, a child that ignores SIGTERM gets it at 8 s and SIGKILL at 9 s, and
    // the drain wait ends at about 10 s.
    options.timeout = options_.deadline;
    options.terminationGrace = options_.terminationGrace;
    options.drainInterval = options_.drainInterval;
    options.stopOnOutputOverflow = true;
    options.cancel = cancelToken_;
    const ChildRun run = runChild(command, options);
    // A cancel that came after the child exited still decides the outcome.
    const bool cancelled = cancelToken_.isCancelled();

    if (!run.started()) {
        // ECANCELED counts as a cancellation only if our own token was cancelled; otherwise it is
        // handled as a failed start.
        if (run.startError->code == ECANCELED && cancelled) {
            return capabilityFailure(CancellationError{});
        }
        capabilityLog().error(QStringLiteral("Could not start the capability probe: %1 %2")
                        .arg(run.startError->operation, run.startError->name()));
        if (const auto keeper = keeperFailure(*run.startError)) {
            return capabilityFailure(*keeper);
        }
        return capabilityFailure(QuirnSetupError::RuntimeInvalid);
    }
    // A pipe still open past the drain time: something of the child may
    // still be running, whatever else happened.
    if (!run.outputComplete() || run.drainExpired) {
        // Tested before the cancel, so a cancelled run whose child may still be alive reports the
        // unconfirmed cleanup instead.
        return capabilityFailure(QuirnSetupError::CleanupUnconfirmed);
    }
    if (cancelled) {
        return capabilityFailure(CancellationError{});
    }
    // A missing status is taken as a signal death, so it can't pass the isExit(0) test below.
    const ChildTermination termination = run.termination.value_or(ChildTermination{ChildTermination::Kind::Signaled});
    // The keeper's failure counts only if we sent no signal; after a time-out or an overflow stop
    // the run falls through to RuntimeInvalid.
    if (const auto keeper = keeperFailure(termination); keeper && !run.terminateSent && !run.killSent) {
        return capabilityFailure(*keeper);
    }
    // Checked again because the runtime or the tool may have been replaced while the child ran,
    // and the reply would then describe other files.
    if (run.terminateSent || run.killSent || run.output.overflow || !termination.isExit(0) || !launch_.isCurrent() ||
        (executable_ && !executable_->isCurrent())) {
        return capabilityFailure(QuirnSetupError::RuntimeInvalid);
    }
    auto parsed = QuirnGenerationCapabilities::parse(run.output.data, cli_);
    if (!parsed) {
        // Rewraps whichever error the parser's variant holds as a GenerationError.
        return std::visit([](const auto& error) { return capabilityFailure(error); }, parsed.error());
    }
    return std::move(*parsed);
}

} // namespace scrivlet
