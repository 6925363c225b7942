/*
 * Checks when a finished group of improvement jobs turns into a desktop notification, using a
 * settings store on a temporary file and a transport that records calls instead of showing
 * anything. The fixture gives the coordinator lambdas over its own members, so a test steers
 * lookup and copying by changing those members and reads back what was copied or opened. A group
 * normally goes in through finish(), which makes it current, calls notifyIfNeeded and pumps the
 * event loop until the returned task ends. To act in the middle of scheduling, a test holds the
 * authorization answer, waits until the coroutine is parked on it, acts, and then releases it.
 */
#include "services/notifications/PromptReadyNotificationCoordinator.h"

#include "foundation/MainThreadCompletion.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Authorization = PromptReadyNotificationAuthorization;
using Coordinator = PromptReadyNotificationCoordinator;

// After the status come the alert flag and then the sound flag: kAvailableWithoutSound clears the
// second, and the "granted but alerts off" case further down clears the first.
const Authorization kAvailable{Authorization::Status::Authorized, true, true};
const Authorization kAvailableWithoutSound{Authorization::Status::Authorized, true, false};
// What the desktop transport reports with no session bus or no notification server.
const Authorization kUnavailable{Authorization::Status::Denied, false, false};

// Expected when a notification falls due but cannot be delivered. Switching notifications on with
// no server gives a different second sentence, so the two texts are kept apart; both are compared
// whole.
const QString kUnavailableWhenDue = QStringLiteral(
    "Notifications are unavailable: no desktop notification service is running. Open Scrivlet from the system "
    "tray to view the result.");
// Expected when an action names a result that cannot be used, either because the result id is
// missing or because the group was invalidated.
const QString kResultGone = QStringLiteral("This notification\u2019s result is no longer available. Open Scrivlet "
                                           "from the system tray and choose a retained result or History.");

// Records every call; answers at once unless a test holds the authorization.
class FakeTransport final : public PromptReadyNotificationTransport {
public:
    // Read after the gate in authorization(), so a value assigned while a call is held is the one
    // that call returns.
    Authorization answer = kAvailable;
    std::expected<bool, PromptReadyNotificationError> permission = true;
    std::expected<void, PromptReadyNotificationError> scheduling = {};
    // Looked at once, on entry to authorization(). Clearing it later does not free a call that is
    // already waiting; that takes releaseAuthorization().
    bool holdAuthorization = false;
    // Empty until a held call has actually started, which is why tests wait for has_value() before
    // they act.
    std::optional<MainThreadCompletion<bool>> heldAuthorization;

    ActionHandler handler;
    PresentationOptionsFunction presentationOptions;
    // Holds the requests handed to schedule(), including those it then answers with an error, so
    // an entry here does not mean the notification was accepted.
    std::vector<PromptReadyNotificationRequest> scheduled;
    std::vector<QStringList> removals;
    int authorizationRequests = 0;

    void installActionHandler(ActionHandler installed) override { handler = std::move(installed); }

    QCoro::Task<Authorization> authorization() override
    {
        if (holdAuthorization) {
            heldAuthorization.emplace();
            // The coroutine awaits its own copy, which lives in its frame and survives a later
            // emplace() on the member. Completing the member still has to wake this copy, so the
            // two must share one completion.
            MainThreadCompletion<bool> gate = *heldAuthorization;
            co_await gate;
        }
        co_return answer;
    }

    QCoro::Task<std::expected<bool, PromptReadyNotificationError>> requestAuthorization() override
    {
        ++authorizationRequests;
        co_return permission;
    }

    QCoro::Task<std::expected<void, PromptReadyNotificationError>> schedule(
        PromptReadyNotificationRequest request) override
    {
        scheduled.push_back(std::move(request));
        co_return scheduling;
    }

    void remove(const QStringList& identifiers) override
    {
        // Empty lists are left out so that removals.size() counts calls that named at least one
        // identifier.
        if (!identifiers.isEmpty()) {
            removals.push_back(identifiers);
        }
    }

    // Call this after heldAuthorization has a value; dereferencing the empty optional is undefined
    // behaviour.
    void releaseAuthorization() { heldAuthorization->complete(true); }
};

