#include "models/runtime/AgentFamily.h"

#include "foundation/Text.h"
#include "models/settings/AppSettings.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace scrivlet {

namespace AgentFamilies {

std::optional<AgentFamily> fromRawValue(QStringView text)
{
    for (const auto family : allCases) {
        if (text == rawValue(family)) {
            return family;
        }
    }
    return std::nullopt;
}

QString rawValue(AgentFamily family)
{
    switch (family) {
    case AgentFamily::Codex: return QStringLiteral("codex");
    case AgentFamily::Claude: return QStringLiteral("claude");
    case AgentFamily::Agy: return QStringLiteral("agy");
    case AgentFamily::Grok: return QStringLiteral("grok");
    }
    return {};
}

QString id(AgentFamily family)
{
    return rawValue(family);
}

QString name(AgentFamily family)
{
    switch (family) {
    case AgentFamily::Codex: return QStringLiteral("Codex");
    case AgentFamily::Claude: return QStringLiteral("Claude Code");
    case AgentFamily::Agy: return QStringLiteral("Antigravity");
    case AgentFamily::Grok: return QStringLiteral("Grok");
    }
    return {};
}

std::optional<QString> unavailableReason(AgentFamily family)
{
    if (family == AgentFamily::Agy) {
        return QStringLiteral("Antigravity is unavailable in this Scrivlet release");
    }
    return std::nullopt;
}

} // namespace AgentFamilies

namespace {

// lstat(2) of the path itself; nothing when it cannot be read.
std::optional<FileIdentity> linkIdentity(const QByteArray& encodedPath)
{
    struct stat status {};
    if (::lstat(encodedPath.constData(), &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity::fromStat(status);
}

} // namespace

std::optional<AgentExecutableSnapshot> AgentExecutableSnapshot::capture(const ExecutableReference& executable)
{
    // A NUL would cut the path short at the system call and name another file.
    if (!executable.path.startsWith(u'/') || text::containsNul(executable.path)) {
        return std::nullopt;
    }
    const QByteArray encoded = QFile::encodeName(executable.path);
    // The link itself is examined, never its target, and only a regular file passes.
    const std::optional<FileIdentity> identity = linkIdentity(encoded);
    if (!identity) {
        return std::nullopt;
    }
    if (::access(encoded.constData(), X_OK) != 0) {
        return std::nullopt;
    }
    // The fresh reference resolves links, so a path through a link, or a file
    // whose date or size moved since the reference was made, differs here.
    if (AppSettings::executableIdentity(executable.path) != executable) {
        return std::nullopt;
    }
    // The path was read more than once; a file swapped in between would pair
    // one file's reference with another's identity, so the first look must
    // still hold after the last.
    if (linkIdentity(encoded) != identity) {
        return std::nullopt;
    }
    return AgentExecutableSnapshot{executable, *identity};
}

bool AgentExecutableSnapshot::isCurrent() const
{
    return capture(executable) == *this;
}

QString AgentDiscoveryResult::id() const
{
    return AgentFamilies::rawValue(family);
}

bool AgentDiscoveryResult::canConnect() const
{
    return !AgentFamilies::unavailableReason(family) && availability == Availability::Compatible && executable &&
           capability;
}

std::optional<QString> AgentDiscoveryResult::installedVersion() const
{
    if (availability != Availability::Compatible || !capability) {
        return std::nullopt;
    }
    return capability->admission.admittedVersion;
}

QString AgentDiscoveryResult::label() const
{
    switch (availability) {
    case Availability::Missing: return QStringLiteral("Not found");
    case Availability::Compatible: return QStringLiteral(u"Found \u00B7 compatible");
    case Availability::AdmissionUnverified: return QStringLiteral(u"Found \u00B7 support has not been verified");
    case Availability::Incompatible: return QStringLiteral(u"Found \u00B7 this version is not supported");
    case Availability::RuntimeUnavailable: return QStringLiteral("A compatible Scrivlet runtime is required");
    }
    return {};
}

} // namespace scrivlet
