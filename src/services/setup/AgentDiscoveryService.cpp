/*
 * Works out which agent tools are installed and whether the runtime accepts them. A run first
 * probes the runtime with no tool named, then takes the families in turn: the resolver finds an
 * executable, a snapshot pins it, and a second probe naming the tool is compared with the first
 * reply. One cancellation owner is passed to all probes of a run. A problem with one tool normally
 * becomes that tool's result, while a cancellation, an unconfirmed cleanup or a failed first probe
 * ends the run with an error.
 */
#include "AgentDiscoveryService.h"

#include "foundation/Paths.h"
#include "models/improve/AgentTool.h"
#include "models/settings/AppSettings.h"
#include "foundation/MainThreadCompletion.h"

#include <algorithm>
#include <utility>

namespace scrivlet {

namespace {

using Availability = AgentDiscoveryResult::Availability;
using Capabilities = AgentDiscoveryService::Capabilities;
using Discovery = AgentDiscoveryService::Discovery;

constexpr double kLookupDeadlineSeconds = 4;

// Statuses are matched exactly, case included. Any other text, even an empty one, counts as
// Incompatible, so a status this code does not know never makes a tool look usable.
Availability availabilityOf(const QString& status)
{
    if (status == u"compatible") {
        return Availability::Compatible;
    }
    if (status == u"admission_unverified") {
        return Availability::AdmissionUnverified;
    }
    if (status == u"missing") {
        return Availability::Missing;
    }
    return Availability::Incompatible;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged.
// With duplicate ids the first one wins; null means no match.
const QuirnGenerationFamily* familyWithID(const std::vector<QuirnGenerationFamily>& families, const QString& id)
{
    const auto found = std::ranges::find_if(families, [&](const QuirnGenerationFamily& family) {
        return family.id == id;
    });
    return found != families.end() ? &*found : nullptr;
}

// Whether a per-tool reply agrees with what the runtime said of itself. The
// runtime judges the very executable it is asked about, so the probed family's
// admission may name that file instead of the one the runtime would otherwise
// run; everything else must be the same.
bool agreesWithReference(const QuirnGenerationFamily& reference, const QuirnGenerationFamily& entry,
                         const QuirnGenerationPreflight& preflight)
{
    if (entry == reference) {
        return true;
    }
    // Copying the reference's admission into the entry makes the comparison cover all the other
    // fields. An entry that differs only in admission passes if it is verified and its hash equals
    // the preflight's; one that also differs in another field fails, whatever its admission says.
    QuirnGenerationFamily described = entry;
    described.admission = reference.admission;
    return described == reference && entry.admission.status == u"verified" &&
           entry.admission.executableSHA256 == preflight.executableSHA256;
}

bool isCancellation(const GenerationError& error)
{
    return std::holds_alternative<CancellationError>(error);
}

bool isUnconfirmedCleanup(const GenerationError& error)
{
    const auto* setup = std::get_if<QuirnSetupError>(&error);
    return setup && *setup == QuirnSetupError::CleanupUnconfirmed;
}

} // namespace

// An empty resolver or reader selects the built-in one. The reader is wrapped in a lambda because
// capabilities has a fifth parameter, which is left at its default here.
AgentDiscoveryService::AgentDiscoveryService(Resolver resolver, CapabilityReader readCapabilities)
    : resolver_(resolver ? std::move(resolver) : Resolver(&AgentDiscoveryService::resolve)),
      readCapabilities_(readCapabilities
                            ? std::move(readCapabilities)
                            : CapabilityReader([](QuirnLaunchDescriptor launch, std::optional<QString> cli,
                                                  std::optional<AgentExecutableSnapshot> executable,
                                                  std::shared_ptr<QuirnCancellationOwner> cancellation) {
                                  return capabilities(std::move(launch), std::move(cli), std::move(executable),
                                                      std::move(cancellation));
                              }))
{
}

ClaudeExecutableDiscoveryOptions AgentDiscoveryService::lookupOptions(AgentFamily family)
{
    const QString raw = AgentFamilies::rawValue(family);
    QStringList candidates;
    for (const QString& folder : agentToolInstallFolders(QStringLiteral("~"))) {
        candidates << folder + QLatin1Char('/') + raw;
    }
    // The tool's own folder comes last, after the shared install folders. For a raw value of "foo"
    // this adds "~/.foo/bin/foo".
    candidates << QStringLiteral("~/.") + raw + QStringLiteral("/bin/") + raw;

    // Only what `which` needs: the agent tools' search path, and no colours.
    const Environment agentEnvironment = agentToolEnvironment();
    // The iterator points into agentEnvironment, so that map must stay a named local. The fallback
    // matters because env finds `which` through PATH, and `which` then searches the same PATH for
    // the tool.
    const auto path = agentEnvironment.find(QStringLiteral("PATH"));
    return ClaudeExecutableDiscoveryOptions{
        .candidatePaths = candidates,
        .environment =
            {
                {QStringLiteral("HOME"), paths::homeFolder()},
                {QStringLiteral("PATH"),
                 path != agentEnvironment.end() ? path->second : QStringLiteral("/usr/bin:/bin")},
                {QStringLiteral("TERM"), QStringLiteral("dumb")},
                {QStringLiteral("NO_COLOR"), QStringLiteral("1")},
            },
        .lookupExecutable = QStringLiteral("/usr/bin/env"),
        .lookupArguments = {QStringLiteral("which"), raw},
        .lookupDeadline = kLookupDeadlineSeconds,
        .identity = &AppSettings::executableIdentity,
    };
}

std::optional<ExecutableReference> AgentDiscoveryService::resolve(AgentFamily family, const QString& configuredPath)
{
    return AppSettings::resolveClaudeExecutable(configuredPath, lookupOptions(family)).executableReference();
}

QCoro::Task<Capabilities> AgentDiscoveryService::capabilities(QuirnLaunchDescriptor launch,
                                                              std::optional<QString> cli,
                                                              std::optional<AgentExecutableSnapshot> executable,
                                                              std::shared_ptr<QuirnCancellationOwner> cancellation,
                                                              QuirnCapabilityOptions options)
{
    const std::shared_ptr<QuirnCancellationOwner> owner =
        cancellation ? std::move(cancellation) : std::make_shared<QuirnCancellationOwner>();
    if (!owner->checkCancellation()) {
        co_return std::unexpected(GenerationError(CancellationError{}));
    }
    auto invocation = std::make_shared<QuirnCapabilityInvocation>(std::move(launch), std::move(cli),
                                                                  std::move(executable), std::move(options));
    // A cancel that came in between stops it before the start.
    owner->attach(invocation);
    // The lambda holds its own reference to the invocation, so the object outlives this
    // coroutine's use of it while run is working on the other thread.
    MainThreadCompletion<Capabilities> completion =
        completeOnOwnThread<Capabilities>([invocation] { return invocation->run(); });
    Capabilities result = co_await completion;
    co_return result;
}

// On success there is exactly one result per family, in the order of allCases, because each pass
// of the loop either adds one result or ends the run.
QCoro::Task<Discovery> AgentDiscoveryService::discover(QuirnLaunchDescriptor launch,
                                                       std::map<QString, QString> configuredPaths,
                                                       std::shared_ptr<QuirnCancellationOwner> cancellation) const
{
    // Copied before the first wait, so the service need not outlive the call.
    const Resolver resolver = resolver_;
    const CapabilityReader readCapabilities = readCapabilities_;
    const std::shared_ptr<QuirnCancellationOwner> owner =
        cancellation ? std::move(cancellation) : std::make_shared<QuirnCancellationOwner>();
    const auto cancelled = [] { return std::unexpected(GenerationError(CancellationError{})); };

    if (!owner->checkCancellation()) {
        co_return cancelled();
    }
    // Tested before any probe, so an unusable launch is reported once as RuntimeInvalid instead of
    // as a list of incompatible tools.
    if (!launch.isCurrent() || !launch.supportsCapabilities()) {
        co_return std::unexpected(GenerationError(QuirnSetupError::RuntimeInvalid));
    }

    // The launch is copied, not moved, because each family's probe and the later isCurrent check
    // still need it.
    QCoro::Task<Capabilities> runtimeProbe = readCapabilities(launch, std::nullopt, std::nullopt, owner);
    const Capabilities runtimeWide = co_await runtimeProbe;
    // Without this reply there is nothing to compare the tools with, so any error here ends the
    // run.
    if (!runtimeWide) {
        co_return std::unexpected(runtimeWide.error());
    }
    const std::vector<QuirnGenerationFamily>& referenceList = runtimeWide->families;

    std::vector<AgentDiscoveryResult> results;
    for (const AgentFamily family : AgentFamilies::allCases) {
        if (!owner->checkCancellation()) {
            co_return cancelled();
        }
        const QString raw = AgentFamilies::rawValue(family);
        std::optional<QuirnGenerationFamily> reference;
        if (const QuirnGenerationFamily* found = familyWithID(referenceList, raw)) {
            reference = *found;
        }
        const auto configured = configuredPaths.find(raw);
        // A family without a configured path gets an empty string, which the resolver cannot tell
        // from a path that was configured as empty.
        const QString path = configured != configuredPaths.end() ? configured->second : QString();

        // Named, not a temporary of the co_await expression: GCC 12 destroys
        // such temporaries twice.
        MainThreadCompletion<std::optional<ExecutableReference>> lookup =
            completeOnOwnThread<std::optional<ExecutableReference>>(
                [resolver, family, path] { return resolver(family, path); });
        const std::optional<ExecutableReference> executable = co_await lookup;
        const std::optional<AgentExecutableSnapshot> snapshot =
            executable ? AgentExecutableSnapshot::capture(*executable) : std::nullopt;
        // An executable that was not found and one whose snapshot could not be taken both end
        // here. The runtime's own description is still kept in the result.
        if (!snapshot) {
            results.push_back({family, std::nullopt, reference, std::nullopt, Availability::Missing});
            continue;
        }

        QCoro::Task<Capabilities> probe = readCapabilities(launch, raw, snapshot, owner);
        const Capabilities probed = co_await probe;
        const AgentDiscoveryResult incompatible{family, snapshot, reference, std::nullopt, Availability::Incompatible};
        if (!probed) {
            // These two errors drop the results gathered so far and start no further probe. Any
            // other probe error costs only this family, and the loop goes on.
            if (isCancellation(probed.error()) || isUnconfirmedCleanup(probed.error())) {
                co_return std::unexpected(probed.error());
            }
            results.push_back(incompatible);
            continue;
        }
        // The reply stands only for the files it was asked about, and only
        // when it agrees with what the runtime said of itself.
        const QuirnGenerationFamily* entry = familyWithID(probed->families, raw);
        // The order matters: the preflight, entry and reference are tested before they are
        // dereferenced. The snapshot and launch are checked again because either may have changed
        // while the probe ran. A family absent from the first reply has no reference, so it ends
        // as Incompatible even if its own probe succeeded.
        if (!snapshot->isCurrent() || !launch.isCurrent() || !probed->preflight || probed->preflight->cli != raw ||
            !entry || !reference || !agreesWithReference(*reference, *entry, *probed->preflight)) {
            results.push_back(incompatible);
            continue;
        }
        // Stores the probed entry, not the reference, since its admission may be the one that
        // names this executable. A "missing" status still gives Missing here, though a snapshot
        // exists.
        results.push_back({family, snapshot, *entry, probed->preflight->executableSHA256,
                           availabilityOf(probed->preflight->status)});
    }
    co_return results;
}

} // namespace scrivlet