// Makes a result with fresh ids, so two calls with the same text still give distinct results.
// Flags such as truncated are left for the test to set.
PaletteRetainedOutput output(QString text, std::optional<QString> reported = std::nullopt,
                             std::optional<QString> requested = std::nullopt)
{
    PaletteRetainedOutput made;
    made.id = Uuid::generate();
    made.targetID = Uuid::generate();
    made.targetName = QStringLiteral("Claude Code");
    made.text = std::move(text);
    // With neither model name given, metadata stays unset, which is the plain "Model not reported"
    // case.
    if (reported || requested) {
        made.metadata = ImprovementExecutionMetadata{.requestedModel = requested, .reportedModel = reported};
    }
    made.completedAt = Date(800'000'000);
    return made;
}

// Builds a group with one ended attempt per output, in the same order. An empty list gives a group
// without attempts, which tests use as a base for failed runs or as a group with nothing to
// announce.
ImprovementJobGroup finishedGroup(const QList<PaletteRetainedOutput>& outputs)
{
    ImprovementJobGroup group;
    group.id = Uuid::generate();
    group.stubID = Uuid::generate();
    group.source = QStringLiteral("make it better");
    for (const PaletteRetainedOutput& made : outputs) {
        ImprovementJobAttempt attempt;
        // Attempt and output share one id, so the resultID in a request can be compared directly
        // with the id of the output the test made.
        attempt.id = made.id;
        attempt.target.id = made.targetID;
        attempt.phase = made.incomplete ? ImprovementAttemptPhase::incomplete(made)
                                        : ImprovementAttemptPhase::complete(made);
        group.attempts.append(attempt);
    }
    return group;
}

class PromptReadyNotificationCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { makeCoordinator(); }

    // Can be called again within a test to start over. It replaces the fake transport as well, so
    // answers such as permission must be set after the call, not before. With damagedSettings the
    // enabled argument has no effect.
    void makeCoordinator(bool damagedSettings = false, bool enabled = true)
    {
        // The coordinator holds a reference to the store, so it has to go first.
        coordinator.reset();
        store.reset();
        const QString path = folder.filePath(QStringLiteral("settings.json"));
        // A lone brace is not valid JSON, and the store is expected to come up write-protected on
        // it. The file must be written before the store is built, and leaving this block closes it
        // and flushes its buffer.
        if (damagedSettings) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{");
        }
        // No test here advances the fake clock, so no expectation may depend on the 500 ms having
        // passed.
        store = std::make_unique<SettingsStore>(path, SettingsStore::FileOperations::live(), 500ms, &scheduler);
        if (!damagedSettings) {
            AppSettings settings = store->settings();
            settings.promptReadyNotificationsEnabled = enabled;
            settings.promptReadySoundEnabled = true;
            store->setSettings(settings);
        }
        coordinator = std::make_unique<Coordinator>(
            *store,
            [this](const Uuid& groupID, const Uuid& resultID) -> std::optional<PaletteRetainedOutput> {
                // Resolves against the last group placed in current. Clearing resolvable imitates
                // a result that has disappeared while its group and ids stay the same.
                if (!resolvable || groupID != current.id) {
                    return std::nullopt;
                }
                for (const PaletteRetainedOutput& candidate : current.completeOutputs()) {
                    if (candidate.id == resultID) {
                        return candidate;
                    }
                }
                return std::nullopt;
            },
            [this](const Uuid& groupID, const Uuid& resultID) {
                copies.emplace_back(groupID, resultID);
                return copyOutcome;
            },
            [this](const Uuid& groupID, const Uuid& resultID) { opens.emplace_back(groupID, resultID); },
            [this](PromptReadyNotificationTransport::PresentationOptionsFunction rule) {
                auto made = std::make_unique<FakeTransport>();
                made->presentationOptions = std::move(rule);
                // Taken before ownership leaves with the return. The raw pointer is good for as
                // long as the coordinator keeps its transport, and makeCoordinator() points it at
                // the new one.
                transport = made.get();
                return made;
            });
    }

    // Ends the group as the job coordinator would report it, and lets any
    // scheduling run to its end.
    std::shared_ptr<Coordinator::SchedulingTask> finish(const ImprovementJobGroup& group, bool visible = false)
    {
        // Must come before notifyIfNeeded: the lookup lambda compares ids with current, and a
        // group that is not current would look like one whose result is gone.
        current = group;
        auto task = coordinator->notifyIfNeeded(group, visible);
        // A null task means nothing was started. With the authorization held the task cannot end
        // until the test releases it, so waiting here would just fail; the caller gets the
        // unfinished task instead.
        if (task && !transport->holdAuthorization) {
            EXPECT_TRUE(test::runEventLoopUntil([&] { return task->isFinished(); }));
        }
        return task;
    }

    // Runs the coroutine to its end, so what follows sees the finished change. Do not switch on
    // while holdAuthorization is set: the query made as part of switching on would wait too.
    void setEnabled(bool enabled)
    {
        QCoro::Task<> change = coordinator->setEnabled(enabled);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return change.isReady(); }));
    }

    // Members are destroyed in reverse order, so the coordinator goes before the store it refers
    // to, the store before its scheduler, the scheduler before its clock, and the folder last.
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<Coordinator> coordinator;
    // Not owned here; it is set by the factory lambda whenever a coordinator is built.
    FakeTransport* transport = nullptr;
    ImprovementJobGroup current;
    bool resolvable = true;
    ClipboardBroker::Outcome copyOutcome = ClipboardBroker::Outcome::Written;
    std::vector<std::pair<Uuid, Uuid>> copies;
    std::vector<std::pair<Uuid, Uuid>> opens;
};

