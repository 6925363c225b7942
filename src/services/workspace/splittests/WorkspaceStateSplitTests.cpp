/*
 * Drives a split test on the workspace state's own fields, from the two picked agents to an
 * emitted verdict. Setup repairs the pair and revokes split test requests that are still active,
 * startTest launches two inputs built from one prompt, and judgeTest records the choice after
 * canJudgeTest has compared the outcomes with the session's stored results. The submission ID
 * links the fields to those results and shows, after the verdict is emitted, whether the same test
 * is still current.
 */
#include "services/workspace/WorkspaceState.h"

#include "foundation/MainThread.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "stores/VerdictStore.h"

#include <algorithm>

namespace scrivlet {

void WorkspaceState::setTestAID(const QString& providerID)
{
    requireMainThread();
    assign(testAID_, providerID, Field::TestAID);
}

void WorkspaceState::setTestBID(const QString& providerID)
{
    requireMainThread();
    assign(testBID_, providerID, Field::TestBID);
}

bool WorkspaceState::testReady() const
{
    return testOutcomeA_.kind == ProviderOutcome::Kind::Done && testOutcomeB_.kind == ProviderOutcome::Kind::Done;
}

// Both slots must have stopped first, so a failure in A is not reported while B still runs.
bool WorkspaceState::testFailed() const
{
    const auto running = [](const ProviderOutcome& outcome) { return outcome.kind == ProviderOutcome::Kind::Running; };
    const auto failed = [](const ProviderOutcome& outcome) { return outcome.kind == ProviderOutcome::Kind::Failed; };
    return !running(testOutcomeA_) && !running(testOutcomeB_) && (failed(testOutcomeA_) || failed(testOutcomeB_));
}

bool WorkspaceState::canJudgeTest() const
{
    requireMainThread();
    // The ID is tested for presence before it is dereferenced, and the session before its results
    // are read below, so this order matters.
    if (testVerdictSlot_ || !testReady() || !testSubmissionID_ || !decisionSubmissionIDs_.contains(*testSubmissionID_)
        || !testProviderAID_ || !testProviderBID_ || !session_) {
        return false;
    }
    qsizetype count = 0;
    for (const SessionResult& result : session_->results) {
        if (result.submissionID != *testSubmissionID_) {
            continue;
        }
        // A single result of this submission that is not completed refuses the verdict, whatever
        // the outcome fields say.
        if (result.status != SessionResultStatus::Completed) {
            return false;
        }
        ++count;
    }
    // Two completed results, one for each slot; none, one or three fail.
    return count == 2;
}

std::vector<WorkspaceVerdict> WorkspaceState::testHistory() const
{
    requireMainThread();
    std::vector<WorkspaceVerdict> history;
    // Verdicts from other sources are left out, and the rest keep the store's order.
    for (const WorkspaceVerdict& verdict : verdictStore_.verdicts()) {
        if (verdict.source == VerdictSource::BlindTest || verdict.source == VerdictSource::SplitTest) {
            history.push_back(verdict);
        }
    }
    return history;
}

void WorkspaceState::beginTestSetup()
{
    requireMainThread();
    assign(testMode_, TestMode::Setup, Field::TestMode);
    assign(testVerdictSlot_, std::optional<QString>(), Field::TestVerdictSlot);
    assign(testOutcomeA_, ProviderOutcome::idle(), Field::TestOutcomeA);
    assign(testOutcomeB_, ProviderOutcome::idle(), Field::TestOutcomeB);
    assign(testProviderAID_, std::optional<QString>(), Field::TestProviderAID);
    assign(testProviderBID_, std::optional<QString>(), Field::TestProviderBID);
    QStringList ids;
    for (const ProviderStatus& status : registry_.installedStatuses()) {
        ids.append(status.id());
    }
    if (ids.size() >= 2) {
        // A valid pick for A is kept even if B holds the same agent; it is B that gives way. With
        // p and q installed and both picks p, B becomes q.
        if (!ids.contains(testAID_)) {
            assign(testAID_, ids.first(), Field::TestAID);
        }
        if (!ids.contains(testBID_) || testBID_ == testAID_) {
            const auto other = std::find_if(ids.cbegin(), ids.cend(), [&](const QString& id) { return id != testAID_; });
            // The fallback is reached when no listed ID differs from A, which takes repeated IDs
            // in the list.
            assign(testBID_, other != ids.cend() ? *other : ids[1], Field::TestBID);
        }
    }
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::SplitTests);
    // The IDs to revoke are gathered first, then the submission is dropped, so during the
    // revocation the state no longer points at the test being ended.
    assign(testSubmissionID_, std::optional<Uuid>(), Field::TestSubmissionID);
    revokeWorkspaceRequests(requestIDs, true);
}

