/*
 * Drives an AppDelegate through Improve jobs and checks what follows from them: the copy, the
 * notification, the status menu, the history entry and an orderly quit. One fixture answers fake
 * attempts by hand. One test builds its own delegate around a real child that ignores SIGTERM, and
 * the end-to-end fixture runs the bundled runtime over a scripted tool. A test submits targets to
 * the job coordinator, waits in the event loop until the attempt has reached its service, then
 * answers, cancels or quits. Quit's time limit runs on a scheduler the tests advance by hand,
 * while real processes are awaited in real time.
 */
#include "app/AppDelegate.h"
#include "foundation/AppFolders.h"
#include "foundation/ChildProcess.h"
#include "platform/ChildProcessSweep.h"
#include "foundation/Text.h"
#include "platform/SystemClipboard.h"
#include "services/improve/ImprovementProjectCoordinator.h"
#include "services/improve/ImprovementService.h"
#include "services/jobs/ImprovementJobCoordinatorTesting.h"
#include "services/runtime/QuirnRuntimeTesting.h"
#include "support/LogCapture.h"
#include "support/PlainTextChecks.h"
#include "support/ProcessChecks.h"
#include "support/QuirnRuntimeFixture.h"
#include "support/TemporaryHome.h"
#include "RecordingNotificationTransport.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QDir>
#include <QGuiApplication>
#include <QKeySequence>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <poll.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::makeTarget;
using test::success;

using test::RecordingTransport;

using AppTerminationTest = test::JobCoordinatorTest;