TEST_F(PromptReadyNotificationCoordinatorTest, AnnouncesAFinishedGroupOnceWithTheContractsIdentifiers)
{
    // The double space is deliberate: words are separated by runs of whitespace, so the body must
    // say 3 words, not 4.
    const PaletteRetainedOutput result = output(QStringLiteral("one two  three"), QStringLiteral("sonnet"));
    ImprovementJobGroup group = finishedGroup({result});
    group.clipboardWritten = true;
    group.automaticCopyResultID = result.id;

    ASSERT_NE(finish(group), nullptr);
    ASSERT_EQ(transport->scheduled.size(), 1u);
    const PromptReadyNotificationRequest& request = transport->scheduled.front();
    EXPECT_EQ(request.identifier, QStringLiteral("PROMPT_READY.") + group.id.upperText());
    EXPECT_EQ(request.title, QStringLiteral("Improved prompt ready"));
    EXPECT_EQ(request.body, QStringLiteral("Copied at completion \u00B7 Reported: sonnet \u00B7 3 words"));
    EXPECT_EQ(request.categoryIdentifier, QStringLiteral("PROMPT_READY"));
    EXPECT_EQ(request.threadIdentifier, group.id.upperText());
    EXPECT_EQ(request.userInfo.value(QStringLiteral("groupID")), group.id.upperText());
    EXPECT_EQ(request.userInfo.value(QStringLiteral("resultID")), result.id.upperText());
    EXPECT_TRUE(request.carriesSound);
    // The ids must also survive the way back, from the built request to the pair that identifies
    // the group and its result.
    EXPECT_EQ(PromptReadyNotificationIdentity::of(request),
              (PromptReadyNotificationIdentity{group.id, result.id}));
    EXPECT_EQ(coordinator->issue(), std::nullopt);

    // Every later change of the same group, a rerun included, is not announced again.
    group.attempts.append(finishedGroup({output(QStringLiteral("again"))}).attempts.front());
    // The added attempt holds a usable result, yet a null task is expected, because the group's id
    // has already been dealt with.
    EXPECT_EQ(finish(group), nullptr);
    EXPECT_EQ(transport->scheduled.size(), 1u);
}

