/*
 * Drives Split Tests from picking two agents to a recorded verdict and checks the state, the
 * requests sent, the toasts and the verdict log along the way. A setup settles the pair, startTest
 * sends one request per slot, and the replies turn the outcomes into a test that can be judged or
 * has failed. A verdict is accepted only after both slots have answered, and only once. The
 * recorded requests, cancellations and toasts add up over a test's body, so loops clear them
 * before counting.
 */
#include "services/workspace/WorkspaceScreenFixture.h"

#include "services/workspace/splittests/SplitTestsState.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::WorkspaceScreenTest;
using Mode = SplitTestsState::TestMode;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");
const QString kAider = QStringLiteral("aider");
const QString kSelectTwo = QStringLiteral("Select two installed providers before running a Split Test");

// Supplies a test that is ready for a verdict, blind unless the caller asks otherwise.
class WorkspaceSplitTestsScreenTest : public WorkspaceScreenTest {
protected:
    // A split test of codex (A) against gemini (B) that both answered.
    WorkspaceState& answered(bool blind = true)
    {
        install({kClaude, kCodex, kGemini});
        WorkspaceState& workspace = open();
        workspace.splitTests().setBlindTests(blind);
        // These picks are made before the setup begins and still survive it, because both agents
        // are installed and they differ.
        workspace.splitTests().setTestAID(kCodex);
        workspace.splitTests().setTestBID(kGemini);
        workspace.splitTests().beginTestSetup();
        workspace.splitTests().startTest();
        complete(kCodex, QStringLiteral("codex answer"));
        complete(kGemini, QStringLiteral("gemini answer"));
        return workspace;
    }
};

TEST_F(WorkspaceSplitTestsScreenTest, SetupPicksTwoDifferentInstalledAgentsKeepingUsableChoices)
{
    struct Case {
        QStringList installed;
        QString a, b;
        QString expectedA, expectedB;
    };
    // A usable pick is kept and only the other one moves, to the first installed agent that is
    // still free. Gemini in both slots keeps A and gives B claude; an uninstalled aider in A
    // becomes claude while B keeps codex. With one agent installed no pair is possible, so the
    // last row leaves both picks untouched.
    const std::vector<Case> cases = {
        {{kClaude, kCodex, kGemini}, kGemini, kGemini, kGemini, kClaude},
        {{kClaude, kCodex}, kAider, kCodex, kClaude, kCodex},
        {{kClaude, kCodex}, kCodex, kAider, kCodex, kClaude},
        {{kClaude, kCodex}, kClaude, kClaude, kClaude, kCodex},
        {{kClaude}, kAider, kGemini, kAider, kGemini},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.installed.join(u',').toStdString() + " " + row.a.toStdString() + "/" + row.b.toStdString());
        install(row.installed);
        WorkspaceState& workspace = open();
        workspace.splitTests().setTestAID(row.a);
        workspace.splitTests().setTestBID(row.b);
        workspace.splitTests().beginTestSetup();
        EXPECT_EQ(workspace.splitTests().testMode(), Mode::Setup);
        EXPECT_EQ(workspace.splitTests().testAID(), row.expectedA);
        EXPECT_EQ(workspace.splitTests().testBID(), row.expectedB);
    }
    // With one agent installed the pair cannot run.
    toasts.clear();
    // Runs on the workspace left by the last row, where only claude is installed. The refusal has
    // to come before anything is sent, hence the empty request list.
    state->splitTests().startTest();
    EXPECT_EQ(toasts, QStringList{kSelectTwo});
    EXPECT_TRUE(started.empty());
}

