#pragma once

#include "foundation/ChildProcess.h"
#include "models/settings/ExecutableReference.h"
#include "models/settings/ImprovementExecutionSettings.h"
#include "models/runtime/QuirnRuntimeManifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace scrivlet {

// How every child of the agent-bridge runtime is started: the executable, the
// arguments before the command words, the private consumer configuration
// folder, and the manifest (bytes and identity) that was verified when the
// descriptor was captured. A descriptor never changes; it goes stale when the
// files it describes do, and isCurrent() right before each launch says so.
// capture() and isCurrent() read those files; defaultConsumerConfigDirectory()
// creates the data folder on first use.
//
// The bundled runtime has all four optional fields and a six-entry prefix; an
// external runtime has none of them and an empty prefix.
struct QuirnLaunchDescriptor {
    ExecutableReference executable;
    QStringList argumentPrefix;
    std::optional<QString> consumerConfigDirectory = {};  // absolute path
    std::optional<QString> manifestURL = {};              // path of "runtime-manifest.json", links not resolved
    std::optional<QByteArray> manifestBytes = {};         // exactly as read and validated
    std::optional<QuirnRuntimeManifest::FileIdentity> manifestIdentity = {};

    bool operator==(const QuirnLaunchDescriptor&) const = default;

    using Error = QuirnRuntimeManifest::Error;

    // The descriptor for `settings`: the bundled runtime inside `resourceURL`
    // (the application's resources folder, absent when there is none), or the
    // external executable the settings name. `configDirectory` must be an
    // absolute path; it is neither created nor checked here. Fails with
    // RuntimeInvalid or ExternalMissing, or with the manifest's own read or
    // validation error unchanged; never returns a partial descriptor.
    static std::expected<QuirnLaunchDescriptor, Error> capture(const ImprovementExecutionSettings& settings,
                                                               const std::optional<QString>& resourceURL,
                                                               const QString& configDirectory);

    // Whether the executable and, for the bundled runtime, the manifest are
    // still exactly what was captured, and the manifest still valid. Reads the
    // files on every call; any failure reads false.
    bool isCurrent() const;

    // Whether the runtime answers the capability probe: true for an external
    // runtime, otherwise exactly when the captured manifest's "schema_version"
    // is written 2.
    bool supportsCapabilities() const;

    // The command that starts this runtime with `words` after its argument
    // prefix. The bundled runtime starts with its stop signals blocked and
    // unblocks them once its handler is in place, so a cancel sent while it
    // starts is answered, never its end; an external runtime is started as
    // any other child.
    ChildCommand childCommand(const QStringList& words, Environment environment, QString workingDirectory) const;

    // A fresh environment for children of the bundled runtime: USER, HOME
    // (paths::homeFolder(), left out when there is none), a fixed PATH,
    // TERM=dumb, NO_COLOR=1, then TMPDIR, LANG and LC_ALL when the process has
    // them. Nothing else of ours reaches the child.
    static Environment bundledEnvironment();

    // The consumer configuration folder the application uses: "Quirn/cli_clients"
    // in the application's data folder (which is prepared on first use). The
    // folder itself is not created here.
    static QString defaultConsumerConfigDirectory();
};

} // namespace scrivlet
