// The Prompt Workshop screen on the offscreen platform over the real Workspace
// state (a recording request driver, the clipboard broker on a fake
// pasteboard): what each phase shows, what its controls call through real
// clicks, and renders in both looks.
#include "views/workspace/workshop/WorkshopScreenView.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/session/SessionState.h"
#include "services/workspace/workshop/WorkshopState.h"

#include "components/KitText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "services/workspace/run/RunState.h"
#include "support/Printers.h"
#include "support/WidgetRendering.h"
#include "views/workspace/workshop/WorkshopSuggestionViews.h"

#include "components/KitTesting.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

// The provider ID that the tests install and then pass to fail() and complete(), so that a
// finished request is matched to the provider that was asked.
const QString kCoach = u"claude"_s;

// Builds a coach answer with a line of prose before the JSON, so the tests also cover a reply that
// is not pure JSON. Only the score varies. The deltas 12, 8 and -3 are fixed, and the score checks
// rest on them: from 62, the first two suggestions give 82 and all three give 79.
QString coachReply(std::int64_t score)
{
    return uR"(Here is my review.
{"score":%1,"suggestions":[
 {"id":"stack","title":"Paste the full trace","addition":"Include the full stack trace.","why":"The coach cannot see where it fails.","delta":12},
 {"id":"env","title":"Name the runtime","addition":"Say which Python version runs it.","why":"Crashes differ between versions.","delta":8},
 {"id":"goal","title":"State the fix you want","addition":"Propose a minimal patch.","why":"A clear goal gives a focused answer.","delta":-3}]})"_s
        .arg(score);
}

// Adds to the shared screen fixture what is particular to the Workshop: building its view,
// clicking its controls, editing the prompt behind it and keeping renders. The state must be
// opened before show(), because the view is built on references into it.
class WorkshopScreenViewTest : public WorkspaceScreenViewTest<> {
protected:
    // Builds the view through the fixture's factory and remembers it in screen, then settles so
    // that the first layout and redraw are done before a test reads anything. Calling it again
    // points screen at the newer view.
    WorkshopScreenView& show(Appearance appearance = Appearance::Light)
    {
        screen = &showScreen([this] { return new WorkshopScreenView(state->workshop(), *state); }, appearance,
                             QSize(980, 760), ScreenScroll::Free);
        settle();
        return *screen;
    }

    // Presses a button as a user would and then settles, since the screen redraws a turn after the
    // state changes. The assertions return from this helper alone, so a test goes on after a
    // failed click and may report further failures that follow from it.
    static void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        // Qt drops a mouse click on a disabled widget without an error, so a closed gate is
        // reported here by the button's name instead of showing up later as a missing effect.
        ASSERT_TRUE(button->isEnabled()) << button->accessibleName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // The texts a reader sees in the screen, top to bottom by creation.
    QStringList shownTexts() const { return scrivlet::shownTexts(*screen); }

