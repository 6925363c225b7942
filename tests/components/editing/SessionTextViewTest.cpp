/*
 * Drives the editor widget with key presses, clipboard, drops and input-method events, then
 * compares two texts: the session's, which holds the exact characters, and the Qt document's, in
 * which CR LF, CR and LF alike show as one block break. A fixture owns a session and a view
 * attached to it; edits go from the widget through the session, which asks a verdict callback and
 * reports accepted text to a change callback. Most tests open a text first, act on the view, then
 * check session and view together. Positions differ between the two sides, since CR LF counts as
 * two in the session and one in the document.
 */
#include "components/editing/SessionTextView.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"
#include "services/editing/WorkspaceEditorSession.h"
#include "support/ContextMenuTesting.h"
#include "support/WidgetRendering.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QVBoxLayout>

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using editing::TextRange;

// Five UTF-16 units that form one visible character: two surrogate pairs around a zero-width
// joiner. Deleting by unit or by code point would leave a broken remainder, which the Backspace
// steps would catch.
const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
// Two code points, a plain e and a combining acute accent, so one Backspace has to take both.
const QString kAcute = QString::fromUtf8("e\xCC\x81");
const QString kLineSeparator = QString(QChar(0x2028));
const QString kParagraphSeparator = QString(QChar(0x2029));
const QString kNoBreakSpace = QString(QChar(0x00A0));

// What the document must show for a text: every line break one block break.
QString documentForm(QString text)
{
    // CR LF has to go first. Replacing the single characters first would turn "a\r\nb" into two
    // breaks instead of one. U+2028 stays as it is, because it breaks a line inside a block and
    // starts no new one.
    text.replace(QStringLiteral("\r\n"), kParagraphSeparator);
    text.replace(QLatin1Char('\r'), kParagraphSeparator);
    text.replace(QLatin1Char('\n'), kParagraphSeparator);
    return text;
}

// Gives the document's text in the same form as documentForm(), so that the two can be compared
// directly.
QString shown(const SessionTextView& view)
{
    // Raw text is needed because toPlainText() would turn U+00A0 into a space and both separators
    // into LF, hiding the differences these tests look for.
    QString raw = view.document()->toRawText();
    // Drops a closing separator only when the raw text is exactly one longer than expected. For
    // the session text "a\n" the expected form has two characters; a raw text of two keeps its
    // separator, because that one belongs to the text, while a raw text of three loses its last.
    if (raw.endsWith(kParagraphSeparator) && raw.size() == documentForm(view.session()->text()).size() + 1) {
        raw.chop(1);
    }
    return raw;
}

void press(QWidget* widget, QKeySequence::StandardKey key)
{
    // Takes the platform's first binding, so the tests use whatever keys mean Undo or Paste there.
    // constFirst() needs a non-empty list, so the key passed in must have a binding on the
    // platform the tests run on.
    const QKeyCombination combination = QKeySequence::keyBindings(key).constFirst()[0];
    QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
}

void sendInputMethod(QWidget* widget, const QString& preedit, const QString& commit)
{
    // The preedit is the text still being composed and the commit string is final text. With both
    // empty, the event ends a composition and inserts nothing.
    QInputMethodEvent event(preedit, {});
    event.setCommitString(commit);
    QApplication::sendEvent(widget, &event);
}

struct SessionTextViewTest : testing::Test {
    // Read by the session's callback at the time of each question, so a test can open a text with
    // edits allowed and set this to false later to have them refused.
    bool verdict = true;
    // Texts the session reported as changed, oldest first. An empty list after an action shows
    // that the owner was told of no edit.
    std::vector<QString> changes;
    // Time stands still: a slow machine never splits a run of typing.
    test::FakeClock clock;
    // Declared before the view and after the clock: members are destroyed in reverse order, so the
    // view goes first, then the session it is attached to, then the clock the session was given.
    std::unique_ptr<WorkspaceEditorSession> session;
    std::unique_ptr<SessionTextView> view;

