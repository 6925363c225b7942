// What the Compare screen shows and allows, read from a real Workspace over
// the recording request driver and a real verdict log.
#include "services/workspace/compare/CompareScreenPresentation.h"
#include "services/workspace/compare/CompareState.h"

#include "services/workspace/WorkspaceScreenFixture.h"
#include "support/Printers.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using test::WorkspaceScreenTest;
using Block = CompareScreenPresentation::RunAllBlock;
using Kind = CompareScreenPresentation::Board::Kind;
using Range = CompareScreenPresentation::LineRange;
namespace Presentation = CompareScreenPresentation;

const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;
const QString kGemini = u"gemini"_s;
const QString kAider = u"aider"_s;

// Runs on the inherited fixture, which installs providers, opens the workspace and records the
// requests it starts. The helpers here add what these tests need on top: a started Compare,
// partial output, and a failure of a chosen kind. Provider events go in through each recorded
// request's own sink, so they take the path a driver's events would.
class CompareScreenPresentationTest : public WorkspaceScreenTest {
protected:
    // A Compare of these agents, started and admitted.
    WorkspaceState& comparing(const QStringList& ids)
    {
        // The order matters. The providers must be installed before the selection is prepared from
        // them, and the selection must exist before the Compare can start. Opening alone selects
        // nothing, as the footnote test shows.
        install(ids);
        WorkspaceState& workspace = open();
        workspace.compare().prepareCompareSelection();
        workspace.compare().startCompare();
        return workspace;
    }

    void partial(const QString& providerID, const QString& text)
    {
        // The request has to have been started already. When it is missing, ASSERT_NE ends this
        // helper but not the calling test, whose later expectations then fail as well.
        const Started* found = request(providerID);
        ASSERT_NE(found, nullptr);
        found->sink(WorkspaceEvents::Partial{found->operation.requestID, text});
    }

    // Lets the test choose the failure, which matters where the board treats an authentication
    // failure differently from others.
    void failWith(const QString& providerID, WorkspaceFailure failure)
    {
        const Started* found = request(providerID);
        ASSERT_NE(found, nullptr);
        // The event carries the ID of the recorded operation, so the workspace can match the
        // failure to the column that asked.
        found->sink(WorkspaceEvents::Failed{found->operation.requestID, std::move(failure)});
    }

    QString message(const QString& providerID) const
    {
        // Reads the text from the stored outcome, so a test can check that the board passes it on
        // without spelling out the wording. at() throws when the provider has no outcome.
        return state->compare().compareOutcomes().at(providerID).message;
    }
};

