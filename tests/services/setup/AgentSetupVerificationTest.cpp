// Rechecking an unknown grant, testing a saved target's connection, and what
// the coordinator answers about both once the world moved; skip, cancel and
// shutdown.
#include "AgentSetupTesting.h"

#include "models/improve/ImprovementFailure.h"
#include "models/runtime/QuirnErrors.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Outcome = AgentSetupOutcome;
using Status = AgentConnectionStatus;
using test::AgentSetupTest;
using test::ImproveOutcome;

// The case tables pass a ScrivletError, an ImprovementFailure or a CancellationError here; each
// converts to ImprovementError on the way in.
ImproveOutcome failure(ImprovementError error)
{
    return std::unexpected(std::move(error));
}

// The reason is the one field that varies, so a difference between two resulting statuses can come
// from nothing else.
ImprovementRecovery recovery(ImprovementRecovery::Reason reason)
{
    return ImprovementRecovery{.reason = reason, .cli = QStringLiteral("claude"),
                               .message = QStringLiteral("Recovery sentence."),
                               .action = ImprovementRecovery::Action::Setup};
}

// Starts with Claude as the one installed tool, so discovery finds a single family unless a test
// adds another.
class AgentSetupVerificationTest : public AgentSetupTest {
protected:
    void SetUp() override
    {
        AgentSetupTest::SetUp();
        installTool(AgentFamily::Claude);
        // The first connected agent becomes the primary target.
        store->updateSettings([](AppSettings& s) { s.improvementSetupStatus = ImprovementSetupStatus::Pending; });
    }

    // Claude Code connected and saved as the only target.
    Uuid connectClaude()
    {
        make();
        connectAll();
        const auto outcome = coordinator->outcomes().find(QStringLiteral("claude"));
        // The ASSERT_ macros need a function that returns void; this one returns an id and so uses
        // EXPECT_.
        EXPECT_NE(outcome, coordinator->outcomes().end());
        return outcome->second.targetID();
    }

    // Hands the task back unfinished. Without a `nextAnswer` it is suspended in the fake service,
    // so a test can look at the running state, act on it and then let it end. The caller has to
    // keep the task until then.
    QCoro::Task<void> startTest(const Uuid& targetID) { return coordinator->testConnection(targetID); }

    // Returns a copy, which stays comparable after the coordinator changes its map, and nothing
    // when no outcome is recorded for Claude.
    std::optional<Outcome> outcome() const
    {
        const auto found = coordinator->outcomes().find(QStringLiteral("claude"));
        return found != coordinator->outcomes().end() ? std::optional(found->second) : std::nullopt;
    }

    void recheck()
    {
        QCoro::Task<void> task = coordinator->reconcileGrant(QStringLiteral("claude"));
        test::finishTask(task);
    }
};

TEST_F(AgentSetupVerificationTest, RecheckReadsTheGrantOnlyWhileItIsUnknown)
{
    // The fake answers "allowed" but writes no configuration. The coordinator does not take the
    // reply alone as proof, so the outcome stays unknown.
    writeGrant = false;
    make();
    connectAll();
    ASSERT_EQ(outcome(), Outcome::grantOutcomeUnknown(true));

    // The recheck finds no grant in the private configuration, which settles the unknown outcome
    // as false.
    recheck();
    EXPECT_EQ(outcome(), Outcome::reconciled(false));
    // A reconciled outcome is not read again.
    grantInConfiguration(QStringLiteral("claude"), test::realPath(toolPath(AgentFamily::Claude)),
                         test::realPath(managedFolder()));
    recheck();
    EXPECT_EQ(outcome(), Outcome::reconciled(false));

    // Unknown again, now with the grant in place.
    writeGrant = true;
    // For an error reply the fake writes nothing, even with `writeGrant` on. The grant is
    // therefore written by hand below, as if the runtime had finished its work and only its answer
    // was lost.
    grantReplies = {std::unexpected(std::variant<CancellationError, QuirnSetupError>(QuirnSetupError::OutcomeUnknown))};
    discover();
    // A new discovery and a new consent make this a second attempt, whose unknown outcome replaces
    // the reconciled one. Since no reply arrived this time, it carries no value, where the first
    // attempt carried true.
    connect(*coordinator->prepareConnectionConsent());
    ASSERT_EQ(outcome(), Outcome::grantOutcomeUnknown(std::nullopt));
    // The paths are resolved because a temporary folder can lie behind a symbolic link, and the
    // same file under another spelling would not be the same text in the configuration.
    grantInConfiguration(QStringLiteral("claude"), test::realPath(toolPath(AgentFamily::Claude)),
                         test::realPath(managedFolder()));
    recheck();
    EXPECT_EQ(outcome(), Outcome::reconciled(true));
    EXPECT_EQ(coordinator->issue(), std::nullopt);
}

