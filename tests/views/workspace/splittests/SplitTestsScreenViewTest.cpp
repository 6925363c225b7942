// The Split Tests screen on the offscreen platform over a Workspace with a
// recording request driver and a real verdict log: the history and its empty
// state, the setup card's menus, switch, editor and gates, where the focus
// goes, and renders in both looks.
#include "views/workspace/splittests/SplitTestsScreenView.h"

#include "components/KitTesting.h"
#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "services/workspace/session/SessionState.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "services/workspace/splittests/SplitTestsState.h"
#include "support/WheelTurns.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/splittests/SplitTestHistoryList.h"
#include "views/workspace/splittests/SplitTestsJudgingView.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;
using Mode = SplitTestsState::TestMode;

// The state, the verdicts and the requests use these IDs, while the screen shows names for them:
// "Claude Code", "Codex CLI" and "Gemini CLI". That is why the tests set one and look for the
// other.
const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;
const QString kGemini = u"gemini"_s;

// Puts the screen over a Workspace whose requests the test answers by hand: `complete` and `fail`
// end a slot when the test says so, which makes the states in between visible. The view follows
// the state with a delay, so nearly each step is followed by `settle` before anything is read from
// the screen.
class SplitTestsScreenViewTest : public test::WorkspaceScreenViewTest<> {
protected:
    // Builds a new screen on each call, so buttons, menus and sections taken from an earlier one
    // must not be used afterwards. The view belongs to the window and is not deleted by the test.
    SplitTestsScreenView& show(Appearance appearance = Appearance::Light, QSize size = {960, 760})
    {
        state->setScreen(WorkspaceScreen::Tests);
        view = &showScreen([this] { return new SplitTestsScreenView(state->splitTests(), *state); }, appearance, size);
        settle();
        return *view;
    }

    // The window's own focus widget, not the application's, so the answer does not depend on
    // whether the window is active.
    QWidget* focused() const { return window->focusWidget(); }

    // Lists the open menu in its order and marks the agent the slot holds now, so one comparison
    // covers the offer, the order and the choice.
    QStringList menuNames() const
    {
        QStringList names;
        for (ProviderPickerRow* row : view->menuRows()) {
            names << row->entry().name + (row->entry().isSelected ? u" (current)"_s : QString());
        }
        return names;
    }

