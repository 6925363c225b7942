/*
 * Checks how a Claude CLI run's exit status and two output streams become one typed error, and
 * which environment the CLI is given. The first table fixes the order of the text rules, the
 * second what the plain error carries when none of them matches. Both run row by row under a trace
 * with the row's name, so a failure says which text caused it. The environment check runs in a
 * temporary home, because the expected PATH begins inside the home folder.
 */
#include "services/ClaudeCodeService.h"

#include "models/improve/AgentToolEnvironment.h"

#include "support/Printers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace scrivlet {
namespace {

using Kind = ScrivletError::Kind;

// The match is a plain substring search in lower-cased text, made of standard error, one space and
// standard output. "api" and "key" on separate streams therefore join to "api key" and count as
// sign-in, and so does "author", because it contains "auth". Text that fits both groups, such as
// "claude login" with "model not found", is a sign-in error.
TEST(ClaudeCodeServiceCategorize, SignInComesFirstThenAMissingTool)
{
    struct Case {
        const char* name;
        QString stderrText;
        QString stdoutText;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"invalid API key", QStringLiteral("Invalid API key · Please run /login"), {}, Kind::AuthRequired},
        {"API key in capitals", QStringLiteral("ERROR: API KEY MISSING"), {}, Kind::AuthRequired},
        {"API key in mixed case", QStringLiteral("Api Key rejected"), {}, Kind::AuthRequired},
        {"auth inside a longer word", QStringLiteral("OAuth token expired"), {}, Kind::AuthRequired},
        {"the word author", {}, QStringLiteral("Written by the author"), Kind::AuthRequired},
        {"unauthorized", QStringLiteral("HTTP 401 Unauthorized"), {}, Kind::AuthRequired},
        {"not logged in", QStringLiteral("You are Not Logged In."), {}, Kind::AuthRequired},
        {"not authenticated", QStringLiteral("NOT AUTHENTICATED"), {}, Kind::AuthRequired},
        {"sign-in only on standard output", QStringLiteral("boom"), QStringLiteral("please login first"),
         Kind::AuthRequired},
        {"sign-in wins over not found", QStringLiteral("Please run claude login"),
         QStringLiteral("model not found"), Kind::AuthRequired},
        {"a Unicode capital that lowers to ASCII (Kelvin sign)", QStringLiteral("API \u212AEY"), {},
         Kind::AuthRequired},
        {"the streams are joined by one space", QStringLiteral("api"), QStringLiteral("key"), Kind::AuthRequired},
        {"shell command not found", QStringLiteral("sh: 1: claude: not found\n"), {}, Kind::CliNotFound},
        {"zsh command not found", QStringLiteral("zsh: command not found: claude"), {}, Kind::CliNotFound},
        {"not found only on standard output", {}, QStringLiteral("Not Found"), Kind::CliNotFound},
        {"no such file", QStringLiteral("env: 'claude': No such file or directory"), {}, Kind::CliNotFound},
        {"no such file in capitals", QStringLiteral("NO SUCH FILE"), {}, Kind::CliNotFound},
        {"not found across the join", QStringLiteral("not"), QStringLiteral("found"), Kind::CliNotFound},
        {"plain failure", QStringLiteral("Segmentation fault"), {}, Kind::CliError},
        // Lower-casing, not case folding: the long s stays a long s.
        {"long s is not an s", QStringLiteral("no \u017Fuch file"), {}, Kind::CliError},
        {"separated words are no match", QStringLiteral("not  found; api-key"), {}, Kind::CliError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status is 1 in every row, so only the text can decide the kind.
        EXPECT_EQ(ClaudeCodeService::categorizeError(1, c.stderrText, c.stdoutText).kind(), c.kind);
    }
}

// None of these texts meets a sign-in or not-found rule, so each row ends as CliError and shows
// which stream became the message.
TEST(ClaudeCodeServiceCategorize, APlainErrorCarriesTheStatusAndTheRawMessage)
{
    struct Case {
        const char* name;
        std::int32_t exitCode;
        QString stderrText;
        QString stdoutText;
        QString message;
    };
    // Standard output is used only when standard error is empty, and nothing is trimmed first: "
    // \n" counts as a message and hides "details". The row with 5000 added characters shows that
    // the message is not shortened.
    const std::vector<Case> cases = {
        {"standard error wins", 1, QStringLiteral("bad flag\n"), QStringLiteral("usage"), QStringLiteral("bad flag\n")},
        {"empty standard error falls back to standard output", 2, {}, QStringLiteral("something odd\n"),
         QStringLiteral("something odd\n")},
        {"both empty", 2, {}, {}, QString()},
        {"white space alone is a message", 3, QStringLiteral(" \n"), QStringLiteral("details"),
         QStringLiteral(" \n")},
        {"case and length untouched", 139, QStringLiteral("  Segmentation FAULT  ") + QString(5000, QLatin1Char('x')),
         {}, QStringLiteral("  Segmentation FAULT  ") + QString(5000, QLatin1Char('x'))},
        {"a negative status is carried", -9, QStringLiteral("killed"), {}, QStringLiteral("killed")},
        {"a zero status is carried too", 0, QStringLiteral("odd"), {}, QStringLiteral("odd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivletError error = ClaudeCodeService::categorizeError(c.exitCode, c.stderrText, c.stdoutText);
        // Leaves the whole test at the first row of another kind, before the fields of a plain
        // error are read.
        ASSERT_EQ(error.kind(), Kind::CliError);
        EXPECT_EQ(error.exitCode(), c.exitCode);
        // stderrText holds the chosen message, even when it came from standard output, as with
        // "something odd\n".
        EXPECT_EQ(error.stderrText(), c.message);
    }
    // With no text on either stream the user message falls back to the status, here "Exit code 2".
    EXPECT_EQ(ClaudeCodeService::categorizeError(2, {}, {}).userMessage(),
              QStringLiteral("Claude CLI error: Exit code 2"));
}

class ClaudeCodeServiceEnvironment : public test::TemporaryHomeTest {};

TEST_F(ClaudeCodeServiceEnvironment, IsTheLiveAgentToolEnvironment)
{
    const Environment built = ClaudeCodeService::buildEnvironment();
    EXPECT_EQ(built, agentToolEnvironment());
    const auto path = built.find(QStringLiteral("PATH"));
    // Has to stop the test when PATH is absent, because the next line reads through the iterator.
    ASSERT_NE(path, built.end());
    // The colon in the expected prefix shows that .local/bin is a complete first entry with
    // something after it.
    EXPECT_TRUE(path->second.startsWith(home.path() + QStringLiteral("/.local/bin:")));
}

} // namespace
} // namespace scrivlet
