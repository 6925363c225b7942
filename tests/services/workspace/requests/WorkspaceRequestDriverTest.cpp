/*
 * Checks how provider runs and improve calls become workspace events, with a fake runner and
 * service that the test answers by hand and a clock it moves itself. The usual path is to start an
 * operation, drain the posted events so that the fake records its call, complete that call's
 * answer, settle, and compare the descriptions gathered under the request's ID. The drain has to
 * come before the answer, because start() makes no call itself. Further tests take the ownership
 * bookkeeping by itself, the production driver, and the mapping from agent errors to workspace
 * failures.
 */
#include "services/workspace/requests/WorkspaceRequestDriver.h"

#include "services/workspace/WorkspaceDriverTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ProcessChecks.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::describe;
using test::ImproveOutcome;

// The ID has to be in the catalogue, since the lookup's result is dereferenced without a check.
Provider tool(const char* id)
{
    return *Provider::byID(QString::fromLatin1(id));
}

// The prompt goes into both the submission and the provider input. The input's last identifier is
// the run's token, separate from the request ID, and cancellation tests look for that token.
WorkspaceOperation providerOperation(const char* id = "claude", QString prompt = QStringLiteral("Fix the bug"))
{
    SessionSubmission submission;
    submission.id = Uuid::generate();
    submission.text = prompt;
    return WorkspaceOperation{
        .requestID = Uuid::generate(),
        .submission = submission,
        .input = WorkspaceOperation::ProviderInput{tool(id), ExecutableReference{QStringLiteral("/usr/bin/fake"), {}, {}},
                                                   prompt, Uuid::generate()},
        .improvementConfiguration = std::nullopt,
    };
}

// The text to improve is held by the submission alone; the input carries just a snapshot of the
// instruction.
WorkspaceOperation improveOperation(QString text = QStringLiteral("Make a plan"))
{
    SessionSubmission submission;
    submission.id = Uuid::generate();
    submission.text = std::move(text);
    submission.action = SessionAction::Improve;
    ImprovementConfiguration configuration;
    return WorkspaceOperation{
        .requestID = Uuid::generate(),
        .submission = submission,
        .input = WorkspaceOperation::ImprovementInput{SessionInstructionSnapshot{Uuid::generate(), QStringLiteral("Clarify"),
                                                                                 QStringLiteral("Be clearer.")}},
        .improvementConfiguration = configuration,
    };
}

ProviderRunOutcome ran(const char* text, std::int64_t durationMs)
{
    return ProviderRunResult{QString::fromUtf8(text), durationMs};
}

class WorkspaceRequestDriverTest : public ::testing::Test {
public:
    WorkspaceRequestDriverTest()
        : service(std::make_shared<test::FakeWorkspaceImproveService>()),
          live(std::make_shared<WorkspaceLiveRequests>(runner.operations(), service, clock))
    {
    }

    // The body runs before any member is destroyed, so calls still open can end while the events
    // map their callbacks write to exists. The second drain handles work that the first one may
    // have posted.
    ~WorkspaceRequestDriverTest() override
    {
        runner.answerAll();
        service->answerAll();
        test::drainPostedEvents();
        test::drainPostedEvents();
    }

    void start(const WorkspaceOperation& operation)
    {
        // The key is the ID the event itself carries, so an event reported under a wrong ID would
        // be missing from the list a test compares.
        live->start(operation, [this](const WorkspaceEvent& event) { events[requestID(event)].push_back(describe(event)); });
    }

    // Runs the event loop until the request has ended (bounded; nothing here
    // waits on time).
    bool settle(const WorkspaceOperation& operation)
    {
        // This stops as soon as the request has ended. A test that looks for surplus events has to
        // drain once more afterwards.
        return test::runEventLoopUntil([&] { return !live->isRunning(operation.requestID); }, 5s);
    }

    // Members are constructed in the order they are declared, and live is built from the runner,
    // the service and the clock, so those three have to stay above it.
    test::FakeClock clock;
    test::FakeWorkspaceRunner runner;
    std::shared_ptr<test::FakeWorkspaceImproveService> service;
    std::shared_ptr<WorkspaceLiveRequests> live;
    std::map<Uuid, std::vector<std::string>> events;
};

