#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ScrivletError.h"

#include <QString>

#include <cstdint>

namespace scrivlet {

// The legacy backend: runs the Claude Code command line directly. So far only
// its two static helpers, which every agent-tool child shares.
class ClaudeCodeService {
public:
    // The environment of every agent-tool child and executable lookup: the
    // application's own, adapted as agentToolEnvironment() says, built afresh
    // on every call. Safe from any thread.
    static Environment buildEnvironment();

    // What a run that exited with a non-zero status failed of, from its
    // decoded output: sign-in first, then a missing tool, else a plain tool
    // error carrying the status and the tool's raw message (standard error,
    // or standard output when standard error is empty). Pure.
    static ScrivletError categorizeError(std::int32_t exitCode, const QString& stderrText, const QString& stdoutText);
};

} // namespace scrivlet
