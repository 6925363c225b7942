/*
 * Drives the real palette controller through the window that the fixture builds, then reads back
 * what the views show. A test usually saves prompts or starts a job, calls open(), acts on the
 * controller or on a widget, and checks rows, footer, geometry or accessible tree. Time, screens,
 * pointer, motion setting and disk failure are fixture state, so a test changes a member and the
 * next step sees it. Views may be rebuilt by a query, a mode change or a reopening, so widgets are
 * looked up again after such a step, and posted events are drained before reading what they bring
 * about.
 */
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PaletteRunningView.h"
#include "platform/PalettePanelMonitors.h"
#include "components/AccessibleInterfaces.h"
#include "components/editing/SessionTextView.h"
#include "PaletteViewsTesting.h"
#include "support/AccessibleTree.h"
#include "support/WindowClosing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

#include <map>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// With an empty query the list holds the prompts that have a slot, plus the repository row. A
// prompt without a slot turns up once a query matches it.
TEST_F(PaletteViewsTest, PinnedRowsShowSlotKeysMetaAndOneHeading)
{
    savePrompt(QStringLiteral("Alpha"), QStringLiteral("Alpha text."), QChar(u'1'), QStringLiteral("Work"));
    savePrompt(QStringLiteral("Beta"), QStringLiteral("Beta text."), QChar(u'B'));
    savePrompt(QStringLiteral("Gamma"), QStringLiteral("Gamma text."), QChar(u'C'));
    // Saved without a slot, so it must be missing from the first list and found by the query
    // "loose" further down.
    savePrompt(QStringLiteral("Loose"), QStringLiteral("Loose text."));
    open();

    struct Case {
        QString title;
        QString key;
        QString meta;
        QString preview;
        int height;
    };
    // The key and the meta text are separate: slot B is reached with Ctrl+B, while slot C still
    // reads "slot C" but shows a dash for its key. A category goes before the text in the preview,
    // as in "Work · Alpha text.".
    const std::vector<Case> cases = {
        {QStringLiteral("Alpha"), QStringLiteral("1"), QStringLiteral("slot 1"), QStringLiteral("Work \u00B7 Alpha text."), 36},
        {QStringLiteral("Beta"), QStringLiteral("Ctrl+B"), QStringLiteral("slot B"), QStringLiteral("Beta text."), 36},
        {QStringLiteral("Gamma"), QStringLiteral("\u2014"), QStringLiteral("slot C"), QStringLiteral("Gamma text."), 36},
        {QStringLiteral("Ask a Repository\u2026"), QStringLiteral("?"), QString(),
         QStringLiteral("Choose a local folder and ask an agent"), 38},
    };
    auto rows = rowsByTitle();
    // Four rows are expected: three pinned and the repository row. Together with the lookup of
    // each title below, the count shows that Loose is not among them.
    EXPECT_EQ(rows.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Must stop the test here: indexing the map with a missing title would insert a null row,
        // which the next lines would dereference.
        ASSERT_TRUE(rows.contains(c.title));
        const PaletteSearchRow* row = rows[c.title];
        EXPECT_EQ(row->key(), c.key);
        EXPECT_EQ(row->meta(), c.meta);
        EXPECT_EQ(row->preview(), c.preview);
        EXPECT_EQ(row->height(), c.height);
    }
    EXPECT_EQ(textsReading(QStringLiteral("PINNED")), 1);
    EXPECT_EQ(textsReading(QStringLiteral("No pinned prompts")), 0);
    EXPECT_TRUE(searchView().rows().front()->isSelected());
    EXPECT_TRUE(searchView().placeholderShown());
    EXPECT_NE(searchView().listContent()->findChild<QWidget*>(QStringLiteral("commands")), nullptr);

    // Typing: matches only, every row 38 points, no heading, no commands.
    typeQuery(QStringLiteral("loose"));
    // Typing builds new rows, so the pointers in the old map must not be used again.
    rows = rowsByTitle();
    ASSERT_TRUE(rows.contains(QStringLiteral("Loose")));
    EXPECT_EQ(rows[QStringLiteral("Loose")]->key(), u"\u2014");
    EXPECT_EQ(rows[QStringLiteral("Loose")]->meta(), u"unpinned");
    EXPECT_EQ(rows[QStringLiteral("Loose")]->height(), 38);
    EXPECT_EQ(textsReading(QStringLiteral("PINNED")), 0);
    EXPECT_FALSE(searchView().placeholderShown());
    EXPECT_EQ(searchView().listContent()->findChild<QWidget*>(QStringLiteral("commands")), nullptr);
}