// Covers the start, the order of the two requests and how one failure affects the whole test.
TEST_F(WorkspaceSplitTestsScreenTest, ATestRunsAThenBAndWritesEachAnswerToItsSlot)
{
    install({kClaude, kCodex});
    WorkspaceState& workspace = open();
    workspace.splitTests().setTestAID(kCodex);
    workspace.splitTests().setTestBID(kCodex);
    workspace.splitTests().startTest();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(toasts.isEmpty()) << "the same agent twice is no test, and no error";

    workspace.splitTests().setTestBID(kClaude);
    workspace.splitTests().startTest();
    // Stops the test here if the count is wrong, because the next lines index both entries. Slot
    // A's request must be the first.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].operation.provider()->id, kCodex);
    EXPECT_EQ(started[1].operation.provider()->id, kClaude);
    EXPECT_EQ(workspace.splitTests().testMode(), Mode::Judging);
    // The running test keeps its own pair, apart from the picks in the setup, so later picks
    // cannot change which agents are being judged.
    EXPECT_EQ(workspace.splitTests().testProviderAID(), kCodex);
    EXPECT_EQ(workspace.splitTests().testProviderBID(), kClaude);
    EXPECT_EQ(workspace.splitTests().testTask(), std::optional(TaskKind::Debugging));

    fail(kCodex);
    EXPECT_FALSE(workspace.splitTests().testFailed()) << "B still runs";
    EXPECT_EQ(workspace.splitTests().testOutcomeA().kind, ProviderOutcome::Kind::Failed);
    EXPECT_EQ(workspace.splitTests().testOutcomeB().kind, ProviderOutcome::Kind::Running);
    complete(kClaude, QStringLiteral("answer"));
    // complete() was given no duration here, and 1'200 is the one it reports in that case.
    EXPECT_EQ(workspace.splitTests().testOutcomeB(), ProviderOutcome::done(QStringLiteral("answer"), 1'200));
    // One failure is enough to fail the test once nothing runs any more. B's good answer does not
    // make the pair judgeable, since there is nothing to weigh it against.
    EXPECT_TRUE(workspace.splitTests().testFailed());
    EXPECT_FALSE(workspace.splitTests().testReady());
    EXPECT_FALSE(workspace.splitTests().canJudgeTest());
}

// Both ways out of a running test must stop what is still running, but they differ in what they
// leave behind.
TEST_F(WorkspaceSplitTestsScreenTest, LeavingOrRestartingSetupCancelsTheRunningTest)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "begin again" : "cancel");
        // The lists carry over from the first round, and the exact counts below would be wrong in
        // the second without this.
        started.clear();
        cancelled.clear();
        install({kClaude, kCodex});
        WorkspaceState& workspace = open();
        workspace.splitTests().beginTestSetup();
        workspace.splitTests().startTest();
        ASSERT_EQ(started.size(), 2u);
        // Slot A finishes first, so just one request is left to cancel. A cancellation that also
        // touched finished requests would add a second id to the list.
        complete(kClaude, QStringLiteral("first"));
        // The id is copied before the test is left, so that the same request can be found
        // afterwards among the cancellations and in the session's results.
        const Uuid running = request(kCodex)->operation.requestID;
        restart ? workspace.splitTests().beginTestSetup() : workspace.splitTests().cancelTestSetup();
        EXPECT_EQ(workspace.splitTests().testMode(), restart ? Mode::Setup : Mode::List);
        EXPECT_EQ(workspace.splitTests().testSubmissionID(), std::nullopt);
        EXPECT_EQ(cancelled, QList<Uuid>{running});
        // Telling the driver is not enough: the session's own record of the run must end as
        // cancelled too, or it would look as if it were still going.
        EXPECT_EQ(result(running)->status, SessionResultStatus::Cancelled);
        EXPECT_EQ(workspace.splitTests().testOutcomeA().kind,
                  restart ? ProviderOutcome::Kind::Idle : ProviderOutcome::Kind::Done)
            << "only a new setup clears the outcomes";
    }
}

