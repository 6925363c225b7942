// The generation service and the project grant driving the runtime the build
// bundles, with a fake Claude Code standing in for the real one.
#include "foundation/AppFolders.h"
#include "models/improve/AgentTool.h"
#include "models/improve/ImprovementFailure.h"
#include "models/runtime/QuirnConsumerConfiguration.h"
#include "models/runtime/QuirnLaunchDescriptor.h"
#include "models/settings/AppSettings.h"
#include "services/improve/ImprovementService.h"
#include "services/runtime/QuirnGenerationService.h"
#include "services/runtime/QuirnProjectPermission.h"
#include "QuirnRuntimeTesting.h"
#include "support/EventLoop.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Result = QuirnGenerationService::Result;
using test::failedWith;
using test::isCancellation;

const QString kClaude = QStringLiteral("claude");

// What no test here is about must hold on a loaded two-core machine, where
// every start of the fake tool (an interpreter) may take seconds: the
// request's own deadline, the runtime's check of the tool's version, the
// wait for the tool to start and for the answer.
constexpr double kGenerousTimeoutSeconds = 120;
constexpr auto kToolStartBound = 120s;
constexpr auto kAnswerBound = 180s;

template <typename Outcome>
Outcome outcome(QCoro::Task<Outcome>& task)
{
    EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, kAnswerBound));
    return QCoro::waitFor(task);
}

// The service as the application makes it, with the environment it gives
// the runtime (by default the bundled one's), but a version check as long as
// the request allows.
QuirnGenerationService::Options serviceOptions(double cancellationGrace,
                                               Environment environment = QuirnLaunchDescriptor::bundledEnvironment())
{
    return QuirnGenerationService::Options{.cancellationGrace = cancellationGrace,
                                           .drainInterval = 1,
                                           .environment = test::withPatientVersionCheck(std::move(environment)),
                                           .beforeRegistration = {}};
}

ImprovementExecutionSettings bundledSettings()
{
    ImprovementExecutionSettings settings;
    settings.backend = ImprovementExecutionSettings::Backend::Quirn;
    settings.cli = kClaude;
    settings.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    return settings;
}

class QuirnRuntimeEndToEndTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        consumerFolder = home.path() + QStringLiteral("/Quirn/cli_clients");
        tools = home.path() + QStringLiteral("/tools");
        projectPath = home.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_TRUE(QDir().mkpath(projectPath));
        auto captured =
            QuirnLaunchDescriptor::capture(bundledSettings(), appfolders::resourcesFolder(), consumerFolder);
        ASSERT_TRUE(captured.has_value())
            << "no bundled runtime the application accepts in " << appfolders::resourcesFolder().toStdString();
        launch = *captured;
        project = *ImprovementProjectReference::capture(projectPath);

        writeTool(QStringLiteral("answer"));
        ASSERT_TRUE(QuirnConsumerConfiguration::prepare(consumerFolder, kClaude,
                                                        AppSettings::executableIdentity(toolPath()), std::nullopt)
                        .has_value());
    }

    void TearDown() override
    {
        service.reset();
        EXPECT_TRUE(test::leftovers(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    QString toolPath() const { return tools + QStringLiteral("/claude"); }
    QString toolPidFile() const { return tools + QStringLiteral("/claude.pid"); }
    QString toolRecord() const { return tools + QStringLiteral("/claude.record"); }

    // The fake Claude Code in `mode`; `before` runs first in the tool's shell
    // (but not for its version check).
    void writeTool(const QString& mode, const QString& before = {})
    {
        QString script = QStringLiteral("#!/bin/sh\n");
        if (!before.isEmpty()) {
            script += QStringLiteral("case \" $* \" in *\" --version \"*) ;; *) %1 ;; esac\n").arg(before);
        }
        script +=
            QStringLiteral(
                "exec %1 --family claude --mode %2 --text 'A sharper prompt.' --pid-file %3 --record %4 -- \"$@\"\n")
                .arg(text::shellQuoted(test::fixture("fake-agent")), mode, text::shellQuoted(toolPidFile()),
                     text::shellQuoted(toolRecord()));
        test::writeFile(toolPath(), script.toUtf8(), 0755);
    }

    QCoro::Task<QuirnProjectPermission::AllowOutcome> grant(const QString& cli)
    {
        return QuirnProjectPermission::allow(launch, project, cli, 10, std::nullopt,
                                             std::make_shared<QuirnCancellationOwner>(), std::nullopt, std::nullopt);
    }

    void granted()
    {
        QCoro::Task<QuirnProjectPermission::AllowOutcome> task = grant(kClaude);
        const auto result = outcome(task);
        ASSERT_TRUE(result.has_value());
        ASSERT_NE(result->status, QStringLiteral("failed"));
    }

    QuirnGenerationRequest request(double timeoutSeconds = kGenerousTimeoutSeconds) const
    {
        return QuirnGenerationRequest{
            .requestID = Uuid::generate(),
            .cli = kClaude,
            .model = QStringLiteral("claude-sonnet-4-5"),
            .instructions = QStringLiteral("Make it specific."),
            .input = QStringLiteral("fix the flaky test \u2028 caf\u00e9"),
            .timeoutSeconds = timeoutSeconds,
            .executionMode = QStringLiteral("native"),
            .projectDirectory = project.path,
        };
    }

    QCoro::Task<Result> generate(const QuirnGenerationRequest& sent,
                                 std::shared_ptr<QuirnCancellationOwner> owner = nullptr)
    {
        return service->generate(sent, launch.executable, std::nullopt, launch, std::move(owner), std::nullopt);
    }

    // The working folders of runs in progress.
    QStringList workingFolders() const
    {
        return QDir(home.runtimeDir()).entryList({QStringLiteral("scrivlet-quirn-*")}, QDir::Dirs | QDir::Hidden);
    }

    test::TemporaryHome home;
    QString consumerFolder;
    QString tools;
    QString projectPath;
    QuirnLaunchDescriptor launch;
    ImprovementProjectReference project;
    std::unique_ptr<QuirnGenerationService> service = std::make_unique<QuirnGenerationService>(serviceOptions(5));
};

TEST_F(QuirnRuntimeEndToEndTest, GrantResultsAndRefusals)
{
    QCoro::Task<QuirnProjectPermission::AllowOutcome> first = grant(kClaude);
    EXPECT_EQ(outcome(first), (QuirnAllowResult{QStringLiteral("allowed"), true, std::nullopt}));
    QCoro::Task<QuirnProjectPermission::AllowOutcome> again = grant(kClaude);
    EXPECT_EQ(outcome(again), (QuirnAllowResult{QStringLiteral("already_allowed"), true, std::nullopt}));

    // Refusals are results the caller reads, not errors.
    QCoro::Task<QuirnProjectPermission::AllowOutcome> unconfigured = grant(QStringLiteral("grok"));
    EXPECT_EQ(outcome(unconfigured),
              (QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("consumer_config_missing")}));
    QCoro::Task<QuirnProjectPermission::AllowOutcome> unavailable = grant(QStringLiteral("agy"));
    EXPECT_EQ(outcome(unavailable),
              (QuirnAllowResult{QStringLiteral("failed"), false, QStringLiteral("cli_unavailable")}));

    // What the grant saved is what the application reads back.
    const auto inspection = QuirnConsumerConfiguration::inspect(consumerFolder, kClaude,
                                                                AppSettings::executableIdentity(toolPath()), project);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_TRUE(inspection->allowed);
}

TEST_F(QuirnRuntimeEndToEndTest, GenerateCompletesAndLeavesNoWorkingFolder)
{
    granted();
    const QuirnGenerationRequest sent = request();
    QCoro::Task<Result> task = generate(sent);
    const Result result = outcome(task);
    ASSERT_TRUE(result.has_value()) << test::describe(result.error());
    EXPECT_EQ(result->text, QStringLiteral("A sharper prompt."));
    EXPECT_FALSE(result->incomplete);
    ASSERT_TRUE(result->metadata.has_value());
    EXPECT_EQ(result->metadata->admission, QStringLiteral("verified"));
    EXPECT_EQ(result->metadata->projectDirectory, project.path);
    EXPECT_TRUE(workingFolders().isEmpty());
    EXPECT_FALSE(service->isCleanupUncertain());
}

TEST_F(QuirnRuntimeEndToEndTest, GenerateThatRunsOutOfTimeIsAnsweredAsTimedOut)
{
    granted();
    writeTool(QStringLiteral("hang"));
    test::untilStartedBeforeTheDeadline(2s, 16s, [&](std::chrono::milliseconds timeout) {
        QCoro::Task<Result> task = generate(request(std::chrono::duration<double>(timeout).count()));
        const Result result = outcome(task);
        // The runtime stops its tool before the request's deadline and says
        // so; on a busy machine the application's own deadline (the same
        // one, counted from before the runtime started) may come first and
        // is said as a time-out too. Either way the tool is stopped without
        // SIGKILL, whether it ran or was still in its version check.
        const auto remote = test::failureAs<QuirnProtocolError>(result);
        const auto local = test::failureAs<ScrivletError>(result);
        const bool runtimeSaidSo = remote && remote->kind() == QuirnProtocolError::Kind::RemoteFailure &&
                                   remote->code() == QStringLiteral("timeout");
        const bool applicationSaidSo = local && local->kind() == ScrivletError::Kind::ImprovementFailure &&
                                       local->message() == QStringLiteral("Quirn timed out. Your source was retained.");
        EXPECT_TRUE(runtimeSaidSo || applicationSaidSo)
            << (result ? std::string("succeeded") : test::describe(result.error()));
        EXPECT_FALSE(service->isCleanupUncertain());
        if (!QFileInfo::exists(toolPidFile())) {
            return false;
        }
        EXPECT_TRUE(test::endsWithin(test::pidFrom(toolPidFile()), 2s)) << "the running tool was stopped";
        return true;
    });
}

TEST_F(QuirnRuntimeEndToEndTest, CancelStopsTheRuntimeAndItsTool)
{
    granted();
    writeTool(QStringLiteral("hang"));
    const auto owner = std::make_shared<QuirnCancellationOwner>();
    QCoro::Task<Result> task = generate(request(), owner);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(toolPidFile()); }, kToolStartBound));

    // While it runs, the runtime works in a private folder of its own.
    const QStringList folders = workingFolders();
    ASSERT_EQ(folders.size(), 1);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(home.runtimeDir() + QLatin1Char('/') + folders.front()).constData(), &status),
              0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    owner->cancel();
    EXPECT_TRUE(isCancellation(outcome(task)));
    EXPECT_TRUE(test::endsWithin(test::pidFrom(toolPidFile()), 2s));
    EXPECT_TRUE(workingFolders().isEmpty());
    EXPECT_FALSE(service->isCleanupUncertain());
}

