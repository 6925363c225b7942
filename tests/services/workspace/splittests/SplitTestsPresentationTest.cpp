// What the Split Tests screen shows and allows, read from a real Workspace
// over the recording request driver and a real verdict log.
#include "services/workspace/splittests/SplitTestsPresentation.h"

#include "services/workspace/WorkspaceScreenFixture.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "support/Printers.h"

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::WorkspaceScreenTest;
using Block = SplitTestsPresentation::StartBlock;
namespace Presentation = SplitTestsPresentation;

// Claude and codex are also what slots A and B hold before anything is picked, which several tests
// below rely on when they start a test without choosing agents.
const QString kClaude = QStringLiteral("claude");
const QString kCodex = QStringLiteral("codex");
const QString kGemini = QStringLiteral("gemini");

// Adds two helpers to the shared workspace fixture. One drives a real test up to the point where a
// verdict can be given; the other builds a verdict record directly, with no test behind it. Tests
// that need a running, failed or blocked state drive the workspace themselves.
class SplitTestsPresentationTest : public WorkspaceScreenTest {
protected:
    // Codex CLI in A against Gemini CLI in B, both answered.
    WorkspaceState& answered(bool blind)
    {
        // Claude is installed although it takes no part in the test, so that a caller can later
        // pick it for a slot and check that the judged pair stays as it was.
        install({kClaude, kCodex, kGemini});
        WorkspaceState& workspace = open();
        // Blindness is fixed when the test starts, so it has to be set before startTest. Changing
        // the setting afterwards does not alter a test that is already running or answered.
        workspace.splitTests().setBlindTests(blind);
        // The picks come after the setup has begun, because beginning a setup may replace a pick
        // that is not installed or is held twice.
        workspace.splitTests().beginTestSetup();
        workspace.splitTests().setTestAID(kCodex);
        workspace.splitTests().setTestBID(kGemini);
        workspace.splitTests().startTest();
        // The third argument is the run's duration in milliseconds: 1'500 here is what the judging
        // view later prints as "1.5s".
        complete(kCodex, QStringLiteral("codex answer"), 1'500);
        complete(kGemini, QStringLiteral("gemini answer"), 2'250);
        return workspace;
    }

    // The creation time is read from the fixture's clock when this is called, not when the verdict
    // is recorded. A missing winner stands for a tie, and then both agents belong in the losers.
    WorkspaceVerdict verdict(std::optional<TaskKind> task, std::optional<QString> winner, QStringList losers,
                             VerdictSource source, bool blind)
    {
        return WorkspaceVerdict{Uuid::generate(), task, std::move(winner), std::move(losers), source, blind,
                                clock.now()};
    }
};

// All seven reasons are made true at once and then removed one at a time in the gate's own order.
// A gate that checked them in another order would name the wrong one at some step, which a test
// with single reasons could not show.
TEST_F(SplitTestsPresentationTest, TheStartGateNamesTheFirstReasonInItsOrder)
{
    // The prompt is only whitespace, which has to count as blank. Nothing is installed yet either,
    // so the provider check is still outstanding until its own step installs two agents.
    WorkspaceState& workspace = open(QStringLiteral(" \n\t "));
    // One id fills the id fields of both pending records. The gate is expected to react to a
    // record being there, not to which session or revision it names.
    const Uuid some = Uuid::generate();
    WorkspaceStateTesting::setTerminating(workspace, true);
    WorkspaceStateTesting::setPendingSessionOpen(
        workspace, PendingSessionOpen{some, QStringLiteral("next"), SessionProvenance::typed(), {}, {}, 0});
    WorkspaceStateTesting::setPendingRevisionReplacement(
        workspace, PendingRevisionReplacement{some, {}, some, 1, some, QStringLiteral("candidate")});
    // Both slots run from the start, so that curing slot A leaves B running and the last step has
    // something to name.
    WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::running(), ProviderOutcome::running());

    // Each reason holds until it is cured, and hides every later one.
    const std::vector<std::pair<Block, std::function<void()>>> steps = {
        {Block::BlankPrompt,
         [&] {
             // The blank session is replaced by a new one holding the fixture's normal prompt. The
             // result of create is dereferenced unchecked, so kPrompt has to be a text that it
             // accepts.
             WorkspaceStateTesting::setSession(
                 workspace, *PromptSession::create(kPrompt, SessionProvenance::typed(), Uuid::generate(), clock.now()));
         }},
        {Block::Terminating, [&] { WorkspaceStateTesting::setTerminating(workspace, false); }},
        {Block::SessionOpenPending, [&] { WorkspaceStateTesting::setPendingSessionOpen(workspace, std::nullopt); }},
        {Block::ProviderCheckPending, [&] { install({kClaude, kCodex}); }},
        {Block::RevisionReplacementPending,
         [&] { WorkspaceStateTesting::setPendingRevisionReplacement(workspace, std::nullopt); }},
        {Block::SlotARunning,
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::idle(), ProviderOutcome::running()); }},
        {Block::SlotBRunning,
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::idle(), ProviderOutcome::idle()); }},
    };
    // The expectations come before the cure, so a step sees its own reason and those after it. At
    // the third step the prompt and the termination are cured, five reasons remain, and
    // SessionOpenPending must be the one named.
    for (const auto& [block, cure] : steps) {
        SCOPED_TRACE(static_cast<int>(block));
        // The expected value is wrapped in an optional because the gate answers with an empty one
        // when nothing blocks the start.
        EXPECT_EQ(Presentation::startBlock(workspace), std::optional(block));
        EXPECT_TRUE(Presentation::submissionDisabled(workspace));
        EXPECT_TRUE(Presentation::runDisabled(workspace));
        cure();
    }
    // With the last reason gone the run is allowed too, because the untouched slots hold two
    // different agents that were both installed along the way.
    EXPECT_EQ(Presentation::startBlock(workspace), std::nullopt);
    EXPECT_FALSE(Presentation::runDisabled(workspace));

    // The same agent in both slots stops the run, not the gate.
    workspace.splitTests().setTestBID(workspace.splitTests().testAID());
    // The two flags part here: submissionDisabled reflects only the gate, while runDisabled also
    // needs two different agents. A screen that used the first for its run button would offer a
    // test of one agent against itself.
    EXPECT_FALSE(Presentation::submissionDisabled(workspace));
    EXPECT_TRUE(Presentation::runDisabled(workspace));
}