TEST_F(WorkspaceRequestDriverTest, ARunStartsOnALaterTurnReportsItsOutputAndEndsWithOneEvent)
{
    const WorkspaceOperation operation = providerOperation("claude");
    start(operation);
    start(operation);  // a second start of a running request is ignored
    EXPECT_TRUE(runner.runs.empty()) << "nothing of the request runs inside start()";
    EXPECT_TRUE(events.empty());

    // This turn of the loop makes the call to the runner. Exactly one run shows that the repeated
    // start added nothing.
    test::drainPostedEvents();
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto& run = *runner.runs.front();
    const auto& input = std::get<WorkspaceOperation::ProviderInput>(operation.input);
    EXPECT_EQ(run.binaryPath, QStringLiteral("/usr/bin/fake"));
    EXPECT_EQ(run.prompt, QStringLiteral("Fix the bug"));
    // The token passed to the runner has to be the operation's own, because a later cancel names
    // the run by it.
    EXPECT_EQ(run.token, input.token);

    run.onPartial(QStringLiteral("Hel"));
    // The 420 comes back in "completed:Hello:420" although the fake clock never moves, so a
    // provider run's duration is the one the runner reports.
    run.answer.complete(ran("Hello", 420));
    ASSERT_TRUE(settle(operation));
    run.onPartial(QStringLiteral("Hello again"));  // late: after the final event
    live->cancel(operation.requestID);             // finished: nothing to cancel
    test::drainPostedEvents();

    EXPECT_EQ(events[operation.requestID], (std::vector<std::string>{"partial:Hel", "completed:Hello:420"}));
    // The cancel after the end reached no run, and the finished request left no target behind.
    EXPECT_TRUE(runner.cancelledTokens.empty());
    EXPECT_TRUE(live->ownership().targets.empty());

    // Forgotten: the same identifier starts afresh.
    start(operation);
    test::drainPostedEvents();
    EXPECT_EQ(runner.runs.size(), 2u);
}

TEST_F(WorkspaceRequestDriverTest, CancellationBeforeAndAfterTheAwaitEndsAsCancelled)
{
    // Each act brings the request to the point where the cancel should strike. How far the loop
    // has been drained by then is what sets the cases apart.
    struct Case {
        const char* why;
        // Runs after start(); answers the run if it began.
        std::function<void(WorkspaceRequestDriverTest&, const WorkspaceOperation&)> act;
        std::size_t runsMade;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"cancelled before the task began: the runner is never called",
         [](WorkspaceRequestDriverTest& t, const WorkspaceOperation& operation) { t.live->cancel(operation.requestID); },
         0, {"cancelled"}},
        {"cancelled while running: the runner's token is cancelled and its cancellation reported",
         [](WorkspaceRequestDriverTest& t, const WorkspaceOperation& operation) {
             // Lets the task reach the runner, so that runs.back() is this operation's run and not
             // one from an earlier case.
             test::drainPostedEvents();
             t.runner.runs.back()->onPartial(QStringLiteral("so far"));
             t.live->cancel(operation.requestID);
             EXPECT_TRUE(t.runner.runs.back()->cancel.isCancelled());
             // The runner may still deliver output after the cancel. The expected list ends
             // "partial:so far", "cancelled", so this text has to be dropped.
             t.runner.runs.back()->onPartial(QStringLiteral("after cancel"));
         },
         1, {"partial:so far", "cancelled"}},
        {"a result on its way back when the cancel came is dropped",
         [](WorkspaceRequestDriverTest& t, const WorkspaceOperation& operation) {
             test::drainPostedEvents();
             // No drain stands between the answer and the cancel, so the result is complete but
             // not yet reported. The cancel wins and "done" never appears.
             t.runner.runs.back()->answer.complete(ran("done", 9));
             t.live->cancel(operation.requestID);
         },
         1, {"cancelled"}},
        {"an error the interrupted run ended with is reported as it is",
         [](WorkspaceRequestDriverTest& t, const WorkspaceOperation& operation) {
             test::drainPostedEvents();
             // An error is treated differently from a result: the cancel does not replace it, and
             // the request ends as "failed:timeout".
             t.runner.runs.back()->answer.complete(std::unexpected(ProviderRunError(ScrivletError::timeout())));
             t.live->cancel(operation.requestID);
         },
         1, {"failed:timeout"}},
    };
    for (const Case& test : cases) {
        // The runner keeps its runs across the cases, so each case is judged by how many it added:
        // none for the first, one for each of the others.
        const std::size_t before = runner.runs.size();
        const WorkspaceOperation operation = providerOperation("codex");
        start(operation);
        test.act(*this, operation);
        ASSERT_TRUE(settle(operation)) << test.why;
        test::drainPostedEvents();
        EXPECT_EQ(runner.runs.size() - before, test.runsMade) << test.why;
        EXPECT_EQ(events[operation.requestID], test.events) << test.why;
        const auto token = std::get<WorkspaceOperation::ProviderInput>(operation.input).token;
        // The token is cancelled exactly once in every case, even when the run never began or had
        // already been answered. Tokens are fresh for each operation, so counts from different
        // cases do not mix.
        EXPECT_EQ(std::count(runner.cancelledTokens.begin(), runner.cancelledTokens.end(), token), 1) << test.why;
    }
}

