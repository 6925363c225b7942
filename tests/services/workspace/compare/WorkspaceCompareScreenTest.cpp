/*
 * Drives the Compare board of the Workspace state through its life: agents are selected, a batch
 * is started, each request is completed or failed, and one answer is preferred or the board is
 * cleared. The effects are read from what the fixture gathers, such as started requests, cancelled
 * ids, toasts, recorded verdicts and clipboard text. Those lists are shared by a whole test, so
 * the table-driven tests empty the ones they compare before each row. The last tests check which
 * lines of an answer count as distinctive against the other finished answers.
 */
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/compare/CompareState.h"

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::WorkspaceScreenTest;
using Status = SessionResultStatus;
using namespace Qt::StringLiterals;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");
const QString kAider = QStringLiteral("aider");

class WorkspaceCompareScreenTest : public WorkspaceScreenTest {
protected:
    // A Compare of these agents, started and admitted.
    WorkspaceState& comparing(const QStringList& ids, const std::optional<QString>& text = kPrompt)
    {
        // Calls install, open, prepare and start in that order; startCompare works on the
        // selection that prepareCompareSelection fills.
        install(ids);
        WorkspaceState& workspace = open(text);
        workspace.compare().prepareCompareSelection();
        workspace.compare().startCompare();
        // No more than three agents are preselected, so four installed agents would still give
        // three requests. The whole of started is counted, so a test that calls this in a loop
        // clears the list first. EXPECT is used because a gtest ASSERT cannot stand in a function
        // that returns a value.
        EXPECT_EQ(started.size(), static_cast<std::size_t>(std::min<qsizetype>(ids.size(), 3)));
        return workspace;
    }
};

// ---- selection ----

TEST_F(WorkspaceCompareScreenTest, TheSelectionIsPreparedOnceAndKeepsTheRegistryOrder)
{
    // Four agents, installed out of order: the result shows both the registry order and the limit
    // of three, which leaves aider out.
    install({kCodex, kGemini, kAider, kClaude});
    WorkspaceState& workspace = open();
    workspace.compare().prepareCompareSelection();
    EXPECT_EQ(workspace.compare().compareSelection(), QStringList({kClaude, kCodex, kGemini}));

    // None of the three selected agents is installed any more, yet preparing again must not
    // replace them with aider.
    install({kAider});
    workspace.compare().prepareCompareSelection();
    EXPECT_EQ(workspace.compare().compareSelection(), QStringList({kClaude, kCodex, kGemini}))
        << "an existing selection stays, installed or not";

    struct Step {
        QString toggled;
        QStringList expected;
    };
    // The steps build on one another. Claude leaves, aider joins as the third, and claude then
    // comes back at the front, because the order is the registry's and not that of the clicks.
    // That step also reaches four agents, so the limit of three binds only the preselection. The
    // unknown id changes nothing.
    for (const Step& step : {Step{kClaude, {kCodex, kGemini}}, Step{kAider, {kCodex, kGemini, kAider}},
                             Step{kClaude, {kClaude, kCodex, kGemini, kAider}},
                             Step{QStringLiteral("not-a-tool"), {kClaude, kCodex, kGemini, kAider}}}) {
        workspace.compare().toggleCompareProvider(step.toggled);
        EXPECT_EQ(workspace.compare().compareSelection(), step.expected) << step.toggled.toStdString();
    }

    // An empty result needs a new state from open, since a selection that already exists would
    // stay.
    install({});
    WorkspaceState& none = open();
    none.compare().prepareCompareSelection();
    EXPECT_TRUE(none.compare().compareSelection().isEmpty());
}

