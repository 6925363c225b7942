#include "app/AppDelegate.h"
#include "foundation/AppFolders.h"
#include "foundation/Text.h"
#include "platform/SystemClipboard.h"
#include "services/ImprovementJobCoordinatorTesting.h"
#include "services/QuirnRuntimeTesting.h"
#include "support/LogCapture.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace scrivlet {
namespace {

using namespace std::chrono_literals;
using test::makeTarget;
using test::success;

// A notification service that delivers everything at once and records it.
class RecordingTransport final : public PromptReadyNotificationTransport {
public:
    void installActionHandler(ActionHandler installed) override { handler = std::move(installed); }
    QCoro::Task<PromptReadyNotificationAuthorization> authorization() override
    {
        co_return PromptReadyNotificationAuthorization{PromptReadyNotificationAuthorization::Status::Authorized, true,
                                                       false};
    }
    QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requestAuthorization() override { co_return true; }
    QCoro::Task<std::expected<void, PromptReadyNotificationError>> schedule(
        PromptReadyNotificationRequest request) override
    {
        scheduled.push_back(std::move(request));
        co_return std::expected<void, PromptReadyNotificationError>();
    }
    void remove(const QStringList& identifiers) override
    {
        if (!identifiers.isEmpty()) {
            removals.push_back(identifiers);
        }
    }

    ActionHandler handler;
    std::vector<PromptReadyNotificationRequest> scheduled;
    std::vector<QStringList> removals;
};

class AppDelegateJobsTest : public test::JobCoordinatorTest {
protected:
    AppDelegateJobsTest()
    {
        settings->updateSettings([](AppSettings& document) { document.promptReadyNotificationsEnabled = true; });
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [this] { ++quitRequests; },
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService =
                [this](const ImprovementTarget&) {
                    auto service = std::make_shared<test::FakeAttemptService>();
                    services.push_back(service);
                    return service;
                },
            .makeNotificationTransport =
                [this](PromptReadyNotificationTransport::PresentationOptionsFunction) {
                    auto made = std::make_unique<RecordingTransport>();
                    transport = made.get();
                    return made;
                },
            .scheduler = &scheduler,
        });
        delegate->setSettingsStore(settings.get());
        delegate->setHistoryStore(history.get());
        delegate->setClipboardBroker(broker.get());
        delegate->applicationDidFinishLaunching();
    }

    ~AppDelegateJobsTest() override
    {
        for (const auto& service : services) {
            service->answer.complete(test::cancellation());
        }
        test::drainPostedEvents();
    }

    ImprovementJobCoordinator& jobsOfTheApp() { return *delegate->jobCoordinator(); }

    bool submitToTheApp(const QList<ImprovementTarget>& targets)
    {
        return jobsOfTheApp().submit(QStringLiteral("Fix the login bug"), instruction, std::nullopt, targets,
                                     std::nullopt);
    }

    // Answers the n-th call and lets the notification work run to its end.
    void answerInTheApp(std::size_t index, test::AttemptOutcome outcome)
    {
        ASSERT_TRUE(test::runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        services[index]->answer.complete(std::move(outcome));
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobsOfTheApp().isRunning(); }));
        test::drainPostedEvents();
    }

    std::unique_ptr<AppDelegate> delegate;
    RecordingTransport* transport = nullptr;
    int quitRequests = 0;
};

