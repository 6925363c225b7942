#pragma once

#include "foundation/Files.h"
#include "models/settings/ExecutableReference.h"
#include "models/runtime/QuirnCapabilityReply.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The agent families, and their executables pinned on disk:
// AgentExecutableSnapshot's capture() and isCurrent() look at the file system.
namespace scrivlet {

// The agent command-line tools the agent-bridge runtime knows. The raw value
// is the family's identifier wherever a family is stored or sent (the "cli" of
// execution settings, the runtime's family ids, the probe's "--cli" argument,
// the setup's family identifiers).
enum class AgentFamily {
    Codex,   // "codex"
    Claude,  // "claude"
    Agy,     // "agy"
    Grok,    // "grok"
};

namespace AgentFamilies {

// Every family in declaration order: the order discovery visits them and the
// setup lists them.
inline constexpr std::array<AgentFamily, 4> allCases = {AgentFamily::Codex, AgentFamily::Claude, AgentFamily::Agy,
                                                        AgentFamily::Grok};

// Exactly one of the four raw values, case-sensitive; nothing for any other
// text ("Codex" and "gemini" included).
std::optional<AgentFamily> fromRawValue(QStringView text);
QString rawValue(AgentFamily family);
// The family's identity in lists: its raw value.
QString id(AgentFamily family);
// The display name of rows, saved target names and messages: "Codex",
// "Claude Code", "Antigravity", "Grok".
QString name(AgentFamily family);
// Why a family can be discovered and shown but never connected nor used for
// an Improve call; only Antigravity has one in this release.
std::optional<QString> unavailableReason(AgentFamily family);

} // namespace AgentFamilies

// A found agent executable pinned to the exact file on disk, so every later
// use (a probe, a consent, a consumer configuration, a grant, an Improve call)
// can prove it still talks to the same file. Made only by capture(), so it
// always names an absolute path of a regular, executable file that is not a
// symbolic link.
struct AgentExecutableSnapshot {
    ExecutableReference executable;
    // From one lstat of the path: the link itself is never followed.
    FileIdentity identity;

    bool operator==(const AgentExecutableSnapshot&) const = default;

    // The snapshot of `executable`, when its path is absolute (and free of
    // NUL), names a regular file (not a link) that the current user may
    // execute, and a fresh AppSettings::executableIdentity of the path equals
    // `executable` in path, date and size. So a path through a link, or a file
    // rewritten since the reference was made, yields nothing. Reads the file
    // system only; callable from any thread.
    static std::optional<AgentExecutableSnapshot> capture(const ExecutableReference& executable);

    // Captures `executable` again now: true exactly when that succeeds and
    // equals this snapshot in every field. A file replaced, rewritten,
    // touched, re-linked, moved, made non-executable or deleted is no longer
    // current. Ask right before each use.
    bool isCurrent() const;
};

// What discovery learned about one family. Built by discovery; the setup sheet
// and the Settings window read the derived flags and texts.
struct AgentDiscoveryResult {
    enum class Availability {
        Missing,              // no usable executable, or the runtime reported the tool missing
        Compatible,           // found, probed, reported "compatible"
        AdmissionUnverified,  // found, probed, reported "admission_unverified"
        Incompatible,         // found, but the probe failed, disagreed with itself or said anything else
        RuntimeUnavailable,   // the runtime itself cannot be used
    };

    AgentFamily family = AgentFamily::Codex;
    // None when nothing was found or capture() refused it.
    std::optional<AgentExecutableSnapshot> executable = {};
    // The runtime's record for this family.
    std::optional<QuirnGenerationFamily> capability = {};
    // The digest the runtime's preflight reported for the found executable.
    std::optional<QString> executableSHA256 = {};
    Availability availability = Availability::Missing;

    // All five fields, the capability record field by field.
    bool operator==(const AgentDiscoveryResult&) const = default;

    // One result per family in a discovery list: the family's raw value.
    QString id() const;
    // Only a compatible family without an unavailable reason, with both an
    // executable and a capability record.
    bool canConnect() const;
    // The admitted version of a compatible result's capability record; none
    // in every other case.
    std::optional<QString> installedVersion() const;
    // The status alone; rows that need it prepend the family name.
    QString label() const;
};

} // namespace scrivlet