    // Stamps the verdict with the test clock, so a test moves the clock between calls to give the
    // rows different ages. No winner means a tie, with both agents among the losers. `blind` sets
    // the source and the flag together, so they cannot disagree.
    void record(std::optional<TaskKind> task, std::optional<QString> winner, QStringList losers, bool blind)
    {
        verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), task, std::move(winner), std::move(losers),
                                                 blind ? VerdictSource::BlindTest : VerdictSource::SplitTest, blind,
                                                 clock.now()});
    }

    // `prepare` runs once for each look, since `show` builds a new screen whose menus are closed
    // again. Leave it out to render the screen as it opens.
    void renderBothLooks(const QString& name, const std::function<void()>& prepare = {})
    {
        for (const Appearance appearance : test::kAppearances) {
            show(appearance);
            if (prepare) {
                prepare();
                settle();
            }
            test::keepRender(test::renderWidget(*window, window->size()), name + u"-"_s + test::appearanceName(appearance));
        }
    }

    // Codex CLI in A against Gemini CLI in B, started from the setup card.
    SplitTestsJudgingView& runTest(bool blind, Appearance appearance = Appearance::Light, QSize size = {960, 760})
    {
        // The screen goes before the Workspace it shows.
        window.reset();
        // Events left behind by the old window run out before a new Workspace is set up.
        test::drainPostedEvents();
        install({kClaude, kCodex, kGemini});
        open();
        // Set before the start, because starting a test fixes whether it counts as blind.
        state->splitTests().setBlindTests(blind);
        state->splitTests().beginTestSetup();
        // With these three installed the setup would begin with Claude Code in A and Codex CLI in
        // B, so both slots are set by hand. The tests rely on the pair: Codex CLI is always the
        // one in A.
        state->splitTests().setTestAID(kCodex);
        state->splitTests().setTestBID(kGemini);
        show(appearance, size);
        // Started through the button and not through the state, so the setup card's gates have to
        // be open as well.
        view->runButton()->click();
        settle();
        EXPECT_EQ(state->splitTests().testMode(), Mode::Judging);
        // Belongs to the screen made above, so the reference is good until the next `show` or
        // `runTest`.
        return *view->judgingSection();
    }

    // Ends both slots with different durations, 1500 and 2400 ms, which the screen writes as
    // "1.5s" and "2.4s". Expects the pair from `runTest` to be running.
    void answer()
    {
        complete(kCodex, u"codex answer"_s, 1'500);
        complete(kGemini, u"gemini answer"_s, 2'400);
        settle();
    }

    // Every text and badge the screen shows now.
    QStringList shownTexts() const
    {
        // Texts come first and badges after them, not in the order on the screen, so tests look
        // for an entry and not for its place.
        QStringList texts;
        for (KitText* text : view->findChildren<KitText*>()) {
            // Hidden widgets stay in the tree, and `findChildren` gives them too, so they are
            // sorted out here.
            if (text->isVisibleTo(view)) {
                texts << text->text();
            }
        }
        for (PillBadge* badge : view->findChildren<PillBadge*>()) {
            if (badge->isVisibleTo(view)) {
                texts << badge->text();
            }
        }
        return texts;
    }

    // Null until the first `show`, and pointed at the new screen by each later one.
    SplitTestsScreenView* view = nullptr;
};

// Walks from no history to two rows, then into the setup and back. The list and the empty state
// replace each other, so one of them is null at each step.
TEST_F(SplitTestsScreenViewTest, AnEmptyHistoryInvitesTheFirstTestAndEveryVerdictIsListed)
{
    install({kClaude, kCodex});
    open();
    // A Compare verdict is not a split test.
    verdicts->recordVerdict(WorkspaceVerdict{Uuid::generate(), TaskKind::Docs, kClaude, {kCodex},
                                             VerdictSource::Compare, false, clock.now()});
    show();
    ASSERT_NE(view->emptyState(), nullptr);
    EXPECT_EQ(view->historyList(), nullptr);
    EXPECT_EQ(focused(), view->newTestButton()) << "the header's button takes the focus when shown";

    // The blind verdict is recorded first and is five minutes old when the second comes. The list
    // puts the newest on top, so row 0 is the tie, "just now", and row 1 is this one, "5m ago".
    record(TaskKind::Review, kGemini, {kClaude}, true);
    clock.advance(std::chrono::minutes(5));
    record(std::nullopt, std::nullopt, {kCodex, kClaude}, false);
    settle();
    ASSERT_NE(view->historyList(), nullptr) << "the first verdict replaces the empty state";
    const SplitTestHistoryList& list = *view->historyList();
    ASSERT_EQ(list.rows().size(), 2);
    // A tie has no winner to name first, so the pair is read from the two losers in their order.
    EXPECT_EQ(list.rows()[0].pairText, u"Codex CLI vs Claude Code"_s);
    EXPECT_EQ(list.ageText(0), u"just now"_s);
    EXPECT_EQ(list.ageText(1), u"5m ago"_s);
    // Two rows and the one gap between them, with no gap after the last.
    EXPECT_EQ(list.height(), 2 * SplitTestHistoryList::rowHeight() + SplitTestHistoryList::kRowSpacing);
    // The screen is 960 wide here, so this checks that the list stops growing before it fills it.
    EXPECT_LE(list.width(), 760);

    view->newTestButton()->click();
    settle();
    EXPECT_EQ(state->splitTests().testMode(), Mode::Setup);
    EXPECT_EQ(view->newTestButton(), nullptr) << "absent while setting up";
    ASSERT_NE(view->setupCard(), nullptr);
    EXPECT_EQ(focused(), view->picker(SplitSlot::A)) << "the setup opens on its first choice, not on Cancel";
    // Cancelling goes back to the list, and the verdicts recorded before are still shown.
    view->cancelButton()->click();
    settle();
    EXPECT_EQ(state->splitTests().testMode(), Mode::List);
    EXPECT_NE(view->historyList(), nullptr);
}

// With three agents installed and one held by the other slot, each menu has two rows. The menus
// are read again after A changes, since that also changes what B may choose.
TEST_F(SplitTestsScreenViewTest, EachSlotsMenuOffersTheInstalledAgentsTheOtherSlotDoesNotHold)
{
    install({kClaude, kCodex, kGemini});
    open();
    state->splitTests().beginTestSetup();
    show();
    view->picker(SplitSlot::A)->click();
    settle();
    EXPECT_TRUE(view->isMenuOpen(SplitSlot::A));
    EXPECT_EQ(menuNames(), (QStringList{u"Claude Code (current)"_s, u"Gemini CLI"_s}));
    ASSERT_NE(view->providerMenu(), nullptr);
    // Just under the slot's provider button, above the rest of the card.
    const QRect picker(view->picker(SplitSlot::A)->mapTo(view, QPoint(0, 0)), view->picker(SplitSlot::A)->size());
    // Accepts a menu that starts anywhere from 4 points above the bottom of the button to 12 below
    // it.
    EXPECT_GE(view->providerMenu()->y(), picker.bottom() - 4);
    EXPECT_LE(view->providerMenu()->y(), picker.bottom() + 12);

    // Opening B's menu closes A's.
    view->picker(SplitSlot::B)->click();
    settle();
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::A));
    // B leaves out Claude Code, which A still holds: opening A's menu and leaving it again chose
    // nothing.
    EXPECT_EQ(menuNames(), (QStringList{u"Codex CLI (current)"_s, u"Gemini CLI"_s}));

    view->picker(SplitSlot::A)->click();
    settle();
    // A's menu has Claude Code in row 0 and Gemini CLI in row 1, as checked above, so this click
    // chooses Gemini CLI.
    view->menuRows().at(1)->click();
    settle();
    EXPECT_EQ(state->splitTests().testAID(), kGemini);
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::A));
    EXPECT_EQ(view->providerMenu(), nullptr);
    EXPECT_EQ(view->picker(SplitSlot::A)->label().text, u"Gemini CLI"_s);
    view->picker(SplitSlot::B)->click();
    settle();
    // A has moved to Gemini CLI, so that is missing from B's menu now, and Claude Code, which A
    // gave up, is there instead.
    EXPECT_EQ(menuNames(), (QStringList{u"Claude Code"_s, u"Codex CLI (current)"_s}));

    // Leaving the mode closes an open menu.
    view->cancelButton()->click();
    settle();
    EXPECT_FALSE(view->isMenuOpen(SplitSlot::B));
    EXPECT_EQ(view->providerMenu(), nullptr);
}

