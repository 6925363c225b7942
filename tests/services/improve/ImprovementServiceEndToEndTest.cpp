// The Improve service against real children: the runtime the build bundles
// driving a fake Claude Code, and external runtimes played by small scripts;
// cancellation and shutdown while they run.
#include "services/improve/ImprovementService.h"

#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "models/settings/AppSettings.h"
#include "services/runtime/QuirnRuntimeTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Outcome = std::expected<ImprovementResult, ImprovementError>;

const QString kClaude = QStringLiteral("claude");
const QString kModel = QStringLiteral("claude-sonnet-4-5");
const QString kInstruction = QStringLiteral("Make it specific.");
// The characters outside ASCII make the comparison of the encoded request below cover more than
// plain text.
const QString kPrompt = QStringLiteral("fix the flaky test \u2028 caf\u00e9");

// Runs the event loop until the task is done, for at most 60 seconds. The readiness check matters
// because waitFor on an unfinished task would go on waiting without that limit. After a timeout
// the result looks like a cancellation, but the expectation has already failed, so a test that
// expects cancellation cannot pass by it.
Outcome outcome(QCoro::Task<Outcome>& task)
{
    EXPECT_TRUE(test::runEventLoopUntil([&] { return task.isReady(); }, 60s));
    return task.isReady() ? QCoro::waitFor(task) : Outcome(std::unexpected(ImprovementError(CancellationError{})));
}

// Gives failed assertions something readable. Both error kinds that carry a ScrivletError yield
// its user message; what is left counts as cancelled.
QString messageOf(const Outcome& result)
{
    if (result) {
        return QStringLiteral("<success>");
    }
    if (const auto* error = std::get_if<ScrivletError>(&result.error())) {
        return error->userMessage();
    }
    if (const auto* failure = std::get_if<ImprovementFailure>(&result.error())) {
        return failure->error.userMessage();
    }
    return QStringLiteral("<cancelled>");
}

bool isCancellation(const Outcome& result)
{
    return !result && std::holds_alternative<CancellationError>(result.error());
}