TEST_F(QuirnRuntimeEndToEndTest, ToolThatIgnoresSIGTERMIsStoppedByTheRuntime)
{
    granted();
    writeTool(QStringLiteral("ignore-term"));
    const auto owner = std::make_shared<QuirnCancellationOwner>();
    QCoro::Task<Result> task = generate(request(), owner);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(toolPidFile()); }, kToolStartBound));
    owner->cancel();
    EXPECT_TRUE(isCancellation(outcome(task)));
    EXPECT_TRUE(test::endsWithin(test::pidFrom(toolPidFile()), 2s)) << "killed after the runtime's grace";
    EXPECT_FALSE(service->isCleanupUncertain()) << "the runtime confirmed the tool's end";
}

// Every other test here lengthens the runtime's check of the tool's version;
// the application never does. In its own options a tool whose "--version"
// never answers (and ignores SIGTERM, and leaves a process of another
// session holding its output) is cut at the runtime's 3 s, long before the
// request's deadline, and refused as a tool the runtime does not admit.
// The bound is no longer than 3 s: a tool that answers half a second past
// it is refused too. Its half second counts from its own start, which comes
// after the bound's, so a loaded machine only makes it later; a bound of 4 s
// or more would admit it wherever the tool starts within that half second.
TEST_F(QuirnRuntimeEndToEndTest, VersionCheckThatNeverAnswersIsCutAtItsBoundInTheApplicationsOwnOptions)
{
    constexpr auto kVersionCheckBound = 3s;
    // What a loaded two-core machine adds: the interpreters' starts, the
    // runtime's stop of the tool and the drain of its output.
    constexpr auto kLoadedMachineSlack = 30s;
    const QuirnGenerationService::Options options = ImprovementService::generationOptions();
    ASSERT_FALSE(options.environment.has_value()) << "the application's options choose the runtime's environment";
    ASSERT_FALSE(QuirnLaunchDescriptor::bundledEnvironment().contains(QStringLiteral("QUIRN_VERSION_PROBE_TIMEOUT")));
    service = std::make_unique<QuirnGenerationService>(options);
    granted();
    const GenerationFailureContext context{.cli = kClaude, .requestedAttribution = std::nullopt,
                                           .externalRuntime = false,
                                           .runtimeExecutablePath = launch.executable.path,
                                           .projectDirectory = project.path};
    const auto expectRefusedAsUnadmitted = [&](const Result& result) {
        const auto refused = test::failureAs<QuirnProtocolError>(result);
        ASSERT_TRUE(refused) << (result ? std::string("succeeded") : test::describe(result.error()));
        EXPECT_EQ(refused->code(), QStringLiteral("policy_unverified"));
        ASSERT_TRUE(refused->metadata().has_value());
        EXPECT_EQ(refused->metadata()->admission, QStringLiteral("unverified"));
    };

    {
        SCOPED_TRACE("answers half a second past the bound");
        test::writeFile(toolPath(),
                        QStringLiteral("#!/bin/sh\n"
                                       "case \" $* \" in *\" --version \"*) sleep %1 ;; esac\n"
                                       "exec %2 --family claude -- \"$@\"\n")
                            .arg(std::chrono::duration<double>(kVersionCheckBound + 500ms).count())
                            .arg(text::shellQuoted(test::fixture("fake-agent")))
                            .toUtf8(),
                        0755);
        QCoro::Task<Result> late = generate(request());
        expectRefusedAsUnadmitted(outcome(late));
    }

    const QString holderPidFile = tools + QStringLiteral("/holder.pid");
    test::writeFile(toolPath(),
                    QStringLiteral("#!/bin/sh\n"
                                   "echo $$ > %1.part && /bin/mv %1.part %1\n"
                                   "exec %2 --family claude --mode version-hang --pid-file %3 -- \"$@\"\n")
                        .arg(text::shellQuoted(toolPidFile()), text::shellQuoted(test::fixture("fake-agent")),
                             text::shellQuoted(holderPidFile))
                        .toUtf8(),
                    0755);
    const QuirnGenerationRequest sent = request();
    // The runtime gives its tool half the request's time at the least.
    ASSERT_GT(sent.timeoutSeconds / 2,
              std::chrono::duration<double>(kVersionCheckBound + kLoadedMachineSlack).count())
        << "the request's own deadline must not be what ends the check";
    const auto started = std::chrono::steady_clock::now();
    QCoro::Task<Result> task = generate(sent);
    const Result result = outcome(task);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kVersionCheckBound) << "the check was not given its time";
    EXPECT_LT(took, kVersionCheckBound + kLoadedMachineSlack) << "the check outlived its bound";

    expectRefusedAsUnadmitted(result);
    const ClassifiedGenerationFailure classified = classifyGenerationFailure(result.error(), context);
    const auto* failure = std::get_if<ImprovementFailure>(&classified.failure);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error.userMessage(),
              QStringLiteral("Quirn generation is not admitted for this installed agent and model selection. Use a "
                             "verified agent version in Settings before trying again. Your source was retained. "
                             "Native effects are not rolled back. Check the project and integrations before "
                             "retrying."));
    const std::optional<ImprovementRecovery> recovery = failure->error.recovery();
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(recovery->reason, ImprovementRecovery::Reason::AdmissionUnverified);
    EXPECT_EQ(recovery->action, ImprovementRecovery::Action::Settings);
    EXPECT_EQ(recovery->cli, kClaude);
    EXPECT_FALSE(classified.cleanupUncertain);
    EXPECT_FALSE(service->isCleanupUncertain());

    for (const QString& pidFile : {toolPidFile(), holderPidFile}) {
        SCOPED_TRACE(pidFile.toStdString());
        const pid_t left = test::pidFrom(pidFile);
        ASSERT_GT(left, 0) << "the tool never ran";
        const bool ended = test::endsWithin(left, 20s);
        EXPECT_TRUE(ended) << "pid " << left << " outlived the request by 20 s";
        if (!ended) {
            ::kill(left, SIGKILL);
        }
    }
    // What ran the tool ends with it too: no child of ours is left.
    EXPECT_TRUE(test::runEventLoopUntil([] { return !test::hasUnreapedChildren(); }, 20s))
        << "a child outlived the request by 20 s";
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST_F(QuirnRuntimeEndToEndTest, TheToolAndItsGroupEndWithTheRuntimeHoweverTheRuntimeEnds)
{
    granted();
    const struct {
        const char* name;
        std::function<void(pid_t runtime, QuirnCancellationOwner& owner)> end;
    } cases[] = {
        {"killed", [](pid_t runtime, QuirnCancellationOwner&) { ::kill(runtime, SIGKILL); }},
        {"stopped, then stopped by the application",
         [](pid_t runtime, QuirnCancellationOwner& owner) {
             ::kill(runtime, SIGSTOP);
             owner.cancel();
         }},
    };
    // What the tool starts itself (a shell's command, a helper) has no
    // parent-death signal: only its group reaches it.
    const QString child = tools + QStringLiteral("/child.pid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A service of its own, as one whose runtime died trusts no cleanup
        // again; a short grace, as a stopped runtime answers no SIGTERM.
        service = std::make_unique<QuirnGenerationService>(serviceOptions(0.5));
        QFile::remove(toolPidFile());
        QFile::remove(child);
        writeTool(QStringLiteral("hang"), QStringLiteral("sleep 300 & echo $! > %1").arg(text::shellQuoted(child)));
        const auto owner = std::make_shared<QuirnCancellationOwner>();
        QCoro::Task<Result> task = generate(request(), owner);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return QFileInfo::exists(toolPidFile()); }, kToolStartBound));
        const pid_t tool = test::pidFrom(toolPidFile());
        const pid_t group = ::getpgid(tool);
        const pid_t runtime = test::ourProgramAbove(tool);
        ASSERT_GT(runtime, 1);
        ASSERT_GT(group, 1);
        const std::vector<pid_t> members = test::groupMembers(group);
        ASSERT_NE(std::find(members.begin(), members.end(), test::pidFrom(child)), members.end());
        c.end(runtime, *owner);
        EXPECT_FALSE(outcome(task).has_value());
        const bool ended = test::groupEndsWithin(group, 2s);
        EXPECT_TRUE(ended) << "the tool's group outlived its runtime";
        if (!ended) {
            ::kill(-group, SIGKILL);
        }
    }
}

