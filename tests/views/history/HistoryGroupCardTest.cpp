/*
 * Puts entries and responses into the fixture's store, builds one history card over an entry's
 * stub, then clicks its header, rows and buttons and checks its texts, badge, geometry and images.
 * The card keeps no open state of its own that these tests rely on: it asks for it and reports
 * changes through two callbacks, backed by a flag in the fixture. Its other actions land in
 * counters and vectors that the tests read. Tests settle after a click or an opening before they
 * check what the card has loaded.
 */
#include "views/history/HistoryGroupCard.h"

#include "components/KitText.h"
#include "components/StyledButton.h"
#include "views/history/HistoryWidgets.h"

#include "components/KitTesting.h"
#include "services/history/HistoryTesting.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

class HistoryGroupCardTest : public test::HistoryStoreFixture {
protected:
    // Read and written by the card through the callbacks in card(). Setting it before card() gives
    // a card that starts open, with no header click.
    bool expanded = false;
    int reuses = 0;
    int runs = 0;
    int deletes = 0;
    std::vector<StubResponse> saved;
    // One inner vector for each Diff press, so the outer size counts the presses and the inner
    // size the responses handed over.
    std::vector<std::vector<StubResponse>> compared;

    // The stub is taken from the store at the time of the call, so the entry has to be written
    // first. With optionalActions false, three callbacks stay empty, and the card is expected to
    // leave out Run again, Save and Diff.
    HistoryGroupCard* card(test::KitWindow& window, const Uuid& id, bool optionalActions = true)
    {
        HistoryGroupCardActions actions;
        actions.onUseAsInput = [this] { ++reuses; };
        actions.onDelete = [this] { ++deletes; };
        if (optionalActions) {
            actions.onRunAgain = [this] { ++runs; };
            actions.onSaveResponse = [this](const PromptStub&, const StubResponse& r) { saved.push_back(r); };
            actions.onCompareResponses = [this](const PromptStub&, const std::vector<StubResponse>& r) {
                compared.push_back(r);
            };
        }
        return window.add(new HistoryGroupCard(
            *store, stub(id), {[this] { return expanded; }, [this](bool open) { expanded = open; }},
            std::move(actions)));
    }

    // The assertions end only this helper, not the test that called it: a null or hidden widget is
    // recorded as a failure and the test goes on to its next line. Settling here lets a load or
    // store write started by the click arrive before the caller checks anything.
    void click(QWidget* widget)
    {
        ASSERT_TRUE(widget);
        ASSERT_TRUE(widget->isVisible());
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }
};