// Opening the setup has a looser gate than starting a test. The five rows are the conditions that
// must still hold it back, and each is set and removed on its own.
TEST_F(SplitTestsPresentationTest, NewSplitTestWaitsOnlyForQuittingPendingAnswersAndRunningSlots)
{
    // Agents are installed first and the workspace is opened without a prompt, so the five rows
    // are checked while the blank prompt alone would already block a start.
    install({kClaude, kCodex});
    WorkspaceState& workspace = open(std::nullopt);
    const Uuid some = Uuid::generate();
    struct Case {
        const char* name;
        std::function<void()> set;
        // The rows share one workspace, so a reset has to undo its set completely. A leftover
        // would keep the button disabled and let the next row pass for the wrong reason.
        std::function<void()> reset;
    };
    const std::vector<Case> cases = {
        {"quitting", [&] { WorkspaceStateTesting::setTerminating(workspace, true); },
         [&] { WorkspaceStateTesting::setTerminating(workspace, false); }},
        {"session open waits",
         [&] {
             WorkspaceStateTesting::setPendingSessionOpen(
                 workspace, PendingSessionOpen{some, QStringLiteral("next"), SessionProvenance::typed(), {}, {}, 0});
         },
         [&] { WorkspaceStateTesting::setPendingSessionOpen(workspace, std::nullopt); }},
        {"replacement waits",
         [&] {
             WorkspaceStateTesting::setPendingRevisionReplacement(
                 workspace, PendingRevisionReplacement{some, {}, some, 1, some, QStringLiteral("candidate")});
         },
         [&] { WorkspaceStateTesting::setPendingRevisionReplacement(workspace, std::nullopt); }},
        {"A runs",
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::running(), ProviderOutcome::idle()); },
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::idle(), ProviderOutcome::idle()); }},
        {"B runs",
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::idle(), ProviderOutcome::running()); },
         [&] { WorkspaceStateTesting::setTestOutcomes(workspace, ProviderOutcome::idle(), ProviderOutcome::idle()); }},
    };
    // A blank prompt does not keep the user from opening the setup.
    EXPECT_FALSE(Presentation::newTestDisabled(workspace));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.set();
        // Checking both directions ties the result to this row's condition: it disables the button
        // when set, and nothing else is holding the button once it is reset.
        EXPECT_TRUE(Presentation::newTestDisabled(workspace));
        row.reset();
        EXPECT_FALSE(Presentation::newTestDisabled(workspace));
    }
}

