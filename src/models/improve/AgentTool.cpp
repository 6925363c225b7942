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

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// The phrase stands in the text as words of their own: "author.txt" holds
// no "auth", "api_key_file" no "api key".
bool containsPhrase(const QString& text, QLatin1StringView phrase)
{
    for (qsizetype at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + 1)) {
        const qsizetype end = at + phrase.size();
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]) || !isWordCharacter(phrase.front());
        const bool endsWord = end == text.size() || !isWordCharacter(text[end]) || !isWordCharacter(phrase.back());
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

// What the agent tools print, lower case, when they have no sign-in to use:
// Claude Code ("Not logged in · Please run /login", "Invalid API key ·
// Please run /login", "OAuth token has expired"), Codex ("Error: Not logged
// in. Run `codex login` or set CODEX_API_KEY."), Gemini CLI ("Please set an
// Auth method …", "Manual authorization is required but the current session
// is non-interactive."), and an HTTP 401 passed on.
constexpr QLatin1StringView kSignInPhrases[] = {
    QLatin1StringView("not logged in"),
    QLatin1StringView("run /login"),
    QLatin1StringView("codex login"),
    QLatin1StringView("auth login"),
    QLatin1StringView("api key"),
    QLatin1StringView("oauth token has expired"),
    QLatin1StringView("oauth token expired"),
    QLatin1StringView("oauth token revoked"),
    QLatin1StringView("auth method"),
    QLatin1StringView("manual authorization is required"),
    QLatin1StringView("error authenticating"),
    QLatin1StringView("failed to authenticate"),
    QLatin1StringView("not authenticated"),
    QLatin1StringView("unauthorized"),
};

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
    // case; the phrases are ASCII.
    const QString text = (stderrText + QLatin1Char(' ') + stdoutText).toLower();
    for (const QLatin1StringView phrase : kSignInPhrases) {
        if (containsPhrase(text, phrase)) {
            return ScrivletError::authRequired();
        }
    }
    if (containsAnyAgentToolHint(text, {QLatin1StringView("not found"), QLatin1StringView("no such file")})) {
        return ScrivletError::cliNotFound();
    }
    // Raw: white space alone still counts as a message.
    return ScrivletError::cliError(exitCode, stderrText.isEmpty() ? stdoutText : stderrText);
}

} // namespace scrivlet
