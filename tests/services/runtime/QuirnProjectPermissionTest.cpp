/*
 * Checks how a project grant is requested from the runtime and when its answer counts. Replies are
 * first fed straight to the parser. Then real child processes stand in for the runtime, so
 * arguments, environment, cancelling and stuck pipes are observed from outside. Enrolment puts a
 * configuration step in front of the grant, and the last test covers the scope warnings. Timing
 * decides what a cancel means: before the child starts it is a plain cancellation, afterwards the
 * outcome is unknown, because the grant may already have been saved.
 */
#include "services/runtime/QuirnProjectPermission.h"

#include "models/improve/ImprovementManagedProject.h"
#include "QuirnRuntimeTesting.h"
#include "support/EventLoop.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using AllowOutcome = QuirnProjectPermission::AllowOutcome;
using EnrollOutcome = QuirnProjectPermission::EnrollOutcome;
using nlohmann::json;

const QString kCLI = QStringLiteral("codex");

// The defaults form a reply that is accepted with exit status 0, so each caller changes just the
// part it tests. A null errorCode is written as JSON null: the key stays present, which the parser
// requires.
json allowReply(const QString& project, const std::string& status = "allowed", bool grantSaved = true,
                const json& errorCode = nullptr)
{
    return {{"schema_version", 1},
            {"cli", "codex"},
            {"project_dir", project.toStdString()},
            {"status", status},
            {"grant_saved", grantSaved},
            {"error_code", errorCode}};
}

// The reply is taken by value, so the caller's copy stays as it was. A key that does not exist yet
// is added, which is how the seven-key case is built.
json with(json reply, const std::string& key, const json& value)
{
    reply[key] = value;
    return reply;
}

template <typename Outcome>
Outcome outcome(QCoro::Task<Outcome>& task)
{
    // The child's exit and output arrive through the Qt event loop, so the loop has to turn before
    // the task can finish. This is EXPECT and not ASSERT because ASSERT needs a function that
    // returns void; after a time-out the failure is recorded and waitFor still waits for the task.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 20s));
    return QCoro::waitFor(task);
}

// Serves any result whose error is a variant holding QuirnSetupError. It returns an assertion
// result instead of a bool so that a failing test says what came back.
template <typename Outcome>
::testing::AssertionResult setupFailure(const Outcome& result, QuirnSetupError expected)
{
    if (result) {
        return ::testing::AssertionFailure() << "succeeded";
    }
    // Checked before std::get, which would throw if the error were a cancellation.
    if (!std::holds_alternative<QuirnSetupError>(result.error())) {
        return ::testing::AssertionFailure() << "failed with variant index " << result.error().index();
    }
    const QuirnSetupError error = std::get<QuirnSetupError>(result.error());
    if (error != expected) {
        return ::testing::AssertionFailure() << "failed with setup error " << int(error);
    }
    return ::testing::AssertionSuccess();
}

// ---- the reply ------------------------------------------------------------------

class QuirnAllowResultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name holds the single code point U+00E9, so that a test can spell the same
        // name in decomposed form and get different bytes.
        ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/caf\u00E9")));
        project = *ImprovementProjectReference::capture(folder.path() + QStringLiteral("/caf\u00E9"));
    }

    // Turns the JSON into bytes and hands it to the overload below. Tests that need a spelling the
    // serialiser would not produce, such as 1.0 or trailing spaces, call that overload directly.
    std::expected<QuirnAllowResult, QuirnSetupError> parse(const json& reply, int status) const
    {
        return parse(test::bytesOf(reply), status);
    }
    std::expected<QuirnAllowResult, QuirnSetupError> parse(const QByteArray& reply, int status) const
    {
        return QuirnAllowResult::parse(reply, status, kCLI, project);
    }

    QTemporaryDir folder;
    ImprovementProjectReference project;
};