// The stores, the clipboard broker, the scheduler and the list of fake services are inherited;
// this class adds the delegate wired to them. Its job coordinator is the one the delegate makes
// itself, so a test has to submit through that one for the menu, the notifications and quit to see
// the job.
class AppDelegateJobsTest : public test::JobCoordinatorTest {
protected:
    AppDelegateJobsTest()
    {
        // Notifications are switched on before the delegate exists, so the setting already holds
        // when it launches.
        settings->updateSettings([](AppSettings& document) { document.promptReadyNotificationsEnabled = true; });
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [this] { ++quitRequests; },
            .isSystemTrayAvailable = [] { return false; },
            .makeImprovementService =
                [this](const ImprovementTarget&) {
                    // The service is shared between the application and the test, which finds it
                    // in `services` in the order of creation: services[0] belongs to the first
                    // attempt and is answered or inspected there.
                    auto service = std::make_shared<test::FakeAttemptService>();
                    services.push_back(service);
                    return service;
                },
            .makeNotificationTransport =
                [this](PromptReadyNotificationTransport::PresentationOptionsFunction) {
                    // Ownership goes to the caller and the fixture keeps a plain pointer, so
                    // `transport` must not be used once the delegate has been destroyed. It stays
                    // null until the delegate asks for a transport.
                    auto made = std::make_unique<RecordingTransport>();
                    transport = made.get();
                    return made;
                },
            .scheduler = &scheduler,
            .clock = &clock,
        });
        // The stores and the broker are handed over before launching finishes, so the launch finds
        // them in place.
        delegate->setSettingsStore(settings.get());
        delegate->setHistoryStore(history.get());
        delegate->setClipboardBroker(broker.get());
        delegate->applicationDidFinishLaunching();
    }

    // The status menu's rows above its first separator, as it opens.
    QStringList jobRows()
    {
        // Emitting the signal stands in for opening the menu, which never appears on screen. The
        // actions are read after it, so a test that moved the clock or changed the job sees the
        // rows as they are now.
        Q_EMIT delegate->statusMenu()->aboutToShow();
        QStringList rows;
        for (QAction* action : delegate->statusMenu()->actions()) {
            if (action->isSeparator()) {
                break;
            }
            rows << action->text();
        }
        return rows;
    }

    // The body runs while the delegate and the services still exist, so an attempt left waiting by
    // a test can finish against living objects. Services that were already answered are completed
    // again here, which means a second completion has to be harmless.
    ~AppDelegateJobsTest() override
    {
        for (const auto& service : services) {
            service->answer.complete(test::cancellation());
        }
        test::drainPostedEvents();
    }

    // Dereferences without a check, so it can be used only while the delegate has a coordinator;
    // the first test below asserts that it does.
    ImprovementJobCoordinator& jobsOfTheApp() { return *delegate->jobCoordinator(); }

    // Returns the coordinator's own verdict, so a test can also check that a job is refused, as
    // after quit has begun. The prompt is fixed; tests differ in their targets alone.
    bool submitToTheApp(const QList<ImprovementTarget>& targets)
    {
        return jobsOfTheApp().submit(QStringLiteral("Fix the login bug"), instruction, std::nullopt, targets,
                                     std::nullopt);
    }

    // Answers the n-th call and lets the notification work run to its end.
    void answerInTheApp(std::size_t index, test::AttemptOutcome outcome)
    {
        // A submitted attempt reaches its service through the event loop, so the service may not
        // exist yet when this is called. Both its existence and its recorded call are awaited
        // before the answer is given. A failed ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return services.size() > index && services[index]->call; }));
        services[index]->answer.complete(std::move(outcome));
        // This waits for the whole job, not for the one attempt. It suits the tests here because
        // each of them submits a single target.
        ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobsOfTheApp().isRunning(); }));
        test::drainPostedEvents();
    }

    // A member of the derived class is destroyed before those of its base, so the delegate goes
    // before the inherited stores, scheduler and clock it points to.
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

    // A copy, so the group's id and stub id can still be used after the history entry has been
    // deleted.
    const ImprovementJobGroup group = *jobsOfTheApp().group();
    const Uuid resultID = group.attempts.front().id;
    ASSERT_EQ(transport->scheduled.size(), 1u);
    // A reference into the transport's record. It is read again after the withdrawal, which relies
    // on removals being recorded separately and leaving the scheduled request where it is.
    const PromptReadyNotificationRequest& request = transport->scheduled.front();
    EXPECT_EQ(request.identifier, QStringLiteral("PROMPT_READY.") + group.id.upperText());
    // The count is that of the answer's words: "Better prompt here" makes 3.
    EXPECT_EQ(request.body, QStringLiteral("Copied at completion \u00B7 Model not reported \u00B7 3 words"));

    // Copy from the notification goes through the job's own copy.
    pasteboard->changeByAnotherApplication();
    // The handler is called as a press on the notification's button would call it, with the
    // action, the group and the result. No issue afterwards means the copy went through.
    transport->handler(QStringLiteral("COPY"), group.id, resultID);
    EXPECT_EQ(pasteboard->text, QStringLiteral("Better prompt here"));
    EXPECT_EQ(delegate->readyNotifications()->issue(), std::nullopt);

    // Deleting the job's history entry withdraws the notification.
    bool committed = false;
    // The deletion is committed some time after removeStub is called, so the test waits for the
    // observer before it looks at the removals. The observer writes to a local variable and is
    // therefore removed again as soon as it has fired.
    const Uuid token = history->observeCommittedDeletion([&](const std::set<Uuid>&) { committed = true; });
    history->removeStub(group.stubID);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return committed; }));
    history->removeDeletionObserver(token);
    ASSERT_FALSE(transport->removals.empty());
    EXPECT_TRUE(transport->removals.back().contains(request.identifier));
    // The same action and ids that succeeded above now have to leave an issue, because the result
    // went with its history entry.
    transport->handler(QStringLiteral("COPY"), group.id, resultID);
    ASSERT_NE(delegate->readyNotifications()->issue(), std::nullopt) << "its result is no longer offered";

    // The issue shows in the status menu, disabled, right below "Settings…".
    Q_EMIT delegate->statusMenu()->aboutToShow();
    const QList<QAction*> rows = delegate->statusMenu()->actions();
    const auto settingsRow = std::find_if(rows.begin(), rows.end(), [](QAction* row) {
        return row->text() == QStringLiteral("Settings\u2026");
    });
    ASSERT_NE(settingsRow, rows.end());
    // The next lines dereference the row after "Settings…", so the test has to stop here if that
    // row is the last one.
    ASSERT_NE(settingsRow + 1, rows.end());
    EXPECT_EQ((*(settingsRow + 1))->text(), *delegate->readyNotifications()->issue());
    EXPECT_FALSE((*(settingsRow + 1))->isEnabled());
}

