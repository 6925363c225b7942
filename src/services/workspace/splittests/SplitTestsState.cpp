/*
 * Takes a split test from the choice of two agents through launch, outcomes and verdict, keeping
 * the progress in observed fields. beginTestSetup settles the pair, startTest hands two inputs
 * with the same prompt to the owner's request engine, presentStart and presentOutcome write the
 * progress back, and judgeTest turns a choice into a verdict once canJudgeTest agrees. The
 * submission ID ties these together: an outcome carrying another ID is dropped, so clearing the ID
 * detaches the fields from a test still running.
 */
#include "services/workspace/splittests/SplitTestsState.h"


#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "stores/SettingsStore.h"
#include "stores/VerdictStore.h"

#include <algorithm>

namespace scrivlet {

SplitTestsState::SplitTestsState(WorkspaceState& owner) : owner_(owner)
{
    // With no stored setting, tests are blind. The direct write emits no signal, as nothing can be
    // connected during construction.
    blindTests_ = owner_.settingsStore().settings().workspaceBlindTests.value_or(true);
}

void SplitTestsState::setBlindTests(bool blind)
{
    requireMainThread();
    assign(blindTests_, blind, Field::BlindTests);
    SettingsStore& store = owner_.settingsStore();
    // The whole settings value is copied and written back with one member changed, so the other
    // settings survive.
    AppSettings settings = store.settings();
    settings.workspaceBlindTests = blind;
    store.setSettings(std::move(settings));
}

void SplitTestsState::setTestAID(const QString& providerID)
{
    requireMainThread();
    assign(testAID_, providerID, Field::TestAID);
}

// The pick is stored unchecked; startTest refuses an equal pair or an agent that yields no input.
void SplitTestsState::setTestBID(const QString& providerID)
{
    requireMainThread();
    assign(testBID_, providerID, Field::TestBID);
}

bool SplitTestsState::testReady() const
{
    return testOutcomeA().kind == ProviderOutcome::Kind::Done && testOutcomeB().kind == ProviderOutcome::Kind::Done;
}

// One failure is not enough while the other slot runs: Failed with Running is false, Failed with
// Done or Idle is true.
bool SplitTestsState::testFailed() const
{
    const auto running = [](const ProviderOutcome& outcome) { return outcome.kind == ProviderOutcome::Kind::Running; };
    const auto failed = [](const ProviderOutcome& outcome) { return outcome.kind == ProviderOutcome::Kind::Failed; };
    const ProviderOutcome& a = testOutcomeA();
    const ProviderOutcome& b = testOutcomeB();
    return !running(a) && !running(b) && (failed(a) || failed(b));
}

// The outcomes on show must be done and the session must agree: the engine still lists the
// submission for a decision, and its stored results are complete. A set verdict slot makes this
// false, so a test is judged once.
bool SplitTestsState::canJudgeTest() const
{
    requireMainThread();
    const std::optional<Uuid>& submissionID = testSubmissionID();
    if (testVerdictSlot() || !testReady() || !submissionID
        || !owner_.requests().decisionSubmissionIDs().contains(*submissionID) || !testProviderAID()
        || !testProviderBID() || !owner_.session()) {
        return false;
    }
    qsizetype count = 0;
    for (const SessionResult& result : owner_.session()->results) {
        if (result.submissionID != *submissionID) {
            continue;
        }
        if (result.status != SessionResultStatus::Completed) {
            return false;
        }
        ++count;
    }
    // Exactly one result per slot is expected; a submission with one stored result, or with three,
    // cannot be judged.
    return count == 2;
}

std::vector<WorkspaceVerdict> SplitTestsState::testHistory() const
{
    requireMainThread();
    std::vector<WorkspaceVerdict> history;
    // Nothing is sorted here, so the order is the one the store keeps.
    for (const WorkspaceVerdict& verdict : owner_.verdictStore().verdicts()) {
        if (verdict.source == VerdictSource::BlindTest || verdict.source == VerdictSource::SplitTest) {
            history.push_back(verdict);
        }
    }
    return history;
}

void SplitTestsState::beginTestSetup()
{
    requireMainThread();
    assign(testMode_, TestMode::Setup, Field::TestMode);
    assign(testVerdictSlot_, std::optional<QString>(), Field::TestVerdictSlot);
    assign(testOutcomeA_, ProviderOutcome::idle(), Field::TestOutcomeA);
    assign(testOutcomeB_, ProviderOutcome::idle(), Field::TestOutcomeB);
    assign(testProviderAID_, std::optional<QString>(), Field::TestProviderAID);
    assign(testProviderBID_, std::optional<QString>(), Field::TestProviderBID);
    QStringList ids;
    for (const ProviderStatus& status : owner_.registry().installedStatuses()) {
        ids.append(status.id());
    }
    // With fewer than two installed agents the picks stay as they are. Given installed p, q, r and
    // both picks q, A keeps q and B becomes p, the first that differs.
    if (ids.size() >= 2) {
        if (!ids.contains(testAID_)) {
            assign(testAID_, ids.first(), Field::TestAID);
        }
        // B is settled after A because A's replacement may equal B. With p and q installed, A
        // missing and B at p, A becomes p and B moves to q.
        if (!ids.contains(testBID_) || testBID_ == testAID_) {
            const auto other = std::find_if(ids.cbegin(), ids.cend(), [&](const QString& id) { return id != testAID_; });
            assign(testBID_, other != ids.cend() ? *other : ids[1], Field::TestBID);
        }
    }
    const QList<Uuid> requestIDs = owner_.requests().activeWorkspaceRequestIDs(SessionAction::SplitTests);
    // Cleared before the revocation, so an outcome presented while requests are being revoked
    // fails the ID check in presentOutcome and cannot overwrite the idle slots.
    assign(testSubmissionID_, std::optional<Uuid>(), Field::TestSubmissionID);
    owner_.requests().revokeWorkspaceRequests(requestIDs, true);
}

// The picks, outcomes and verdict slot are left alone; beginTestSetup clears the last two when
// setup opens again.
void SplitTestsState::cancelTestSetup()
{
    requireMainThread();
    assign(testMode_, TestMode::List, Field::TestMode);
    const QList<Uuid> requestIDs = owner_.requests().activeWorkspaceRequestIDs(SessionAction::SplitTests);
    assign(testSubmissionID_, std::optional<Uuid>(), Field::TestSubmissionID);
    owner_.requests().revokeWorkspaceRequests(requestIDs, true);
}

void SplitTestsState::startTest()
{
    requireMainThread();
    if (owner_.isTerminating()) {
        return;
    }
    if (owner_.refuseWhileAgentsUnchecked()) {
        return;
    }
    if (testAID_ == testBID_) {
        return;
    }
    // The prompt is read once, so both agents get the same text.
    const QString text = owner_.prompt();
    const std::optional<WorkspaceOperation::Input> a = owner_.requests().providerInput(testAID_, text);
    const std::optional<WorkspaceOperation::Input> b = owner_.requests().providerInput(testBID_, text);
    // One missing input stops both, so a test is not launched with a single agent.
    if (!a || !b) {
        owner_.toasts_.show(QStringLiteral("Select two installed providers before running a Split Test"),
                  WorkspaceToasts::Kind::Info);
        return;
    }
    owner_.requests().launchWorkspaceAction(SessionAction::SplitTests, {*a, *b});
}

void SplitTestsState::judgeTest(const QString& slot)
{
    requireMainThread();
    if (!canJudgeTest()) {
        return;
    }
    if (slot != u"A" && slot != u"B" && slot != u"tie") {
        return;
    }
    if (!testSubmissionID_ || !testProviderAID_ || !testProviderBID_) {
        return;
    }
    // Copied before the first assign, whose changed signal could lead a receiver to reset these
    // members.
    const Uuid submissionID = *testSubmissionID_;
    const QString providerA = *testProviderAID_;
    const QString providerB = *testProviderBID_;
    // Set before the decision goes out, so canJudgeTest already refuses a second call made from
    // within the sink.
    assign(testVerdictSlot_, std::optional(slot), Field::TestVerdictSlot);
    std::optional<QString> winner;
    if (slot == u"A") {
        winner = providerA;
    } else if (slot == u"B") {
        winner = providerB;
    }
    QStringList losers;
    // For A = p and B = q, slot "B" gives the losers [p]. In a tie the winner is empty and equals
    // neither ID, so both are listed as losers.
    for (const QString& id : {providerA, providerB}) {
        if (id != winner) {
            losers.append(id);
        }
    }
    WorkspaceVerdict verdict;
    verdict.id = Uuid::generate();
    verdict.task = testTask_;
    verdict.winnerID = winner;
    verdict.loserIDs = losers;
    verdict.source = testWasBlind_ ? VerdictSource::BlindTest : VerdictSource::SplitTest;
    verdict.blind = testWasBlind_;
    verdict.createdAt = owner_.clock().now();
    // Kept locally because a test started by the sink would replace testTask_ before the toast
    // names the task.
    const std::optional<TaskKind> task = testTask_;
    owner_.requests().emitDecision(WorkspaceEffects::Verdict{submissionID, verdict}, submissionID);
    // The effect sink may have started another test meanwhile.
    if (testSubmissionID_ != submissionID) {
        // The verdict has already been emitted; what is skipped is the toast, which would
        // otherwise appear over the new test.
        return;
    }
    const std::optional<Provider> provider = winner ? Provider::byID(*winner) : std::nullopt;
    const QString outcome = provider
        ? QStringLiteral(" \u2014 +1 ") + provider->name + QStringLiteral(" for ") + taskLabel(task)
        : QStringLiteral(" \u2014 tie, no winner");
    owner_.toasts_.showSaveToast(
        WorkspaceStateToasts::SavingStore::Verdicts, [this, outcome] { return owner_.toasts_.recordFeedback() + outcome; },
        provider ? WorkspaceToasts::Kind::Success : WorkspaceToasts::Kind::Info);
}

// The last pair survives when both agents are still installed and differ, since setup replaces
// just missing or equal picks.
void SplitTestsState::runAnotherTest()
{
    requireMainThread();
    beginTestSetup();
}

void SplitTestsState::presentStart(const Uuid& submissionID, const std::optional<TaskKind>& task,
                                   const std::optional<QString>& providerA, const std::optional<QString>& providerB)
{
    assign(testSubmissionID_, std::optional(submissionID), Field::TestSubmissionID);
    assign(testMode_, TestMode::Judging, Field::TestMode);
    assign(testTask_, task, Field::TestTask);
    assign(testOutcomeA_, ProviderOutcome::running(), Field::TestOutcomeA);
    assign(testOutcomeB_, ProviderOutcome::running(), Field::TestOutcomeB);
    assign(testVerdictSlot_, std::optional<QString>(), Field::TestVerdictSlot);
    assign(testProviderAID_, providerA, Field::TestProviderAID);
    assign(testProviderBID_, providerB, Field::TestProviderBID);
    // The switch is copied at the start, so flipping it during a test changes neither that test's
    // blind flag nor the source of its verdict.
    assign(testWasBlind_, blindTests_, Field::TestWasBlind);
}

void SplitTestsState::presentOutcome(const Uuid& submissionID, const QString& providerID,
                                     const ProviderOutcome& outcome)
{
    if (testSubmissionID_ != submissionID) {
        return;
    }
    if (testProviderAID_ == providerID) {
        assign(testOutcomeA_, outcome, Field::TestOutcomeA);
    }
    if (testProviderBID_ == providerID) {
        assign(testOutcomeB_, outcome, Field::TestOutcomeB);
    }
}

// The verdict slot and the blind flag are not written and keep their earlier values; a leftover
// verdict slot makes canJudgeTest refuse the restored test.
void SplitTestsState::restore(const Uuid& submissionID, const std::optional<TaskKind>& task,
                              const std::optional<QString>& providerA, const std::optional<QString>& providerB,
                              const ProviderOutcome& outcomeA, const ProviderOutcome& outcomeB)
{
    assign(testSubmissionID_, std::optional(submissionID), Field::TestSubmissionID);
    assign(testMode_, TestMode::Judging, Field::TestMode);
    assign(testTask_, task, Field::TestTask);
    assign(testProviderAID_, providerA, Field::TestProviderAID);
    assign(testProviderBID_, providerB, Field::TestProviderBID);
    assign(testOutcomeA_, outcomeA, Field::TestOutcomeA);
    assign(testOutcomeB_, outcomeB, Field::TestOutcomeB);
}

// Requests are not revoked here, but with the ID cleared their later outcomes are ignored. The
// picks and the blind switch stay for the next setup.
void SplitTestsState::resetPresentation()
{
    assign(testSubmissionID_, std::optional<Uuid>(), Field::TestSubmissionID);
    assign(testMode_, TestMode::List, Field::TestMode);
    assign(testOutcomeA_, ProviderOutcome::idle(), Field::TestOutcomeA);
    assign(testOutcomeB_, ProviderOutcome::idle(), Field::TestOutcomeB);
    assign(testVerdictSlot_, std::optional<QString>(), Field::TestVerdictSlot);
    assign(testTask_, std::optional<TaskKind>(), Field::TestTask);
    assign(testProviderAID_, std::optional<QString>(), Field::TestProviderAID);
    assign(testProviderBID_, std::optional<QString>(), Field::TestProviderBID);
    assign(testWasBlind_, false, Field::TestWasBlind);
}

// Finished slots keep their outcome: Running with Done becomes Idle with Done, which is not ready
// to judge, while Running with Failed becomes Idle with Failed, which counts as failed. The
// submission ID stays, so presentOutcome still accepts outcomes for it.
void SplitTestsState::stopRunning()
{
    if (testOutcomeA_.kind == ProviderOutcome::Kind::Running) {
        assign(testOutcomeA_, ProviderOutcome::idle(), Field::TestOutcomeA);
    }
    if (testOutcomeB_.kind == ProviderOutcome::Kind::Running) {
        assign(testOutcomeB_, ProviderOutcome::idle(), Field::TestOutcomeB);
    }
}

} // namespace scrivlet
