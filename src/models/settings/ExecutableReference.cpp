#include "models/settings/ExecutableReference.h"

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "models/improve/AgentTool.h"
#include "models/settings/AppSettings.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace {

using namespace std::chrono_literals;

constexpr double kWhichDeadlineSeconds = 4;
// Longer than any lookup could want, short enough to convert to
// milliseconds without overflow.
constexpr double kLongestTimeoutSeconds = 1e7;
// How long the pipes may stay open after the lookup exits. Both reach their
// end as it exits unless something it started holds them, and then there is
// no answer anyway.
constexpr auto kDrainInterval = 250ms;

// The agent-tool install folders, most preferred first, then (for a native
// tool) its own hidden folder. `~` is expanded when each is tried, so the list
// follows the home folder of the moment.
QStringList installCandidates(const QString& cli, bool includeOwnFolder)
{
    QStringList candidates;
    for (const QString& folder : agentToolInstallFolders(QStringLiteral("~"))) {
        candidates << folder + QLatin1Char('/') + cli;
    }
    if (includeOwnFolder) {
        candidates << QStringLiteral("~/.") + cli + QStringLiteral("/bin/") + cli;
    }
    return candidates;
}

ExecutableReference identityFor(const ClaudeExecutableDiscoveryOptions& options, const QString& path)
{
    return options.identity ? options.identity(path) : AppSettings::executableIdentity(path);
}

} // namespace

ClaudeExecutableDiscoveryOptions ClaudeExecutableDiscoveryOptions::production()
{
    return ClaudeExecutableDiscoveryOptions{
        .candidatePaths = installCandidates(QStringLiteral("claude"), false),
        .environment = agentToolEnvironment(),
        .lookupExecutable = QStringLiteral("/usr/bin/env"),
        .lookupArguments = {QStringLiteral("which"), QStringLiteral("claude")},
        .lookupDeadline = kWhichDeadlineSeconds,
        .identity = &AppSettings::executableIdentity,
    };
}

std::optional<QString> ClaudeExecutableLookup::run(const QString& executable, const QStringList& arguments,
                                                   const Environment& environment, double timeout)
{
    // A deadline already passed (or not a number) can decide nothing.
    if (!(timeout > 0)) {
        return std::nullopt;
    }
    const auto limit = std::chrono::round<ChildRunOptions::Duration>(
        std::chrono::duration<double>(std::min(timeout, kLongestTimeoutSeconds)));

    ChildRunOptions options;
    options.input = std::nullopt;
    options.outputLimit = kOutputLimit;
    options.errorLimit = 0;
    options.timeout = limit;
    // The lookup is only ever killed, never asked to stop.
    options.terminationGrace = ChildRunOptions::Duration::zero();
    options.drainInterval = std::min<ChildRunOptions::Duration>(kDrainInterval, limit);

    const ChildRun run = runChild(ChildCommand{executable, arguments, environment, {}}, options);
    // Decided only when it ended by itself, successfully, and both streams
    // were read to their end (a failed read never reaches it).
    const bool decided = run.started() && !run.timedOut && run.termination && run.termination->isExit(0) &&
                         run.outputComplete() && !run.output.overflow;
    if (!decided) {
        return std::nullopt;
    }
    return text::decodeUtf8Strictly(run.output.data);
}

std::optional<QString> AppSettings::normalizedExecutablePath(const QString& path)
{
    const QString expanded = paths::expandingTilde(text::trimmed(path));
    // A NUL would cut the path short at the system call and name another file.
    if (!expanded.startsWith(u'/') || text::containsNul(expanded)) {
        return std::nullopt;
    }
    // "." and ".." go first, by the text, as a file URL standardises them;
    // then the links.
    const auto resolved = paths::resolvedPath(QDir::cleanPath(expanded));
    if (!resolved) {
        return std::nullopt;
    }
    const QByteArray encoded = QFile::encodeName(*resolved);
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(encoded.constData(), X_OK) != 0) {
        return std::nullopt;
    }
    return *resolved;
}

ExecutableReference AppSettings::executableIdentity(const QString& path)
{
    const QString absolute =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    ExecutableReference reference{.path = paths::resolvedPath(absolute).value_or(absolute)};
    if (text::containsNul(reference.path)) {
        return reference;
    }
    struct stat status {};
    if (::stat(QFile::encodeName(reference.path).constData(), &status) == 0) {
        // Whole seconds are taken from the reference date before the
        // nanoseconds are added, so a double keeps sub-microsecond changes.
        reference.modificationDate =
            Date(static_cast<double>(status.st_mtim.tv_sec - static_cast<time_t>(Date::kReferenceSince1970)) +
                 static_cast<double>(status.st_mtim.tv_nsec) * 1e-9);
        reference.byteSize = static_cast<std::int64_t>(status.st_size);
    }
    return reference;
}

ClaudeExecutableResolution AppSettings::resolveClaudeExecutable(const QString& configuredPath,
                                                                const ClaudeExecutableDiscoveryOptions& options)
{
    if (!text::isBlank(configuredPath)) {
        if (const auto resolved = normalizedExecutablePath(configuredPath)) {
            return ClaudeExecutableResolution::configured(identityFor(options, *resolved));
        }
        return ClaudeExecutableResolution::invalidConfigured();
    }

    for (const QString& candidate : options.candidatePaths) {
        if (const auto resolved = normalizedExecutablePath(candidate)) {
            return ClaudeExecutableResolution::discovered(identityFor(options, *resolved));
        }
    }

    if (options.lookupDeadline > 0 && std::isfinite(options.lookupDeadline)) {
        if (const auto lookup = normalizedExecutablePath(options.lookupExecutable)) {
            const auto answer = ClaudeExecutableLookup::run(*lookup, options.lookupArguments, options.environment,
                                                            options.lookupDeadline);
            if (answer) {
                if (const auto resolved = normalizedExecutablePath(*answer)) {
                    return ClaudeExecutableResolution::discovered(identityFor(options, *resolved));
                }
            }
        }
    }
    return ClaudeExecutableResolution::notFound();
}

ClaudeExecutableResolution AppSettings::resolveNativeExecutable(const QString& cli, const QString& configuredPath,
                                                                bool allowAutomaticDiscovery)
{
    if (cli != u"claude" && cli != u"codex") {
        return ClaudeExecutableResolution::notFound();
    }
    if (!allowAutomaticDiscovery && text::isBlank(configuredPath)) {
        return ClaudeExecutableResolution::notFound();
    }

    // Only what `which` needs: the tool's search path, and no colours.
    const Environment agentEnvironment = agentToolEnvironment();
    const auto path = agentEnvironment.find(QStringLiteral("PATH"));
    const ClaudeExecutableDiscoveryOptions options{
        .candidatePaths = installCandidates(cli, true),
        .environment =
            {
                {QStringLiteral("HOME"), paths::homeFolder()},
                {QStringLiteral("PATH"),
                 path != agentEnvironment.end() ? path->second : QStringLiteral("/usr/bin:/bin")},
                {QStringLiteral("TERM"), QStringLiteral("dumb")},
                {QStringLiteral("NO_COLOR"), QStringLiteral("1")},
            },
        .lookupExecutable = QStringLiteral("/usr/bin/env"),
        .lookupArguments = {QStringLiteral("which"), cli},
        .lookupDeadline = kWhichDeadlineSeconds,
        .identity = &AppSettings::executableIdentity,
    };
    return resolveClaudeExecutable(configuredPath, options);
}

} // namespace scrivlet
