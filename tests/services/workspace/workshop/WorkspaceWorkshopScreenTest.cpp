/*
 * Drives coach requests from a workspace to an agent and checks how the reply turns into
 * suggestions, a projected score and a candidate prompt. Most tests let the fixture record the
 * started operations and hand back a canned reply with complete(). One test instead puts
 * WorkspaceLiveRequests and a fake runner behind the driver, so its starts and answers pass
 * through the event loop. Tools are installed before the workspace is opened, and the workspace is
 * opened before the coach is asked. Replies and expected suggestions are built from the same ids
 * and deltas, so whole lists can be compared. The last test turns to the tool scan and the
 * split-test setup.
 */
#include "models/workspace/CoachWorkshop.h"
#include "services/workspace/WorkspaceDriverTesting.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include <limits>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using test::WorkspaceScreenTest;
using Status = SessionResultStatus;
using Kind = WorkspaceToasts::Kind;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
// Expected whenever an answer arrives but cannot be read as suggestions, both through the recorded
// driver and through the engine.
const QString kInvalid = QStringLiteral("Claude Code returned an invalid coach response.");

// Only the id and the delta vary. All other texts derive from the id, which is what lets reply()
// and proposed() agree.
struct Proposal {
    // Goes into the JSON unescaped and through QString::arg, so it must hold no quote, backslash
    // or percent marker.
    const char* id;
    // 64 bits wide, so that a case can put the limits of the integer range into a reply.
    std::int64_t delta;
};

// A reply as the coach writes it, each suggestion's addition and why named after its id.
QString reply(std::int64_t score, const std::vector<Proposal>& proposals)
{
    QStringList objects;
    for (const Proposal& proposal : proposals) {
        // arg() fills every place with the lowest number still open: the first call replaces all
        // four %1, the second the %2. The id "a" with delta 10 gives the title "Do a", the
        // addition "Add a." and the delta 10.
        objects << QStringLiteral(R"({"id":"%1","title":"Do %1","addition":"Add %1.","why":"Why %1.","delta":%2})")
                       .arg(QString::fromLatin1(proposal.id))
                       .arg(proposal.delta);
    }
    // The joined objects go in last, so no later arg() searches their text for markers. An empty
    // list gives "suggestions":[], which one of the unreadable cases uses.
    return QStringLiteral(R"({"score":%1,"suggestions":[%2]})").arg(score).arg(objects.join(QLatin1Char(',')));
}

// The suggestion the workshop should hold after reading the matching object of reply(). Both spell
// out the same wording, so a change to one needs the same change in the other.
CoachSuggestion proposed(const char* id, std::int64_t delta)
{
    const QString name = QString::fromLatin1(id);
    return CoachSuggestion{name, QStringLiteral("Do ") + name, QStringLiteral("Add ") + name + QLatin1Char('.'),
                           QStringLiteral("Why ") + name + QLatin1Char('.'), delta};
}

// Adds the short way to a finished coach request, which the tests about suggestions and scores
// start from.
class WorkspaceWorkshopScreenTest : public WorkspaceScreenTest {
protected:
    // The Workspace with Claude Code installed and a Coach reply shown.
    WorkspaceState& coached(const QString& answer)
    {
        // The order matters: without an installed Claude Code the request would be refused, and
        // complete() would have no operation to answer.
        install({kClaude});
        WorkspaceState& workspace = open();
        workspace.workshop().requestCoach(true);
        // The reply is handled within this call, so callers check the phase straight away without
        // running an event loop.
        complete(kClaude, answer);
        return workspace;
    }

    // Reads the fixture's current workspace and keeps the order of the ids, which is part of what
    // the tests check. As std::string the ids show as plain text when a comparison fails.
    std::vector<std::string> appliedIDs() const
    {
        std::vector<std::string> ids;
        for (const QString& id : state->workshop().appliedSuggestionIDs()) {
            ids.push_back(id.toStdString());
        }
        return ids;
    }
};