TEST_F(HistoryGroupCardTest, TheHeaderOpensTheCardAndItsLoadFillsTheRows)
{
    // The tags and the line break are here on purpose. The header's accessible name turns the
    // break into a space, while the open section keeps it, and in both the tags stay plain
    // characters.
    const Uuid id = entry(QStringLiteral("Rewrite <b>this</b>\nplease"),
                          HistoryGroupMetadata{Uuid::generate(), QStringLiteral("Tighten"), QString(), std::nullopt});
    respond(id, QStringLiteral("first answer"));
    respond(id, QStringLiteral("second answer"));
    // The only one of the three made with target(true), and the one the "Incomplete" text below
    // belongs to.
    respond(id, QStringLiteral("partial"), target(true));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* view = card(window, id);
    test::renderWidget(window.window(), QSize(560, 700));

    EXPECT_FALSE(view->openSection()->isVisible());
    // Before the card is opened the badge gives the count with a plus; once the responses are
    // loaded it becomes the plain "3 runs".
    EXPECT_EQ(view->runsBadge()->text(), QStringLiteral("3+ runs"));
    EXPECT_EQ(view->header()->accessibleName(), QStringLiteral("Expand history entry: Rewrite <b>this</b> please"));

    click(view->header());
    EXPECT_TRUE(expanded);
    EXPECT_TRUE(view->openSection()->isVisible());
    EXPECT_EQ(view->runsBadge()->text(), QStringLiteral("3 runs"));
    const QStringList texts = view->shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Instruction: Tighten")));
    EXPECT_TRUE(texts.contains(QStringLiteral("No nudge")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Rewrite <b>this</b>\nplease")));
    // Neither the loading text nor the cached note may stay behind once the load has filled the
    // rows.
    EXPECT_FALSE(texts.contains(HistoryGroupCardModel::loadingText()));
    EXPECT_FALSE(texts.contains(HistoryGroupCardModel::cachedNote()));
    EXPECT_TRUE(texts.contains(QStringLiteral("Incomplete")));

    ASSERT_TRUE(view->button(QStringLiteral("Diff")));
    EXPECT_TRUE(view->button(QStringLiteral("Diff"))->isEnabled());
    click(view->button(QStringLiteral("Diff")));
    ASSERT_EQ(compared.size(), 1u);
    // Diff hands over all three responses, the incomplete one included.
    EXPECT_EQ(compared[0].size(), 3u);

    click(view->header());
    EXPECT_FALSE(expanded);
    EXPECT_FALSE(view->openSection()->isVisible());
}

TEST_F(HistoryGroupCardTest, ALongTitleEndsInAnEllipsisInANarrowWindow)
{
    const QString title = QStringLiteral("Rewrite the whole onboarding guide so that every step names the screen, ")
                          + QStringLiteral("the button and what the user sees after pressing it");
    const Uuid id = entry(title, std::nullopt);
    respond(id, QStringLiteral("answer"));
    settle();
    test::KitWindow window(Appearance::Light);
    auto* view = card(window, id);
    test::renderWidget(window.window(), QSize(420, 300));

    KitText* shown = nullptr;
    // The title label is found by its full text: text() keeps the whole label, and only
    // shownText() is shortened to fit.
    for (auto* text : view->header()->findChildren<KitText*>()) {
        if (text->text() == view->model().stub().listLabel()) {
            shown = text;
        }
    }
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->geometry().right(), view->header()->contentsRect().right());
    EXPECT_NE(shown->shownText(), shown->text());
    EXPECT_TRUE(shown->shownText().endsWith(QChar(0x2026))) << shown->shownText().toStdString();
    // Measured in the label's own font, the shortened text has to fit the label's width, or the
    // ellipsis itself would be cut off.
    EXPECT_LE(QFontMetricsF(shown->font()).horizontalAdvance(shown->shownText()), shown->width());
    // The long title must not raise the card's minimum width above the window's 420, or the card
    // could not shrink to fit.
    EXPECT_LE(view->minimumSizeHint().width(), 420);
}

TEST_F(HistoryGroupCardTest, AnOpenedRowShowsItsDetailsAndSaves)
{
    const Uuid id = entry(QStringLiteral("source"));
    const StubResponse ok = respond(id, QStringLiteral("one two three"));
    // Made without a target, unlike the first response, so it is the one row that shows the
    // missing attribution note.
    const StubResponse failed = respond(id, QStringLiteral("ignored"), std::nullopt, QStringLiteral("It broke"));
    expanded = true;
    test::KitWindow window(Appearance::Dark);
    auto* view = card(window, id);
    test::renderWidget(window.window(), QSize(560, 900));
    settle();

    // The card is open but its rows are still closed: an error already shows in a closed row,
    // while the word count and the save button wait until the row is opened.
    EXPECT_FALSE(view->shownTexts().contains(QStringLiteral("3 words \u00B7 1.2s")));
    EXPECT_TRUE(view->shownTexts().contains(QStringLiteral("It broke")));
    EXPECT_FALSE(view->button(QStringLiteral("Save as Prompt\u2026")));
    click(view->rowHeader(ok.id));
    click(view->rowHeader(failed.id));
    const QStringList texts = view->shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("3 words \u00B7 1.2s")));
    // Exactly one, so the note is not shown for the response that has a target.
    EXPECT_EQ(texts.count(QStringLiteral("Model attribution unavailable for this legacy response.")), 1);
    EXPECT_TRUE(texts.contains(QStringLiteral("CLI: claude \u00B7 requested: sonnet \u00B7 reported: claude-sonnet-4")));
    EXPECT_EQ(view->rowHeader(ok.id)->accessibleName(), QStringLiteral("Collapse claude-sonnet-4 response, Complete"));
    // Both rows offer saving: the error row's text is its error.
    click(view->button(QStringLiteral("Save as Prompt\u2026")));
    ASSERT_EQ(saved.size(), 1u);
    // Two open rows now have a button with this title, and the one that button() returned belongs
    // to the first response.
    EXPECT_EQ(saved[0], ok);
}