TEST_F(AgentSetupVerificationTest, RecheckDoesNothingWhenItsPreconditionsFail)
{
    writeGrant = false;
    make();
    connectAll();
    ASSERT_EQ(outcome(), Outcome::grantOutcomeUnknown(true));
    // `arrange` breaks one precondition and `restore` repairs it, so that the next case fails for
    // its own reason.
    struct Case {
        const char* name;
        QString family;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    const QString moved = home.path() + QStringLiteral("/moved");
    const QString claude = QStringLiteral("claude");
    // The replaced executable comes last because its case restores nothing; the tool is installed
    // again after the loop.
    const Case cases[] = {
        {"the managed folder is missing", claude, [&] { ASSERT_TRUE(QDir().rename(managedFolder(), moved)); },
         [&] { ASSERT_TRUE(QDir().rename(moved, managedFolder())); }},
        {"an unknown family", QStringLiteral("gemini"), [] {}, [] {}},
        {"the executable was replaced", claude,
         [&] { test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\nexit 4\n", 0755); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        QCoro::Task<void> task = coordinator->reconcileGrant(c.family);
        test::finishTask(task);
        // A refusal here is silent: the outcome stays unknown and can be rechecked later, no issue
        // is raised, and the coordinator is idle again.
        EXPECT_EQ(outcome(), Outcome::grantOutcomeUnknown(true));
        EXPECT_EQ(coordinator->issue(), std::nullopt);
        EXPECT_TRUE(coordinator->phase().isIdle());
        c.restore();
    }
    // A private configuration that cannot be read keeps the outcome and says so.
    installTool(AgentFamily::Claude);
    // Lets the coordinator see the reinstalled tool, so that the next recheck gets past the
    // executable check and as far as the file.
    discover();
    // A lone brace is not valid JSON: the file exists and can be opened, but yields no answer
    // about the grant either way.
    test::writeFile(configDirectory + QStringLiteral("/claude.json"), "{", 0600);
    recheck();
    EXPECT_EQ(outcome(), Outcome::grantOutcomeUnknown(true));
    EXPECT_EQ(coordinator->issue(), QStringLiteral("The private configuration could not be reconciled. It was "
                                                   "preserved; inspect it before retrying."));
}

TEST_F(AgentSetupVerificationTest, TestEndsAsTheImproveCallDid)
{
    const Uuid target = connectClaude();
    ImprovementExecutionMetadata reported;
    reported.reportedModel = QStringLiteral("claude-opus");
    // Built from the same recovery as the case that uses it, so the test checks that the message
    // is passed on, not how it is worded.
    const QString otherMessage =
        ScrivletError::improvementRecovery(recovery(ImprovementRecovery::Reason::ModelUnavailable)).userMessage();
    struct Case {
        const char* name;
        ImproveOutcome answer;
        Status expected;
    };
    // A returned result is not enough for success: with its last field true, as in "incomplete
    // output", it ends as failed. A recovery counts the same whether it comes bare or inside an
    // ImprovementFailure. Permission and sign-in have statuses of their own, while other
    // recoveries become a failure with their user message.
    const Case cases[] = {
        {"a result with a reported model", ImprovementResult{QStringLiteral("ok"), reported, false},
         Status::succeeded(QStringLiteral("claude-opus"))},
        {"a result without metadata", ImprovementResult{QStringLiteral("ok"), std::nullopt, false},
         Status::succeeded(std::nullopt)},
        {"incomplete output", ImprovementResult{QStringLiteral("o"), std::nullopt, true},
         Status::failed(QStringLiteral("The connection returned incomplete output. Test again only when ready."))},
        {"native permission",
         failure(ScrivletError::improvementRecovery(recovery(ImprovementRecovery::Reason::NativePermission))),
         Status::permissionRequired()},
        {"project permission, carried by a failure",
         failure(ImprovementFailure(
             ScrivletError::improvementRecovery(recovery(ImprovementRecovery::Reason::ProjectPermission)), std::nullopt,
             std::nullopt)),
         Status::permissionRequired()},
        {"sign-in",
         failure(ScrivletError::improvementRecovery(recovery(ImprovementRecovery::Reason::AuthenticationRequired))),
         Status::authenticationRequired()},
        {"another recovery",
         failure(ScrivletError::improvementRecovery(recovery(ImprovementRecovery::Reason::ModelUnavailable))),
         Status::failed(otherMessage)},
        {"cancelled by the service", failure(CancellationError{}), Status::cancelled()},
        // The test sends a fixed request: no source of the user's was retained.
        {"the runtime timed out",
         failure(ImprovementFailure(runtimeFailure(QStringLiteral("timeout"), GenerationFailureContext{}),
                                    std::nullopt, std::nullopt)),
         Status::failed(QStringLiteral(
             "Quirn timed out. Native effects are not rolled back. Check the project and integrations before retrying."))},
        {"the grant's outcome is unknown",
         failure(setupFailure(QuirnSetupError::OutcomeUnknown, QStringLiteral("claude"))),
         Status::failed(guidance(QuirnSetupError::OutcomeUnknown))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the test starts, so the service answers at once; the fake uses it up, so an
        // answer cannot leak into the next case.
        improve->nextAnswer = c.answer;
        QCoro::Task<void> task = startTest(target);
        test::finishTask(task);
        EXPECT_EQ(coordinator->connectionStatus(target), c.expected);
        // The cases share one coordinator, so each must leave it idle or the next test would be
        // refused.
        EXPECT_TRUE(coordinator->phase().isIdle());
    }
    // The request: fixed texts, a fresh instruction and request each time, the saved target's executable.
    ASSERT_EQ(improve->calls.size(), std::size(cases));
    // There were as many calls as cases, so no failure led to a second attempt. This reference
    // points into the vector and is not used after the next test starts, because a new call may
    // move the elements.
    const auto& call = improve->calls.back();
    EXPECT_EQ(call.prompt, QStringLiteral("Reply with a brief connection confirmation."));
    EXPECT_EQ(call.instruction.name, QStringLiteral("Connection test"));
    EXPECT_EQ(call.instruction.instructionText, QStringLiteral("Return only a brief connection confirmation. Do not "
                                                               "change files or call integrations for this test."));
    // Equal because the fake clock is not advanced between connecting and the last case.
    EXPECT_EQ(call.instruction.createdAt, clock.now());
    // Compares the first test with the last: a repeated test must not reuse either id.
    EXPECT_NE(call.instruction.id, improve->calls.front().instruction.id);
    EXPECT_NE(call.requestID, improve->calls.front().requestID);
    // The lines below read through both optionals, so the test stops here if one is empty.
    ASSERT_TRUE(call.configuration && call.configuration->nativeExecutable);
    EXPECT_EQ(call.configuration->nativeExecutable->executable.path, test::realPath(toolPath(AgentFamily::Claude)));

    // Unconfirmed cleanup blocks everything after it.
    improve->nextAnswer = failure(ScrivletError::cleanupUnconfirmed());
    // Has to come after the table, because the block outlives this test: the same target, ready a
    // moment ago, is then refused for the cleanup.
    QCoro::Task<void> task = startTest(target);
    test::finishTask(task);
    const QString cleanup = ScrivletError::cleanupUnconfirmed().userMessage();
    EXPECT_EQ(coordinator->connectionStatus(target), Status::failed(cleanup));
    EXPECT_EQ(coordinator->issue(), cleanup);
    EXPECT_TRUE(coordinator->cleanupBlocked());
    EXPECT_EQ(coordinator->unavailableTestConnectionReason(target),
              QStringLiteral("Cleanup is unconfirmed. Inspect native work before restarting Scrivlet."));
}

TEST_F(AgentSetupVerificationTest, AStatusHoldsOnlyWhileNothingItDependsOnMoved)
{
    const Uuid target = connectClaude();
    // Runs a whole successful test and returns its status, so each case begins with a fresh
    // success that its change can void.
    const auto tested = [&] {
        improve->nextAnswer = ImprovementResult{QStringLiteral("ok"), std::nullopt, false};
        QCoro::Task<void> task = startTest(target);
        test::finishTask(task);
        return coordinator->connectionStatus(target);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The first case ends with the setting as it was and still loses the status, so comparing old
    // and new values would not be enough. The others change the target's visibility, its runtime
    // and the file behind it.
    const Case cases[] = {
        {"a target saved, even back to the same value",
         [&] {
             store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath = QStringLiteral("/opt/claude"); });
             store->updateSettings([](AppSettings& s) { s.claudeCodeCLIPath.clear(); });
         }},
        {"the target hidden", [&] { store->setImprovementTargetMetadata(target, std::nullopt, true); }},
        {"the target on the external runtime",
         [&] {
             store->updateSettings([](AppSettings& s) { s.improvementExecution->runtime.reset(); });
         }},
        {"the agent executable replaced",
         [&] { test::writeFile(toolPath(AgentFamily::Claude), "#!/bin/sh\nexit 6\n", 0755); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tested(), Status::succeeded(std::nullopt));
        // Asking must not use the status up. Without this, the missing status after the change
        // could come from the first question instead.
        EXPECT_EQ(coordinator->connectionStatus(target), Status::succeeded(std::nullopt)) << "asked again";
        c.change();
        EXPECT_EQ(coordinator->connectionStatus(target), std::nullopt);
        // Put the target back as setup saved it.
        installTool(AgentFamily::Claude);
        // Each case undoes all the changes, whichever it made. The success asserted at the start
        // of the next case shows that the target is usable again, without a new discovery.
        store->setImprovementTargetMetadata(target, std::nullopt, false);
        store->updateSettings([](AppSettings& s) {
            s.improvementExecution->runtime = ImprovementExecutionSettings::Runtime::Bundled;
        });
    }
}

TEST_F(AgentSetupVerificationTest, CancellingOrEditingDuringATest)
{
    const Uuid target = connectClaude();
    // Cancelled: the status stays cancelled with its fence.
    QCoro::Task<void> running = startTest(target);
    // The task runs up to its wait on the service before startTest() returns, so the running state
    // is visible without turning the event loop.
    EXPECT_EQ(coordinator->connectionStatus(target), Status::testing());
    EXPECT_EQ(coordinator->phase(), AgentSetupPhase::testing(target));
    EXPECT_EQ(coordinator->unavailableTestConnectionReason(target),
              QStringLiteral("Wait for the current operation to finish."));
    // Nothing else starts meanwhile.
    const std::optional<QString> issueBefore = coordinator->issue();
    // Ends at once instead of waiting for the running test, and raises no issue about it.
    discover();
    EXPECT_EQ(coordinator->issue(), issueBefore);
    EXPECT_FALSE(coordinator->skip());
    coordinator->cancel();
    // Checked before the event loop runs again: the coordinator passes the cancel on directly, and
    // the fake then answers the waiting call as cancelled.
    EXPECT_EQ(improve->cancels, 1);
    test::finishTask(running);
    EXPECT_EQ(coordinator->connectionStatus(target), Status::cancelled());
    EXPECT_TRUE(coordinator->phase().isIdle());

    // Edited while it ran: the result is dropped and no status remains.
    QCoro::Task<void> edited = startTest(target);
    // The edit comes before the answer, so even a successful result belongs to settings that no
    // longer exist.
    store->updateSettings([](AppSettings& s) { s.improvementExecution->executionMode = QStringLiteral("edited"); });
    improve->answer(ImprovementResult{QStringLiteral("ok"), std::nullopt, false});
    test::finishTask(edited);
    // Looks at the stored statuses themselves; the question below would also give nothing if a
    // stale entry were merely hidden.
    EXPECT_EQ(coordinator->connectionStatuses().count(target), 0u);
    EXPECT_EQ(coordinator->connectionStatus(target), std::nullopt);
}

TEST_F(AgentSetupVerificationTest, WhyATestCannotRun)
{
    const Uuid target = connectClaude();
    // Carries just a Claude path and no Quirn execution, which makes it a saved target that the
    // coordinator cannot test.
    ImprovementTargetPreference legacy;
    legacy.id = Uuid::generate();
    legacy.name = QStringLiteral("Legacy");
    legacy.legacyClaudePath = QStringLiteral("/opt/claude");
    // Given a backend, a tool and a model choice, so the refusal can come from the family and not
    // from an incomplete target.
    ImprovementTargetPreference agy;
    agy.id = Uuid::generate();
    agy.name = QStringLiteral("Antigravity");
    agy.execution.backend = ImprovementExecutionSettings::Backend::Quirn;
    agy.execution.cli = QStringLiteral("agy");
    agy.execution.modelSelection = ImprovementModelSelection::nativeDefault();
    ASSERT_TRUE(store->setImprovementTarget(legacy));
    ASSERT_TRUE(store->setImprovementTarget(agy));

    struct Case {
        const char* name;
        Uuid targetID;
        std::function<void()> arrange;
        std::optional<QString> reason;
    };
    // The cases build on each other and must keep their order. "Hidden" enables the target that
    // "disabled" switched off, the legacy case shows it again, and the last one brings back the
    // runtime that the case before it cleared.
    const Case cases[] = {
        {"ready", target, [] {}, std::nullopt},
        {"removed", Uuid::generate(), [] {}, QStringLiteral("This agent was removed.")},
        {"unavailable in this release", agy.id, [] {}, AgentFamilies::unavailableReason(AgentFamily::Agy)},
        {"disabled", target, [&] { store->setImprovementTargetMetadata(target, false, std::nullopt); },
         QStringLiteral("Enable and show this agent before testing its connection.")},
        {"hidden", target, [&] { store->setImprovementTargetMetadata(target, true, true); },
         QStringLiteral("Enable and show this agent before testing its connection.")},
        {"not a runtime target", legacy.id, [&] { store->setImprovementTargetMetadata(target, true, false); },
         QStringLiteral("Connect an agent through setup to test its connection here.")},
        {"no runtime stored counts as external", target,
         [&] { store->updateSettings([](AppSettings& s) { s.improvementExecution->runtime.reset(); }); },
         QStringLiteral("External Quirn manages its own native agent configuration. Use the bundled runtime through "
                        "agent setup for a connection test that can verify the native executable.")},
        {"executable gone", target,
         [&] {
             // The bundled runtime has to be back first, or the external runtime would still be
             // the reason given and the missing file would not be reached.
             store->updateSettings([](AppSettings& s) {
                 s.improvementExecution->runtime = ImprovementExecutionSettings::Runtime::Bundled;
             });
             ASSERT_TRUE(QFile::remove(toolPath(AgentFamily::Claude)));
         },
         QStringLiteral("Discover and reconnect this agent to capture its native executable before testing.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(coordinator->unavailableTestConnectionReason(c.targetID), c.reason);
        // The two answers must agree: a test can run exactly when there is no reason against it.
        EXPECT_EQ(coordinator->canTestConnection(c.targetID), !c.reason);
    }
    // A refused test reports its reason and sends nothing.
    QCoro::Task<void> task = startTest(target);
    test::finishTask(task);
    // The state of the last case still holds, so its reason is the one expected.
    EXPECT_EQ(coordinator->issue(), cases[std::size(cases) - 1].reason);
    // Also shows that connecting sends no Improve request of its own.
    EXPECT_TRUE(improve->calls.empty());
}

TEST_F(AgentSetupVerificationTest, SetupOutcomesAreAnsweredOnlyWhileTheyStillDescribeTheSettings)
{
    installTool(AgentFamily::Codex);
    // One reply for two grants: the expected outcomes below hold because Codex is granted first
    // and takes it, while Claude gets the default "allowed".
    grantReplies = {QuirnAllowResult{QStringLiteral("failed"), true, QStringLiteral("denied")}};
    make();
    connectAll();
    // Kept as a copy, to compare with what is answered after the tool has changed.
    const Outcome failed = *coordinator->setupOutcome(QStringLiteral("codex"));
    ASSERT_EQ(failed.kind(), Outcome::Kind::Failed);
    ASSERT_EQ(coordinator->setupOutcome(QStringLiteral("claude"))->kind(), Outcome::Kind::Configured);

    // Changes the primary target, which is Claude's: its configured outcome no longer matches the
    // settings and is withheld.
    store->updateSettings([](AppSettings& s) { s.improvementExecution->executionMode = QStringLiteral("edited"); });
    EXPECT_EQ(coordinator->setupOutcome(QStringLiteral("claude")), std::nullopt);
    test::writeFile(toolPath(AgentFamily::Codex), "#!/bin/sh\nexit 8\n", 0755);
    EXPECT_EQ(coordinator->setupOutcome(QStringLiteral("codex")), failed) << "failures are never re-checked";
    // Grok has no tool on disk, so setup never tried it and there is no outcome to give.
    EXPECT_EQ(coordinator->setupOutcome(QStringLiteral("grok")), std::nullopt);
}

// What a connection saves tells, after a restart, that the family is
// connected; a target changed away from it, or not eligible, does not.
TEST_F(AgentSetupVerificationTest, ASavedConnectionIsKnownByTheTraitsAConnectionSaves)
{
    const Uuid target = connectClaude();
    // Each case changes its own copy of this snapshot, so one missing trait is not carried into
    // the next.
    const AppSettings connected = store->settings();
    // The changes below reach into this optional, so it must hold a value.
    ASSERT_TRUE(connected.improvementExecution.has_value());
    // Each row after the first alters a single trait, which shows that every one listed is needed
    // on its own.
    const struct {
        const char* name;
        std::function<void(AppSettings&)> change;
        bool found;
    } cases[] = {
        {"as saved", [](AppSettings&) {}, true},
        {"an external runtime", [](AppSettings& s) { s.improvementExecution->runtime.reset(); }, false},
        {"a project folder of its own",
         [](AppSettings& s) { s.improvementExecution->projectDirectory = QStringLiteral("/srv/project"); }, false},
        {"not the native mode", [](AppSettings& s) { s.improvementExecution->executionMode.reset(); }, false},
        {"no native path", [](AppSettings& s) { s.improvementExecution->nativeExecutablePath.reset(); }, false},
        {"disabled", [](AppSettings& s) { s.primaryImprovementTargetMetadata->enabled = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings changed = connected;
        c.change(changed);
        // Nothing returned means that the save succeeded; otherwise the new coordinator would be
        // judged on the settings of the case before.
        ASSERT_EQ(store->saveAcknowledged(changed), std::nullopt);
        // Destroyed before the new one is made, and no discovery follows, so the answer can come
        // just from the saved settings.
        coordinator.reset();
        make();  // nothing recorded in this run
        EXPECT_EQ(coordinator->savedConnection(QStringLiteral("claude")), c.found ? std::optional(target) : std::nullopt);
        EXPECT_EQ(coordinator->savedConnection(QStringLiteral("codex")), std::nullopt);
    }
}

TEST_F(AgentSetupVerificationTest, SkipRecordsTheChoiceOnlyWhereFirstRunSetupIsRecorded)
{
    struct Case {
        const char* name;
        std::optional<ImprovementSetupStatus> status;
        bool failWrites;
        bool skipped;
        std::optional<ImprovementSetupStatus> expected;
    };
    // "Never required" succeeds although writes fail, so without a recorded status skip() has
    // nothing it must save. With a pending status the same failure makes skip() return false and
    // leaves the status pending.
    const Case cases[] = {
        {"pending", ImprovementSetupStatus::Pending, false, true, ImprovementSetupStatus::Skipped},
        {"completed stays completed", ImprovementSetupStatus::Completed, false, true, ImprovementSetupStatus::Completed},
        {"skipped before", ImprovementSetupStatus::Skipped, false, true, ImprovementSetupStatus::Skipped},
        {"never required", std::nullopt, true, true, std::nullopt},
        {"the save fails", ImprovementSetupStatus::Pending, true, false, ImprovementSetupStatus::Pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs while writes still work, so the starting status of a case does not depend on the
        // failure it asks for.
        store->updateSettings([&](AppSettings& s) { s.improvementSetupStatus = c.status; });
        coordinator.reset();
        make();
        discover();
        // Leaves a consent pending, so that the check after skip() can tell whether it was
        // dropped.
        ASSERT_TRUE(coordinator->prepareConnectionConsent().has_value());
        // On just around skip(), so that neither the preparation before it nor the next case meets
        // the failure.
        failWrites = c.failWrites;
        EXPECT_EQ(coordinator->skip(), c.skipped);
        failWrites = false;
        EXPECT_EQ(store->settings().improvementSetupStatus, c.expected);
        // A successful skip drops the consent and raises no issue. A failed one keeps the consent,
        // so the user can still connect or try again, and says what went wrong.
        EXPECT_EQ(coordinator->pendingConsent().has_value(), !c.skipped);
        EXPECT_EQ(coordinator->issue().has_value(), !c.skipped);
    }
}

TEST_F(AgentSetupVerificationTest, ShutdownHandsOverTheRunningOperationsTicketFirst)
{
    const Uuid target = connectClaude();
    QCoro::Task<void> running = startTest(target);
    // Called while the test is suspended, so there is an operation whose ticket can be handed over
    // along with the service's.
    const std::vector<std::shared_ptr<ImprovementCleanupTicket>> tickets = coordinator->beginShutdown();
    ASSERT_EQ(tickets.size(), 2u);
    // The tickets are told apart by pointer: the second is the fake service's own, so the first
    // must belong to the running test.
    EXPECT_NE(tickets[0], improve->ticket);
    EXPECT_EQ(tickets[1], improve->ticket);
    EXPECT_TRUE(improve->shutDown);
    // Shutdown also cancels the running call, once. Without that nothing would answer it and the
    // task below would not end.
    EXPECT_EQ(improve->cancels, 1);
    test::finishTask(running);
    // The test's ticket settled when the test ended; its cancelled status is dropped at shutdown.
    EXPECT_EQ(tickets[0]->result(), true);
    EXPECT_EQ(coordinator->connectionStatuses().count(target), 0u);
    // The test has ended, yet the reason stays: after shutdown the coordinator keeps refusing work
    // as if it were busy.
    EXPECT_EQ(coordinator->unavailableTestConnectionReason(target),
              QStringLiteral("Wait for the current operation to finish."));
    // Must return without doing anything; skip() is refused for the same reason.
    discover();
    EXPECT_FALSE(coordinator->skip());
    // Shutdown may be asked for again. With no operation running, the list has one ticket instead
    // of two.
    EXPECT_EQ(coordinator->beginShutdown().size(), 1u) << "idle: only the service's";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
