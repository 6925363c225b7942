#include "services/ClaudeCodeService.h"

#include "models/improve/AgentToolEnvironment.h"

#include <QLatin1StringView>

#include <initializer_list>

namespace scrivlet {

namespace {

bool containsAny(const QString& text, std::initializer_list<QLatin1StringView> needles)
{
    for (const auto needle : needles) {
        if (text.contains(needle)) {
            return true;
        }
    }
    return false;
}

} // namespace

Environment ClaudeCodeService::buildEnvironment()
{
    return agentToolEnvironment();
}

ScrivletError ClaudeCodeService::categorizeError(std::int32_t exitCode, const QString& stderrText,
                                                 const QString& stdoutText)
{
    // Both streams: tools print sign-in hints on either. Full Unicode lower
    // case; the needles are ASCII and match inside longer words too.
    const QString text = (stderrText + QLatin1Char(' ') + stdoutText).toLower();
    if (containsAny(text, {QLatin1StringView("not logged in"), QLatin1StringView("auth"), QLatin1StringView("login"),
                           QLatin1StringView("api key"), QLatin1StringView("unauthorized"),
                           QLatin1StringView("not authenticated")})) {
        return ScrivletError::authRequired();
    }
    if (containsAny(text, {QLatin1StringView("not found"), QLatin1StringView("no such file")})) {
        return ScrivletError::cliNotFound();
    }
    // Raw: white space alone still counts as a message.
    return ScrivletError::cliError(exitCode, stderrText.isEmpty() ? stdoutText : stderrText);
}

} // namespace scrivlet
