/*
 * Checks what the Workshop screen derives from a workspace: the strength bar, the gates for asking
 * the coach and for handing a candidate on, the confirmation question, and the candidate text with
 * its mark. The first two tests call plain functions on values. The others install an agent, open
 * a workspace, request coaching and answer it with a made-up JSON reply, then read the
 * presentation again after each change. Order matters in them: a coach result must exist before
 * suggestions can be applied or handed on, and a pending replacement must be cancelled before the
 * next one is asked for.
 */
#include "services/workspace/workshop/WorkshopScreenPresentation.h"

#include "models/workspace/CoachWorkshop.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/workshop/WorkshopState.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace WorkshopScreenPresentation;
using test::WorkspaceScreenTest;

const QString kCoachID = QStringLiteral("claude");

// Builds the coach's JSON answer. The ids go in unescaped, so they must not need JSON escaping. A
// score of 50 with the id "a" gives one suggestion titled "Do a" whose addition is "Add a."; the
// tests look for that sentence in the candidate.
QString workshopReply(std::int64_t score, const QStringList& ids)
{
    QStringList objects;
    for (const QString& id : ids) {
        // One arg call replaces all the %1 markers at once, so the id appears in the title, the
        // addition and the reason.
        objects << QStringLiteral(R"({"id":"%1","title":"Do %1","addition":"Add %1.","why":"Why %1.","delta":5})").arg(id);
    }
    return QStringLiteral(R"({"score":%1,"suggestions":[%2]})").arg(score).arg(objects.join(QLatin1Char(',')));
}

class WorkshopScreenPresentationTest : public WorkspaceScreenTest {
protected:
    // Leaves the workspace with a completed coach result and nothing applied yet.
    WorkspaceState& coached(const QStringList& ids, std::int64_t score = 50)
    {
        install({kCoachID});
        WorkspaceState& workspace = open();
        workspace.workshop().requestCoach(true);
        complete(kCoachID, workshopReply(score, ids));
        return workspace;
    }

    // Edits a copy of the session and commits it whole, so the workspace sees the change as one
    // step. The edit has to be accepted, or the helper stops before committing. It needs an open
    // session.
    void editPrompt(const QString& text)
    {
        PromptSession edited = *state->session();
        ASSERT_TRUE(edited.edit(text, clock.now()));
        WorkspaceStateTesting::commit(*state, std::move(edited));
    }

    static PendingSessionOpen anOpen()
    {
        return PendingSessionOpen{Uuid::generate(), QStringLiteral("text"), SessionProvenance::typed(), {}, {}, 0};
    }
};

// The scores sit on both sides of each tier's edge: 39 and 40, 69 and 70, 89 and 90. The bar is
// the score's share of the width, so 39 of 100 on 180 points is 70.2. Scores outside 0 to 100 are
// held at the ends: -12 gives 0 and 140 gives 180.
TEST(WorkshopStrength, ScoreWordsTiersAndBarFill)
{
    struct Case {
        std::int64_t score;
        const char* caption;
        StrengthTier tier;
        double fill;  // of a 180-point bar
    };
    const std::vector<Case> cases = {
        {-12, "/ 100 \u00B7 vague", StrengthTier::Vague, 0},
        {39, "/ 100 \u00B7 vague", StrengthTier::Vague, 70.2},
        {40, "/ 100 \u00B7 workable", StrengthTier::Workable, 72},
        {69, "/ 100 \u00B7 workable", StrengthTier::Workable, 124.2},
        {70, "/ 100 \u00B7 sharp", StrengthTier::Sharp, 126},
        {89, "/ 100 \u00B7 sharp", StrengthTier::Sharp, 160.2},
        {90, "/ 100 \u00B7 surgical", StrengthTier::Surgical, 162},
        {98, "/ 100 \u00B7 surgical", StrengthTier::Surgical, 176.4},
        {140, "/ 100 \u00B7 surgical", StrengthTier::Surgical, 180},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.score);
        EXPECT_EQ(strengthCaption(test.score), QString::fromUtf8(test.caption));
        EXPECT_EQ(strengthTier(test.score), test.tier);
        EXPECT_DOUBLE_EQ(strengthFillWidth(test.score, 180), test.fill);
    }
}