// A menu leaves out the agent that the other slot holds, so the two slots cannot be given the same
// agent from the menus. Its own current agent stays in the list and is marked.
TEST_F(SplitTestsPresentationTest, SlotMenusListInstalledAgentsLessTheOtherSlotsAndMarkTheCurrentOne)
{
    install({kClaude, kCodex, kGemini});
    WorkspaceState& workspace = open();
    // Turns a menu into plain ids with a star after the current one, so that a single comparison
    // covers which rows are there, their order and the mark. For slot A with claude chosen, the
    // first row reads "claude*".
    const auto listed = [&](SplitSlot slot) {
        QStringList rows;
        for (const Presentation::MenuRow& row : Presentation::menuRows(workspace, slot)) {
            rows << row.provider.id + (row.isCurrent ? QStringLiteral("*") : QString());
        }
        return rows;
    };
    // Aider and llm are not installed: never listed.
    EXPECT_EQ(listed(SplitSlot::A), (QStringList{u"claude*"_s, kGemini}));
    // Claude is missing here because slot A holds it, just as codex is missing from A's menu.
    // Gemini is held by neither and appears in both.
    EXPECT_EQ(listed(SplitSlot::B), (QStringList{u"codex*"_s, kGemini}));
    // Moving A to gemini must change both menus: claude becomes free for B, and gemini disappears
    // from B's list.
    workspace.splitTests().setTestAID(kGemini);
    EXPECT_EQ(listed(SplitSlot::A), (QStringList{kClaude, u"gemini*"_s}));
    EXPECT_EQ(listed(SplitSlot::B), (QStringList{kClaude, u"codex*"_s}));

    // Ids outside the catalogue fall back to the first two core agents.
    workspace.splitTests().setTestAID(QStringLiteral("retired-tool"));
    // The setters store ids that the catalogue does not know. The fallback happens when the
    // provider is looked up for display, so the stored pick and the shown agent can differ.
    workspace.splitTests().setTestBID(QStringLiteral("another"));
    EXPECT_EQ(Presentation::setupProvider(workspace, SplitSlot::A).id, kClaude);
    EXPECT_EQ(Presentation::setupProvider(workspace, SplitSlot::B).id, kCodex);
    // Codex is offered to A even though B now shows it as its fallback. The menu excludes the id
    // that B stores, "another", and not the agent shown in its place.
    EXPECT_EQ(listed(SplitSlot::A), (QStringList{u"claude*"_s, kCodex, kGemini}));
}