TEST_F(QuirnAllowResultTest, AcceptsOnlyTheListedPairings)
{
    struct Case {
        const char* what;
        json reply;
        int status;
        // Empty means the reply must be refused, which the loop checks as OutcomeUnknown.
        std::optional<QuirnAllowResult> expected;
    };
    const QString path = project.path;
    // Status 0 goes with allowed or already_allowed, a saved grant and no code. Status 1 or 2 goes
    // with failed and a code, whether or not the grant was saved. The code cases mark the edges of
    // its format: 64 characters pass and 65 do not, an underscore passes and a hyphen or capital
    // does not. Each refused row departs from an accepted one, so a row that starts to pass points
    // at the rule that was lost.
    const Case cases[] = {
        {"allowed", allowReply(path), 0, QuirnAllowResult{QStringLiteral("allowed"), true, std::nullopt}},
        {"already allowed", allowReply(path, "already_allowed"), 0,
         QuirnAllowResult{QStringLiteral("already_allowed"), true, std::nullopt}},
        {"failed, not saved", allowReply(path, "failed", false, "not_allowed"), 1,
         QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("not_allowed")}},
        {"failed with status 2, saved", allowReply(path, "failed", true, std::string(64, 'a')), 2,
         QuirnAllowResult{QStringLiteral("failed"), true, QString(64, u'a')}},
        {"allowed with status 1", allowReply(path), 1, std::nullopt},
        {"failed with status 0", allowReply(path, "failed", false, "x"), 0, std::nullopt},
        {"failed with status 3", allowReply(path, "failed", false, "x"), 3, std::nullopt},
        {"already allowed but not saved", allowReply(path, "already_allowed", false), 0, std::nullopt},
        {"allowed with a code", allowReply(path, "allowed", true, "x"), 0, std::nullopt},
        {"failed without a code", allowReply(path, "failed", false), 1, std::nullopt},
        {"code with an upper-case letter", allowReply(path, "failed", false, "Denied"), 1, std::nullopt},
        {"code with a hyphen", allowReply(path, "failed", false, "not-allowed"), 1, std::nullopt},
        {"code of 65 characters", allowReply(path, "failed", false, std::string(65, 'a')), 1, std::nullopt},
        {"empty code", allowReply(path, "failed", false, ""), 1, std::nullopt},
        {"code that is a number", allowReply(path, "failed", false, 7), 1, std::nullopt},
        {"unknown status", allowReply(path, "granted"), 0, std::nullopt},
        {"another tool", with(allowReply(path), "cli", "claude"), 0, std::nullopt},
        {"another folder", allowReply(path + QStringLiteral("/x")), 0, std::nullopt},
        {"grant_saved as text", with(allowReply(path), "grant_saved", "true"), 0, std::nullopt},
        {"schema_version 2", with(allowReply(path), "schema_version", 2), 0, std::nullopt},
        {"schema_version as text", with(allowReply(path), "schema_version", "1"), 0, std::nullopt},
        {"a seventh key", with(allowReply(path), "extra", true), 0, std::nullopt},
        {"without error_code",
         [&] {
             // Erasing the key differs from setting it to null: a null error_code is what a
             // successful reply carries, a missing one is refused.
             json reply = allowReply(path);
             reply.erase("error_code");
             return reply;
         }(),
         0, std::nullopt},
        {"not an object", json::array({allowReply(path)}), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = parse(c.reply, c.status);
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            // A refused reply says nothing certain about the grant, hence OutcomeUnknown and not
            // an error that claims it failed.
            EXPECT_EQ(result, std::unexpected(QuirnSetupError::OutcomeUnknown));
        }
    }
}

TEST_F(QuirnAllowResultTest, NumbersFoldersAndSizeAreComparedExactly)
{
    QByteArray decimal = test::bytesOf(allowReply(project.path));
    // Makes sure the replacement below finds its text. Without this, a change in how the JSON is
    // spaced would leave the reply valid and unmodified.
    ASSERT_TRUE(decimal.contains("\"schema_version\":1,"));
    // nlohmann::json compares 1 and 1.0 as equal, so a test on the value alone would let this
    // through; the parser has to look at the number's type as well.
    decimal.replace("\"schema_version\":1,", "\"schema_version\":1.0,");
    EXPECT_FALSE(parse(decimal, 0)) << "the number must be written 1";

    // Form D splits U+00E9 into a plain e and a combining accent, so two UTF-8 bytes become three.
    // The name looks the same on screen, but QString and the byte comparison see a different one.
    const QString decomposed = project.path.normalized(QString::NormalizationForm_D);
    ASSERT_NE(decomposed.toUtf8(), project.path.toUtf8());
    EXPECT_FALSE(parse(allowReply(decomposed), 0)) << "the folder is compared byte for byte";

    QByteArray padded = test::bytesOf(allowReply(project.path));
    // Fills the reply with spaces to exactly the limit; a reply of 200 bytes, for example, gets
    // the limit minus 200. JSON allows trailing white space, so the only thing that changes with
    // one more space is the size.
    const QByteArray accepted = padded + QByteArray(QuirnAllowResult::kReplyByteLimit - padded.size(), ' ');
    EXPECT_TRUE(parse(accepted, 0)) << "white space up to the limit";
    EXPECT_FALSE(parse(accepted + ' ', 0)) << "one byte past the limit";
    EXPECT_FALSE(parse(QByteArray("not json"), 0));
}