TEST_F(WorkspaceRequestDriverTest, RunFailuresAreMappedToWorkspaceFailures)
{
    // A CancellationError from the runner ends the request as "cancelled", not as a failure, even
    // though nobody called cancel here.
    const std::vector<std::pair<ProviderRunOutcome, std::string>> cases = {
        {std::unexpected(ProviderRunError(ScrivletError::cliError(2, QStringLiteral("boom")))), "failed:processExit(2)"},
        {std::unexpected(ProviderRunError(ScrivletError::authRequired())), "failed:authentication"},
        {std::unexpected(ProviderRunError(ScrivletError::cliNotFound())), "failed:unavailable"},
        {std::unexpected(ProviderRunError(ScrivletError::emptyOutput())), "failed:emptyOutput"},
        {std::unexpected(ProviderRunError(CancellationError{})), "cancelled"},
    };
    for (const auto& [outcome, expected] : cases) {
        const WorkspaceOperation operation = providerOperation("gemini");
        start(operation);
        test::drainPostedEvents();
        // The drain above has just made this operation's call, so the last run is the one to
        // answer.
        runner.runs.back()->answer.complete(outcome);
        ASSERT_TRUE(settle(operation)) << expected;
        EXPECT_EQ(events[operation.requestID], std::vector<std::string>{expected});
    }
}

TEST_F(WorkspaceRequestDriverTest, AnImproveRunsWithTheSessionInstructionAndMeasuresItsDuration)
{
    const WorkspaceOperation operation = improveOperation();
    start(operation);
    // Like a provider run, an improve makes its call on a later turn and not inside start().
    EXPECT_TRUE(service->calls.empty());
    test::drainPostedEvents();
    ASSERT_EQ(service->calls.size(), 1u);
    const auto& call = *service->calls.front();
    const auto& snapshot = std::get<WorkspaceOperation::ImprovementInput>(operation.input).instruction;
    EXPECT_EQ(call.userPrompt, QStringLiteral("Make a plan"));
    // The instruction is rebuilt from the snapshot with the current time in both of its time
    // fields. The comparison holds because the clock has not moved since the call was made.
    EXPECT_EQ(call.instruction, (ImprovementInstruction{snapshot.id, snapshot.name, snapshot.text, clock.now(), clock.now()}));
    EXPECT_EQ(call.configuration, operation.improvementConfiguration);
    EXPECT_EQ(call.requestID, operation.requestID);

    // Has to come before the answer, since the duration is measured on this clock. 1,234,900
    // microseconds are 1,234.9 ms and are reported as 1234, so the fraction is cut off and not
    // rounded.
    clock.advance(1'234'900us);
    call.answer.complete(ImprovementResult{QStringLiteral("A better plan"), std::nullopt, false});
    ASSERT_TRUE(settle(operation));
    EXPECT_EQ(events[operation.requestID], std::vector<std::string>{"improved:A better plan:1234"});
    // Ending the improve also releases the service; an owner left here would name a request that
    // no longer runs.
    EXPECT_FALSE(live->ownership().improvementOwner);
}