// A menu with no agent to offer says why in a row of its own and names where
// to install one, instead of opening as an empty box.
TEST_F(SplitTestsPresentationTest, AnEmptySlotMenuSaysWhyAndWhereToInstallOne)
{
    // The reasons are kept apart because they ask for different things of the user: the first two
    // call for an install, while the last only needs a check to be made.
    const QString noOther = u"No other provider is installed. The Providers screen shows how to install one."_s;
    const QString none = u"No provider is installed. The Providers screen shows how to install one."_s;
    const QString unchecked =
        u"Provider availability has not been checked. Open Providers to check installed CLIs."_s;
    struct Case {
        const char* name;
        std::optional<QStringList> installed;  // none: availability never checked
        int rowsA;
        int rowsB;
        std::optional<QString> emptyA;
        std::optional<QString> emptyB;
        // What each slot's button reads: it names only an agent that can be chosen.
        QString labelA;
        QString labelB;
    };
    // In this order: the registry's first check happens at the first install.
    const Case cases[] = {
        {"not checked yet", std::nullopt, 0, 0, unchecked, unchecked, u"Claude Code"_s, u"Codex CLI"_s},
        {"two installed", QStringList{kClaude, kCodex}, 1, 1, std::nullopt, std::nullopt, u"Claude Code"_s,
         u"Codex CLI"_s},
        {"one installed, held by A", QStringList{kClaude}, 1, 0, std::nullopt, noOther, u"Claude Code"_s,
         u"No other provider is installed"_s},
        {"one installed that neither slot holds", QStringList{kGemini}, 1, 1, std::nullopt, std::nullopt,
         u"Choose a provider"_s, u"Choose a provider"_s},
        {"none installed", QStringList{}, 0, 0, none, none, u"No provider is installed"_s,
         u"No provider is installed"_s},
    };
    // A slot holding an agent that is not installed behaves differently depending on what else
    // there is. With only gemini installed both menus have a row and the buttons ask for a choice;
    // with nothing installed there are no rows and the buttons say so.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row must not install anything, since even an empty install counts as a check
        // and would turn "not checked" into "none installed".
        if (c.installed) {
            install(*c.installed);
        }
        WorkspaceState& workspace = open();
        // With fewer than two agents installed, setup leaves the stored picks alone. In the
        // gemini-only row both slots therefore still hold agents that are absent, and gemini is
        // free for either of them.
        workspace.splitTests().beginTestSetup();
        EXPECT_EQ(Presentation::menuRows(workspace, SplitSlot::A).size(), c.rowsA);
        EXPECT_EQ(Presentation::menuRows(workspace, SplitSlot::B).size(), c.rowsB);
        // The text is empty exactly when the menu has rows, so the screen never shows a reason
        // beside agents that can be chosen.
        EXPECT_EQ(Presentation::emptyMenuText(workspace, SplitSlot::A), c.emptyA);
        EXPECT_EQ(Presentation::emptyMenuText(workspace, SplitSlot::B), c.emptyB);
        for (const auto& [slot, label] : {std::pair{SplitSlot::A, c.labelA}, std::pair{SplitSlot::B, c.labelB}}) {
            const Presentation::PickerLabel shown = Presentation::pickerLabel(workspace, slot);
            EXPECT_EQ(shown.text, label);
            // The expected flag is derived from the text: if the label is the slot's agent name a
            // provider must come with it, and if it is a prompt or a reason there must be none.
            // Before the first check the default names are still shown.
            EXPECT_EQ(shown.provider.has_value(), shown.text == Presentation::setupProvider(workspace, slot).name)
                << "an agent's dot only beside its name";
        }
    }
}