    // Starts over with a new session and a new view, and may be called more than once in a test.
    // It resets neither the verdict nor the recorded changes.
    void open(const QString& text)
    {
        session = std::make_unique<WorkspaceEditorSession>(
            text, Uuid::generate(), [this](const QString&) { return verdict; },
            [this](const QString& changed) { changes.push_back(changed); }, clock);
        view = std::make_unique<SessionTextView>();
        view->resize(400, 300);
        view->attach(session.get());
        view->show();
    }

    // Takes a document position, not a session position. In "Z1\r\n2", the 2 is at document
    // position 3 but at session position 4.
    void placeCaret(qsizetype at)
    {
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(static_cast<int>(at));
        view->setTextCursor(cursor);
    }
};

TEST_F(SessionTextViewTest, EveryEditThroughTheWidgetKeepsTheSessionsExactBytes)
{
    // Holds each kind of break, a no-break space and two characters made of several code points,
    // so that any normalising on the way through the widget changes the bytes.
    const QString initial = QStringLiteral("a\r\nb\rc\nd") + kLineSeparator + QStringLiteral("e") +
                            kParagraphSeparator + QStringLiteral("f") + kNoBreakSpace + QStringLiteral("g ") + kAcute +
                            kWoman;
    // Cuts the last seven units, five for the emoji and two for the accented e, which leaves the
    // text ending in "g ".
    const QString rest = initial.chopped(kWoman.size() + kAcute.size());
    open(initial);
    ASSERT_EQ(shown(*view), documentForm(initial));

    // The steps share one session and run in order. Each expected text builds on what the step
    // before left, caret and clipboard included, so adding, moving or removing a step changes what
    // the later ones must expect.
    const struct {
        const char* name;
        std::function<void()> act;
        QString expected;
    } steps[] = {
        {"typing at the end",
         [&] {
             press(view.get(), QKeySequence::MoveToEndOfDocument);
             QTest::keyClicks(view.get(), QStringLiteral("xy"));
         },
         initial + QStringLiteral("xy")},
        {"backspace takes y, x, then the whole joined emoji",
         [&] {
             // The third press removes five units at once, where the first two remove one each.
             for (int count = 0; count < 3; ++count) {
                 QTest::keyClick(view.get(), Qt::Key_Backspace);
             }
         },
         initial.chopped(kWoman.size())},
        {"backspace takes e with its mark",
         [&] { QTest::keyClick(view.get(), Qt::Key_Backspace); },
         rest},
        {"typing at the start", [&] {
             press(view.get(), QKeySequence::MoveToStartOfDocument);
             QTest::keyClicks(view.get(), QStringLiteral("Z"));
         },
         QStringLiteral("Z") + rest},
        {"pasting CR LF, CR, U+2028 and U+00A0",
         [&] {
             // The caret still stands after the Z typed in the step before, so the paste lands
             // between it and the rest. The different breaks must all survive rather than become
             // one kind.
             QGuiApplication::clipboard()->setText(QStringLiteral("1\r\n2\r3") + kLineSeparator + kNoBreakSpace);
             press(view.get(), QKeySequence::Paste);
         },
         QStringLiteral("Z1\r\n2\r3") + kLineSeparator + kNoBreakSpace + rest},
        {"Return types LF", [&] { QTest::keyClick(view.get(), Qt::Key_Return); },
         QStringLiteral("Z1\r\n2\r3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
             rest},
        {"LF typed after a lone CR makes a pair, in the text and the view",
         [&] {
             // "Z1\r\n2\r" ends at 6; the LF goes right after that CR.
             placeCaret(5);  // document position 5 is text position 6
             // The view shows the same breaks before and after this paste: a lone CR is one block
             // break and so is the CR LF it becomes. Only the session's text grows, by one
             // character.
             QGuiApplication::clipboard()->setText(QStringLiteral("\n"));
             press(view.get(), QKeySequence::Paste);
         },
         QStringLiteral("Z1\r\n2\r\n3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
             rest},
        {"undo and redo of the pair", [&] {
             // Ends on an undo, so the next step starts without the added LF and with the caret
             // back after the lone CR, where the tab is then expected.
             press(view.get(), QKeySequence::Undo);
             press(view.get(), QKeySequence::Redo);
             press(view.get(), QKeySequence::Undo);
         },
         QStringLiteral("Z1\r\n2\r3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
             rest},
        {"Tab types a tab", [&] { QTest::keyClick(view.get(), Qt::Key_Tab); },
         QStringLiteral("Z1\r\n2\r\t3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
             rest},
        {"select all and cut", [&] {
             press(view.get(), QKeySequence::SelectAll);
             press(view.get(), QKeySequence::Cut);
             // Cutting has to put the session's own characters on the clipboard. Text taken from
             // the document would have lost the difference between CR LF, CR and LF.
             EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(),
                       (QStringLiteral("Z1\r\n2\r\t3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
                        rest)
                           .toUtf8());
         },
         QString()},
        {"undo restores every byte", [&] { press(view.get(), QKeySequence::Undo); },
         QStringLiteral("Z1\r\n2\r\t3") + kLineSeparator + kNoBreakSpace + QStringLiteral("\n") +
             rest},
        {"an input method commits a composed character", [&] {
             press(view.get(), QKeySequence::MoveToStartOfDocument);
             // The second preedit replaces the first, and the commit replaces both. If either
             // leaked into the text, "n" or "ni" would stand beside the committed character.
             sendInputMethod(view.get(), QStringLiteral("n"), {});
             sendInputMethod(view.get(), QStringLiteral("ni"), {});
             sendInputMethod(view.get(), {}, QString::fromUtf8("\xE4\xBD\xA0"));
         },
         QString::fromUtf8("\xE4\xBD\xA0") + QStringLiteral("Z1\r\n2\r\t3") + kLineSeparator + kNoBreakSpace +
             QStringLiteral("\n") + rest},
    };
    for (const auto& step : steps) {
        step.act();
        // Compares UTF-8 bytes, and does not stop at a failure. Since the steps build on each
        // other, the first one named in the output is the one to look at.
        EXPECT_EQ(session->text().toUtf8(), step.expected.toUtf8()) << step.name;
        EXPECT_EQ(shown(*view), documentForm(session->text())) << step.name;
    }
}

// Tab types a tab, so Ctrl+Tab and Ctrl+Shift+Tab are the keys that leave the
// editor, forwards and backwards, and they change no byte.
TEST_F(SessionTextViewTest, CtrlTabLeavesTheEditorWhereTabTypesATab)
{
    // A local window, destroyed at the end of the test body. Its child editor therefore goes
    // before the session, which the fixture owns.
    QWidget window;
    // Qt's default tab order follows the order in which the children are created, so the field
    // before, the editor and the field after must be made in this sequence.
    auto* before = new QLineEdit(&window);
    session = std::make_unique<WorkspaceEditorSession>(QStringLiteral("a\tb"), Uuid::generate(),
                                                       [](const QString&) { return true; }, [](const QString&) {});
    auto* editor = new SessionTextView(&window);
    editor->attach(session.get());
    auto* after = new QLineEdit(&window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(editor);
    column->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);

    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.focusWidget(), after);
    editor->setFocus();
    // Qt delivers Shift+Tab as Key_Backtab, so the backward key is sent that way and not as
    // Key_Tab with Shift.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.focusWidget(), before);
    EXPECT_EQ(session->text(), QStringLiteral("a\tb"));
}

TEST_F(SessionTextViewTest, ComposedTextNeverReachesTheSessionUntilCommitted)
{
    open(QStringLiteral("ab"));
    placeCaret(1);
    // From here on the list holds only what the composition itself causes.
    changes.clear();
    sendInputMethod(view.get(), QStringLiteral("k"), {});
    sendInputMethod(view.get(), QStringLiteral("ka"), {});
    EXPECT_EQ(session->text(), QStringLiteral("ab"));
    EXPECT_TRUE(session->hasMarkedText());
    EXPECT_TRUE(changes.empty());
    // The composed letters are no part of the document's text. Qt keeps them in the layout of the
    // caret's block, which is where the next check finds them.
    EXPECT_EQ(shown(*view), QStringLiteral("ab"));
    EXPECT_EQ(view->textCursor().block().layout()->preeditAreaText(), QStringLiteral("ka"));

    sendInputMethod(view.get(), {}, QString::fromUtf8("\xE3\x81\x8B"));
    // The literal is split before the b because b is a hexadecimal digit, and the escape in front
    // of it would otherwise take it in.
    EXPECT_EQ(session->text(), QString::fromUtf8("a\xE3\x81\x8B" "b"));
    EXPECT_FALSE(session->hasMarkedText());
    // Exactly one report for the whole composition, and none for its two intermediate stages.
    EXPECT_EQ(changes, std::vector<QString>{session->text()});
    EXPECT_EQ(shown(*view), session->text());

    // A composition that ends without a commit leaves nothing behind.
    sendInputMethod(view.get(), QStringLiteral("x"), {});
    sendInputMethod(view.get(), {}, {});
    EXPECT_EQ(session->text(), QString::fromUtf8("a\xE3\x81\x8B" "b"));
    EXPECT_FALSE(session->hasMarkedText());

    // Composing over a selection the owner will not let go of deletes nothing.
    press(view.get(), QKeySequence::SelectAll);
    // Refusal starts only after the selection is made. Composing over a selection would normally
    // remove the selected text first, so this checks that the removal is put to the owner too.
    verdict = false;
    sendInputMethod(view.get(), QStringLiteral("z"), {});
    EXPECT_EQ(session->text(), QString::fromUtf8("a\xE3\x81\x8B" "b"));
    EXPECT_EQ(shown(*view), session->text());
}

TEST_F(SessionTextViewTest, RefusedEditsLeaveTheTextAndTheViewAsTheyWere)
{
    open(QStringLiteral("keep"));
    verdict = false;
    press(view.get(), QKeySequence::MoveToEndOfDocument);
    QTest::keyClicks(view.get(), QStringLiteral("xyz"));
    // Deleting needs the owner's consent as much as inserting does, so Backspace, typing and
    // pasting are each tried.
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    press(view.get(), QKeySequence::Paste);
    EXPECT_EQ(session->text(), QStringLiteral("keep"));
    EXPECT_EQ(shown(*view), QStringLiteral("keep"));
    EXPECT_TRUE(changes.empty());
}

TEST_F(SessionTextViewTest, APasteIsRefusedPastTheByteLimitAndAcceptedAtIt)
{
    // Lines of words: one unbroken line of this size takes Qt's layout seconds.
    const QString lines = QStringLiteral("lorem ipsum dolor sit amet\n").repeated(10'000);
    // Two bytes short of the limit. The text is plain ASCII, so characters and bytes agree here,
    // and the 270,000 characters made above are enough to cut from.
    const QString almost = lines.first(WorkspaceEditorSession::kMaximumBytes - 2);
    open(almost);
    press(view.get(), QKeySequence::MoveToEndOfDocument);
    // Two characters but four bytes. A limit counted in characters would accept this paste; one
    // counted in bytes refuses it, and the text must then stay whole, with no part of the paste
    // added.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\xC3\xA9\xC3\xA9"));  // 4 bytes: 262,146
    press(view.get(), QKeySequence::Paste);
    EXPECT_EQ(session->text(), almost);
    QGuiApplication::clipboard()->setText(QStringLiteral("\r\n"));  // 262,144
    press(view.get(), QKeySequence::Paste);
    EXPECT_EQ(session->text().toUtf8().size(), WorkspaceEditorSession::kMaximumBytes);
    QTest::keyClicks(view.get(), QStringLiteral("b"));  // 262,145
    EXPECT_EQ(session->text().toUtf8().size(), WorkspaceEditorSession::kMaximumBytes);
    EXPECT_EQ(shown(*view), documentForm(session->text()));
}

TEST_F(SessionTextViewTest, TheScrollRangeFollowsAPasteOverTheWholeText)
{
    // Wrapped paragraphs, so lines and blocks differ.
    const auto paragraphs = [](const QString& word, int count) {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines << QStringLiteral("%1 %2 ").arg(word).arg(i).repeated(1 + i % 7);
        }
        return lines.join(QLatin1Char('\n'));
    };
    const QString pasted = paragraphs(QStringLiteral("pasted"), 160) + QStringLiteral("\nthe last line");
    open(paragraphs(QStringLiteral("typed"), 90));
    press(view.get(), QKeySequence::SelectAll);
    QGuiApplication::clipboard()->setText(pasted);
    press(view.get(), QKeySequence::Paste);
    ASSERT_EQ(session->text(), pasted);

    // The same text shown afresh and laid out whole is the range the view
    // must offer.
    WorkspaceEditorSession fresh(pasted, Uuid::generate(), [](const QString&) { return true; }, [](const QString&) {});
    SessionTextView reference;
    // The same size before the text is attached, so both views wrap at the same width and their
    // ranges can be compared.
    reference.resize(view->size());
    reference.attach(&fresh);
    reference.show();
    QCoreApplication::processEvents();
    for (QTextBlock block = reference.document()->begin(); block.isValid(); block = block.next()) {
        // Asking for a block's rectangle makes Qt lay that block out. Without it, blocks out of
        // sight might not yet count with their wrapped lines, and the reference range could come
        // out too short.
        reference.document()->documentLayout()->blockBoundingRect(block);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->maximum(), reference.verticalScrollBar()->maximum());

    // The caret sits after the pasted text, in sight; typing stays in sight.
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
    QTest::keyClicks(view.get(), QStringLiteral(" more"));
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
    // Ctrl+End reaches the last line, and so does the scroll bar.
    press(view.get(), QKeySequence::MoveToStartOfDocument);
    press(view.get(), QKeySequence::MoveToEndOfDocument);
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
    press(view.get(), QKeySequence::MoveToStartOfDocument);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // A separate cursor, because the view's own caret is still at the start. Moving that one could
    // scroll the view and hide a scroll bar that stops short.
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect(end)));
}

TEST_F(SessionTextViewTest, APasteOrDropKeepsALeadingByteOrderMark)
{
    // Another program's clipboard holds bytes; QMimeData::text() alone would drop the mark.
    struct Case {
        const char* what;
        QString format;
        QByteArray bytes;
        QString text;
    };
    // The byte literals are split after the mark because a and b are hexadecimal digits and would
    // join the escape. The last case shows that a byte which is not UTF-8 becomes U+FFFD while the
    // mark before it stays.
    const Case cases[] = {
        {"UTF-8 flavour", QStringLiteral("text/plain;charset=utf-8"), QByteArray("\xEF\xBB\xBF" "a"),
         QStringLiteral("\uFEFFa")},
        {"plain flavour, two marks", QStringLiteral("text/plain"), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "b"),
         QStringLiteral("\uFEFF\uFEFFb")},
        {"mark later on", QStringLiteral("text/plain"), QByteArray("c\xEF\xBB\xBF"), QStringLiteral("c\uFEFF")},
        {"not UTF-8 after the mark", QStringLiteral("text/plain"), QByteArray("\xEF\xBB\xBF\xFF"),
         QStringLiteral("\uFEFF\uFFFD")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        open(QString());
        // A clipboard that offers the UTF-8 flavour offers plain text too.
        auto* data = new QMimeData;
        // In the plain cases both calls name the same format, and the second only stores the same
        // bytes again.
        data->setData(QStringLiteral("text/plain"), item.bytes);
        data->setData(item.format, item.bytes);
        // The clipboard takes ownership of the data, so it is made with new here, while the data
        // for the drop below can stay a local.
        QGuiApplication::clipboard()->setMimeData(data);
        press(view.get(), QKeySequence::Paste);
        EXPECT_EQ(session->text(), item.text);

        // Starts again from an empty text, so that the drop is judged alone and the pasted text
        // cannot make it pass.
        open(QString());
        QMimeData dragged;
        dragged.setData(QStringLiteral("text/plain"), item.bytes);
        dragged.setData(item.format, item.bytes);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        EXPECT_EQ(session->text(), item.text);
    }
    // Our own text keeps its mark as it is.
    open(QString());
    // Set as a string and not as bytes, so the mark is already a character and must be neither
    // dropped nor doubled.
    QGuiApplication::clipboard()->setText(QStringLiteral("\uFEFFd"));
    press(view.get(), QKeySequence::Paste);
    EXPECT_EQ(session->text(), QStringLiteral("\uFEFFd"));
}

TEST_F(SessionTextViewTest, ADropInsertsTheDraggedTextExactly)
{
    open(QStringLiteral("end"));
    QMimeData data;
    data.setText(QStringLiteral("p\r\nq") + kLineSeparator);
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    // A point in the top left corner falls at the start of the text, which is why the dropped text
    // is expected in front of "end".
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_EQ(session->text(), QStringLiteral("p\r\nq") + kLineSeparator + QStringLiteral("end"));
    // The dropped text is selected, counted in session positions: p, CR, LF, q and U+2028 make
    // five, although the document shows the pair as one break.
    EXPECT_EQ(session->selection(), (TextRange{0, 5}));
    EXPECT_EQ(shown(*view), documentForm(session->text()));
}

TEST_F(SessionTextViewTest, TheDocumentChangedBehindTheSessionsBackShowsTheSessionAgain)
{
    open(QStringLiteral("one\r\ntwo"));
    QTextCursor cursor(view->document());
    // Writes straight into the Qt document, past the session. The view has to notice and put the
    // session's text back, and the session must not take the stray word over.
    cursor.insertText(QStringLiteral("stray"));
    EXPECT_EQ(shown(*view), documentForm(QStringLiteral("one\r\ntwo")));
    EXPECT_EQ(session->text(), QStringLiteral("one\r\ntwo"));

    // A change of formatting only is allowed and changes no text.
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    EXPECT_EQ(session->text(), QStringLiteral("one\r\ntwo"));
    // Shows that the formatting really stayed. If the view had put the text back as it does after
    // a stray insertion, the bold could be lost while the text checks still passed.
    EXPECT_TRUE(view->document()->begin().begin().fragment().charFormat().font().bold());
    EXPECT_TRUE(changes.empty());
}

TEST_F(SessionTextViewTest, AViewRebuiltAroundTheSessionKeepsItsTextSelectionAndUndo)
{
    open(QStringLiteral("a\rb"));
    press(view.get(), QKeySequence::MoveToEndOfDocument);
    QTest::keyClicks(view.get(), QStringLiteral("cd"));

    QWidget first;
    QWidget second;
    SessionTextView* shownIn = SessionTextView::attach(&first, session.get());
    EXPECT_EQ(SessionTextView::attach(&first, session.get()), shownIn);  // already there
    // A second host gets a view of its own on the same session, and the one in the first host
    // stays attached, as the last check of this test shows.
    SessionTextView* moved = SessionTextView::attach(&second, session.get());
    view.reset();
    EXPECT_EQ(shown(*moved), documentForm(QStringLiteral("a\rbcd")));
    // A lone CR takes one position on both sides, so the end of "a\rbcd" is position 5 in the
    // document too.
    EXPECT_EQ(moved->textCursor().position(), 5);
    // Undo comes from the session and not from a view, so a view that never saw the typing can
    // take it back. The clock stands still, so "cd" is one run and goes in one step.
    press(moved, QKeySequence::Undo);
    EXPECT_EQ(session->text(), QStringLiteral("a\rb"));
    EXPECT_EQ(shown(*moved), documentForm(QStringLiteral("a\rb")));
    EXPECT_EQ(shown(*shownIn), documentForm(QStringLiteral("a\rb")));
}

TEST_F(SessionTextViewTest, ItsContextMenuActsOnTheSessionAndGoesWithTheView)
{
    open(QStringLiteral("Keep\r\nthis"));
    // A right click reaches the editor through its viewport.
    QPointer<QMenu> menu;
    test::whileContextMenuOpen(*view->viewport(), [&](QMenu* open) {
        menu = open;
        // Inside a lambda this only leaves the lambda. The test goes on after the call.
        ASSERT_NE(open, nullptr);
        QStringList items;
        for (QAction* action : open->actions()) {
            if (!action->isSeparator()) {
                items << action->text();
            }
        }
        EXPECT_EQ(items, (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Cut"),
                                      QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Delete"),
                                      QStringLiteral("Select All")}));
        // Select All is the last entry, as the list just checked confirms.
        open->actions().constLast()->trigger();
    });
    // Four letters, CR LF and four letters make ten session positions; the document has only nine.
    EXPECT_EQ(session->selection(), (TextRange{0, 10}));
    EXPECT_TRUE(menu.isNull()) << "a closed menu deletes itself";

    // The view goes while its menu is open, as when its screen is switched
    // away: the menu goes with it, and nothing reaches the session.
    QList<QPointer<QAction>> items;
    test::whileContextMenuOpen(*view->viewport(), [&](QMenu* open) {
        menu = open;
        ASSERT_NE(open, nullptr);
        for (QAction* action : open->actions()) {
            items << action;
        }
        // Destroys the view while its menu is still open, so the code that opened the menu must
        // not touch the view afterwards.
        view.reset();
    });
    EXPECT_TRUE(menu.isNull());
    for (const QPointer<QAction>& item : items) {
        EXPECT_TRUE(item.isNull());
    }
    EXPECT_EQ(session->text(), QStringLiteral("Keep\r\nthis"));
    EXPECT_TRUE(changes.empty());
}