// No prompt is saved here, so a query that matches nothing leaves the Improve row and the
// repository row.
TEST_F(PaletteViewsTest, TheImproveRowIsAccentedWhenSelectedAndHoverMovesTheSelection)
{
    open();
    EXPECT_EQ(textsReading(QStringLiteral("No pinned prompts. Add one in Saved Prompts.")), 1);
    PaletteTextSession& field = palette->searchEditor();
    // Inserted without typeQuery(), which runs the search in the same call. The message that
    // stands in the list while the search is pending could not be seen that way.
    ASSERT_TRUE(field.insertText(QStringLiteral("zzz")));
    drainPostedEvents();
    EXPECT_EQ(textsReading(QStringLiteral("Searching saved prompts\u2026")), 1);
    search();
    drainPostedEvents();

    auto rows = searchView().rows();
    // Guards the indexing of rows[0] and rows[1] below.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->title(), u"Improve as new prompt");
    EXPECT_EQ(rows[0]->key(), u"\u2726");
    EXPECT_EQ(rows[0]->meta(), u"Ctrl+\u23CE");
    // Built from the controller's current instruction and target, so the check holds whatever
    // their defaults are.
    EXPECT_EQ(rows[0]->preview(), palette->instruction()->name + QStringLiteral(" \u00B7 ") + palette->targetLabel());
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_TRUE(rows[0]->isAccented());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers the enter event at once and leaves the real pointer alone, so the result
    // does not depend on where the mouse is.
    QCoreApplication::sendEvent(rows[1], &enter);
    EXPECT_EQ(palette->selectedRowID(), QStringLiteral("repository"));
    EXPECT_TRUE(rows[1]->isSelected());
    // The accent needs both the Improve row and the selection: the repository row is selected here
    // and stays plain.
    EXPECT_FALSE(rows[1]->isAccented());
    EXPECT_FALSE(rows[0]->isSelected());

    // Uses the row pointer fetched before the hover, so the test relies on a selection change
    // keeping the row widgets.
    rows[1]->click();
    EXPECT_EQ(palette->mode().kind(), ModeKind::Repository);
}

// The footer never says the draft is retained while its save fails.
TEST_F(PaletteViewsTest, TheFooterSaysWhileTheDraftsSaveFails)
{
    open();
    palette->openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt);
    // Moves the test's clock by hand, so a save due within the half second runs before the disk is
    // made to fail.
    scheduler.advance(std::chrono::milliseconds(500));
    CommandPaletteView& view = window->view();
    ASSERT_EQ(view.footerStatus(), u"draft retained");

    diskFull = true;
    // An empty selection at the end makes the insertion append: for "Draft" it is {5, 0}, and the
    // text becomes "Draft more". Selecting {0, 5} would replace the draft instead.
    palette->draftEditor().select({palette->draftEditor().text().size(), 0});
    ASSERT_TRUE(palette->draftEditor().insertText(QStringLiteral(" more")));
    scheduler.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(view.footerStatus(), u"draft not saved");
    EXPECT_EQ(view.improveView()->draftSaveIssue(), palette->draftSaveIssue());

    diskFull = false;
    // No key is pressed between the failure and this point, so it is the retry by itself that
    // saves the draft and clears the issue.
    scheduler.advance(Palette::kDraftSaveRetryInterval);
    EXPECT_EQ(view.footerStatus(), u"draft retained");
    EXPECT_TRUE(view.improveView()->draftSaveIssue().isEmpty());
}