// ---- the grant child --------------------------------------------------------------

class QuirnProjectPermissionTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        projectPath = home.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(projectPath));
        // Pinned here, before a test touches the folder, so a test can replace the folder
        // afterwards and still hold the reference to the old one.
        project = *ImprovementProjectReference::capture(projectPath);
    }

    // The configuration folder appears twice, as the last prefix argument and as a field.
    // Resetting only the field, as one case below does, leaves a command line that still looks
    // complete.
    QuirnLaunchDescriptor launchFor(const ExecutableReference& executable) const
    {
        const QString config = home.path() + QStringLiteral("/cli_clients");
        return QuirnLaunchDescriptor{
            .executable = executable,
            .argumentPrefix = {QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-m"),
                               QStringLiteral("quirn.cli"), QStringLiteral("--consumer-config-dir"), config},
            .consumerConfigDirectory = config,
        };
    }

    QCoro::Task<AllowOutcome> allow(const ExecutableReference& executable,
                                    std::shared_ptr<QuirnCancellationOwner> owner = nullptr,
                                    std::optional<Environment> environment = std::nullopt)
    {
        // The last two arguments are the prepared repository and the pinned agent executable. Both
        // are left out here, so the tests that need those checks call allow() directly.
        return QuirnProjectPermission::allow(launchFor(executable), project, kCLI, 10, std::move(environment),
                                             std::move(owner), std::nullopt, std::nullopt);
    }

    // Runs a grant and cancels it once `name` has written its pid.
    AllowOutcome allowAndCancel(const ExecutableReference& executable, const QString& name)
    {
        const auto owner = std::make_shared<QuirnCancellationOwner>();
        QCoro::Task<AllowOutcome> task = allow(executable, owner);
        // Cancelling sooner could hit the path where no child has started, which ends in
        // CancellationError and not in the unknown outcome these tests look for.
        EXPECT_TRUE(test::runEventLoopUntil([&] { return runtimes.started(name); }, 20s));
        owner->cancel();
        return outcome(task);
    }

    test::TemporaryHome home;
    test::FakeRuntimes runtimes;
    QString projectPath;
    ImprovementProjectReference project;
};

TEST_F(QuirnProjectPermissionTest, RunsTheAllowCommandInTheRootFolderWithNoInput)
{
    const QByteArray reply = test::bytesOf(allowReply(project.path, "already_allowed"));
    const Environment own = {{QStringLiteral("ONLY"), QStringLiteral("this")}};
    // The empty optional stands for the runtime's own environment. Each round uses its own runtime
    // name, so the record read below cannot come from the other round.
    for (const std::optional<Environment>& environment : {std::optional<Environment>(), std::optional(own)}) {
        SCOPED_TRACE(environment ? "an environment override" : "the runtime's own environment");
        const QString name = environment ? QStringLiteral("override") : QStringLiteral("own");
        const ExecutableReference executable = runtimes.recording(name, reply);
        QCoro::Task<AllowOutcome> task = allow(executable, nullptr, environment);
        const AllowOutcome result = outcome(task);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (QuirnAllowResult{QStringLiteral("already_allowed"), true, std::nullopt}));

        const auto record = runtimes.record(name);
        ASSERT_TRUE(record);
        const QStringList command = {QStringLiteral("allow"), project.path,
                                     QStringLiteral("--cli"), kCLI,
                                     QStringLiteral("--yes"), QStringLiteral("--json")};
        // The descriptor's prefix has to come first and whole, followed by the grant command. The
        // project path is passed as a single argument, as pinned.
        EXPECT_EQ(record->arguments, launchFor(executable).argumentPrefix + command);
        EXPECT_EQ(record->workingDirectory, QStringLiteral("/"));
        // Reading from /dev/null gives end of file at once, so a child that asks a question cannot
        // wait for an answer.
        EXPECT_EQ(record->inputTarget, QStringLiteral("/dev/null"));
        // An override replaces the environment as a whole: with ONLY=this the child must see that
        // one variable and none of the bundled ones.
        EXPECT_EQ(record->environment, environment ? *environment : QuirnLaunchDescriptor::bundledEnvironment());
    }
}