// Sets up every reason at once, then cures them one by one in order of priority. A reason that
// moved forward or back in the order would show up as the wrong block at some step.
TEST_F(CompareScreenPresentationTest, RunAllNamesTheFirstReasonInItsOrder)
{
    // Spaces, a newline and a tab only: the prompt is not empty, but it counts as blank.
    WorkspaceState& workspace = open(u" \n\t "_s);
    const Uuid some = Uuid::generate();
    // Forces the running flag without a real request, which makes Running the first reason. No
    // provider has been installed yet, and that gives the second.
    WorkspaceStateTesting::setBoards(workspace, {{kClaude, ProviderOutcome::running()}}, RunPhase::idle(),
                                     CoachPhase::idle());
    WorkspaceStateTesting::setTerminating(workspace, true);
    WorkspaceStateTesting::setPendingSessionOpen(
        workspace, PendingSessionOpen{some, u"next"_s, SessionProvenance::typed(), {}, {}, 0});
    WorkspaceStateTesting::setPendingRevisionReplacement(
        workspace, PendingRevisionReplacement{some, {}, some, 1, some, u"candidate"_s});

    // Each reason holds until it is cured, and hides every later one.
    const std::vector<std::pair<Block, std::function<void()>>> steps = {
        {Block::Running, [&] { workspace.compare().toggleCompareProvider(kClaude); }},
        {Block::ProviderCheckPending, [&] { install({kClaude, kCodex}); }},
        {Block::TooFewProviders, [&] { workspace.compare().toggleCompareProvider(kCodex); }},
        {Block::BlankPrompt,
         [&] {
             // Replaces the session directly, so the reasons still waiting, such as the pending
             // session open, stay in place for the next steps.
             WorkspaceStateTesting::setSession(
                 workspace, *PromptSession::create(u"x"_s, SessionProvenance::typed(), Uuid::generate(), clock.now()));
         }},
        {Block::Terminating, [&] { WorkspaceStateTesting::setTerminating(workspace, false); }},
        {Block::SessionOpenPending, [&] { WorkspaceStateTesting::setPendingSessionOpen(workspace, std::nullopt); }},
        {Block::RevisionReplacementPending,
         [&] { WorkspaceStateTesting::setPendingRevisionReplacement(workspace, std::nullopt); }},
    };
    // Each pass checks the reason and then cures it, so the next pass proves the cure. Toggling
    // Claude ends Running and leaves one provider selected, which is why TooFewProviders appears
    // after the install and goes away once Codex is toggled too.
    for (const auto& [block, cure] : steps) {
        SCOPED_TRACE(static_cast<int>(block));
        EXPECT_EQ(Presentation::runAllBlock(workspace), std::optional(block));
        EXPECT_TRUE(Presentation::runAllDisabled(workspace));
        cure();
    }
    // Proves the last cure, which no further pass of the loop would check.
    EXPECT_EQ(Presentation::runAllBlock(workspace), std::nullopt);
    EXPECT_EQ(Presentation::runAllTitle(workspace), u"Run All (Ctrl+Shift+\u21A9)"_s);

    // Now a real start, to show that it blocks in the same way as the flag forced at the
    // beginning.
    workspace.compare().startCompare();
    EXPECT_EQ(Presentation::runAllBlock(workspace), std::optional(Block::Running));
    EXPECT_EQ(Presentation::runAllTitle(workspace), u"Running\u2026"_s);
}

TEST_F(CompareScreenPresentationTest, TheFootnoteTakesTheFirstOfItsFourCases)
{
    const QString verdictText = u"A verdict is one click on the column you'd actually use. It records to Insights for "
                                u"this session and copies that output."_s;
    const QString unavailable = u"Preference is available only for a live, unjudged batch where every column "
                                u"completed successfully. Restored or incomplete results remain available to copy."_s;

    // Three are installed but only two are selected at first. Gemini is kept back for the later
    // batch, where its column fails.
    install({kClaude, kCodex, kGemini});
    WorkspaceState& workspace = open();
    EXPECT_EQ(Presentation::footnoteText(workspace), u"Pick at least 2 providers."_s) << "nothing selected";
    workspace.compare().toggleCompareProvider(kClaude);
    EXPECT_EQ(Presentation::footnoteText(workspace), u"Pick at least 2 providers."_s) << "one selected";
    // The second selection passes the minimum, so the hint about verdicts shows even though there
    // is nothing to judge yet.
    workspace.compare().toggleCompareProvider(kCodex);
    EXPECT_EQ(Presentation::footnoteText(workspace), verdictText) << "an empty board";

    workspace.compare().startCompare();
    EXPECT_EQ(Presentation::footnoteText(workspace), unavailable) << "still running";
    // Both columns have to finish before a preference is on offer; until then the footnote says it
    // is unavailable.
    complete(kClaude, u"claude says"_s);
    complete(kCodex, u"codex says"_s);
    EXPECT_EQ(Presentation::footnoteText(workspace), verdictText) << "every column completed";

    workspace.compare().preferCompareOutput(kCodex);
    // The count covers the one preference just recorded. The wording does not change for a single
    // verdict.
    EXPECT_EQ(Presentation::footnoteText(workspace),
              u"Recorded for this session only (compare \u00B7 Debugging). 1 verdicts total."_s);

    // A failed column, and the same batch restored after a restart.
    workspace.compare().toggleCompareProvider(kGemini);
    // Starting again replaces the judged batch, so the footnote no longer speaks of the recorded
    // verdict but judges the new columns.
    workspace.compare().startCompare();
    complete(kClaude, u"claude again"_s);
    complete(kCodex, u"codex again"_s);
    fail(kGemini);
    EXPECT_EQ(Presentation::footnoteText(workspace), unavailable) << "a failed column";
    reopen();
    // Reads through state, not through the workspace reference, which was taken before the
    // restart.
    EXPECT_EQ(Presentation::footnoteText(*state), unavailable) << "a restored batch";
}