// With one agent installed, B has nothing to offer: its menu says so in a
// disabled row that names where to install one, instead of an empty box. On
// a narrow Workspace the sentence wraps to more lines and the card grows to
// hold them all.
TEST_F(SplitTestsScreenViewTest, AnEmptySlotMenuShowsADisabledRowThatSaysWhereToInstallOne)
{
    install({kClaude});
    open();
    state->splitTests().beginTestSetup();
    // The screen's width beside the sidebar: a wide Workspace, and one 640 wide.
    for (const int width : {960, 440}) {
        SCOPED_TRACE(width);
        // A new screen for each width, so B's menu starts closed in both rounds and the click
        // below opens it.
        show(Appearance::Dark, {width, 540});
        // B's button names no agent that is not there to choose.
        EXPECT_EQ(view->picker(SplitSlot::B)->accessibleName(), u"Provider B: No other provider is installed"_s);
        view->picker(SplitSlot::B)->click();
        settle();
        ASSERT_NE(view->providerMenu(), nullptr);
        // The note is not a row of the menu: there is nothing to click, and code that goes through
        // the rows meets an empty list.
        EXPECT_TRUE(view->menuRows().isEmpty());
        // Collects all texts seen in the menu, so the comparison below also fails if a second one
        // stands beside the note.
        QStringList shown;
        for (KitText* text : view->providerMenu()->findChildren<KitText*>()) {
            if (text->isVisibleTo(view)) {
                shown << text->text();
                EXPECT_FALSE(text->isEnabled()) << "nothing to choose";
                // Whole inside the card: not cut by its bottom edge, nor by its own.
                const QRect inMenu(text->mapTo(view->providerMenu(), QPoint(0, 0)), text->size());
                EXPECT_TRUE(view->providerMenu()->rect().contains(inMenu));
                EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            }
        }
        EXPECT_EQ(shown,
                  QStringList{u"No other provider is installed. The Providers screen shows how to install one."_s});
        test::keepRender(test::renderWidget(*window, window->size()),
                         u"split-tests-empty-slot-menu-dark-"_s + QString::number(width));
    }

    // A, which holds the one agent, lists it as before.
    view->picker(SplitSlot::A)->click();
    settle();
    EXPECT_EQ(menuNames(), QStringList{u"Claude Code (current)"_s});
    EXPECT_EQ(view->providerMenu()->findChild<KitText*>(u"providerPickerNote"_s), nullptr);
}

