/*
 * Checks two things needed to run an agent tool: the environment it is given and the way a failed
 * run is sorted into an error kind. The environment tests pass a map and a home folder to
 * agentToolEnvironment, then repeat the main points on this process's real variables and with a
 * real child process. The failure tests give categorizeAgentToolError an exit status and two
 * output texts, some typed in and some read from recorded fixtures. ScopedVariable changes
 * variables of the whole process, so its objects have to end with the test that made them.
 */
#include "models/improve/AgentTool.h"

#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// A home path with a space and a non-ASCII letter, so that a path split at spaces or converted
// through Latin-1 or ASCII would not match.
const QString kHome = QStringLiteral("/home/zoë smith");

// Builds the expected start of PATH by hand, apart from the code under test. Three of the five
// folders lie under the home and two are system folders between them. The text ends without a
// colon, so each caller states the separator it expects.
QString added(const QString& home)
{
    return home + QStringLiteral("/.local/bin:") + home + QStringLiteral("/.npm-global/bin:/usr/local/bin:/usr/bin:")
        + home + QStringLiteral("/.claude/bin");
}

// Returns nullopt for a missing key and a filled optional for an empty value. The tests rely on
// this to tell a variable that was removed from one that was merely blanked.
std::optional<QString> valueOf(const Environment& environment, const char* name)
{
    const auto found = environment.find(QString::fromLatin1(name));
    return found == environment.end() ? std::nullopt : std::optional(found->second);
}

