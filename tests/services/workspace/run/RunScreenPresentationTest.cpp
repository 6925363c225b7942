/*
 * Checks what the Run screen and the screens beside it show for a given workspace state: which
 * buttons are closed, which cards and notes appear and in which words. The stateful tests bring a
 * workspace into a state with the fixture's `open`, `install` and `complete` and then question the
 * presentation functions; the text tests pass plain values. `started` holds the requests that were
 * begun, and a request runs until a test ends it. Tools are installed before a Run is expected to
 * start, and a table row opens its own workspace.
 */
#include "services/workspace/run/RunScreenPresentation.h"

#include "services/workspace/compare/CompareScreenPresentation.h"
#include "services/workspace/recipes/RecipesScreenPresentation.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunImprovePresentation.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/workshop/WorkshopScreenPresentation.h"
#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/run/RunState.h"
#include "services/workspace/workshop/WorkshopState.h"
#include "stores/RecipeStore.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using test::WorkspaceScreenTest;
namespace Presentation = RunScreenPresentation;

const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");

// Adds one helper to the shared workspace fixture. Its ASSERT lines return from the helper alone,
// so after a failure the caller goes on with a half-prepared workspace.
class RunScreenPresentationTest : public WorkspaceScreenTest {
protected:
    // Four settled Compare batches: the session keeps four submissions, so
    // every older one is pruned.
    void pruneWithCompares(WorkspaceState& workspace)
    {
        // Both tools must be installed and a session must exist, because each batch counts on two
        // selected providers. After one Run and one Coach the session sees six submissions; it
        // keeps four, so the Compares remain and the Run and Coach results lose theirs.
        workspace.compare().prepareCompareSelection();
        for (int batch = 0; batch < 4; ++batch) {
            // Later than every earlier submission: the oldest go first.
            clock.advance(std::chrono::seconds(1));
            // A relative count, since `started` may already hold the caller's requests. Both
            // requests of a batch are completed before the next batch begins.
            const std::size_t before = started.size();
            workspace.compare().startCompare();
            ASSERT_EQ(started.size(), before + 2) << "batch " << batch;
            complete(kClaude, QStringLiteral("a"));
            complete(kCodex, QStringLiteral("b"));
            ASSERT_FALSE(workspace.compare().compareRunning()) << "batch " << batch;
        }
        ASSERT_TRUE(workspace.session());
        for (const SessionSubmission& kept : workspace.session()->submissions) {
            ASSERT_EQ(kept.action, SessionAction::Compare);
        }
    }
};