// Ties the service to a coordinator the test can question. A test captures a configuration, builds
// the service with makeService, starts a request with improve and collects it with outcome, while
// leased shows whether a project is still reserved. The runtimes are real child processes, so the
// steps in between wait on the event loop.
class ImprovementServiceEndToEndTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        root = QDir(home.path()).canonicalPath();
        projectPath = root + QStringLiteral("/project");
        // Only named here, not created: one test expects the folder to appear, another expects it
        // to stay absent.
        consumerFolder = root + QStringLiteral("/data/Scrivlet/Quirn/cli_clients");
        ASSERT_TRUE(QDir().mkpath(projectPath));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data/Scrivlet")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
    }

    void TearDown() override
    {
        // The service goes first, so the check for leftover working folders sees the state after
        // its destruction.
        service.reset();
        EXPECT_TRUE(test::leftovers(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
        ProcessHygieneTest::TearDown();
    }

    // May be called again within a test to replace the service. The coordinator belongs to the
    // fixture, so leases are kept across such a replacement.
    void makeService(QuirnGenerationService::Options options = ImprovementService::generationOptions())
    {
        ImprovementServiceDependencies dependencies;
        dependencies.projectCoordinator = [this]() -> ImprovementProjectCoordinator& { return coordinator; };
        service = std::make_unique<ImprovementService>(
            nullptr, std::make_unique<QuirnGenerationService>(std::move(options)), std::move(dependencies));
    }

    // The configuration captured from settings whose primary target is `execution`.
    ImprovementConfiguration capture(const ImprovementExecutionSettings& execution) const
    {
        AppSettings settings = AppSettings::makeDefault();
        settings.improvementExecution = execution;
        const QString resources = appfolders::resourcesFolder();
        return ImprovementConfiguration(settings, false, resources, consumerFolder);
    }

    // Has to agree with expectedRequest below: a changed model, mode or project directory here
    // must be changed there too.
    ImprovementExecutionSettings externalTarget(const ExecutableReference& runtime) const
    {
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        execution.cli = kClaude;
        execution.model = kModel;
        execution.runtime = ImprovementExecutionSettings::Runtime::External;
        execution.executablePath = runtime.path;
        execution.executionMode = QStringLiteral("native");
        execution.projectDirectory = projectPath;
        return execution;
    }

    // What the service sends for the external target.
    QuirnGenerationRequest expectedRequest(const Uuid& requestID) const
    {
        // The timeout is not set by externalTarget, so 120 is what the service must supply by
        // itself. The canned replies are built from this request as well, so a wrong field can
        // show up in more than the comparison of bytes.
        return QuirnGenerationRequest{
            .requestID = requestID,
            .cli = kClaude,
            .model = kModel,
            .instructions = kInstruction,
            .input = kPrompt,
            .timeoutSeconds = 120,
            .executionMode = QStringLiteral("native"),
            .projectDirectory = projectPath,
        };
    }

    // Returns without waiting for the result, which leaves the test free to cancel or shut down
    // while the request runs.
    QCoro::Task<Outcome> improve(const ImprovementConfiguration& configuration, const Uuid& requestID)
    {
        ImprovementInstruction instruction;
        instruction.instructionText = kInstruction;
        return service->improvePrompt(kPrompt, instruction, configuration, requestID);
    }

    // Probes by trying to reserve the path. Success means it was free, and the probe's own lease
    // is released at once so that it does not block the service. A refusal for whatever reason
    // counts as leased, including an uncertain lease. The path must be one that can be captured,
    // since the result is dereferenced unchecked.
    bool leased(const QString& path)
    {
        const auto reserved = coordinator.reserve(*ImprovementProjectReference::capture(path));
        if (!reserved) {
            return true;
        }
        coordinator.release(*reserved);
        return false;
    }

    // Members are destroyed in reverse order: the service goes before the coordinator it refers
    // to, and the temporary home goes last.
    test::TemporaryHome home;
    test::FakeRuntimes runtimes;
    QString root;
    QString projectPath;
    QString consumerFolder;
    ImprovementProjectCoordinator coordinator;
    std::unique_ptr<ImprovementService> service;
};

TEST_F(ImprovementServiceEndToEndTest, TheBundledRuntimeImprovesInTheManagedFolder)
{
    const QString tool = root + QStringLiteral("/tools/claude");
    const QString record = root + QStringLiteral("/tools/claude.record");
    // The stand-alone script replaces itself with the fake agent through exec and passes its own
    // arguments on after "--". Both paths are quoted for the shell, and the two-argument arg()
    // fills them in one pass, so a "%2" inside the first path would not be replaced.
    test::writeFile(tool,
                    QStringLiteral("#!/bin/sh\n"
                                   "exec %1 --family claude --text 'A sharper prompt.' --record %2 -- \"$@\"\n")
                        .arg(text::shellQuoted(test::fixture("fake-agent")), text::shellQuoted(record))
                        .toUtf8(),
                    0755);
    ImprovementExecutionSettings execution;
    execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    execution.cli = kClaude;
    execution.model = kModel;
    execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
    execution.nativeExecutablePath = tool;
    execution.executionMode = QStringLiteral("native");
    const ImprovementConfiguration configuration = capture(execution);
    ASSERT_TRUE(configuration.launch.has_value())
        << "no bundled runtime the application accepts in " << appfolders::resourcesFolder().toStdString();
    // Unlike externalTarget, these settings name no project directory, so the configuration has to
    // bring a managed one.
    ASSERT_TRUE(configuration.managedProject.has_value());

    makeService(test::patientGenerationOptions());
    auto task = improve(configuration, Uuid::generate());
    const Outcome result = outcome(task);
    ASSERT_TRUE(result) << messageOf(result).toStdString();
    EXPECT_EQ(result->text, QStringLiteral("A sharper prompt."));
    ASSERT_TRUE(result->metadata.has_value());
    EXPECT_EQ(result->metadata->cli, kClaude);
    // The managed folder was made private, granted, and is free again.
    const QString managed = configuration.managedProject->path;
    // Qt keeps one hex digit for each class of user, the group's and others' being the last two.
    // Mode 0700 leaves 0 under this mask, while 0750 would leave 0x0050 and fail.
    EXPECT_EQ(QFileInfo(managed).permissions() & 0x0077, 0);
    EXPECT_TRUE(QFileInfo::exists(consumerFolder + QStringLiteral("/claude.json")));
    EXPECT_FALSE(leased(managed));
    // The record shows that the fake agent really ran and the text did not come from elsewhere.
    EXPECT_TRUE(QFileInfo::exists(record));
}

TEST_F(ImprovementServiceEndToEndTest, AnExternalRuntimeIsRunWithTheRequestAndNothingPrepared)
{
    // Chosen before the runtime is made because the canned reply is built for a request with this
    // ID.
    const Uuid requestID = Uuid::generate();
    const ExecutableReference runtime = runtimes.recording(
        QStringLiteral("quirn"), test::bytesOf(test::completedReply(expectedRequest(requestID), "Better.")));
    makeService();
    auto task = improve(capture(externalTarget(runtime)), requestID);
    const Outcome result = outcome(task);
    ASSERT_TRUE(result) << messageOf(result).toStdString();
    EXPECT_EQ(result->text, QStringLiteral("Better."));
    const auto record = runtimes.record(QStringLiteral("quirn"));
    ASSERT_TRUE(record);
    // Compares whole encoded requests, so a difference in a single field or in the encoding fails
    // here.
    EXPECT_EQ(record->input, *expectedRequest(requestID).encoded());
    // No consumer configuration and no default grant for an external runtime.
    EXPECT_FALSE(QFileInfo::exists(consumerFolder));
    EXPECT_FALSE(leased(projectPath));
}

TEST_F(ImprovementServiceEndToEndTest, CancellingDuringTheCallStopsTheRuntimeAndReleasesTheProject)
{
    const Uuid requestID = Uuid::generate();
    const QByteArray cancelledReply =
        test::bytesOf(test::failureReply(expectedRequest(requestID), "cancelled", "cancelled"));
    const ExecutableReference runtime = runtimes.answeringTerm(QStringLiteral("quirn"), cancelledReply, 130);
    makeService();
    auto task = improve(capture(externalTarget(runtime)), requestID);
    // Cancelling before the child has started would test another path, so the test first waits for
    // it.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return runtimes.started(QStringLiteral("quirn")); }, 20s));
    EXPECT_TRUE(leased(projectPath)) << "the project is leased while the runtime runs";
    service->cancel();
    const Outcome result = outcome(task);
    // The runtime answers with a failure reply, yet the caller must see a plain cancellation and
    // not that failure.
    EXPECT_TRUE(isCancellation(result)) << messageOf(result).toStdString();
    EXPECT_TRUE(test::endsWithin(test::pidFrom(runtimes.pidFile(QStringLiteral("quirn"))), 5s));
    EXPECT_FALSE(leased(projectPath));
    // Cancelling changed no flag: the next request runs.
    const Uuid nextID = Uuid::generate();
    // The same service object is used again; only the runtime and the request ID are new.
    const ExecutableReference next = runtimes.recording(
        QStringLiteral("next"), test::bytesOf(test::completedReply(expectedRequest(nextID))));
    auto again = improve(capture(externalTarget(next)), nextID);
    EXPECT_TRUE(outcome(again));
}

TEST_F(ImprovementServiceEndToEndTest, ShutdownHandsOverTheRunningRequestsTicket)
{
    makeService();
    // With nothing running there is no ticket to wait for, but the call still closes the service:
    // the next request ends as cancelled and its runtime is never started.
    EXPECT_EQ(service->beginShutdown(), nullptr);
    auto refused = improve(capture(externalTarget(runtimes.recording(QStringLiteral("unused"), "{}"))),
                           Uuid::generate());
    EXPECT_TRUE(isCancellation(outcome(refused)));
    EXPECT_FALSE(runtimes.ran(QStringLiteral("unused")));

    const Uuid requestID = Uuid::generate();
    const QByteArray cancelledReply =
        test::bytesOf(test::failureReply(expectedRequest(requestID), "cancelled", "cancelled"));
    const ExecutableReference runtime = runtimes.answeringTerm(QStringLiteral("quirn"), cancelledReply, 130);
    // The first service has begun its shutdown and refuses work, so the second half needs a new
    // one.
    makeService();
    auto task = improve(capture(externalTarget(runtime)), requestID);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return runtimes.started(QStringLiteral("quirn")); }, 20s));
    const auto ticket = service->beginShutdown();
    ASSERT_NE(ticket, nullptr);
    // No result yet: the ticket is handed out while the runtime is still being stopped.
    EXPECT_FALSE(ticket->result().has_value());
    EXPECT_EQ(service->beginShutdown(), ticket) << "a second call returns the ticket still current";
    EXPECT_TRUE(isCancellation(outcome(task)));
    // True means the end of the runtime was confirmed. After that the ticket is no longer current,
    // so the next call returns null again.
    EXPECT_EQ(ticket->result(), std::optional(true));
    EXPECT_EQ(service->beginShutdown(), nullptr);
    EXPECT_FALSE(leased(projectPath));
}