TEST_F(QuirnProjectPermissionTest, NothingStartsWhenTheGrantCannotBeTrusted)
{
    const QByteArray reply = test::bytesOf(allowReply(project.path));
    // Cancelled before it is handed to a grant; the last case in the table uses it.
    const auto cancelled = std::make_shared<QuirnCancellationOwner>();
    cancelled->cancel();

    // A managed repository changed since it was proved.
    const auto managed =
        ImprovementManagedProject::capture(home.dataHome() + QStringLiteral("/Scrivlet/Quirn/cli_clients"));
    ASSERT_TRUE(managed);
    const auto managedProject = managed->resolve();
    ASSERT_TRUE(managedProject);
    // The callback returns an expected without an error, which lets the preparation go on to the
    // end.
    const auto repository =
        managed->prepareCodexRepository(*managedProject, [] { return std::expected<void, GenerationError>(); });
    ASSERT_TRUE(repository);
    // Sets both the access and the modification time of HEAD to 1,000,000 seconds after the epoch,
    // in January 1970. The content stays as it was, so only the file's metadata differs from the
    // moment of the proof.
    const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(managedProject->path + QStringLiteral("/.git/HEAD")).constData(),
                          times, 0),
              0);

    // An agent executable changed since it was pinned.
    const ExecutableReference toolReference = runtimes.shell(QStringLiteral("codex"), QStringLiteral("exit 0"));
    // Taken before the file is appended to, so the snapshot and the file disagree from then on.
    const auto tool = AgentExecutableSnapshot::capture(toolReference);
    ASSERT_TRUE(tool);
    {
        // The inner scope closes the file, which flushes the added line to disk before a grant
        // compares it with the snapshot.
        QFile file(runtimes.path(QStringLiteral("codex")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("# changed\n");
    }

    struct Case {
        const char* what;
        // The runtime is passed in by the loop, so each case runs against a fresh one under its
        // own name and ran() speaks for that case alone.
        std::function<QCoro::Task<AllowOutcome>(const ExecutableReference&)> call;
        std::variant<CancellationError, QuirnSetupError> expected;
    };
    // The runtime would answer with a valid reply in all of these, so a failure here can only come
    // from a check made earlier. Each case also expects its own error: a changed repository and a
    // changed agent executable are named as such, while the faults in the request or the runtime
    // give OutcomeUnknown.
    const Case cases[] = {
        {"no consumer configuration folder",
         [&](const ExecutableReference& executable) {
             QuirnLaunchDescriptor launch = launchFor(executable);
             launch.consumerConfigDirectory.reset();
             return QuirnProjectPermission::allow(launch, project, kCLI, 10, {}, nullptr, {}, {});
         },
         QuirnSetupError::OutcomeUnknown},
        {"a tool that is no agent family",
         [&](const ExecutableReference& executable) {
             return QuirnProjectPermission::allow(launchFor(executable), project, QStringLiteral("gemini"), 10, {},
                                                  nullptr, {}, {});
         },
         QuirnSetupError::OutcomeUnknown},
        {"a runtime that changed",
         [&](const ExecutableReference& executable) {
             QuirnLaunchDescriptor launch = launchFor(executable);
             launch.executable.byteSize = *launch.executable.byteSize + 1;
             return QuirnProjectPermission::allow(launch, project, kCLI, 10, {}, nullptr, {}, {});
         },
         QuirnSetupError::OutcomeUnknown},
        {"a changed repository",
         [&](const ExecutableReference& executable) {
             return QuirnProjectPermission::allow(launchFor(executable), project, kCLI, 10, {}, nullptr, *repository,
                                                  {});
         },
         QuirnSetupError::ManagedRepositoryUnsafe},
        {"a changed agent executable",
         [&](const ExecutableReference& executable) {
             return QuirnProjectPermission::allow(launchFor(executable), project, kCLI, 10, {}, nullptr, {}, *tool);
         },
         QuirnSetupError::NativeMissing},
        {"an owner cancelled before",
         [&](const ExecutableReference& executable) { return allow(executable, cancelled); }, CancellationError{}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("runtime%1").arg(index++);
        QCoro::Task<AllowOutcome> task = c.call(runtimes.recording(name, reply));
        const AllowOutcome result = outcome(task);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_FALSE(runtimes.ran(name));
    }

    // The project folder replaced since it was pinned.
    ASSERT_TRUE(QDir().rename(projectPath, projectPath + QStringLiteral(".old")));
    ASSERT_TRUE(QDir().mkpath(projectPath));
    QCoro::Task<AllowOutcome> moved = allow(runtimes.recording(QStringLiteral("moved"), reply));
    EXPECT_TRUE(setupFailure(outcome(moved), QuirnSetupError::OutcomeUnknown));
    EXPECT_FALSE(runtimes.ran(QStringLiteral("moved")));
}

TEST_F(QuirnProjectPermissionTest, ChildThatWasStoppedOrMisbehavedHasNoKnownOutcome)
{
    const QString reply = QString::fromUtf8(test::bytesOf(allowReply(project.path)));
    const auto fixtureCommand = [](const char* name, const QStringList& arguments) {
        // With `exec` the fixture takes the shell's place, so a signal or exit status belongs to
        // the process the grant is waiting for.
        QString command = QStringLiteral("exec ") + text::shellQuoted(test::fixture(name));
        for (const QString& argument : arguments) {
            // Each argument is quoted on its own, because the JSON reply is full of double quotes
            // that the shell would otherwise remove.
            command += QLatin1Char(' ') + text::shellQuoted(argument);
        }
        return command;
    };
    struct Case {
        const char* what;
        QString script;
    };
    // The first and last cases print the reply that is accepted with status 0, so it is the way
    // the child ended that spoils it. In the last one, allowed arrives with exit status 1, a
    // pairing the parser refuses.
    const Case cases[] = {
        // SIGKILL: the runtime starts with its stop signals blocked.
        {"died of a signal after a valid reply",
         fixtureCommand("reply", {QStringLiteral("--signal"), QStringLiteral("KILL"), reply})},
        {"wrote more than a reply may hold", fixtureCommand("flood-output", {QString::number(65'538)})},
        {"answered with a reply that is refused",
         fixtureCommand("reply", {QStringLiteral("--status"), QStringLiteral("1"), reply})},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::Task<AllowOutcome> task = allow(runtimes.shell(QStringLiteral("runtime%1").arg(index++), c.script));
        EXPECT_TRUE(setupFailure(outcome(task), QuirnSetupError::OutcomeUnknown));
    }
}

TEST_F(QuirnProjectPermissionTest, CancelledGrantHasNoKnownOutcomeEvenWithAValidReply)
{
    const QString name = QStringLiteral("runtime");
    // This reply with status 0 would be accepted from a grant that ran undisturbed. The cancel
    // alone makes the outcome unknown, so a valid answer given on the way out must not be reported
    // as success.
    const auto executable = runtimes.answeringTerm(name, test::bytesOf(allowReply(project.path)), 0);
    EXPECT_TRUE(setupFailure(allowAndCancel(executable, name), QuirnSetupError::OutcomeUnknown));
}

TEST_F(QuirnProjectPermissionTest, ChildThatIgnoresSIGTERMIsKilledASecondLater)
{
    const QString name = QStringLiteral("runtime");
    // $PID stays outside the quoting so that the shell expands it; allowAndCancel() waits for that
    // pid before it cancels.
    const auto executable = runtimes.shell(name,
                                           QStringLiteral("exec ") + text::shellQuoted(test::fixture("ignore-term")) +
                                               QStringLiteral(" --pid-file $PID"));
    // The expected error also rules out CleanupUnconfirmed, which is kept for pipes that are still
    // open after the drain time.
    EXPECT_TRUE(setupFailure(allowAndCancel(executable, name), QuirnSetupError::OutcomeUnknown))
        << "its pipes closed once it was killed";
}

TEST_F(QuirnProjectPermissionTest, PipesHeldOpenPastTheDrainTimeLeaveCleanupUnconfirmed)
{
    const QString grandchild = runtimes.path(QStringLiteral("grandchild.pid"));
    // The child is given a valid reply to print as well, so the case also shows that an
    // unconfirmed clean-up outweighs a good answer.
    const auto executable =
        runtimes.shell(QStringLiteral("runtime"),
                       QStringLiteral("exec ") + text::shellQuoted(test::fixture("leave-grandchild")) +
                           QLatin1Char(' ') + text::shellQuoted(grandchild) + QLatin1Char(' ') +
                           text::shellQuoted(QString::fromUtf8(test::bytesOf(allowReply(project.path)))));
    QCoro::Task<AllowOutcome> task = allow(executable);
    EXPECT_TRUE(setupFailure(outcome(task), QuirnSetupError::CleanupUnconfirmed));
    // The error only says that the clean-up could not be confirmed in time; the grandchild must be
    // gone shortly afterwards all the same.
    EXPECT_TRUE(test::endsWithin(test::pidFrom(grandchild), 2s));
}

// ---- enrolment ----------------------------------------------------------------------

class QuirnEnrollmentTest : public QuirnProjectPermissionTest {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the project folder and pins the project, and the reply
        // written below names that path.
        QuirnProjectPermissionTest::SetUp();
        resources = home.path() + QStringLiteral("/Resources");
        const QString runtime = resources + QStringLiteral("/QuirnRuntime");
        // Builds the layout that the bundled runtime is looked up in, with the manifest beside
        // python/bin/python3 under the resources folder.
        ASSERT_TRUE(QDir().mkpath(runtime + QStringLiteral("/python/bin")));
        test::writeFile(runtime + QStringLiteral("/runtime-manifest.json"), test::bytesOf(test::quirnManifest()));
        // The bundled interpreter is a recording runtime.
        runtimes.recording(QStringLiteral("python3"), test::bytesOf(allowReply(project.path)));
        // QFile::copy carries the permissions over, so the copy can be executed. The copied script
        // still reports under the name python3, which is how the tests find its record.
        ASSERT_TRUE(
            QFile::copy(runtimes.path(QStringLiteral("python3")), runtime + QStringLiteral("/python/bin/python3")));
        // Only the path is set and no folder is made here, so a codex.json found there later was
        // written by the enrolment.
        configDirectory = home.path() + QStringLiteral("/data/Quirn/cli_clients");
        tool = runtimes.shell(QStringLiteral("codex"), QStringLiteral("exit 0"));
    }

    // Leaves both executable paths unset; the refusal cases fill in the one they are about.
    ImprovementExecutionSettings selected(ImprovementExecutionSettings::Runtime runtime) const
    {
        ImprovementExecutionSettings settings;
        settings.backend = ImprovementExecutionSettings::Backend::Quirn;
        settings.cli = kCLI;
        settings.runtime = runtime;
        return settings;
    }

    // The resource folder and the tool are parameters because the refusal cases leave out one or
    // the other. The settings decide which runtime is meant, and the approval flag decides whether
    // anything happens at all.
    QCoro::Task<EnrollOutcome> enroll(bool approved, const ImprovementExecutionSettings& settings,
                                      std::optional<QString> resourceURL, std::optional<ExecutableReference> native)
    {
        return QuirnProjectPermission::enroll(approved, settings, project, std::move(resourceURL), configDirectory,
                                              std::move(native), std::nullopt);
    }

    QString resources;
    QString configDirectory;
    ExecutableReference tool;
};

TEST_F(QuirnEnrollmentTest, PreparesTheToolsConfigurationThenGrants)
{
    QCoro::Task<EnrollOutcome> task =
        enroll(true, selected(ImprovementExecutionSettings::Runtime::Bundled), resources, tool);
    const EnrollOutcome result = outcome(task);
    ASSERT_TRUE(result.has_value());
    // The value is compared through the optional inside the outcome: an approved enrolment holds a
    // result, an unapproved one holds none.
    EXPECT_EQ(*result, QuirnAllowResult(QStringLiteral("allowed"), true, std::nullopt));
    EXPECT_TRUE(QFileInfo::exists(configDirectory + QStringLiteral("/codex.json")));
    const auto record = runtimes.record(QStringLiteral("python3"));
    ASSERT_TRUE(record);
    // Ties the two steps together, since the folder that was just prepared must be the one the
    // grant is told to use.
    EXPECT_TRUE(record->arguments.contains(configDirectory));
    EXPECT_EQ(record->environment, QuirnLaunchDescriptor::bundledEnvironment());
}

TEST_F(QuirnEnrollmentTest, RefusalsComeBeforeTheGrant)
{
    struct Case {
        const char* what;
        bool approved;
        ImprovementExecutionSettings settings;
        std::optional<QString> resourceURL;
        std::optional<ExecutableReference> native;
        std::optional<EnrollOutcome::error_type> expected;  // none: no result and no error
    };
    ImprovementExecutionSettings external = selected(ImprovementExecutionSettings::Runtime::External);
    // Points at a recording runtime that really exists, so if the external one were started by
    // mistake, ran() would show it.
    external.executablePath = runtimes.path(QStringLiteral("python3"));
    ImprovementExecutionSettings missingTool = selected(ImprovementExecutionSettings::Runtime::Bundled);
    // The tool parameter is left empty in this case, so the search has to go by this configured
    // path, and that path does not exist.
    missingTool.nativeExecutablePath = home.path() + QStringLiteral("/missing/codex");
    // Apart from the fault it names, each case is given what it needs. The row without approval is
    // no error: the user said no, so the call succeeds with nothing in it.
    const Case cases[] = {
        {"not approved", false, selected(ImprovementExecutionSettings::Runtime::Bundled), resources, tool,
         std::nullopt},
        {"no bundled runtime", true, selected(ImprovementExecutionSettings::Runtime::Bundled), std::nullopt, tool,
         QuirnSetupError::RuntimeInvalid},
        {"an external runtime has no consumer configuration", true, external, resources, tool,
         QuirnSetupError::OutcomeUnknown},
        {"the configured tool is missing", true, missingTool, resources, std::nullopt, QuirnSetupError::NativeMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::Task<EnrollOutcome> task = enroll(c.approved, c.settings, c.resourceURL, c.native);
        const EnrollOutcome result = outcome(task);
        if (c.expected) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            // Two layers are checked here: the outer expected must hold a value, and the optional
            // inside it must be empty.
            ASSERT_TRUE(result.has_value());
            EXPECT_FALSE(result->has_value());
        }
        // All cases share this one runtime, so a start in an earlier case would show up in the
        // later ones too.
        EXPECT_FALSE(runtimes.ran(QStringLiteral("python3")));
        // Refusing before the grant is not enough: the tool's configuration must not have been
        // written either.
        EXPECT_FALSE(QFileInfo::exists(configDirectory + QStringLiteral("/codex.json")));
    }
}

// ---- the warning --------------------------------------------------------------------

TEST(QuirnProjectScopeWarningTest, WarnsForTheRootTheHomeFolderAndItsParents)
{
    QTemporaryDir dir;
    // The temporary folder may be reached through a symbolic link. Starting from the resolved path
    // keeps the folders built below in line with what a path looks like once it is resolved.
    const QString root = QDir(dir.path()).canonicalPath();
    const QString home = root + QStringLiteral("/users/ada");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/code")));
    // `users/ad` is a leading part of the text `users/ada` but not a parent of it. A prefix test
    // that forgot the separator would warn here by mistake.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/users/ad")));
    // Each project must exist to be pinned, since the capture is dereferenced unchecked; the home
    // folder is passed on as plain text and may be missing.
    const auto at = [](const QString& path) { return *ImprovementProjectReference::capture(path); };
    const QString rootText = QStringLiteral(
        "This selects the filesystem root and every folder beneath it; choose a narrower project when possible.");
    const QString homeText =
        QStringLiteral("This selects your entire home folder; choose a narrower project when possible.");
    const QString parentText =
        QStringLiteral("This selects a parent of your home folder; choose a narrower project when possible.");

    struct Case {
        const char* what;
        QString project;
        QString home;
        std::optional<QString> expected;
    };
    // The filesystem root warns even when the home folder does not exist, so that check cannot
    // depend on the home folder. The last row uses the same missing home with an ordinary folder
    // and gets no warning, although the text of one path begins with the other. `home/code/..`
    // only equals the home folder once it is resolved, which is why `code` was created above.
    const Case cases[] = {
        {"the root, whatever the home folder", QStringLiteral("/"), root + QStringLiteral("/nowhere"), rootText},
        {"the home folder", home, home, homeText},
        {"the home folder through its unresolved name", home, home + QStringLiteral("/code/.."), homeText},
        {"its parent", root + QStringLiteral("/users"), home, parentText},
        {"a higher ancestor", root, home, parentText},
        {"a leading part of the home folder's name", root + QStringLiteral("/users/ad"), home, std::nullopt},
        {"a folder inside the home folder", home + QStringLiteral("/code"), home, std::nullopt},
        {"a home folder that cannot be pinned", root, root + QStringLiteral("/nowhere"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole sentence is compared, so the texts for root, home and parent cannot be swapped
        // unnoticed, and an empty optional means no warning at all.
        EXPECT_EQ(QuirnProjectPermission::projectScopeWarning(at(c.project), c.home), c.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
