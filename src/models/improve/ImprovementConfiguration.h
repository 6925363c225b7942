#pragma once

#include "models/runtime/AgentFamily.h"
#include "models/settings/AppSettings.h"
#include "models/settings/ExecutableReference.h"
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "models/improve/ImprovementManagedProject.h"
#include "models/improve/ImprovementProjectReference.h"
#include "models/runtime/QuirnLaunchDescriptor.h"

#include <QString>

#include <optional>

namespace scrivlet {

// What one Improve call runs with, captured from the settings document and
// the disk before the call. It holds file identities and executable
// references, so two captures compare equal only when nothing they depend on
// changed on disk in between; holders use that to notice a changed agent,
// runtime or project. Never refreshed: the request path re-checks each part
// right before use, and a holder that wants the current state captures again.
//
// Default-constructed, it is the configuration of nothing: no agent target,
// no setup required, nothing captured.
struct ImprovementConfiguration {
    // The settings' improvementExecution as stored; absent means no agent target.
    std::optional<ImprovementExecutionSettings> execution = {};
    // The settings' claudeCodeCLIPath as stored, possibly empty; the legacy
    // Claude Code call resolves it.
    QString legacyClaudePath;
    // The runtime executable to start: launch's executable, absent with it.
    std::optional<ExecutableReference> executable = {};
    // Present only for the runtime backend when the runtime could be captured.
    std::optional<QuirnLaunchDescriptor> launch = {};
    // The settings document is write-protected (given by the caller).
    bool settingsProtected = false;
    // The custom project folder of a native runtime target.
    std::optional<ImprovementProjectReference> project = {};
    // The app-managed Improve folder of a native runtime target without a
    // project folder of its own.
    std::optional<ImprovementManagedProject> managedProject = {};
    // Improve must send the user to agent setup before anything runs.
    bool requiresAgentSetup = false;
    // The agent tool's executable the execution settings name, pinned.
    std::optional<AgentExecutableSnapshot> nativeExecutable = {};

    // All nine fields; see each field's type for what its equality compares.
    bool operator==(const ImprovementConfiguration&) const = default;

    ImprovementConfiguration() = default;

    // Captures from `settings` and the disk. `resourceURL` is the
    // application's resource folder (absent when there is none);
    // `consumerConfigDirectory` the runtime's consumer configuration folder
    // ("Scrivlet/Quirn/cli_clients" under the data folder,
    // QuirnLaunchDescriptor::defaultConsumerConfigDirectory()). Never fails:
    // whatever cannot be captured is left absent, and the request path turns
    // each absence into its own message. Reads the disk synchronously on the
    // caller's thread (never the executable lookup); creates nothing.
    ImprovementConfiguration(const AppSettings& settings, bool settingsProtected,
                             const std::optional<QString>& resourceURL, const QString& consumerConfigDirectory);

    // Why this configuration cannot run at all in this release: the agent
    // family's own reason on the runtime backend; absent otherwise. Missing
    // runtime, project or setup are gates of the request path, not reasons.
    std::optional<QString> unavailableReason() const;

    // The sentence the Workspace shows for the execution settings of its
    // current Improve target; absent for none and for the legacy backend.
    static std::optional<QString> guidance(const std::optional<ImprovementExecutionSettings>& execution);

    // What was asked for, before any reply: the execution settings' own
    // requested attribution; absent without execution settings.
    std::optional<ImprovementExecutionMetadata> requestedAttribution() const;

    // The execution settings select the runtime backend with the execution
    // mode "native", exactly.
    static bool isNativeQuirnTarget(const std::optional<ImprovementExecutionSettings>& execution);
};

} // namespace scrivlet