TEST_F(AppDelegateJobsTest, StatusMenuAndButtonFollowTheJob)
{
    const QString palette = QStringLiteral("Open Command Palette");
    EXPECT_EQ(jobRows(), QStringList{palette});
    EXPECT_FALSE(delegate->isShowingActivity());

    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("Claude Code"))}));
    EXPECT_EQ(jobRows(), (QStringList{palette, QStringLiteral("Improving\u2026 Show Current Run"),
                                      QStringLiteral("Cancel Current Run")}));
    EXPECT_TRUE(delegate->isShowingActivity());
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Scrivlet \u2014 improving in the background"));
    Q_EMIT delegate->statusMenu()->aboutToShow();
    // Row 0 is the palette, row 1 the running job and row 2 the cancel command, as the list above
    // has just confirmed. The other tests that take row 2 rely on the same order.
    QAction* cancel = delegate->statusMenu()->actions().at(2);
    EXPECT_EQ(cancel->shortcut(), QKeySequence(QStringLiteral("Ctrl+.")));

    answerInTheApp(0, success(QStringLiteral("Better prompt here")));
    EXPECT_FALSE(delegate->isShowingActivity());
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Scrivlet"));
    ASSERT_TRUE(jobsOfTheApp().lastResult());

    // Fresh for 900 seconds after completion, and never from the future.
    const Date completed = jobsOfTheApp().lastResult()->completedAt;
    const QString ready = QStringLiteral("Result ready \u00B7 Claude Code");
    // The limits are tried from both sides: 899 seconds still shows the row and 900 no longer
    // does, while -1 puts the clock one second before the completion, as after a clock that was
    // set back.
    const struct {
        double age;
        bool shown;
    } ages[] = {{0, true}, {899, true}, {900, false}, {-1, false}};
    for (const auto& at : ages) {
        // The clock is set from the completion time and not advanced from its last value, so the
        // cases do not depend on their order and the last one can go back in time.
        clock.setNow(Date(completed.secondsSinceReferenceDate() + at.age));
        EXPECT_EQ(jobRows().contains(ready), at.shown) << at.age;
    }
}

TEST_F(AppDelegateJobsTest, ATargetsNameShowsInTheStatusMenuAsWritten)
{
    // Both special characters mean something in a Qt menu title: an ampersand marks a mnemonic and
    // a tab begins the shortcut column. The name "R&D", tab, "Ops" must therefore show as "R&D
    // Ops", with the ampersand kept and the tab turned into a space.
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("R&D\tOps"))}));
    answerInTheApp(0, success(QStringLiteral("Better prompt here")));
    QString ready;
    // If no row has the prefix, `ready` stays empty and the title check below fails, so a missing
    // row does not pass unnoticed.
    for (const QString& row : jobRows()) {
        if (row.startsWith(QStringLiteral("Result ready"))) {
            ready = row;
        }
    }
    EXPECT_EQ(test::shownTitle(ready), QStringLiteral("Result ready \u00B7 R&D Ops"));
    EXPECT_TRUE(QKeySequence::mnemonic(ready).isEmpty()) << "the ampersand makes no shortcut";
}

TEST_F(AppDelegateJobsTest, CancelCurrentRunCancelsTheJob)
{
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("A"))}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !services.empty() && services[0]->call; }));
    // Set before the cancel row is triggered, so that the cancel already finds it on and the
    // attempt can end without an answer from the test.
    services[0]->answersCancel = true;
    Q_EMIT delegate->statusMenu()->aboutToShow();
    delegate->statusMenu()->actions().at(2)->trigger();
    EXPECT_TRUE(test::runEventLoopUntil([&] { return !jobsOfTheApp().isRunning(); }));
    EXPECT_EQ(services[0]->cancels, 1);
}

// A runtime child that ignores SIGTERM: quit writes the stores first, waits
// the full 17 seconds for a cleanup that never confirms, and still ends the
// child before the application goes.
class StuckChildService final : public ImprovementJobServicing {
public:
    explicit StuckChildService(std::unique_ptr<ChildProcess> child) : child(std::move(child)) {}

    QCoro::Task<test::AttemptOutcome> improvePrompt(QString, ImprovementInstruction,
                                                    std::optional<ImprovementConfiguration>, Uuid) override
    {
        called = true;
        // The coroutine waits on a copy kept in its own frame. Completing the member `answer` at
        // the end of the test still resumes it, since copies share one completion.
        MainThreadCompletion<test::AttemptOutcome> waiting = answer;
        co_return co_await waiting;
    }
    // Does nothing on purpose: a cancel cannot end this attempt, so quit has to rely on its time
    // limit.
    void cancel() override {}
    // Passes SIGTERM to the child's whole group and returns a ticket that the test never finishes.
    // To the delegate this is a cleanup that has begun and is never confirmed.
    std::shared_ptr<ImprovementCleanupTicket> beginShutdown() override
    {
        child->signalGroup(SIGTERM);
        return ticket;
    }