// Each row prevents the start in one way and names what the user sees: a toast, a failed phase, or
// nothing at all when quitting. The rows share one fixture, so what they have in common is reset
// by hand.
TEST_F(WorkspaceWorkshopScreenTest, ACoachRequestThatCannotStartSaysWhyAndNeverReachesTheAgent)
{
    struct Case {
        const char* why;
        std::optional<QStringList> installed;  // none: availability never checked
        std::optional<QString> prompt;         // none: no session
        bool terminating;
        // Stays idle when the request is dropped before it counts as an attempt, and is failed
        // with a message when the user can put the cause right on the screen.
        CoachPhase phase;
        // The one toast the request may show; none means that the list must stay empty.
        std::optional<QString> toast;
    };
    const QString typeFirst = QStringLiteral("Type a prompt on the Run screen first \u2014 the coach needs something to improve.");
    // The unchecked row stands first, because any later row runs after an install() on the same
    // fixture. The blank prompt mixes ASCII white space with U+2028 and U+00A0, so a check for
    // spaces and line feeds alone would let it through.
    const std::vector<Case> cases = {
        {"availability not checked", std::nullopt, kPrompt, false, CoachPhase::idle(),
         QStringLiteral("Provider availability has not been checked. Open Providers to check installed CLIs.")},
        {"quitting", QStringList{kClaude}, kPrompt, true, CoachPhase::idle(), std::nullopt},
        {"only white space and line breaks", QStringList{kClaude}, QStringLiteral(" \n\t\r\n\u2028\u00a0 "), false,
         CoachPhase::failed(typeFirst), std::nullopt},
        {"no session", QStringList{kClaude}, std::nullopt, false, CoachPhase::failed(typeFirst), std::nullopt},
        {"Claude Code missing", QStringList{kCodex}, kPrompt, false,
         CoachPhase::failed(QStringLiteral("Claude Code is not installed \u2014 the coach runs on it.")), std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        if (test.installed) {
            install(*test.installed);
        }
        WorkspaceState& workspace = open(test.prompt);
        if (test.terminating) {
            // Has to come before the request: the row is about asking while the workspace is
            // already shutting down.
            workspace.prepareForTermination();
        }
        // Drops what earlier rows or the opening left behind, so the comparison below sees this
        // request's toasts only.
        toasts.clear();
        workspace.workshop().requestCoach(true);
        // Never cleared between rows, so this also holds for all the rows before.
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(workspace.workshop().coachPhase(), test.phase);
        EXPECT_EQ(toasts, test.toast ? QStringList{*test.toast} : QStringList());
        // Only toasts was cleared above, so the last kind is the one that belongs to this row.
        if (test.toast) {
            EXPECT_EQ(toastKinds.back(), Kind::Info);
        }
        // A refused request does not take the prompt as its base either; the base is set only when
        // a request starts.
        EXPECT_TRUE(workspace.workshop().workshopBase().isEmpty());
    }
}

// Follows one workspace through five started requests. Without force, the coach is asked only if
// the prompt differs from the base or the last attempt failed. With force it is asked even when
// suggestions are loading or shown.
TEST_F(WorkspaceWorkshopScreenTest, TheCoachGetsTheInstructionThenThePromptAndIsAskedAgainOnlyWhenItMatters)
{
    install({kClaude, kCodex});
    WorkspaceState& workspace = open();
    workspace.workshop().requestCoach(true);
    ASSERT_EQ(started.size(), 1u);
    // This reference and input below point into started. They are used only until the next request
    // adds an entry.
    const WorkspaceOperation& first = started[0].operation;
    const auto& input = std::get<WorkspaceOperation::ProviderInput>(first.input);
    EXPECT_EQ(input.provider.id, kClaude);
    EXPECT_EQ(input.executable.path, QStringLiteral("/tools/claude"));
    // The instruction is put directly before the prompt, so any separator has to be part of the
    // instruction itself.
    EXPECT_EQ(input.prompt, workshop::coachInstruction() + kPrompt);
    EXPECT_EQ(first.submission.action, SessionAction::Coach);
    EXPECT_EQ(first.submission.text, kPrompt) << "the session records the prompt, not the instruction";
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::loading());
    // The base is the prompt as it was when asked. Later unforced requests are compared with it.
    EXPECT_EQ(workspace.workshop().workshopBase(), kPrompt);
    EXPECT_EQ(workspace.prompt(), kPrompt) << "the Coach never edits the prompt";

    // Same prompt and still loading, so the unforced request is dropped instead of starting a
    // second run.
    workspace.workshop().requestCoach(false);
    EXPECT_EQ(started.size(), 1u) << "the suggestions for this prompt are coming";

    complete(kClaude, reply(70, {{"context", 10}}));
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::ready());
    workspace.workshop().requestCoach(false);
    EXPECT_EQ(started.size(), 1u) << "the suggestions for this prompt are shown";

    // Gives the forced request something to clear: one applied id and the why that goes with it.
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions().front());
    workspace.workshop().requestCoach(true);
    ASSERT_EQ(started.size(), 2u) << "forced";
    // The old suggestions go as soon as the new request starts, not when its reply arrives.
    // Otherwise suggestions of the previous reply could be applied while the next one is loading.
    EXPECT_TRUE(workspace.workshop().coachSuggestions().isEmpty());
    EXPECT_TRUE(workspace.workshop().appliedSuggestionIDs().isEmpty());
    EXPECT_FALSE(workspace.workshop().activeWhy());

    // A forced request while one runs takes its place.
    workspace.workshop().requestCoach(true);
    ASSERT_EQ(started.size(), 3u);
    // Exactly one cancel, for the second request. The first had completed and must not be
    // cancelled afterwards.
    EXPECT_EQ(cancelled, QList<Uuid>{started[1].operation.requestID});
    EXPECT_EQ(result(started[1].operation.requestID)->status, Status::Cancelled);
    // The workshop now follows the third request, so the end of the cancelled one no longer
    // concerns it.
    EXPECT_EQ(workspace.workshop().coachResultID(), started[2].operation.requestID);

    // A changed prompt is coached again without force, also after a failure.
    started[2].sink(WorkspaceEvents::Failed{started[2].operation.requestID, WorkspaceFailure::processExit(2)});
    // The exit code of the failure, 2, reaches the message on the screen.
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::failed(QStringLiteral("Claude Code failed (exit 2).")));
    // The prompt still equals the base here, so it is the failed phase alone that lets this
    // request through.
    workspace.workshop().requestCoach(false);
    ASSERT_EQ(started.size(), 4u) << "a failed phase asks again";
    // A false result means that the edit was accepted; the new text shows up as the base below.
    ASSERT_FALSE(workspace.sessionState().setEditableText(QStringLiteral("Explain this regex")));
    // The fourth request is still loading, but for the old prompt. The difference from the base
    // outweighs the loading phase, so a fifth request starts without force.
    workspace.workshop().requestCoach(false);
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(workspace.workshop().workshopBase(), QStringLiteral("Explain this regex"));
}