TEST_F(AppDelegateJobsTest, AFinishedJobPostsOneNotificationWhoseCopyAndWithdrawalReachTheJob)
{
    ASSERT_NE(delegate->jobCoordinator(), nullptr);
    ASSERT_NE(delegate->readyNotifications(), nullptr);
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("Claude Code"))}));
    answerInTheApp(0, success(QStringLiteral("Better prompt here")));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !transport->scheduled.empty(); }));

    const ImprovementJobGroup group = *jobsOfTheApp().group();
    const Uuid resultID = group.attempts.front().id;
    ASSERT_EQ(transport->scheduled.size(), 1u);
    const PromptReadyNotificationRequest& request = transport->scheduled.front();
    EXPECT_EQ(request.identifier, QStringLiteral("PROMPT_READY.") + group.id.upperText());
    EXPECT_EQ(request.body, QStringLiteral("Copied at completion \u00B7 Model not reported \u00B7 3 words"));

    // Copy from the notification goes through the job's own copy.
    pasteboard->changeByAnotherApplication();
    transport->handler(QStringLiteral("COPY"), group.id, resultID);
    EXPECT_EQ(pasteboard->text, QStringLiteral("Better prompt here"));
    EXPECT_EQ(delegate->readyNotifications()->issue(), std::nullopt);

    // Deleting the job's history entry withdraws the notification.
    bool committed = false;
    const Uuid token = history->observeCommittedDeletion([&](const std::set<Uuid>&) { committed = true; });
    history->removeStub(group.stubID);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return committed; }));
    history->removeDeletionObserver(token);
    ASSERT_FALSE(transport->removals.empty());
    EXPECT_TRUE(transport->removals.back().contains(request.identifier));
    transport->handler(QStringLiteral("COPY"), group.id, resultID);
    EXPECT_NE(delegate->readyNotifications()->issue(), std::nullopt) << "its result is no longer offered";
}

TEST_F(AppDelegateJobsTest, QuitWaitsForTheRunningAttemptsCleanup)
{
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("A"))}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !services.empty() && services[0]->call; }));

    delegate->quitApp();
    EXPECT_EQ(quitRequests, 0) << "the attempt is still finishing";
    EXPECT_EQ(services[0]->shutdowns, 1);
    EXPECT_FALSE(submitToTheApp({makeTarget(QStringLiteral("B"))}));

    services[0]->answer.complete(test::cancellation());
    EXPECT_TRUE(test::runEventLoopUntil([&] { return quitRequests == 1; }));
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(AppDelegateJobsTest, QuitEndsAfterSeventeenSecondsWhenCleanupNeverConfirms)
{
    test::LogCapture log;
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("A"))}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !services.empty() && services[0]->call; }));
    delegate->quitApp();
    scheduler.advance(16'999ms);
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Quirn shutdown cleanup could not be confirmed before quit")));
}

TEST_F(AppDelegateJobsTest, QuitWithNothingRunningEndsAtOnce)
{
    delegate->quitApp();
    EXPECT_EQ(quitRequests, 1);
}