// The wheel turned over a slot's closed provider button scrolls the screen
// and changes neither slot.
TEST_F(SplitTestsScreenViewTest, TheWheelOverASlotsProviderScrollsTheScreenAndChoosesNothing)
{
    install({kClaude, kCodex, kGemini});
    open();
    state->splitTests().beginTestSetup();
    // Only 320 high, so the setup does not fit and the page has something to scroll.
    show(Appearance::Light, {960, 320});
    // A scroll area keeps its widget inside a viewport, so the area itself is two parents up from
    // the screen.
    auto* page = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
    ASSERT_NE(page, nullptr);
    // Noted before the wheel is turned, so the check at the end holds whichever agents the setup
    // began with.
    const QString a = state->splitTests().testAID();
    const QString b = state->splitTests().testBID();
    for (const SplitSlot slot : {SplitSlot::A, SplitSlot::B}) {
        SplitProviderPicker* picker = view->picker(slot);
        // Brings the button into view with a margin of 120 points above and below, as the wheel is
        // turned over it.
        page->ensureWidgetVisible(picker, 0, 120);
        settle();
        int scrolled = 0;
        // Turned both ways, because at an end of the scroll range one direction moves nothing. The
        // count asks for at least one turn that moved the page, not for all five.
        for (const int notches : {-1, 1, 1, -1, -1}) {
            const int before = page->verticalScrollBar()->value();
            test::turnWheel(*picker, notches);
            settle();
            scrolled += page->verticalScrollBar()->value() != before ? 1 : 0;
        }
        EXPECT_GT(scrolled, 0) << "the screen scrolled";
        EXPECT_FALSE(view->isMenuOpen(slot));
    }
    EXPECT_EQ(state->splitTests().testAID(), a);
    EXPECT_EQ(state->splitTests().testBID(), b);
}

TEST_F(SplitTestsScreenViewTest, TheSetupCardEditsTheSharedRevisionAndGatesTheRun)
{
    install({kClaude, kCodex});
    // Opened without a prompt, which is why the hint shows, the revision is 0 and the run is held
    // back.
    open(std::nullopt);
    state->splitTests().beginTestSetup();
    show();
    EXPECT_TRUE(view->placeholder()->isVisibleTo(view));
    EXPECT_FALSE(view->runButton()->isEnabled()) << "no prompt";
    EXPECT_EQ(view->revisionLabel()->text(), u"Current editable revision \u00B7 0"_s);

    view->promptEditor()->setFocus();
    // Two blanks separate the two rules: the hint goes as soon as there is any text, while the run
    // asks for something besides blanks.
    QTest::keyClicks(view->promptEditor(), u"  "_s);
    settle();
    EXPECT_FALSE(view->placeholder()->isVisibleTo(view)) << "blanks hide the hint";
    EXPECT_FALSE(view->runButton()->isEnabled()) << "blanks are no prompt";
    QTest::keyClicks(view->promptEditor(), u"why?"_s);
    settle();
    // The leading blanks are kept: they are ignored for the gate but not trimmed from the prompt.
    EXPECT_EQ(state->prompt(), u"  why?"_s);
    // The expected number is read from the state, so the test does not fix how many revisions six
    // key presses make.
    EXPECT_EQ(view->revisionLabel()->text(), u"Current editable revision \u00B7 "_s + QString::number(state->editRevision()));
    EXPECT_TRUE(view->runButton()->isEnabled());

    // The switch writes the stored choice at once.
    const bool blind = state->splitTests().blindTests();
    view->blindToggle()->click();
    EXPECT_EQ(state->splitTests().blindTests(), !blind);

    // An edit the session refuses keeps the text and says why.
    EXPECT_FALSE(view->editIssue()->isVisibleTo(view));
    // 300 KiB of a character that takes one byte in UTF-8, 307200 bytes against the limit of
    // 262144. The text is refused whole, not cut to fit.
    state->sessionState().setEditableText(QString(300 * 1024, u'x'));
    settle();
    EXPECT_EQ(state->prompt(), u"  why?"_s);
    EXPECT_TRUE(view->editIssue()->isVisibleTo(view));
    EXPECT_EQ(view->editIssue()->text(), u"Prompt exceeds the 256 KiB limit. Your previous revision is unchanged."_s);

    // The prompt is valid at this point, so the equal slots are what disables the button.
    state->splitTests().setTestBID(state->splitTests().testAID());
    settle();
    EXPECT_FALSE(view->runButton()->isEnabled()) << "the same agent twice";
}

TEST_F(SplitTestsScreenViewTest, ASuccessfulStartMovesTheFocusToTheTitleAndARefusedOneMovesNothing)
{
    install({kClaude, kCodex});
    open();
    state->splitTests().beginTestSetup();
    show();
    // The starting point for both halves: a refused start has to leave the focus here, and a
    // successful one has to move it.
    ASSERT_EQ(focused(), view->picker(SplitSlot::A));

    // Codex went away since the last check: refused with a toast, the card stays.
    install({kClaude, kGemini});
    settle();
    // `click` does nothing on a disabled button, so the toast below also shows that the button was
    // enabled and that the refusal came from the start itself.
    view->runButton()->click();
    settle();
    EXPECT_EQ(toasts.last(), u"Select two installed providers before running a Split Test"_s);
    EXPECT_EQ(state->splitTests().testMode(), Mode::Setup);
    EXPECT_EQ(focused(), view->picker(SplitSlot::A));

    // With Codex CLI back, the same click on the same slots goes through; nothing has to be chosen
    // again.
    install({kClaude, kCodex});
    settle();
    view->runButton()->click();
    settle();
    EXPECT_EQ(state->splitTests().testMode(), Mode::Judging);
    EXPECT_EQ(focused(), view->header());
    ASSERT_NE(view->newTestButton(), nullptr);
    EXPECT_FALSE(view->newTestButton()->isEnabled()) << "both slots run";
    // Both slots have to end before another test may begin.
    complete(kClaude, u"one"_s);
    complete(kCodex, u"two"_s);
    settle();
    EXPECT_TRUE(view->newTestButton()->isEnabled());
}

