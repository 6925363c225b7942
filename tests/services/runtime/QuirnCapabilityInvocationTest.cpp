// The capability probe child: its command line, and how it ends with real
// children standing in for the runtime.
#include "foundation/Text.h"
#include "models/settings/AppSettings.h"
#include "services/runtime/QuirnCapabilityInvocation.h"
#include "QuirnRuntimeTesting.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::failedWith;
using Result = QuirnCapabilityInvocation::Result;

// Short real limits, so a child that misbehaves costs a fraction of a second.
QuirnCapabilityOptions shortLimits()
{
    // With no environment override the child gets bundledEnvironment(), which the per-family test
    // compares against.
    return QuirnCapabilityOptions{
        .deadline = 300ms, .terminationGrace = 200ms, .drainInterval = 300ms, .environment = std::nullopt};
}

// For a child that must run to its end: a loaded machine may take seconds to
// start an interpreter, and a time-out would read as the fault under test.
QuirnCapabilityOptions completingLimits()
{
    // Only the deadline is raised. The 200 ms grace and 300 ms drain stay short, so a child that
    // leaves its pipe open is still reported quickly.
    QuirnCapabilityOptions limits = shortLimits();
    limits.deadline = 20s;
    return limits;
}

QByteArray runtimeWideReply()
{
    // nlohmann::json turns a braced list into an object only when each element is a pair that
    // starts with a string. The outer list therefore becomes an object, while {2, 3} becomes an
    // array. The null preflight must come back as an empty optional.
    nlohmann::json reply = {
        {"schema_version", 1},
        {"generation_schemas", {2, 3}},
        {"families", test::quirnManifest(2)["native_clis"]},
        {"preflight", nullptr},
    };
    return test::bytesOf(reply);
}

class QuirnCapabilityInvocationTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, then the tool file is written, because snapshot()
        // dereferences its capture without a check and needs an executable that exists.
        ProcessHygieneTest::SetUp();
        folder = home.path() + QStringLiteral("/probe");
        ASSERT_TRUE(QDir().mkpath(folder));
        tool = folder + QStringLiteral("/codex");
        test::writeFile(tool, "#!/bin/sh\nexit 0\n", 0755);
    }

    // A runtime that runs `body` (shell) with the probe's arguments in "$@".
    QuirnLaunchDescriptor runtime(const QString& body)
    {
        const QString path = folder + QStringLiteral("/runtime");
        test::writeFile(path, (QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n')).toUtf8(), 0755);
        // The identity is taken after the script is written, so it matches the file on disk. A
        // second call in the same test overwrites the same path, and a descriptor from the first
        // call then describes a file that has changed.
        return QuirnLaunchDescriptor{.executable = AppSettings::executableIdentity(path), .argumentPrefix = {}};
    }

    QString execFixture(const char* name, const QString& arguments) const
    {
        // `exec` replaces the shell with the fixture, so the pid, the exit status and any fatal
        // signal the probe sees are the fixture's own and not those of a shell around it.
        return QStringLiteral("exec %1 %2").arg(text::shellQuoted(test::fixture(name)), arguments);
    }

    AgentExecutableSnapshot snapshot() const
    {
        // Captured afresh at each call, so a snapshot kept from before a rewrite still describes
        // the old file.
        return *AgentExecutableSnapshot::capture(AppSettings::executableIdentity(tool));
    }

    test::TemporaryHome home;
    QString folder;
    QString tool;
};

TEST_F(QuirnCapabilityInvocationTest, RuntimeWideReplyIsParsed)
{
    const QString reply = folder + QStringLiteral("/reply.json");
    test::writeFile(reply, runtimeWideReply());
    QuirnCapabilityInvocation invocation(runtime(QStringLiteral("exec cat %1").arg(text::shellQuoted(reply))),
                                         std::nullopt, std::nullopt, completingLimits());
    const Result result = invocation.run();
    ASSERT_TRUE(result.has_value()) << test::describe(result.error());
    // The four families come from the manifest helper's native_clis entry, so this number has to
    // follow that helper.
    EXPECT_EQ(result->families.size(), 4u);
    EXPECT_FALSE(result->preflight.has_value());
}

TEST_F(QuirnCapabilityInvocationTest, PerFamilyProbeGetsItsArgumentsAndOnlyTheRuntimeEnvironment)
{
    const QString record = folder + QStringLiteral("/record");
    // The fixture runs the probe's arguments through "$@" and its output goes to the record file.
    // The probe's own pipe stays empty, which is why run() is expected to fail even though the
    // child did its work.
    const QuirnLaunchDescriptor launch =
        runtime(execFixture("show-environment", QStringLiteral("\"$@\" > %1").arg(text::shellQuoted(record))));
    QuirnCapabilityInvocation invocation(launch, QStringLiteral("codex"), snapshot(), completingLimits());
    // It printed nothing, which is no reply.
    EXPECT_FALSE(invocation.run().has_value());

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // What the stand-in's own shell adds on its way to the recorder.
    lines.removeIf([](const QString& line) {
        return line.startsWith(u"env PWD=") || line.startsWith(u"env OLDPWD=") || line.startsWith(u"env SHLVL=") ||
               line.startsWith(u"env _=");
    });
    // The comparison below is ordered: working directory, then arguments, then environment. A
    // variable leaked from the test process would show up as an extra line, and a missing one as a
    // gap.
    QStringList expected = {QStringLiteral("cwd /")};
    for (const QString& argument : {QStringLiteral("generation-capabilities"), QStringLiteral("--json"),
                                    QStringLiteral("--cli"), QStringLiteral("codex"), QStringLiteral("--executable"),
                                    snapshot().executable.path}) {
        expected << QStringLiteral("arg ") + argument;
    }
    for (const auto& [name, value] : QuirnLaunchDescriptor::bundledEnvironment()) {
        expected << QStringLiteral("env %1=%2").arg(name, value);
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(QuirnCapabilityInvocationTest, RefusedBeforeAnyChildStarts)
{
    const QString marker = folder + QStringLiteral("/started");
    const QuirnLaunchDescriptor launch = runtime(QStringLiteral("touch %1").arg(text::shellQuoted(marker)));
    const AgentExecutableSnapshot pinned = snapshot();
    QuirnLaunchDescriptor staleLaunch = launch;
    // Only the recorded size is off by one; the file itself is untouched. This stands for a
    // runtime replaced after its identity was taken.
    staleLaunch.executable.byteSize = *staleLaunch.executable.byteSize + 1;

    struct Case {
        const char* name;
        QuirnLaunchDescriptor launch;
        std::optional<QString> cli;
        std::optional<AgentExecutableSnapshot> executable;
        bool cancelFirst;
        GenerationError expected;
    };
    // A tool name and its pinned executable must come together or not at all, so each is tried
    // without the other. The last case has valid arguments and fails only through the earlier
    // cancel.
    const Case cases[] = {
        {"cli without executable", launch, QStringLiteral("codex"), std::nullopt, false, QuirnSetupError::RuntimeInvalid},
        {"executable without cli", launch, std::nullopt, pinned, false, QuirnSetupError::RuntimeInvalid},
        {"runtime changed", staleLaunch, std::nullopt, std::nullopt, false, QuirnSetupError::RuntimeInvalid},
        {"cancelled first", launch, std::nullopt, std::nullopt, true, CancellationError{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuirnCapabilityInvocation invocation(c.launch, c.cli, c.executable, shortLimits());
        if (c.cancelFirst) {
            invocation.cancel();
        }
        EXPECT_TRUE(failedWith(invocation.run(), c.expected));
    }
    // The tool rewritten since it was pinned.
    test::backdate(tool);
    const AgentExecutableSnapshot old = snapshot();
    test::writeFile(tool, "#!/bin/sh\nexit 1\n", 0755);
    QuirnCapabilityInvocation invocation(launch, QStringLiteral("codex"), old, shortLimits());
    EXPECT_TRUE(failedWith(invocation.run(), QuirnSetupError::RuntimeInvalid));
    // One check covers every case above, because each launch points at the same script and that
    // script would have created the marker.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(QuirnCapabilityInvocationTest, ChildrenThatMisbehaveEndAsTheLimitsSay)
{
    const QString pidFile = folder + QStringLiteral("/pid");
    const QString quotedPid = text::shellQuoted(pidFile);
    struct Case {
        const char* name;
        QString body;
        GenerationError expected;
        // Short where the time-out is what is tested; a child that must
        // reach its own end gets a deadline a loaded machine meets.
        QuirnCapabilityOptions limits = completingLimits();
    };
    // The non-zero exit case prints the very reply that RuntimeWideReplyIsParsed accepts, so its
    // exit status alone is what gets it refused. The grandchild case is the one that ends in
    // CleanupUnconfirmed: the child itself is gone, but its output pipe has not closed within the
    // drain interval.
    const Case cases[] = {
        {"time-out", execFixture("sleep-forever", QStringLiteral("--pid-file %1").arg(quotedPid)),
         QuirnSetupError::RuntimeInvalid, shortLimits()},
        {"SIGTERM ignored", execFixture("ignore-term", QStringLiteral("--pid-file %1").arg(quotedPid)),
         QuirnSetupError::RuntimeInvalid, shortLimits()},
        {"oversized output", execFixture("flood-output", QStringLiteral("70000")), QuirnSetupError::RuntimeInvalid},
        {"non-zero exit", execFixture("reply", QStringLiteral("--status 1 -- %1")
                                                   .arg(text::shellQuoted(QString::fromUtf8(runtimeWideReply())))),
         QuirnSetupError::RuntimeInvalid},
        {"killed by a signal", execFixture("reply", QStringLiteral("--signal KILL")), QuirnSetupError::RuntimeInvalid},
        {"grandchild holds the pipe", execFixture("leave-grandchild", quotedPid), QuirnSetupError::CleanupUnconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pid left by the case before would make the check below look at the wrong process.
        // Cases that write no pid leave no file and skip that check.
        QFile::remove(pidFile);
        QuirnCapabilityInvocation invocation(runtime(c.body), std::nullopt, std::nullopt, c.limits);
        EXPECT_TRUE(failedWith(invocation.run(), c.expected));
        if (QFile::exists(pidFile)) {
            EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s)) << "the child's group outlived the probe";
        }
    }
}

TEST_F(QuirnCapabilityInvocationTest, CancelStopsARunningChild)
{
    const QString pidFile = folder + QStringLiteral("/pid");
    QuirnCapabilityOptions limits = shortLimits();
    limits.deadline = 60s;  // only the cancel can end it
    auto invocation = std::make_shared<QuirnCapabilityInvocation>(
        runtime(execFixture("sleep-forever", QStringLiteral("--pid-file %1").arg(text::shellQuoted(pidFile)))),
        std::nullopt, std::nullopt, limits);
    // Written by the other thread and read only after join(), which orders the two accesses
    // without a lock.
    Result result;
    std::thread running([&] { result = invocation->run(); });
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    // A file that is missing or still empty has size 0, so this waits until the child has written
    // its pid and is known to run. After ten seconds the loop gives up, so a child that never
    // starts cannot hang the test.
    while (QFile(pidFile).size() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    invocation->cancel();
    running.join();
    // A time-out would give RuntimeInvalid, so this error also shows that the cancel ended the run
    // and not the deadline.
    EXPECT_TRUE(failedWith(result, CancellationError{}));
    EXPECT_TRUE(test::endsWithin(test::pidFrom(pidFile), 2s));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
