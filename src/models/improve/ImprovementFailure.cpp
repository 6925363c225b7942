/*
 * Turns the ways a generation call can fail into the error that is shown to the user, with a next
 * action where one applies. Control enters at classifyGenerationFailure, which visits the error
 * variant, sends setup errors to setupFailure and runtime codes to runtimeFailure, and wraps the
 * latter in an ImprovementFailure so that the attempted model and tool travel with the error. Both
 * tables pick a recovery or a plain failure and append a fixed closing sentence. The functions
 * keep no state apart from those constant sentences, so the result depends on the arguments alone.
 */
#include "models/improve/ImprovementFailure.h"

#include "foundation/Text.h"
#include "models/runtime/AgentFamily.h"

#include "models/common/PlatformWording.h"

#include <type_traits>
#include <utility>

namespace scrivlet {

namespace {

using Reason = ImprovementRecovery::Reason;
using Action = ImprovementRecovery::Action;

// The leading space matters, because the suffix is joined directly to a finished sentence.
const QString& setupSuffix()
{
    // Built on the first call and kept until the program ends, so handing out a reference is
    // sound.
    static const QString suffix = QStringLiteral(" Your source was retained.");
    return suffix;
}

// Native work may have run; nothing is undone and nothing is retried.
const QString& runtimeSuffix()
{
    static const QString suffix = QStringLiteral(
        " Your source was retained. Native effects are not rolled back. Check the project and integrations before "
        "retrying.");
    return suffix;
}

// The tool name goes into the recovery exactly as configured, even when it matches no agent
// family.
ScrivletError recoveryFor(Reason reason, const QString& cli, QString message, Action action)
{
    return ScrivletError::improvementRecovery({reason, cli, std::move(message), action});
}

// The agent family's name for people; a name that is no family is "agent".
QString toolDisplayName(const QString& cli)
{
    // With an unknown tool the "cli_missing" message reads "could not find its native agent
    // executable", so the sentence still works.
    const auto family = AgentFamilies::fromRawValue(cli);
    return family ? AgentFamilies::name(*family) : QStringLiteral("agent");
}

// The remedy depends on which runtime is in use: the bundled one is approved in Settings, the
// external one by a command the user runs in Terminal.
QString pathNotAllowedMessage(const GenerationFailureContext& context)
{
    if (!context.externalRuntime) {
        return QStringLiteral("Quirn does not allow the selected project. Choose a custom folder and explicitly "
                              "approve its private Quirn grant in Settings, or use the app-managed folder.");
    }
    // Only the first sentence goes through platformWording. The command is joined on afterwards,
    // between two line breaks, so that its quoted paths stay as built and it can be copied as one
    // whole line.
    return platformWording(u"External Quirn does not allow this folder. Authorize the exact folder in Terminal with:")
        + u'\n' + quirnGrantCommand(context.runtimeExecutablePath, context.projectDirectory, context.cli) + u'\n'
        + QStringLiteral("Or choose the bundled runtime in Settings.");
}

} // namespace

ImprovementFailure::ImprovementFailure(ScrivletError error, const std::optional<ImprovementExecutionMetadata>& reported,
                                       const std::optional<ImprovementExecutionMetadata>& fallback)
    : error(std::move(error))
{
    // Takes a pointer to a member and yields a copy of that optional. A missing record and a
    // missing field both come out as nullopt, so the code below needs no separate null test.
    const auto reportedField = [&](auto field) { return reported ? (*reported).*field : std::nullopt; };
    const auto fallbackField = [&](auto field) { return fallback ? (*fallback).*field : std::nullopt; };
    metadata.requestedModel = reportedField(&ImprovementExecutionMetadata::requestedModel);
    // The fallback is chosen field by field: a report that holds only the tool keeps its tool and
    // takes the requested model from the fallback.
    if (!metadata.requestedModel) {
        metadata.requestedModel = fallbackField(&ImprovementExecutionMetadata::requestedModel);
    }
    // The request cannot tell which model answered, so this stays absent when the report lacks it.
    metadata.reportedModel = reportedField(&ImprovementExecutionMetadata::reportedModel);
    metadata.cli = reportedField(&ImprovementExecutionMetadata::cli);
    if (!metadata.cli) {
        metadata.cli = fallbackField(&ImprovementExecutionMetadata::cli);
    }
}

ScrivletError setupFailure(QuirnSetupError error, const QString& cli)
{
    // Built once for all cases; the CleanupUnconfirmed case leaves it unused.
    const QString message = guidance(error) + setupSuffix();
    switch (error) {
    case QuirnSetupError::RuntimeInvalid:
    case QuirnSetupError::ExternalMissing:
        return recoveryFor(Reason::RuntimeUnavailable, cli, message, Action::Settings);
    case QuirnSetupError::NativeMissing:
        return recoveryFor(Reason::NativeMissing, cli, message, Action::Setup);
    case QuirnSetupError::ProtectedConfiguration:
        return recoveryFor(Reason::ConfigurationChanged, cli, message, Action::Settings);
    // Only the message is passed here: no reason, tool name or action goes with it.
    case QuirnSetupError::OutcomeUnknown:
        return ScrivletError::enrollmentFailure(message);
    case QuirnSetupError::CleanupUnconfirmed:
        // Its own sentence: the helper's guidance would promise less than is at stake.
        return ScrivletError::cleanupUnconfirmed();
    case QuirnSetupError::ManagedProjectUnsafe:
        return recoveryFor(Reason::ConfigurationChanged, cli, message, Action::InspectProject);
    case QuirnSetupError::ManagedRepositoryUnsafe:
    case QuirnSetupError::ManagedRepositoryPublished:
        return recoveryFor(Reason::ProjectPermission, cli, message, Action::InspectProject);
    case QuirnSetupError::KeeperMissing:
    case QuirnSetupError::KeeperStopped:
        // Nothing in Scrivlet can mend the installation, nor undo a kill.
        return ScrivletError::improvementFailure(message);
    }
    // The switch has no default label, so a compiler with switch warnings enabled can point out an
    // enumerator added later. This line catches a value outside the list.
    return ScrivletError::improvementFailure(message);
}

// A chain of exact, case-sensitive comparisons in which the first match returns. The tool name
// goes into each recovery, while the paths in the context are read only for "path_not_allowed".
ScrivletError runtimeFailure(const QString& code, const GenerationFailureContext& context)
{
    const QString& cli = context.cli;
    if (code == u"policy_unverified") {
        return recoveryFor(Reason::AdmissionUnverified, cli,
                        QStringLiteral("Quirn generation is not admitted for this installed agent and model "
                                       "selection. Use a verified agent version in Settings before trying again.")
                            + runtimeSuffix(),
                        Action::Settings);
    }
    if (code == u"unsupported_model") {
        return recoveryFor(Reason::ModelUnavailable, cli,
                        QStringLiteral("Quirn does not admit the selected model for generation. Choose a supported "
                                       "model selection in Settings.")
                            + runtimeSuffix(),
                        Action::Settings);
    }
    if (code == u"permission_needed") {
        return recoveryFor(Reason::NativePermission, cli,
                        QStringLiteral("Quirn needs native permission or configuration to continue. Review the "
                                       "selected CLI's native project and managed settings; Scrivlet cannot relay "
                                       "approvals or bypass controls.")
                            + runtimeSuffix(),
                        Action::InspectProject);
    }
    if (code == u"path_not_allowed") {
        return recoveryFor(Reason::ProjectPermission, cli, pathNotAllowedMessage(context) + runtimeSuffix(),
                        Action::InspectProject);
    }
    if (code == u"authentication_required") {
        return recoveryFor(Reason::AuthenticationRequired, cli,
                        platformWording(u"Quirn's selected native CLI requires authentication. Authenticate that CLI "
                                        u"in Terminal before trying again.")
                            + runtimeSuffix(),
                        Action::NativeAuthentication);
    }
    if (code == u"rate_limited") {
        return ScrivletError::improvementFailure(
            QStringLiteral("Quirn was rate limited. Wait before starting another attempt.") + runtimeSuffix());
    }
    if (code == u"timeout") {
        return ScrivletError::improvementFailure(QStringLiteral("Quirn timed out.") + runtimeSuffix());
    }
    // This code from the runtime is a failure with a message. It does not become a
    // CancellationError, which arises only from the variant alternative of that type.
    if (code == u"cancelled") {
        return ScrivletError::improvementFailure(QStringLiteral("Quirn cancelled this request.") + runtimeSuffix());
    }
    if (code == u"cli_missing") {
        return recoveryFor(Reason::NativeMissing, cli,
                        QStringLiteral("Quirn could not find its native ") + toolDisplayName(cli)
                            + QStringLiteral(" executable. Check the Quirn generation configuration.")
                            + runtimeSuffix(),
                        Action::Setup);
    }
    if (code == u"protocol_error" || code == u"unexpected_tool_event") {
        return ScrivletError::improvementFailure(
            QStringLiteral("Quirn rejected an invalid or unexpected native response.") + runtimeSuffix());
    }
    // An unlisted code is shown as received: "busy" gives "Quirn failed (busy)." followed by the
    // suffix. "cleanup_unconfirmed" would also end up here, which is why the caller must take it
    // out first.
    return ScrivletError::improvementFailure(QStringLiteral("Quirn failed (") + code + QStringLiteral(").")
                                             + runtimeSuffix());
}

ClassifiedGenerationFailure classifyGenerationFailure(const GenerationError& error,
                                                      const GenerationFailureContext& context)
{
    // The return type is spelled out because the branches return braced values holding different
    // alternatives, which could not be deduced.
    return std::visit(
        [&](const auto& failure) -> ClassifiedGenerationFailure {
            using Failure = std::decay_t<decltype(failure)>;
            // The branches are chosen at compile time, so kind() and code() are compiled only for
            // the protocol error. A type without a branch of its own falls through to the last
            // return.
            if constexpr (std::is_same_v<Failure, CancellationError>) {
                return {CancellationError{}};
            } else if constexpr (std::is_same_v<Failure, QuirnProtocolError>) {
                switch (failure.kind()) {
                case QuirnProtocolError::Kind::RemoteFailure:
                    // Has to come before runtimeFailure, which would give a generic message, and
                    // the result would leave cleanupUncertain false.
                    if (failure.code() == u"cleanup_unconfirmed") {
                        return {ImprovementFailure(ScrivletError::cleanupUnconfirmed(), failure.metadata(),
                                                   context.requestedAttribution),
                                true};
                    }
                    return {ImprovementFailure(runtimeFailure(failure.code(), context), failure.metadata(),
                                               context.requestedAttribution)};
                case QuirnProtocolError::Kind::CleanupUnconfirmed:
                    // Leaves as a bare error without model or tool, unlike the same verdict
                    // received as a remote code.
                    return {ScrivletError::cleanupUnconfirmed(), true};
                case QuirnProtocolError::Kind::InvalidRequest:
                    return {ScrivletError::improvementFailure(
                        QStringLiteral("The prompt or instruction exceeds Quirn's input limits or contains invalid "
                                       "content. Your source was retained."))};
                // Leaves the switch and continues at the shared return at the end of the lambda.
                case QuirnProtocolError::Kind::InvalidResponse:
                    break;
                }
            } else if constexpr (std::is_same_v<Failure, QuirnSetupError>) {
                return {setupFailure(failure, context.cli)};
            } else if constexpr (std::is_same_v<Failure, ScrivletError>) {
                return {failure};
            }
            // An unreadable reply and everything unforeseen: the runtime may
            // have acted, so the user is asked to look before retrying.
            return {ScrivletError::improvementFailure(
                QStringLiteral("Quirn could not complete this request. Check its admission, authentication and "
                               "selected model. Your source was retained. Native effects may have occurred; inspect "
                               "the project and integrations before retrying."))};
        },
        error);
}

// For runtime "/opt/q", folder "/home/u/my app" and tool "codex" the result is '/opt/q' allow
// '/home/u/my app' --cli 'codex'. The quotes keep the folder one argument despite its space.
QString quirnGrantCommand(QStringView runtimeExecutablePath, QStringView projectDirectory, QStringView cli)
{
    return text::shellQuoted(runtimeExecutablePath) + QStringLiteral(" allow ") + text::shellQuoted(projectDirectory)
        + QStringLiteral(" --cli ") + text::shellQuoted(cli);
}

} // namespace scrivlet
