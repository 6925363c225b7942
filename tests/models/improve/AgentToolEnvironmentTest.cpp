/*
 * Checks the environment that agentToolEnvironment prepares for running an agent tool: which
 * folders its PATH gains, which variables are removed or forced, and that the others pass through.
 * Most tests hand in a map and a home folder, so they do not depend on the machine. The live tests
 * call the form without arguments after changing this process's own variables through
 * ScopedVariable, which must restore them for later tests. The last test starts a real child
 * process to show that the order of folders in PATH decides which program is found.
 */
#include "models/improve/AgentToolEnvironment.h"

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

// The space and the non-ASCII letter would expose quoting, splitting or a lossy conversion of the
// home path.
const QString kHome = QStringLiteral("/home/zoë smith");

// Spells out the five added folders in order, with no separator at the end. For "/h" it gives
// "/h/.local/bin:/h/.npm-global/bin:/usr/local/bin:/usr/bin:/h/.claude/bin". Callers add the colon
// and whatever inherited part they expect.
QString added(const QString& home)
{
    return home + QStringLiteral("/.local/bin:") + home + QStringLiteral("/.npm-global/bin:/usr/local/bin:/usr/bin:")
        + home + QStringLiteral("/.claude/bin");
}

// Keeps a missing variable (nullopt) apart from one set to an empty string. Comparing the result
// with a plain QString therefore fails when the variable is missing, even if the expected text is
// empty.
std::optional<QString> valueOf(const Environment& environment, const char* name)
{
    const auto found = environment.find(QString::fromLatin1(name));
    return found == environment.end() ? std::nullopt : std::optional(found->second);
}