TEST_F(WorkspaceRequestDriverTest, ImproveFailuresKeepTheirMetadata)
{
    ImprovementExecutionMetadata reported;
    reported.requestedModel = QStringLiteral("opus");
    // The wrapping decides the event. A bare ScrivletError ends as "failed", while an
    // ImprovementFailure, which carries metadata, ends as "improvementFailed". Improvement and
    // enrollment errors share one failure and keep their message, but an incomplete improvement
    // becomes "other" and its text "half" is not shown.
    const std::vector<std::pair<ImproveOutcome, std::string>> cases = {
        {std::unexpected(ImprovementError(ScrivletError::authRequired())), "failed:authentication"},
        {std::unexpected(ImprovementError(ImprovementFailure(ScrivletError::cliNotFound(), reported, std::nullopt))),
         "improvementFailed:unavailable"},
        {std::unexpected(ImprovementError(ScrivletError::improvementFailure(QStringLiteral("No agent.")))),
         "failed:improvement(No agent.)"},
        {std::unexpected(ImprovementError(ScrivletError::enrollmentFailure(QStringLiteral("No grant.")))),
         "failed:improvement(No grant.)"},
        {std::unexpected(ImprovementError(ScrivletError::improvementIncomplete(QStringLiteral("half")))), "failed:other"},
        {std::unexpected(ImprovementError(ScrivletError::cleanupUnconfirmed())), "failed:cleanupUnconfirmed"},
    };
    for (const auto& [outcome, expected] : cases) {
        const WorkspaceOperation operation = improveOperation();
        start(operation);
        test::drainPostedEvents();
        service->calls.back()->answer.complete(outcome);
        ASSERT_TRUE(settle(operation)) << expected;
        ASSERT_EQ(events[operation.requestID], std::vector<std::string>{expected});
    }
    const WorkspaceOperation operation = improveOperation();
    start(operation);
    test::drainPostedEvents();
    // The fixture's callback keeps descriptions, which do not show the metadata, so the event
    // itself has to be caught here.
    std::optional<WorkspaceEvent> last;
    live->start(operation, [&](const WorkspaceEvent& event) { last = event; });  // ignored while running
    service->calls.back()->answer.complete(
        std::unexpected(ImprovementError(ImprovementFailure(ScrivletError::timeout(), reported, std::nullopt))));
    ASSERT_TRUE(settle(operation));
    // The ignored start did not replace the callback either: the event went to the one given
    // first.
    EXPECT_FALSE(last);
    EXPECT_EQ(events[operation.requestID], std::vector<std::string>{"improvementFailed:timeout"});
    // The request has ended, so the same operation may start again, this time with the callback
    // that keeps the event.
    live->start(operation, [&](const WorkspaceEvent& event) { last = event; });
    test::drainPostedEvents();
    service->calls.back()->answer.complete(
        std::unexpected(ImprovementError(ImprovementFailure(ScrivletError::timeout(), reported, std::nullopt))));
    ASSERT_TRUE(settle(operation));
    ASSERT_TRUE(last);
    const auto* failed = std::get_if<WorkspaceEvents::ImprovementFailed>(&*last);
    ASSERT_TRUE(failed);
    // The model named in the failure the service returned arrives unchanged in the event.
    EXPECT_EQ(failed->metadata.requestedModel, QStringLiteral("opus"));
}

TEST_F(WorkspaceRequestDriverTest, ANewImproveSupersedesTheOneInFlight)
{
    const WorkspaceOperation first = improveOperation(QStringLiteral("first"));
    const WorkspaceOperation second = improveOperation(QStringLiteral("second"));
    start(first);
    // The first improve has to be in the service's hands, or there would be no call in flight to
    // supersede.
    test::drainPostedEvents();
    ASSERT_EQ(service->calls.size(), 1u);

    // The cancel and the change of owner both happen inside this start(), as the next two checks
    // run before the loop turns again.
    start(second);
    EXPECT_EQ(service->cancels, 1) << "the service is cancelled before the new request registers";
    EXPECT_EQ(live->ownership().improvementOwner, second.requestID);
    // The first request ends without the test answering its call.
    ASSERT_TRUE(settle(first));
    EXPECT_EQ(events[first.requestID], std::vector<std::string>{"cancelled"});

    test::drainPostedEvents();
    ASSERT_EQ(service->calls.size(), 2u);
    service->calls.back()->answer.complete(ImprovementResult{QStringLiteral("better"), std::nullopt, false});
    ASSERT_TRUE(settle(second));
    // The duration is 0 because the clock stands still throughout this test.
    EXPECT_EQ(events[second.requestID], std::vector<std::string>{"improved:better:0"});
    // The count stays at 1, so completing the second improve does not cancel the service again.
    EXPECT_EQ(service->cancels, 1);
}