// Sets or unsets one variable of this process and puts it back afterwards.
class ScopedVariable {
public:
    // Saving has to come before apply, or the new value would be saved as the old one. The bytes
    // are copied because the text behind getenv's pointer can change once the environment is
    // modified.
    ScopedVariable(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            saved_ = QByteArray(old);
        }
        apply(value);
    }
    // An empty saved_ means the variable did not exist, so apply unsets it instead of leaving an
    // empty value.
    ~ScopedVariable() { apply(saved_); }

    // Copying would give two objects that both write the old value back, the second possibly after
    // someone else has set a new one.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Absent and empty are different requests: nullopt removes the variable, while an empty
    // QByteArray sets it to an empty string.
    void apply(const std::optional<QByteArray>& value) const
    {
        if (value) {
            ::setenv(name_, value->constData(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

    // Not a copy of the name. Passing a temporary string would leave the destructor with a
    // dangling pointer.
    const char* name_;
    std::optional<QByteArray> saved_;
};

// ---- The search path ----

TEST(AgentToolEnvironment, AddedFoldersComeFirstAndTheInheritedPathFollowsAsFound)
{
    // The inherited member is optional so that a row can ask for no PATH key at all.
    struct Case {
        const char* name;
        std::optional<QString> inherited;
        QString expected;
    };
    // The rows show that the inherited text is joined by one colon and otherwise left alone. With
    // "/usr/local/bin:/usr/bin:/bin" two folders occur twice in the result, which does not alter a
    // lookup because the first match wins. The default of four folders applies when PATH is
    // missing, not when it is empty.
    const std::vector<Case> cases = {
        {"no PATH: the default's four folders", std::nullopt,
         added(kHome) + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin")},
        {"folders already inherited are repeated, not removed", QStringLiteral("/usr/local/bin:/usr/bin:/bin"),
         added(kHome) + QStringLiteral(":/usr/local/bin:/usr/bin:/bin")},
        {"an empty PATH leaves a trailing separator", QString(), added(kHome) + QStringLiteral(":")},
        {"odd separators and relative entries pass untouched", QStringLiteral("::relative:/a b/bin:"),
         added(kHome) + QStringLiteral(":::relative:/a b/bin:")},
        {"the inherited home folders are repeated too", kHome + QStringLiteral("/.local/bin"),
         added(kHome) + QLatin1Char(':') + kHome + QStringLiteral("/.local/bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment inherited;
        // Leaves the map without a PATH key for the nullopt row. Storing an empty string instead
        // would test the rule for an empty PATH.
        if (c.inherited) {
            inherited[QStringLiteral("PATH")] = *c.inherited;
        }
        EXPECT_EQ(valueOf(agentToolEnvironment(inherited, kHome), "PATH"), c.expected);
    }
    // Nine folders when nothing was inherited, in this order.
    const QStringList folders =
        agentToolEnvironment({}, QStringLiteral("/h")).at(QStringLiteral("PATH")).split(QLatin1Char(':'));
    // With "/h" as home the list can be written out in full, without the helper, so an error in
    // added() would show here. The second /usr/bin belongs to the default.
    EXPECT_EQ(folders, QStringList({QStringLiteral("/h/.local/bin"), QStringLiteral("/h/.npm-global/bin"),
                                    QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                    QStringLiteral("/h/.claude/bin"), QStringLiteral("/usr/bin"),
                                    QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}));
}

// The rows cover variables that are missing, set and empty, and the expected result is the same
// for the three. An inherited NO_COLOR of "0" must become "1", so the function has to overwrite
// and not just fill gaps.
TEST(AgentToolEnvironment, NestingMarkersGoAndColoursAreOff)
{
    struct Case {
        const char* name;
        Environment inherited;
    };
    const std::vector<Case> cases = {
        {"nothing inherited", {}},
        {"markers and colours set",
         {{QStringLiteral("CLAUDE_CODE"), QStringLiteral("1")},
          {QStringLiteral("CLAUDECODE"), QStringLiteral("1")},
          {QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("cli")},
          {QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
          {QStringLiteral("NO_COLOR"), QStringLiteral("0")}}},
        {"empty values", {{QStringLiteral("CLAUDECODE"), QString()}, {QStringLiteral("TERM"), QString()},
                          {QStringLiteral("NO_COLOR"), QString()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Environment result = agentToolEnvironment(c.inherited, kHome);
        EXPECT_FALSE(result.contains(QStringLiteral("CLAUDE_CODE")));
        EXPECT_FALSE(result.contains(QStringLiteral("CLAUDECODE")));
        EXPECT_FALSE(result.contains(QStringLiteral("CLAUDE_CODE_ENTRYPOINT")));
        EXPECT_EQ(valueOf(result, "TERM"), QStringLiteral("dumb"));
        EXPECT_EQ(valueOf(result, "NO_COLOR"), QStringLiteral("1"));
    }
}

TEST(AgentToolEnvironment, EveryOtherVariablePassesUnchanged)
{
    // Names close to the removed ones are a tool's own settings and must stay.
    const Environment others = {
        {QStringLiteral("CLAUDE_CODE_USE_BEDROCK"), QStringLiteral("1")},
        {QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("/cfg")},
        {QStringLiteral("claudecode"), QStringLiteral("lower case is another name")},
        {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-test")},
        {QStringLiteral("EMPTY"), QString()},
        {QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")},
        {QStringLiteral("WITH_SEPARATORS"), QStringLiteral("a=b:c\nd é")},
    };
    // Adds one variable that must vanish and one that must be extended. The rest has to come out
    // as it went in, including the empty value and the one holding "=", ":" and a line break.
    Environment inherited = others;
    inherited[QStringLiteral("CLAUDECODE")] = QStringLiteral("1");
    inherited[QStringLiteral("PATH")] = QStringLiteral("/bin");

    Environment expected = others;
    expected[QStringLiteral("PATH")] = added(kHome) + QStringLiteral(":/bin");
    expected[QStringLiteral("TERM")] = QStringLiteral("dumb");
    expected[QStringLiteral("NO_COLOR")] = QStringLiteral("1");
    // A comparison of complete maps, so CLAUDECODE surviving or an unexpected extra key fails the
    // test without a check of its own.
    EXPECT_EQ(agentToolEnvironment(inherited, kHome), expected);
}

// ---- A failed run ----

using Kind = ScrivletError::Kind;

// What an agent tool printed when it was run headless, as the Workspace runs
// it: recorded in tests/fixtures/<folder>/ (signed-out/<tool>/ with no sign-in
// to use).
struct Recorded {
    // The members are filled by position in the tables below: status, then standard error, then
    // standard output. Swapping the two texts would still compile.
    std::int32_t status = 0;
    QString stderrText;
    QString stdoutText;
};

// Reads the files status, stderr and stdout from the fixture folder, so a new recording needs all
// three, even if one is empty.
Recorded recorded(const char* folderName)
{
    const QString folder = test::fixture(folderName) + u'/';
    const auto read = [&](const char* name) {
        QFile file(folder + QString::fromLatin1(name));
        // Does not stop the test: a file that cannot be opened reads as empty text, and the status
        // then becomes 0. The file's name is printed because the rows are built before any
        // SCOPED_TRACE is set.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        return QString::fromUtf8(file.readAll());
    };
    return {read("status").trimmed().toInt(), read("stderr"), read("stdout")};
}

// Sign-in is the tools' own complaint, found as words on either stream; then a
// missing tool; anything else is a failure of its own.
TEST(AgentToolFailure, SignInIsTheToolsOwnComplaintThenAMissingTool)
{
    struct Case {
        const char* name;
        Recorded run;
        Kind kind;
    };
    // The rows fit a search in lower-cased text made of standard error, one space and standard
    // output. "api" and "key" on separate streams thus meet as "api key". Sign-in phrases count as
    // whole words, so "api keyring" and "my_api_key" do not match. The Kelvin sign lower-cases to
    // a plain k and matches, but the long s is already lower case and stays different from s. "not
    // found" on standard output with status 1 is enough for CliNotFound, so status 127 is not
    // required.
    const std::vector<Case> cases = {
        {"Claude Code signed out", recorded("signed-out/claude-code"), Kind::AuthRequired},
        {"Codex signed out", recorded("signed-out/codex"), Kind::AuthRequired},
        {"Gemini CLI with no way to sign in chosen", recorded("signed-out/gemini-cli"), Kind::AuthRequired},
        {"Gemini CLI whose Google sign-in is gone", recorded("signed-out/gemini-cli-google-sign-in"),
         Kind::AuthRequired},
        {"Codex with a malformed config.toml", recorded("malformed-config/codex"), Kind::CliError},
        {"invalid API key", {1, QStringLiteral("Invalid API key · Please run /login"), {}}, Kind::AuthRequired},
        {"API key in capitals", {1, QStringLiteral("ERROR: API KEY MISSING"), {}}, Kind::AuthRequired},
        {"an expired token", {1, QStringLiteral("OAuth token has expired"), {}}, Kind::AuthRequired},
        {"unauthorized", {1, QStringLiteral("HTTP 401 Unauthorized"), {}}, Kind::AuthRequired},
        {"not authenticated", {1, QStringLiteral("NOT AUTHENTICATED"), {}}, Kind::AuthRequired},
        {"sign-in only on standard output", {1, QStringLiteral("boom"), QStringLiteral("You are Not Logged In.")},
         Kind::AuthRequired},
        {"sign-in wins over not found",
         {1, QStringLiteral("Not logged in. Run claude auth login to authenticate."), QStringLiteral("model not found")},
         Kind::AuthRequired},
        {"a Unicode capital that lowers to ASCII (Kelvin sign)", {1, QStringLiteral("API \u212AEY"), {}},
         Kind::AuthRequired},
        {"the streams are joined by one space", {1, QStringLiteral("api"), QStringLiteral("key")}, Kind::AuthRequired},
        {"the word author", {1, QStringLiteral("cannot open author.txt"), {}}, Kind::CliError},
        {"auth inside a longer word", {2, {}, QStringLiteral("OAuth2 redirect refused by the proxy")}, Kind::CliError},
        {"login as a file name", {1, QStringLiteral("SyntaxError in login.py, line 3"), {}}, Kind::CliError},
        {"a word that only begins the phrase", {1, QStringLiteral("api keyring locked"), {}}, Kind::CliError},
        {"a key of another name", {1, QStringLiteral("unset variable my_api_key"), {}}, Kind::CliError},
        {"shell command not found", {127, QStringLiteral("sh: 1: claude: not found\n"), {}}, Kind::CliNotFound},
        {"zsh command not found", {127, QStringLiteral("zsh: command not found: claude"), {}}, Kind::CliNotFound},
        {"not found only on standard output", {1, {}, QStringLiteral("Not Found")}, Kind::CliNotFound},
        {"no such file", {127, QStringLiteral("env: 'claude': No such file or directory"), {}}, Kind::CliNotFound},
        {"no such file in capitals", {1, QStringLiteral("NO SUCH FILE"), {}}, Kind::CliNotFound},
        {"not found across the join", {1, QStringLiteral("not"), QStringLiteral("found")}, Kind::CliNotFound},
        {"plain failure", {139, QStringLiteral("Segmentation fault"), {}}, Kind::CliError},
        // Lower-casing, not case folding: the long s stays a long s.
        {"long s is not an s", {1, QStringLiteral("no \u017Fuch file"), {}}, Kind::CliError},
        {"separated words are no match", {1, QStringLiteral("not  found; api-key"), {}}, Kind::CliError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivletError error = categorizeAgentToolError(c.run.status, c.run.stderrText, c.run.stdoutText);
        EXPECT_EQ(error.kind(), c.kind);
        // The status is compared just for the plain kind. The rows for sign-in and for a missing
        // tool are checked by kind alone.
        if (c.kind == Kind::CliError) {
            EXPECT_EQ(error.exitCode(), c.run.status);
        }
    }
}

// Lower-casing and joining serve the search for phrases. The message kept in the error must be the
// original text of one stream.
TEST(AgentToolFailure, APlainErrorCarriesTheStatusAndTheRawMessage)
{
    struct Case {
        const char* name;
        std::int32_t exitCode;
        QString stderrText;
        QString stdoutText;
        QString message;
    };
    // Standard error is used unless it is empty, and is not trimmed first: " \n" is kept even
    // though standard output says "details". The long row has more than 5000 characters and must
    // arrive uncut. Negative and zero statuses pass through as given.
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
        const ScrivletError error = categorizeAgentToolError(c.exitCode, c.stderrText, c.stdoutText);
        // Ends the test if the kind is wrong, because the two checks below describe a plain error.
        ASSERT_EQ(error.kind(), Kind::CliError);
        EXPECT_EQ(error.exitCode(), c.exitCode);
        EXPECT_EQ(error.stderrText(), c.message);
    }
    // With no text on either stream the user still gets something to go on: the message names the
    // exit code.
    EXPECT_EQ(categorizeAgentToolError(2, {}, {}).userMessage(),
              QStringLiteral("Claude CLI error: Exit code 2"));
}

// ---- The live form ----

class AgentToolEnvironmentLiveTest : public test::TemporaryHomeTest {};

// Covers the form without arguments, which has to read the process's variables and home folder
// afresh on each call.
TEST_F(AgentToolEnvironmentLiveTest, ReadsThisProcessAndItsHomeOnEveryCall)
{
    const ScopedVariable path("PATH", QByteArray("/opt/tools/bin"));
    const ScopedVariable marker("CLAUDECODE", QByteArray("1"));
    const ScopedVariable entry("CLAUDE_CODE_ENTRYPOINT", QByteArray("sdk-cli"));
    const ScopedVariable term("TERM", QByteArray("xterm-256color"));
    const ScopedVariable probe("SCRIVLET_AGENT_ENVIRONMENT_PROBE", QByteArray("kept"));

    Environment result = agentToolEnvironment();
    // home comes from the fixture. The value of PATH set above follows the added folders, as in
    // the tests that pass a map.
    EXPECT_EQ(valueOf(result, "PATH"), added(home.path()) + QStringLiteral(":/opt/tools/bin"));
    EXPECT_FALSE(result.contains(QStringLiteral("CLAUDECODE")));
    EXPECT_FALSE(result.contains(QStringLiteral("CLAUDE_CODE_ENTRYPOINT")));
    EXPECT_EQ(valueOf(result, "TERM"), QStringLiteral("dumb"));
    EXPECT_EQ(valueOf(result, "SCRIVLET_AGENT_ENVIRONMENT_PROBE"), QStringLiteral("kept"));

    // Nothing is cached: a later change of the process shows in the next call.
    const ScopedVariable noPath("PATH", std::nullopt);
    // The new PATH and HOME guards are destroyed before the earlier ones. PATH therefore steps
    // back through /opt/tools/bin to its first value. The opposite order would leave the test's
    // own value behind.
    const ScopedVariable otherHome("HOME", QByteArray("/elsewhere"));
    result = agentToolEnvironment();
    EXPECT_EQ(valueOf(result, "PATH"),
              added(QStringLiteral("/elsewhere")) + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin"));
}

// ---- What a child sees ----

class AgentToolEnvironmentLookupTest : public test::ProcessHygieneTest {
protected:
    // Creates an executable script with nothing but its first line, since it is looked up and not
    // run. The ASSERT macros need a function that returns void, and a failure returns from here
    // without ending the calling test.
    void place(const QString& folder, const QString& name)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // Holds the made-up home and the inherited folder, and deletes both with their contents when
    // the fixture is destroyed.
    QTemporaryDir root;
};

// Probe a competes between two added folders, while b and c compete between an added folder and
// the inherited one. Probe d has no rival. The expected winners are .local/bin, .npm-global/bin,
// .claude/bin and the inherited folder.
TEST_F(AgentToolEnvironmentLookupTest, TheLookupSearchesTheAddedFoldersBeforeTheInheritedPath)
{
    const QString home = root.path() + QStringLiteral("/home");
    const QString inherited = root.path() + QStringLiteral("/inherited");
    // The lookup also passes through the machine's /usr/local/bin and /usr/bin, so these names
    // must not belong to installed programs.
    const QString a = QStringLiteral("scrivlet-probe-a");
    const QString b = QStringLiteral("scrivlet-probe-b");
    const QString c = QStringLiteral("scrivlet-probe-c");
    const QString d = QStringLiteral("scrivlet-probe-d");
    place(home + QStringLiteral("/.local/bin"), a);
    place(home + QStringLiteral("/.npm-global/bin"), a);
    place(home + QStringLiteral("/.npm-global/bin"), b);
    place(home + QStringLiteral("/.claude/bin"), c);
    for (const auto& name : {b, c, d}) {
        place(inherited, name);
    }

    // The test's own PATH plays no part: the child gets the added folders and this one inherited
    // folder. Dropping /usr/bin from the added folders could leave env unable to find which.
    const Environment environment = agentToolEnvironment({{QStringLiteral("PATH"), inherited}}, home);
    ChildRunOptions options;
    // Gives the child a limit, so that a lookup that hangs does not hold up the test run.
    options.timeout = 20s;
    const ChildRun run = runChild(
        ChildCommand{QStringLiteral("/usr/bin/env"), {QStringLiteral("which"), a, b, c, d}, environment, {}}, options);
    // These two checks end the test early, because the output means little if the child did not
    // start or did not end as expected.
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.termination, ChildTermination{});
    // which answers in the order of its arguments, so the joined text checks the four winners at
    // once, including the final newline.
    EXPECT_EQ(QString::fromUtf8(run.output.data),
              QStringList({home + QStringLiteral("/.local/bin/") + a, home + QStringLiteral("/.npm-global/bin/") + b,
                           home + QStringLiteral("/.claude/bin/") + c, inherited + QLatin1Char('/') + d})
                      .join(QLatin1Char('\n'))
                  + QLatin1Char('\n'));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
