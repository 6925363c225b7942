/*
 * Drives the whole history view over the fixture's store, with a hand-driven scheduler in place of
 * real timers, so that a test decides when the search delay runs out. Entries are written and
 * settled first, then view() builds and lays out the list, and the tests act on it with keys,
 * mouse and scroll bar. Results are read back from the cards, the count, the status text and the
 * model. With a long history only part of the cards exist at first, so those tests tell what is
 * there at once from what follows after a paint, a search or a move down the list.
 */
#include "views/history/HistoryView.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "views/history/HistoryGroupCard.h"
#include "views/history/HistoryWidgets.h"

#include "components/KitTesting.h"
#include "services/history/HistoryTesting.h"
#include "support/EventLoop.h"
#include "support/ManualScheduler.h"
#include "support/Printers.h"
#include "components/TabWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class HistoryViewTest : public test::HistoryStoreFixture {
protected:
    // Built on the fixture's clock, which exists by then because base class members are
    // constructed first. The view gets this scheduler, so a typed query is submitted when a test
    // calls advance().
    test::ManualScheduler scheduler{clock};
    std::vector<PromptStub> reused;

    // Only the reuse action is set, so the cards have no Run again, Diff or save buttons. The
    // window size matters to the long-history tests, because it decides how many cards are in
    // reach when the view is first laid out.
    HistoryView* view(test::KitWindow& window)
    {
        HistoryViewActions actions;
        actions.onUseAsInput = [this](const PromptStub& stub) { reused.push_back(stub); };
        auto* history = window.add(new HistoryView(*store, scheduler, std::move(actions)));
        test::renderWidget(window.window(), QSize(640, 560));
        return history;
    }

    // Sends real key presses, which add to what the field already holds: typing "alp" and later
    // "zzz" leaves "alpzzz".
    void type(HistoryView* history, const QString& text)
    {
        history->searchField()->setFocus();
        QTest::keyClicks(history->searchField(), text);
    }

    // An empty title presses Space on whatever has the focus in the alert, which tests the default
    // choice rather than a named one. Otherwise the title has to match the button's text exactly,
    // and a missing button is reported as a failure.
    static void pressAlertButton(HistoryView* history, const QString& title)
    {
        ASSERT_TRUE(history->alert());
        if (title.isEmpty()) {
            QWidget* focused = history->alert()->focusWidget();
            ASSERT_NE(focused, nullptr) << "nothing has the keys";
            QTest::keyClick(focused, Qt::Key_Space);
            return;
        }
        for (auto* button : history->alert()->buttons()) {
            if (button->text() == title) {
                button->click();
                // Leaves at once, because the press answers the question and the alert and its
                // buttons may not outlast it.
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // Lists only the cards built so far, in the view's order, so on a long history the result can
    // be shorter than the store's list.
    static std::vector<QString> cardLabels(HistoryView* history)
    {
        std::vector<QString> labels;
        for (auto* card : history->cards()) {
            labels.push_back(card->model().stub().listLabel());
        }
        return labels;
    }

    // More entries than a screen holds, the oldest one "needle"; newest first.
    std::vector<QString> longHistory()
    {
        // Written first, so it is the oldest entry and sits at the far end of the list, where its
        // card is not built at once.
        entry(QStringLiteral("needle in the oldest entry"));
        // Starts at 1 because the needle is the first of the 120: the loop adds "Entry 1" to
        // "Entry 119".
        for (int i = 1; i < kLongHistory; ++i) {
            entry(QStringLiteral("Entry %1").arg(i));
        }
        settle();
        std::vector<QString> labels;
        // The labels come from the store, in its newest-first order, so the tests compare the
        // cards with a list the view had no part in.
        for (const PromptStub& stub : store->stubs()) {
            labels.push_back(stub.listLabel());
        }
        return labels;
    }

    // The cards as a screen reader lists them: the list's shown children in
    // the order it reads them.
    static std::vector<QString> readerLabels(HistoryView* history)
    {
        std::vector<QString> labels;
        // Needs at least one card, since the list's column is found as the first card's parent.
        QAccessibleInterface* column = QAccessible::queryAccessibleInterface(history->cards().front()->parentWidget());
        for (int index = 0; column && index < column->childCount(); ++index) {
            auto* card = qobject_cast<HistoryGroupCard*>(column->child(index)->object());
            // Children that are not cards fail the cast, and hidden cards are skipped, because a
            // search can leave cards in the column that are not shown.
            if (card && card->isVisible()) {
                labels.push_back(card->model().stub().listLabel());
            }
        }
        return labels;
    }

    // The "120 prompts" expectations spell this number out, so they have to change with it.
    static constexpr int kLongHistory = 120;
};

TEST_F(HistoryViewTest, EmptyHealthyHistory)
{
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    EXPECT_EQ(history->emptyStateTexts(),
              (QStringList{QStringLiteral("No history yet"),
                           QStringLiteral("Improve a prompt from the palette and it lands here with every response.")}));
    EXPECT_EQ(history->countText()->text(), QStringLiteral("0 prompts"));
    // With nothing stored there is nothing to clear, so the button is there but disabled, while
    // the button that empties the search is not there at all.
    EXPECT_FALSE(history->clearAllButton()->isEnabled());
    EXPECT_FALSE(history->clearSearchButton());
    EXPECT_EQ(history->statusText(), QString());
}

TEST_F(HistoryViewTest, SearchingDebouncesFiltersAndClears)
{
    entry(QStringLiteral("alpha one"));
    entry(QStringLiteral("beta"));
    entry(QStringLiteral("alpha two"));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    EXPECT_EQ(cardLabels(history).size(), 3u);

    type(history, QStringLiteral("alp"));
    // The scheduler has not moved yet, so the view already says that it is searching while the
    // model still holds no submitted query.
    EXPECT_EQ(history->statusText(), HistoryViewModel::searchingText());
    EXPECT_EQ(history->model().submittedQuery(), QString());
    EXPECT_TRUE(history->emptyStateTexts().contains(QStringLiteral("History search is not complete.")));
    // Moves time by just the length of the search delay, which is enough to submit the query.
    scheduler.advance(180ms);
    EXPECT_EQ(history->model().submittedQuery(), QStringLiteral("alp"));
    // Submitting only sends the query; the matches arrive when the store's answer is delivered
    // here.
    settle();
    EXPECT_EQ(history->statusText(), QString());
    // Matches keep the newest-first order, so "alpha two", written later, comes first.
    EXPECT_EQ(cardLabels(history), (std::vector<QString>{QStringLiteral("alpha two"), QStringLiteral("alpha one")}));
    EXPECT_EQ(history->countText()->text(), QStringLiteral("2 prompts"));
    EXPECT_TRUE(history->clearAllButton()->isEnabled());

    // The field now reads "alpzzz", but the delay has not run out, so the two matches for "alp"
    // are still listed.
    type(history, QStringLiteral("zzz"));
    EXPECT_EQ(cardLabels(history).size(), 2u);  // earlier matches stay while searching
    ASSERT_TRUE(history->clearSearchButton());
    QTest::mouseClick(history->clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(history->searchField()->text(), QString());
    // Emptying the search brings all entries back at once, with no delay to wait for and no answer
    // from the store.
    EXPECT_EQ(cardLabels(history).size(), 3u);
    EXPECT_EQ(history->statusText(), QString());
    EXPECT_FALSE(history->clearSearchButton());
}

// The ✕ goes with the query it empties: Space on it leaves the keys in the
// search field, never on "Clear All", which the next Space would press.
TEST_F(HistoryViewTest, ClearingTheSearchByKeysLeavesTheKeysInTheField)
{
    entry(QStringLiteral("alpha one"));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    window.window().show();
    QApplication::setActiveWindow(&window.window());
    // The focus widget is reported only for an active window, so without this wait the focus
    // checks below could find none.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return window.window().isActiveWindow(); }));
    type(history, QStringLiteral("alp"));
    QAbstractButton* clear = history->clearSearchButton();
    ASSERT_TRUE(clear);
    clear->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), clear);
    // The button goes away with the query, so its pointer is not used again after this key press.
    QTest::keyClick(clear, Qt::Key_Space);
    EXPECT_EQ(history->searchField()->text(), QString());
    EXPECT_FALSE(history->clearSearchButton());
    EXPECT_EQ(QApplication::focusWidget(), history->searchField());
}

TEST_F(HistoryViewTest, ARefusedSearchShowsTheBoxAndRetries)
{
    entry(QStringLiteral("alpha"));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    // A search that works comes first, so that one card is listed and the refused search can be
    // seen to leave it there.
    history->searchField()->setText(QStringLiteral("alpha"));
    scheduler.advance(180ms);
    settle();
    // One character over the store's limit, the shortest query it refuses for its length.
    history->searchField()->setText(QString(HistoryStore::kSearchCharacterLimit + 1, QLatin1Char('a')));
    scheduler.advance(180ms);
    settle();
    EXPECT_EQ(history->statusText(), HistoryViewModel::searchFailedText());
    ASSERT_TRUE(history->retrySearchButton());
    EXPECT_EQ(cardLabels(history), std::vector<QString>{QStringLiteral("alpha")});
    // A retry sends the same query again, which the store refuses again.
    QTest::mouseClick(history->retrySearchButton(), Qt::LeftButton);
    // The scheduler is not advanced here: a retry is sent at once, without the delay that follows
    // typing.
    settle();
    EXPECT_EQ(history->statusText(), HistoryViewModel::searchFailedText());
    EXPECT_EQ(history->model().submittedQuery(), history->searchField()->text());
}

TEST_F(HistoryViewTest, ConfirmationsGuardClearAllAndDelete)
{
    // Each case starts with two entries. An empty press stands for Space on the focused button,
    // and left is how many entries remain afterwards.
    const struct {
        const char* name;
        bool clearAll;
        QString press;
        std::size_t left;
    } cases[] = {
        {"clear all cancelled", true, QStringLiteral("Cancel"), 2},
        {"clear all confirmed", true, QStringLiteral("Clear All"), 0},
        {"delete cancelled", false, QStringLiteral("Cancel"), 2},
        {"delete confirmed", false, QStringLiteral("Delete"), 1},
        // Space on what has the keys when the question comes up (a second Space after the opener's) is Cancel.
        {"clear all, Space", true, QString(), 2},
        {"delete, Space", false, QString(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same store, so what an earlier one left behind is removed first.
        store->clearAll();
        settle();
        entry(QStringLiteral("older"));
        const Uuid newest = entry(QStringLiteral("newest"));
        settle();
        test::KitWindow window(Appearance::Light);
        auto* history = view(window);
        if (c.clearAll) {
            QTest::mouseClick(history->clearAllButton(), Qt::LeftButton);
            ASSERT_TRUE(history->alert());
            EXPECT_EQ(history->alert()->text(), QStringLiteral("Clear all history?"));
        } else {
            // The newest entry is at the front. Its Delete button is part of the opened card, so
            // the header is clicked and the load settled before it is pressed.
            auto* card = history->cards().front();
            QTest::mouseClick(card->header(), Qt::LeftButton);
            settle();
            QTest::mouseClick(card->button(QStringLiteral("Delete")), Qt::LeftButton);
            ASSERT_TRUE(history->alert());
            EXPECT_EQ(history->alert()->text(), QStringLiteral("Delete this history entry?"));
            EXPECT_EQ(history->model().pendingDeleteID(), newest);
        }
        // Asking the question must not remove anything; both entries are still there until it is
        // answered.
        EXPECT_EQ(store->stubs().size(), 2u);
        pressAlertButton(history, c.press);
        settle();
        EXPECT_FALSE(history->alert());
        EXPECT_FALSE(history->model().isConfirmingClearAll());
        EXPECT_FALSE(history->model().pendingDeleteID());
        // The store and the view are checked separately, since a deleted entry could be gone from
        // one and still show in the other.
        EXPECT_EQ(store->stubs().size(), c.left);
        EXPECT_EQ(history->cards().size(), c.left);
        // Once the entry has been deleted, the model must no longer count it as expanded. After a
        // cancel two entries are left and it may stay open, so only the case with one left is
        // checked.
        EXPECT_FALSE(history->model().isExpanded(newest) && c.left == 1);
    }
}

TEST_F(HistoryViewTest, ReusingAnEntryHandsItToTheHost)
{
    const Uuid id = entry(QStringLiteral("source"));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    auto* card = history->cards().front();
    // Reuse prompt is found on the opened card, so the header is clicked first.
    QTest::mouseClick(card->header(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(history->model().isExpanded(id));
    QTest::mouseClick(card->button(QStringLiteral("Reuse prompt")), Qt::LeftButton);
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused[0].id, id);
    // The host gave no Run again, Diff or save: those controls are left out.
    EXPECT_FALSE(card->button(QStringLiteral("Run again \u00B7 current choices")));
    EXPECT_FALSE(card->button(QStringLiteral("Diff")));
}

// Tab round the history with the older entry open and its response shown:
// every stop shows its ring and reads with a name, in reading order (the
// opened entry's parts, built when it opened, before the entry below it). The
// list is no stop of its own; the source and the response are, for the keys
// that scroll a long text, and so is the disclosure of the copied instruction.
TEST_F(HistoryViewTest, TabReadsEveryStopInOrderWithItsRingAndName)
{
    const Uuid older = entry(QStringLiteral("Summarise the release notes for the support team."));
    // A long answer, with the instruction's words as they were used, under a disclosure.
    StubResponse answer;
    // Filled in by hand because this test needs its own long text and a snapshot of the
    // instruction; the snapshot is what gives the row its disclosure.
    answer.id = Uuid::generate();
    answer.stubID = older;
    // Twenty lines, so that the response is long enough to need scrolling by keys.
    answer.text = QStringLiteral("The release adds offline search.\n").repeated(20);
    answer.createdAt = Date(800'000'000.0);
    answer.durationMs = 1234;
    answer.paletteMetadata = target();
    answer.instructionSnapshot = QStringLiteral("Make it clearer.");
    ASSERT_TRUE(store->appendPaletteResponse(answer));
    entry(QStringLiteral("Draft a polite reminder about the invoice."));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    ASSERT_EQ(history->cards().size(), 2u);
    // The list is newest first, so the entry written first is the last card, with the closed one
    // above it.
    HistoryGroupCard* opened = history->cards().back();
    QTest::mouseClick(opened->header(), Qt::LeftButton);
    settle();
    // Rows are looked up by response id, and this one exists only after the opened card has
    // loaded.
    ASSERT_NE(opened->rowHeader(answer.id), nullptr);
    QTest::mouseClick(opened->rowHeader(answer.id), Qt::LeftButton);
    settle();
    window.window().show();
    QApplication::setActiveWindow(&window.window());
    test::drainPostedEvents();

    // The walk starts at the search field and is given the cards in reading order, the closed one
    // before the opened one.
    const std::vector<test::TabStop> stops = test::walkTabOrder(
        window.window(), *history->searchField(), QStringLiteral("tab-walk-history"), {history->cards().front(), opened});
    QStringList named;
    for (const test::TabStop& stop : stops) {
        // A stop without a widget adds an empty name, so the list still has one item for each
        // stop.
        named << (stop.widget ? stop.widget->accessibleName() : QString());
    }
    EXPECT_TRUE(named.contains(QStringLiteral("Source"))) << named.join(u", ").toStdString();
    EXPECT_TRUE(named.contains(QStringLiteral("claude-sonnet-4 response"))) << named.join(u", ").toStdString();
    EXPECT_TRUE(named.contains(QStringLiteral("Copied instruction text"))) << named.join(u", ").toStdString();
}

// A history longer than a screen: the cards in reach are there at once, the
// rest after the first paint, and the count and the scroll bar never wait.
TEST_F(HistoryViewTest, ALongHistoryBuildsWhatIsInReachFirstAndTheRestAfterThePaint)
{
    const std::vector<QString> all = longHistory();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    const std::vector<QString> first = cardLabels(history);
    ASSERT_GT(first.size(), 5u);
    // Without this bound the test would still pass if all the cards were built at once, and the
    // second half would check nothing.
    ASSERT_LT(first.size(), all.size());
    // The first batch has to be an unbroken run from the newest entry: if ten cards are there,
    // they are the first ten labels.
    EXPECT_EQ(first, std::vector<QString>(all.begin(), all.begin() + std::ptrdiff_t(first.size())));
    EXPECT_EQ(history->countText()->text(), QStringLiteral("120 prompts"));
    // Taken while cards are still waiting and compared after all are built. The room for the
    // waiting cards has to be right from the start, or the scroll bar would jump under the user.
    const int range = history->scrollArea()->verticalScrollBar()->maximum();

    scheduler.runDue();
    test::drainPostedEvents();
    EXPECT_EQ(cardLabels(history), all);
    // Cards built in a later batch must also come in the right place for a screen reader, not only
    // on the screen.
    EXPECT_EQ(readerLabels(history), all);
    EXPECT_EQ(history->countText()->text(), QStringLiteral("120 prompts"));
    EXPECT_EQ(history->scrollArea()->verticalScrollBar()->maximum(), range);
}

// Before the rest are built, every way down the list reaches them: Tab from
// the last card built, a page down, the end of the scroll bar.
TEST_F(HistoryViewTest, CardsStillWaitingAreReachedByKeysAndScrolling)
{
    const std::vector<QString> all = longHistory();
    const struct {
        const char* name;
        std::function<void(HistoryView*)> move;
        // Empty for the Tab case, which is judged by where the focus goes; the other two name the
        // entry that has to be reached.
        QString reached;
    } cases[] = {
        {"Tab from the last card built",
         [](HistoryView* history) {
             QWidget* last = history->cards().back()->header();
             last->setFocus(Qt::TabFocusReason);
             test::drainPostedEvents();
             QTest::keyClick(last, Qt::Key_Tab);
         },
         QString()},
        {"page down from the first card",
         [](HistoryView* history) {
             QWidget* first = history->cards().front()->header();
             first->setFocus(Qt::TabFocusReason);
             test::drainPostedEvents();
             for (int page = 0; page < 20; ++page) {
                 // All the presses go to the first card's header, so paging has to keep working
                 // after that card has scrolled out of sight.
                 QTest::keyClick(first, Qt::Key_PageDown);
             }
         },
         all.back()},
        {"the scroll bar's end",
         [](HistoryView* history) {
             // Acts as a user's move to the end would: triggerAction also sends the bar's action
             // signal, which setting the value alone does not.
             history->scrollArea()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
         },
         all.back()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::KitWindow window(Appearance::Light);
        auto* history = view(window);
        window.window().show();
        QApplication::setActiveWindow(&window.window());
        ASSERT_TRUE(test::runEventLoopUntil([&] { return window.window().isActiveWindow(); }));
        // Also the index of the first card still waiting: with 12 cards built, cards()[12] is the
        // one that Tab has to reach.
        const std::size_t before = history->cards().size();
        ASSERT_LT(before, all.size());
        c.move(history);
        test::drainPostedEvents();
        const std::vector<QString> labels = cardLabels(history);
        ASSERT_GT(labels.size(), before);
        // However the end was reached, the cards built so far must have no gaps between them.
        EXPECT_EQ(labels, std::vector<QString>(all.begin(), all.begin() + std::ptrdiff_t(labels.size())));
        if (c.reached.isEmpty()) {
            // Tab went on to the card after the last one built at first.
            EXPECT_EQ(QApplication::focusWidget(), history->cards()[before]->header());
        } else {
            EXPECT_EQ(labels.back(), c.reached);
            QScrollArea* area = history->scrollArea();
            HistoryGroupCard* last = history->cards().back();
            // Turns the visible part into the scrolled content's coordinates: with the list
            // scrolled down by 5000, the rectangle starts at y = 5000. Only then can it be
            // compared with a card's geometry.
            const QRect shown(area->widget()->mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
            EXPECT_TRUE(shown.intersects(last->geometry()));
        }
    }
}

// A search lists an entry whose card was still waiting, and a card built
// later looks as one built at once. Emptied, the search gives the whole
// history back, in order for the eye and for a screen reader.
TEST_F(HistoryViewTest, ASearchFindsAnEntryNotYetBuilt)
{
    const std::vector<QString> all = longHistory();
    test::KitWindow window(Appearance::Light);
    auto* history = view(window);
    // Makes sure that the needle's card is still waiting, as the search would otherwise find one
    // already built.
    ASSERT_NE(cardLabels(history).back(), all.back());
    type(history, QStringLiteral("needle"));
    scheduler.advance(180ms);
    settle();
    EXPECT_EQ(cardLabels(history), std::vector<QString>{all.back()});
    EXPECT_EQ(history->countText()->text(), QStringLiteral("1 prompts"));

    history->searchField()->clear();
    // The count is right as soon as the field is empty, before the remaining cards are built.
    EXPECT_EQ(history->countText()->text(), QStringLiteral("120 prompts"));
    test::drainPostedEvents();  // the paint, after which the rest follow
    scheduler.runDue();
    test::drainPostedEvents();
    // The needle's card was built ahead of many newer ones, yet it has to go back to the end of
    // the list.
    EXPECT_EQ(cardLabels(history), all);
    EXPECT_EQ(readerLabels(history), all);

    // The needle's card here was built at once, for the search; in a fresh
    // view it is built last, after the paint.
    test::KitWindow later(Appearance::Light);
    auto* fresh = view(later);
    // Both views use this scheduler, so one call serves the fresh view as well.
    scheduler.runDue();
    test::drainPostedEvents();
    ASSERT_EQ(cardLabels(fresh), all);
    EXPECT_EQ(fresh->cards().back()->grab().toImage(), history->cards().back()->grab().toImage());
}

TEST_F(HistoryViewTest, RendersEmpty)
{
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance, 0);
        view(window);
        EXPECT_FALSE(window.render(QStringLiteral("history-view-empty"), appearance, QSize(640, 360)).isNull());
    }
}

TEST_F(HistoryViewTest, Renders)
{
    const Uuid first = entry(QStringLiteral("Summarise the release notes for the support team."),
                             HistoryGroupMetadata{Uuid::generate(), QStringLiteral("Concise"), std::nullopt,
                                                  std::nullopt});
    respond(first, QStringLiteral("The release adds offline search and fixes two sync bugs."));
    // Written second and therefore listed first, which leaves the entry with the response at the
    // back, where the click below opens it.
    entry(QStringLiteral("Draft a polite reminder about the invoice."));
    settle();
    for (Appearance appearance : test::kAppearances) {
        {
            test::KitWindow window(appearance, 0);
            auto* history = view(window);
            QTest::mouseClick(history->cards().back()->header(), Qt::LeftButton);
            settle();
            EXPECT_FALSE(window.render(QStringLiteral("history-view"), appearance, QSize(640, 620)).isNull());
            // Neither time nor the store moves on after this, so the picture shows the view while
            // the search is still under way.
            history->searchField()->setText(QStringLiteral("nothing like this"));
            EXPECT_FALSE(
                window.render(QStringLiteral("history-view-searching"), appearance, QSize(640, 300)).isNull());
        }
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