TEST_F(RunScreenPresentationTest, TheSubmissionGateClosesForABlankPromptAQuitOrAPendingAnswerButNotForAPhase)
{
    // Installed before a row opens, so that `runDisabled` is not true merely because agent
    // availability is unknown.
    install({QStringLiteral("claude")});
    struct Case {
        const char* name;
        std::optional<QString> text;
        std::function<void(WorkspaceState&)> arrange;
        bool submissionDisabled;
        bool runDisabled;
    };
    // The two flags differ in the last row alone: a Run in flight closes Run but leaves submission
    // open. The white space row includes a line separator and a no-break space, so a blank test
    // limited to ASCII would let it through.
    const std::vector<Case> cases = {
        {"a prompt", QStringLiteral("Explain this"), {}, false, false},
        {"no session", std::nullopt, {}, true, true},
        {"white space and line breaks only", QStringLiteral(" \r\n\t\u2028\u00A0 "), {}, true, true},
        {"quitting", QStringLiteral("Explain this"), [](WorkspaceState& s) { s.prepareForTermination(); }, true, true},
        {"a session open waits",
         QStringLiteral("Explain this"),
         [](WorkspaceState& s) { s.sessionState().openSession(QStringLiteral("Other text"), SessionProvenance::typed()); },
         true,
         true},
        {"a Run in flight", QStringLiteral("Explain this"), [](WorkspaceState& s) { s.run().startRun(); }, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorkspaceState& workspace = open(row.text);
        if (row.arrange) {
            row.arrange(workspace);
        }
        EXPECT_EQ(Presentation::submissionDisabled(workspace), row.submissionDisabled);
        EXPECT_EQ(Presentation::runDisabled(workspace), row.runDisabled);
    }
}

// No tool is installed when the workspace opens, so the provider check is still outstanding.
// Installing one afterwards must open Run in the workspace that is already there, without a
// reopen.
TEST_F(RunScreenPresentationTest, RunStaysClosedUntilAgentAvailabilityIsKnown)
{
    WorkspaceState& workspace = open(QStringLiteral("Explain this"));
    ASSERT_TRUE(workspace.providerCheckNotice());
    EXPECT_FALSE(Presentation::submissionDisabled(workspace)) << "the provider check does not gate Improve";
    EXPECT_TRUE(Presentation::runDisabled(workspace));
    install({QStringLiteral("claude")});
    EXPECT_FALSE(Presentation::runDisabled(workspace));
}

// Follows one Run through three states. After the cancel the phase is idle again, so the card must
// come from the cancelled result; after the reopen it must come from the saved session.
TEST_F(RunScreenPresentationTest, TheOutputCardStandsWhileARunRunsAndWhileAnEarlierRunResultIsShown)
{
    install({QStringLiteral("claude")});
    WorkspaceState& workspace = open(QStringLiteral("Explain this"));
    EXPECT_FALSE(Presentation::showsOutputCard(workspace));
    workspace.run().startRun();
    EXPECT_TRUE(Presentation::showsOutputCard(workspace));
    workspace.run().cancelRun();
    ASSERT_EQ(workspace.run().runPhase(), RunPhase::idle());
    EXPECT_TRUE(Presentation::showsOutputCard(workspace)) << "the cancelled result is still the shown one";

    EXPECT_TRUE(Presentation::showsOutputCard(reopen())) << "a restored Run result";
}

TEST_F(RunScreenPresentationTest, OnlyASubmittedRequestWhoseSubmissionIsGoneIsCalledUnattributed)
{
    struct Case {
        const char* name;
        QStringList installed;
        std::function<void(WorkspaceState&)> arrange;
        bool runNote;        // the Run card's "Result attribution unavailable" note
        bool improveCard;    // the Improve area's card saying the same
        bool coachCard;      // the Workshop's provenance card
    };
    const auto run = [this](WorkspaceState& workspace) {
        workspace.run().startRun();
        complete(kClaude, QStringLiteral("Done."));
    };
    const auto coach = [this](WorkspaceState& workspace) {
        workspace.workshop().requestCoach(true);
        complete(kClaude, QStringLiteral(R"({"score":50,"suggestions":[]})"));
    };
    // A finished Improve whose submission the session no longer holds.
    const auto lostImprove = [](WorkspaceState& workspace) {
        // Keeps the Run and Coach ids as they are and puts a fresh id between them for Improve. No
        // submission carries that id, which gives the state left by pruning without running four
        // batches.
        WorkspaceStateTesting::pointScreens(workspace, workspace.run().runResultID(), Uuid::generate(),
                                            workspace.workshop().coachResultID(), std::nullopt, std::nullopt);
        WorkspaceStateTesting::setImprovementPhase(workspace, RunPhase::done(700));
    };
    // In the refused rows something was asked for but nothing was submitted, so nothing can be
    // unattributed: the first chooses a tool that is not installed, the second lacks the coach's
    // tool. In the last row a Run result is present, and the Improve card stays empty although its
    // submission is gone.
    const std::vector<Case> cases = {
        {"nothing yet", {kClaude, kCodex}, {}, false, false, false},
        {"a Run refused before it was submitted", {kClaude, kCodex},
         [](WorkspaceState& w) {
             w.run().selectProvider(QStringLiteral("gemini"));
             w.run().startRun();
         },
         false, false, false},
        {"a Coach refused before it was submitted", {kCodex},
         [](WorkspaceState& w) { w.workshop().requestCoach(true); }, false, false, false},
        {"a Run and a Coach shown", {kClaude, kCodex},
         [&](WorkspaceState& w) {
             run(w);
             coach(w);
         },
         false, false, true},
        {"a Run and a Coach pruned", {kClaude, kCodex},
         [&](WorkspaceState& w) {
             run(w);
             coach(w);
             pruneWithCompares(w);
         },
         true, false, true},
        {"an Improve lost with no Run shown", {kClaude, kCodex}, lostImprove, false, true, false},
        {"an Improve lost above a Run", {kClaude, kCodex},
         [&](WorkspaceState& w) {
             run(w);
             lostImprove(w);
         },
         false, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Drops the requests of the row before, whose sinks belong to another workspace.
        started.clear();
        install(row.installed);
        WorkspaceState& workspace = open(QStringLiteral("Explain this"));
        if (row.arrange) {
            row.arrange(workspace);
        }
        EXPECT_EQ(Presentation::showsMissingResultNote(workspace), row.runNote);
        EXPECT_EQ(RunImprovePresentation::card(workspace, std::nullopt).kind,
                  row.improveCard ? RunImprovePresentation::Card::Kind::UnattributedResult
                                  : RunImprovePresentation::Card::Kind::Empty);
        const WorkshopScreenPresentation::Screen workshop = WorkshopScreenPresentation::screen(workspace);
        EXPECT_EQ(workshop.showsProvenance, row.coachCard);
        // The provenance card appears for a Coach result with its submission and also for one
        // whose submission was pruned, so `showsProvenance` cannot tell them apart. The row with
        // the Run note is the pruned one, and there the submission must be empty.
        if (workshop.showsProvenance && row.runNote) {
            EXPECT_FALSE(workshop.provenance.submission) << "the card says the attribution is unavailable";
        }
    }
}

TEST_F(RunScreenPresentationTest, TextsOfTheComposerAndTheMenu)
{
    EXPECT_EQ(Presentation::revisionLabel(0), QStringLiteral("Editable revision \u00B7 0"));
    // The largest revision checks that the number is formatted as unsigned 64 bit; through a
    // signed conversion it would read -1.
    EXPECT_EQ(Presentation::revisionLabel(UINT64_MAX), QStringLiteral("Editable revision \u00B7 18446744073709551615"));
    EXPECT_EQ(Presentation::editRejectionNotice(SessionInputIssue::PromptTooLarge),
              QStringLiteral("Prompt exceeds the 256 KiB limit. Your previous revision is unchanged."));
    for (const SessionInputIssue issue : {SessionInputIssue::ContextTooLarge, SessionInputIssue::InvalidRecords,
                                          SessionInputIssue::EnvelopeTooLarge, SessionInputIssue::RevisionExhausted}) {
        EXPECT_EQ(Presentation::editRejectionNotice(issue),
                  QStringLiteral("This edit could not be accepted. Your previous revision is unchanged."));
    }
    EXPECT_EQ(Presentation::composerHint(), QStringLiteral("Ctrl+\u21A9 Run \u00B7 Ctrl+Shift+\u21A9 Run All in Compare"));
    // The menu index counts from zero and the key from one.
    EXPECT_EQ(Presentation::providerMenuKeyHint(0), QStringLiteral("Ctrl+1"));
    EXPECT_EQ(Presentation::providerMenuKeyHint(4), QStringLiteral("Ctrl+5"));

    ProviderStatus status;
    status.provider = *Provider::byID(QStringLiteral("codex"));
    struct Case {
        const char* name;
        ProviderHealth health;
        QString effectiveID;
        std::optional<std::int64_t> median;
        QString meta;
    };
    // The rows set out the precedence: an expired login beats the selection, and the selection
    // beats the median. The status is codex's throughout, so an `effectiveID` of codex means this
    // entry is the selected one. The median is in milliseconds and shown with one decimal: 2345 is
    // 2.345 seconds and reads 2.3s.
    const std::vector<Case> cases = {
        {"expired login wins over selected", ProviderHealth::authExpired(QStringLiteral("x")), QStringLiteral("codex"),
         1000, QStringLiteral("auth expired")},
        {"selected", ProviderHealth::connected(), QStringLiteral("codex"), 1000, QStringLiteral("selected")},
        {"no runs", ProviderHealth::unverified(), QStringLiteral("claude"), std::nullopt, QStringLiteral("no runs yet")},
        {"one second", ProviderHealth::connected(), QStringLiteral("claude"), 1000, QStringLiteral("median 1.0s")},
        {"rounded", ProviderHealth::connected(), QStringLiteral("claude"), 2345, QStringLiteral("median 2.3s")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        status.health = row.health;
        EXPECT_EQ(Presentation::providerMenuMeta(status, row.effectiveID, row.median), row.meta);
    }
}

// The decision is made from the failure text: the full word authentication counts in any letter
// case, the shorter auth does not. Rewording a sign-in failure without that word takes the
// reconnect offer away.
TEST_F(RunScreenPresentationTest, AFailureOffersReconnectOnlyWhenItNamesAuthentication)
{
    EXPECT_TRUE(Presentation::offersReconnect(QStringLiteral("Claude Code: Authentication rejected.")));
    EXPECT_TRUE(Presentation::offersReconnect(QStringLiteral("AUTHENTICATION needed")));
    EXPECT_FALSE(Presentation::offersReconnect(QStringLiteral("Codex exited with status 2.")));
    EXPECT_FALSE(Presentation::offersReconnect(QStringLiteral("auth expired")));
}

// Line indices count from zero and come here out of order: 4 and 1 must read as 2, 5. With no
// indices the title goes into the sentence in lower case.
TEST_F(RunScreenPresentationTest, APreviewColumnHintListsItsChangedLinesFromOneInOrder)
{
    EXPECT_EQ(Presentation::previewColumnHint(QStringLiteral("Removed"), {}), QStringLiteral("No removed lines."));
    EXPECT_EQ(Presentation::previewColumnHint(QStringLiteral("Added"), {4, 1}), QStringLiteral("Added lines: 2, 5."));
}

// Every Workspace place that offers to save into the library, over a writable
// library and over a copy of one in a folder that cannot be written, where
// the Save Prompt sheet could only refuse.
TEST_F(RunScreenPresentationTest, NothingOffersASaveIntoALibraryThatCannotTakeOne)
{
    install({kClaude, kCodex});
    // `offered` brings the workspace to the point where its button could appear and then tells
    // whether it does. It returns a bool, so the ASSERT macros cannot be used inside it; the
    // lambdas use EXPECT and test for an empty list before reading from it.
    struct Place {
        const char* name;
        std::function<bool(WorkspaceState&)> offered;
    };
    const std::vector<Place> places = {
        {"Save as Prompt under the Run output",
         [this](WorkspaceState& workspace) {
             workspace.run().startRun();
             complete(kClaude, QStringLiteral("Use a guard."));
             const QList<SessionResult> results = workspace.requests().visibleResults(SessionAction::Run);
             EXPECT_EQ(results.size(), 1);
             return !results.isEmpty() && Presentation::offersSaveAsPrompt(workspace, results.last());
         }},
        {"Save as Recipe", [](WorkspaceState& workspace) { return Presentation::offersSaveAsRecipe(workspace); }},
        {"Save as Prompt under the Improve output",
         [this](WorkspaceState& workspace) {
             const auto begun = workspace.requests().beginWorkspaceRequests(
                 SessionAction::Improve,
                 {WorkspaceOperation::ImprovementInput{SessionInstructionSnapshot{
                     Uuid::generate(), QStringLiteral("Clarify"), QStringLiteral("Be clear.")}}},
                 {});
             EXPECT_TRUE(begun);
             started.back().sink(WorkspaceEvents::Improved{
                 started.back().operation.requestID,
                 ImprovementResult{QStringLiteral("Explain this, briefly."), std::nullopt, false}, 700});
             const RunImprovePresentation::Card card = RunImprovePresentation::card(workspace, std::nullopt);
             EXPECT_EQ(card.kind, RunImprovePresentation::Card::Kind::Result);
             return card.showsSaveAsPrompt;
         }},
        {"Save as Prompt under a Compare output",
         [this](WorkspaceState& workspace) {
             workspace.compare().prepareCompareSelection();
             workspace.compare().startCompare();
             // One of the two providers is completed. The board still lists both, and the save is
             // looked for on the first.
             complete(kClaude, QStringLiteral("a"));
             const auto board = CompareScreenPresentation::board(workspace);
             EXPECT_EQ(board.results.size(), 2u);
             return !board.results.empty() && board.results.front().showsSaveAsPrompt;
         }},
        {"New Prompt and Save Clipboard on Recipes",
         [](WorkspaceState& workspace) { return RecipesScreenPresentation::header(workspace).offersNewPrompts; }},
    };
    const QString file = home.filePath(QStringLiteral("recipes.sqlite"));
    // The writable pass runs first, so a library has opened this path before the second pass
    // copies it into memory.
    for (const bool writable : {true, false}) {
        const auto library = std::make_unique<RecipeStore>([file, writable] {
            return writable ? SQLiteDatabase::open(file) : SQLiteDatabase::openCopyInMemory(file);
        });
        ASSERT_EQ(library->readOnlyFolder().has_value(), !writable);
        recipeStore = library.get();
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.name) + (writable ? ", writable" : ", read only"));
            WorkspaceState& workspace = open(QStringLiteral("Explain this"));
            EXPECT_EQ(place.offered(workspace), writable);
        }
        // The order matters: the workspace goes first because it uses the library, then the
        // pointer is cleared, the writes are flushed, and posted events run while the store still
        // exists. `library` is destroyed at the end of the pass, and an event delivered later
        // could reach a dead store.
        state.reset();
        recipeStore = nullptr;
        EXPECT_EQ(library->flush(), std::nullopt);
        test::drainPostedEvents();
    }
}


}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