TEST_F(HistoryGroupCardTest, AbsentActionsLeaveTheirButtonsOut)
{
    const Uuid id = entry(QStringLiteral("source"));
    const StubResponse ok = respond(id, QStringLiteral("answer"));
    expanded = true;
    test::KitWindow window(Appearance::Light);
    auto* view = card(window, id, false);
    test::renderWidget(window.window(), QSize(560, 700));
    settle();
    // The save button lives in an opened row, so the row is opened first; otherwise its absence
    // below would prove nothing.
    click(view->rowHeader(ok.id));
    EXPECT_FALSE(view->button(QStringLiteral("Run again \u00B7 current choices")));
    EXPECT_FALSE(view->button(QStringLiteral("Diff")));
    EXPECT_FALSE(view->button(QStringLiteral("Save as Prompt\u2026")));
    click(view->button(QStringLiteral("Reuse prompt")));
    click(view->button(QStringLiteral("Delete")));
    EXPECT_EQ(reuses, 1);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(runs, 0);
}

TEST_F(HistoryGroupCardTest, TheNameFieldRenamesOnReturnAndOnTheButton)
{
    const Uuid id = entry(QStringLiteral("source"));
    settle();
    expanded = true;
    test::KitWindow window(Appearance::Light);
    auto* view = card(window, id);
    test::renderWidget(window.window(), QSize(560, 600));

    view->nameField()->setFocus();
    // The spaces around the name are trimmed before it is stored, and the field is rewritten to
    // the stored form: "  Weekly note " becomes "Weekly note" in both places.
    QTest::keyClicks(view->nameField(), QStringLiteral("  Weekly note "));
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(stub(id).displayName, QStringLiteral("Weekly note"));
    EXPECT_EQ(view->nameField()->text(), QStringLiteral("Weekly note"));
    EXPECT_EQ(view->header()->accessibleName(), QStringLiteral("Collapse history entry: Weekly note"));

    // Selecting all makes the typed spaces replace the old name. A name of spaces only clears it
    // to nullopt rather than storing an empty string.
    view->nameField()->selectAll();
    QTest::keyClicks(view->nameField(), QStringLiteral("   "));
    click(view->renameButton());
    EXPECT_EQ(stub(id).displayName, std::nullopt);
    EXPECT_EQ(view->nameField()->text(), QString());
}

TEST_F(HistoryGroupCardTest, AFailedLoadShowsTheErrorBoxAndRetries)
{
    const Uuid id = entry(QStringLiteral("source"));
    respond(id, QStringLiteral("answer"));
    settle();
    // The card gets a newly opened store, not the one that wrote the response, and the bad value
    // goes straight into the table before the card loads.
    store = open();
    sql(QStringLiteral("UPDATE palette_response_metadata SET target_id = 'broken'"));
    expanded = true;
    test::KitWindow window(Appearance::Light);
    auto* view = card(window, id);
    test::renderWidget(window.window(), QSize(560, 600));
    settle();
    EXPECT_TRUE(view->shownTexts().contains(HistoryGroupCardModel::failedText()));
    ASSERT_TRUE(view->button(QStringLiteral("Retry responses")));

    // Removing the metadata rows takes the bad value away and leaves the response itself, so the
    // retry succeeds and finds one run.
    sql(QStringLiteral("DELETE FROM palette_response_metadata"));
    click(view->button(QStringLiteral("Retry responses")));
    EXPECT_FALSE(view->button(QStringLiteral("Retry responses")));
    EXPECT_EQ(view->runsBadge()->text(), QStringLiteral("1 runs"));
}