TEST_F(WorkspaceCompareScreenTest, TogglingDuringABatchCancelsItInAStableOrderAndClearsTheBoard)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex, kGemini});
    // One agent finishes first, so the batch holds both a settled request and two running ones
    // when it is cancelled.
    complete(kClaude, QStringLiteral("first"));
    // The ids are taken while the requests still run and sorted by their upper-case text. That is
    // the order in which the cancellations must come, and it is independent of the order of the
    // agents.
    QList<Uuid> running = {request(kCodex)->operation.requestID, request(kGemini)->operation.requestID};
    std::sort(running.begin(), running.end(),
              [](const Uuid& left, const Uuid& right) { return left.upperText() < right.upperText(); });

    // The toggle names only gemini but ends the whole batch, so codex is cancelled too.
    workspace.compare().toggleCompareProvider(kGemini);
    EXPECT_EQ(cancelled, running);
    EXPECT_EQ(workspace.compare().compareSubmissionID(), std::nullopt);
    EXPECT_TRUE(workspace.compare().compareOutcomes().empty());
    EXPECT_FALSE(workspace.compare().compareRunning());
    for (const Uuid& requestID : running) {
        EXPECT_EQ(result(requestID)->status, Status::Cancelled);
    }
    // Clearing the board does not touch the stored result of a request that had already completed.
    EXPECT_EQ(result(request(kClaude)->operation.requestID)->status, Status::Completed);
}

// ---- starting ----

TEST_F(WorkspaceCompareScreenTest, ABatchStartsOnlyWithTwoInstalledSelections)
{
    install({kClaude, kCodex});
    WorkspaceState& workspace = open();
    // Nothing has been prepared, so this toggle adds claude to an empty selection and leaves it
    // with one agent.
    workspace.compare().toggleCompareProvider(kClaude);
    workspace.compare().startCompare();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(toasts.isEmpty()) << "one agent is no comparison, and no error";

    // Now two agents are selected, but gemini is not installed. Unlike the single selection
    // before, this is reported with a toast, and no request is started for claude either.
    workspace.compare().toggleCompareProvider(kGemini);
    workspace.compare().startCompare();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Select installed providers before running Compare")});
    EXPECT_TRUE(workspace.compare().compareOutcomes().empty());

    // Gemini goes out and codex comes in, which leaves claude and codex, both installed. The
    // second startCompare must then find the board running and add no requests to the two.
    workspace.compare().toggleCompareProvider(kGemini);
    workspace.compare().toggleCompareProvider(kCodex);
    workspace.compare().startCompare();
    workspace.compare().startCompare();
    ASSERT_EQ(started.size(), 2u) << "a running board is not started again";
    EXPECT_TRUE(workspace.compare().compareRunning());
    // The task comes from the prompt; a text such as "hello there", used further down, yields
    // none.
    EXPECT_EQ(workspace.compare().compareTask(), std::optional(TaskKind::Debugging));
}

// ---- preferring ----

TEST_F(WorkspaceCompareScreenTest, APreferenceIsPossibleOnlyWhenEveryAgentAnswered)
{
    struct Case {
        const char* name;
        std::function<void()> settle;
        bool canPrefer;
    };
    // The lambdas only run once comparing has started the batch, because complete and fail settle
    // a request that is already there.
    const std::vector<Case> cases = {
        {"one still running", [this] { complete(kClaude, QStringLiteral("a")); }, false},
        {"one failed",
         [this] {
             complete(kClaude, QStringLiteral("a"));
             // A failed agent has settled but has no answer, so one good answer beside it is not
             // enough for a preference.
             fail(kCodex);
         },
         false},
        {"all answered",
         [this] {
             complete(kClaude, QStringLiteral("a"));
             complete(kCodex, QStringLiteral("b"));
         },
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Without this the second row would count the requests of the first as well and fail the
        // check inside comparing.
        started.clear();
        WorkspaceState& workspace = comparing({kClaude, kCodex});
        row.settle();
        EXPECT_EQ(workspace.compare().canPreferCompare(), row.canPrefer);
    }
}

TEST_F(WorkspaceCompareScreenTest, APreferenceRecordsAVerdictAgainstEveryOtherAnswerAndCopiesTheWinner)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex, kGemini});
    complete(kClaude, QStringLiteral("claude says"));
    complete(kCodex, QStringLiteral("codex says"));
    complete(kGemini, QStringLiteral("gemini says"));
    // Drops whatever the setup raised, so that the list below can be compared whole.
    toasts.clear();
    workspace.compare().preferCompareOutput(kCodex);

    ASSERT_EQ(verdicts->verdicts().size(), 1u);
    const WorkspaceVerdict& verdict = verdicts->verdicts().front();
    EXPECT_EQ(verdict.winnerID, kCodex);
    // The losers are all the other agents on the board, in board order and without the winner.
    EXPECT_EQ(verdict.loserIDs, QStringList({kClaude, kGemini}));
    EXPECT_EQ(verdict.task, std::optional(TaskKind::Debugging));
    EXPECT_EQ(verdict.source, VerdictSource::Compare);
    EXPECT_FALSE(verdict.blind);
    EXPECT_EQ(verdict.createdAt, clock.now());
    EXPECT_EQ(pasteboard->text, QStringLiteral("codex says"));
    EXPECT_EQ(workspace.compare().comparePreferredID(), kCodex);
    // The toast is built from how far the verdict was kept, the winner, the task and the fate of
    // the copy. The opening words change with the log's storage, as the next test shows.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Recorded for this session only \u2014 +1 ") + nameOf(kCodex)
                                  + QStringLiteral(" for Debugging \u00b7 output copied")});
    EXPECT_EQ(toastKinds.back(), WorkspaceToasts::Kind::Success);

    // Choosing a different agent afterwards neither replaces the first verdict nor adds a second.
    workspace.compare().preferCompareOutput(kClaude);
    EXPECT_EQ(verdicts->verdicts().size(), 1u) << "one preference per board";
}