// Rows are checked in two stages: first the wording of single verdicts, then the filtering and
// order of the list read from a workspace.
TEST_F(SplitTestsPresentationTest, HistoryRowsNameTheWinnerFirstAndKeepUnknownIds)
{
    struct Case {
        WorkspaceVerdict verdict;
        QString task;
        QString pair;
        std::optional<QString> winner;
    };
    // The pair text puts the winner before the losers, so gemini over claude reads "Gemini CLI vs
    // Claude Code". In a tie the losers alone make the pair, in their stored order. A verdict
    // without a task is labelled "General", and an id that the catalogue does not know is printed
    // as it stands.
    const std::vector<Case> cases = {
        {verdict(TaskKind::Review, kGemini, {kClaude}, VerdictSource::BlindTest, true), u"Code review"_s,
         u"Gemini CLI vs Claude Code"_s, u"Gemini CLI"_s},
        {verdict(std::nullopt, std::nullopt, {kCodex, kClaude}, VerdictSource::SplitTest, false), u"General"_s,
         u"Codex CLI vs Claude Code"_s, std::nullopt},
        {verdict(TaskKind::Shell, u"old-tool"_s, {kCodex}, VerdictSource::SplitTest, false), u"Shell one-liners"_s,
         u"old-tool vs Codex CLI"_s, u"old-tool"_s},
    };
    // A row is made from the verdict alone, so this part needs no workspace, and an old verdict
    // can be shown whatever is installed now.
    for (const Case& row : cases) {
        const Presentation::HistoryRow shown = Presentation::historyRow(row.verdict);
        EXPECT_EQ(shown.taskLabel, row.task);
        EXPECT_EQ(shown.pairText, row.pair);
        EXPECT_EQ(shown.winnerName, row.winner);
        EXPECT_EQ(shown.blind, row.verdict.blind);
    }

    // Compare verdicts are not split tests; the list is newest first.
    WorkspaceState& workspace = open();
    for (const Case& row : cases) {
        verdicts->recordVerdict(row.verdict);
        clock.advance(60s);
    }
    // The compare verdict is recorded last, so it would stand at the head of a newest-first list
    // if the filter let it through.
    verdicts->recordVerdict(verdict(TaskKind::Docs, kClaude, {kCodex}, VerdictSource::Compare, false));
    QStringList pairs;
    for (const Presentation::HistoryRow& row : Presentation::historyRows(workspace)) {
        pairs << row.pairText;
    }
    // The three pair texts differ, so comparing them is enough to prove the order: the last
    // recorded case comes first.
    EXPECT_EQ(pairs, (QStringList{cases[2].pair, cases[1].pair, cases[0].pair}));
}