// Leaves the picked agents in place, so the next setup starts from them if they are still
// installed.
void WorkspaceState::cancelTestSetup()
{
    requireMainThread();
    assign(testMode_, TestMode::List, Field::TestMode);
    const QList<Uuid> requestIDs = activeWorkspaceRequestIDs(SessionAction::SplitTests);
    assign(testSubmissionID_, std::optional<Uuid>(), Field::TestSubmissionID);
    revokeWorkspaceRequests(requestIDs, true);
}

void WorkspaceState::startTest()
{
    requireMainThread();
    if (isTerminating_) {
        return;
    }
    // A pending notice from the provider check is shown and ends the attempt before any input is
    // built.
    if (const std::optional<QString> notice = providerCheckNotice()) {
        showToast(*notice, WorkspaceToasts::Kind::Info);
        return;
    }
    // The same agent in both slots ends the call without a toast.
    if (testAID_ == testBID_) {
        return;
    }
    const QString text = prompt();
    const std::optional<WorkspaceOperation::Input> a = providerInput(testAID_, text);
    const std::optional<WorkspaceOperation::Input> b = providerInput(testBID_, text);
    if (!a || !b) {
        showToast(QStringLiteral("Select two installed providers before running a Split Test"),
                  WorkspaceToasts::Kind::Info);
        return;
    }
    launchWorkspaceAction(SessionAction::SplitTests, {*a, *b});
}

void WorkspaceState::judgeTest(const QString& slot)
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
    // Local copies outlast the assign and the decision below, either of which may run code that
    // changes the members.
    const Uuid submissionID = *testSubmissionID_;
    const QString providerA = *testProviderAID_;
    const QString providerB = *testProviderBID_;
    assign(testVerdictSlot_, std::optional(slot), Field::TestVerdictSlot);
    std::optional<QString> winner;
    if (slot == u"A") {
        winner = providerA;
    } else if (slot == u"B") {
        winner = providerB;
    }
    QStringList losers;
    // Comparing with an empty winner is unequal for both IDs, so a tie stores two losers; a win
    // for A = p over B = q stores just q.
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
    verdict.createdAt = clock_.now();
    // Taken before the decision is emitted, so the toast names the judged test's task even if the
    // member changes.
    const std::optional<TaskKind> task = testTask_;
    emitDecision(WorkspaceEffects::Verdict{submissionID, verdict}, submissionID);
    // The effect sink may have started another test meanwhile.
    if (testSubmissionID_ != submissionID) {
        return;
    }
    const std::optional<Provider> provider = winner ? Provider::byID(*winner) : std::nullopt;
    const QString outcome = provider
        ? QStringLiteral(" \u2014 +1 ") + provider->name + QStringLiteral(" for ") + taskLabel(task)
        : QStringLiteral(" \u2014 tie, no winner");
    // The lambda holds its own copy of the outcome text and calls recordFeedback when it runs, not
    // when the toast is requested.
    showSaveToast(SavingStore::Verdicts, [this, outcome] { return recordFeedback() + outcome; },
                  provider ? WorkspaceToasts::Kind::Success : WorkspaceToasts::Kind::Info);
}

} // namespace scrivlet
