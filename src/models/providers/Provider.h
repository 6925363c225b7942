#pragma once

#include "foundation/Date.h"
#include "foundation/Uuid.h"
#include "models/settings/ExecutableReference.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The Workspace's agent tools and the records of its run and verdict log:
// plain values, no state, no storage.
namespace scrivlet {

// One agent command-line tool the Workspace can run.
struct Provider {
    QString id;              // stable key: settings, session results, run log, verdicts
    QString name;
    QString glyph;           // two-letter badge
    std::uint32_t colorHex = 0;
    QString binaryName;      // looked up on the search path
    QStringList candidatePaths;  // absolute, tried in order before the lookup
    QStringList oneShotArgs;     // one non-interactive run
    bool promptViaStdin = true;  // false: the prompt is the last argument
    // Set for a one-shot run, over the environment it is started in.
    std::map<QString, QString> oneShotEnvironment = {};
    QString loginCommand;
    QString installHint;

    bool operator==(const Provider&) const = default;

    // The catalogue with "~" in candidate paths expanded against `home`.
    static std::vector<Provider> catalogue(const QString& home);
    // The catalogue for the home folder of the first call; built once.
    static const std::vector<Provider>& known();
    // The tools the Workspace always shows: the first four of known().
    static std::vector<Provider> core();
    // Exact match on id.
    static std::optional<Provider> byID(const QString& id);
    // Position in known(); absent for an id outside the catalogue.
    static std::optional<std::size_t> catalogueIndex(const QString& id);

    // The label of a tool's "--version" output: "v" and the first
    // "\d+\.\d+(\.\d+)?", else the first 24 characters of the first line;
    // none for blank output.
    static std::optional<QString> versionLabel(const QString& output);
};

enum class TaskKind { Review, Debugging, Writing, Codegen, Shell, Docs };

inline constexpr TaskKind kAllTaskKinds[] = {TaskKind::Review, TaskKind::Debugging, TaskKind::Writing,
                                             TaskKind::Codegen, TaskKind::Shell,     TaskKind::Docs};

QString rawValue(TaskKind kind);
// Exact and case-sensitive.
std::optional<TaskKind> taskKindFromRawValue(QStringView text);

enum class VerdictSource { Compare, BlindTest, SplitTest };

// "compare", "blind test", "split test".
QString rawValue(VerdictSource source);
std::optional<VerdictSource> verdictSourceFromRawValue(QStringView text);

// What the running application has learned of a tool's executable.
class ProviderHealth {
public:
    enum class Kind { AuthExpired, Connected, NotInstalled, Unverified };

    static ProviderHealth authExpired(QString detail) { return ProviderHealth(Kind::AuthExpired, std::move(detail)); }
    static ProviderHealth connected() { return ProviderHealth(Kind::Connected, {}); }
    static ProviderHealth notInstalled() { return ProviderHealth(Kind::NotInstalled, {}); }
    static ProviderHealth unverified() { return ProviderHealth(Kind::Unverified, {}); }

    Kind kind() const { return kind_; }
    // The caller's sentence of authExpired; empty otherwise.
    const QString& detail() const { return detail_; }
    bool isHealthy() const { return kind_ == Kind::Connected; }

    bool operator==(const ProviderHealth&) const = default;

private:
    ProviderHealth(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    QString detail_;
};

// One tool's detection state in the registry.
struct ProviderStatus {
    Provider provider;
    std::optional<ExecutableReference> executableReference;
    std::optional<QString> version;
    ProviderHealth health = ProviderHealth::notInstalled();
    std::optional<QString> unavailabilityDetail;

    const QString& id() const { return provider.id; }
    bool isInstalled() const { return executableReference.has_value(); }
    std::optional<QString> binaryPath() const
    {
        return executableReference ? std::optional<QString>(executableReference->path) : std::nullopt;
    }

    bool operator==(const ProviderStatus&) const = default;
};

// One finished provider run of the run log.
struct ProviderRunRecord {
    Uuid id;
    QString providerID;
    std::optional<TaskKind> task;
    std::int64_t durationMs = 0;
    bool succeeded = false;
    QString source;  // the Workspace action that started the run
    Date createdAt;

    bool operator==(const ProviderRunRecord&) const = default;
};

// One preference verdict.
struct WorkspaceVerdict {
    Uuid id;
    std::optional<TaskKind> task;
    std::optional<QString> winnerID;  // none for a verdict without a winner
    QStringList loserIDs;
    VerdictSource source = VerdictSource::Compare;
    bool blind = false;
    Date createdAt;

    bool operator==(const WorkspaceVerdict&) const = default;
};

namespace WorkspaceFormat {
// The age of `date` at `now`: "just now" under a minute (and for the future),
// then "Nm ago", "Nh ago", "yesterday" and "Nd ago", whole units.
QString relative(Date date, Date now);
} // namespace WorkspaceFormat

} // namespace scrivlet
