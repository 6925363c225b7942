// The Compare screen on the offscreen platform over a Workspace with a
// recording request driver and a real verdict log: the columns of a batch,
// the highlight of distinctive lines, a preference that records and copies,
// Save as Prompt, and renders in both looks.
#include "views/workspace/compare/CompareScreenView.h"

#include "components/KitTesting.h"
#include "components/KitText.h"
#include "components/SelectableTextBlock.h"
#include "components/StyledButton.h"
#include "components/editing/SessionTextView.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/session/SessionState.h"
#include "views/workspace/WorkspaceFollowChecks.h"
#include "views/workspace/WorkspaceScreenViewFixture.h"
#include "support/WidgetRendering.h"
#include "views/workspace/WorkspaceResultViews.h"
#include "views/workspace/run/RunScreenView.h"
#include "services/workspace/sheets/SavePromptState.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace Qt::StringLiterals;

// The ids double as column positions: the tests install the tools in this order and then read
// columns[0], columns[1] and columns[2] as kClaude, kCodex and kGemini.
const QString kClaude = u"claude"_s;
const QString kCodex = u"codex"_s;
const QString kGemini = u"gemini"_s;

// Three answers sharing most lines; each has one long line of its own.
const QString kShared = u"Read the config once at start.\nshort one\n\nValidate every field before use.\n"_s;
// The shared text has to be defined above the answers, because constants in one file are
// initialised from top to bottom. It ends in a line break, so the sentence added here stands as a
// line of its own, and the highlight test expects exactly that line back.
const QString kClaudeAnswer = kShared + u"Claude would cache the parsed config."_s;
const QString kCodexAnswer = kShared + u"Codex suggests a schema for the file."_s;
const QString kGeminiAnswer = kShared + u"Gemini logs each rejected field clearly."_s;

// Each test installs tools, opens a Workspace, shows the screen, and then plays the tools' part
// itself by completing or failing the requests the driver recorded. Between those steps nothing
// answers, so the running state can be checked at leisure.
class CompareScreenViewTest : public test::WorkspaceScreenViewTest<> {
protected:
    // Builds a fresh screen over the same state and points view at it. A batch, its verdict and
    // the highlight switch live in the state and so come up again in the new screen, but columns,
    // buttons and fields fetched before the call belong to the old one and must be fetched again.
    CompareScreenView& show(Appearance appearance = Appearance::Light, QSize size = {1100, 900})
    {
        view = &showScreen(
            [this] {
                // The state is moved to Compare before the view is built, so the view is
                // constructed against the screen it belongs to.
                state->setScreen(WorkspaceScreen::Compare);
                return new CompareScreenView(state->compare(), *state);
            },
            appearance, size);
        settle();
        return *view;
    }

    // Presses through a real mouse event at the button's centre, so a disabled button cannot be
    // pressed by mistake. A failed ASSERT here leaves only this helper: the test is marked as
    // failed but carries on with its next line.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    void render(const QString& name)
    {
        test::keepRender(test::renderWidget(*window, window->size()), name);
    }