TEST_F(WorkspaceRequestDriverTest, CancellingAnImproveThatNoLongerOwnsTheServiceOnlyStopsItsTask)
{
    // The bookkeeping is used directly, without live or the event loop. Registering the second
    // improve makes it the owner, while the first stays registered and can still be taken.
    WorkspaceRequestOwnership ownership;
    const WorkspaceOperation first = improveOperation();
    const WorkspaceOperation second = improveOperation();
    const WorkspaceOperation run = providerOperation();
    ownership.registerOperation(first);
    ownership.registerOperation(second);
    ownership.registerOperation(run);
    // The false says that this request no longer owns the service. Acting on it as if it did would
    // cancel the second improve, so the owner has to be unchanged afterwards.
    EXPECT_EQ(ownership.take(first.requestID), (WorkspaceRequestOwnership::Target{WorkspaceRequestOwnership::ImprovementTarget{false}}));
    EXPECT_EQ(ownership.improvementOwner, second.requestID);
    // The current owner yields true, and taking it clears the ownership as well.
    EXPECT_EQ(ownership.take(second.requestID), (WorkspaceRequestOwnership::Target{WorkspaceRequestOwnership::ImprovementTarget{true}}));
    EXPECT_FALSE(ownership.improvementOwner);
    EXPECT_EQ(ownership.take(run.requestID),
              (WorkspaceRequestOwnership::Target{WorkspaceRequestOwnership::ProviderTarget{
                  std::get<WorkspaceOperation::ProviderInput>(run.input).token}}));
    // Taking removes the entry, so a second take finds nothing, just like an ID that was never
    // registered. A request is therefore handed out for cancelling at most once.
    EXPECT_FALSE(ownership.take(run.requestID));
    EXPECT_FALSE(ownership.take(Uuid::generate()));
}

TEST_F(WorkspaceRequestDriverTest, ARequestWhoseDriverIsGoneReportsNothing)
{
    const WorkspaceOperation operation = providerOperation();
    start(operation);
    test::drainPostedEvents();
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto run = runner.runs.front();
    // Drops the fixture's hold on the live requests while the run is still waiting for its answer.
    live.reset();
    run->answer.complete(ran("late", 1));
    test::drainPostedEvents();
    test::drainPostedEvents();
    // Neither the late result nor a "cancelled" event may reach the callback once the driver is
    // gone.
    EXPECT_TRUE(events.empty());
}

TEST_F(WorkspaceRequestDriverTest, TheProductionDriverRunsThroughTheRunnerAndService)
{
    // Declared before the driver so that it is destroyed after it. The operation is an improve,
    // which goes to the fake service, so this runner has nothing to run.
    ProviderRunner realRunner;
    const WorkspaceRequestDriver driver = WorkspaceRequestDriver::production(realRunner, service, clock);
    const WorkspaceOperation operation = improveOperation();
    std::vector<std::string> seen;
    driver.start(operation, [&](const WorkspaceEvent& event) { seen.push_back(describe(event)); });
    test::drainPostedEvents();
    ASSERT_EQ(service->calls.size(), 1u);
    driver.cancel(operation.requestID);
    // The service is told inside cancel() itself, whereas the "cancelled" event is awaited on the
    // event loop.
    EXPECT_EQ(service->cancels, 1);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !seen.empty(); }, 5s));
    EXPECT_EQ(seen, std::vector<std::string>{"cancelled"});
}

TEST(WorkspaceFailureTest, EveryAgentErrorHasItsFailure)
{
    ImprovementRecovery recovery;
    recovery.message = QStringLiteral("Set up an agent.");
    // For a tool that exited with an error, the code is kept as it is, even -1, and its output is
    // reduced to one line. Output that is all blank gives no reason. A line of 600 characters is
    // cut to 500 and then gets an ellipsis, so 501 remain.
    const std::vector<std::pair<ScrivletError, WorkspaceFailure>> cases = {
        {ScrivletError::cliError(-1, QStringLiteral("x")), WorkspaceFailure::processExit(-1, QStringLiteral("x"))},
        // The tool's own last word: its last line that is not blank, trimmed.
        {ScrivletError::cliError(55, QStringLiteral("Loaded cached credentials.\nNot a trusted directory.\n")),
         WorkspaceFailure::processExit(55, QStringLiteral("Not a trusted directory."))},
        {ScrivletError::cliError(2, QStringLiteral("first\n  last words \t\r\n\n \u2028\n")),
         WorkspaceFailure::processExit(2, QStringLiteral("last words"))},
        {ScrivletError::cliError(1, QStringLiteral(" \n\n")), WorkspaceFailure::processExit(1)},
        {ScrivletError::cliError(1, QString(600, u'x')),
         WorkspaceFailure::processExit(1, QString(500, u'x') + QStringLiteral("\u2026"))},
        {ScrivletError::improvementFailure(QStringLiteral("m")), WorkspaceFailure::improvement(QStringLiteral("m"))},
        {ScrivletError::enrollmentFailure(QStringLiteral("e")), WorkspaceFailure::improvement(QStringLiteral("e"))},
        {ScrivletError::improvementRecovery(recovery), WorkspaceFailure::improvementRecovery(recovery)},
        {ScrivletError::improvementIncomplete(QStringLiteral("t")), WorkspaceFailure::other()},
        {ScrivletError::cliNotFound(), WorkspaceFailure::unavailable()},
        {ScrivletError::authRequired(), WorkspaceFailure::authentication()},
        {ScrivletError::timeout(), WorkspaceFailure::timeout()},
        {ScrivletError::emptyOutput(), WorkspaceFailure::emptyOutput()},
        {ScrivletError::cleanupUnconfirmed(), WorkspaceFailure::cleanupUnconfirmed()},
    };
    for (const auto& [error, failure] : cases) {
        // The reason is printed as well because describe() gives just the exit code for such a
        // failure, so two that differ in their reason would look alike.
        EXPECT_EQ(WorkspaceFailure::from(error), failure) << describe(failure) << " " << failure.toolReason().toStdString();
    }
}