TEST_F(CompareScreenPresentationTest, MedianCaptionsAndDurationsReadAsSecondsWithOneDecimal)
{
    // Milliseconds in, seconds out: 4'000 keeps its zero as 4.0s, and 12'345 is 12.345 seconds,
    // shown as 12.3s. A missing median gets its own sentence rather than 0.0s.
    const std::vector<std::pair<std::optional<std::int64_t>, QString>> cases = {
        {std::nullopt, u"no runs yet on your machine"_s},
        {4'000, u"median 4.0s on your machine"_s},
        {12'345, u"median 12.3s on your machine"_s},
    };
    for (const auto& [median, caption] : cases) {
        EXPECT_EQ(Presentation::medianCaption(median), caption);
    }

    WorkspaceState& workspace = comparing({kClaude, kCodex});
    complete(kClaude, u"claude says"_s, 12'345);
    const Presentation::Board board = Presentation::board(workspace);
    // Stops the test before the indexing below if a column is missing. Claude is at index 0 and
    // Codex at 1.
    ASSERT_EQ(board.results.size(), 2);
    EXPECT_EQ(board.results[0].durationText, std::optional(u"12.3s"_s));
    // A running column has no duration at all, as opposed to an empty text or zero seconds.
    EXPECT_EQ(board.results[1].durationText, std::nullopt) << "still running";
}

TEST_F(CompareScreenPresentationTest, TheBoardShowsPlaceholdersThenColumnsThenThePrunedNotice)
{
    install({kClaude, kCodex, kGemini, kAider});
    WorkspaceState& workspace = open();
    struct Case {
        QStringList selection;
        int columns;
        qsizetype placeholders;
    };
    // The column count stays between one and three while the placeholders match the selection:
    // nothing selected still gives one column, and four providers give four placeholders in three
    // columns.
    for (const Case& row : {Case{{}, 1, 0}, Case{{kClaude}, 1, 1}, Case{{kClaude, kCodex}, 2, 2},
                            Case{{kClaude, kCodex, kGemini, kAider}, 3, 4}}) {
        // Walks over a copy, because each toggle changes the selection itself. Toggling everything
        // off gives each row an empty start.
        for (const QString& id : QStringList(workspace.compare().compareSelection())) {
            workspace.compare().toggleCompareProvider(id);
        }
        for (const QString& id : row.selection) {
            workspace.compare().toggleCompareProvider(id);
        }
        const Presentation::Board board = Presentation::board(workspace);
        EXPECT_EQ(board.kind, Kind::Placeholders);
        EXPECT_EQ(board.columns, row.columns) << row.selection.size();
        EXPECT_EQ(board.placeholders.size(), row.placeholders);
    }
    // Aider comes last although its ID would sort first, so the placeholders are not in
    // alphabetical order.
    EXPECT_EQ(Presentation::board(workspace).placeholders.at(3).provider.id, kAider);
    EXPECT_FALSE(Presentation::showsProvenance(workspace));

    // Takes Aider out again, leaving three providers, so the results below fill exactly three
    // columns.
    workspace.compare().toggleCompareProvider(kAider);
    workspace.compare().startCompare();
    Presentation::Board board = Presentation::board(workspace);
    ASSERT_EQ(board.kind, Kind::Results);
    EXPECT_EQ(board.columns, 3);
    for (const Presentation::ResultColumn& column : board.results) {
        EXPECT_TRUE(column.showsRunningBars);
        EXPECT_FALSE(column.showsActions) << "no output yet";
    }
    EXPECT_TRUE(Presentation::showsProvenance(workspace));

    // Partial output shows at once, with Save as Prompt but neither Prefer this nor Copy.
    partial(kCodex, u"so far"_s);
    // The board is a snapshot, so it has to be asked for again after each event. Index 1 is Codex,
    // the column that received the text.
    board = Presentation::board(workspace);
    EXPECT_FALSE(board.results[1].showsRunningBars);
    EXPECT_TRUE(board.results[1].showsActions);
    EXPECT_TRUE(board.results[1].showsSaveAsPrompt);
    EXPECT_FALSE(board.results[1].showsPreferButton);
    EXPECT_FALSE(board.results[1].showsCopy);

    // Outcomes whose results the session no longer holds.
    WorkspaceStateTesting::setBoards(workspace, {{kClaude, ProviderOutcome::done(u"kept"_s, 10)}}, RunPhase::idle(),
                                     CoachPhase::idle());
    // The new session has its own ID and no results, while the finished outcome set just above
    // remains. That mismatch is what makes the board Pruned rather than Results or Placeholders.
    WorkspaceStateTesting::setSession(
        workspace, *PromptSession::create(kPrompt, SessionProvenance::typed(), Uuid::generate(), clock.now()));
    EXPECT_EQ(Presentation::board(workspace).kind, Kind::Pruned);
    EXPECT_TRUE(Presentation::showsProvenance(workspace));
}

// A failed column takes the preference away from the whole batch: the finished columns keep their
// button, but disabled. A second batch in which all three complete enables it, until one
// preference is recorded.
TEST_F(CompareScreenPresentationTest, ColumnsOfferPreferenceOnlyWhenEveryColumnCompleted)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex, kGemini});
    complete(kClaude, u"claude says"_s);
    complete(kCodex, u"codex says"_s);
    failWith(kGemini, WorkspaceFailure::authentication());
    Presentation::Board board = Presentation::board(workspace);
    ASSERT_EQ(board.results.size(), 3);
    // The two finished columns. They can still be copied and they glow, so the failure elsewhere
    // costs them the preference alone.
    for (qsizetype index : {0, 1}) {
        const Presentation::ResultColumn& column = board.results[index];
        EXPECT_TRUE(column.showsPreferButton);
        EXPECT_FALSE(column.preferEnabled) << "a column failed";
        EXPECT_TRUE(column.showsCopy);
        EXPECT_EQ(column.copyLabel, u"Copy Output"_s);
        EXPECT_TRUE(column.glows);
    }
    const Presentation::ResultColumn& failed = board.results[2];
    EXPECT_EQ(failed.failureMessage, std::optional(message(kGemini)));
    // Set because the failure was an authentication one; it picks the badge text, with the plain
    // failed badge for the rest.
    EXPECT_TRUE(failed.failureIsAuth);
    EXPECT_EQ(Presentation::failureBadge(failed.failureIsAuth), u"\u25CF auth expired"_s);
    EXPECT_EQ(Presentation::failureBadge(false), u"\u25CF failed"_s);
    EXPECT_FALSE(failed.showsActions) << "no output and not completed";
    EXPECT_FALSE(failed.glows);

    // Runs the same three again. The new batch starts without the earlier failure, so it can be
    // judged once all have completed.
    workspace.compare().startCompare();
    complete(kClaude, u"claude says"_s);
    complete(kCodex, u"codex says"_s);
    complete(kGemini, u"gemini says"_s);
    board = Presentation::board(workspace);
    for (const Presentation::ResultColumn& column : board.results) {
        EXPECT_TRUE(column.preferEnabled) << column.providerName.toStdString();
    }

    workspace.compare().preferCompareOutput(kCodex);
    board = Presentation::board(workspace);
    EXPECT_TRUE(board.results[1].preferred);
    EXPECT_TRUE(board.results[1].showsPreferredMark);
    // On the preferred column the mark takes the place of the button. The other two still show
    // theirs, disabled.
    EXPECT_FALSE(board.results[1].showsPreferButton);
    for (qsizetype index : {0, 2}) {
        EXPECT_FALSE(board.results[index].preferred);
        EXPECT_TRUE(board.results[index].showsPreferButton);
        EXPECT_FALSE(board.results[index].preferEnabled) << "one preference per batch";
    }
}