TEST_F(PromptReadyNotificationCoordinatorTest, ChoosesTheAnnouncedResultAndItsCopyStatus)
{
    struct Case {
        const char* name;
        bool clipboardWritten;
        std::optional<int> automaticCopy;  // index into the outputs
        std::optional<int> selected;
        int announced;
        QString copyStatus;
    };
    // The outputs are 0 (truncated, not keepable), 1 and 2. An automatic-copy id takes precedence
    // over the selection even when it cannot be used: with copy 0 and selection 2 the announced
    // result is 1, the first keepable one, not 2. The status text says "Copied" when the copied
    // result is itself the announced one; a written clipboard without that match gives
    // "unavailable".
    const Case cases[] = {
        {"automatic copy wins over the selection", true, 1, 2, 1, QStringLiteral("Copied at completion")},
        {"selection without automatic copy", false, std::nullopt, 2, 2, QStringLiteral("Not copied automatically")},
        {"written but no automatic-copy id", true, std::nullopt, 2, 2,
         QStringLiteral("Automatic copy status unavailable")},
        {"copied result not keepable: first keepable", true, 0, 2, 1,
         QStringLiteral("Automatic copy status unavailable")},
        {"neither id: first keepable", false, std::nullopt, std::nullopt, 1,
         QStringLiteral("Not copied automatically")},
        {"named result not keepable: first keepable", false, std::nullopt, 0, 1,
         QStringLiteral("Not copied automatically")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaletteRetainedOutput truncated = output(QStringLiteral("cut"));
        // Being first in the list, this output shows that the fallback skips results that cannot
        // be kept instead of taking index 0.
        truncated.truncated = true;
        const QList<PaletteRetainedOutput> outputs{truncated, output(QStringLiteral("a")), output(QStringLiteral("b"))};
        ImprovementJobGroup group = finishedGroup(outputs);
        group.clipboardWritten = c.clipboardWritten;
        if (c.automaticCopy) {
            group.automaticCopyResultID = outputs[*c.automaticCopy].id;
        }
        if (c.selected) {
            group.selectedResultID = outputs[*c.selected].id;
        }
        // The cases share one transport, so the record is emptied each time. The groups have fresh
        // ids and therefore count as new.
        transport->scheduled.clear();
        finish(group);
        ASSERT_EQ(transport->scheduled.size(), 1u);
        const auto& request = transport->scheduled.front();
        EXPECT_EQ(request.userInfo.value(QStringLiteral("resultID")), outputs[c.announced].id.upperText());
        // The separator is part of the prefix, so the status has to match as a whole segment and
        // not just as the start of a longer text.
        EXPECT_TRUE(request.body.startsWith(c.copyStatus + QStringLiteral(" \u00B7 "))) << request.body.toStdString();
    }
}

TEST_F(PromptReadyNotificationCoordinatorTest, AttributionFallsBackPastUnsafeModelNames)
{
    struct Case {
        std::optional<QString> reported;
        std::optional<QString> requested;
        QString text;
        QString body;
    };
    // Pins that 257 characters are too many; no case here fixes the longest name that is accepted.
    const QString longModel(257, u'm');
    // A name is used unchanged or not at all. " opus " keeps its outer spaces, which gives two
    // spaces on either side in the body, while blank names, names with a tab or line break and
    // overlong ones are passed over. The order is reported, then requested, then "Model not
    // reported". The count has no singular form, hence "1 words".
    const Case cases[] = {
        {QStringLiteral(" opus "), QStringLiteral("sonnet"), QStringLiteral("word"),
         QStringLiteral("Not copied automatically \u00B7 Reported:  opus  \u00B7 1 words")},
        {longModel, QStringLiteral("sonnet"), QStringLiteral("a b"),
         QStringLiteral("Not copied automatically \u00B7 Requested: sonnet \u00B7 2 words")},
        {QStringLiteral("op\tus"), QStringLiteral("sonnet"), QStringLiteral("a"),
         QStringLiteral("Not copied automatically \u00B7 Requested: sonnet \u00B7 1 words")},
        {QStringLiteral("  "), QStringLiteral("x\ny"), QStringLiteral("a"),
         QStringLiteral("Not copied automatically \u00B7 Model not reported \u00B7 1 words")},
        {std::nullopt, std::nullopt, QStringLiteral("a"),
         QStringLiteral("Not copied automatically \u00B7 Model not reported \u00B7 1 words")},
    };
    for (const Case& c : cases) {
        transport->scheduled.clear();
        finish(finishedGroup({output(c.text, c.reported, c.requested)}));
        ASSERT_EQ(transport->scheduled.size(), 1u);
        EXPECT_EQ(transport->scheduled.front().body, c.body);
    }
}

TEST_F(PromptReadyNotificationCoordinatorTest, GroupsThatAreNotAnnounced)
{
    // Still running.
    ImprovementJobGroup running = finishedGroup({output(QStringLiteral("a"))});
    // The first attempt already has a usable result, but one queued attempt is enough to keep the
    // group from counting as ended.
    running.attempts.append(ImprovementJobAttempt{Uuid::generate(), {}, ImprovementAttemptPhase::queued()});
    EXPECT_EQ(finish(running), nullptr);

    // Ends while the palette is visible: remembered, never announced later.
    const ImprovementJobGroup seen = finishedGroup({output(QStringLiteral("a"))});
    // Returns null like the next call, but for another reason: here the palette is visible, there
    // the group is already remembered.
    EXPECT_EQ(finish(seen, true), nullptr);
    EXPECT_EQ(finish(seen, false), nullptr);

    // Ends with the switch off: turning it on later does not announce it.
    setEnabled(false);
    const ImprovementJobGroup quiet = finishedGroup({output(QStringLiteral("a"))});
    EXPECT_EQ(finish(quiet), nullptr);
    setEnabled(true);
    EXPECT_EQ(finish(quiet), nullptr);
    EXPECT_TRUE(transport->scheduled.empty());

    // Every attempt failed or was cancelled: not remembered, so a rerun that
    // produces a keepable result is announced.
    ImprovementJobGroup rerun = finishedGroup({});
    rerun.attempts.append(
        ImprovementJobAttempt{Uuid::generate(), {}, ImprovementAttemptPhase::failed(QStringLiteral("x"))});
    // Cancelled and plainly failed endings are tried in turn on the same group. If either were
    // remembered, the announcement expected at the end would not happen.
    rerun.cancellationRequested = true;
    EXPECT_EQ(finish(rerun), nullptr);
    rerun.cancellationRequested = false;
    EXPECT_EQ(finish(rerun), nullptr);
    const PaletteRetainedOutput later = output(QStringLiteral("fine"));
    // The failed attempt stays in the list ahead of the new one, so the announced id also shows
    // that attempts without a result are skipped.
    rerun.attempts.append(finishedGroup({later}).attempts.front());
    EXPECT_NE(finish(rerun), nullptr);
    ASSERT_EQ(transport->scheduled.size(), 1u);
    EXPECT_EQ(transport->scheduled.front().userInfo.value(QStringLiteral("resultID")), later.id.upperText());
}

TEST_F(PromptReadyNotificationCoordinatorTest, PaletteShowingWhileSchedulingCancelsAndWithdraws)
{
    transport->holdAuthorization = true;
    const ImprovementJobGroup group = finishedGroup({output(QStringLiteral("a"))});
    const auto task = finish(group);
    // The authorization call has to be parked before the palette appears; otherwise this would
    // test a task that had not yet reached the transport.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return transport->heldAuthorization.has_value(); }));

    // Cancellation and withdrawal are expected within this call, as the event loop does not run
    // before the checks. The identifier is withdrawn although nothing had been scheduled yet.
    coordinator->notifyIfNeeded(group, true);
    EXPECT_TRUE(task->isCancelled());
    ASSERT_EQ(transport->removals.size(), 1u);
    EXPECT_EQ(transport->removals.front(), QStringList{PromptReadyNotificationContract::identifier(group.id)});

    // The coroutine now resumes with a favourable answer. It still has to notice the cancellation
    // and end without calling schedule().
    transport->releaseAuthorization();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return task->isFinished(); }));
    EXPECT_TRUE(transport->scheduled.empty());
}