    std::unique_ptr<ChildProcess> child;
    std::shared_ptr<ImprovementCleanupTicket> ticket = std::make_shared<ImprovementCleanupTicket>();
    MainThreadCompletion<test::AttemptOutcome> answer;
    bool called = false;
};

// Two kinds of time are at work. The 17-second wait passes on the scheduler advanced by hand,
// while the child's output and its exit are awaited in real time, for at most two seconds each.
TEST_F(AppTerminationTest, AStuckChildIsEndedAfterTheWaitAndTheStoresAreWrittenBeforeIt)
{
    auto output = Pipe::make();
    ASSERT_TRUE(output);
    auto launched = ChildProcess::launch(
        ChildCommand{test::fixture("ignore-term"), {QStringLiteral("--"), QStringLiteral("READY")},
                     {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}, {}},
        ChildProcess::Stdio{.input = -1, .output = (*output)->writeEnd(), .error = -1});
    ASSERT_TRUE(launched);
    (*output)->closeWriteEnd();
    // Taken before the child moves into the service. The sweep at the end of quit recognises the
    // child by this number.
    const pid_t pid = (*launched)->pid();
    // Reads the child's output until `expected` arrived, for at most two seconds.
    QByteArray seen;
    // What was read stays in `seen` from one call to the next, so text that arrived early, such as
    // TERM in the same read as READY, is still found later. Polling in steps of 100 ms lets the
    // loop notice its deadline while the child is silent.
    const auto readUntil = [&](const QByteArray& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!seen.contains(expected) && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{(*output)->readEnd(), POLLIN, 0};
            if (::poll(&entry, 1, 100) > 0) {
                char buffer[64];
                const ssize_t count = ::read((*output)->readEnd(), buffer, sizeof buffer);
                // Zero means the end of the pipe. It can be reached because the test has closed
                // its own write end, leaving the child's side as the one that keeps the pipe open.
                if (count <= 0) {
                    break;
                }
                seen.append(buffer, count);
            }
        }
        return seen.contains(expected);
    };
    // Without this wait SIGTERM could arrive before the child has its handler, and the default
    // action would end it. The test would then no longer have a stuck child.
    ASSERT_TRUE(readUntil("READY")) << "the child catches SIGTERM from here on";

    auto service = std::make_shared<StuckChildService>(std::move(*launched));
    // This coordinator belongs to the test and is given to the delegate below. It is declared
    // before the delegate and so outlives it.
    ImprovementJobCoordinator jobs(*settings, *history, *broker,
                                   [service](const ImprovementTarget&) { return service; }, clock);
    test::LogCapture log;
    int quitRequests = 0;
    int answeringStops = 0;
    std::vector<childsweep::Child> ended;
    AppDelegate delegate(AppDelegate::Options{
        .quit = [&] { ++quitRequests; },
        .isSystemTrayAvailable = [] { return false; },
        .scheduler = &scheduler,
        .endChildProcesses =
            [&] {
                // The predicate confines the sweep to the one child launched above, so no other
                // child of the test process is ended.
                ended = childsweep::endChildren(std::chrono::milliseconds(200), [pid](pid_t child) {
                    return child == pid;
                });
            },
        .stopAnsweringShowRequests = [&] { ++answeringStops; },
    });
    delegate.setSettingsStore(settings.get());
    delegate.setHistoryStore(history.get());
    delegate.setClipboardBroker(broker.get());
    delegate.setImprovementJobs(&jobs);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(jobs.submit(QStringLiteral("Fix the login bug"), instruction, std::nullopt,
                            {test::makeTarget(QStringLiteral("A"))}, std::nullopt));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return service->called; }));
    // Leaves a fresh change for quit to write. The file is read back before the scheduler is
    // advanced, so the write has to happen inside quitApp itself.
    settings->updateSettings([](AppSettings& document) { document.launchAtLogin = true; });

    delegate.quitApp();
    EXPECT_EQ(quitRequests, 0) << "the child's cleanup is not confirmed";
    EXPECT_EQ(answeringStops, 1) << "a copy started during the wait runs once this one has ended";
    EXPECT_TRUE(readUntil("TERM")) << "the child got SIGTERM at once";
    QFile file(settings->fileURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"launchAtLogin\": true")) << "stores are written before the wait";

    // A second request to end while the first is waiting has to join it: neither the quit reply
    // nor the stop of the show requests may happen twice.
    delegate.terminate();
    // The limit is 17,000 ms: after 16,999 ms nothing may have ended, and the single millisecond
    // below has to bring the quit.
    scheduler.advance(std::chrono::milliseconds(16'999));
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 0);
    EXPECT_FALSE(service->child->termination()) << "still running, still waited for";

    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(quitRequests, 1) << "one reply for both requests";
    EXPECT_EQ(answeringStops, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Quirn shutdown cleanup could not be confirmed before quit")));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().pid, pid);
    const auto termination = service->child->waitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    ASSERT_TRUE(termination) << "no child outlives the application";
    // The kind and the signal together show that SIGKILL ended the child. A normal exit or a death
    // by SIGTERM would give a different value.
    EXPECT_EQ(*termination, (ChildTermination{ChildTermination::Kind::Signaled, SIGKILL}));

    // Resumes the attempt that is still waiting, so that its coroutine finishes before the locals
    // it works with are destroyed.
    service->answer.complete(test::cancellation());
    test::drainPostedEvents();
}

TEST_F(AppDelegateJobsTest, QuitWaitsForTheRunningAttemptsCleanup)
{
    ASSERT_TRUE(submitToTheApp({makeTarget(QStringLiteral("A"))}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !services.empty() && services[0]->call; }));

    delegate->quitApp();
    EXPECT_EQ(quitRequests, 0) << "the attempt is still finishing";
    EXPECT_EQ(services[0]->shutdowns, 1);
    // Once quit has begun no new job is taken, otherwise the wait could be prolonged by work
    // started during it.
    EXPECT_FALSE(submitToTheApp({makeTarget(QStringLiteral("B"))}));

    services[0]->answer.complete(test::cancellation());
    EXPECT_TRUE(test::runEventLoopUntil([&] { return quitRequests == 1; }));
    // Runs whatever is still queued after the first reply, so that a second quit request would
    // show in the count below.
    test::drainPostedEvents();
    EXPECT_EQ(quitRequests, 1);
}

