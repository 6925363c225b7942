/*
 * Drives one Run end to end with real parts: a child process started through ProviderRunner, and
 * settings, session and SQLite files under a temporary home. The fixture first completes a
 * provider scan, then lets the base fixture set up, then opens the stores that the workspace state
 * borrows. The test sends one request through the state's request engine, turns the event loop
 * until the phase leaves Running, and checks clipboard, toast, tool health and history. It then
 * reopens the session and verdict stores, so the last checks read what reached the files and not
 * what was held in memory.
 */
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"

#include "database/SQLiteDatabase.h"
#include "models/session/PromptSessionEnvelope.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/workspace/WorkspaceDriverTesting.h"
#include "stores/HistoryStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/ProcessChecks.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;

// One Run from admission to its effects: the stores on real files in a
// temporary folder, the production driver over a real runner, and a fake
// agent tool as Claude Code's executable.
class WorkspaceRequestEngineRunTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProviderRegistry::Dependencies dependencies;
        // Resolves just the provider with the id claude, and points it at the reply fixture. Other
        // providers come back as not found, so the scan's outcome does not depend on which agent
        // tools the machine has installed.
        dependencies.detector = [](const Provider& provider, const QString&) {
            const auto tool = ProviderRegistry::installedReference(test::fixture("reply"));
            return provider.id == u"claude" && tool ? ClaudeExecutableResolution::discovered(*tool)
                                                    : ClaudeExecutableResolution::notFound();
        };
        dependencies.versionProbe = [](const QString&) { return std::optional<QString>(QStringLiteral("v1.0")); };
        // The counter is how SetUp learns that the scan has ended, since refresh() hands the work
        // to another thread. The lambda captures the fixture, so the registry must not outlive it;
        // TearDown resets it in time.
        dependencies.onScanCompleted = [this] { ++scans; };
        registry = std::make_unique<ProviderRegistry>(QStringList(), [](const QStringList&) {}, [] { return QString(); },
                                                      std::move(dependencies));

        // The detection pass runs on a pooled thread that outlives the test;
        // it is made before the descriptors are counted.
        registry->refresh(false);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return scans > 0; }, 30s));

        ProcessHygieneTest::SetUp();
        // Both folders must exist before a store opens. SQLite creates a missing database file but
        // not a missing parent folder.
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        ASSERT_TRUE(QDir().mkpath(folder()));
        settings = std::make_unique<SettingsStore>(folder() + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        verdicts = openVerdicts();
        auto historyDatabase = SQLiteDatabase::open(folder() + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(historyDatabase);
        history = std::make_unique<HistoryStore>(std::move(*historyDatabase), StorageHealth::Mode::Persistent,
                                                 std::nullopt, clock);
        sessionStore = openSessionStore();

        ProviderRunner::Options options;
        options.timeoutInterval = 20;
        options.terminationGrace = 0.2;
        options.settlementInterval = 0.3;
        // The runner's options carry one variable, a fixed search path, so nothing from the shell
        // that launched the tests is handed over here.
        options.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
        runner = std::make_unique<ProviderRunner>(options);

        // The raw pointer is taken before ownership moves into the broker. It lets the test read
        // the clipboard text later and is valid just as long as the broker lives.
        auto pasteboardMade = std::make_unique<test::FakePasteboard>();
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<test::FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    void TearDown() override
    {
        // The state goes first because it holds references to the registry, runner, verdicts and
        // settings and raw pointers to the session store and broker, while its effects use the
        // history. Events still posted are drained once these objects are gone and before the base
        // fixture's own teardown.
        state.reset();
        runner.reset();
        registry.reset();
        broker.reset();
        sessionStore.reset();
        history.reset();
        verdicts.reset();
        settings.reset();
        test::drainPostedEvents();
        ProcessHygieneTest::TearDown();
    }

    QString folder() const { return home.dataHome() + QStringLiteral("/Scrivlet"); }

    // Each call opens the same path, so the test can close the store and call this again to read
    // back what the Run wrote.
    std::unique_ptr<VerdictStore> openVerdicts()
    {
        auto database = SQLiteDatabase::open(folder() + QStringLiteral("/cockpit.sqlite"));
        EXPECT_TRUE(database);
        return std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::Persistent, std::nullopt,
                                              clock);
    }

    std::unique_ptr<PromptSessionStore> openSessionStore()
    {
        return std::make_unique<PromptSessionStore>(folder() + QStringLiteral("/current-session.json"),
                                                    SessionFileOperations::live(), StorageHealth::Mode::Persistent,
                                                    &scheduler, std::function<void(std::function<void()>)>(), &clock);
    }

    // Members are destroyed in reverse order: the temporary folder outlives the stores on it, and
    // the clock outlives the scheduler that refers to it.
    test::TemporaryHome home;
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<VerdictStore> verdicts;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<PromptSessionStore> sessionStore;
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<ProviderRunner> runner;
    test::FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::shared_ptr<test::FakeWorkspaceImproveService> improve = std::make_shared<test::FakeWorkspaceImproveService>();
    std::unique_ptr<WorkspaceState> state;
    QStringList toasts;
    int scans = 0;
};