TEST_F(SplitTestsScreenViewTest, ThePendingAvailabilityCheckIsShownAndHoldsTheRun)
{
    // Opened with no `install` before it, so the check for installed agents has not been answered
    // yet.
    open();
    state->splitTests().beginTestSetup();
    show();
    EXPECT_TRUE(view->checkNotice()->isVisibleTo(view));
    // Dereferenced, so the state has to hold a notice here, and the screen shows its words
    // unchanged.
    EXPECT_EQ(view->checkNotice()->text(), *state->providerCheckNotice());
    EXPECT_FALSE(view->runButton()->isEnabled());
    // Stands for the answer to the check: the notice goes and the run opens without any action on
    // the screen.
    install({kClaude, kCodex});
    settle();
    EXPECT_FALSE(view->checkNotice()->isVisibleTo(view));
    EXPECT_TRUE(view->runButton()->isEnabled());
}

// Checks the screen three times: while the slots run, with both outputs in and no verdict, and
// after the verdict. The names have to stay away through the second, when there is already
// something to read and judge.
TEST_F(SplitTestsScreenViewTest, ABlindTestHidesTheNamesUntilBIsBetterAndThenRevealsThem)
{
    SplitTestsJudgingView& judging = runTest(true);
    EXPECT_EQ(focused(), view->header()) << "a new test takes the focus to the title";
    EXPECT_TRUE(judging.displayOnlyNote()->isVisibleTo(view)) << "nothing to judge while the slots run";
    EXPECT_EQ(judging.tieButton()->isVisibleTo(view), false);
    answer();

    // Searches all visible texts for a name as part of a longer one too, such as a sentence that
    // mentions the agent. The bar between them keeps two neighbouring texts from making up a
    // match.
    const auto namesShown = [&] {
        const QString all = shownTexts().join(u'|');
        return all.contains(u"Codex CLI"_s) || all.contains(u"Gemini CLI"_s);
    };
    EXPECT_FALSE(namesShown());
    EXPECT_TRUE(judging.provenance()->provenance().hidesProviders);
    EXPECT_EQ(judging.column(SplitSlot::A)->headerText(), u"Output A"_s);
    EXPECT_EQ(judging.column(SplitSlot::B)->headerText(), u"Output B"_s);
    EXPECT_EQ(judging.column(SplitSlot::A)->durationLabel(), nullptr) << "no duration before the verdict";
    EXPECT_EQ(judging.revealBanner(), nullptr);
    EXPECT_FALSE(judging.displayOnlyNote()->isVisibleTo(view));
    ASSERT_TRUE(judging.tieButton()->isVisibleTo(view));
    EXPECT_TRUE(judging.tieButton()->isEnabled());
    ASSERT_NE(judging.column(SplitSlot::B)->judgeButton(), nullptr);
    EXPECT_EQ(judging.column(SplitSlot::B)->judgeButton()->title(), u"B is better"_s);

    // B holds Gemini CLI, so the click names a slot and the log has to receive the agent behind
    // it.
    judging.column(SplitSlot::B)->judgeButton()->click();
    settle();
    ASSERT_FALSE(verdicts->verdicts().empty());
    EXPECT_EQ(verdicts->verdicts().front().winnerID, std::optional(kGemini));
    EXPECT_EQ(verdicts->verdicts().front().source, VerdictSource::BlindTest);
    EXPECT_FALSE(pasteboard->text) << "a verdict copies nothing";

    ASSERT_NE(judging.revealBanner(), nullptr);
    EXPECT_TRUE(shownTexts().contains(u"B was Gemini CLI \u2014 +1 for Debugging \u00B7 recorded for this session "
                                      u"\u00B7 labels hidden"_s));
    const SplitTestColumnView& a = *judging.column(SplitSlot::A);
    const SplitTestColumnView& b = *judging.column(SplitSlot::B);
    EXPECT_EQ(a.headerText(), u"Codex CLI \u2014 was A"_s);
    EXPECT_EQ(b.headerText(), u"Gemini CLI \u2014 was B"_s);
    ASSERT_NE(b.durationLabel(), nullptr);
    EXPECT_EQ(b.durationLabel()->text(), u"2.4s \u00B7 disclosed after verdict"_s);
    // The loser's card is dimmed and the winner's is not. A tie leaves both at 1.0, as the test of
    // an open comparison checks.
    EXPECT_DOUBLE_EQ(a.cardOpacity(), 0.55);
    EXPECT_DOUBLE_EQ(b.cardOpacity(), 1.0);
    EXPECT_TRUE(b.column().winner);
    EXPECT_EQ(b.judgeButton(), nullptr);
    EXPECT_FALSE(judging.tieButton()->isVisibleTo(view));
    EXPECT_FALSE(judging.displayOnlyNote()->isVisibleTo(view));
    EXPECT_FALSE(judging.provenance()->provenance().hidesProviders);

    judging.insightsButton()->click();
    // Read without `settle`: the change of screen is made in the state by the click itself.
    EXPECT_EQ(state->screen(), WorkspaceScreen::Insights);
    // Going to Insights leaves the judged test in place, so the verdict is still there to come
    // back to.
    EXPECT_EQ(state->splitTests().testVerdictSlot(), std::optional(u"B"_s));
}