TEST_F(HistoryGroupCardTest, TheActionRowBecomesAColumnWhenItDoesNotFit)
{
    const Uuid id = entry(QStringLiteral("source"));
    respond(id, QStringLiteral("answer"));
    expanded = true;
    const QStringList titles{QStringLiteral("Run again \u00B7 current choices"), QStringLiteral("Diff"),
                             QStringLiteral("Reuse prompt"), QStringLiteral("Delete")};
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance);
        auto* view = card(window, id);
        settle();
        // Gives a button's rectangle in the card's coordinates, so buttons with different parents
        // can be compared. It uses EXPECT because a fatal assertion cannot be used in a function
        // that returns a value; a missing button gives an empty rectangle.
        const auto placed = [&](const QString& title) {
            StyledButton* button = view->button(title);
            EXPECT_TRUE(button && button->isVisible()) << title.toStdString();
            return button ? QRect(button->mapTo(view, QPoint()), button->size()) : QRect();
        };

        // Wide: one row, Delete at the far end.
        test::renderWidget(window.window(), QSize(640, 600));
        for (const QString& title : titles) {
            EXPECT_EQ(placed(title).center().y(), placed(titles.front()).center().y()) << title.toStdString();
        }
        for (qsizetype index = 1; index < titles.size(); ++index) {
            EXPECT_GT(placed(titles[index]).left(), placed(titles[index - 1]).right());
        }
        // QRect::right() is the last pixel inside. If Reuse prompt ends at 299, Delete has to
        // start at 307 or later.
        EXPECT_GT(placed(QStringLiteral("Delete")).left() - placed(QStringLiteral("Reuse prompt")).right(), 7)
            << "the flexible space pushes Delete to the end";
        const QRect wideCard = view->geometry();

        // Narrow: the same buttons, one under another, left-aligned, none cut off.
        window.render(QStringLiteral("history-card-narrow"), appearance, QSize(340, 700));
        for (qsizetype index = 1; index < titles.size(); ++index) {
            EXPECT_EQ(placed(titles[index]).left(), placed(titles.front()).left()) << titles[index].toStdString();
            // With a button whose bottom() is 29, the next one has to start at 36 or lower, which
            // leaves at least six free pixels between them.
            EXPECT_GE(placed(titles[index]).top(), placed(titles[index - 1]).bottom() + 7);
        }
        for (const QString& title : titles) {
            EXPECT_LE(placed(title).right(), view->width()) << title.toStdString();
        }
        // Shows that the card really became narrower with the window, so the column was not
        // checked on a wide card.
        EXPECT_LT(view->width(), wideCard.width());
    }
}

TEST_F(HistoryGroupCardTest, Renders)
{
    const Uuid plain = entry(QStringLiteral("A closed entry with a fairly long source line that will not fit"));
    const Uuid rich = entry(QStringLiteral("Make this announcement friendlier.\nKeep it under 80 words."),
                            HistoryGroupMetadata{Uuid::generate(), QStringLiteral("Friendly"),
                                                 QStringLiteral("warmer"), std::nullopt});
    const StubResponse kept = respond(rich, QStringLiteral("Hi all! We're excited to share some news."));
    const StubResponse failed = respond(rich, QString(), target(), QStringLiteral("The agent timed out."));
    respond(rich, QStringLiteral("Legacy answer"), std::nullopt);
    bool done = false;
    store->keepResponse(rich, kept.id, [&](bool) { done = true; });
    settle();
    // The kept mark has to be stored before the stubs are read for the cards below.
    ASSERT_TRUE(done);
    for (Appearance appearance : test::kAppearances) {
        test::KitWindow window(appearance);
        std::set<Uuid> open{rich};
        // Both cards share one set, each with callbacks bound to its own id; the fixture's single
        // flag would open both. The void casts give the two branches one type, as insert and erase
        // return different ones.
        auto expansion = [&open](const Uuid& id) {
            return HistoryCardExpansion{[&open, id] { return open.contains(id); },
                                        [&open, id](bool on) { on ? void(open.insert(id)) : void(open.erase(id)); }};
        };
        // The lambdas are matched to the actions by position, so their order has to follow the
        // struct's fields.
        HistoryGroupCardActions actions{[] {}, [](const PromptStub&, const StubResponse&) {}, [] {},
                                        [](const PromptStub&, const std::vector<StubResponse>&) {}, [] {}};
        window.add(new HistoryGroupCard(*store, stub(plain), expansion(plain), actions));
        auto* view = window.add(new HistoryGroupCard(*store, stub(rich), expansion(rich), actions));
        test::renderWidget(window.window(), QSize(600, 900));
        settle();
        // Rows are opened through the model, after the load has settled.
        view->model().toggleResponse(kept.id);
        view->model().toggleResponse(failed.id);
        const QImage image = window.render(QStringLiteral("history-card"), appearance, QSize(600, 900));
        EXPECT_FALSE(image.isNull());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