TEST_F(WorkspaceSplitTestsScreenTest, AVerdictIsRecordedOnceWithTheBlindnessTheTestStartedWith)
{
    struct Case {
        QString slot;
        bool blindAtStart;
        std::optional<QString> winner;
        QStringList losers;
        VerdictSource source;
        QString toastTail;
        WorkspaceToasts::Kind kind;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("A"), true, kCodex, {kGemini}, VerdictSource::BlindTest,
         QStringLiteral(" \u2014 +1 ") + nameOf(kCodex) + QStringLiteral(" for Debugging"), WorkspaceToasts::Kind::Success},
        {QStringLiteral("B"), false, kGemini, {kCodex}, VerdictSource::SplitTest,
         QStringLiteral(" \u2014 +1 ") + nameOf(kGemini) + QStringLiteral(" for Debugging"), WorkspaceToasts::Kind::Success},
        {QStringLiteral("tie"), true, std::nullopt, {kCodex, kGemini}, VerdictSource::BlindTest,
         QStringLiteral(" \u2014 tie, no winner"), WorkspaceToasts::Kind::Info},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.slot.toStdString());
        started.clear();
        // The old workspace is dropped and a new log put in for each row, so the count of verdicts
        // starts from zero.
        state.reset();
        useVerdictLog(StorageHealth::Mode::MemoryOnly, std::nullopt);
        WorkspaceState& workspace = answered(row.blindAtStart);
        ASSERT_TRUE(workspace.splitTests().canJudgeTest());
        // The setting is flipped after the answers are in. If judging read the current setting,
        // the recorded blindness and source would both come out reversed.
        workspace.splitTests().setBlindTests(!row.blindAtStart);
        // Slot names are matched exactly: a wrong case or an empty string is ignored and leaves
        // the test open for the real verdict.
        for (const QString& refused : {QStringLiteral("a"), QStringLiteral("Tie"), QString()}) {
            workspace.splitTests().judgeTest(refused);
        }
        EXPECT_TRUE(verdicts->verdicts().empty());
        toasts.clear();
        toastKinds.clear();
        workspace.splitTests().judgeTest(row.slot);
        // The repeated call must do nothing, neither adding a verdict nor showing a second toast.
        workspace.splitTests().judgeTest(row.slot);
        ASSERT_EQ(verdicts->verdicts().size(), 1u) << "one verdict per test";
        const WorkspaceVerdict& verdict = verdicts->verdicts().front();
        EXPECT_EQ(verdict.winnerID, row.winner);
        // A tie has no winner and lists both agents as losers, A's before B's.
        EXPECT_EQ(verdict.loserIDs, row.losers);
        EXPECT_EQ(verdict.source, row.source);
        EXPECT_EQ(verdict.blind, row.blindAtStart);
        EXPECT_EQ(verdict.task, std::optional(TaskKind::Debugging));
        EXPECT_EQ(workspace.splitTests().testVerdictSlot(), row.slot);
        EXPECT_EQ(workspace.splitTests().testMode(), Mode::Judging);
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Recorded for this session only") + row.toastTail});
        EXPECT_EQ(toastKinds, std::vector{row.kind});
    }
}

// With a log that saves to storage the verdict is announced twice in effect: first as being saved,
// then with the outcome.
TEST_F(WorkspaceSplitTestsScreenTest, TheVerdictToastIsWordedAgainOnceTheLogHasSavedIt)
{
    useVerdictLog(StorageHealth::Mode::Persistent, std::nullopt);
    WorkspaceState& workspace = answered();
    toasts.clear();
    workspace.splitTests().judgeTest(QStringLiteral("B"));
    const QString tail = QStringLiteral(" \u2014 +1 ") + nameOf(kGemini) + QStringLiteral(" for Debugging");
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Recorded for this session \u00b7 saving\u2026") + tail});
    // Saving finishes through the event loop, so it has to be run until the log leaves the Saving
    // state, for five seconds at most. That state can also be left by a failed save, so the
    // wording checked next is what proves success.
    ASSERT_TRUE(test::runEventLoopUntil(
        [&] { return verdicts->storageHealth().state().kind() != StorageHealth::State::Kind::Saving; }, 5s));
    // Still a single entry: the first toast is reworded in place instead of being followed by
    // another.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Verdict saved") + tail});
}

TEST_F(WorkspaceSplitTestsScreenTest, TheHistoryHoldsOnlyTestVerdicts)
{
    WorkspaceState& workspace = answered();
    workspace.splitTests().judgeTest(QStringLiteral("A"));
    // Built by hand with just the fields needed here; the source is what must keep it out of the
    // history.
    WorkspaceVerdict compared;
    compared.id = Uuid::generate();
    compared.winnerID = kClaude;
    compared.source = VerdictSource::Compare;
    compared.createdAt = clock.now();
    verdicts->recordVerdict(compared);
    const auto history = workspace.splitTests().testHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().source, VerdictSource::BlindTest);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