// Compares the chips with the registry entry by entry, so both the set of providers and their
// order have to agree.
TEST_F(CompareScreenPresentationTest, ChipsFollowTheRegistryAndMarkExpiredCredentials)
{
    WorkspaceState& workspace = comparing({kClaude, kCodex});
    failWith(kCodex, WorkspaceFailure::authentication());
    const QList<Presentation::Chip> chips = Presentation::chips(workspace);
    std::vector<Provider> visible = registry->visibleProviders();
    // Both lists are read with the same index below, so their sizes have to match first.
    ASSERT_EQ(chips.size(), static_cast<qsizetype>(visible.size()));
    for (qsizetype index = 0; index < chips.size(); ++index) {
        const Presentation::Chip& chip = chips[index];
        SCOPED_TRACE(chip.provider.id.toStdString());
        EXPECT_EQ(chip.provider.id, visible[static_cast<std::size_t>(index)].id);
        EXPECT_EQ(chip.selected, chip.provider.id == kClaude || chip.provider.id == kCodex);
        EXPECT_EQ(chip.authExpired, Presentation::isAuthExpired(workspace, chip.provider.id));
        // The help text is present exactly when the credentials have expired, so a chip in order
        // has none.
        EXPECT_EQ(chip.helpText.isEmpty(), !chip.authExpired);
    }
    if (Presentation::isAuthExpired(workspace, kCodex)) {
        const auto codex = std::find_if(chips.cbegin(), chips.cend(),
                                        [](const Presentation::Chip& chip) { return chip.provider.id == kCodex; });
        EXPECT_EQ(codex->helpText, u"Auth expired \u2014 will fail until reconnected"_s);
    }
}

