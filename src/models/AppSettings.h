#pragma once

#include "models/ExecutableReference.h"

#include <QString>

#include <optional>

namespace scrivlet {

// The settings document. Its fields come with the document itself; the
// executable resolution lives here as static functions, callable from any
// thread (they block while a lookup runs).
struct AppSettings {
    // `path` trimmed, with a leading "~" expanded to the home folder, cleaned
    // of "." and ".." and resolved through symbolic links, when the result is
    // an absolute path to an existing regular file the current user may
    // execute. Otherwise absent.
    static std::optional<QString> normalizedExecutablePath(const QString& path);

    // The resolved path with the file's modification date and size as they are
    // now; both absent when the file cannot be read. Does not check that the
    // file exists or is executable.
    static ExecutableReference executableIdentity(const QString& path);

    // A non-blank configured path gives `configured` or `invalidConfigured`
    // and nothing else. A blank one gives the first usable candidate, else the
    // lookup's answer when it names one usable path, as `discovered`; else
    // `notFound`.
    static ClaudeExecutableResolution resolveClaudeExecutable(const QString& configuredPath,
                                                              const ClaudeExecutableDiscoveryOptions& options);

    // The same for the agent tool `cli` ("claude" or "codex"; any other is
    // `notFound`), with its own install locations and lookup. With automatic
    // discovery off, a blank configured path is `notFound` without searching.
    static ClaudeExecutableResolution resolveNativeExecutable(const QString& cli, const QString& configuredPath,
                                                              bool allowAutomaticDiscovery);
};

} // namespace scrivlet