// Works through one reply with base score 60: two single suggestions, repeats without effect, all
// at once, then a reset. Ids are kept in the order applied, while the candidate text follows the
// order of the reply.
TEST_F(WorkspaceWorkshopScreenTest, SuggestionsApplyOneByOneOrAllAtOnceWhileTheProjectedScoreRises)
{
    // The JSON sits between prose and a code fence, and must still be found. The reply has five
    // suggestions, one more than are kept.
    WorkspaceState& workspace =
        coached(QStringLiteral("Sure! ```json\n") + reply(60, {{"a", 10}, {"b", 20}, {"c", -5}, {"d", 15}, {"e", 9}})
                + QStringLiteral("\n```"));
    ASSERT_EQ(workspace.workshop().coachPhase(), CoachPhase::ready());
    // The fifth, "e", is cut off. The negative delta of "c" is no reason to drop it.
    EXPECT_EQ(workspace.workshop().coachSuggestions(),
              (QList<CoachSuggestion>{proposed("a", 10), proposed("b", 20), proposed("c", -5), proposed("d", 15)}));
    EXPECT_EQ(workspace.workshop().workshopScore(), 60);
    EXPECT_EQ(workspace.workshop().workshopResult(), kPrompt);
    EXPECT_EQ(workspace.workshop().workshopStrengthLabel(), QStringLiteral("workable"));

    int appliedChanges = 0;
    // Connected after the reply came in, so the count leaves out what the request itself changed.
    // The comparison adds 1 for a change of the applied ids and 0 for any other field.
    QObject::connect(&workspace.workshop(), &WorkshopState::changed, [&](WorkshopState::Field field) {
        appliedChanges += field == WorkshopState::Field::AppliedSuggestionIDs;
    });
    // Deliberately against the reply's order, "c" before "a", so that the two orders can be told
    // apart below.
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions()[2]);
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions()[0]);
    EXPECT_EQ(appliedIDs(), (std::vector<std::string>{"c", "a"})) << "in the order applied";
    EXPECT_EQ(workspace.workshop().activeWhy(), QStringLiteral("Why a."));
    EXPECT_EQ(workspace.workshop().workshopResult(), kPrompt + QStringLiteral(" Add a. Add c."))
        << "in the reply's order";
    // 60 - 5 + 10 = 65.
    EXPECT_EQ(workspace.workshop().workshopScore(), 65);

    // Applying again, or a suggestion that is not on screen, changes nothing.
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions()[2]);
    // "e" was in the reply but was cut off, so it cannot be applied even with all its fields
    // right.
    workspace.workshop().applySuggestion(proposed("e", 9));
    EXPECT_EQ(appliedIDs(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(workspace.workshop().activeWhy(), QStringLiteral("Why a."));
    // One change for each of the two that took effect; the two calls without effect announce
    // nothing.
    EXPECT_EQ(appliedChanges, 2);
    EXPECT_TRUE(toasts.isEmpty()) << "one by one shows no toast";

    // Replaces the order applied so far, "c", "a", with the order of the reply, and adds the two
    // that were missing.
    workspace.workshop().applyAllSuggestions();
    EXPECT_EQ(appliedIDs(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(workspace.workshop().activeWhy(), QStringLiteral("Appended all 4 suggestions to the base prompt."));
    EXPECT_EQ(workspace.workshop().workshopScore(), 98) << "60 + 40 is capped";
    EXPECT_EQ(workspace.workshop().workshopStrengthLabel(), QStringLiteral("surgical"));
    EXPECT_EQ(workspace.workshop().workshopResult(), kPrompt + QStringLiteral(" Add a. Add b. Add c. Add d."));
    // Counts all four suggestions, although two were applied before, and starts from the score
    // just before the call, 65, not from the base score 60.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Appended 4 suggestions \u2014 65 \u2192 98")});
    EXPECT_EQ(toastKinds, std::vector<Kind>{Kind::Success});

    // Undoes the applying only. The reply stays, so the score falls back to 60 and no new request
    // is needed.
    workspace.workshop().resetWorkshop();
    EXPECT_TRUE(workspace.workshop().appliedSuggestionIDs().isEmpty());
    EXPECT_FALSE(workspace.workshop().activeWhy());
    EXPECT_EQ(workspace.workshop().coachSuggestions().size(), 4) << "the suggestions stay";
    EXPECT_EQ(workspace.workshop().workshopScore(), 60);
    EXPECT_EQ(workspace.prompt(), kPrompt) << "applying edits only the candidate";
}

// The expected numbers fit a base score held between 5 and 90, to which the exact sum of the
// deltas is added, then limited to the 64-bit range and last capped at 98. There is no lower cap,
// so a projected score can be negative.
TEST_F(WorkspaceWorkshopScreenTest, ScoresAtTheEdgesOfTheIntegerRangeSaturateBeforeTheCap)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* why;
        std::int64_t score;
        std::vector<Proposal> proposals;
        // The reply's score after limiting: 100 becomes 90, 0 becomes 5, and 40 stays.
        std::int64_t baseline;
        const char* toast;
        // The strength for the projected score after all suggestions are applied, not for the base
        // score.
        const char* label;
    };
    // The cancelling row shows that limiting waits for the end: 5 + max + min + 25 is 29. Limiting
    // after each step would give max, then -1, then 24. In the smallest row the sum lies far below
    // the range and ends at exactly min. With 100 and two deltas of 25, 90 + 50 = 140 is capped at
    // 98.
    const std::vector<Case> cases = {
        {"the largest score and deltas", max, {{"a", max}, {"b", max}}, 90,
         "Appended 2 suggestions \u2014 90 \u2192 98", "surgical"},
        {"the smallest score and deltas", min, {{"a", min}, {"b", min}}, 5,
         "Appended 2 suggestions \u2014 5 \u2192 -9223372036854775808", "vague"},
        {"extremes that cancel", 0, {{"a", max}, {"b", min}, {"c", 25}}, 5, "Appended 3 suggestions \u2014 5 \u2192 29",
         "vague"},
        {"a score of 100 and two deltas of 25", 100, {{"a", 25}, {"b", 25}}, 90,
         "Appended 2 suggestions \u2014 90 \u2192 98", "surgical"},
        {"negative deltas lower the score", 40, {{"a", -20}, {"b", -30}}, 40, "Appended 2 suggestions \u2014 40 \u2192 -10",
         "vague"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.why);
        // The cases share one fixture, and each must show exactly one toast of its own.
        toasts.clear();
        WorkspaceState& workspace = coached(reply(test.score, test.proposals));
        // Even the limits of the range are valid numbers in a reply; they are not refused as
        // unreadable.
        ASSERT_EQ(workspace.workshop().coachPhase(), CoachPhase::ready());
        EXPECT_EQ(workspace.workshop().coachBaselineScore(), test.baseline);
        workspace.workshop().applyAllSuggestions();
        EXPECT_EQ(toasts, QStringList{QString::fromUtf8(test.toast)});
        EXPECT_EQ(workspace.workshop().workshopStrengthLabel(), QString::fromLatin1(test.label));
    }
}

// Suggestions are told apart by id, so a repeated one must not add its text or delta twice,
// neither now nor when the stored reply is read again.
TEST_F(WorkspaceWorkshopScreenTest, ARepeatedSuggestionIDKeepsTheFirstAlsoAfterARestart)
{
    // The cut to four comes before repeats are dropped: "context", "shape", "context", "example"
    // remain, then three. "extra" does not move up into the free place.
    WorkspaceState& workspace =
        coached(reply(50, {{"context", 10}, {"shape", 5}, {"context", 20}, {"example", 7}, {"extra", 3}}));
    const QList<CoachSuggestion> kept{proposed("context", 10), proposed("shape", 5), proposed("example", 7)};
    EXPECT_EQ(workspace.workshop().coachSuggestions(), kept) << "the first four of the reply, the repeat dropped";
    // Has the id of a kept suggestion but the delta of the repeat. It is matched by id and the
    // kept delta counts: 50 + 10 = 60, not 70.
    workspace.workshop().applySuggestion(proposed("context", 20));
    EXPECT_EQ(workspace.workshop().workshopScore(), 60) << "the first suggestion's delta, once";
    workspace.workshop().applyAllSuggestions();
    EXPECT_EQ(appliedIDs(), (std::vector<std::string>{"context", "shape", "example"}));
    EXPECT_EQ(workspace.workshop().workshopResult(), kPrompt + QStringLiteral(" Add context. Add shape. Add example."));
    // From 60, with "context" applied, to 50 + 10 + 5 + 7 = 72.
    EXPECT_EQ(toasts.last(), QStringLiteral("Appended 3 suggestions \u2014 60 \u2192 72"));

    // Taken before the restart, so that the reopened workspace can be compared with the one it
    // replaces.
    const Uuid coachID = *workspace.workshop().coachResultID();
    WorkspaceState& restarted = reopen();
    EXPECT_EQ(restarted.workshop().coachResultID(), coachID);
    EXPECT_EQ(restarted.workshop().coachPhase(), CoachPhase::ready());
    // The list comes back with the same cut and the same repeat dropped, although no new request
    // was made.
    EXPECT_EQ(restarted.workshop().coachSuggestions(), kept);
    EXPECT_TRUE(restarted.workshop().appliedSuggestionIDs().isEmpty()) << "applied suggestions are not kept";
    EXPECT_EQ(restarted.workshop().workshopScore(), 50);
}

// The run itself ends well here and only its answer is unusable. The answer is kept in the session
// for the user to read, while the workshop shows a failure and leaves the prompt alone.
TEST_F(WorkspaceWorkshopScreenTest, AnUnreadableReplyKeepsTheRawReplyAndOffersNoSuggestions)
{
    // One bad suggestion spoils the whole reply, and so does an empty list with a valid score. In
    // the last case the first opening brace comes after the last closing one, so cutting from one
    // to the other would give a negative length.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"prose only", QStringLiteral("I could not find anything to improve.")},
        {"no suggestions", reply(40, {})},
        {"a suggestion without its why",
         QStringLiteral(R"({"score":40,"suggestions":[{"id":"a","title":"T","addition":"A.","delta":5}]})")},
        {"a delta as text", QStringLiteral(R"({"score":40,"suggestions":[{"id":"a","title":"T","addition":"A.","why":"W.","delta":"5"}]})")},
        {"a closing brace before the only opening one", QStringLiteral("} and then {")},
    };
    for (const auto& [why, answer] : cases) {
        SCOPED_TRACE(why);
        WorkspaceState& workspace = coached(answer);
        EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::failed(kInvalid));
        EXPECT_TRUE(workspace.workshop().coachSuggestions().isEmpty());
        // Not the 40 that some of these replies carry: the score of a refused reply is not used.
        EXPECT_EQ(workspace.workshop().coachBaselineScore(), 30);
        // The request is over, so no token is left that would mark one as running.
        EXPECT_FALSE(workspace.workshop().coachToken());
        const std::optional<SessionResult> stored = result(*workspace.workshop().coachResultID());
        // Stops the test here, because the next lines dereference the stored result.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Status::Failed);
        EXPECT_EQ(stored->output, answer);
        EXPECT_EQ(workspace.workshop().workshopResult(), kPrompt);
        EXPECT_EQ(workspace.prompt(), kPrompt);
    }
}