// Walks the judging view through both kinds of test, before and after a verdict, including a tie.
// The same two answers are used throughout, so differences come only from blindness and the
// verdict.
TEST_F(SplitTestsPresentationTest, AVerdictRevealsNamesDurationsAndTheWinner)
{
    struct Case {
        bool blind;
        // Empty while no verdict has been given; otherwise the slot name passed to judgeTest,
        // where "tie" is a value of its own.
        std::optional<QString> slot;
        QString reveal;
        QString headerA, headerB;
        // What the outputs read as.
        QString outputA, outputB;
        std::optional<QString> durationA;
        bool winnerB, dimmedA;
    };
    // The first suffix follows any verdict in these rows; the second is added only when the test
    // was blind. That is why the open test judged for A ends after the first.
    const QString recorded = QStringLiteral(" \u00B7 recorded for this session");
    const QString hidden = QStringLiteral(" \u00B7 labels hidden");
    // Durations stay back until the verdict even when the names are visible, as in the second row.
    // Afterwards 1'500 ms reads "1.5s", and a blind test adds that it was disclosed late. A win
    // dims the other slot, while a tie neither marks nor dims one.
    const std::vector<Case> cases = {
        {true, std::nullopt, QString(), u"Output A"_s, u"Output B"_s, u"Output A"_s, u"Output B"_s, std::nullopt,
         false, false},
        {false, std::nullopt, QString(), u"Codex CLI"_s, u"Gemini CLI"_s, u"Output of Codex CLI"_s,
         u"Output of Gemini CLI"_s, std::nullopt, false, false},
        {true, u"B"_s, u"B was Gemini CLI \u2014 +1 for Debugging"_s + recorded + hidden,
         u"Codex CLI \u2014 was A"_s, u"Gemini CLI \u2014 was B"_s, u"Output of Codex CLI"_s, u"Output of Gemini CLI"_s,
         u"1.5s \u00B7 disclosed after verdict"_s, true, true},
        {false, u"A"_s, u"A was Codex CLI \u2014 +1 for Debugging"_s + recorded, u"Codex CLI \u2014 was A"_s,
         u"Gemini CLI \u2014 was B"_s, u"Output of Codex CLI"_s, u"Output of Gemini CLI"_s, u"1.5s"_s, false, false},
        {true, u"tie"_s, u"Tie for Debugging: A was Codex CLI, B was Gemini CLI"_s + recorded + hidden,
         u"Codex CLI \u2014 was A"_s, u"Gemini CLI \u2014 was B"_s, u"Output of Codex CLI"_s, u"Output of Gemini CLI"_s,
         u"1.5s \u00B7 disclosed after verdict"_s, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.reveal.toStdString());
        WorkspaceState& workspace = answered(row.blind);
        // A later pick does not relabel the test on screen.
        workspace.splitTests().setTestAID(kClaude);
        if (row.slot) {
            workspace.splitTests().judgeTest(*row.slot);
        }
        const Presentation::Judging shown = Presentation::judging(workspace);
        EXPECT_EQ(shown.revealText, row.reveal);
        EXPECT_EQ(shown.a.headerText, row.headerA);
        EXPECT_EQ(shown.b.headerText, row.headerB);
        EXPECT_EQ(shown.a.outputName, row.outputA);
        EXPECT_EQ(shown.b.outputName, row.outputB);
        // Names are hidden only while both conditions hold: the test is blind and has no verdict
        // yet. The provenance line must follow the same rule, or it would give away what the
        // headers hide.
        EXPECT_EQ(shown.a.hidden, row.blind && !row.slot);
        EXPECT_EQ(shown.provenance.hidesProviders, row.blind && !row.slot);
        EXPECT_EQ(shown.a.durationText, row.durationA);
        EXPECT_EQ(shown.b.winner, row.winnerB);
        EXPECT_EQ(shown.a.dimmed, row.dimmedA);
        // Comparing an empty optional with a value gives false, so this one expression also covers
        // the unjudged rows, where neither slot may be marked or dimmed.
        EXPECT_EQ(shown.b.dimmed, row.slot == u"A"_s);
        EXPECT_EQ(shown.a.winner, row.slot == u"A"_s);
        // Judging controls stand only until the verdict; then the note goes too.
        EXPECT_EQ(shown.showsTieButton, !row.slot);
        EXPECT_EQ(shown.a.judgeEnabled, !row.slot);
        EXPECT_FALSE(shown.showsDisplayOnlyNote);
        EXPECT_FALSE(shown.showsFailureBanner);
    }
}

// Follows one failed slot through two moments: while the other slot is still running, and after it
// has finished.
TEST_F(SplitTestsPresentationTest, AFailedSlotShowsItsMessageAndTheFailureBannerOnceNothingRuns)
{
    install({kClaude, kCodex});
    WorkspaceState& workspace = open();
    // No agents are picked, so claude runs in A and codex in B, and failing claude is a failure of
    // slot A.
    workspace.splitTests().beginTestSetup();
    workspace.splitTests().startTest();
    fail(kClaude);
    // The view is a snapshot taken at this moment. It has to be read again after the next event,
    // which is why it is assigned a second time below.
    Presentation::Judging shown = Presentation::judging(workspace);
    EXPECT_FALSE(shown.showsFailureBanner) << "B still runs";
    EXPECT_TRUE(shown.showsDisplayOnlyNote);
    EXPECT_FALSE(shown.showsTieButton);
    EXPECT_TRUE(shown.rerunDisabled) << "a slot runs";
    ASSERT_TRUE(shown.a.failureMessage);
    EXPECT_EQ(*shown.a.failureMessage, u"Output A failed (exit 2)."_s) << "a blind test, by default";

    // The second slot ending is what lets the banner appear and frees the rerun button. The answer
    // of the slot that succeeded stays readable beside the failure.
    complete(kCodex, QStringLiteral("fine"));
    shown = Presentation::judging(workspace);
    EXPECT_TRUE(shown.showsFailureBanner);
    EXPECT_FALSE(shown.rerunDisabled);
    EXPECT_FALSE(shown.b.failureMessage);
    EXPECT_EQ(shown.b.result->output, QStringLiteral("fine"));
    EXPECT_EQ(shown.revealText, QString());
}