TEST_F(WorkspaceRequestEngineRunTest, ARunIsRecordedCopiedLoggedAndMarksItsToolHealthy)
{
    const std::optional<ProviderStatus> claude = registry->status(QStringLiteral("claude"));
    ASSERT_TRUE(claude && claude->executableReference);
    // The health has to start as unverified, or the later check for connected would not show that
    // the Run changed it.
    ASSERT_EQ(claude->health, ProviderHealth::unverified());

    const PromptSession session = *PromptSession::create(QStringLiteral("Fix the crash: Traceback (most recent call last)"),
                                                         SessionProvenance::typed(), Uuid::generate(), clock.now());
    // save() returns an error, so a false value means success. The session is written before the
    // state is built because the state receives it through this store.
    ASSERT_FALSE(sessionStore->save(session, 1, PromptSessionStore::SaveMode::Immediate));
    WorkspaceStateOptions options;
    options.sessionStore = sessionStore.get();
    options.workspaceDriver = WorkspaceRequestDriver::production(*runner, improve);
    options.workspaceEffects = WorkspaceRequestEngine::productionWorkspaceEffects(*registry, *verdicts, history.get(), {});
    options.clipboardBroker = broker.get();
    options.clock = &clock;
    state = std::make_unique<WorkspaceState>(
        *registry, *runner, *verdicts, *settings,
        WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind, double) { toasts << message; }},
        std::move(options));

    Provider tool = claude->provider;
    // The tool is told to print two leading spaces and a trailing newline. The clipboard and the
    // stored result are both expected to hold the bare sentence, so the padding has to be stripped
    // between the process and the session.
    tool.oneShotArgs = {QStringLiteral("--read-input"), QStringLiteral("  The answer.\n")};
    const auto started = state->requests().beginWorkspaceRequests(
        SessionAction::Run,
        {WorkspaceOperation::ProviderInput{tool, *claude->executableReference, QStringLiteral("Fix the crash: Traceback (most recent call last)"),
                                           Uuid::generate()}},
        {});
    ASSERT_TRUE(started);
    const Uuid requestID = started->front().requestID;
    // The event loop has to turn for the runner's result to arrive. The 30-second bound turns a
    // lost result into a failed assertion and not a hang.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return state->run().runPhase().kind != RunPhase::Kind::Running; }, 30s));

    EXPECT_EQ(state->run().runPhase().kind, RunPhase::Kind::Done);
    EXPECT_EQ(pasteboard->text, QStringLiteral("The answer."));
    EXPECT_TRUE(state->run().runCopied());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Copied \u2014 Ctrl+V anywhere")});
    EXPECT_EQ(registry->status(QStringLiteral("claude"))->health, ProviderHealth::connected());
    EXPECT_TRUE(state->requests().workspaceRequests().empty());
    EXPECT_TRUE(history->stubs().empty()) << "a Run writes no history";

    // A refused sign-in later names the command that signs in again.
    const WorkspaceEffectExecutor executor =
        WorkspaceRequestEngine::productionWorkspaceEffects(*registry, *verdicts, history.get(), {});
    // The effect goes straight to a fresh executor, so the sign-in message is checked without
    // starting a second process.
    executor(WorkspaceEffects::ProviderHealth{Uuid::generate(), QStringLiteral("claude"), *claude->executableReference,
                                              WorkspaceProviderHealth::AuthenticationExpired});
    EXPECT_EQ(registry->status(QStringLiteral("claude"))->health,
              ProviderHealth::authExpired(
                  QStringLiteral("claude: authentication rejected. Run \u201Cclaude  # then /login\u201D to re-authenticate.")));

    // What reached the files survives the stores.
    state.reset();
    // The flush must come before the reopening: the right side of the next assignment builds the
    // new store, which reads the file, while the old store still exists.
    ASSERT_FALSE(sessionStore->flush());
    sessionStore = openSessionStore();
    ASSERT_TRUE(sessionStore->session());
    ASSERT_EQ(sessionStore->session()->results.size(), 1);
    const SessionResult& stored = sessionStore->session()->results.front();
    EXPECT_EQ(stored.requestID, requestID);
    EXPECT_EQ(stored.status, SessionResultStatus::Completed);
    EXPECT_EQ(stored.output, QStringLiteral("The answer."));
    EXPECT_EQ(sessionStore->session()->originalText, QStringLiteral("Fix the crash: Traceback (most recent call last)"));

    // This store is closed first, so the second connection is opened after the first has gone and
    // the rows can come just from the file.
    verdicts.reset();
    verdicts = openVerdicts();
    ASSERT_EQ(verdicts->runs().size(), 1u);
    EXPECT_EQ(verdicts->runs().front().providerID, QStringLiteral("claude"));
    EXPECT_EQ(verdicts->runs().front().source, QStringLiteral("run"));
    EXPECT_TRUE(verdicts->runs().front().succeeded);
    // The task was derived from the prompt's wording, as the request itself names none.
    EXPECT_EQ(verdicts->runs().front().task, TaskKind::Debugging);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