// Sets or unsets one variable of this process and puts it back afterwards.
class ScopedVariable {
public:
    // The old value is read before the new one is applied, and copied, because a later setenv or
    // unsetenv may invalidate the pointer from getenv. If the variable was not set, saved_ stays
    // empty and the destructor unsets it again.
    ScopedVariable(const char* name, std::optional<QByteArray> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            saved_ = QByteArray(old);
        }
        apply(value);
    }
    ~ScopedVariable() { apply(saved_); }

    // A second copy would write the saved value back at a time of its own, perhaps over a newer
    // setting.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void apply(const std::optional<QByteArray>& value) const
    {
        if (value) {
            ::setenv(name_, value->constData(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

    // Just the pointer is kept, so the name has to outlive this object. The string literals used
    // below do.
    const char* name_;
    std::optional<QByteArray> saved_;
};

// ---- The search path ----

TEST(AgentToolEnvironment, AddedFoldersComeFirstAndTheInheritedPathFollowsAsFound)
{
    // An absent inherited value means no PATH key at all, which is a different case from an empty
    // PATH.
    struct Case {
        const char* name;
        std::optional<QString> inherited;
        QString expected;
    };
    // The inherited text is appended after one colon without being parsed. "::relative:/a b/bin:"
    // therefore appears after three colons in a row, and an empty PATH leaves the joining colon at
    // the end. Duplicates stay, since the earlier entry wins a lookup anyway.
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
        // Adding the key without this check would turn the first case into the empty PATH case.
        if (c.inherited) {
            inherited[QStringLiteral("PATH")] = *c.inherited;
        }
        EXPECT_EQ(valueOf(agentToolEnvironment(inherited, kHome), "PATH"), c.expected);
    }
    // Nine folders when nothing was inherited, in this order.
    const QStringList folders =
        agentToolEnvironment({}, QStringLiteral("/h")).at(QStringLiteral("PATH")).split(QLatin1Char(':'));
    // Five added folders and four default ones. /usr/bin appears in both groups and is expected
    // twice. split keeps empty parts, so a stray colon would show up as an extra entry.
    EXPECT_EQ(folders, QStringList({QStringLiteral("/h/.local/bin"), QStringLiteral("/h/.npm-global/bin"),
                                    QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                    QStringLiteral("/h/.claude/bin"), QStringLiteral("/usr/bin"),
                                    QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}));
}

// TERM and NO_COLOR are set whether they were inherited or not, and an inherited value is
// replaced: NO_COLOR goes from "0" to "1". The markers must be gone as keys, so an empty value
// left behind would fail too.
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
    // Starts from the same map as the expected result, so the two differ just by what the function
    // is meant to change.
    Environment inherited = others;
    inherited[QStringLiteral("CLAUDECODE")] = QStringLiteral("1");
    inherited[QStringLiteral("PATH")] = QStringLiteral("/bin");

    Environment expected = others;
    expected[QStringLiteral("PATH")] = added(kHome) + QStringLiteral(":/bin");
    expected[QStringLiteral("TERM")] = QStringLiteral("dumb");
    expected[QStringLiteral("NO_COLOR")] = QStringLiteral("1");
    // Comparing whole maps also catches a variable that was added or dropped without being named
    // here.
    EXPECT_EQ(agentToolEnvironment(inherited, kHome), expected);
}

// ---- The live form ----

class AgentToolEnvironmentLiveTest : public test::TemporaryHomeTest {};

// Uses the form without arguments, which takes the variables and the home folder from the running
// process.
TEST_F(AgentToolEnvironmentLiveTest, ReadsThisProcessAndItsHomeOnEveryCall)
{
    const ScopedVariable path("PATH", QByteArray("/opt/tools/bin"));
    const ScopedVariable marker("CLAUDECODE", QByteArray("1"));
    const ScopedVariable entry("CLAUDE_CODE_ENTRYPOINT", QByteArray("sdk-cli"));
    const ScopedVariable term("TERM", QByteArray("xterm-256color"));
    const ScopedVariable probe("SCRIVLET_AGENT_ENVIRONMENT_PROBE", QByteArray("kept"));

    Environment result = agentToolEnvironment();
    // The expected folders are built on the fixture's temporary home, not on kHome.
    EXPECT_EQ(valueOf(result, "PATH"), added(home.path()) + QStringLiteral(":/opt/tools/bin"));
    EXPECT_FALSE(result.contains(QStringLiteral("CLAUDECODE")));
    EXPECT_FALSE(result.contains(QStringLiteral("CLAUDE_CODE_ENTRYPOINT")));
    EXPECT_EQ(valueOf(result, "TERM"), QStringLiteral("dumb"));
    EXPECT_EQ(valueOf(result, "SCRIVLET_AGENT_ENVIRONMENT_PROBE"), QStringLiteral("kept"));

    // Nothing is cached: a later change of the process shows in the next call.
    const ScopedVariable noPath("PATH", std::nullopt);
    // These inner guards die before the outer ones, in reverse order of declaration. PATH thus
    // returns first to /opt/tools/bin and then to its value from before the test. HOME is back
    // before the fixture is torn down.
    const ScopedVariable otherHome("HOME", QByteArray("/elsewhere"));
    result = agentToolEnvironment();
    EXPECT_EQ(valueOf(result, "PATH"),
              added(QStringLiteral("/elsewhere")) + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin"));
}

// ---- What a child sees ----

class AgentToolEnvironmentLookupTest : public test::ProcessHygieneTest {
protected:
    // Makes a file that a lookup accepts as a program. mkpath also succeeds when the folder
    // exists, so one folder can take several files. A failed ASSERT leaves just this function, and
    // the calling test goes on.
    void place(const QString& folder, const QString& name)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The execute bit matters: a PATH lookup passes over files that cannot be executed.
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QTemporaryDir root;
};

// Each of the first three names exists in two folders, so the path printed for it proves which
// folder was searched first. The fourth exists only in the inherited folder and shows that this is
// still reached.
TEST_F(AgentToolEnvironmentLookupTest, TheLookupSearchesTheAddedFoldersBeforeTheInheritedPath)
{
    const QString home = root.path() + QStringLiteral("/home");
    const QString inherited = root.path() + QStringLiteral("/inherited");
    // Unusual names matter because the real /usr/local/bin and /usr/bin come before .claude/bin
    // and the inherited folder. An installed program with the same name would be found there
    // first.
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

    // The inherited PATH holds just the probe folder, so which itself has to be found through the
    // added system folders.
    const Environment environment = agentToolEnvironment({{QStringLiteral("PATH"), inherited}}, home);
    ChildRunOptions options;
    options.timeout = 20s;
    // env is given by its full path and looks up which in the PATH it was handed. which then
    // prints one path for each name, in argument order. The probe scripts are never run.
    const ChildRun run = runChild(
        ChildCommand{QStringLiteral("/usr/bin/env"), {QStringLiteral("which"), a, b, c, d}, environment, {}}, options);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.termination, ChildTermination{});
    // One line for each name, with a newline after the last one too. A name that was not found or
    // came from another folder changes the text.
    EXPECT_EQ(QString::fromUtf8(run.output.data),
              QStringList({home + QStringLiteral("/.local/bin/") + a, home + QStringLiteral("/.npm-global/bin/") + b,
                           home + QStringLiteral("/.claude/bin/") + c, inherited + QLatin1Char('/') + d})
                      .join(QLatin1Char('\n'))
                  + QLatin1Char('\n'));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