TEST_F(PromptReadyNotificationCoordinatorTest, ResultThatStopsResolvingAfterSchedulingIsWithdrawn)
{
    transport->holdAuthorization = true;
    const ImprovementJobGroup group = finishedGroup({output(QStringLiteral("a"))});
    const auto task = finish(group);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return transport->heldAuthorization.has_value(); }));
    // Changed while the coroutine waits, so the result must be looked up after the authorization
    // arrives. A vanished result is dropped quietly: nothing is scheduled and no issue is raised.
    resolvable = false;
    transport->releaseAuthorization();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return task->isFinished(); }));
    EXPECT_TRUE(transport->scheduled.empty());
    EXPECT_EQ(coordinator->issue(), std::nullopt);
}

TEST_F(PromptReadyNotificationCoordinatorTest, DeliveryStatesAsTheDesktopReportsThem)
{
    struct Case {
        const char* name;
        Authorization authorization;
        bool scheduleFails;
        bool delivered;
        bool sound;
        std::optional<QString> issue;
    };
    // "delivered" means that the request reached schedule(). That is why the refused case has it
    // set, with sound, and still expects an issue, while the case without a server stops before
    // schedule().
    const Case cases[] = {
        {"server with sounds", kAvailable, false, true, true, std::nullopt},
        {"server without sounds", kAvailableWithoutSound, false, true, false, std::nullopt},
        {"no bus or no server", kUnavailable, false, false, false, kUnavailableWhenDue},
        {"server refuses the notification", kAvailable, true, true, true,
         QStringLiteral("The completion notification could not be scheduled. Open Scrivlet from the system tray "
                        "to view the result.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport->answer = c.authorization;
        // Back to success first, since the same transport serves all the cases and an error would
        // otherwise carry over.
        transport->scheduling = {};
        if (c.scheduleFails) {
            transport->scheduling = std::unexpected(PromptReadyNotificationError{QStringLiteral("e"), {}});
        }
        transport->scheduled.clear();
        finish(finishedGroup({output(QStringLiteral("a"))}));
        ASSERT_EQ(transport->scheduled.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(transport->scheduled.front().carriesSound, c.sound);
        }
        EXPECT_EQ(coordinator->issue(), c.issue);
    }
}

TEST_F(PromptReadyNotificationCoordinatorTest, SoundSwitchOffMeansNoSound)
{
    AppSettings settings = store->settings();
    // An unset preference counts as off, even though the transport offers sound. The coordinator
    // already exists at this point, so it must pick up the changed setting.
    settings.promptReadySoundEnabled = std::nullopt;
    store->setSettings(settings);
    finish(finishedGroup({output(QStringLiteral("a"))}));
    ASSERT_EQ(transport->scheduled.size(), 1u);
    EXPECT_FALSE(transport->scheduled.front().carriesSound);
}

TEST_F(PromptReadyNotificationCoordinatorTest, SixtyFifthRememberedGroupEvictsTheFirst)
{
    // With the switch off, groups are remembered without being scheduled, so the removals recorded
    // below come from eviction alone.
    setEnabled(false);
    // Discards whatever switching off may have recorded, so that the counts start from zero.
    transport->removals.clear();
    const ImprovementJobGroup first = finishedGroup({output(QStringLiteral("a"))});
    finish(first);
    // Starts at 1 because the first group already takes a place: with a limit of 64 this adds 63
    // more and fills the memory exactly.
    for (int i = 1; i < Coordinator::kRememberedGroupLimit; ++i) {
        finish(finishedGroup({output(QStringLiteral("a"))}));
    }
    EXPECT_TRUE(transport->removals.empty()) << "the 64th evicts nothing";
    // One over the limit. The oldest group is dropped, and its identifier is withdrawn although
    // that group was never scheduled.
    finish(finishedGroup({output(QStringLiteral("a"))}));
    ASSERT_EQ(transport->removals.size(), 1u);
    EXPECT_EQ(transport->removals.front(), QStringList{PromptReadyNotificationContract::identifier(first.id)});

    // Forgotten, the first group is a new one again.
    setEnabled(true);
    EXPECT_NE(finish(first), nullptr);
}

TEST_F(PromptReadyNotificationCoordinatorTest, SwitchingOnAsksPermission)
{
    struct Case {
        const char* name;
        std::expected<bool, PromptReadyNotificationError> permission;
        Authorization authorization;
        std::optional<QString> issue;
    };
    const QString refused = QStringLiteral(
        "Notifications are unavailable: no desktop notification service is running. Results remain available from "
        "the system tray.");
    // Permission alone is not enough: the third case is granted but has alerts off, and ends with
    // the same message as no server. A failed request has its own message, whatever the
    // authorization says.
    const Case cases[] = {
        {"granted and deliverable", true, kAvailable, std::nullopt},
        {"no server", false, kUnavailable, refused},
        {"granted but alerts off", true, Authorization{Authorization::Status::Authorized, false, true}, refused},
        {"request failed", std::unexpected(PromptReadyNotificationError{QStringLiteral("org.x.Failed"), {}}),
         kAvailable,
         QStringLiteral("Notification permission could not be requested. Try again in Settings; results remain "
                        "available from the system tray.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new coordinator per case starts with the switch off, no issue and a request count of
        // zero, so the count of 1 below belongs to this case.
        makeCoordinator(false, false);
        transport->permission = c.permission;
        transport->answer = c.authorization;
        setEnabled(true);
        // The user's choice is stored even when permission is refused or the request fails; the
        // problem is reported through issue() and does not undo the switch.
        EXPECT_EQ(store->settings().promptReadyNotificationsEnabled, true);
        EXPECT_EQ(transport->authorizationRequests, 1);
        EXPECT_EQ(coordinator->issue(), c.issue);
    }
    // Turning the switch off clears any issue and asks nothing.
    setEnabled(false);
    // The last case left the failed-request message behind, so the empty issue below shows that
    // switching off really cleared one.
    EXPECT_EQ(store->settings().promptReadyNotificationsEnabled, false);
    EXPECT_EQ(coordinator->issue(), std::nullopt);
}

TEST_F(PromptReadyNotificationCoordinatorTest, SwitchingAgainVoidsSchedulingInFlight)
{
    transport->holdAuthorization = true;
    const auto task = finish(finishedGroup({output(QStringLiteral("a"))}));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return transport->heldAuthorization.has_value(); }));
    // Lets the query made by setEnabled answer at once. The first call is already past this flag
    // and stays parked on its gate.
    transport->holdAuthorization = false;
    // The switch was on already. Setting it to the same value still has to void the scheduling
    // that began before it.
    setEnabled(true);
    transport->releaseAuthorization();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return task->isFinished(); }));
    EXPECT_TRUE(transport->scheduled.empty());
}