TEST_F(ImprovementServiceEndToEndTest, TheQuitWaitIsBoundedWhenTheRuntimeWillNotStop)
{
    // Ignores SIGTERM; only the SIGKILL after the grace ends it.
    const ExecutableReference runtime =
        runtimes.shell(QStringLiteral("quirn"), QStringLiteral("trap '' TERM\n"
                                                               "printf '%s\\n' $$ > $PID\n"
                                                               "cat > /dev/null\n"
                                                               "while :; do sleep 1 & wait $!; done"));
    // The short grace and drain intervals keep the real wait for the forced kill brief.
    makeService(QuirnGenerationService::Options{
        .cancellationGrace = 0.3, .drainInterval = 0.2, .environment = std::nullopt, .beforeRegistration = {}});
    auto task = improve(capture(externalTarget(runtime)), Uuid::generate());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return runtimes.started(QStringLiteral("quirn")); }, 20s));

    // The quit wait runs on manual time while the child runs in real time, so the full timeout can
    // pass without the test waiting for it.
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    ImprovementShutdownCoordinator quit(ImprovementShutdownCoordinator::kQuitTimeout, scheduler);
    // Empty means the callback has not run yet, which a plain bool could not tell apart from the
    // expected false.
    std::optional<bool> replied;
    ASSERT_TRUE(quit.begin({service->beginShutdown()}, [&](bool confirmed) { replied = confirmed; }));
    // Moves past the whole timeout in one step while the runtime still holds out, so the reply has
    // to come from the limit and not from the ticket.
    scheduler.advance(ImprovementShutdownCoordinator::kQuitTimeout);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return replied.has_value(); }));
    EXPECT_EQ(replied, std::optional(false));

    // The killed runtime's end cannot be confirmed: the service latches and
    // the project stays leased for the rest of the process.
    const Outcome result = outcome(task);
    // The request was stopped by shutdown, but it ends with the cleanup error and not as a
    // cancellation, because the latter would hide that the end was not confirmed.
    EXPECT_EQ(messageOf(result), ScrivletError::cleanupUnconfirmed().userMessage());
    // The process does end; what is missing is the confirmation, and that alone keeps the project
    // leased below.
    EXPECT_TRUE(test::endsWithin(test::pidFrom(runtimes.pidFile(QStringLiteral("quirn"))), 5s));
    EXPECT_TRUE(leased(projectPath));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