// One view object is taken through the modes in turn. Comparing whole vectors checks the order of
// the hints as well as their words, with "hide" last wherever there are hints.
TEST_F(PaletteViewsTest, TheFooterNamesTheKeysOfEachMode)
{
    const Hint hide{QStringLiteral("\u238B"), QStringLiteral("hide")};
    open();
    CommandPaletteView& view = window->view();
    EXPECT_EQ(view.footerHints(),
              (std::vector<Hint>{{QStringLiteral("\u2191\u2193"), QStringLiteral("move")},
                                 {QStringLiteral("\u23CE"), QStringLiteral("select")},
                                 {QStringLiteral("Ctrl+\u23CE"), QStringLiteral("edit typed")},
                                 {QStringLiteral("\u21E5"), QStringLiteral("editor")},
                                 hide}));

    palette->openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt);
    EXPECT_EQ(view.footerHints(), (std::vector<Hint>{{QStringLiteral("Ctrl+\u23CE"), QStringLiteral("improve")},
                                                     {QStringLiteral("Alt+\u23CE"), QStringLiteral("compare")},
                                                     {QStringLiteral("\u21E5"), QStringLiteral("instruction")},
                                                     hide}));
    EXPECT_EQ(view.footerStatus(), u"draft retained");

    palette->openRepositoryQuestion(true);
    // Leaving the editor must take its hints and its "draft retained" along, or the footer would
    // speak of a draft that is not on view.
    EXPECT_EQ(view.footerHints(), std::vector<Hint>{hide});
    EXPECT_TRUE(view.footerStatus().isEmpty());

    palette->showHUD(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Copied"),
                                QStringLiteral("A detail long enough to need more than one line of the row"), true});
    // A message takes the place of the footer altogether, so the long detail is read back whole
    // from hud() and not from the hints.
    EXPECT_FALSE(view.hasFooter());
    EXPECT_EQ(view.hud(), (std::pair(QStringLiteral("Copied"),
                                     QStringLiteral("A detail long enough to need more than one line of the row"))));
    EXPECT_FALSE(view.hudOffersRestore());

    palette->hide();
    EXPECT_FALSE(view.hasFooter());
    EXPECT_TRUE(view.footerHints().empty());
}