TEST_F(QuirnRuntimeEndToEndTest, TamperedReplyFailsVerification)
{
    granted();
    // An external runtime that is the bundled one with one digest rewritten
    // on its way out.
    const QString wrapper = tools + QStringLiteral("/tampering-runtime");
    QString command;
    for (const QString& word : QStringList{launch.executable.path} + launch.argumentPrefix) {
        command += text::shellQuoted(word) + QLatin1Char(' ');
    }
    test::writeFile(
        wrapper,
        (QStringLiteral(
             "#!/bin/sh\n%1\"$@\" | /bin/sed -E 's/\"input_sha256\":\"[0-9a-f]{64}\"/\"input_sha256\":\"%2\"/'\n")
             .arg(command, QString(64, u'0')))
            .toUtf8(),
        0755);
    // An external runtime gets the environment of every agent tool.
    service = std::make_unique<QuirnGenerationService>(serviceOptions(5, agentToolEnvironment()));
    QCoro::Task<Result> task = service->generate(
        request(), AppSettings::executableIdentity(wrapper), std::nullopt,
        QuirnLaunchDescriptor{.executable = AppSettings::executableIdentity(wrapper), .argumentPrefix = {}}, nullptr,
        std::nullopt);
    EXPECT_TRUE(failedWith(outcome(task), QuirnProtocolError::invalidResponse()));
    EXPECT_TRUE(QFileInfo::exists(toolRecord())) << "the tool did run; only the reply was refused";
}

