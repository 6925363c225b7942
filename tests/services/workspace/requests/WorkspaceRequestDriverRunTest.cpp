/*
 * Runs real child processes through the production driver and checks the events that come back for
 * a reply, a refused folder and a cancellation. Each test builds a WorkspaceOperation, passes it
 * to start(), and turns the event loop until a final event has been counted. The callback gathers
 * events in order of arrival, so a test can look at the last one for the outcome and at earlier
 * ones for partial output. The driver works through the fixture's runner, which therefore has to
 * outlive it.
 */
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include "services/workspace/WorkspaceDriverTesting.h"
#include "support/EventLoop.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QDir>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// Provider runs through the production driver and a real runner, with the
// fake agent tools as the providers' executables.
class WorkspaceRequestDriverRunTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        // A failed ASSERT leaves SetUp at once and gtest then skips the test body, so no test runs
        // with a null runner.
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        ProviderRunner::Options options;
        options.timeoutInterval = 20;
        options.terminationGrace = 0.2;
        options.settlementInterval = 0.3;
        // The environment handed to the runner holds PATH alone, so this option brings in nothing
        // from the shell that started the tests.
        options.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
        runner = std::make_unique<ProviderRunner>(options);
        driver = WorkspaceRequestDriver::production(*runner, service);
    }

    void TearDown() override
    {
        // The driver was built from *runner, so it has to go first. It also has to go while events
        // and finals still exist, since its callback writes to them.
        driver = {};
        runner.reset();
        ProcessHygieneTest::TearDown();
    }

    // Changes a copy of the catalogue entry: the arguments are replaced and the rest of the
    // provider stays as catalogued.
    WorkspaceOperation operation(const char* fixture, QStringList arguments)
    {
        Provider provider = *Provider::byID(QStringLiteral("claude"));
        provider.oneShotArgs = std::move(arguments);
        return operation(provider, test::fixture(fixture));
    }

    // Fresh identifiers on each call make every operation a request of its own, even when provider
    // and executable are the same.
    WorkspaceOperation operation(const Provider& provider, const QString& executable)
    {
        SessionSubmission submission;
        submission.id = Uuid::generate();
        submission.text = QStringLiteral("prompt");
        return WorkspaceOperation{
            .requestID = Uuid::generate(),
            .submission = submission,
            .input = WorkspaceOperation::ProviderInput{provider, ExecutableReference{executable, {}, {}},
                                                       submission.text, Uuid::generate()},
            .improvementConfiguration = std::nullopt,
        };
    }

    void start(const WorkspaceOperation& operation)
    {
        // Finals are counted apart from the list, so a second final event would show up as a count
        // of 2.
        driver.start(operation, [this](const WorkspaceEvent& event) {
            events.push_back(event);
            finals += isFinal(event) ? 1 : 0;
        });
    }

    test::TemporaryHome home;
    std::shared_ptr<test::FakeWorkspaceImproveService> service = std::make_shared<test::FakeWorkspaceImproveService>();
    std::unique_ptr<ProviderRunner> runner;
    WorkspaceRequestDriver driver;
    std::vector<WorkspaceEvent> events;
    int finals = 0;
};

TEST_F(WorkspaceRequestDriverRunTest, ARunReportsItsOutputThenCompletes)
{
    start(operation("reply", {QStringLiteral("--read-input"), QStringLiteral("  Answer\n")}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return finals > 0; }, 30s));
    // Gives a surplus event the chance to arrive before the count is checked.
    test::drainPostedEvents();
    ASSERT_EQ(finals, 1);
    const auto* completed = std::get_if<WorkspaceEvents::Completed>(&events.back());
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->text, QStringLiteral("Answer"));
    EXPECT_GE(completed->durationMs, 0);
    // Writing index + 1 < size() avoids the unsigned wrap that size() - 1 would give on an empty
    // list. A run with no partial output passes too.
    for (std::size_t index = 0; index + 1 < events.size(); ++index) {
        EXPECT_TRUE(std::holds_alternative<WorkspaceEvents::Partial>(events[index]));
    }
}

// Gemini CLI, headless, refuses a folder it was not told to trust, and each
// run's folder is a fresh one of ours: the catalogue's command line trusts
// it. A tool's refusal of its own is told in its last line under the sentence.
TEST_F(WorkspaceRequestDriverRunTest, GeminiRunsInItsOwnFolderAndARefusalIsToldInTheToolsWords)
{
    const QString gemini = home.path() + QStringLiteral("/tools/gemini");
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/tools")));
    // The wrapper fixes the fake agent's family and text, then passes the driver's own arguments
    // on after "--". With exec the agent takes the shell's place instead of running as its child.
    test::writeFile(gemini,
                    "#!/bin/sh\nexec '" + test::fixture("fake-agent").toUtf8() +
                        "' --family gemini --text 'Trusted answer.' -- \"$@\"\n",
                    0755);
    Provider untrusting = *Provider::byID(QStringLiteral("gemini"));
    // The two cases differ in this environment alone: with it the run completes, and without it
    // the tool exits with 55.
    untrusting.oneShotEnvironment.clear();
    const struct {
        const char* name;
        Provider provider;
        std::string end;
        QString shown;
    } cases[] = {
        {"as catalogued", *Provider::byID(QStringLiteral("gemini")), "completed:Trusted answer.", QString()},
        {"without the trust", untrusting, "failed:processExit(55)",
         QStringLiteral("Gemini CLI failed (exit 55).\nGemini CLI is not running in a trusted directory. To proceed, "
                        "either use `--skip-trust`, set the `GEMINI_CLI_TRUST_WORKSPACE=true` environment variable, or "
                        "trust this directory in interactive mode. For more details, see "
                        "https://geminicli.com/docs/cli/trusted-folders/#headless-and-automated-environments")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so a final event left from the first would end the second
        // one's wait at once.
        events.clear();
        finals = 0;
        start(operation(c.provider, gemini));
        ASSERT_TRUE(test::runEventLoopUntil([&] { return finals > 0; }, 30s));
        test::drainPostedEvents();
        // A prefix is compared because a completed event's description goes on with its duration,
        // which varies from run to run.
        EXPECT_TRUE(test::describe(events.back()).starts_with(c.end)) << test::describe(events.back());
        if (const auto* failed = std::get_if<WorkspaceEvents::Failed>(&events.back())) {
            EXPECT_EQ(failed->error.sentence(c.provider.name), c.shown);
        }
    }
}

TEST_F(WorkspaceRequestDriverRunTest, ACancelledRunStopsItsToolAndEndsAsCancelled)
{
    const WorkspaceOperation running = operation("sleep-forever", {QStringLiteral("started")});
    start(running);
    // Waiting for output proves that the tool is running, so the cancel below has a live process
    // to stop.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !events.empty(); }, 30s)) << "the tool's first output";
    EXPECT_EQ(test::describe(events.front()), "partial:started");

    driver.cancel(running.requestID);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return finals > 0; }, 30s));
    test::drainPostedEvents();
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(test::describe(events.back()), "cancelled");
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
