#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/Date.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// Executables found on disk: ClaudeExecutableLookup::run starts a child
// process; the values are filled by AppSettings' resolution, which looks at
// the file system.
namespace scrivlet {

// An executable as it was when it was found. Two references are equal only
// when every field is (absent equals absent), so a file replaced in place no
// longer equals the reference taken before.
struct ExecutableReference {
    QString path;                                // absolute, symbolic links resolved
    std::optional<Date> modificationDate = {};   // absent when unreadable
    std::optional<std::int64_t> byteSize = {};   // absent when unreadable

    bool operator==(const ExecutableReference&) const = default;
};

// The outcome of looking for an executable. A configured path is never
// replaced by discovery, hence two cases for a configured path.
class ClaudeExecutableResolution {
public:
    enum class Kind {
        Configured,         // the configured path is a usable executable
        Discovered,         // nothing was configured and discovery found one
        InvalidConfigured,  // a path was configured but is not usable
        NotFound,           // nothing was configured and discovery found nothing
    };

    static ClaudeExecutableResolution configured(ExecutableReference reference)
    {
        return ClaudeExecutableResolution(Kind::Configured, std::move(reference));
    }
    static ClaudeExecutableResolution discovered(ExecutableReference reference)
    {
        return ClaudeExecutableResolution(Kind::Discovered, std::move(reference));
    }
    static ClaudeExecutableResolution invalidConfigured()
    {
        return ClaudeExecutableResolution(Kind::InvalidConfigured, {});
    }
    static ClaudeExecutableResolution notFound() { return ClaudeExecutableResolution(Kind::NotFound, {}); }

    Kind kind() const { return kind_; }
    // The reference of `configured` and `discovered`; absent otherwise.
    const std::optional<ExecutableReference>& executableReference() const { return reference_; }

    // Same case and, where there is one, an equal reference.
    bool operator==(const ClaudeExecutableResolution&) const = default;

private:
    ClaudeExecutableResolution(Kind kind, std::optional<ExecutableReference> reference)
        : kind_(kind), reference_(std::move(reference))
    {
    }

    Kind kind_;
    std::optional<ExecutableReference> reference_;
};

// How discovery runs when no path is configured: the candidates in order, then
// one lookup child process.
struct ClaudeExecutableDiscoveryOptions {
    // Tried in order; a leading "~" is the home folder when tried.
    QStringList candidatePaths;
    // The lookup child's complete environment.
    Environment environment;
    QString lookupExecutable;
    QStringList lookupArguments;
    // Seconds; a value that is not positive and finite turns the lookup off.
    double lookupDeadline = 0;
    // Turns a found path into a reference; callable from any thread. When
    // empty, AppSettings::executableIdentity.
    std::function<ExecutableReference(const QString&)> identity;

    // Claude Code: the usual install locations, then `/usr/bin/env which
    // claude` in the agent-tool environment with a 4-second deadline.
    static ClaudeExecutableDiscoveryOptions production();
};

// Asks a lookup program such as `which` for a path, in a short-lived child.
class ClaudeExecutableLookup {
public:
    static constexpr qsizetype kOutputLimit = 65536;

    // The child's whole standard output as text, untrimmed, when it exited
    // with status 0 and both its streams reached their end before `timeout`
    // seconds passed, and the output is at most kOutputLimit bytes of valid
    // UTF-8. Otherwise absent. Standard error is read and dropped; standard
    // input is the null device. A child still running at the deadline is
    // killed with SIGKILL, together with its process group. Blocks the
    // calling thread; callable from any thread.
    static std::optional<QString> run(const QString& executable, const QStringList& arguments,
                                      const Environment& environment, double timeout);
};

} // namespace scrivlet
