#include "models/improve/AgentTool.h"

#include "foundation/Paths.h"

#include <QLatin1StringView>

#include <initializer_list>

namespace scrivlet {

namespace {

bool containsAnyAgentToolHint(const QString& text, std::initializer_list<QLatin1StringView> needles)
{
    for (const auto needle : needles) {
        if (text.contains(needle)) {
            return true;
        }
    }
    return false;
}

} // namespace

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

ScrivletError categorizeAgentToolError(std::int32_t exitCode, const QString& stderrText, const QString& stdoutText)
{
    // Both streams: tools print sign-in hints on either. Full Unicode lower
    // case; the needles are ASCII and match inside longer words too.
    const QString text = (stderrText + QLatin1Char(' ') + stdoutText).toLower();
    if (containsAnyAgentToolHint(text, {QLatin1StringView("not logged in"), QLatin1StringView("auth"),
                                        QLatin1StringView("login"), QLatin1StringView("api key"),
                                        QLatin1StringView("unauthorized"), QLatin1StringView("not authenticated")})) {
        return ScrivletError::authRequired();
    }
    if (containsAnyAgentToolHint(text, {QLatin1StringView("not found"), QLatin1StringView("no such file")})) {
        return ScrivletError::cliNotFound();
    }
    // Raw: white space alone still counts as a message.
    return ScrivletError::cliError(exitCode, stderrText.isEmpty() ? stdoutText : stderrText);
}

} // namespace scrivlet