    // Settles first so the render has the newest state, then stores it under a name such as
    // workshop-idle- followed by the look. It also checks that nothing in the scroll area is cut
    // off at the right edge, and a failure lists the texts concerned.
    void keep(const QString& name, Appearance appearance)
    {
        settle();
        keepRender(renderWidget(*window, QSize(980, 760)), u"workshop-"_s + name + u"-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
    }

    // Changes the prompt from outside the screen: it edits a copy of the session and commits the
    // copy whole, so the view learns of it only through the state's news. An edit the session
    // refuses stops before the commit and leaves the state as it was.
    void editPrompt(const QString& text)
    {
        PromptSession edited = *state->session();
        ASSERT_TRUE(edited.edit(text, clock.now()));
        WorkspaceStateTesting::commit(*state, std::move(edited));
        settle();
    }

    // The phases run in one sequence because each is reached from the one before: a failure needs
    // a running request, and Retry needs a failure. The counts of started requests therefore add
    // up along the way, from 1 to 3.
    void walkThroughThePhases(Appearance appearance);

    // Not owned here; the widget lives in the fixture's scroll area. It is null before show(), and
    // the hand-off test sets it back to null when another widget takes the place.
    WorkshopScreenView* screen = nullptr;
};

// From a first start (availability unknown, a blank prompt) through every Coach phase.
void WorkshopScreenViewTest::walkThroughThePhases(Appearance appearance)
{
    {
        // Spaces and a line break rather than an empty text, so the gate has to treat a prompt of
        // mere whitespace as blank.
        open(u"  \n "_s);
        WorkshopScreenView& view = show(appearance);
        // Idle, availability unknown and a blank prompt: the notice, a closed gate, nothing else.
        EXPECT_EQ(view.coachButton()->title(), u"Get suggestions"_s);
        EXPECT_FALSE(view.coachButton()->isEnabled());
        EXPECT_TRUE(view.noticeLabel()->isVisibleTo(&view));
        EXPECT_EQ(view.noticeLabel()->text(),
                  u"Provider availability has not been checked. Open Providers to check installed CLIs."_s);
        EXPECT_EQ(view.provenanceCard(), nullptr);
        EXPECT_FALSE(view.strengthReadout()->isVisibleTo(&view));
        EXPECT_FALSE(view.feedbackLabel()->isVisibleTo(&view));
        keep(u"idle"_s, appearance);

        install({kCoach});
        // The pass's news reaches the screen on its redraw, a turn later.
        settle();
        // Two conditions hold the gate, and they are lifted one at a time: installing a provider
        // removes the notice but leaves the button closed, and only the real prompt then opens it.
        EXPECT_FALSE(view.noticeLabel()->isVisibleTo(&view));
        EXPECT_FALSE(view.coachButton()->isEnabled()) << "the prompt is still blank";
        editPrompt(kPrompt);
        EXPECT_TRUE(view.coachButton()->isEnabled());

        click(view.coachButton());
        ASSERT_EQ(started.size(), 1u);
        // The accessor gives null while a request runs, so the tests ask the view for the button
        // again after each phase instead of keeping a pointer to it.
        EXPECT_EQ(view.coachButton(), nullptr) << "no coach button while loading";
        ASSERT_NE(view.provenanceCard(), nullptr);
        EXPECT_TRUE(shownTexts().contains(u"Claude Code is reading your prompt\u2026"_s));
        EXPECT_TRUE(shownTexts().contains(u"Running"_s));
        keep(u"loading"_s, appearance);

        fail(kCoach);
        settle();
        EXPECT_EQ(view.coachButton()->title(), u"Retry"_s);
        EXPECT_TRUE(shownTexts().contains(u"Claude Code failed (exit 2)."_s));
        keep(u"failed"_s, appearance);
        click(view.coachButton());
        // The failed request stays in the record, so the retry is the second entry and not a
        // replacement of the first.
        ASSERT_EQ(started.size(), 2u) << "Retry asks again";

        complete(kCoach, coachReply(62));
        settle();
        EXPECT_EQ(view.coachButton()->title(), u"Refresh suggestions"_s);
        EXPECT_TRUE(view.strengthReadout()->isVisibleTo(&view));
        EXPECT_EQ(view.scoreLabel()->text(), u"62"_s);
        EXPECT_EQ(view.strengthCaptionLabel()->text(), u"/ 100 \u00B7 workable"_s);
        // The fill is proportional to the score: 62 hundredths of a full width of 180 is 111.6.
        EXPECT_DOUBLE_EQ(view.strengthBar()->targetFillWidth(), 111.6);
        EXPECT_EQ(view.baseText()->text(), kPrompt);
        // With nothing applied yet, the candidate is the base prompt unchanged.
        EXPECT_EQ(view.candidateText()->text(), kPrompt);
        EXPECT_EQ(view.afterCaptionLabel()->text(), u"additions land here"_s);
        ASSERT_EQ(view.suggestionsSection()->chips().size(), 3);
        EXPECT_EQ(view.suggestionsSection()->chips()[2]->deltaText(), u"-3"_s);
        // The failed request's result shows its status alone; the completed one has its copy button.
        QStringList copies;
        for (StyledButton* button : view.provenanceCard()->findChildren<StyledButton*>()) {
            copies << button->title();
        }
        EXPECT_EQ(copies, QStringList{u"Copy Output"_s});
        keep(u"ready"_s, appearance);

        // Refresh asks again with force: the same prompt is sent once more.
        click(view.coachButton());
        EXPECT_EQ(started.size(), 3u);
        complete(kCoach, coachReply(62));
        settle();
    }
}

// Each look has a test of its own because the walk needs a new fixture: it begins with no provider
// checked and counts requests from zero.
TEST_F(WorkshopScreenViewTest, EachPhaseShowsItsCardAndTheCoachButtonFollowsTheGateInTheLightLook)
{
    walkThroughThePhases(Appearance::Light);
}

TEST_F(WorkshopScreenViewTest, EachPhaseShowsItsCardAndTheCoachButtonFollowsTheGateInTheDarkLook)
{
    walkThroughThePhases(Appearance::Dark);
}

TEST_F(WorkshopScreenViewTest, SuggestionsAppendThroughTheStateAndTheCandidateFollows)
{
    for (const Appearance appearance : kAppearances) {
        SCOPED_TRACE(appearanceName(appearance).toStdString());
        // Installing and opening again in each pass gives the second look a state with nothing
        // applied; otherwise the exact list of applied IDs below would not hold.
        install({kCoach});
        open();
        WorkshopScreenView& view = show(appearance);
        click(view.coachButton());
        complete(kCoach, coachReply(62));
        settle();
        WorkshopSuggestionsSection* section = view.suggestionsSection();
        ASSERT_NE(section, nullptr);

        // The second chip is pressed before the first on purpose, so that the order of clicks
        // differs from the order in the reply and the checks below can tell the two apart.
        click(section->chips()[1]);
        click(section->chips()[0]);
        // The applied IDs keep the order of the clicks, env before stack, while the candidate text
        // below places the additions in the order of the reply, stack before env.
        EXPECT_EQ(state->workshop().appliedSuggestionIDs(), (QStringList{u"env"_s, u"stack"_s}));
        EXPECT_FALSE(section->chips()[0]->isEnabled()) << "an applied chip cannot be pressed";
        EXPECT_EQ(section->chips()[0]->glyph(), u"\u2713"_s);
        EXPECT_EQ(section->chips()[2]->glyph(), u"\u25C6"_s);
        const QString candidate =
            kPrompt + u" Include the full stack trace. Say which Python version runs it."_s;
        EXPECT_EQ(view.candidateText()->text(), candidate);
        // The mark covers the addition applied last, which here stands in the middle of the
        // candidate and not at its end. It starts after the joining space, one character past the
        // base prompt.
        EXPECT_EQ(candidate.mid(view.candidateText()->markStart(), view.candidateText()->markLength()),
                  u"Include the full stack trace."_s);
        EXPECT_EQ(view.afterCaptionLabel()->text(), u"2 of 3 additions appended"_s);
        ASSERT_NE(section->whyBox(), nullptr);
        // The box explains the suggestion pressed last, so it holds the reason for stack and not
        // the one for env.
        EXPECT_EQ(section->whyText()->text(), u"The coach cannot see where it fails."_s);
        // The coach's 62 plus the applied deltas 12 and 8 gives 82, which also moves the caption
        // from workable to sharp.
        EXPECT_EQ(view.scoreLabel()->text(), u"82"_s);
        EXPECT_EQ(view.strengthCaptionLabel()->text(), u"/ 100 \u00B7 sharp"_s);
        keep(u"applied"_s, appearance);

        click(view.copyPromptButton());
        EXPECT_EQ(pasteboard->text, candidate);
        EXPECT_EQ(toasts.last(), u"Candidate prompt copied"_s);

        click(section->applyAllButton());
        // Only the third suggestion was still open; the two applied earlier are not added a second
        // time.
        EXPECT_EQ(state->workshop().appliedSuggestionIDs().size(), 3);
        EXPECT_EQ(section->applyAllButton()->title(), u"All suggestions applied"_s);
        EXPECT_EQ(section->applyAllButton()->symbol(), u"checkmark"_s);
        EXPECT_FALSE(section->applyAllButton()->isEnabled());
        EXPECT_EQ(section->whyText()->text(), u"Appended all 3 suggestions to the base prompt."_s);
        // The toast counts all three suggestions, though this click added just one, and its scores
        // run from before the click to after it: 82 with the delta of -3 is 79.
        EXPECT_EQ(toasts.last(), u"Appended 3 suggestions \u2014 82 \u2192 79"_s);

        // Reset undoes the applying and not the coaching: the applied IDs, the explanation and the
        // mark go, while the three suggestions remain and can be applied again without a new
        // request.
        click(view.footer()->resetButton());
        EXPECT_TRUE(state->workshop().appliedSuggestionIDs().isEmpty());
        EXPECT_EQ(section->whyBox(), nullptr);
        EXPECT_EQ(view.candidateText()->text(), kPrompt);
        EXPECT_EQ(view.candidateText()->markLength(), 0);
        EXPECT_EQ(section->chips().size(), 3) << "the suggestions stay";
        EXPECT_TRUE(section->applyAllButton()->isEnabled());
    }
}

// A chip in a cell wide enough for it keeps its title on one line, applied
// or not: its height is one line's and it is as wide as its content.
TEST_F(WorkshopScreenViewTest, AChipWithRoomKeepsItsTitleOnOneLine)
{
    struct Case {
        QString title;
        std::int64_t delta;
    };
    for (const Case& c : {Case{u"Cut the fluff"_s, -5}, Case{u"Paste the full trace"_s, 12},
                          Case{u"Name the runtime"_s, 8}}) {
        for (const bool applied : {false, true}) {
            // A chip by itself, with no parent and a callback that does nothing, so that its size
            // depends on the title, the delta and the applied state and not on a layout around it.
            WorkshopCoachChip chip(CoachSuggestion{u"id"_s, c.title, u"x"_s, u"y"_s, c.delta}, applied, [] {});
            const QSize natural = chip.sizeHint();
            // A title that wrapped at the chip's own preferred width would make this height larger
            // than the hint. The 40 extra pixels below check that spare room does not change the
            // height either.
            EXPECT_EQ(chip.heightForWidth(natural.width()), natural.height())
                << c.title.toStdString() << (applied ? " applied" : "");
            EXPECT_EQ(chip.heightForWidth(natural.width() + 40), natural.height()) << c.title.toStdString();
        }
    }

    install({kCoach});
    open();
    WorkshopScreenView& view = show();
    click(view.coachButton());
    complete(kCoach, coachReply(62));
    settle();
    WorkshopSuggestionsSection* section = view.suggestionsSection();
    ASSERT_NE(section, nullptr);
    click(section->chips()[2]);  // its glyph becomes the wider tick
    for (WorkshopCoachChip* chip : section->chips()) {
        // The same rule inside the real screen: the layout must give each chip its preferred size,
        // neither stretching it nor squeezing it into a second line, including the chip that was
        // just applied.
        EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->suggestion().title.toStdString();
    }
    keep(u"chips"_s, Appearance::Light);
}

TEST_F(WorkshopScreenViewTest, OpenInRunMakesTheCandidateTheNextRevisionOrAsksFirst)
{
    for (const Appearance appearance : kAppearances) {
        SCOPED_TRACE(appearanceName(appearance).toStdString());
        // With two providers installed, the later check on Run's selection has a real choice
        // behind it: the hand-off must select the one that coached.
        install({kCoach, u"codex"_s});
        open();
        WorkshopScreenView& view = show(appearance);
        click(view.coachButton());
        complete(kCoach, coachReply(62));
        settle();
        click(view.suggestionsSection()->chips()[0]);
        // Candidate and revision are read before the click, because the hand-off replaces the
        // prompt and moves the revision on.
        const QString candidate = state->workshop().workshopResult();
        const std::uint64_t before = state->session()->editRevision;

        click(view.footer()->runButton());
        EXPECT_EQ(state->prompt(), candidate);
        // A hand-off counts as one edit, so the revision rises by exactly one.
        EXPECT_EQ(state->session()->editRevision, before + 1);
        // Only the state has moved to Run. Nothing in this test swaps the widget, so the Workshop
        // view stays alive and can be clicked again below.
        EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
        EXPECT_EQ(state->run().selectedProviderID(), kCoach);
        EXPECT_EQ(toasts.last(), u"Sent to Run \u2014 Claude Code for this prompt"_s);
        EXPECT_EQ(view.applyFeedback(), std::nullopt);

        // The prompt moved on after the coaching: the hand-off asks first.
        editPrompt(u"Edited after coaching"_s);
        // Read after the edit, since the question must name the revision that would be lost and
        // not the one that was coached.
        const std::uint64_t edited = state->session()->editRevision;
        click(view.footer()->compareButton());
        ASSERT_NE(view.confirmation(), nullptr);
        EXPECT_EQ(view.confirmation()->messageLabel()->text(),
                  u"Your revision changed after these suggestions. Replace current revision %1 with this candidate "
                  u"and open Compare?"_s.arg(edited));
        EXPECT_EQ(view.confirmation()->replaceButton()->title(), u"Replace and Open Compare"_s);
        // While the question is open, the controls that would change the candidate, ask the coach
        // again or start another hand-off are closed, so the answer applies to the candidate being
        // asked about. Reset alone stays open.
        EXPECT_FALSE(view.footer()->runButton()->isEnabled());
        EXPECT_FALSE(view.footer()->compareButton()->isEnabled());
        EXPECT_FALSE(view.suggestionsSection()->applyAllButton()->isEnabled());
        EXPECT_FALSE(view.suggestionsSection()->chips()[1]->isEnabled());
        EXPECT_TRUE(view.footer()->resetButton()->isEnabled());
        EXPECT_FALSE(view.coachButton()->isEnabled());
        // A refused hand-off's sentence stands under the card.
        view.handleApply(RevisionApplyResult::rejected(SessionInputIssue::ContextTooLarge));
        settle();
        EXPECT_TRUE(view.feedbackLabel()->isVisibleTo(&view));
        EXPECT_EQ(view.feedbackLabel()->text(),
                  u"This candidate exceeds the workspace size limit. Your editable revision was preserved."_s);
        keep(u"confirmation"_s, appearance);

        // Declining drops the pending replacement in the state as well as the card, keeps the
        // edited prompt and clears the refusal shown under it.
        click(view.confirmation()->keepButton());
        EXPECT_EQ(view.confirmation(), nullptr);
        EXPECT_FALSE(state->requests().pendingRevisionReplacement());
        EXPECT_EQ(state->prompt(), u"Edited after coaching"_s);
        EXPECT_FALSE(view.feedbackLabel()->isVisibleTo(&view));

        click(view.footer()->runButton());
        ASSERT_NE(view.confirmation(), nullptr);
        // The button names the destination of this hand-off, so the wording differs from the
        // Compare one above.
        EXPECT_EQ(view.confirmation()->replaceButton()->title(), u"Replace and Open Run"_s);
        // Escape in the window cancels straight through the state; a stale feedback line stays.
        view.handleApply(RevisionApplyResult::rejected(SessionInputIssue::InvalidRecords));
        // The state is told which replacement to cancel by its ID, which has to be read while that
        // replacement is still pending.
        state->requests().cancelRevisionReplacement(state->requests().pendingRevisionReplacement()->pendingID);
        settle();
        EXPECT_EQ(view.confirmation(), nullptr);
        EXPECT_TRUE(view.feedbackLabel()->isVisibleTo(&view));

        // The cancel left the edited prompt in place, so it still differs from the coached one and
        // this click asks again before anything is replaced.
        click(view.footer()->runButton());
        click(view.confirmation()->replaceButton());
        EXPECT_EQ(state->prompt(), candidate);
        EXPECT_EQ(state->screen(), WorkspaceScreen::Run);
        EXPECT_EQ(view.confirmation(), nullptr);
        EXPECT_FALSE(view.feedbackLabel()->isVisibleTo(&view)) << "an applied hand-off clears the sentence";
        // Empties both recordings so that the next look starts without toasts or requests from
        // this one.
        toasts.clear();
        started.clear();
    }
}

TEST_F(WorkshopScreenViewTest, FollowsEachFieldItShows)
{
    // Brings the current screen to the ready phase. It goes through screen and not a captured
    // view, because the view is built anew after this lambda is made.
    const auto coached = [this] {
        click(screen->coachButton());
        complete(kCoach, coachReply(62));
        settle();
    };
    // Each entry names the state fields concerned, an optional step that brings the screen to the
    // right starting point, and the change the screen must follow. Fields that one action changes
    // together share an entry.
    const QList<FieldChange> changes{
        {{u"WorkspaceState::Session"_s}, {}, [this] { editPrompt(u" "_s); }},
        {{u"WorkspaceState::IsTerminating"_s}, {}, [this] { WorkspaceStateTesting::setTerminating(*state, true); }},
        // A text waiting to replace the session holds the Coach request and the hand-offs.
        {{u"SessionState::PendingSessionOpen"_s}, coached,
         [this] { state->sessionState().openSession(u"Another prompt"_s, SessionProvenance::typed()); }},
        {{u"WorkspaceRequestEngine::PendingRevisionReplacement"_s}, coached,
         [this] {
             // The edit has to come before the hand-off: with the prompt still as coached,
             // workshopRun() would apply the candidate at once and no replacement would be left
             // pending.
             editPrompt(u"Edited after coaching"_s);
             state->workshop().workshopRun();
         }},
        {{u"WorkshopState::CoachPhase"_s, u"WorkshopState::WorkshopBase"_s, u"WorkshopState::CoachResultID"_s}, {},
         [this] { state->workshop().requestCoach(true); }},
        {{u"WorkshopState::CoachSuggestions"_s, u"WorkshopState::CoachBaselineScore"_s},
         [this] { state->workshop().requestCoach(true); }, [this] { complete(kCoach, coachReply(62)); }},
        {{u"WorkshopState::AppliedSuggestionIDs"_s, u"WorkshopState::ActiveWhy"_s}, coached,
         [this] { state->workshop().applySuggestion(state->workshop().coachSuggestions().first()); }},
    };
    expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows.
            window.reset();
            settle();
            install({kCoach});
            open();
            // Besides returning the view, show() sets screen, which the coached step clicks
            // through.
            WorkshopScreenView& view = show();
            return ShownView{&view, {&view.redraw()}};
        },
        changes);
}

