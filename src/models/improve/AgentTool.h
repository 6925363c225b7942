#pragma once

#include "foundation/ChildProcess.h"
#include "models/improve/ScrivletError.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// What every agent command-line tool shares, whoever starts it: the
// environment it is started or looked up in (the application's own, with a
// search path that also reaches the usual install folders of agent tools,
// without the variables by which a tool sees that another agent started it,
// and without terminal colours), and how a failed run of it reads.
namespace scrivlet {

// The search path used when the inherited environment has no PATH at all.
inline constexpr QStringView kDefaultSearchPath = u"/usr/bin:/bin:/usr/sbin:/sbin";

// Where Linux users install agent tools, most preferred first: their own
// folder, npm's per-user prefix, the local and the distribution's folders.
// Executable discovery tries these in the same order.
QStringList agentToolInstallFolders(const QString& home);

// The folders put in front of the inherited search path: the install folders,
// then Claude Code's own folder.
QStringList agentToolSearchFolders(const QString& home);

// `inherited` with PATH = the search folders, then the inherited PATH exactly
// as found (kDefaultSearchPath when there is none), joined with ':'. Nothing
// is tested for existence or removed as a repeat, so the added folders always
// come first. CLAUDE_CODE, CLAUDECODE and CLAUDE_CODE_ENTRYPOINT are removed;
// TERM is "dumb" and NO_COLOR "1". Every other variable passes unchanged.
Environment agentToolEnvironment(Environment inherited, const QString& home);

// The same from the application's own environment and home folder
// (paths::homeFolder(), never relative), read afresh on every call. Safe from
// any thread.
Environment agentToolEnvironment();

// What a run that exited with a non-zero status failed of, from its decoded
// output: sign-in first (the tools' own complaints, found as words), then a
// missing tool, else a plain tool error
// carrying the status and the tool's raw message (standard error, or
// standard output when standard error is empty). Pure.
ScrivletError categorizeAgentToolError(std::int32_t exitCode, const QString& stderrText, const QString& stdoutText);

} // namespace scrivlet