// The same limit as for the stuck child, but with a fake attempt that is left unanswered until the
// fixture's destructor. The log line records that the quit came from the time limit and not from a
// confirmed cleanup.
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
    // Checked without running the event loop or advancing the scheduler, so the quit has to come
    // from within the call.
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
        // Symbolic links in the temporary path are resolved once here, so the paths built from
        // `root` name the real location.
        root = QDir(home.path()).canonicalPath();
        data = root + QStringLiteral("/data/Scrivlet");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tools")));
        tool = root + QStringLiteral("/tools/claude");
        // The script must be executable, hence 0755. Its exec replaces the shell with the fake
        // agent in the same process, and the caller's arguments follow after the double dash.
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
        // A known text that differs from the answer, so finding the answer on the clipboard later
        // proves that the job copied it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .quit = [this] { ++quitRequests; },
            .isSystemTrayAvailable = [] { return false; },
            // A lease registry of the test's own: a runtime that died leaves
            // its lease uncertain for the life of the registry. A patient
            // version check of the tool.
            .makeImprovementService =
                [this](const ImprovementTarget&) {
                    ImprovementServiceDependencies dependencies;
                    dependencies.projectCoordinator = [this]() -> ImprovementProjectCoordinator& { return projects; };
                    return std::make_shared<ImprovementService>(
                        settings.get(), std::make_unique<QuirnGenerationService>(test::patientGenerationOptions()),
                        std::move(dependencies));
                },
            .makeNotificationTransport =
                [this](PromptReadyNotificationTransport::PresentationOptionsFunction) {
                    auto made = std::make_unique<RecordingTransport>();
                    transport = made.get();
                    return made;
                },
            .scheduler = &scheduler,
            .endChildProcesses =
                [this] {
                    // `runtimeToEnd` is read when the sweep runs, so a test can set it long after
                    // SetUp. While it is 0 it matches no child, and the sweep ends nothing.
                    childsweep::endChildren(200ms, [this](pid_t child) { return child == runtimeToEnd; });
                },
        });
        delegate->setSettingsStore(settings.get());
        delegate->setHistoryStore(history.get());
        delegate->setClipboardBroker(broker.get());
        delegate->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        // The delegate goes first because it points to the broker and both stores. The base's
        // TearDown runs last, when the application's parts are gone.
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
        // A copy of the settings carries the execution choice, so the store itself stays
        // unchanged. The launch in the resulting configuration is empty when no acceptable bundled
        // runtime was found, which the callers check.
        AppSettings document = settings->settings();
        document.improvementExecution = execution;
        ImprovementTarget target;
        target.id = Uuid::generate();
        target.name = QStringLiteral("Claude Code");
        target.configuration = ImprovementConfiguration(document, false, appfolders::resourcesFolder(),
                                                        data + QStringLiteral("/Quirn/cli_clients"));
        return target;
    }

    // Starts an Improve whose tool leaves a command of its own running in its
    // group (one with no parent-death signal) and hangs; the tool's group and
    // its runtime, or zeros.
    std::pair<pid_t, pid_t> improveWithAToolThatLeavesACommandRunning()
    {
        const QString toolPid = root + QStringLiteral("/tools/claude.pid");
        const QString childPid = root + QStringLiteral("/tools/child.pid");
        // The spaces around $* let --version match as a whole word, so a version check starts no
        // extra command. On other runs the shell starts the sleep in its own group and writes its
        // id before exec, so once the agent's pid file exists the child's file does too.
        test::writeFile(tool,
                        QStringLiteral("#!/bin/sh\n"
                                       "case \" $* \" in *\" --version \"*) ;; *) sleep 300 & echo $! > %1 ;; esac\n"
                                       "exec %2 --family claude --mode hang --pid-file %3 -- \"$@\"\n")
                            .arg(text::shellQuoted(childPid), text::shellQuoted(test::fixture("fake-agent")),
                                 text::shellQuoted(toolPid))
                            .toUtf8(),
                        0755);
        const ImprovementTarget target = bundledClaude();
        // Expectations and not assertions, because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns one. The zeros returned below make the
        // callers stop instead.
        EXPECT_TRUE(target.configuration.launch.has_value());
        ImprovementJobCoordinator& jobs = *delegate->jobCoordinator();
        EXPECT_TRUE(jobs.submit(QStringLiteral("fix the flaky test"), test::makeInstruction(), std::nullopt, {target},
                                std::nullopt));
        if (!test::runEventLoopUntil([&] { return QFileInfo::exists(toolPid); }, 60s)) {
            ADD_FAILURE() << "the tool never ran";
            return {0, 0};
        }
        const pid_t running = test::pidFrom(toolPid);
        const pid_t group = ::getpgid(running);
        const std::vector<pid_t> members = test::groupMembers(group);
        // Proves that the left-over sleep really is in the tool's group. Otherwise the end of the
        // group would say nothing about that command.
        EXPECT_NE(std::find(members.begin(), members.end(), test::pidFrom(childPid)), members.end());
        return {group, test::ourProgramAbove(running)};
    }

    static void expectGroupEnds(pid_t group)
    {
        const bool ended = test::groupEndsWithin(group, std::chrono::seconds(2));
        EXPECT_TRUE(ended) << "the tool's group outlived its runtime";
        // Ends the survivors after a failure, so that the 300-second sleep does not run on into
        // later tests.
        if (!ended) {
            ::kill(-group, SIGKILL);
        }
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
    // The services hold a reference to this through their dependencies. It is declared before the
    // delegate and therefore destroyed after it.
    ImprovementProjectCoordinator projects;
    std::unique_ptr<AppDelegate> delegate;
    RecordingTransport* transport = nullptr;
    int quitRequests = 0;
    // The one child the sweep at the end of Quit ends.
    pid_t runtimeToEnd = 0;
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
    // Real processes run here, so the wait is 60 seconds of real time and the manual scheduler
    // plays no part in it.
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
    // The job is over, so quit replies within the call and the 17-second limit never comes into
    // play.
    EXPECT_EQ(quitRequests, 1) << "nothing left to wait for";
    EXPECT_TRUE(test::leftovers(home.runtimeDir()).isEmpty()) << "a working folder was left behind";
}