TEST_F(PromptReadyNotificationCoordinatorTest, SwitchingOffWithProtectedSettingsStillWithdraws)
{
    // SetUp has already written good settings to this path; the rebuild overwrites them with the
    // damaged text.
    makeCoordinator(true);
    ASSERT_TRUE(store->isWriteProtected());
    // Notifications are off while the document is protected; the group is
    // still remembered when it ends.
    const ImprovementJobGroup group = finishedGroup({output(QStringLiteral("a"))});
    finish(group);
    setEnabled(false);
    // The group was never scheduled, but being remembered is enough for its identifier to be
    // withdrawn, even though the new setting cannot be saved.
    ASSERT_EQ(transport->removals.size(), 1u);
    EXPECT_EQ(transport->removals.front(), QStringList{PromptReadyNotificationContract::identifier(group.id)});
    // Still unset rather than false: the protected document refused the change, which is what the
    // issue below reports.
    EXPECT_EQ(store->settings().promptReadyNotificationsEnabled, std::nullopt);
    EXPECT_EQ(coordinator->issue(),
              QStringLiteral("Notification preferences could not be changed. Repair Settings and try again; results "
                             "remain available from the system tray."));
}

TEST_F(PromptReadyNotificationCoordinatorTest, ActionsCopyOrOpenTheResult)
{
    const PaletteRetainedOutput result = output(QStringLiteral("a"));
    const ImprovementJobGroup group = finishedGroup({result});
    finish(group);
    // Calls the installed handler directly, as a transport would. The checks follow without
    // running the event loop, so actions must take effect within the call.
    const auto act = [&](const char* action, std::optional<Uuid> groupID, std::optional<Uuid> resultID) {
        transport->handler(QString::fromLatin1(action), groupID, resultID);
    };

    act("COPY", group.id, result.id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front(), std::make_pair(group.id, result.id));
    EXPECT_EQ(coordinator->issue(), std::nullopt);

    // An outcome other than Written stands for a failed copy here, and the following OPEN must
    // clear the message it leaves.
    copyOutcome = ClipboardBroker::Outcome::ClipboardChanged;
    act("COPY", group.id, result.id);
    EXPECT_EQ(coordinator->issue(),
              QStringLiteral("The result could not be copied. Open it from the system tray and try Copy again."));

    act("OPEN", group.id, result.id);
    EXPECT_EQ(coordinator->issue(), std::nullopt);
    // Does the same as OPEN, hence two entries in opens.
    act("default", group.id, result.id);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens.back(), std::make_pair(group.id, result.id));

    act("SNOOZE", group.id, result.id);
    // A known action without a result id is reported as a result that is gone, whereas the unknown
    // SNOOZE before it is ignored.
    act("COPY", group.id, std::nullopt);
    EXPECT_EQ(coordinator->issue(), kResultGone);
    act("SNOOZE", std::nullopt, std::nullopt);
    EXPECT_EQ(coordinator->issue(), kResultGone) << "an unknown action changes nothing";

    // Actions work whatever the switch says, but not once shut down.
    setEnabled(false);
    act("OPEN", group.id, result.id);
    // The third entry comes from the OPEN made with notifications switched off; after shutdown the
    // count has to stay at 3.
    EXPECT_EQ(opens.size(), 3u);
    coordinator->shutdown();
    act("OPEN", group.id, result.id);
    EXPECT_EQ(opens.size(), 3u);
}