TEST(WorkshopTexts, CaptionsConfirmationAndFeedback)
{
    // With nothing applied the caption is an invitation and the total plays no part; the count
    // appears from the first addition on.
    EXPECT_EQ(afterCaption(0, 3), QStringLiteral("additions land here"));
    EXPECT_EQ(afterCaption(2, 4), QStringLiteral("2 of 4 additions appended"));
    EXPECT_EQ(applyAllButton(false).symbol, QStringLiteral("wand.and.stars"));
    EXPECT_EQ(applyAllButton(true),
              (ApplyAllButton{QStringLiteral("checkmark"), QStringLiteral("All suggestions applied"),
                              QStringLiteral("Every suggestion has been added. Copy the candidate or open it in Run.")}));
    // A successful apply has nothing to report, so feedback is an empty optional and not an empty
    // text.
    EXPECT_EQ(applyFeedback(RevisionApplyResult::applied()), std::nullopt);
    EXPECT_EQ(applyFeedback(RevisionApplyResult::rejected(SessionInputIssue::PromptTooLarge)),
              QStringLiteral("This candidate exceeds the prompt size limit. Your editable revision was preserved."));
}

TEST_F(WorkshopScreenPresentationTest, TheSubmissionGateNamesTheFirstReasonInItsOrder)
{
    // Reasons added one after another: each is named only while no earlier one holds.
    WorkspaceState& workspace = open(QStringLiteral(" \n\t "));
    // No agent has been installed, so the provider check is also outstanding here, and the blank
    // prompt must win over it.
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::BlankPrompt) << "before the availability check";
    editPrompt(kPrompt);
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::ProviderCheck);
    install({kCoachID});
    EXPECT_EQ(submissionBlock(workspace), std::nullopt);
    EXPECT_FALSE(submissionDisabled(workspace));

    workspace.workshop().requestCoach(true);
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::CoachLoading);
    // A session open is made pending while the coach still loads. It stays hidden until the reply
    // arrives below, which proves the order of the two.
    WorkspaceStateTesting::setPendingSessionOpen(workspace, anOpen());
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::CoachLoading);
    complete(kCoachID, workshopReply(50, {QStringLiteral("a")}));
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::SessionOpenPending);
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::SessionOpenPending);
    workspace.prepareForTermination();
    // Set again after termination has begun, so that both reasons certainly hold when the gate is
    // read. The submission gate must name the termination, while the hand-off gate still names the
    // pending open.
    WorkspaceStateTesting::setPendingSessionOpen(workspace, anOpen());
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::Terminating);
    EXPECT_TRUE(submissionDisabled(workspace));
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::SessionOpenPending);
    WorkspaceStateTesting::setPendingSessionOpen(workspace, std::nullopt);
    EXPECT_EQ(handoffBlock(workspace), std::nullopt) << "quitting leaves the hand-off gate alone";
    EXPECT_FALSE(handoffDisabled(workspace));
}

