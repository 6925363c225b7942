/*
 * Builds the description of how a child of the runtime is started, tests later whether it still
 * holds, and turns it into a command. Capturing takes one of two paths: the bundled one resolves
 * folders, reads and validates the manifest and fills the optional fields, while the external one
 * resolves the configured executable and leaves them unset. The methods that use a descriptor tell
 * the two apart by those fields, not by the settings. isCurrent() goes back to the disk;
 * supportsCapabilities() and childCommand() work from the captured values alone.
 */
#include "models/runtime/QuirnLaunchDescriptor.h"

#include "foundation/AppFolders.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "models/settings/AppSettings.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {

using Unexpected = std::unexpected<QuirnLaunchDescriptor::Error>;

const QString kRuntimeFolder = QStringLiteral("QuirnRuntime");
const QString kManifestName = QStringLiteral("runtime-manifest.json");
const QString kInterpreter = QStringLiteral("python/bin/python3");

Unexpected runtimeInvalid()
{
    return Unexpected(QuirnSetupError::RuntimeInvalid);
}

Unexpected externalMissing()
{
    return Unexpected(QuirnSetupError::ExternalMissing);
}

bool isAbsoluteWithoutNul(const QString& path)
{
    // A NUL would cut the path short at the system call and name another file.
    return path.startsWith(u'/') && !text::containsNul(path);
}

// `path` lies strictly inside `folder` (both resolved).
bool isInside(const QString& path, const QString& folder)
{
    // The slash is part of the comparison so that a sibling with a longer name does not count:
    // /opt/appdata is not inside /opt/app. The size test refuses the folder itself.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.size() > prefix.size() && path.startsWith(prefix);
}