TEST_F(WorkspaceCompareScreenTest, APreferenceToastSaysHowFarTheVerdictWasSavedAndWhetherItWasCopied)
{
    struct Case {
        const char* name;
        StorageHealth::Mode mode;
        std::optional<StorageIssue> issue;
        bool clipboardWorks;
        QString expected;
        WorkspaceToasts::Kind kind;
        QString winnerOutput;
    };
    // The prompt of these rows has no task, and the toast then says General in its place.
    const QString tail = QStringLiteral(" \u2014 +1 ") + nameOf(kClaude) + QStringLiteral(" for General \u00b7 ");
    // A persistent log writes after the call has returned, so even a write that will succeed is
    // first announced as saving.
    const QString saving = QStringLiteral("Recorded for this session \u00b7 saving\u2026");
    const std::vector<Case> cases = {
        {"persistent, written", StorageHealth::Mode::Persistent, std::nullopt, true,
         saving + tail + QStringLiteral("output copied"), WorkspaceToasts::Kind::Success, QStringLiteral("a")},
        {"failed log, no clipboard", StorageHealth::Mode::Persistent,
         StorageIssue{StorageIssue::Operation::Open, StorageIssue::Reason::DatabaseFailure}, false,
         QStringLiteral("Recorded for this session \u00b7 some changes were not saved") + tail
             + QStringLiteral("clipboard unavailable"),
         WorkspaceToasts::Kind::Info, QStringLiteral("a")},
        // Only the kept part of a longer answer reaches the clipboard.
        {"a cut answer, written", StorageHealth::Mode::Persistent, std::nullopt, true,
         saving + tail + QStringLiteral("output copied (truncated)"), WorkspaceToasts::Kind::Success,
         QString(200'000, QLatin1Char('a'))},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row expects exactly one verdict and so needs a log of its own. The state opened
        // over the previous log is dropped before that log is replaced.
        state.reset();
        started.clear();
        useVerdictLog(row.mode, row.issue);
        WorkspaceState& workspace = comparing({kClaude, kCodex}, QStringLiteral("hello there"));
        EXPECT_EQ(workspace.compare().compareTask(), std::nullopt);
        complete(kClaude, row.winnerOutput);
        complete(kCodex, QStringLiteral("b"));
        pasteboard->acceptsWrites = row.clipboardWorks;
        toasts.clear();
        toastKinds.clear();
        workspace.compare().preferCompareOutput(kClaude);
        // Stops the test here if no toast came, because last and back must not be called on an
        // empty list.
        ASSERT_FALSE(toasts.isEmpty());
        EXPECT_EQ(toasts.last(), row.expected);
        EXPECT_EQ(toastKinds.back(), row.kind);
        EXPECT_EQ(verdicts->verdicts().size(), 1u) << "recorded even without the clipboard";
        pasteboard->acceptsWrites = true;
    }
}

TEST_F(WorkspaceCompareScreenTest, APreferenceToastSavingAtFirstTellsWhereTheVerdictEndedUp)
{
    struct Case {
        const char* name;
        bool refusingVerdicts;
        QString settled;
    };
    // This part stays the same when the toast is worded again; only the words before it change
    // with the log.
    const QString tail =
        QStringLiteral(" \u2014 +1 ") + nameOf(kClaude) + QStringLiteral(" for General \u00b7 output copied");
    const std::vector<Case> cases = {
        {"written", false, QStringLiteral("Verdict saved")},
        {"refused by the disk", true, QStringLiteral("Recorded for this session \u00b7 some changes were not saved")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        state.reset();
        started.clear();
        // The third argument makes the log refuse verdicts although it starts out healthy, so the
        // failure shows only when the write is tried.
        useVerdictLog(StorageHealth::Mode::Persistent, std::nullopt, row.refusingVerdicts);
        WorkspaceState& workspace = comparing({kClaude, kCodex}, QStringLiteral("hello there"));
        complete(kClaude, QStringLiteral("a"));
        complete(kCodex, QStringLiteral("b"));
        toasts.clear();
        workspace.compare().preferCompareOutput(kClaude);
        // This has to be checked before the event loop turns, while the log is still in its Saving
        // state.
        EXPECT_EQ(toasts, QStringList{QStringLiteral("Recorded for this session \u00b7 saving\u2026") + tail})
            << "told at once, while the write waits on the log's queue";
        // Runs the event loop until the log leaves Saving, for better or worse, and gives up after
        // five seconds.
        ASSERT_TRUE(test::runEventLoopUntil(
            [&] { return verdicts->storageHealth().state().kind() != StorageHealth::State::Kind::Saving; }, 5s));
        EXPECT_EQ(toasts, QStringList{row.settled + tail}) << "the same toast, worded by what the log reached";
        EXPECT_EQ(workspace.compare().compareRecordFeedback(), row.settled) << "as the footnote reads";
    }
}

TEST_F(WorkspaceCompareScreenTest, APreferenceWhoseBoardWasClearedMeanwhileShowsNoToast)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex});
    complete(kClaude, QStringLiteral("a"));
    complete(kCodex, QStringLiteral("b"));
    // The handler runs inside preferCompareOutput, when the Verdict effect is raised, and its
    // toggle clears the board before the copy and the toast. After raising the effect,
    // preferCompareOutput must therefore not assume that its board is still there.
    onEffect = [&](const WorkspaceEffect& effect) {
        if (std::holds_alternative<WorkspaceEffects::Verdict>(effect)) {
            workspace.compare().toggleCompareProvider(kGemini);
        }
    };
    toasts.clear();
    workspace.compare().preferCompareOutput(kClaude);
    // The verdict itself stands; only what belongs to the visible board is dropped.
    EXPECT_EQ(verdicts->verdicts().size(), 1u);
    EXPECT_EQ(pasteboard->text, std::nullopt) << "the copy belongs to a board no longer shown";
    EXPECT_TRUE(toasts.isEmpty());
}