// Takes the same path as the application, from the workspace through the engine to the runner and
// back. Starts and answers are posted, so each step drains the events or waits for a condition
// before it checks.
TEST_F(WorkspaceWorkshopScreenTest, TheCoachRunsThroughTheRequestEngineOnTheRunner)
{
    test::FakeWorkspaceRunner runner;
    auto live = std::make_shared<WorkspaceLiveRequests>(runner.operations(),
                                                        std::make_shared<test::FakeWorkspaceImproveService>(), clock);
    // Set before open(), so that the workspace works with the engine instead of the recording
    // driver. Both functions share ownership of live, which therefore lasts as long as either of
    // them.
    driver = WorkspaceRequestDriver{
        .start = [live](const WorkspaceOperation& operation,
                        WorkspaceRequestDriver::EventSink emit) { live->start(operation, std::move(emit)); },
        .cancel = [live](const Uuid& requestID) { live->cancel(requestID); },
    };
    install({kClaude});
    WorkspaceState& workspace = open();

    workspace.workshop().requestCoach(true);
    // The id is known as soon as the request is made, before the runner has seen anything.
    const Uuid firstID = *workspace.workshop().coachResultID();
    // The run reaches the runner through posted events; without draining them, runs would still be
    // empty.
    test::drainPostedEvents();
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0]->provider.id, kClaude);
    EXPECT_EQ(runner.runs[0]->binaryPath, QStringLiteral("/tools/claude"));
    EXPECT_EQ(runner.runs[0]->prompt, workshop::coachInstruction() + kPrompt);

    // Asked again before the reply: the first run is stopped and its end ignored.
    workspace.workshop().requestCoach(true);
    const Uuid secondID = *workspace.workshop().coachResultID();
    test::drainPostedEvents();
    ASSERT_EQ(runner.runs.size(), 2u);
    // The runner is told to stop by the token of the run, which the engine has to match to the
    // request id.
    EXPECT_EQ(runner.cancelledTokens, std::vector<Uuid>{runner.runs[0]->token});
    // Waits until the engine is done with the first request. Only then does the loading phase
    // below prove that its end did not touch the second one.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !live->isRunning(firstID); }, 5s));
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::loading());
    EXPECT_EQ(result(firstID)->status, Status::Cancelled);

    runner.runs[1]->answer.complete(ProviderRunResult{reply(97, {{"stack", 12}, {"shape", 8}}), 2'400});
    ASSERT_TRUE(
        test::runEventLoopUntil([&] { return workspace.workshop().coachPhase() != CoachPhase::loading(); }, 5s));
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::ready());
    // The reply says 97, and the base score is held at 90.
    EXPECT_EQ(workspace.workshop().coachBaselineScore(), 90);
    EXPECT_EQ(workspace.workshop().coachSuggestions(),
              (QList<CoachSuggestion>{proposed("stack", 12), proposed("shape", 8)}));
    EXPECT_EQ(result(secondID)->status, Status::Completed);
    EXPECT_EQ(result(secondID)->durationMs, 2'400);
    EXPECT_FALSE(workspace.workshop().coachToken());
    // No finished or cancelled request may stay behind in the list of running ones.
    EXPECT_TRUE(workspace.requests().workspaceRequests().empty());
    // Two runs were started, but the cancelled one leaves no entry.
    EXPECT_EQ(verdicts->runs().size(), 1u) << "the Coach run is logged like any agent run";

    // An unreadable reply from the runner ends as the invalid-reply failure.
    workspace.workshop().requestCoach(true);
    test::drainPostedEvents();
    ASSERT_EQ(runner.runs.size(), 3u);
    // For the runner this is a success with an answer and a duration; the failure arises only when
    // the answer is read.
    runner.runs[2]->answer.complete(ProviderRunResult{QStringLiteral("Looks fine to me."), 900});
    ASSERT_TRUE(
        test::runEventLoopUntil([&] { return workspace.workshop().coachPhase() != CoachPhase::loading(); }, 5s));
    EXPECT_EQ(workspace.workshop().coachPhase(), CoachPhase::failed(kInvalid));
    EXPECT_EQ(verdicts->runs().size(), 1u) << "an unreadable reply has no effects";

    // The first run was stopped but never answered above. Whatever is open is settled and its
    // events are drained while runner, a local of this test, still exists.
    runner.answerAll();
    test::drainPostedEvents();
}

// Covers two actions outside the Coach: the scan fills the registry, and a new split test opens
// its setup.
TEST_F(WorkspaceWorkshopScreenTest, NeighbouringScreensActionsReachTheirOwners)
{
    install({kClaude, kCodex, QStringLiteral("llm")});
    WorkspaceState& workspace = open();
    EXPECT_TRUE(registry->detectedUnadded().empty());
    // The scan goes on after this call returns, so the wait needs both flags: a scan has finished
    // and none is running.
    workspace.scanForCLIs();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return registry->hasScanned() && !registry->isScanning(); }, 5s));
    // Only "llm" is offered, since the other two installed tools are already among the providers.
    ASSERT_EQ(registry->detectedUnadded().size(), 1u);
    EXPECT_EQ(registry->detectedUnadded().front().id(), QStringLiteral("llm"));

    workspace.splitTests().runAnotherTest();
    EXPECT_EQ(workspace.splitTests().testMode(), SplitTestsState::TestMode::Setup);
    // The two sides are filled with different providers from the start. "llm", which is detected
    // but not added, is not one of them.
    EXPECT_EQ(workspace.splitTests().testAID(), kClaude);
    EXPECT_EQ(workspace.splitTests().testBID(), kCodex);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