TEST_F(CompareScreenPresentationTest, LinesEndAtEveryNewlineAndOnlyExactDistinctiveLinesAreMarked)
{
    // Six characters end a line here, which gives seven ranges of start and length. The carriage
    // return at 10 and the line feed at 11 count separately, hence the empty range at 11; the one
    // at 25 lies between U+0085 and the vertical tab. The final separator at 32 leaves an empty
    // range at 33.
    const QString output = u"first line\r\nsecond\u2028third\u0085\u000Bfourth\u2029"_s;
    EXPECT_EQ(Presentation::outputLines(output),
              QList<Range>({{0, 10}, {11, 0}, {12, 6}, {19, 5}, {25, 0}, {26, 6}, {33, 0}}));
    // Empty output still has one line, of length zero.
    EXPECT_EQ(Presentation::outputLines(QString()), QList<Range>({{0, 0}}));

    // The first line fills 0 to 23, two spaces and 22 characters. The same words without the
    // spaces start at 31 and are not marked, since the match is exact; the repeat with spaces
    // starts at 54.
    const QString answer = u"  Check the NULL pointer\nshort\nCheck the NULL pointer\n  Check the NULL pointer"_s;
    EXPECT_EQ(Presentation::distinctiveRanges(answer, {u"  Check the NULL pointer"_s}),
              QList<Range>({{0, 24}, {54, 24}}))
        << "the untrimmed line, each time it appears";
    EXPECT_TRUE(Presentation::distinctiveRanges(answer, {}).isEmpty());
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