TEST_F(PromptReadyNotificationCoordinatorTest, InvalidatedGroupIsWithdrawnAndItsActionsRefused)
{
    const PaletteRetainedOutput result = output(QStringLiteral("a"));
    const ImprovementJobGroup group = finishedGroup({result});
    finish(group);
    coordinator->invalidate(group.id);
    ASSERT_EQ(transport->removals.size(), 1u);
    EXPECT_EQ(transport->removals.front(), QStringList{PromptReadyNotificationContract::identifier(group.id)});

    // The fixture's lookup still knows this group and result, so the refusal must come from the
    // coordinator's own record of the invalidation.
    transport->handler(QStringLiteral("COPY"), group.id, result.id);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(coordinator->issue(), kResultGone);

    // Withdrawal still works after shutdown.
    coordinator->shutdown();
    const Uuid other = Uuid::generate();
    // This id was never announced, and the coordinator is shut down, yet the withdrawal is still
    // passed on to the transport.
    coordinator->invalidate(other);
    EXPECT_EQ(transport->removals.back(), QStringList{PromptReadyNotificationContract::identifier(other)});
}

TEST_F(PromptReadyNotificationCoordinatorTest, ShutdownCancelsSchedulingAndStopsEverything)
{
    transport->holdAuthorization = true;
    const ImprovementJobGroup group = finishedGroup({output(QStringLiteral("a"))});
    const auto task = finish(group);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return transport->heldAuthorization.has_value(); }));
    // Cancels the parked task and withdraws its identifier at once; releasing the gate afterwards
    // must not lead to a schedule() call.
    coordinator->shutdown();
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(transport->removals.back(), QStringList{PromptReadyNotificationContract::identifier(group.id)});
    transport->releaseAuthorization();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return task->isFinished(); }));
    EXPECT_TRUE(transport->scheduled.empty());
    EXPECT_EQ(coordinator->notifyIfNeeded(finishedGroup({output(QStringLiteral("b"))}), false), nullptr);
}