// Outputs of different lengths: both cards are as tall as the taller, so
// "A is better" and "B is better" stand side by side.
TEST_F(SplitTestsScreenViewTest, TheJudgeButtonsStandAtOneHeightWhateverTheOutputs)
{
    SplitTestsJudgingView& judging = runTest(false);
    complete(kCodex, u"short"_s, 1'500);
    // Six lines against one, so the cards would differ in height if each followed its own output.
    complete(kGemini, u"a longer answer\nover\nseveral\nlines\nof\noutput"_s, 2'400);
    settle();
    SplitTestColumnView* a = judging.column(SplitSlot::A);
    SplitTestColumnView* b = judging.column(SplitSlot::B);
    ASSERT_NE(a->judgeButton(), nullptr);
    ASSERT_NE(b->judgeButton(), nullptr);
    EXPECT_EQ(a->height(), b->height());
    // Mapped into the screen's coordinates, since a button's own y counts from its parent and
    // would not show a card standing lower than the other.
    EXPECT_EQ(a->judgeButton()->mapTo(view, QPoint(0, 0)).y(), b->judgeButton()->mapTo(view, QPoint(0, 0)).y());
    EXPECT_EQ(a->copyButton()->mapTo(view, QPoint(0, 0)).y(), b->copyButton()->mapTo(view, QPoint(0, 0)).y());
    test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-uneven-outputs"_s);
}

// The open counterpart of the blind test: names stand in the headers before the verdict, so there
// is nothing left to reveal, and the sentence after a tie names both agents.
TEST_F(SplitTestsScreenViewTest, AnOpenTestCopiesOutputsTiesWithoutAWinnerAndRunsAnother)
{
    SplitTestsJudgingView& judging = runTest(false);
    answer();
    EXPECT_EQ(judging.column(SplitSlot::A)->headerText(), u"Codex CLI"_s) << "names from the start";
    ASSERT_NE(judging.column(SplitSlot::A)->copyButton(), nullptr);
    EXPECT_EQ(judging.column(SplitSlot::A)->copyButton()->title(), u"Copy Output"_s);
    judging.column(SplitSlot::A)->copyButton()->click();
    settle();
    EXPECT_EQ(pasteboard->text, std::optional(u"codex answer"_s));

    judging.tieButton()->click();
    settle();
    // A tie is logged as a verdict with no winner, not left out of the log.
    EXPECT_EQ(verdicts->verdicts().front().winnerID, std::nullopt);
    EXPECT_TRUE(shownTexts().contains(
        u"Tie for Debugging: A was Codex CLI, B was Gemini CLI \u00B7 recorded for this session"_s));
    // Without a winner neither card is set back, so both keep their full opacity.
    EXPECT_DOUBLE_EQ(judging.column(SplitSlot::A)->cardOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(judging.column(SplitSlot::B)->cardOpacity(), 1.0);
    // Shown without the note on disclosure that a blind test adds to it.
    EXPECT_EQ(judging.column(SplitSlot::A)->durationLabel()->text(), u"1.5s"_s);

    // Leads straight to the setup card and not by way of the list.
    judging.runAnotherButton()->click();
    settle();
    EXPECT_EQ(state->splitTests().testMode(), Mode::Setup);
    EXPECT_NE(view->setupCard(), nullptr);
}

// Goes through both ways out of a failed test: first the rerun, then, after it has failed again,
// the way back to the list.
TEST_F(SplitTestsScreenViewTest, AFailedSlotOffersTheListOrTheSameRevisionAgain)
{
    SplitTestsJudgingView* judging = &runTest(false);
    // One failure does not end the test: the banner waits until the other slot has finished as
    // well.
    fail(kCodex);
    settle();
    EXPECT_EQ(judging->failureBanner(), nullptr) << "B still runs";
    complete(kGemini, u"gemini answer"_s);
    settle();
    ASSERT_NE(judging->failureBanner(), nullptr);
    EXPECT_TRUE(shownTexts().contains(u"A provider failed \u2014 this test can't be judged."_s));
    // The box belongs to the slot that failed, while B keeps its answer on show. One answer is not
    // enough for a verdict, so the tie button stays hidden.
    ASSERT_NE(judging->column(SplitSlot::A)->failureBox(), nullptr);
    EXPECT_EQ(judging->column(SplitSlot::B)->failureBox(), nullptr);
    EXPECT_TRUE(judging->displayOnlyNote()->isVisibleTo(view));
    EXPECT_FALSE(judging->tieButton()->isVisibleTo(view));

    // A rerun has to start two requests, so the slot that had answered is asked again along with
    // the one that failed.
    const std::size_t before = started.size();
    // Takes the focus away first, so finding it on the title afterwards shows that the rerun put
    // it there.
    window->setFocus();
    judging->rerunButton()->click();
    settle();
    EXPECT_EQ(started.size(), before + 2);
    EXPECT_EQ(state->splitTests().testMode(), Mode::Judging);
    EXPECT_EQ(focused(), view->header());
    // The outcomes of the first attempt are dropped at the start, so the banner goes at once. The
    // same section is used again, which is why `judging` is still good here.
    EXPECT_EQ(judging->failureBanner(), nullptr);

    fail(kCodex);
    complete(kGemini, u"again"_s);
    settle();
    ASSERT_NE(judging->backButton(), nullptr);
    judging->backButton()->click();
    settle();
    EXPECT_EQ(state->splitTests().testMode(), Mode::List);
}

// A Workspace as narrow as 1280 × 800 at scale 2 (640 points, 440 of them
// beside the sidebar) leaves the banner too little room for its sentence
// beside its buttons: the buttons go under the sentence, and both stay whole.
TEST_F(SplitTestsScreenViewTest, TheFailureBannerStaysWholeInANarrowWorkspace)
{
    SplitTestsJudgingView& judging = runTest(false, Appearance::Light, {440, 400});
    fail(kCodex);
    complete(kGemini, u"gemini answer"_s);
    settle();
    QWidget* banner = judging.failureBanner();
    ASSERT_NE(banner, nullptr);
    // Found by its object name, so the lookup does not depend on the wording of the sentence.
    const auto* sentence = banner->findChild<KitText*>(u"splitTestsBannerText"_s);
    ASSERT_NE(sentence, nullptr);
    const QFontMetrics metrics(sentence->font());
    // A line breaks between words, so the widest word is the least width at which the sentence can
    // wrap without being cut at the side.
    int widestWord = 0;
    for (const QString& word : sentence->text().split(u' ')) {
        widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
    }
    EXPECT_GE(sentence->width(), widestWord) << "each word of the sentence has room";
    // The height is checked for the width it really has: a narrower label needs more lines and so
    // more height.
    EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
    for (const StyledButton* button : {judging.backButton(), judging.rerunButton()}) {
        ASSERT_NE(button, nullptr);
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width()) << "its title is not cut";
        // Taken in the banner's coordinates, so a button placed under the sentence still has to
        // end inside the banner.
        EXPECT_TRUE(banner->rect().contains(QRect(button->mapTo(banner, QPoint()), button->size())));
    }
    test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-failed-narrow"_s);
}

// Keeps images of the states one after another. The order matters: the first image needs an empty
// history, and the verdicts recorded after it stay for the next two.
TEST_F(SplitTestsScreenViewTest, RendersInBothLooks)
{
    install({kClaude, kCodex, kGemini});
    open();
    renderBothLooks(u"split-tests-empty"_s);
    record(TaskKind::Review, kGemini, {kClaude}, true);
    // Together with the seven minutes below, the three rows end up with different ages: just now,
    // 7 minutes, and 3 hours and 7 minutes.
    clock.advance(std::chrono::hours(3));
    record(std::nullopt, std::nullopt, {kCodex, kClaude}, false);
    clock.advance(std::chrono::minutes(7));
    // The winner is an agent that is not installed, so the history is also drawn with a row for
    // one the Workspace does not know.
    record(TaskKind::Shell, u"old-tool"_s, {kCodex}, false);
    renderBothLooks(u"split-tests-history"_s);
    state->splitTests().beginTestSetup();
    // The menu is opened anew for each look, as each look has its own screen.
    renderBothLooks(u"split-tests-setup"_s, [&] { view->picker(SplitSlot::A)->click(); });

    for (const Appearance appearance : test::kAppearances) {
        const QString look = u"-"_s + test::appearanceName(appearance);
        runTest(true, appearance);
        answer();
        test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-blind"_s + look);
        // Goes through `view` again instead of a kept reference, since each `runTest` replaces the
        // screen.
        view->judgingSection()->column(SplitSlot::B)->judgeButton()->click();
        settle();
        test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-revealed"_s + look);
        runTest(false, appearance);
        fail(kCodex);
        complete(kGemini, u"A short answer\nover two lines"_s);
        settle();
        test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-failed"_s + look);
        // The same failure again under hidden labels, where the message has to speak of "Output A"
        // and must not name the agent.
        runTest(true, appearance);
        fail(kCodex);
        complete(kGemini, u"A short answer"_s);
        settle();
        EXPECT_TRUE(shownTexts().contains(u"Output A failed (exit 2)."_s)) << "the slot, while the labels are hidden";
        test::keepRender(test::renderWidget(*window, window->size()), u"split-tests-blind-failed"_s + look);
    }
}

TEST_F(SplitTestsScreenViewTest, FollowsEachFieldItShows)
{
    // Codex CLI in A against Gemini CLI in B, on the setup face.
    const auto setUp = [this] {
        // Gives the changes something to differ from: with Codex CLI in A and Gemini CLI in B, a
        // row that sets either to Claude Code is a real change.
        state->splitTests().beginTestSetup();
        state->splitTests().setTestAID(kCodex);
        state->splitTests().setTestBID(kGemini);
    };
    // Within this test the name hides the fixture's `started`, which counts the requests.
    const auto started = [&] {
        setUp();
        state->splitTests().startTest();
    };
    // Each row names the fields a change touches, the step that makes the change possible, and the
    // change itself. A row with several names is one call that sets them together, as the start of
    // a test does. The refused text is 262145 bytes, one over the limit.
    const QList<test::FieldChange> changes{
        {{u"WorkspaceState::Session"_s}, setUp, [this] { state->sessionState().setEditableText(u" "_s); }},
        {{u"WorkspaceState::SessionInputIssue"_s}, setUp,
         [this] { state->sessionState().setEditableText(QString(262'145, u'a')); }},
        {{u"WorkspaceState::IsTerminating"_s}, setUp, [this] { WorkspaceStateTesting::setTerminating(*state, true); }},
        {{u"WorkspaceRequestEngine::PendingRevisionReplacement"_s}, setUp,
         [this] {
             WorkspaceStateTesting::askRevisionReplacement(*state, PendingRevisionReplacement::Action::workshopRun());
         }},
        {{u"SessionState::PendingSessionOpen"_s}, setUp,
         [this] { state->sessionState().openSession(u"Other"_s, SessionProvenance::typed()); }},
        {{u"SplitTestsState::TestMode"_s}, {}, [this] { state->splitTests().beginTestSetup(); }},
        {{u"SplitTestsState::TestAID"_s}, setUp, [this] { state->splitTests().setTestAID(kClaude); }},
        {{u"SplitTestsState::TestBID"_s}, setUp, [this] { state->splitTests().setTestBID(kClaude); }},
        {{u"SplitTestsState::BlindTests"_s}, setUp, [this] { state->splitTests().setBlindTests(false); }},
        {{u"SplitTestsState::TestSubmissionID"_s, u"SplitTestsState::TestProviderAID"_s,
          u"SplitTestsState::TestProviderBID"_s, u"SplitTestsState::TestWasBlind"_s,
          u"WorkspaceRequestEngine::DecisionSubmissionIDs"_s},
         setUp, [this] { state->splitTests().startTest(); }},
        {{u"SplitTestsState::TestOutcomeA"_s}, started, [this] { complete(kCodex, u"codex answer"_s); }},
        {{u"SplitTestsState::TestOutcomeB"_s}, started, [this] { complete(kGemini, u"gemini answer"_s); }},
        {{u"SplitTestsState::TestVerdictSlot"_s},
         [&] {
             // A verdict needs both outcomes, so the test is started and answered before the
             // change that judges it.
             started();
             answer();
         },
         [this] { state->splitTests().judgeTest(u"A"_s); }},
    };
    test::expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows.
            window.reset();
            // Lets the old screen finish before the Workspace under it is replaced.
            settle();
            install({kClaude, kCodex, kGemini});
            open();
            // Each call gives a new screen over a new Workspace, so what one change did is not
            // carried into the next screen.
            SplitTestsScreenView& screen = show();
            return test::ShownView{&screen, {&screen.redraw()}};
        },
        changes);
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
