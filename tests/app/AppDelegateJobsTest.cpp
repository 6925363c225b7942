#include "app/AppDelegate.h"
#include "services/ImprovementJobCoordinatorTesting.h"
#include "support/LogCapture.h"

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
                    auto service = std::make_shared<test::FakeImprovementService>();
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

} // namespace
} // namespace scrivlet
