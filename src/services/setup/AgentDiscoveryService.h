#pragma once

#include "models/runtime/AgentFamily.h"
#include "models/runtime/QuirnCapabilityReply.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/ExecutableReference.h"
#include "services/runtime/QuirnCancellation.h"
#include "services/runtime/QuirnCapabilityInvocation.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {

// Which agent families are installed, and whether the bundled runtime can
// drive each: finds every family's executable and asks the runtime about it.
// Reads the file system and the runtime's replies only; never signs in, sends
// a prompt or writes a file.
class AgentDiscoveryService {
public:
    // Blocking; may take seconds; callable from any thread.
    using Resolver = std::function<std::optional<ExecutableReference>(AgentFamily, const QString& configuredPath)>;
    using Capabilities = QuirnCapabilityInvocation::Result;
    // One probe: no CLI and no executable for the runtime as a whole.
    using CapabilityReader = std::function<QCoro::Task<Capabilities>(
        QuirnLaunchDescriptor, std::optional<QString> cli, std::optional<AgentExecutableSnapshot>,
        std::shared_ptr<QuirnCancellationOwner>)>;
    using Discovery = std::expected<std::vector<AgentDiscoveryResult>, GenerationError>;

    // Empty operations are the live ones: resolve() and capabilities().
    explicit AgentDiscoveryService(Resolver resolver = {}, CapabilityReader readCapabilities = {});

    // The executable to use for `family`: a non-blank `configuredPath` alone
    // decides; otherwise the install folders in order of preference, then
    // "/usr/bin/env which <family>" in the agent-tool search path (4 s at
    // most). Links are resolved; the reference carries the file's date and size.
    static std::optional<ExecutableReference> resolve(AgentFamily family, const QString& configuredPath);
    // What resolve() hands to the shared executable resolution.
    static ClaudeExecutableDiscoveryOptions lookupOptions(AgentFamily family);

    // One probe on a worker thread, attached to `cancellation` (nothing starts
    // when it is already cancelled); resumes on the main thread.
    static QCoro::Task<Capabilities> capabilities(QuirnLaunchDescriptor launch, std::optional<QString> cli,
                                                  std::optional<AgentExecutableSnapshot> executable,
                                                  std::shared_ptr<QuirnCancellationOwner> cancellation,
                                                  QuirnCapabilityOptions options = {});

    // One result per family in AgentFamilies::allCases order, the families
    // handled strictly one after another, off the main thread. `configuredPaths`
    // maps a family's raw value to the executable a saved target names.
    // Fails with CancellationError, QuirnSetupError::RuntimeInvalid (the
    // runtime is not current or cannot answer the probe),
    // QuirnSetupError::CleanupUnconfirmed (a probe child's end), or whatever
    // the runtime-wide probe failed with. Any other failed or inconsistent
    // probe of one family makes that family incompatible.
    QCoro::Task<Discovery> discover(QuirnLaunchDescriptor launch, std::map<QString, QString> configuredPaths,
                                    std::shared_ptr<QuirnCancellationOwner> cancellation) const;

private:
    Resolver resolver_;
    CapabilityReader readCapabilities_;
};

} // namespace scrivlet
