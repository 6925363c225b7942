/*
 * Exercises WorkspaceState as a whole: its defaults, what it restores from a saved session, and
 * how it cancels work and terminates. The restoring and terminating tests put encoded bytes in a
 * fake folder, open the stores over it, build the state, and compare its boards, session and
 * generation with what they expect. That order matters because the state restores while it is
 * being built. Where a test needs work in progress, WorkspaceStateTesting plants the session,
 * requests and boards directly. The fixture's driver never answers, so such work ends only when
 * the state itself ends it.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/WorkspaceStateTesting.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/ImproveState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include "database/SQLiteDatabase.h"
#include "models/session/PromptSessionEnvelope.h"
#include "services/providers/ProviderRegistry.h"
#include "services/providers/ProviderRunner.h"
#include "services/editing/LocalPromptEditorController.h"
#include "services/workspace/session/SessionState.h"
#include "stores/DocumentStoreTesting.h"
#include "stores/LocalPromptDraftStore.h"
#include "stores/RecipeStore.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Operation = StorageIssue::Operation;
using Reason = StorageIssue::Reason;
using test::FakeDocumentFolder;

// Both paths are keys in the fake folder, not files on disk. Its call log names a file by the last
// part alone, as in "write current-session.json", so renaming a file here means changing the
// counted strings too.
const QString kSessionPath = QStringLiteral("/data/current-session.json");
const QString kDraftPath = QStringLiteral("/data/local-prompt-draft.json");

// Gives repeatable moments: at(3) is 800000003 seconds and equals any other at(3). The fixture's
// clock starts at at(100), later than the times the helpers write into sessions, so a stamp made
// by the state can be told from a saved one.
Date at(double seconds)
{
    return Date(800'000'000.0 + seconds);
}

// A session with one submission of `action` answered by `statuses`, in order.
PromptSession sessionWith(SessionAction action, const std::vector<SessionResultStatus>& statuses,
                          const QString& output = QStringLiteral("output"), const char* task = "debugging")
{
    PromptSession session = *PromptSession::create(QStringLiteral("Fix the crash"), SessionProvenance::typed(),
                                                   Uuid::generate(), at(0));
    const SessionSubmission submission =
        *session.addSubmission(action, std::nullopt, QString::fromLatin1(task), Uuid::generate(), at(1));
    int index = 0;
    for (const SessionResultStatus status : statuses) {
        SessionResult result;
        result.requestID = Uuid::generate();
        result.submissionID = submission.id;
        // Providers alternate by position, so three statuses give claude, codex, claude. The
        // restore cases rely on this: a third result repeats the first one's provider, and a
        // single result belongs to claude.
        result.provider = SessionProviderSnapshot{index % 2 == 0 ? QStringLiteral("claude") : QStringLiteral("codex"),
                                                  QStringLiteral("Tool")};
        result.createdAt = at(2);
        result.status = status;
        // Only a running result lacks output and an end time. Failed and interrupted ones get
        // both, which lets a test check that the text of an unfinished Run is still shown after a
        // restore.
        if (status != SessionResultStatus::Running) {
            result.setOutput(output);
            result.completedAt = at(3);
            result.durationMs = 1500;
        }
        // The session can refuse a result. A refusal is reported here, but the helper still
        // returns, so the test goes on with a session that lacks it.
        EXPECT_TRUE(session.addResult(result));
        ++index;
    }
    return session;
}

// Adds a submission of `action` answered by one result of `status`; returns the result's request id.
Uuid addAnswered(PromptSession& session, SessionAction action, SessionResultStatus status, Date when)
{
    // No task is given, unlike in sessionWith, so a task kind found after restoring such a session
    // cannot have come from its submissions.
    const SessionSubmission submission = *session.addSubmission(action, std::nullopt, std::nullopt, Uuid::generate(), when);
    SessionResult result;
    result.requestID = Uuid::generate();
    result.submissionID = submission.id;
    result.createdAt = when;
    result.status = status;
    if (status != SessionResultStatus::Running) {
        // The output is the submission's own identifier, so a test can tell from the text on a
        // board which submission was restored.
        result.setOutput(submission.id.upperText());
        result.completedAt = when;
        result.durationMs = 700;
    }
    EXPECT_TRUE(session.addResult(result));
    return result.requestID;
}

// Encodes a session the way the store expects to find it. Putting the bytes in the folder before
// openStores() stands for an earlier launch, and the state then starts from the given generation.
QByteArray envelope(const PromptSession& session, std::uint64_t generation)
{
    return PromptSessionEnvelope(session, generation).boundedData()->data;
}

// Owns everything a WorkspaceState is built on and records what the state sends out. The settings
// and verdict stores and the clipboard broker exist from the start. The session and draft stores
// are opened later, so that a test can first put files in the folder or make it fail.
class WorkspaceStateTest : public ::testing::Test {
protected:
    WorkspaceStateTest()
    {
        settings = std::make_unique<SettingsStore>(home.filePath(QStringLiteral("settings.json")),
                                                   SettingsStore::FileOperations::live(), 500ms, &scheduler);
        auto database = SQLiteDatabase::open(QStringLiteral(":memory:"));
        verdicts = std::make_unique<VerdictStore>(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt,
                                                  clock);
        auto pasteboardMade = std::make_unique<test::FakePasteboard>();
        // The broker takes ownership of the pasteboard, so this raw pointer is the only way left
        // to inspect it, and it may be used only while the broker lives.
        pasteboard = pasteboardMade.get();
        broker = std::make_unique<ClipboardBroker>(std::move(pasteboardMade), std::make_unique<test::FakeMaterializer>(),
                                                   std::make_unique<ClipboardScheduler>(scheduler), clock);
    }

    ~WorkspaceStateTest() override
    {
        // The state keeps pointers to both stores, so it has to go before them. Events posted
        // during the teardown are delivered last, while the folder and the scheduler still exist.
        state.reset();
        sessionStore.reset();
        draftStore.reset();
        test::drainPostedEvents();
    }

    // Replaces both stores with new ones over the same folder. A state built on the earlier stores
    // must be reset first, because it would be left with pointers to destroyed objects.
    void openStores()
    {
        sessionStore = std::make_unique<PromptSessionStore>(kSessionPath, folder.operations<SessionFileOperations>(),
                                                            StorageHealth::Mode::Persistent, &scheduler,
                                                            std::function<void(std::function<void()>)>(), &clock);
        draftStore = std::make_unique<LocalPromptDraftStore>(kDraftPath, folder.operations<DraftFileOperations>(),
                                                             StorageHealth::Mode::Persistent, &scheduler);
    }

    // The state over the test's stores, a recording driver and executor, and
    // no clipboard broker.
    WorkspaceState& build(WorkspaceStateOptions options = {})
    {
        // Stores that are already open are kept, so a test that calls build() again without
        // openStores() goes on with the same ones.
        if (!sessionStore) {
            openStores();
        }
        if (!options.sessionStore) {
            options.sessionStore = sessionStore.get();
        }
        if (!options.localPromptDraftStore) {
            options.localPromptDraftStore = draftStore.get();
        }
        // Whatever the caller has set is left alone. The default driver ignores starts and notes
        // cancellations, so a request stays registered until the state drops it, and `cancelled`
        // shows which ones were dropped and in what order.
        if (!options.workspaceDriver) {
            options.workspaceDriver = WorkspaceRequestDriver{
                .start = [](const WorkspaceOperation&, WorkspaceRequestDriver::EventSink) {},
                .cancel = [this](const Uuid& requestID) { cancelled.push_back(requestID); },
            };
        }
        if (!options.workspaceEffects) {
            options.workspaceEffects = [this](const WorkspaceEffect& effect) { effects.push_back(effect); };
        }
        // The clock is not open to choice: a caller's own would be overwritten, since the stores
        // and the expected times use this one.
        options.clock = &clock;
        // The new state is complete before the assignment destroys the previous one, so without a
        // reset first two states share the stores for a moment. The tests that reopen the stores
        // reset the state themselves.
        state = std::make_unique<WorkspaceState>(registry, runner, *verdicts, *settings, toasts(), std::move(options));
        return *state;
    }

    WorkspaceToasts toasts()
    {
        return WorkspaceToasts{[this](const QString& message, WorkspaceToasts::Kind, double) { toastsShown << message; }};
    }

    // Edits a copy and stores it whole, so fields that `change` does not touch keep their values.
    void setSettings(const std::function<void(AppSettings&)>& change)
    {
        AppSettings value = settings->settings();
        change(value);
        settings->setSettings(value);
    }

    // Decodes what is in the folder, not what the store holds in memory, so a save still waiting
    // on the scheduler does not show up. The result is empty both when the file is missing and
    // when it cannot be decoded.
    std::optional<PromptSessionEnvelope> storedSession() const
    {
        const auto bytes = folder.file(kSessionPath);
        if (!bytes) {
            return std::nullopt;
        }
        const auto decoded = PromptSessionEnvelope::decode(*bytes);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }

    // The clock comes first because the scheduler is built from it, and both are handed to the
    // stores and the broker. Members are destroyed in reverse order, so the two outlive everything
    // that uses them.
    test::FakeClock clock{at(100)};
    test::ManualScheduler scheduler{clock};
    QTemporaryDir home;
    FakeDocumentFolder folder;
    std::unique_ptr<SettingsStore> settings;
    ProviderRegistry registry{QStringList(), [](const QStringList&) {}, [] { return QString(); }};
    ProviderRunner runner;
    std::unique_ptr<VerdictStore> verdicts;
    test::FakePasteboard* pasteboard = nullptr;
    std::unique_ptr<ClipboardBroker> broker;
    std::unique_ptr<PromptSessionStore> sessionStore;
    std::unique_ptr<LocalPromptDraftStore> draftStore;
    std::unique_ptr<WorkspaceState> state;
    // These recordings belong to the test, not to one state, and build() does not empty them. A
    // test that builds several states has to clear them before it counts.
    std::vector<Uuid> cancelled;
    std::vector<WorkspaceEffect> effects;
    QStringList toastsShown;
};

TEST_F(WorkspaceStateTest, BuiltWithOnlyTheRequiredCollaboratorsEverythingElseTakesItsDefault)
{
    // With no broker in the options the state falls back to the shared one, so one must be
    // installed beforehand. The inner block ends the state's life before releaseShared(), which
    // keeps it from outliving the broker it points to. The fixture's own `broker` is empty from
    // here on.
    ClipboardBroker::installShared(std::move(broker));
    {
        WorkspaceState built(registry, runner, *verdicts, *settings, toasts());
        EXPECT_EQ(built.clipboardBroker(), &ClipboardBroker::shared());
        EXPECT_EQ(built.sessionStore().storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
        EXPECT_EQ(built.localPromptEditor().store().storageHealth().mode(), StorageHealth::Mode::MemoryOnly);
        EXPECT_EQ(&built.localPromptEditor().recipeStore(), &built.recipeStore());
        EXPECT_FALSE(built.localPromptEditor().session());
        // A state that is given no recipe store still has one, and its health reports an open that
        // failed as unavailable. Callers therefore get a reference and an issue, not a null
        // pointer.
        EXPECT_EQ(built.recipeStore().storageHealth().issue(),
                  std::optional(StorageIssue{Operation::Open, Reason::Unavailable}));
        EXPECT_TRUE(built.requests().workspaceDriver().start && built.requests().workspaceDriver().cancel);
        EXPECT_TRUE(built.requests().workspaceEffects());
        // The first call checks nothing but the callable's answer: the default reader can be
        // invoked and returns no text.
        EXPECT_FALSE(built.clipboardReader()());
        EXPECT_FALSE(built.session());
        EXPECT_EQ(built.prompt(), QString());
        EXPECT_EQ(built.screen(), WorkspaceScreen::Run);

        // The screens start empty, with the Split Tests pair and the Coach baseline.
        EXPECT_EQ(built.run().activeProviderID(), QStringLiteral("claude"));
        // Nothing has been written to the settings, so this is the value used for an absent
        // preference, not one that was read.
        EXPECT_TRUE(built.splitTests().blindTests());
        EXPECT_EQ(built.splitTests().testAID(), QStringLiteral("claude"));
        EXPECT_EQ(built.splitTests().testBID(), QStringLiteral("codex"));
        EXPECT_EQ(built.splitTests().testMode(), SplitTestsState::TestMode::List);
        EXPECT_EQ(built.run().runPhase(), RunPhase::idle());
        EXPECT_EQ(built.improve().improvementPhase(), RunPhase::idle());
        EXPECT_EQ(built.workshop().coachPhase(), CoachPhase::idle());
        EXPECT_EQ(built.workshop().coachBaselineScore(), 30);
        EXPECT_EQ(built.splitTests().testOutcomeA(), ProviderOutcome::idle());
        EXPECT_TRUE(built.taskDefaults().taskDefaults().empty());
        EXPECT_TRUE(built.requests().workspaceRequests().empty());
        EXPECT_FALSE(built.isTerminating());
        EXPECT_FALSE(built.localPrompt().hasActiveLocalPrompt());
    }
    ClipboardBroker::releaseShared();
}

TEST_F(WorkspaceStateTest, TheLocalPromptEditorCopiesThroughTheBrokerElseTheWriter)
{
    struct Case {
        const char* why;
        bool giveBroker;
        bool giveWriter;
        bool pasteboardAccepts;
        bool copied;
        const char* pasteboardText;
        const char* writerText;
    };
    // The last two columns say where the text must end up. The broker is used whenever there is
    // one: in the second case the writer stays untouched, and in the third the refusal is reported
    // as no copy. With neither, copying returns false.
    const std::vector<Case> cases = {
        {"broker", true, false, true, true, "draft", ""},
        {"broker wins over a writer", true, true, true, true, "draft", ""},
        {"a refused write is no copy", true, false, false, false, "", ""},
        {"writer without a broker", false, true, true, true, "", "draft"},
        {"neither", false, false, true, false, "", ""},
    };
    for (const Case& test : cases) {
        // The pasteboard is shared by all cases, so "draft" left by an earlier one would otherwise
        // show up in the cases that expect it to stay empty.
        pasteboard->text.reset();
        pasteboard->acceptsWrites = test.pasteboardAccepts;
        QString written;
        WorkspaceStateOptions options;
        if (test.giveBroker) {
            options.clipboardBroker = broker.get();
        }
        if (test.giveWriter) {
            options.clipboardWriter = [&written](const QString& text) { written = text; };
        }
        WorkspaceState& built = build(std::move(options));
        EXPECT_EQ(built.clipboardBroker() != nullptr, test.giveBroker) << test.why;
        // The editor's own copy action is the state's.
        EXPECT_EQ(built.localPromptEditor().copy()(QStringLiteral("draft")), test.copied) << test.why;
        EXPECT_EQ(pasteboard->text.value_or(QString()), QString::fromLatin1(test.pasteboardText)) << test.why;
        EXPECT_EQ(written, QString::fromLatin1(test.writerText)) << test.why;
    }
}

TEST_F(WorkspaceStateTest, WorkspacePreferencesAreReadFromTheSettingsOnce)
{
    setSettings([](AppSettings& value) {
        // An unknown provider id is kept as it stands, while the task maps keep only exact task
        // names. "Review" with a capital, "poetry" and "x" are dropped, which leaves review with
        // codex and docs with true. The entry for "Review" must not override the one for "review".
        value.workspaceActiveProviderID = QStringLiteral("not-in-catalogue");
        value.workspaceBlindTests = false;
        value.workspaceTaskDefaults = QMap<QString, QString>{{QStringLiteral("review"), QStringLiteral("codex")},
                                                             {QStringLiteral("Review"), QStringLiteral("llm")},
                                                             {QStringLiteral("poetry"), QStringLiteral("gemini")}};
        value.workspaceTaskAutoApply = QMap<QString, bool>{{QStringLiteral("docs"), true}, {QStringLiteral("x"), true}};
    });
    WorkspaceState& built = build();
    EXPECT_EQ(built.run().activeProviderID(), QStringLiteral("not-in-catalogue"));
    EXPECT_FALSE(built.splitTests().blindTests());
    EXPECT_EQ(built.taskDefaults().taskDefaults(), (std::map<TaskKind, QString>{{TaskKind::Review, QStringLiteral("codex")}}));
    EXPECT_EQ(built.taskDefaults().taskAutoApply(), (std::map<TaskKind, bool>{{TaskKind::Docs, true}}));

    // The settings change after the state was built, and the state keeps its earlier value. A
    // running workspace does not follow this preference.
    setSettings([](AppSettings& value) { value.workspaceActiveProviderID = QStringLiteral("gemini"); });
    EXPECT_EQ(built.run().activeProviderID(), QStringLiteral("not-in-catalogue"));
}

TEST_F(WorkspaceStateTest, FieldsNotifyOnlyWhenTheirValueChangesButBlindTestsIsAlwaysWrittenBack)
{
    WorkspaceState& built = build();
    std::vector<WorkspaceState::Field> notified;
    QObject::connect(&built, &WorkspaceState::changed, [&](WorkspaceState::Field field) { notified.push_back(field); });
    built.setScreen(WorkspaceScreen::Run);
    EXPECT_TRUE(notified.empty());
    built.setScreen(WorkspaceScreen::Insights);
    EXPECT_EQ(notified, std::vector{WorkspaceState::Field::Screen});
    EXPECT_EQ(built.screen(), WorkspaceScreen::Insights);

    notified.clear();
    std::vector<SplitTestsState::Field> testsNotified;
    QObject::connect(&built.splitTests(), &SplitTestsState::changed,
                     [&](SplitTestsState::Field field) { testsNotified.push_back(field); });
    // The setting is optional, and this checks that it holds no value at all, not that it is
    // false. The state meanwhile already has true, its default.
    EXPECT_FALSE(settings->settings().workspaceBlindTests);
    built.splitTests().setBlindTests(true);  // the value it already had
    EXPECT_TRUE(testsNotified.empty());
    // Setting the same value sends no notification yet still fills the setting, which goes from
    // absent to true. Returning early on an equal value would leave the preference unsaved.
    EXPECT_EQ(settings->settings().workspaceBlindTests, std::optional(true));
    built.splitTests().setBlindTests(false);
    EXPECT_EQ(testsNotified, std::vector{SplitTestsState::Field::BlindTests});
    // The split tests object has its own signal, and a change there does not reach the
    // workspace's. A view has to connect to the object whose field it shows.
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(settings->settings().workspaceBlindTests, std::optional(false));
}

TEST_F(WorkspaceStateTest, TheSessionAndItsScreensAreRestoredWhenBuilt)
{
    using Status = SessionResultStatus;
    // The two replies differ only in their scores, which lie on either side of the accepted range:
    // 97 is brought down to 90 and 2 is raised to 5.
    const QString coach97 = QStringLiteral(
        R"({"score":97,"suggestions":[{"id":"a","title":"t","addition":"x","why":"w","delta":5}]})");
    const QString coach2 = QStringLiteral(
        R"({"score":2,"suggestions":[{"id":"a","title":"t","addition":"x","why":"w","delta":5}]})");
    struct Case {
        const char* why;
        PromptSession session;
        std::function<void(const WorkspaceState&)> check;
    };
    const std::vector<Case> cases = {
        {"an interrupted Run shows its output as failed", sessionWith(SessionAction::Run, {Status::Interrupted}),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.run().runPhase(), RunPhase::failed(QStringLiteral("Interrupted before completion.")));
             EXPECT_EQ(s.run().runText(), QStringLiteral("output"));
             EXPECT_EQ(s.run().runTask(), TaskKind::Debugging);
             // The only result is at position 0, which sessionWith gives to claude. The phase, the
             // text, the task and the provider are thus all taken from one saved submission.
             EXPECT_EQ(s.run().runProviderID(), QStringLiteral("claude"));
             EXPECT_EQ(s.run().runRouteDescription(), QStringLiteral("restored result"));
         }},
        {"a Run that failed", sessionWith(SessionAction::Run, {Status::Failed}),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.run().runPhase(), RunPhase::failed(QStringLiteral("Previous run did not complete.")));
         }},
        {"a Run left running by a crash is interrupted by the store's load", sessionWith(SessionAction::Run, {Status::Running}),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.run().runPhase(), RunPhase::failed(QStringLiteral("Interrupted before completion.")));
         }},
        {"a split test keeps its first two results", sessionWith(SessionAction::SplitTests, {Status::Completed, Status::Failed, Status::Completed}),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.splitTests().testMode(), SplitTestsState::TestMode::Judging);
             // The results are claude completed, codex failed and claude completed. The first two
             // fill slots A and B in order, and the third is left out, although it is a success
             // and B is not.
             EXPECT_EQ(s.splitTests().testOutcomeA(), ProviderOutcome::done(QStringLiteral("output"), 1500));
             EXPECT_EQ(s.splitTests().testOutcomeB(),
                       ProviderOutcome::failed(QStringLiteral("Previous request did not complete."), false));
             EXPECT_EQ(s.splitTests().testProviderBID(), QStringLiteral("codex"));
         }},
        {"a Compare with the same provider twice shows the later outcome once",
         sessionWith(SessionAction::Compare, {Status::Completed, Status::Completed, Status::Interrupted}),
         [](const WorkspaceState& s) {
             // The results are claude, codex, claude. The selection names each provider once, in
             // order of first appearance, while claude's outcome comes from the third result, so
             // the earlier completed one is replaced by the interrupted one.
             EXPECT_EQ(s.compare().compareSelection(),
                       (QStringList{QStringLiteral("claude"), QStringLiteral("codex")}));
             EXPECT_EQ(s.compare().compareOutcomes().at(QStringLiteral("claude")),
                       ProviderOutcome::failed(QStringLiteral("Interrupted before completion."), false));
         }},
        {"a Coach score above the range restores 90", sessionWith(SessionAction::Coach, {Status::Completed}, coach97),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.workshop().coachBaselineScore(), 90);
             EXPECT_EQ(s.workshop().coachPhase(), CoachPhase::ready());
             EXPECT_EQ(s.workshop().coachSuggestions().size(), 1);
             EXPECT_EQ(s.workshop().workshopBase(), QStringLiteral("Fix the crash"));
         }},
        {"a Coach score below the range restores 5", sessionWith(SessionAction::Coach, {Status::Completed}, coach2),
         [](const WorkspaceState& s) { EXPECT_EQ(s.workshop().coachBaselineScore(), 5); }},
        {"an unreadable Coach reply", sessionWith(SessionAction::Coach, {Status::Completed}, QStringLiteral("no")),
         [](const WorkspaceState& s) {
             EXPECT_EQ(s.workshop().coachPhase(), CoachPhase::failed(QStringLiteral(
                                           "The saved Coach response could not be used as suggestions. Retry uses "
                                           "the current revision.")));
         }},
    };
    for (const Case& test : cases) {
        // The state has to go before openStores() replaces the stores it points to.
        state.reset();
        folder.put(kSessionPath, envelope(test.session, 41));
        openStores();
        const WorkspaceState& built = build();
        // The expected session is the saved one with running results interrupted at the clock's
        // present time. Only the case with a running result has any to change.
        PromptSession loaded = test.session;
        loaded.interruptRunning(clock.now());
        // The checks below read boards derived from the session, so a wrong session stops the test
        // here and does not cause a run of misleading failures.
        ASSERT_EQ(built.session(), loaded) << test.why;
        // The generation stays as saved, even in the case where loading had to interrupt a running
        // result. Restoring does not count as a new revision.
        EXPECT_EQ(built.sessionGeneration(), 41u) << test.why;
        test.check(built);
    }
}

TEST_F(WorkspaceStateTest, TheNewestSubmissionWinsExceptThatAFailedImproveKeepsACompletedCandidate)
{
    using Status = SessionResultStatus;
    PromptSession session = *PromptSession::create(QStringLiteral("Write tests"), SessionProvenance::typed(),
                                                   Uuid::generate(), at(0));
    // The completed Improve at second 1 is to survive the failed one at second 2. Its request id
    // is kept because that is what the board refers to.
    const Uuid candidate = addAnswered(session, SessionAction::Improve, Status::Completed, at(1));
    addAnswered(session, SessionAction::Improve, Status::Failed, at(2));
    // Two Run submissions at the same moment: the identifier text that sorts last is shown.
    addAnswered(session, SessionAction::Run, Status::Completed, at(3));
    addAnswered(session, SessionAction::Run, Status::Completed, at(3));
    folder.put(kSessionPath, envelope(session, 2));
    openStores();
    const WorkspaceState& built = build();
    ASSERT_EQ(built.session()->submissions.size(), 4);

    EXPECT_EQ(built.improve().improveRequestID(), candidate);
    // The phase is idle, not failed: the later failure is not shown while a completed candidate is
    // on offer.
    EXPECT_EQ(built.improve().improvementPhase(), RunPhase::idle());
    // The identifiers are random, so the expected winner is worked out here. Both Runs share the
    // time at(3), and each output is its submission's identifier, so the greatest identifier is
    // also the text that must be shown.
    QString lastRun;
    for (const SessionSubmission& submission : built.session()->submissions) {
        if (submission.action == SessionAction::Run && submission.id.upperText() > lastRun) {
            lastRun = submission.id.upperText();
        }
    }
    EXPECT_EQ(built.run().runText(), lastRun);
    EXPECT_EQ(built.run().runPhase(), RunPhase::done(700));
    // The submissions name no task, so the kind follows from the prompt: "Write tests" gives
    // Codegen, while the prompt "x" further down gives none.
    EXPECT_EQ(built.sessionState().revisionTaskKind(), TaskKind::Codegen);

    // A failed earlier candidate is replaced by a later completed one.
    state.reset();
    PromptSession replaced = *PromptSession::create(QStringLiteral("x"), SessionProvenance::typed(), Uuid::generate(), at(0));
    addAnswered(replaced, SessionAction::Improve, Status::Failed, at(1));
    const Uuid later = addAnswered(replaced, SessionAction::Improve, Status::Completed, at(2));
    folder.put(kSessionPath, envelope(replaced, 2));
    openStores();
    EXPECT_EQ(build().improve().improveRequestID(), later);
    // Here the completed Improve is also the newest, so its phase is restored as done with its 700
    // ms, unlike the idle phase of the older candidate above.
    EXPECT_EQ(state->improve().improvementPhase(), RunPhase::done(700));
    EXPECT_EQ(state->sessionState().revisionTaskKind(), std::nullopt);
}

TEST_F(WorkspaceStateTest, CancellingAllWorkMarksRunningResultsCancelledOnlyWhenPersisting)
{
    using Status = SessionResultStatus;
    for (const bool persist : {true, false}) {
        state.reset();
        folder.put(kSessionPath, envelope(sessionWith(SessionAction::Run, {Status::Completed}), 5));
        openStores();
        WorkspaceStateOptions options;
        options.clipboardBroker = broker.get();
        WorkspaceState& built = build(std::move(options));
        const PromptSession running = sessionWith(SessionAction::Compare, {Status::Running, Status::Completed});
        // The planted session replaces the restored one but leaves the generation at 5, so the
        // checks below can tell whether cancelling saved anything.
        WorkspaceStateTesting::setSession(built, running);
        WorkspaceOperation operation;
        // The request id ties the operation to the running result, and the same id keys the
        // clipboard ticket below. Cancelling has to clear the request, the ticket and, when
        // persisting, the result.
        operation.requestID = running.results.first().requestID;
        operation.submission = running.submissions.first();
        WorkspaceStateTesting::registerRequest(built, operation);
        const ClipboardBroker::Ticket ticket = broker->begin(ClipboardBroker::Intent::Automatic);
        WorkspaceStateTesting::addTicket(built, operation.requestID, ticket);
        // Only claude's outcome is running. The finished codex outcome, the failed Run and the
        // ready Coach are there to show that cancelling resets running boards and leaves settled
        // ones as they are.
        WorkspaceStateTesting::setBoards(built,
                                         {{QStringLiteral("claude"), ProviderOutcome::running()},
                                          {QStringLiteral("codex"), ProviderOutcome::done(QStringLiteral("t"), 3)}},
                                         RunPhase::failed(QStringLiteral("kept")), CoachPhase::ready());
        cancelled.clear();
        // Time moves on so that the completion time checked below can only be one stamped during
        // the cancellation.
        clock.advance(2s);

        built.cancelAllWork(persist);

        EXPECT_EQ(cancelled, std::vector<Uuid>{operation.requestID}) << persist;
        EXPECT_TRUE(built.requests().workspaceRequests().empty()) << persist;
        EXPECT_TRUE(built.requests().automaticClipboardTickets().empty()) << persist;
        EXPECT_FALSE(broker->finish(ticket)) << "the ticket was ended by the revocation";
        EXPECT_EQ(built.compare().compareOutcomes().at(QStringLiteral("claude")), ProviderOutcome::idle());
        EXPECT_EQ(built.compare().compareOutcomes().at(QStringLiteral("codex")),
                  ProviderOutcome::done(QStringLiteral("t"), 3));
        EXPECT_EQ(built.run().runPhase(), RunPhase::failed(QStringLiteral("kept")));
        EXPECT_EQ(built.workshop().coachPhase(), CoachPhase::ready());
        const SessionResult& first = built.session()->results.first();
        if (persist) {
            EXPECT_EQ(first.status, Status::Cancelled);
            EXPECT_EQ(first.completedAt, clock.now());
            // One save raises the generation from 5 to 6. The flush that follows writes out what
            // may still be waiting on the scheduler, so the folder can be compared with the state.
            EXPECT_EQ(built.sessionGeneration(), 6u);
            EXPECT_EQ(sessionStore->flush(), std::nullopt);
            const auto stored = storedSession();
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->generation, 6u);
            EXPECT_EQ(stored->session, built.session());
        } else {
            // Without persisting, the request, ticket and board are cleared just the same, but the
            // session is not touched: the result still counts as running and the generation stays
            // at 5.
            EXPECT_EQ(first.status, Status::Running);
            EXPECT_EQ(built.sessionGeneration(), 5u);
        }
        EXPECT_EQ(built.session()->results.last().status, Status::Completed);
    }
}

TEST_F(WorkspaceStateTest, TerminationReportsTheSessionStoresIssueFirstThenTheDrafts)
{
    struct Case {
        const char* why;
        bool withSession;
        QString failingWrite;  // a path whose writes fail; empty: none
        bool draftUnreadable;
        std::optional<Operation> issue;
    };
    // Both stores are checked, and the session's issue is the one returned. In the third case the
    // draft is unreadable too, which alone would give Read as in the second case, yet the answer
    // is Write.
    const std::vector<Case> cases = {
        {"no session, healthy stores", false, QString(), false, std::nullopt},
        {"no session, unreadable draft", false, QString(), true, Operation::Read},
        {"a session whose write fails wins over the draft", true, kSessionPath, true, Operation::Write},
        {"a session saved on healthy stores", true, QString(), false, std::nullopt},
    };
    for (const Case& test : cases) {
        state.reset();
        // The folder serves all cases, so failures and files from the previous one are removed
        // before new ones are put in place.
        folder.stopFailing();
        folder.erase(kSessionPath);
        folder.erase(kDraftPath);
        if (test.withSession) {
            folder.put(kSessionPath, envelope(sessionWith(SessionAction::Run, {SessionResultStatus::Completed}), 3));
        }
        if (test.draftUnreadable) {
            folder.put(kDraftPath, QByteArray("{ not json"));
        }
        openStores();
        WorkspaceState& built = build();
        folder.clearCalls();
        if (!test.failingWrite.isEmpty()) {
            // The failure is switched on only after the state is built, so the session loads
            // normally and just the final save meets it.
            folder.failing(QStringLiteral("write"), test.failingWrite);
        }
        const std::optional<StorageIssue> issue = built.prepareForTermination();
        test::drainPostedEvents();
        EXPECT_EQ(issue.has_value(), test.issue.has_value()) << test.why;
        if (issue && test.issue) {
            EXPECT_EQ(issue->operation, *test.issue) << test.why;
        }
        EXPECT_TRUE(built.isTerminating()) << test.why;
        // The generation rises from 3 to 4 even when the write fails, because it is raised in
        // memory before the outcome of the write is known.
        EXPECT_TRUE(built.localPromptEditor().isTerminating()) << test.why;
        // Without a session nothing is saved under a new generation.
        EXPECT_EQ(built.sessionGeneration(), test.withSession ? 4u : 0u) << test.why;
        // After a failed write the folder cannot match the state's generation, so that case is
        // left out. With no session both sides are 0.
        if (test.failingWrite.isEmpty()) {
            const auto stored = storedSession();
            EXPECT_EQ(stored ? stored->generation : 0u, built.sessionGeneration()) << test.why;
        }
    }
}

TEST_F(WorkspaceStateTest, TerminationInterruptsRunningResultsAndCancelsRequestsWithoutMarkingThem)
{
    using Status = SessionResultStatus;
    const PromptSession running = sessionWith(SessionAction::Compare, {Status::Running, Status::Running});
    folder.put(kSessionPath, envelope(sessionWith(SessionAction::Run, {SessionResultStatus::Completed}), 7));
    openStores();
    WorkspaceState& built = build();
    // Both results are running but only the first gets a registered request below, so the test can
    // tell whether termination works from the results or from the request list.
    WorkspaceStateTesting::setSession(built, running);
    WorkspaceOperation operation;
    operation.requestID = running.results.first().requestID;
    operation.submission = running.submissions.first();
    WorkspaceStateTesting::registerRequest(built, operation);
    WorkspaceStateTesting::setBoards(built, {{QStringLiteral("claude"), ProviderOutcome::running()}},
                                     RunPhase::running(), CoachPhase::loading());
    clock.advance(5s);

    EXPECT_EQ(built.prepareForTermination(), std::nullopt);

    // The driver is told to stop once, for the one registered request. Cancelling does not mark
    // the results as cancelled, since they are already interrupted by then.
    EXPECT_EQ(cancelled, std::vector<Uuid>{operation.requestID});
    EXPECT_TRUE(built.requests().workspaceRequests().empty());
    EXPECT_FALSE(WorkspaceStateTesting::runToken(built));
    EXPECT_EQ(built.run().runPhase(), RunPhase::idle());
    EXPECT_EQ(built.workshop().coachPhase(), CoachPhase::idle());
    EXPECT_EQ(built.compare().compareOutcomes().at(QStringLiteral("claude")), ProviderOutcome::idle());
    EXPECT_FALSE(built.compare().compareRunning());
    ASSERT_TRUE(built.session());
    for (const SessionResult& result : built.session()->results) {
        // The second result never had a request and is interrupted as well, so termination goes by
        // each result's status. Both carry the time of the termination, five seconds after the
        // start.
        EXPECT_EQ(result.status, Status::Interrupted);
        EXPECT_EQ(result.completedAt, clock.now());
    }
    // The file is read without a flush by the test: prepareForTermination() has itself written the
    // session out, as generation 8 after 7.
    const auto stored = storedSession();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->generation, 8u);
    EXPECT_EQ(stored->session, built.session());

    // Again: both stores are flushed, nothing else happens.
    folder.clearCalls();
    // A repeated call must be harmless. It cancels nothing more, does not raise the generation
    // beyond 8 and writes no second copy of the session.
    EXPECT_EQ(built.prepareForTermination(), std::nullopt);
    EXPECT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(built.sessionGeneration(), 8u);
    EXPECT_EQ(folder.count(QStringLiteral("write current-session.json")), 0);
}

TEST_F(WorkspaceStateTest, TerminationAtTheLastGenerationRefusesWithoutFlushing)
{
    // A session saved at the highest generation loads normally, but there is no next number to
    // save it under.
    folder.put(kSessionPath, envelope(sessionWith(SessionAction::Run, {SessionResultStatus::Completed}),
                                      WorkspaceState::kMaximumGeneration));
    openStores();
    WorkspaceState& built = build();
    ASSERT_EQ(built.sessionGeneration(), WorkspaceState::kMaximumGeneration);
    // Writes made while loading are forgotten here, so the count at the end covers the termination
    // alone.
    folder.clearCalls();

    EXPECT_EQ(built.prepareForTermination(), std::optional(StorageIssue{Operation::Write, Reason::UnrepresentableValue}));
    // The refusal comes from the state, not from the folder, which has no failure set. It is
    // returned as an unrepresentable value and is also left as an input issue on the session.
    EXPECT_EQ(built.sessionInputIssue(), SessionInputIssue::RevisionExhausted);
    EXPECT_EQ(folder.count(QStringLiteral("write current-session.json")), 0);
}

TEST_F(WorkspaceStateTest, TerminationStopsTheLocalPromptEditorFirstEvenWhenTheSessionCannotBeSaved)
{
    folder.put(kSessionPath, envelope(sessionWith(SessionAction::Run, {SessionResultStatus::Completed}),
                                      WorkspaceState::kMaximumGeneration));
    openStores();
    WorkspaceState& built = build();
    LocalPromptEditorController& editor = built.localPromptEditor();
    // The editor must be working on the fixture's own draft store, or the draft file read below
    // would say nothing about it.
    EXPECT_EQ(&editor.store(), draftStore.get());
    const Recipe recipe = *Recipe::create(Uuid::generate(), QStringLiteral("Review"), false, at(0), at(0));
    const RecipeRevision revision = *RecipeRevision::create(Uuid::generate(), recipe.id, 1, QStringLiteral("Review this"),
                                                            1, RecipeContentKind::LiteralPrompt, std::nullopt,
                                                            std::nullopt, at(0));
    ASSERT_TRUE(editor.open({recipe, revision}));
    // An edit still inside its debounce.
    WorkspaceEditorSession& text = editor.session()->editor();
    // Places an empty selection after the last character, at position 11 of "Review this", so the
    // inserted mark is appended and replaces nothing.
    text.select({text.text().size(), 0});
    ASSERT_TRUE(text.insertText(QStringLiteral("!")));

    EXPECT_EQ(built.prepareForTermination(), std::optional(StorageIssue{Operation::Write, Reason::UnrepresentableValue}));

    EXPECT_TRUE(editor.isTerminating());
    // No time has been advanced since the edit, so the draft can only have been written by the
    // termination itself. It contains the "!" even though saving the session was refused, so a
    // failed session save must not cut the editor's shutdown short.
    const auto stored = LocalPromptDraftEnvelope::decode(*folder.file(kDraftPath));
    ASSERT_TRUE(stored && stored->draft);
    EXPECT_EQ(stored->draft->candidate, QStringLiteral("Review this!"));
    // Once terminating, the editor takes no new prompt, whether asked through the sheet's state or
    // directly. A later draft could otherwise replace the one just saved.
    EXPECT_FALSE(built.localPrompt().editSavedPromptCopy({recipe, revision}));
    EXPECT_FALSE(editor.open({recipe, revision}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