// The application's own parts end to end: real stores in a temporary data
// folder, the broker on the offscreen clipboard, and a new Improve service per
// attempt running the bundled runtime over a fake Claude Code.
class ImprovementJobsEndToEndTest : public test::ProcessHygieneTest {
protected:
    void SetUp() override
    {
        ProcessHygieneTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.runtimeDir()));
        root = QDir(home.path()).canonicalPath();
        data = root + QStringLiteral("/data/Scrivlet");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
        tool = root + QStringLiteral("/tools/claude");
        test::writeFile(tool,
                        QStringLiteral("#!/bin/sh\nexec %1 --family claude --text 'A sharper prompt.' -- \"$@\"\n")
                            .arg(text::shellQuoted(test::fixture("fake-agent")))
                            .toUtf8(),
                        0755);

        settings = std::make_unique<SettingsStore>(data + QStringLiteral("/settings.json"),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        settings->updateSettings([](AppSettings& document) { document.promptReadyNotificationsEnabled = true; });
        auto opened = SQLiteDatabase::open(data + QStringLiteral("/history.sqlite"));
        ASSERT_TRUE(opened);
        history = std::make_unique<HistoryStore>(std::move(*opened), StorageHealth::Mode::Persistent, std::nullopt);
        broker = std::make_unique<ClipboardBroker>(std::make_unique<SystemClipboardPasteboard>(),
                                                   std::make_unique<SystemClipboardSnapshotMaterializer>());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [this] { ++quitRequests; },
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService = {},
            .makeNotificationTransport =
                [this](PromptReadyNotificationTransport::PresentationOptionsFunction) {
                    auto made = std::make_unique<RecordingTransport>();
                    transport = made.get();
                    return made;
                },
            .scheduler = &scheduler,
        });
        delegate->setSettingsStore(settings.get());
        delegate->setHistoryStore(history.get());
        delegate->setClipboardBroker(broker.get());
        delegate->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        delegate.reset();
        broker.reset();
        history.reset();
        settings.reset();
        ProcessHygieneTest::TearDown();
    }

    // Claude Code on the bundled runtime in the app-managed folder, as the
    // settings store captures an added target, with the runtime's private
    // folders inside the temporary data folder.
    ImprovementTarget bundledClaude() const
    {
        ImprovementExecutionSettings execution;
        execution.backend = ImprovementExecutionSettings::Backend::Quirn;
        execution.cli = QStringLiteral("claude");
        execution.model = QStringLiteral("claude-sonnet-4-5");
        execution.runtime = ImprovementExecutionSettings::Runtime::Bundled;
        execution.nativeExecutablePath = tool;
        execution.executionMode = QStringLiteral("native");
        AppSettings document = settings->settings();
        document.improvementExecution = execution;
        ImprovementTarget target;
        target.id = Uuid::generate();
        target.name = QStringLiteral("Claude Code");
        target.configuration = ImprovementConfiguration(document, false, appfolders::resourcesFolder(),
                                                        data + QStringLiteral("/Quirn/cli_clients"));
        return target;
    }

    test::TemporaryHome home;
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    QString root;
    QString data;
    QString tool;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<AppDelegate> delegate;
    RecordingTransport* transport = nullptr;
    int quitRequests = 0;
};

TEST_F(ImprovementJobsEndToEndTest, AGroupRunsOnTheBundledRuntimeAndIsCopiedKeptInHistoryRetainedAndAnnounced)
{
    const ImprovementTarget target = bundledClaude();
    ASSERT_TRUE(target.configuration.launch.has_value())
        << "no bundled runtime the application accepts in " << appfolders::resourcesFolder().toStdString();
    ImprovementJobCoordinator& jobs = *delegate->jobCoordinator();
    const ImprovementInstruction instruction = test::makeInstruction();
    ASSERT_TRUE(jobs.submit(QStringLiteral("fix the flaky test"), instruction, QStringLiteral("keep it short"),
                            {target}, std::nullopt));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobs.isRunning(); }, 60s));

    const ImprovementJobAttempt& attempt = jobs.group()->attempts.front();
    ASSERT_EQ(attempt.phase.kind(), ImprovementAttemptPhase::Kind::Complete)
        << attempt.phase.failureMessage().value_or(QString()).toStdString();
    EXPECT_EQ(attempt.phase.output()->text, QStringLiteral("A sharper prompt."));
    EXPECT_EQ(attempt.phase.output()->metadata->cli, QStringLiteral("claude"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A sharper prompt."));
    EXPECT_TRUE(jobs.group()->clipboardWritten);

    const auto responses = history->responses().find(jobs.group()->stubID);
    ASSERT_NE(responses, history->responses().end());
    ASSERT_EQ(responses->second.size(), 1u);
    EXPECT_EQ(responses->second.front().text, QStringLiteral("A sharper prompt."));
    ASSERT_TRUE(settings->settings().lastPaletteResult);
    EXPECT_EQ(settings->settings().lastPaletteResult->selectedResultID, attempt.id);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !transport->scheduled.empty(); }));
    EXPECT_TRUE(transport->scheduled.front().body.startsWith(QStringLiteral("Copied at completion")));

    delegate->quitApp();
    EXPECT_EQ(quitRequests, 1) << "nothing left to wait for";
    EXPECT_TRUE(test::leftovers(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
}

} // namespace
} // namespace scrivlet