TEST_F(QuirnRuntimeEndToEndTest, UnconfirmedCleanupInTheRuntimeStopsTheService)
{
    granted();
    // The tool leaves a process behind in a session of its own, holding the
    // tool's output open, so the runtime cannot confirm the tool's end. Its
    // pid file is written whole, perhaps after the runtime has answered.
    const QString escapee = tools + QStringLiteral("/escapee.pid");
    writeTool(QStringLiteral("answer"),
              QStringLiteral(
                  "/usr/bin/setsid /bin/sh -c \"echo \\$\\$ > %1.part && /bin/mv %1.part %1; exec sleep 30\" &")
                  .arg(text::shellQuoted(escapee)));
    QCoro::Task<Result> leaky = generate(request());
    const Result result = outcome(leaky);
    const auto error = test::failureAs<QuirnProtocolError>(result);
    ASSERT_TRUE(error) << (result ? std::string("succeeded") : test::describe(result.error()));
    EXPECT_EQ(error->code(), QStringLiteral("cleanup_unconfirmed"));
    EXPECT_TRUE(service->isCleanupUncertain());
    const pid_t escaped = test::pidFrom(escapee);
    ASSERT_GT(escaped, 0) << "the tool left nothing behind";
    ::kill(escaped, SIGKILL);

    // Nothing runs on this service again.
    writeTool(QStringLiteral("answer"));
    ASSERT_TRUE(QFile::remove(toolRecord()));
    QCoro::Task<Result> refused = generate(request());
    EXPECT_TRUE(failedWith(outcome(refused), QuirnProtocolError::cleanupUnconfirmed()));
    EXPECT_FALSE(QFileInfo::exists(toolRecord()));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