// ---- distinctive lines ----

TEST_F(WorkspaceCompareScreenTest, DistinctiveLinesAreTheLongLinesNoOtherFinishedAnswerContains)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex, kGemini});
    // Line feed, carriage return and U+2028 each end a line here. Length is counted without the
    // outer spaces: "twelve chars" has 12 characters and is too short, while "thirteen char" has
    // 13 and is just long enough.
    complete(kClaude, QStringLiteral("  Check the NULL pointer\n"
                                     "twelve chars\r"
                                     "\t thirteen char \n"
                                     "shared advice line\u2028"
                                     "Use RAII for the file handle"));
    EXPECT_TRUE(workspace.compare().distinctiveLines(kClaude).isEmpty()) << "nothing is distinctive alone";

    complete(kCodex, QStringLiteral("I would add SHARED ADVICE LINE here."));
    // The lines come back with their outer spaces and tab, so they can be matched with the answer
    // as it was written. The shared line is missing because codex has it in capitals, and case is
    // ignored.
    EXPECT_EQ(workspace.compare().distinctiveLines(kClaude),
              QSet<QString>({QStringLiteral("  Check the NULL pointer"), QStringLiteral("\t thirteen char "),
                             QStringLiteral("Use RAII for the file handle")}));
    EXPECT_TRUE(workspace.compare().distinctiveLines(kGemini).isEmpty()) << "a running answer has none";
    // Sharing works in one direction: codex's line contains claude's, but claude's answer does not
    // contain the whole of codex's line, so it stays distinctive.
    EXPECT_EQ(workspace.compare().distinctiveLines(kCodex),
              QSet<QString>{QStringLiteral("I would add SHARED ADVICE LINE here.")});
}

