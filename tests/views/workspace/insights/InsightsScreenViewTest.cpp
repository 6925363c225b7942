// The Insights screen on the offscreen platform over the real Workspace state
// and verdict log: what it shows as the log changes, what its buttons call
// through real clicks, how the bars fill, and renders in both looks.
#include "views/workspace/insights/InsightsScreenView.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/workspace/compare/CompareState.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceScreenViews.h"

#include "components/KitTesting.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

// Tests put their verdicts in the log, open the Workspace, then show the screen and read its
// labels or click its buttons. The helpers read whatever screen show() built last, so show() has
// to come first.
class InsightsScreenViewTest : public WorkspaceScreenViewTest<> {
protected:
    // Each call builds a new screen and points `screen` at it, so a test may call it in a loop for
    // several sizes or looks. The view takes the fixture's scheduler, which lets a test move the
    // minutes by hand.
    InsightsScreenView& show(Appearance appearance = Appearance::Light, QSize size = {1000, 760})
    {
        screen = &showScreen([this] { return new InsightsScreenView(*state, scheduler); }, appearance, size,
                             ScreenScroll::Free);
        settle();
        return *screen;
    }

    // The null check stops only this helper, not the test that called it. It keeps a button that
    // isn't shown from being dereferenced; the test records the failure and goes on to its next
    // check.
    void click(QWidget* button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    // An empty winner records a tie, and then both tools are passed as losers. Each verdict gets
    // its own id and is dated 120 seconds before the clock, which the list shows as "2m ago". Only
    // the BlindTest source marks it blind.
    void record(TaskKind task, std::optional<QString> winner, QStringList losers, int times = 1,
                VerdictSource source = VerdictSource::Compare)
    {
        for (int i = 0; i < times; ++i) {
            verdicts->recordVerdict(WorkspaceVerdict{
                .id = Uuid::generate(), .task = task, .winnerID = winner, .loserIDs = losers, .source = source,
                .blind = source == VerdictSource::BlindTest, .createdAt = clock.now().adding(-120)});
        }
    }

    // Hidden sentences are left out, so the size of the list is the number of rows a user sees.
    // The texts keep the order in which the labels are found, and tests take the front one as the
    // newest verdict.
    QStringList verdictSentences() const
    {
        QStringList texts;
        for (KitText* text : screen->findChildren<KitText*>(u"insightsVerdictSentence"_s)) {
            if (text->isVisibleTo(screen)) {
                texts << text->text();
            }
        }
        return texts;
    }

    // Unlike verdictSentences(), this doesn't filter by visibility, so an age label that was kept
    // but hidden would be counted too.
    QStringList shownAges() const
    {
        QStringList texts;
        for (KitText* text : screen->findChildren<KitText*>(u"insightsVerdictAge"_s)) {
            texts << text->text();
        }
        return texts;
    }

    // Null until show() runs, and replaced by each later call. The reading helpers use it
    // unchecked.
    InsightsScreenView* screen = nullptr;
};

TEST_F(InsightsScreenViewTest, WithoutVerdictsTheEmptyStateLeadsToCompareWithToolsPicked)
{
    // One finished run but no verdict: runs alone must not bring up the figures.
    verdicts->recordRun(ProviderRunRecord{Uuid::generate(), u"claude"_s, std::nullopt, 900, true, u"run"_s,
                                          clock.now()});
    open();
    install({u"claude"_s, u"codex"_s});
    state->setScreen(WorkspaceScreen::Insights);
    InsightsScreenView& view = show();
    // The whole list is compared, so a stat card or a task row showing by mistake would fail here
    // as well.
    EXPECT_EQ(shownTexts(view),
              QStringList({u"Insights"_s, InsightsScreenText::subtitle(), u"No verdicts yet"_s,
                           InsightsScreenText::emptySubtitle()}));
    ASSERT_NE(view.runComparisonButton(), nullptr);
    EXPECT_EQ(view.runComparisonButton()->title(), u"Run a comparison"_s);

    click(view.runComparisonButton());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Compare);
    // Both installed tools arrive already picked, so the comparison can start without another
    // choice.
    EXPECT_EQ(state->compare().compareSelection(), QStringList({u"claude"_s, u"codex"_s}));

    keepRender(renderWidget(*window, QSize(1000, 520)), u"insights-empty-light"_s);
    // The dark render recolours the same window rather than building the screen again.
    ScrivletTheme::applyToWindow(*window, Appearance::Dark);
    keepRender(renderWidget(*window, QSize(1000, 520)), u"insights-empty-dark"_s);
}