    // Claude Code, Codex CLI and Gemini CLI compared and answered.
    void answered()
    {
        // No tool is selected by hand: the installed ones are preselected when the screen appears,
        // so show() has to come before the press on Run All.
        install({kClaude, kCodex, kGemini});
        open();
        show();
        click(view->runAllButton());
        // There must be one recorded request per tool before the answers are handed in. If this
        // fails, only answered() returns, and the calling test goes on with a batch that has no
        // answers.
        ASSERT_EQ(started.size(), 3u);
        complete(kClaude, kClaudeAnswer, 12'345);
        complete(kCodex, kCodexAnswer, 2'000);
        complete(kGemini, kGeminiAnswer, 4'100);
        settle();
    }

    // The marked lines of a column's output, as text.
    static QStringList markedLines(const CompareResultColumn* column)
    {
        // A mark is a start and a length within the column's whole text. The shared lines take 31
        // + 10 + 1 + 33 = 75 characters, so the first answer's own line is the run from 75 with
        // length 37, and mid(75, 37) gives it back. The column must have an output: outputText()
        // is null for one that failed without any answer.
        QStringList lines;
        const SelectableTextBlock* text = column->outputText();
        for (const SelectableTextBlock::Run& run : text->lineMarks()) {
            lines << text->text().mid(run.start, run.length);
        }
        return lines;
    }

    // Not owned here. It is null until show() runs, and after a test resets window it must not be
    // used until show() has set it again.
    CompareScreenView* view = nullptr;
};

TEST_F(CompareScreenViewTest, ABatchOnThreeToolsShowsThreeColumnsWithTheirAnswers)
{
    install({kClaude, kCodex, kGemini});
    open();
    show();
    // No chip has been pressed yet, so this selection comes from showing the screen alone.
    EXPECT_EQ(state->compare().compareSelection(), QStringList({kClaude, kCodex, kGemini}))
        << "preselected on appearing";
    EXPECT_EQ(view->placeholderColumns().size(), 3);
    EXPECT_EQ(view->placeholderColumns().front()->placeholder().medianCaption, u"no runs yet on your machine"_s);
    EXPECT_EQ(view->runAllButton()->title(), u"Run All (Ctrl+Shift+\u21A9)"_s);
    EXPECT_EQ(view->footnote()->text(),
              u"A verdict is one click on the column you'd actually use. It records to Insights for this session and "
              u"copies that output."_s);
    for (const Appearance appearance : test::kAppearances) {
        show(appearance);
        render(u"compare-empty-"_s + test::appearanceName(appearance));
    }

    // view is now the screen from the last pass of the loop above, still with an empty board.
    click(view->runAllButton());
    EXPECT_EQ(view->runAllButton()->title(), u"Running\u2026"_s);
    EXPECT_FALSE(view->runAllButton()->isEnabled());
    ASSERT_EQ(view->resultColumns().size(), 3);
    for (CompareResultColumn* column : view->resultColumns()) {
        // A column has no prefer button at all while it runs, which differs from the disabled one
        // it shows after a failed batch or a recorded verdict.
        EXPECT_NE(column->runningBars(), nullptr);
        EXPECT_EQ(column->preferButton(), nullptr);
    }
    // Only the first tool answers before the picture is taken, so it shows a finished column next
    // to two running ones.
    complete(kClaude, kClaudeAnswer, 12'345);
    settle();
    render(u"compare-running-light"_s);

    complete(kCodex, kCodexAnswer, 2'000);
    complete(kGemini, kGeminiAnswer, 4'100);
    settle();
    ASSERT_EQ(view->resultColumns().size(), 3);
    QStringList outputs;
    for (CompareResultColumn* column : view->resultColumns()) {
        ASSERT_NE(column->outputText(), nullptr);
        outputs << column->outputText()->text();
        EXPECT_TRUE(column->preferButton()->isEnabled());
        EXPECT_NE(column->copyButton(), nullptr);
        EXPECT_NE(column->saveAsPromptButton(), nullptr);
    }
    EXPECT_EQ(outputs, QStringList({kClaudeAnswer, kCodexAnswer, kGeminiAnswer}));
    EXPECT_EQ(view->grid()->columnCount(), 3);
    // Three equal columns side by side.
    const QList<CompareResultColumn*>& columns = view->resultColumns();
    EXPECT_EQ(columns[0]->y(), columns[2]->y());
    // A width that does not divide by three leaves a pixel over for some column, as 1000 gives
    // 334, 333 and 333, so a difference of one is accepted.
    EXPECT_LT(std::abs(columns[0]->width() - columns[2]->width()), 2);
    EXPECT_LT(columns[0]->x(), columns[1]->x());
    EXPECT_TRUE(view->runAllButton()->isEnabled());
    EXPECT_NE(view->provenance(), nullptr);
}

// The prompt field is a single-line field for the keys: Return and Enter
// type nothing there. A prompt that has lines of its own, pasted or kept,
// keeps their bytes and shows each of them; past a few, the field's scroll
// bar marks that there are more.
TEST_F(CompareScreenViewTest, ThePromptFieldTakesNoLineBreakFromTheKeysAndShowsEveryLine)
{
    const QString threeLines = u"first line\r\nsecond line\u2028third line"_s;
    install({kClaude, kCodex});
    open(threeLines);
    show();
    SessionTextView* field = view->promptEditor();
    ASSERT_NE(field, nullptr);
    // The lines that lie wholly inside the field (a block's first, and one
    // after each U+2028); a line that shows only in part fails the test.
    const auto linesShown = [&] {
        // Counts line starts, not wrapped rows: of a line that wraps, only the row holding its
        // first character is measured.
        int shown = 0;
        for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
            QList<int> starts{block.position()};
            const QString text = block.text();
            for (qsizetype at = text.indexOf(QChar::LineSeparator); at >= 0;
                 at = text.indexOf(QChar::LineSeparator, at + 1)) {
                // The index is relative to the block, so the block's position is added, plus one
                // to step past the separator. In a block reading "second line", U+2028, "third
                // line", the separator is at index 11 and the third line starts 12 after the
                // block.
                starts << block.position() + static_cast<int>(at) + 1;
            }
            for (const int start : starts) {
                QTextCursor line(field->document());
                line.setPosition(start);
                const QRect rect = field->cursorRect(line);
                const int visible = field->viewport()->rect().intersected(rect).height();
                EXPECT_TRUE(visible <= 1 || visible == rect.height()) << "a line cut through at " << start;
                shown += visible == rect.height() ? 1 : 0;
            }
        }
        return shown;
    };
    EXPECT_EQ(linesShown(), 3);
    EXPECT_FALSE(field->verticalScrollBar()->isVisibleTo(field));
    test::keepRender(test::renderWidget(*window, window->size()).copy(0, 0, window->width(), 220),
                     u"compare-prompt-three-lines-light"_s);

    field->setFocus(Qt::OtherFocusReason);
    // Puts the caret after "first" with nothing selected. The keys below must leave it there,
    // since the paste later is expected at this very spot.
    field->session()->select({5, 0});
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // The keypad's Enter is a key code of its own and arrives with the keypad modifier. The Shift
    // and Alt forms are tried as well because text fields often take them for a line break even
    // where plain Return does nothing.
    for (const Key& key : {Key{"Return", Qt::Key_Return, Qt::NoModifier},
                           Key{"Enter", Qt::Key_Enter, Qt::KeypadModifier},
                           Key{"Shift+Return", Qt::Key_Return, Qt::ShiftModifier},
                           Key{"Alt+Return", Qt::Key_Return, Qt::AltModifier}}) {
        SCOPED_TRACE(key.name);
        QTest::keyClick(field, key.key, key.modifiers);
        settle();
        // Compared after every key, so a break typed by one of them is reported under that key's
        // name.
        EXPECT_EQ(state->prompt(), threeLines);
    }

    // A paste keeps its own line breaks and spaces, byte for byte, and the field grows to show them.
    const QString pasted = u"\r\u00A0\u2029x\r\n"_s;
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    settle();
    // The pasted text lands between "first" and " line", and the break characters around it, CR LF
    // and U+2028, must come through unchanged too.
    EXPECT_EQ(state->prompt().toUtf8(), (u"first"_s + pasted + u" line\r\nsecond line\u2028third line"_s).toUtf8());
    // The paste holds three breaks: the lone CR, U+2029 and CR LF. With the three lines from
    // before, that makes six: "first", the no-break space, "x", " line", "second line" and "third
    // line". Six is also the most the field shows without scrolling.
    EXPECT_EQ(linesShown(), 6);
    EXPECT_FALSE(field->verticalScrollBar()->isVisibleTo(field));

    // Twelve lines: the field shows six, and its scroll bar is there for the rest. The
    // caret comes up at the end; from the first line, the first six show.
    open(QStringList(12, u"a line"_s).join(u'\n'));
    show();
    // show() has replaced the screen, so the field fetched earlier is no longer the one on
    // display. linesShown captures the variable by reference and follows this assignment.
    field = view->promptEditor();
    field->session()->select({0, 0});
    settle();
    EXPECT_EQ(linesShown(), 6);
    // A new QTextCursor stands at position 0, so this checks that the first line is in view.
    // Together with the count, it means the six lines shown are the first six.
    EXPECT_TRUE(field->viewport()->rect().contains(field->cursorRect(QTextCursor(field->document()))));
    EXPECT_TRUE(field->verticalScrollBar()->isVisibleTo(field));
    for (const Appearance appearance : test::kAppearances) {
        show(appearance);
        test::keepRender(test::renderWidget(*window, window->size()).copy(0, 0, window->width(), 260),
                         u"compare-prompt-field-"_s + test::appearanceName(appearance));
    }
}

TEST_F(CompareScreenViewTest, TabAndShiftTabLeaveThePromptFieldAndTypeNothing)
{
    install({kClaude, kCodex});
    open();
    show();
    // focusWidget() reports the focus within the active window, so without an active one the
    // landing places below could not be read.
    QApplication::setActiveWindow(window.get());
    SessionTextView* field = view->promptEditor();
    // Sets the focus back to the field before each press, because the press before it may have
    // moved it away, and returns the widget that has the focus afterwards.
    const auto pressIn = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        field->setFocus(Qt::OtherFocusReason);
        settle();
        QTest::keyClick(field, key, modifiers);
        settle();
        return QApplication::focusWidget();
    };
    // Where the keys that always leave it go.
    QWidget* const next = pressIn(Qt::Key_Tab, Qt::ControlModifier);
    QWidget* const previous = pressIn(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    // Guards the comparisons below: if the Ctrl forms stayed in the field, next and previous would
    // be the field itself, and a Tab that also stayed there would pass.
    ASSERT_NE(next, field);
    ASSERT_NE(previous, field);

    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* lands;
    };
    // Going backwards can arrive as Key_Backtab or as Key_Tab with Shift held, so both forms must
    // land on the same widget.
    for (const Key& key : {Key{"Tab", Qt::Key_Tab, Qt::NoModifier, next},
                           Key{"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, previous},
                           Key{"Tab with Shift", Qt::Key_Tab, Qt::ShiftModifier, previous}}) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(pressIn(key.key, key.modifiers), key.lands);
        // The focus moving on is not enough: a field could also have typed a tab character before
        // letting go.
        EXPECT_EQ(state->prompt(), kPrompt);
    }
}

// A prompt typed on Run, visited and edited on Compare and seen on Run again
// keeps every byte: CR LF, U+2028 and U+00A0 included.
TEST_F(CompareScreenViewTest, APromptTypedOnRunKeepsItsBytesThroughCompare)
{
    install({kClaude, kCodex});
    open(u"Draft"_s);
    // Builds the Run screen on the same state but outside the fixture's window, so the test owns
    // it and decides when it goes. The recovery callback simply answers false.
    const auto runScreen = [this] {
        auto run = std::make_unique<RunScreenView>(state->run(), *state, [](const ImprovementRecovery&) { return false; });
        run->resize(960, 760);
        run->show();
        settle();
        return run;
    };
    // Sends the character as the event's text with no key code of its own, which is how U+2028 and
    // U+00A0 can be typed without naming a key for them.
    const auto type = [](SessionTextView* field, const QString& text) {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
    };

    std::unique_ptr<RunScreenView> run = runScreen();
    SessionTextView* editor = run->editor();
    editor->setFocus(Qt::OtherFocusReason);
    // Selects the whole draft so that the paste replaces it. The two typed pieces then follow at
    // the caret the paste leaves at its end.
    editor->session()->select({0, editor->session()->text().size()});
    QGuiApplication::clipboard()->setText(u"Ask\r\nthen"_s);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    type(editor, u"\u2028more"_s);
    type(editor, u"\u00A0end"_s);
    settle();
    const QString typed = u"Ask\r\nthen\u2028more\u00A0end"_s;
    ASSERT_EQ(state->prompt().toUtf8(), typed.toUtf8());
    // The Run screen is gone before Compare is shown, so what Compare displays can only come from
    // the state.
    run.reset();

    show();
    SessionTextView* field = view->promptEditor();
    field->setFocus(Qt::OtherFocusReason);
    // The caret goes to the very end, with a length of 0, so the "!" is appended and replaces
    // nothing.
    field->session()->select({field->session()->text().size(), 0});
    type(field, u"!"_s);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    // Only the "!" is added: the Return and Enter pressed after it must leave no trace.
    const QString edited = typed + u"!"_s;
    EXPECT_EQ(state->prompt().toUtf8(), edited.toUtf8());
    // Takes the Compare screen down before Run comes back, so the new editor has to load the
    // prompt from the state.
    window.reset();
    settle();

    run = runScreen();
    EXPECT_EQ(run->editor()->session()->text().toUtf8(), edited.toUtf8());
    EXPECT_EQ(state->prompt().toUtf8(), edited.toUtf8());
}

TEST_F(CompareScreenViewTest, TheHighlightMarksOnlyEachColumnsOwnLongLines)
{
    answered();
    for (CompareResultColumn* column : view->resultColumns()) {
        EXPECT_TRUE(column->outputText()->lineMarks().isEmpty());
    }
    // Taken before the highlight goes on, to show that marking lines neither drops nor merges
    // paragraphs, the empty one in the shared text included.
    const qsizetype paragraphsBefore = view->resultColumns().front()->outputText()->paragraphCount();

    click(view->highlightToggle());
    EXPECT_TRUE(state->compare().compareDiffEnabled());
    const QList<CompareResultColumn*>& columns = view->resultColumns();
    // The four shared lines must stay unmarked in every column, so each list holds one entry and
    // not five.
    EXPECT_EQ(markedLines(columns[0]), QStringList{u"Claude would cache the parsed config."_s});
    EXPECT_EQ(markedLines(columns[1]), QStringList{u"Codex suggests a schema for the file."_s});
    EXPECT_EQ(markedLines(columns[2]), QStringList{u"Gemini logs each rejected field clearly."_s});
    EXPECT_EQ(columns[0]->outputText()->paragraphCount(), paragraphsBefore) << "the empty line keeps its place";
    EXPECT_EQ(columns[0]->outputText()->text(), kClaudeAnswer) << "the text stays whole for selection";
    for (const Appearance appearance : test::kAppearances) {
        show(appearance);
        render(u"compare-highlight-"_s + test::appearanceName(appearance));
    }

    // This toggle belongs to the last screen the loop built. It came up switched on because the
    // setting is kept in the state, so one more press switches the highlight off.
    view->highlightToggle()->click();
    settle();
    EXPECT_FALSE(state->compare().compareDiffEnabled());
    EXPECT_TRUE(view->resultColumns().front()->outputText()->lineMarks().isEmpty());
}

TEST_F(CompareScreenViewTest, PreferThisRecordsAVerdictAndCopiesThatOutput)
{
    answered();
    // The middle column is chosen so that the losers stand on both sides of it, and the check
    // below also fixes the order in which they are recorded.
    click(view->resultColumns()[1]->preferButton());

    ASSERT_EQ(verdicts->verdicts().size(), 1u);
    EXPECT_EQ(verdicts->verdicts().front().winnerID, kCodex);
    EXPECT_EQ(verdicts->verdicts().front().loserIDs, QStringList({kClaude, kGemini}));
    EXPECT_EQ(pasteboard->text, kCodexAnswer);
    const QList<CompareResultColumn*>& columns = view->resultColumns();
    ASSERT_NE(columns[1]->preferredMark(), nullptr);
    EXPECT_EQ(columns[1]->preferredMark()->text(), u"\u2713 Preferred"_s);
    // One verdict settles the batch: the other columns keep their buttons but cannot be preferred
    // any more.
    EXPECT_FALSE(columns[0]->preferButton()->isEnabled());
    EXPECT_FALSE(columns[2]->preferButton()->isEnabled());
    EXPECT_EQ(view->footnote()->text(),
              u"Recorded for this session only (compare \u00B7 Debugging). 1 verdicts total."_s);
    for (const Appearance appearance : test::kAppearances) {
        show(appearance);
        render(u"compare-preferred-"_s + test::appearanceName(appearance));
    }

    // The copy button copies its own column.
    click(view->resultColumns()[2]->copyButton());
    // The pasteboard still held the preferred answer from the verdict, so finding this text shows
    // that the press replaced it with the pressed column's own.
    EXPECT_EQ(pasteboard->text, kGeminiAnswer);
}

TEST_F(CompareScreenViewTest, SaveAsPromptOpensTheFormWithThatOutput)
{
    answered();
    click(view->resultColumns()[0]->saveAsPromptButton());
    ASSERT_NE(state->savePrompt().savePromptForm(), nullptr);
    // The form receives the column's whole text, shared lines included, and not just the part that
    // sets it apart.
    EXPECT_EQ(state->savePrompt().savePromptForm()->text(), kClaudeAnswer);
}

TEST_F(CompareScreenViewTest, AFailedColumnShowsItsPanelAndReconnectOpensProviders)
{
    install({kClaude, kCodex, kGemini});
    open();
    show();
    click(view->runAllButton());
    complete(kClaude, kClaudeAnswer);
    complete(kCodex, kCodexAnswer);
    // The third request is looked up and failed by hand, since complete() only delivers answers.
    // The event carries the id of its own request, as the ones in the next test do.
    const Started* gemini = request(kGemini);
    ASSERT_NE(gemini, nullptr);
    gemini->sink(WorkspaceEvents::Failed{gemini->operation.requestID, WorkspaceFailure::authentication()});
    settle();
    const QList<CompareResultColumn*>& columns = view->resultColumns();
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0]->failurePanel(), nullptr);
    ASSERT_NE(columns[2]->failurePanel(), nullptr);
    // A single failure locks the verdict for the whole batch, even in the columns that did answer.
    EXPECT_FALSE(columns[0]->preferButton()->isEnabled()) << "not every column completed";
    EXPECT_EQ(view->footnote()->text(),
              u"Preference is available only for a live, unjudged batch where every column completed successfully. "
              u"Restored or incomplete results remain available to copy."_s);
    for (const Appearance appearance : test::kAppearances) {
        show(appearance);
        render(u"compare-failed-"_s + test::appearanceName(appearance));
    }
    // The column is fetched anew because the loop above has replaced the screen since columns was
    // taken.
    click(view->resultColumns()[2]->reconnectButton());
    EXPECT_EQ(state->screen(), WorkspaceScreen::Providers);
}

// A failed column tells it where its status is read: the panel saying the
// agent is not signed in, with its Reconnect, comes right under the status,
// with no empty output box above it; a failure after part of an answer shows
// that part under the panel. In the screen of a small Workspace and a large one.
TEST_F(CompareScreenViewTest, AFailedColumnsPanelSitsRightUnderItsStatus)
{
    install({kClaude, kCodex, kGemini});
    open();
    show();
    click(view->runAllButton());
    complete(kClaude, kClaudeAnswer);
    const Started* codex = request(kCodex);
    const Started* gemini = request(kGemini);
    ASSERT_NE(codex, nullptr);
    ASSERT_NE(gemini, nullptr);
    // The partial text comes before the failure, so this column ends with both an output and a
    // panel, while the third has only the panel. The two cases are compared side by side below.
    codex->sink(WorkspaceEvents::Partial{codex->operation.requestID, u"Half an answer"_s});
    codex->sink(WorkspaceEvents::Failed{codex->operation.requestID, WorkspaceFailure::authentication()});
    gemini->sink(WorkspaceEvents::Failed{gemini->operation.requestID, WorkspaceFailure::authentication()});
    settle();
    for (const QSize size : {QSize(740, 480), QSize(1100, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        show(Appearance::Light, size);
        const QList<CompareResultColumn*>& columns = view->resultColumns();
        ASSERT_EQ(columns.size(), 3);
        // Column 0 answered in full and has no panel, so only the two failed columns are measured.
        for (const int index : {1, 2}) {
            SCOPED_TRACE(index == 1 ? "after part of an answer" : "without an answer");
            CompareResultColumn* column = columns[index];
            QWidget* panel = column->failurePanel();
            auto* status = column->findChild<WorkspaceResultStatusView*>();
            ASSERT_NE(panel, nullptr);
            ASSERT_NE(status, nullptr);
            // The status and the panel may sit in different parents, so both are mapped into the
            // column before they are compared. A status ending at 60 and a panel starting at 68
            // give a gap of 8. A negative gap would mean that they overlap, and one above 12 that
            // something stands between them.
            const int statusBottom = status->mapTo(column, QPoint(0, status->height())).y();
            const int gap = panel->mapTo(column, QPoint()).y() - statusBottom;
            EXPECT_GE(gap, 0);
            EXPECT_LE(gap, 12) << "the sign-in panel sits " << gap << " points under the status";
            SelectableTextBlock* output = column->outputText();
            if (index == 1) {
                ASSERT_NE(output, nullptr);
                EXPECT_EQ(output->text(), u"Half an answer"_s);
                EXPECT_GT(output->mapTo(column, QPoint()).y(), panel->mapTo(column, QPoint()).y());
            } else {
                EXPECT_EQ(output, nullptr) << "an empty output box stands above the panel";
            }
            // The panel's action shows with it.
            QWidget* reconnect = column->reconnectButton();
            ASSERT_NE(reconnect, nullptr);
            // isVisible() also requires every parent to be shown, so a button that exists inside a
            // hidden panel would fail here.
            EXPECT_TRUE(reconnect->isVisible());
        }
    }
}

TEST_F(CompareScreenViewTest, ChipsToggleTheSelectionAndNarrowColumnsStackTheirActions)
{
    answered();
    // Three columns at this width are too narrow for the actions in one row.
    EXPECT_FALSE(view->resultColumns().front()->actionsInOneRow());

    // A chip press clears the board: the placeholders come back.
    CompareProviderChip* gemini = nullptr;
    for (CompareProviderChip* chip : view->chips()) {
        if (chip->chip().provider.id == kGemini) {
            gemini = chip;
        }
    }
    // If no chip matched, gemini is still null, and click() reports that instead of pressing
    // anything.
    click(gemini);
    EXPECT_EQ(state->compare().compareSelection(), QStringList({kClaude, kCodex}));
    // The answers belonged to a batch of three tools, so changing the selection drops every
    // result, including those of the two tools that stay selected.
    EXPECT_TRUE(view->resultColumns().isEmpty());
    EXPECT_EQ(view->placeholderColumns().size(), 2);

    // Starts a new batch for the two tools left, which need fresh answers before any result column
    // has actions to lay out.
    click(view->runAllButton());
    complete(kClaude, kClaudeAnswer);
    complete(kCodex, kCodexAnswer);
    settle();
    ASSERT_EQ(view->resultColumns().size(), 2);
    EXPECT_TRUE(view->resultColumns().front()->actionsInOneRow()) << "two columns leave room for one row";
    render(u"compare-two-columns-light"_s);
}

TEST_F(CompareScreenViewTest, FollowsEachFieldItShows)
{
    // This local name hides the fixture's list of started requests for the rest of the test.
    const auto started = [this] { state->compare().startCompare(); };
    const auto answeredByAll = [this] {
        state->compare().startCompare();
        complete(kClaude, kClaudeAnswer);
        complete(kCodex, kCodexAnswer);
        complete(kGemini, kGeminiAnswer);
    };
    // Each entry gives the names of the fields it covers, an optional step that brings the
    // Workspace into the state the change needs, and the change itself. An outcome, for example,
    // can only arrive once a batch has started, and a preference needs every column answered.
    // Starting a batch changes three fields at once, so they share one entry.
    const QList<test::FieldChange> changes{
        {{u"WorkspaceState::Session"_s}, {}, [this] { state->sessionState().setEditableText(u" "_s); }},
        {{u"WorkspaceState::IsTerminating"_s}, {}, [this] { WorkspaceStateTesting::setTerminating(*state, true); }},
        {{u"WorkspaceRequestEngine::PendingRevisionReplacement"_s}, {},
         [this] {
             WorkspaceStateTesting::askRevisionReplacement(*state,
                                                           PendingRevisionReplacement::Action::workshopCompare());
         }},
        {{u"SessionState::PendingSessionOpen"_s}, {},
         [this] { state->sessionState().openSession(u"Other"_s, SessionProvenance::typed()); }},
        {{u"CompareState::CompareSelection"_s}, {}, [this] { state->compare().toggleCompareProvider(kGemini); }},
        {{u"CompareState::CompareRunning"_s, u"CompareState::CompareSubmissionID"_s,
          u"WorkspaceRequestEngine::DecisionSubmissionIDs"_s},
         {}, started},
        {{u"CompareState::CompareOutcomes"_s}, started, [this] { complete(kClaude, kClaudeAnswer); }},
        {{u"CompareState::ComparePreferredID"_s}, answeredByAll,
         [this] { state->compare().preferCompareOutput(kCodex); }},
        {{u"CompareState::CompareDiffEnabled"_s}, answeredByAll,
         [this] { state->compare().setCompareDiffEnabled(true); }},
    };
    // The function passed here builds a whole new Workspace and screen on each call, so no change
    // starts from what an earlier one left behind.
    test::expectFollowsEachField(
        [this] {
            // The screen goes before the Workspace it shows.
            window.reset();
            settle();
            install({kClaude, kCodex, kGemini});
            open();
            CompareScreenView& screen = show();
            // Both the screen and its redraw object are passed by address and belong to the
            // window, so they are valid only until the next call resets it.
            return test::ShownView{&screen, {&screen.redraw()}};
        },
        changes);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