TEST_F(ImprovementJobsEndToEndTest, NothingOfTheToolsGroupOutlivesItsKilledRuntime)
{
    const auto [group, runtime] = improveWithAToolThatLeavesACommandRunning();
    // Both ids must be above 1 before they reach kill: 0 would signal the test's own process
    // group, and a group of 1, negated, would signal every process the user may signal.
    ASSERT_GT(group, 1);
    ASSERT_GT(runtime, 1);
    ::kill(runtime, SIGKILL);
    // A runtime ended by SIGKILL cannot clean up after itself, and the sleep has no parent-death
    // signal of its own. The group must still be gone within two seconds.
    expectGroupEnds(group);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !delegate->jobCoordinator()->isRunning(); }, 30s));
}

// A keeper killed during an Improve leaves the end of its tool unconfirmed:
// every later Improve is refused without starting a tool, in words that say
// only a restart lets it run again.
TEST_F(ImprovementJobsEndToEndTest, AfterAKilledKeeperImproveIsRefusedWithoutAToolUntilARestart)
{
    const auto [group, runtime] = improveWithAToolThatLeavesACommandRunning();
    ASSERT_GT(group, 1);
    ASSERT_GT(runtime, 1);
    // Found from the runtime's id before anything is killed, while the chain of parents is still
    // whole.
    const pid_t keeper = test::ourChildAbove(runtime);
    ASSERT_GT(keeper, 1);
    ::kill(keeper, SIGKILL);
    expectGroupEnds(group);
    ImprovementJobCoordinator& jobs = *delegate->jobCoordinator();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !jobs.isRunning(); }, 30s));
    ASSERT_TRUE(jobs.cleanupUnconfirmed());
    EXPECT_EQ(jobs.group()->attempts.front().phase.failureMessage(), ScrivletError::cleanupUnconfirmed().userMessage());

    // From now on a run of the tool would leave a mark.
    const QString ran = root + QStringLiteral("/tools/ran");
    test::writeFile(tool,
                    QStringLiteral("#!/bin/sh\ntouch %1\nexec %2 --family claude --text 'Again.' -- \"$@\"\n")
                        .arg(text::shellQuoted(ran), text::shellQuoted(test::fixture("fake-agent")))
                        .toUtf8(),
                    0755);
    // Remembered so that a refused submit can be seen to leave the last group in place, with its
    // failure still on display.
    const Uuid refusedGroup = jobs.group()->id;
    // Tried twice, because the first refusal must not clear the state that causes it.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        EXPECT_FALSE(jobs.submit(QStringLiteral("fix the flaky test"), test::makeInstruction(), std::nullopt,
                                 {bundledClaude()}, std::nullopt));
        EXPECT_EQ(jobs.group()->id, refusedGroup);
        EXPECT_FALSE(jobs.isRunning());
    }
    EXPECT_EQ(ScrivletError::cleanupRefusalMessage(),
              QStringLiteral("Quirn cleanup could not be confirmed. Native work or effects may remain. Inspect the "
                             "project and integrations before restarting or starting another attempt. This request "
                             "will not be replayed. Improve runs again after Scrivlet is restarted."));
    // Gives a start that was wrongly queued the chance to run before the test looks for the mark.
    test::drainPostedEvents();
    EXPECT_FALSE(QFileInfo::exists(ran)) << "a tool ran";
}

TEST_F(ImprovementJobsEndToEndTest, NothingOfTheToolsGroupOutlivesQuitWithItsRuntimeStopped)
{
    const auto [group, runtime] = improveWithAToolThatLeavesACommandRunning();
    ASSERT_GT(group, 1);
    ASSERT_GT(runtime, 1);
    ::kill(runtime, SIGSTOP);
    // The stopped runtime can neither answer nor exit, so the sweep is pointed at the child of the
    // test above it. It is set before quit begins and is used when the limit is reached.
    runtimeToEnd = test::ourChildAbove(runtime);
    delegate->quitApp();
    EXPECT_EQ(quitRequests, 0) << "the stopped runtime confirms no cleanup";
    // The 17 seconds pass at once on the manual scheduler. The end of the group is then awaited in
    // real time.
    scheduler.advance(17s);
    EXPECT_EQ(quitRequests, 1);
    expectGroupEnds(group);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !delegate->jobCoordinator()->isRunning(); }, 30s));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