TEST_F(WorkshopScreenPresentationTest, TheHandoffGateFollowsTheLatestCoachResultAndAPendingReplacement)
{
    install({kCoachID});
    WorkspaceState& workspace = open();
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::NoCoachResult);
    workspace.workshop().requestCoach(true);
    // The same reason covers a request that is still running and, at the end of this test, one
    // that failed: what counts is that the latest has not completed.
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::LatestNotCompleted);
    complete(kCoachID, workshopReply(50, {QStringLiteral("a")}));
    EXPECT_EQ(handoffBlock(workspace), std::nullopt);

    // Editing after the coaching means the candidate no longer builds on the current text. Sending
    // it on must then ask first instead of overwriting the user's edit.
    editPrompt(QStringLiteral("Edited after coaching"));
    const RevisionApplyResult asked = workspace.workshop().workshopSendToCompare();
    ASSERT_EQ(asked.kind, RevisionApplyResult::Kind::RequiresReplacement);
    // One pending replacement closes both gates, so neither a new request nor another hand-off can
    // start while the question is open.
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::ReplacementPending);
    EXPECT_EQ(submissionBlock(workspace), SubmissionBlock::ReplacementPending);
    const std::optional<Confirmation> question = confirmation(workspace);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->pendingID, asked.pending->pendingID);
    EXPECT_EQ(question->message, QStringLiteral("Your revision changed after these suggestions. Replace current "
                                                "revision %1 with this candidate and open Compare?")
                                     .arg(asked.pending->editRevision));
    EXPECT_EQ(question->confirmTitle, QStringLiteral("Replace and Open Compare"));
    // The pending question is withdrawn first, so that the second hand-off can raise its own. The
    // button's title follows the destination, Run in place of Compare.
    workspace.requests().cancelRevisionReplacement(asked.pending->pendingID);
    EXPECT_EQ(workspace.workshop().workshopRun().kind, RevisionApplyResult::Kind::RequiresReplacement);
    EXPECT_EQ(confirmation(workspace)->confirmTitle, QStringLiteral("Replace and Open Run"));

    // A later request that fails closes the gate, though an earlier one completed.
    workspace.requests().cancelRevisionReplacement(workspace.requests().pendingRevisionReplacement()->pendingID);
    workspace.workshop().requestCoach(true);
    fail(kCoachID);
    EXPECT_EQ(handoffBlock(workspace), HandoffBlock::LatestNotCompleted);
}

TEST_F(WorkshopScreenPresentationTest, TheCandidateMarksTheLastAppliedAdditionWhileItsWhyIsShown)
{
    WorkspaceState& workspace = coached({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // Nothing is applied yet, so the candidate is the plain prompt and a mark of length zero means
    // no mark.
    EXPECT_EQ(candidate(workspace), (Candidate{kPrompt, 0, 0}));
    EXPECT_FALSE(allSuggestionsApplied(workspace));

    // C is applied before A on purpose. The additions still appear in the coach's order, "Add A.
    // Add C.", while the mark goes to A as the one applied last. If the mark followed the text's
    // order it would fall on C.
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions()[2]);
    workspace.workshop().applySuggestion(workspace.workshop().coachSuggestions()[0]);
    const QString expected = kPrompt + QStringLiteral(" Add A. Add C.");
    const Candidate shown = candidate(workspace);
    EXPECT_EQ(shown.text, expected);
    // The text shown must be the same as the one the workshop hands on, so the user sees exactly
    // what would be sent.
    EXPECT_EQ(shown.text, workspace.workshop().workshopResult());
    EXPECT_EQ(shown.text.mid(shown.markStart, shown.markLength), QStringLiteral("Add A."));
    EXPECT_EQ(screen(workspace).afterCaption, QStringLiteral("2 of 3 additions appended"));
    EXPECT_EQ(chips(workspace)[0].applied, true);
    EXPECT_EQ(chips(workspace)[1].applied, false);

    // Resetting drops the additions and the mark but keeps the coach's suggestions, so they can
    // all be applied again right after.
    workspace.workshop().resetWorkshop();
    EXPECT_EQ(candidate(workspace), (Candidate{kPrompt, 0, 0}));
    workspace.workshop().applyAllSuggestions();
    EXPECT_TRUE(allSuggestionsApplied(workspace));
    // The apply-all sentence is the why: the last applied addition (C) is marked.
    const Candidate all = candidate(workspace);
    EXPECT_EQ(all.text.mid(all.markStart, all.markLength), QStringLiteral("Add C."));
}

TEST_F(WorkshopScreenPresentationTest, TheProvenanceShowsUnlessIdleWithoutAResult)
{
    install({kCoachID});
    WorkspaceState& workspace = open();
    EXPECT_FALSE(screen(workspace).showsProvenance);
    // With no suggestions the question holds trivially. A caller that needs a real success has to
    // check that there are any.
    EXPECT_TRUE(allSuggestionsApplied(workspace)) << "none of none";
    workspace.workshop().requestCoach(true);
    // Read while the request is still running: the provenance and the base text are available
    // before the reply comes.
    const Screen loading = screen(workspace);
    EXPECT_TRUE(loading.showsProvenance);
    EXPECT_EQ(loading.baseText, kPrompt);
    EXPECT_EQ(loading.provenance.currentSessionID, workspace.session()->sessionID);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