// A failure message is a place where an agent's name could slip out of a blind test. The rows run
// different failure kinds in slot B and compare the complete text, so an added name or detail
// would be noticed.
TEST_F(SplitTestsPresentationTest, WhileTheLabelsAreHiddenAFailureNamesItsSlotNeverTheAgent)
{
    struct Case {
        const char* name;
        bool blind;
        WorkspaceFailure failure;
        QString expected;
    };
    // With the labels shown, the tool's own words follow on a second line, as in the last row. In
    // a blind test only the exit code is kept: the same exit 55 becomes "Output B failed (exit
    // 55)."
    const std::vector<Case> cases = {
        {"exit", true, WorkspaceFailure::processExit(1), u"Output B failed (exit 1)."_s},
        // The tool's own words could name it: kept back while blind.
        {"exit, in the tool's words", true,
         WorkspaceFailure::processExit(55, u"Gemini CLI is not running in a trusted directory."_s),
         u"Output B failed (exit 55)."_s},
        {"sign-in", true, WorkspaceFailure::authentication(),
         u"Output B needs authentication. Reconnect on the Providers screen."_s},
        {"time-out", true, WorkspaceFailure::timeout(), u"Output B timed out after 180s."_s},
        {"not launched", true, WorkspaceFailure::unavailable(), u"Output B binary could not be launched."_s},
        {"labels shown", false, WorkspaceFailure::processExit(1), u"Gemini CLI failed (exit 1)."_s},
        {"labels shown, in the tool's words", false,
         WorkspaceFailure::processExit(55, u"Gemini CLI is not running in a trusted directory."_s),
         u"Gemini CLI failed (exit 55).\nGemini CLI is not running in a trusted directory."_s},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        install({kClaude, kCodex, kGemini});
        WorkspaceState& workspace = open();
        workspace.splitTests().setBlindTests(row.blind);
        workspace.splitTests().beginTestSetup();
        workspace.splitTests().setTestAID(kCodex);
        workspace.splitTests().setTestBID(kGemini);
        workspace.splitTests().startTest();
        // Slot A is answered first so that B's failure ends the last run; the banner expected
        // below would otherwise still be waiting.
        complete(kCodex, QStringLiteral("codex answer"));
        // The event is sent through the request's own sink, with its own id, because a row brings
        // its own failure. The pointer is checked first, since it is null when no request for
        // gemini was started.
        const Started* gemini = request(kGemini);
        ASSERT_NE(gemini, nullptr);
        gemini->sink(WorkspaceEvents::Failed{gemini->operation.requestID, row.failure});

        const Presentation::Judging shown = Presentation::judging(workspace);
        ASSERT_TRUE(shown.b.failureMessage);
        EXPECT_EQ(*shown.b.failureMessage, row.expected);
        EXPECT_TRUE(shown.showsFailureBanner);
        // Rows with visible labels are left out because their message is expected to name the
        // agent. Codex and Gemini are the two in this test, so looking for these words covers both
        // slots.
        if (row.blind) {
            // Nothing the judging section shows names an agent.
            for (const QString& text : {shown.a.headerText, shown.b.headerText, shown.a.outputName,
                                        shown.b.outputName, *shown.b.failureMessage,
                                        shown.provenance.providerLine(), shown.revealText}) {
                EXPECT_FALSE(text.contains(u"Gemini"_s) || text.contains(u"Codex"_s)) << text.toStdString();
            }
        }
    }
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