// Follows links, so the status is that of the target. Every failure, a dangling link included,
// gives none.
std::optional<struct stat> launchStatusOf(const QString& path)
{
    struct stat status {};
    if (text::containsNul(path) || ::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// The executable-file test: a regular file (links followed) that this user may
// run. A folder passes execute permission too, so the type is checked as well.
bool isExecutableFile(const QString& path)
{
    const auto status = launchStatusOf(path);
    return status && S_ISREG(status->st_mode) && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

// Works inwards: resources folder, runtime folder, manifest, interpreter. Each path is resolved
// before it is tested for lying inside its parent, so a link that leads out of the parent is
// refused. The manifest's own errors are passed on; every other failure is RuntimeInvalid.
std::expected<QuirnLaunchDescriptor, QuirnLaunchDescriptor::Error> captureBundled(
    const std::optional<QString>& resourceURL, const QString& configDirectory)
{
    if (!resourceURL) {
        return runtimeInvalid();
    }
    const auto resources = paths::resolvedPath(*resourceURL);
    if (!resources) {
        return runtimeInvalid();
    }
    const auto runtime = paths::resolvedPath(*resources + u'/' + kRuntimeFolder);
    if (!runtime || !isInside(*runtime, *resources)) {
        return runtimeInvalid();
    }
    const auto runtimeStatus = launchStatusOf(*runtime);
    if (!runtimeStatus || !S_ISDIR(runtimeStatus->st_mode)) {
        return runtimeInvalid();
    }

    // The manifest's own path is left unresolved: its read refuses a link.
    const QString manifestPath = *runtime + u'/' + kManifestName;
    // The file is read once. The bytes validated below are the same ones moved into the
    // descriptor, so nothing can change between the check and the capture.
    auto snapshot = QuirnRuntimeManifest::read(manifestPath);
    if (!snapshot) {
        return Unexpected(snapshot.error());
    }
    if (const auto valid = QuirnRuntimeManifest::validate(snapshot->bytes); !valid) {
        return Unexpected(valid.error());
    }

    // A link that stays within the runtime is accepted, such as python3 pointing at a python3.12
    // beside it; one pointing at /usr/bin/python3 is not.
    const auto interpreter = paths::resolvedPath(*runtime + u'/' + kInterpreter);
    if (!interpreter || !isInside(*interpreter, *runtime) || !isExecutableFile(*interpreter)) {
        return runtimeInvalid();
    }
    // The child receives this path as an argument, and a relative one would depend on its working
    // directory.
    if (!isAbsoluteWithoutNul(configDirectory)) {
        return runtimeInvalid();
    }

    // The interpreter's own options must come before -m, because Python hands everything after the
    // module name to the module. -I keeps PYTHON* variables and the user's site folder out, and -B
    // stops Python from writing bytecode files beside the modules it imports.
    return QuirnLaunchDescriptor{
        .executable = AppSettings::executableIdentity(*interpreter),
        .argumentPrefix = {QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-m"),
                           QStringLiteral("quirn.cli"), QStringLiteral("--consumer-config-dir"), configDirectory},
        .consumerConfigDirectory = configDirectory,
        .manifestURL = manifestPath,
        .manifestBytes = std::move(snapshot->bytes),
        .manifestIdentity = snapshot->identity,
    };
}

std::expected<QuirnLaunchDescriptor, QuirnLaunchDescriptor::Error> captureExternal(
    const ImprovementExecutionSettings& settings)
{
    // The tilde is expanded first, so ~/bin/tool passes the absolute test below, while a bare name
    // such as tool is refused.
    const QString expanded = paths::expandingTilde(settings.executablePath);
    if (!expanded.startsWith(u'/')) {
        return externalMissing();
    }
    const ClaudeExecutableResolution resolution =
        AppSettings::resolveClaudeExecutable(expanded, ClaudeExecutableDiscoveryOptions::production());
    if (!resolution.executableReference()) {
        return externalMissing();
    }
    // The optional fields keep their empty defaults, which marks the runtime as external for the
    // other methods.
    return QuirnLaunchDescriptor{.executable = *resolution.executableReference(), .argumentPrefix = {}};
}

} // namespace

std::expected<QuirnLaunchDescriptor, QuirnLaunchDescriptor::Error> QuirnLaunchDescriptor::capture(
    const ImprovementExecutionSettings& settings, const std::optional<QString>& resourceURL,
    const QString& configDirectory)
{
    // An external runtime ignores `resourceURL` and `configDirectory`, so neither can make its
    // capture fail.
    if (settings.effectiveRuntime() == ImprovementExecutionSettings::Runtime::Bundled) {
        return captureBundled(resourceURL, configDirectory);
    }
    return captureExternal(settings);
}

bool QuirnLaunchDescriptor::isCurrent() const
{
    if (!isExecutableFile(executable.path)) {
        return false;
    }
    // The identity is computed anew from the captured path, so a changed executable at the same
    // path makes the descriptor stale.
    if (AppSettings::executableIdentity(executable.path) != executable) {
        return false;
    }
    // The three manifest fields are set together or not at all; a half-filled descriptor counts as
    // stale.
    if (!manifestURL) {
        return !manifestBytes && !manifestIdentity;
    }
    if (!manifestBytes || !manifestIdentity) {
        return false;
    }
    const auto snapshot = QuirnRuntimeManifest::read(*manifestURL);
    if (!snapshot || snapshot->identity != *manifestIdentity || snapshot->bytes != *manifestBytes) {
        return false;
    }
    return QuirnRuntimeManifest::validate(snapshot->bytes).has_value();
}

bool QuirnLaunchDescriptor::supportsCapabilities() const
{
    if (!manifestBytes) {
        return true;
    }
    // The reader has no size limit of its own; a captured manifest is within it.
    if (manifestBytes->size() > QuirnRuntimeManifest::kByteLimit) {
        return false;
    }
    const auto document = QuirnJSONParser(*manifestBytes).parse();
    if (!document || !document->isObject()) {
        return false;
    }
    // member() returns a copy, and numberText() points into it, so the copy needs a name that
    // outlives the comparison. The text itself is compared: 2 matches, 2.0 and the string "2" do
    // not.
    const std::optional<QuirnJSON> schema = document->member(u"schema_version");
    const QString* number = schema ? schema->numberText() : nullptr;
    return number && *number == u"2";
}

ChildCommand QuirnLaunchDescriptor::childCommand(const QStringList& words, Environment environment,
                                                 QString workingDirectory) const
{
    return ChildCommand{
        .executable = executable.path,
        .arguments = argumentPrefix + words,
        .environment = std::move(environment),
        .workingDirectory = std::move(workingDirectory),
        .stopSignalsBlocked = consumerConfigDirectory.has_value(),
    };
}

Environment QuirnLaunchDescriptor::bundledEnvironment()
{
    const std::optional<paths::Account> user = paths::currentAccount();
    Environment environment;
    // The login name as the user database has it; the variable only when the
    // database has no entry for us.
    if (user && !user->name.isEmpty()) {
        environment[QStringLiteral("USER")] = user->name;
    } else if (qEnvironmentVariableIsSet("USER")) {
        environment[QStringLiteral("USER")] = qEnvironmentVariable("USER");
    }
    if (const QString home = paths::homeFolder(); !home.isEmpty()) {
        environment[QStringLiteral("HOME")] = home;
    }
    // Fixed, so the child's command lookup does not depend on the PATH the application was started
    // with.
    environment[QStringLiteral("PATH")] = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    environment[QStringLiteral("TERM")] = QStringLiteral("dumb");
    environment[QStringLiteral("NO_COLOR")] = QStringLiteral("1");
    // A variable that is set but empty is passed on as empty; an unset one stays out.
    for (const char* name : {"TMPDIR", "LANG", "LC_ALL"}) {
        if (qEnvironmentVariableIsSet(name)) {
            environment[QString::fromLatin1(name)] = qEnvironmentVariable(name);
        }
    }
    return environment;
}

QString QuirnLaunchDescriptor::defaultConsumerConfigDirectory()
{
    // Without a usable data folder the path is empty, which capture refuses
    // as not absolute, so the bundled runtime is never pointed elsewhere.
    const auto folder = appfolders::dataFolder();
    if (!folder) {
        return {};
    }
    return *folder + QStringLiteral("/Quirn/cli_clients");
}

} // namespace scrivlet