TEST_F(WorkspaceCompareScreenTest, ALineIsSharedOnlyWhenAnotherAnswerHoldsAllOfIt)
{
    struct Case {
        const char* name;
        QString own;
        QString other;
        bool distinctive;
    };
    // A line is looked up whole in the other answer. In the third row each half of the alphabet
    // has 13 letters, yet the line break between them keeps the line distinctive. The last row has
    // 14 UTF-16 units but only seven characters with their accents, which is below thirteen, so it
    // is not distinctive even though the other answer has nothing in common with it.
    const std::vector<Case> cases = {
        {"a whole line of the other, in other letter case", u"Validate every field"_s, u"VALIDATE EVERY FIELD\nok"_s,
         false},
        {"inside a longer line of the other", u"Validate every field"_s, u"first, validate every field twice"_s, false},
        {"its halves on two lines of the other", u"abcdefghijklmnopqrstuvwxyz"_s,
         u"abcdefghijklm\nnopqrstuvwxyz"_s, true},
        {"its every run of thirteen, but never whole", u"abcdefghijklmnopqrstuvwxyz"_s,
         u"abcdefghijklmnopq-nopqrstuvwxyz"_s, true},
        {"beyond ASCII, folded", u"\u00C4NDERUNG DER DATEI"_s, u"eine \u00E4nderung der datei"_s, false},
        {"thirteen letters with combining marks make fewer characters", u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"_s,
         u"other"_s, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        started.clear();
        WorkspaceState& workspace = comparing({kClaude, kCodex});
        complete(kClaude, row.own);
        complete(kCodex, row.other);
        // Each answer here is a single line, so the whole answer can be looked up in the set.
        EXPECT_EQ(workspace.compare().distinctiveLines(kClaude).contains(row.own), row.distinctive);
    }
}

TEST_F(WorkspaceCompareScreenTest, DistinctiveLinesFollowEveryChangeOfTheOutcomes)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex});
    complete(kClaude, u"Claude caches the parsed config."_s);
    complete(kCodex, u"Codex adds a schema for the file."_s);
    // Kept as a value, so that a second reading of unchanged outcomes can be compared with the
    // first.
    const QSet<QString> first = workspace.compare().distinctiveLines(kClaude);
    EXPECT_EQ(first, QSet<QString>{u"Claude caches the parsed config."_s});
    EXPECT_EQ(workspace.compare().distinctiveLines(kClaude), first) << "asked again, the same";

    // The board has settled, so this call starts a second batch, and the lines found for the first
    // one must not linger.
    workspace.compare().startCompare();
    EXPECT_TRUE(workspace.compare().distinctiveLines(kClaude).isEmpty()) << "a new batch runs";
    // Both agents now give the same line. Both have finished, but each holds the other's line, so
    // nothing is left to mark.
    complete(kClaude, u"Claude now agrees with Codex."_s);
    complete(kCodex, u"Claude now agrees with Codex."_s);
    EXPECT_TRUE(workspace.compare().distinctiveLines(kClaude).isEmpty());
    workspace.compare().toggleCompareProvider(kCodex);
    EXPECT_TRUE(workspace.compare().distinctiveLines(kClaude).isEmpty()) << "the board was cleared";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