// The reason under "… failed (exit N)." is the line that says what went
// wrong, not the excerpt, stack or version a tool ends with.
TEST(WorkspaceFailureTest, TheToolsReasonIsTheLineThatSaysWhatWentWrong)
{
    // This output comes from a fixture file, and the ASSERT below stops the test if it cannot be
    // opened, before an empty text could be compared.
    QFile codexStderr(test::fixture("malformed-config/codex/stderr"));
    ASSERT_TRUE(codexStderr.open(QIODevice::ReadOnly));
    // A line that names an error is preferred over later ones: Node's "Error: Cannot find module"
    // wins over its version line. "KeyError:" and "ERROR:" count as naming one, "terror.txt" and
    // "errorless" do not. Without such a line the last telling one is used, passing over lone
    // punctuation and source excerpts such as "2 | [broken". If punctuation is all there is, it is
    // given trimmed, so " ^ " becomes "^".
    const struct {
        const char* name;
        QString printed;
        QString reason;
    } cases[] = {
        {"Codex with a malformed config.toml, as recorded", QString::fromUtf8(codexStderr.readAll()),
         QStringLiteral("Error loading config.toml: /tmp/small-home/.codex/config.toml:2:8: unclosed table, "
                        "expected `]`")},
        {"a caret excerpt without a line naming an error",
         QStringLiteral("config.toml:2:8: unclosed table\n  |\n2 | [broken\n  |        ^\n"),
         QStringLiteral("config.toml:2:8: unclosed table")},
        {"a stack after the error", QStringLiteral("Error: Not logged in.\n\nStack backtrace:\n   0: <unknown>\n"),
         QStringLiteral("Error: Not logged in.")},
        {"Node's crash: the error, its stack, a brace and the version",
         QStringLiteral("node:internal/modules/cjs/loader:1143\n  throw err;\n  ^\n\nError: Cannot find module "
                        "'/x/cli.js'\n    at Module._load (node:internal/modules/cjs/loader:981:27) {\n  code: "
                        "'MODULE_NOT_FOUND'\n}\n\nNode.js v18.19.0\n"),
         QStringLiteral("Error: Cannot find module '/x/cli.js'")},
        {"Python's traceback: the last error named",
         QStringLiteral("Traceback (most recent call last):\n  File \"/usr/bin/llm\", line 8, in <module>\n"
                        "    sys.exit(cli())\n             ^^^^^\nKeyError: 'model'\n"),
         QStringLiteral("KeyError: 'model'")},
        {"an error in capitals after a warning",
         QStringLiteral("WARNING: slow disk\nERROR: the model is not available\n--\n"),
         QStringLiteral("ERROR: the model is not available")},
        {"a colon with nothing telling after it", QStringLiteral("Error loading config:\n  |\n  ^\n"),
         QStringLiteral("Error loading config:")},
        {"words that only contain error", QStringLiteral("terror.txt and errorless mirrors\ndone\n"),
         QStringLiteral("done")},
        {"punctuation after the last telling line", QStringLiteral("first\n  ^\n}\n"), QStringLiteral("first")},
        {"nothing but punctuation", QStringLiteral(" ^ \n"), QStringLiteral("^")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exit code is the same in every case, so the reason depends on the printed text
        // alone.
        EXPECT_EQ(WorkspaceFailure::from(ScrivletError::cliError(1, c.printed)).toolReason(), c.reason);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