TEST_F(InsightsScreenViewTest, TheFiguresFollowTheLogAndTheBannerButtonsCallTheState)
{
    // Five wins and one tie make six verdicts. The tie counts in the total but for neither tool,
    // so codex has 5 of 6, or 83%. The tie is the only blind one, hence "1 with labels hidden",
    // and with no run recorded the fastest median is a dash.
    record(TaskKind::Debugging, u"codex"_s, {u"claude"_s}, 5);
    record(TaskKind::Debugging, std::nullopt, {u"claude"_s, u"codex"_s}, 1, VerdictSource::BlindTest);
    open();
    install({u"claude"_s, u"codex"_s});
    InsightsScreenView& view = show();
    const QStringList texts = shownTexts(view);
    for (const QString& expected :
         {u"VERDICTS RECORDED"_s, u"6"_s, u"+6 this week · 1 with labels hidden"_s, u"MOST PREFERRED"_s,
          u"5 of 6 verdicts · 83%"_s, u"FASTEST MEDIAN"_s, u"—"_s, u"PREFERENCE BY TASK TYPE"_s, u"Debugging"_s,
          nameOf(u"codex"_s) + u" — 5 of 6"_s, u"6 verdicts"_s, u"RECENT VERDICTS"_s}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    ASSERT_NE(view.suggestionSentence(), nullptr);
    EXPECT_EQ(view.suggestionSentence()->text(),
              u"You preferred "_s + nameOf(u"codex"_s) + u" for Debugging 5 of 6 times — make it the default?"_s);
    EXPECT_EQ(verdictSentences().size(), 6);
    // The tie was recorded last, so it heads the list, and it joins the names with "vs" because
    // neither tool is "over" the other.
    EXPECT_EQ(verdictSentences().front(), u"Tie — "_s + nameOf(u"claude"_s) + u" vs "_s + nameOf(u"codex"_s));

    // A new verdict is shown at once; only the six newest are listed.
    record(TaskKind::Writing, u"claude"_s, {u"codex"_s});
    settle();
    EXPECT_TRUE(shownTexts(view).contains(u"7"_s));
    ASSERT_EQ(verdictSentences().size(), 6);
    EXPECT_EQ(verdictSentences().front(),
              nameOf(u"claude"_s) + u" over "_s + nameOf(u"codex"_s) + u" — Writing"_s);

    click(view.dismissButton());
    // The key joins the task and the tool, so it names this one suggestion rather than the banner
    // as a whole.
    EXPECT_EQ(state->taskDefaults().dismissedSuggestionKey(), u"debugging:codex"_s);
    EXPECT_EQ(view.suggestionSentence(), nullptr) << "the banner went";
    // Dismissing leaves the state on the screen it was on, while accepting a suggestion, further
    // down, moves it to Defaults.
    EXPECT_EQ(state->screen(), WorkspaceScreen::Run);

    // A later task kind is not offered while the dismissed one comes first;
    // once that one is a default, the later one is offered and accepted.
    record(TaskKind::Shell, u"codex"_s, {u"claude"_s}, 5);
    settle();
    EXPECT_EQ(view.setAsDefaultButton(), nullptr);
    state->taskDefaults().setDefault(TaskKind::Debugging, u"codex"_s);
    settle();
    ASSERT_NE(view.setAsDefaultButton(), nullptr);
    EXPECT_EQ(view.suggestionSentence()->text(),
              u"You preferred "_s + nameOf(u"codex"_s) + u" for Shell one-liners 5 of 5 times — make it the default?"_s);
    // Emptied here so that the count of one below belongs to this click alone.
    toasts.clear();
    click(view.setAsDefaultButton());
    EXPECT_EQ(state->taskDefaults().taskDefaults().at(TaskKind::Shell), u"codex"_s);
    EXPECT_TRUE(state->taskDefaults().taskAutoApply().at(TaskKind::Shell));
    EXPECT_EQ(state->screen(), WorkspaceScreen::Defaults);
    EXPECT_EQ(toasts.size(), 1);
    EXPECT_EQ(view.suggestionSentence(), nullptr);
}

TEST_F(InsightsScreenViewTest, TheAgesMoveOnEachMinuteWhileTheScreenIsShown)
{
    record(TaskKind::Debugging, u"codex"_s, {u"claude"_s});  // two minutes ago
    open();
    show();
    EXPECT_EQ(shownAges(), QStringList({u"2m ago"_s}));
    // Advancing the scheduler also moves the time the ages are counted from: 120 seconds old plus
    // 60 is 180, or "3m ago".
    scheduler.advance(60s);
    settle();
    EXPECT_EQ(shownAges(), QStringList({u"3m ago"_s}));

    // Hidden, it keeps no tick; shown again, the age is the clock's.
    window->hide();
    settle();
    scheduler.advance(10min);
    settle();
    // The verdict is 13 minutes old by now, but the label still has its last text because nothing
    // redrew it while hidden.
    EXPECT_EQ(shownAges(), QStringList({u"3m ago"_s}));
    window->show();
    settle();
    EXPECT_EQ(shownAges(), QStringList({u"13m ago"_s}));
    // One more minute proves that the tick started again on showing, not just that the age was
    // redrawn once.
    scheduler.advance(60s);
    settle();
    EXPECT_EQ(shownAges(), QStringList({u"14m ago"_s}));
}

// A stat card that wraps its caption grows to hold every line of it.
TEST_F(InsightsScreenViewTest, AWrappedStatCaptionKeepsAllItsLines)
{
    // The blind tie adds the part about hidden labels to a caption, which makes it long enough to
    // wrap on a narrow screen.
    record(TaskKind::Debugging, u"codex"_s, {u"claude"_s}, 8);
    record(TaskKind::Debugging, std::nullopt, {u"claude"_s, u"codex"_s}, 1, VerdictSource::BlindTest);
    open();
    install({u"claude"_s, u"codex"_s});
    // The screen's width at the window's minimum and default sizes, and narrower.
    for (const int width : {799, 1039, 560}) {
        show(Appearance::Light, QSize(width, 760));
        bool wrapped = false;
        const QList<KitText*> captions = screen->findChildren<KitText*>(u"insightsStatCaption"_s);
        // With no run recorded, exactly two captions are expected.
        ASSERT_EQ(captions.size(), 2);
        for (KitText* caption : captions) {
            const int needed = caption->heightForWidth(caption->width());
            // More than one and a half line heights means at least two lines. With a 16-point line
            // the limit is 24: one line needs 16, two need 32.
            wrapped = wrapped || needed > QFontMetrics(caption->font()).height() * 3 / 2;
            EXPECT_GE(caption->height(), needed) << caption->text().toStdString() << " at " << width;
            // Its last line inside the card: 16 points of padding below.
            QWidget* card = caption->parentWidget()->parentWidget();
            // The caption is expected two levels below its card. If that nesting changes, the test
            // stops here instead of measuring against some other widget.
            ASSERT_NE(qobject_cast<GlassCard*>(card), nullptr);
            // This measures from the height the text needs, not the height the label got, so a
            // squeezed label can't hide an overflow. In a card 100 high the text must end by 84.
            EXPECT_LE(caption->mapTo(card, QPoint(0, needed)).y(), card->height() - 16)
                << caption->text().toStdString() << " at " << width;
        }
        // Without a width that is sure to wrap, the checks above could pass on single lines alone.
        if (width == 560) {
            EXPECT_TRUE(wrapped) << "a caption wraps";
            keepRender(renderWidget(*window, QSize(width, 400)), u"insights-wrapped-caption"_s);
        }
    }
}

TEST_F(InsightsScreenViewTest, EachBarFillsItsWinnersSharesAndLeavesTheTiesEmpty)
{
    // Review: codex 2 of 4, claude 1 of 4, one tie. Shell: ties only.
    record(TaskKind::Review, u"codex"_s, {u"claude"_s}, 2);
    record(TaskKind::Review, u"claude"_s, {u"codex"_s});
    record(TaskKind::Review, std::nullopt, {u"claude"_s, u"codex"_s});
    record(TaskKind::Shell, std::nullopt, {u"claude"_s, u"codex"_s});
    open();
    InsightsScreenView& view = show();
    ASSERT_EQ(view.bars().size(), 2);
    // The screen's bars drawn 400 points wide.
    InsightsStackedBar reviewBar(view.bars()[0]->segments());
    // Bars built from the same segments but drawn at a known width let a position stand for a
    // share: at 400 points, each percent is 4 points.
    InsightsStackedBar tiesBar(view.bars()[1]->segments());
    const QImage review = renderWidget(reviewBar, QSize(400, 8));
    const QImage ties = renderWidget(tiesBar, QSize(400, 8));
    EXPECT_TRUE(tiesBar.segments().empty());
    // The bar with only ties has no segments, so its middle pixel gives the colour of an unfilled
    // bar.
    const QColor background = ties.pixelColor(200, 4);
    // The winners' shares of 2 and 1 in 4 fill 0 to 200 and 200 to 300. The points lie on both
    // sides of the join at 200 and just before the end at 300.
    for (const int x : {20, 190, 210, 290}) {
        EXPECT_NE(review.pixelColor(x, 4), background) << "winners' share at " << x;
    }
    // The tie's quarter runs from 300 to 400; the second point, 386, keeps clear of the bar's
    // right end.
    for (const int x : {310, 390 - 4}) {
        EXPECT_EQ(review.pixelColor(x, 4), background) << "the tie's share at " << x;
    }
    EXPECT_EQ(ties.pixelColor(20, 4), background);
}

TEST_F(InsightsScreenViewTest, EachScreenOfTheWorkspaceIsBuiltAsItsOwnView)
{
    open();
    struct Case {
        WorkspaceScreen screen;
        const char* view;
    };
    // The expected object name for each screen. The table is kept by hand, so a new screen is
    // checked only once it has a row here.
    const std::vector<Case> cases = {
        {WorkspaceScreen::Run, "runScreen"},
        {WorkspaceScreen::Compare, "compareScreen"},
        {WorkspaceScreen::Tests, "splitTestsScreen"},
        {WorkspaceScreen::Insights, "insightsScreen"},
        {WorkspaceScreen::Defaults, "taskDefaultsScreen"},
        {WorkspaceScreen::Workshop, "workshopScreen"},
        {WorkspaceScreen::Recipes, "recipesScreen"},
        {WorkspaceScreen::Providers, "providersScreen"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QWidget> view = makeWorkspaceScreenView(c.screen, *state, {});
        EXPECT_EQ(view->objectName(), QString::fromLatin1(c.view)) << label(c.screen).toStdString();
    }
}

TEST_F(InsightsScreenViewTest, EveryStateInBothLooks)
{
    record(TaskKind::Review, u"claude"_s, {u"codex"_s, u"gemini"_s}, 3);
    record(TaskKind::Review, u"codex"_s, {u"claude"_s});
    record(TaskKind::Debugging, u"gemini"_s, {u"claude"_s}, 5, VerdictSource::BlindTest);
    record(TaskKind::Docs, std::nullopt, {u"claude"_s, u"codex"_s}, 1, VerdictSource::SplitTest);
    record(TaskKind::Writing, u"my-own-tool"_s, {u"claude"_s});
    // Three runs out of order, so the median is the middle value, 1,400 ms, and not the last one
    // recorded.
    for (const std::int64_t ms : {1'400, 2'100, 900}) {
        verdicts->recordRun(ProviderRunRecord{Uuid::generate(), u"codex"_s, std::nullopt, ms, true, u"compare"_s,
                                              clock.now()});
    }
    open();
    for (const Appearance appearance : kAppearances) {
        // Building the screen again also brings back the default size, so the narrow resize below
        // doesn't carry over into the next look.
        show(appearance);
        ASSERT_NE(screen->suggestionSentence(), nullptr);
        keepRender(renderWidget(*window, QSize(1000, 900)), u"insights-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
        window->resize(720, 900);
        settle();
        keepRender(renderWidget(*window, QSize(720, 900)), u"insights-narrow-"_s + appearanceName(appearance));
        EXPECT_TRUE(cutAtTheRight(*scroll).isEmpty()) << cutAtTheRight(*scroll).join(u", "_s).toStdString();
    }
}

TEST_F(InsightsScreenViewTest, FollowsEachFieldItShows)
{
    // Recorded once, outside the setup below: that resets the window and the preferences but not
    // the log, so the suggestion can come back for each change.
    record(TaskKind::Debugging, u"codex"_s, {u"claude"_s}, 5);
    const QList<FieldChange> changes{
        // The suggested default, once set, is no longer suggested.
        {{u"TaskDefaultsState::TaskDefaults"_s}, {},
         [this] { state->taskDefaults().setDefault(TaskKind::Debugging, u"codex"_s); }},
        {{u"TaskDefaultsState::DismissedSuggestionKey"_s}, {}, [this] { state->taskDefaults().dismissSuggestion(); }},
    };
    expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows; the defaults start afresh.
            window.reset();
            settle();
            // Reset before open(), so that the new Workspace starts without the default or the
            // dismissal an earlier change left behind. Either would keep the banner from showing,
            // and the next change would have nothing to alter.
            preferences([](AppSettings& value) { value = AppSettings(); });
            install({u"claude"_s, u"codex"_s});
            open();
            InsightsScreenView& view = show();
            return ShownView{&view, {&view.redraw()}};
        },
        changes);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