TEST_F(PaletteViewsTest, TheRunningViewFollowsTheGroup)
{
    // Started before the palette opens, because a running job decides which mode it opens in.
    startJob();
    open();
    // Must be an ASSERT: the next line dereferences the running view, which belongs to this mode.
    ASSERT_EQ(palette->mode().kind(), ModeKind::Running);
    PaletteRunningView& running = *window->view().runningView();
    EXPECT_EQ(window->view().footerHints().front(), (Hint{QStringLiteral("Ctrl+."), QStringLiteral("cancel")}));
    EXPECT_EQ(running.title(), u"Improving");
    EXPECT_EQ(running.elapsed(), u"0s");
    EXPECT_EQ(running.source(), u"Fix the login bug");
    // A reference into the job group, so it may be used only before the cancel below, after which
    // the group can be gone.
    const auto& attempt = jobs->group()->attempts.front();
    EXPECT_EQ(running.attemptLines(),
              (std::vector<std::pair<QString, QString>>{{attempt.target.modelLabel(), attempt.phase.label()}}));
    // The fixture sets reduceMotion to true by default, so the still picture is expected here.
    EXPECT_FALSE(running.showsSpinner()) << "reduce motion shows the hourglass";

    // 12,400 ms on the test's clock is 12.4 s and reads "12s": whole seconds, with no fraction.
    scheduler.advance(std::chrono::milliseconds(12'400));
    EXPECT_EQ(running.elapsed(), u"12s");

    button(running, QStringLiteral("cancel"))->click();
    // Two outcomes are right after the click: the group has already been dropped, or it is still
    // there and marked as cancelled. The null test must come first.
    EXPECT_TRUE(!jobs->group() || jobs->group()->cancellationRequested);
}

TEST_F(PaletteViewsTest, CommandChipsHideThePaletteAndOpenTheirPlace)
{
    using Section = PaletteSettingsSection;
    struct Case {
        QString title;
        std::optional<Section> section;
    };
    // A chip with no section does not lead to Settings. Workspace and Compare are then told apart
    // by title in the loop.
    const std::vector<Case> cases = {
        {QStringLiteral("Saved Prompts"), Section::SavedPrompts}, {QStringLiteral("Providers"), Section::Providers},
        {QStringLiteral("History"), Section::History},           {QStringLiteral("Instructions"), Section::Instructions},
        {QStringLiteral("Settings"), Section::General},          {QStringLiteral("Workspace"), std::nullopt},
        {QStringLiteral("Compare"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Opened again for each chip, since the chip before it has hidden the palette.
        open();
        // Sections are cleared so that the list must hold exactly one entry afterwards. The other
        // two records are left to grow, and a growth of one is checked.
        openedSections.clear();
        const auto workspaces = workspaceOpenedWhileShown.size();
        const auto comparisons = compared.size();
        // The chips share the object name "command", so the title picks one. It is looked up in
        // each round because the list may have been rebuilt on opening.
        QAbstractButton* chip = button(*searchView().listContent(), QStringLiteral("command"), c.title);
        ASSERT_NE(chip, nullptr);
        chip->click();
        EXPECT_FALSE(palette->isVisible());
        if (c.section) {
            EXPECT_EQ(openedSections, std::vector<Section>{*c.section});
        } else if (c.title == u"Workspace") {
            EXPECT_EQ(workspaceOpenedWhileShown.size(), workspaces + 1);
        } else {
            ASSERT_EQ(compared.size(), comparisons + 1);
            EXPECT_EQ(compared.back().source, std::nullopt) << "an empty search hands over no prompt";
        }
        // Lets work posted by the click finish before the next round opens the palette again.
        drainPostedEvents();
    }
}

// The link's words and its accessible name both come from the recovery. Without one the spoken
// name says more than the text, adding what the agents are for.
TEST_F(PaletteViewsTest, TheAgentLinkFollowsTheRecovery)
{
    open();
    QAbstractButton* link = button(*searchView().listContent(), QStringLiteral("agentLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), u"Set Up Agents");
    EXPECT_EQ(link->accessibleName(), u"Set up agents for Improve");
    link->click();
    EXPECT_EQ(recoveriesOpened.size(), 1u);
    drainPostedEvents();

    open();
    ImprovementRecovery recovery;
    recovery.action = ImprovementRecovery::Action::NativeAuthentication;
    recovery.message = QStringLiteral("Sign in first.");
    palette->setRecovery(recovery);
    // Looked up again without draining events in between, so the new recovery must show in the
    // list by the time setRecovery() returns.
    link = button(*searchView().listContent(), QStringLiteral("agentLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), u"Review Sign-In");
    EXPECT_EQ(link->accessibleName(), u"Review Sign-In");
}

// Assistive tools find the search field with the keys, not the box laid
// round it for its focus ring.
TEST_F(PaletteViewsTest, AssistiveToolsReadTheSearchFieldAsHavingTheKeys)
{
    // Installed before the tree is read, so that the interfaces queried below are the
    // application's own.
    installAccessibleInterfaces();
    open();
    searchView().field()->setFocus();
    drainPostedEvents();
    // If the field did not really have the focus, a search of the tree for a focused interface
    // would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), searchView().field());

    QAccessibleInterface* read = firstFocusedInTree(QAccessible::queryAccessibleInterface(searchView().window()));
    ASSERT_NE(read, nullptr);
    // Had the box round the field reported the focus and been found first, its object would differ
    // from the field. The message then names the class that was read.
    EXPECT_EQ(read->object(), searchView().field()) << "the keys are read on a " << read->object()->metaObject()->className();
    EXPECT_EQ(read->role(), QAccessible::EditableText);
}

// A screen reader goes on reading the palette while its parts are built
// anew: the rows for each query typed, a message in the list's place, the
// running view, the result and its save form opened and closed. After each,
// every interface it kept from before and every one now in the windows
// answers, also for a child just past its last (a count a step behind).
// Under the address sanitizer, a freed widget read shows here.
TEST_F(PaletteViewsTest, AScreenReaderReadsThePaletteWhileItsPartsAreBuiltAnew)
{
    installAccessibleInterfaces();
    savePrompt(QStringLiteral("Release notes"), QStringLiteral("Write release notes for this diff."), QChar(u'1'));
    savePrompt(QStringLiteral("Bug report"), QStringLiteral("Turn this into a bug report."), QChar(u'B'));
    open();
    // Takes the palette from the editor through a run to its result. A failed ASSERT in here
    // leaves the lambda only, so the loop below still goes on to the next step.
    const auto answerTheRun = [this] {
        palette->openEditor(QStringLiteral("Fix the login bug"), std::nullopt, std::nullopt);
        palette->selectTarget(ImprovementTarget::defaultID());
        palette->submit();
        // The emptiness test must come first, as back() on an empty list is undefined. A service
        // appears only once the event loop has run.
        ASSERT_TRUE(runEventLoopUntil([&] { return !services.empty() && services.back()->call; }));
        services.back()->answer.complete(success(QStringLiteral("Fix the login bug: check the token first.")));
        ASSERT_TRUE(runEventLoopUntil([&] { return !jobs->isRunning(); }));
        // The end of the job reaches the views through posted events and deliveries, so both are
        // let through before the mode is checked.
        drainPostedEvents();
        deliver();
        ASSERT_EQ(palette->mode().kind(), ModeKind::Result);
    };
    // The order matters: each step starts from the mode the one before it left. The save form, for
    // example, can be toggled only because the run has just produced a result, and the same call
    // opens and closes it.
    const struct {
        const char* name;
        std::function<void()> rebuild;
    } rebuilds[] = {
        {"rows for a query", [this] { typeQuery(QStringLiteral("bug")); }},
        {"rows for another", [this] { typeQuery(QStringLiteral("release")); }},
        {"rows for none", [this] { typeQuery(QString()); }},
        {"a message in the list's place",
         [this] {
             palette->showHUD(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Pasted"),
                                         QStringLiteral("Bug report"), true});
         }},
        {"another message", [this] {
             palette->showHUD(PaletteHUD{PaletteHUD::Tone::Neutral, QStringLiteral("Copied"),
                                         QStringLiteral("Release notes"), false});
         }},
        {"the result", answerTheRun},
        {"its save form",
         [this] {
             palette->toggleSave();
             deliver();
             ASSERT_NE(palette->saveForm(), nullptr);
         }},
        {"its save form closed", [this] { palette->toggleSave(); deliver(); }},
        {"its save form again", [this] { palette->toggleSave(); deliver(); }},
        {"the search again", [this] {
             // Hiding alone would not leave the result, so a new prompt is asked for before the
             // palette opens on the search again.
             palette->hide();
             palette->newPrompt();
             open();
             typeQuery(QStringLiteral("bug"));
         }},
    };
    AccessibleReader reader;
    // Read once before the first rebuild, so that the first step already has old interfaces to
    // ask.
    reader.readApplication();
    for (const auto& step : rebuilds) {
        SCOPED_TRACE(step.name);
        step.rebuild();
        reader.readAgain();
        // Without this the test would pass even if the reader had kept nothing and asked nothing.
        EXPECT_GT(reader.kept(), 0);
    }
}

// The refusal of a paste over 262,144 bytes into the search field is said
// inside the list's side padding, in the improve editor's too.
TEST_F(PaletteViewsTest, ARefusedPasteIsSaidInsideTheSidePadding)
{
    open();
    // The letters are ASCII, so 300,000 characters make 300,000 bytes in UTF-8, well over the
    // limit.
    QApplication::clipboard()->setText(QString(300'000, QLatin1Char('a')));
    searchView().field()->setFocus();
    searchView().field()->paste();
    drainPostedEvents();
    ASSERT_TRUE(palette->guidance().has_value());
    // The paste is refused whole: no shortened part of it may end up in the query.
    EXPECT_TRUE(palette->query().isEmpty());
    KitText* line = searchView().listContent()->findChild<KitText*>(QStringLiteral("paletteGuidance"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), *palette->guidance());
    // The line lies deeper in the widget tree, so its corner is mapped into the search view's
    // coordinates before the sides are compared. In a view 680 wide the line has to lie between 26
    // and 654.
    const QRect shown(line->mapTo(&searchView(), QPoint(0, 0)), line->size());
    EXPECT_GE(shown.left(), 26);
    EXPECT_LE(shown.right(), searchView().width() - 26);
    // The text may wrap, and a height below what this width needs would cut off its last line.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    keep(QStringLiteral("search-refused-paste"));
}

// Typed into the search field of the narrowest palettes, a query of any
// length that is still searched stays on the field's one line, drawn whole
// with no scroller, and the text slides sideways under the caret: wrapped,
// only the last words showed, under the feet of the line before.
TEST_F(PaletteViewsTest, TheSearchFieldKeepsWhatIsTypedOnOneLineWithTheCaretInView)
{
    // 62 characters, ending in a space so that repeats keep a gap between words. The gaps matter,
    // as they are where a wrapping field would break the text.
    const QString words = QStringLiteral("write a python function that parses ISO dates and returns utc ");
    const struct {
        const char* name;
        QRectF screen;
    } screenCases[] = {
        {"960 x 540", {0, 0, 960, 540}},
        {"640 x 400, a small screen at scale 2", {0, 0, 640, 400}},
    };
    for (const auto& screenCase : screenCases) {
        // The window asks for screens and pointer through callbacks that read these members, so
        // both must be set before open(). The pointer moves too, since it chooses the screen.
        screens = {{screenCase.screen, screenCase.screen}};
        pointer = screenCase.screen.center();
        // Starts the second screen with an empty field. Otherwise the 119 characters of the first
        // would still be there and typed would not match the query.
        palette->hide();
        palette->newPrompt();
        open();
        SessionTextView* field = searchView().field();
        ASSERT_LE(window->width(), 680);
        field->setFocus();
        QString typed;
        // The text grows across the lengths: 60 characters are typed, then 40 more, then 19 more.
        for (const int length : {60, 100, 119}) {
            SCOPED_TRACE(std::string(screenCase.name) + ", " + std::to_string(length) + " characters");
            QString more;
            while (typed.size() + more.size() < length) {
                // Carries on where the text stopped and wraps round at the end of the words. The
                // first pass ends on "ut" at index 59, the second begins with "c" at 60, and index
                // 62 is the "w" of "write" again.
                more += words.at((typed.size() + more.size()) % words.size());
            }
            // Sent as key events to the widget and not inserted through the session, so the
            // field's own handling and scrolling of typed text is what gets tested.
            QTest::keyClicks(field, more);
            typed += more;
            search();
            drainPostedEvents();
            ASSERT_EQ(palette->mode().kind(), ModeKind::Search);
            ASSERT_EQ(palette->query(), typed);
            // Makes sure the longest text is wider than the field. If it fitted, the checks on
            // sliding would pass without any sliding.
            if (length == 119) {
                ASSERT_GT(field->fontMetrics().horizontalAdvance(typed), field->viewport()->width())
                    << "the text fits without sliding";
            }

            const auto expectOneWholeLineAndTheCaret = [&](const char* where) {
                SCOPED_TRACE(where);
                const QTextBlock block = field->document()->firstBlock();
                // Two different breaks are ruled out: a second block would come from a line break
                // in the text, a second layout line from wrapping inside the block.
                EXPECT_EQ(field->document()->blockCount(), 1);
                ASSERT_EQ(block.layout()->lineCount(), 1);
                EXPECT_FALSE(field->verticalScrollBar()->isVisible());
                // A scroll bar that is not visible still holds the offset by which the text has
                // slid, which is why its value can be read after Home below.
                EXPECT_FALSE(field->horizontalScrollBar()->isVisible());
                EXPECT_EQ(field->verticalScrollBar()->value(), 0);
                // The line's height, where it is drawn.
                const QRect line = field->cursorRect(QTextCursor(field->document()));
                // A new cursor stands at position 0, which may have slid out to the left, so only
                // the top and bottom of its rectangle are checked.
                EXPECT_GE(line.top(), 0);
                EXPECT_LT(line.bottom(), field->viewport()->height());
                EXPECT_TRUE(field->viewport()->rect().contains(field->cursorRect()))
                    << "the caret at " << field->cursorRect().x() << " in a view " << field->viewport()->width()
                    << " wide";
            };
            expectOneWholeLineAndTheCaret("typed");
            QTest::keyClick(field, Qt::Key_Home);
            expectOneWholeLineAndTheCaret("the caret at the start");
            // Back at the start the slide must be undone completely, or the first letters would
            // stay cut off.
            EXPECT_EQ(field->horizontalScrollBar()->value(), 0);
            QTest::keyClick(field, Qt::Key_End);
            expectOneWholeLineAndTheCaret("the caret at the end");
        }
        keep(QStringLiteral("search-long-query-") + QString::number(int(screenCase.screen.width())));
    }
}

TEST_F(PaletteViewsTest, ThePanelOpensOnThePointersScreenAndWatchesOnlyWhileShown)
{
    struct Case {
        const char* name;
        QPointF pointer;
        QRectF available;
    };
    // The available areas repeat the fixture's two screens, and each pointer lies inside one of
    // them: x = 2500 falls between 1920 and 3200.
    const std::vector<Case> cases = {
        {"left screen", {100, 100}, {0, 30, 1920, 1050}},
        {"right screen", {2500, 900}, {1920, 0, 1280, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer = c.pointer;
        open();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->monitors().localInstalled());
        const QRect frame = window->geometry();
        EXPECT_EQ(frame.width(), 680);
        // A tolerance of 1 allows for the rounding of whole-pixel window geometry against
        // fractional screen values.
        EXPECT_NEAR(frame.center().x(), c.available.center().x(), 1);
        // The top lies 22% down the available area: 30 + 0.22 * 1050 = 261 on the left screen and
        // 225.28 on the right.
        EXPECT_NEAR(frame.top(), c.available.top() + 0.22 * c.available.height(), 1);
        EXPECT_NEAR(frame.height(), palette->preferredHeight(), 1);
        // The palette may take 60% of the available height, which is 630 on the left screen and
        // 614.4 on the right.
        EXPECT_DOUBLE_EQ(palette->maximumHeight(), 0.6 * c.available.height());
        palette->hide();
        EXPECT_FALSE(window->isVisible());
        // The watch must go with the window: left installed, it would go on following events while
        // nothing is shown.
        EXPECT_FALSE(window->monitors().localInstalled());
    }
}

TEST_F(PaletteViewsTest, ResizesAnimateOnlyWithoutReduceMotion)
{
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce);
        reduceMotion = reduce;
        open();
        // Read before the query changes the height, so it can be compared while an animation may
        // still be under way.
        const int top = window->geometry().top();
        palette->setQuery(QStringLiteral("something"));
        drainPostedEvents();
        EXPECT_EQ(window->isAnimating(), !reduce);
        EXPECT_EQ(window->geometry().top(), top) << "the top edge stays";
        palette->hide();
        // Hiding has to end the animation that the query has just started.
        EXPECT_FALSE(window->isAnimating());
    }
}

TEST_F(PaletteViewsTest, AScreenRemovedWhileShownMovesThePanelOntoOneThatRemains)
{
    pointer = {2500, 900};
    open();
    // Takes away the right screen, where the pointer still is, so the pointer no longer lies on
    // any screen and the panel has to fall back to the left one.
    screens.pop_back();
    window->reattachToScreen();
    const QRect frame = window->geometry();
    EXPECT_LE(frame.right(), 1920);
    EXPECT_GE(frame.top(), 30);
    // The limit follows the new screen: 630 in place of the 614.4 it had on the removed one.
    EXPECT_DOUBLE_EQ(palette->maximumHeight(), 0.6 * 1050);

    // With no screen left, the panel stays where it was.
    screens.clear();
    // The fixture still names index 0 as the primary screen, so this also covers an index with no
    // screen behind it.
    window->reattachToScreen();
    EXPECT_EQ(window->geometry(), frame);
}

TEST_F(PaletteViewsTest, AClickInAnotherWindowHidesThePalette)
{
    open();
    // Another window of ours, never shown so that it takes no activation.
    QWindow other;
    ASSERT_TRUE(palette->isVisible());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent straight to the other window, with no change of focus or activation, so only a watch on
    // the application's events can notice the press.
    QCoreApplication::sendEvent(&other, &press);
    EXPECT_FALSE(palette->isVisible());
}

TEST_F(PaletteViewsTest, TheWindowManagersCloseOnlyHidesThePaletteAndQuittingClosesIt)
{
    open();
    ASSERT_TRUE(window->isVisible());
    // The close is refused, hence false, and yet the palette is hidden. The window object lives
    // on, which the second open() depends on.
    EXPECT_FALSE(closeFromWindowManager(*window));
    EXPECT_FALSE(palette->isVisible());
    EXPECT_FALSE(window->isVisible());

    // The close the application sends as it quits is never refused.
    open();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

// Keeps pictures and compares no pixels, so it fails only if a step on the way to one does.
TEST_F(PaletteViewsTest, RendersEachModeInBothAppearances)
{
    savePrompt(QStringLiteral("Release notes"), QStringLiteral("Write release notes for this diff."), QChar(u'1'),
               QStringLiteral("Writing"));
    savePrompt(QStringLiteral("Bug report"), QStringLiteral("Turn this into a bug report."), QChar(u'B'));
    const std::pair<PaletteAppearance, QString> appearances[] = {{PaletteAppearance::Light, QStringLiteral("light")},
                                                                  {PaletteAppearance::Dark, QStringLiteral("dark")}};
    for (const auto& [appearance, name] : appearances) {
        setAppearance(appearance);
        open();
        keep(QStringLiteral("search-") + name);
        typeQuery(QStringLiteral("bug"));
        keep(QStringLiteral("search-typed-") + name);
        palette->showHUD(PaletteHUD{PaletteHUD::Tone::Success, QStringLiteral("Pasted"),
                                    QStringLiteral("Bug report"), true});
        keep(QStringLiteral("hud-") + name);
        palette->hide();
    }
    // Started after the first loop, because with a job running the palette opens on the running
    // view and the search could not be drawn.
    startJob();
    for (const auto& [appearance, name] : appearances) {
        setAppearance(appearance);
        open();
        keep(QStringLiteral("running-") + name);
        palette->hide();
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