TEST_F(SessionTextViewTest, RendersEveryLineBreakKindAsABreak)
{
    open(QStringLiteral("CR LF\r\nCR\rLF\nLine separator") + kLineSeparator + QStringLiteral("Paragraph") +
         kParagraphSeparator + QStringLiteral("no") + kNoBreakSpace + QStringLiteral("break ") + kAcute + kWoman);
    // Rendering comes before the line count, because a block has lines only once it is laid out.
    const QImage image = test::renderWidget(*view, QSize(320, 160));
    test::keepRender(image, QStringLiteral("session-text-view"));
    EXPECT_EQ(view->document()->blockCount(), 5);  // U+2028 breaks the line inside its block
    // The fourth block holds "Line separator", U+2028 and "Paragraph", so it needs at least two
    // lines without being two blocks.
    EXPECT_GT(view->document()->begin().next().next().next().layout()->lineCount(), 1);
}

TEST_F(SessionTextViewTest, TheTextAndItsHintDrawInTheColoursTheHostHandsOver)
{
    open(QStringLiteral("text"));
    const EditorColors kit;
    // Two different colours, so that a mix-up of text and hint would show.
    const EditorColors handed{ScrivletTheme::Colors::error, ScrivletTheme::Colors::success};
    view->showLeaveKeysHint();
    auto* hint = view->findChild<KitText*>(QStringLiteral("leaveKeysHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->color(), kit.hint);

    // The hint is already on screen, so the new colours must reach it and not only hints shown
    // later.
    view->setColors(handed);
    EXPECT_EQ(hint->color(), handed.hint);
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        // Each colour resolves differently by appearance, so the palette is checked again after
        // each switch.
        ScrivletTheme::applyToWindow(*view, appearance);
        EXPECT_EQ(view->palette().color(QPalette::Text), handed.text.resolve(appearance));
    }
    // A session attached later keeps the host's colours.
    view->attach(nullptr);
    view->attach(session.get());
    EXPECT_EQ(view->palette().color(QPalette::Text), handed.text.resolve(*view));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