TEST_F(PromptReadyNotificationCoordinatorTest, ForegroundRuleShowsOnlyAnEligibleResult)
{
    const PaletteRetainedOutput result = output(QStringLiteral("a"));
    // Set directly, without announcing the group: the rule depends on whether the result resolves,
    // not on an earlier notification.
    current = finishedGroup({result});
    const auto rule = transport->presentationOptions;
    // The third argument passes through to the third option, so it alone changes between these two
    // calls.
    EXPECT_EQ(rule(current.id, result.id, true), (PromptReadyPresentationOptions{true, true, true}));
    EXPECT_EQ(rule(current.id, result.id, false), (PromptReadyPresentationOptions{true, true, false}));
    EXPECT_TRUE(rule(current.id, Uuid::generate(), true).isEmpty());
    // Calls the coordinator directly because finish() would replace current, and the rule would
    // then come back empty for the wrong reason. The group passed has no attempts, so its visible
    // flag must be noted even when there is nothing to announce.
    coordinator->notifyIfNeeded(finishedGroup({}), true);
    EXPECT_TRUE(rule(current.id, result.id, true).isEmpty()) << "palette visible";
}

TEST(PromptReadyNotificationIdentityTest, ReadsTheGroupAndResultBack)
{
    const Uuid group = Uuid::generate();
    const Uuid result = Uuid::generate();
    // A missing text leaves its key out of userInfo, which keeps "absent" apart from "present but
    // unreadable".
    const auto request = [&](QString identifier, std::optional<QString> groupText, std::optional<QString> resultText) {
        PromptReadyNotificationRequest made;
        made.identifier = std::move(identifier);
        if (groupText) {
            made.userInfo.insert(QStringLiteral("groupID"), *groupText);
        }
        if (resultText) {
            made.userInfo.insert(QStringLiteral("resultID"), *resultText);
        }
        return PromptReadyNotificationIdentity::of(made);
    };
    const QString identifier = PromptReadyNotificationContract::identifier(group);
    const PromptReadyNotificationIdentity none;
    const PromptReadyNotificationIdentity both{group, result};
    EXPECT_EQ(request(identifier, group.upperText(), result.upperText()), both);
    // The ids in userInfo are read in either letter case, unlike the one in the identifier, which
    // is checked further down.
    EXPECT_EQ(request(identifier, group.lowerText(), result.lowerText()), both);
    // An unreadable result costs only the result; the group is still known. A missing or
    // unreadable group, as in the next two checks, voids the whole identity.
    EXPECT_EQ(request(identifier, group.upperText(), QStringLiteral("nope")),
              (PromptReadyNotificationIdentity{group, std::nullopt}));
    EXPECT_EQ(request(identifier, std::nullopt, result.upperText()), none);
    EXPECT_EQ(request(identifier, QStringLiteral("nope"), result.upperText()), none);
    // The identifier has to match the group's own exactly, so lower-case digits are refused
    // although they spell the same id.
    const QString lowerCase = QStringLiteral("PROMPT_READY.") + group.lowerText();
    EXPECT_EQ(request(lowerCase, group.upperText(), result.upperText()), none);
    // Well formed, but made from another id. An identifier that disagrees with the group in
    // userInfo yields no identity at all.
    const QString otherGroup = PromptReadyNotificationContract::identifier(result);
    EXPECT_EQ(request(otherGroup, group.upperText(), result.upperText()), none);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
