#include "models/improve/AgentToolEnvironment.h"

#include "foundation/Paths.h"

namespace scrivlet {

QStringList agentToolInstallFolders(const QString& home)
{
    // /opt/homebrew/bin has no place on Linux; these take its place as the
    // most preferred.
    return {
        home + QStringLiteral("/.local/bin"),
        home + QStringLiteral("/.npm-global/bin"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/bin"),
    };
}

QStringList agentToolSearchFolders(const QString& home)
{
    return agentToolInstallFolders(home) << home + QStringLiteral("/.claude/bin");
}

Environment agentToolEnvironment(Environment inherited, const QString& home)
{
    QStringList path = agentToolSearchFolders(home);
    const auto found = inherited.find(QStringLiteral("PATH"));
    // Present but empty is kept as it is: the path then ends in ':'.
    path << (found != inherited.end() ? found->second : kDefaultSearchPath.toString());
    inherited.insert_or_assign(QStringLiteral("PATH"), path.join(QLatin1Char(':')));

    // A tool that sees these believes it runs inside another agent session.
    for (const auto name : {u"CLAUDE_CODE", u"CLAUDECODE", u"CLAUDE_CODE_ENTRYPOINT"}) {
        inherited.erase(QString::fromUtf16(name));
    }
    inherited.insert_or_assign(QStringLiteral("TERM"), QStringLiteral("dumb"));
    inherited.insert_or_assign(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    return inherited;
}

Environment agentToolEnvironment()
{
    return agentToolEnvironment(currentEnvironment(), paths::homeFolder());
}

} // namespace scrivlet