TEST_F(WorkshopScreenViewTest, AHandOffThatOpensAnotherScreenOutlivesThisOne)
{
    // As the Workspace does: another screen takes this one's place at once.
    const auto replaceOnLeaving = [this] {
        // Binds to the state and window of the moment, so each block calls it again after its own
        // open() and show(). With the window as context object, the connection ends when that
        // window is destroyed.
        QObject::connect(state.get(), &WorkspaceState::changed, window.get(), [this](WorkspaceState::Field field) {
            if (field == WorkspaceState::Field::Screen && state->screen() != WorkspaceScreen::Workshop && screen) {
                // The pointer is cleared before the swap because QScrollArea::setWidget deletes
                // the widget it held. The null then keeps a later screen change from swapping
                // again, and tells the test that the replacement took place.
                screen = nullptr;
                scroll->setWidget(new QWidget);
            }
        });
    };
    install({kCoach});
    {
        SCOPED_TRACE("Open in Run");
        open();
        // Puts the state on Workshop first, so that the hand-off is a real change away from it and
        // the handler above has something to react to.
        state->goToWorkshop();
        WorkshopScreenView& view = show();
        replaceOnLeaving();
        click(view.coachButton());
        complete(kCoach, coachReply(62));
        settle();
        click(view.suggestionsSection()->chips()[0]);
        const QString candidate = state->workshop().workshopResult();
        // The view is deleted while this click is still being handled, so the hand-off must finish
        // without touching it. From here on view dangles, and the checks read only the fixture and
        // the state.
        click(view.footer()->runButton());
        EXPECT_EQ(screen, nullptr);
        EXPECT_EQ(state->prompt(), candidate);
    }
    {
        SCOPED_TRACE("Replace and Open Compare");
        open();
        state->goToWorkshop();
        WorkshopScreenView& view = show();
        replaceOnLeaving();
        click(view.coachButton());
        complete(kCoach, coachReply(62));
        settle();
        // No suggestion is applied in this block, so the candidate is the coached prompt itself;
        // the edit that follows is what makes it differ from the current one.
        const QString candidate = state->workshop().workshopResult();
        editPrompt(u"Edited after coaching"_s);
        click(view.footer()->compareButton());
        ASSERT_NE(view.confirmation(), nullptr);
        // Here the button pressed belongs to the confirmation card, which goes together with the
        // screen. The prompt and the Compare screen show that the replacement was still carried
        // through.
        click(view.confirmation()->replaceButton());
        EXPECT_EQ(screen, nullptr);
        EXPECT_EQ(state->prompt(), candidate);
        EXPECT_EQ(state->screen(), WorkspaceScreen::Compare);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
