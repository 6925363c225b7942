/*
 * Checks an editor for exact text that an owner keeps in step by calling apply() with its current
 * values. Typing runs from the view to the write callback, which stores the value in the owner's
 * string; redraw() then hands that string back, and the editor must recognise it as its own. A
 * different text, a new input ID or a switch to read-only empties the undo history. Taking the
 * initial focus is a posted step, so those tests drain the event queue before they look at the
 * focus.
 */
#include "components/editing/RecipeLiteralTextEditor.h"

#include "components/editing/SessionTextView.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Configuration = RecipeLiteralTextEditor::Configuration;

// An owner as the sheets are: a bound value it hands to the editor at every
// redraw, another control beside it, in a window of its own.
struct LiteralEditorTest : testing::Test {
    QString bound;
    // Holds only what the editor sent; a test that sets bound itself adds nothing here, so an echo
    // of it would show up.
    std::vector<QString> writes;
    std::unique_ptr<QWidget> window;
    test::FakeClock clock;  // no pause in typing unless a test makes one
    QLineEdit* other = nullptr;
    RecipeLiteralTextEditor* editor = nullptr;
    Configuration shown{.text = QString(),
                        .inputID = QStringLiteral("form-1:body"),
                        .accessibilityLabel = QStringLiteral("Saved prompt literal text"),
                        .accessibilityHint = QStringLiteral("Exact plain text; no template rendering."),
                        .isEditable = true,
                        .focusesInitially = false};

    // Sets only the text and focusesInitially of shown, so a test that needs another setting from
    // the start must change it before this call. The window owns the editor and the line edit, and
    // a second call destroys the earlier ones with their window.
    void build(const QString& text, bool focusesInitially = false, bool showNow = true)
    {
        bound = text;
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        other = new QLineEdit;
        column->addWidget(other);
        editor = new RecipeLiteralTextEditor(
            [this](const QString& value) {
                bound = value;
                writes.push_back(value);
            },
            clock);
        column->addWidget(editor);
        shown.focusesInitially = focusesInitially;
        redraw();
        window->resize(420, 300);
        if (showNow) {
            show();
        }
    }

    void show()
    {
        window->show();
        // A widget gets the keyboard focus only in the active window, which the hasFocus() checks
        // rely on.
        QApplication::setActiveWindow(window.get());
    }

    // The owner redraws with its current values.
    void redraw()
    {
        shown.text = bound;
        editor->apply(shown);
    }

    SessionTextView* view() const { return editor->textView(); }
    void type(const QString& text) { QTest::keyClicks(view(), text); }
    void undo() { QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier); }
    void toEnd() { QTest::keyClick(view(), Qt::Key_End, Qt::ControlModifier); }
};

TEST_F(LiteralEditorTest, TypedTextReachesTheBindingExactlyAndUndoAndRedoDoToo)
{
    // QTextDocument::toPlainText() turns U+2028 and U+2029 into newlines and U+00A0 into a space,
    // so an editor that read its text back that way would fail here.
    const QString exact = QStringLiteral("{{name}} \\n a\r\nb\u2028c\rd\u00A0e\u2029f");
    build(exact);
    EXPECT_EQ(view()->accessibleName(), QStringLiteral("Saved prompt literal text"));
    EXPECT_EQ(view()->accessibleDescription(), QStringLiteral("Exact plain text; no template rendering."));
    toEnd();
    type(QStringLiteral(" x"));
    QTest::keyClick(view(), Qt::Key_Tab);
    EXPECT_EQ(bound, exact + QStringLiteral(" x\t")) << "a space and a tab go in literally";
    redraw();
    // No time passes on the clock, so the space, the x and the tab form one undo step, and the
    // redraw in between doesn't break it up.
    undo();
    EXPECT_EQ(bound, exact);
    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(bound, exact + QStringLiteral(" x\t"));
    EXPECT_EQ(editor->text(), bound);
}

TEST_F(LiteralEditorTest, AnotherInputEmptiesTheUndoHistoryAndKeepsTheText)
{
    build(QStringLiteral("draft"));
    toEnd();
    type(QStringLiteral("!"));
    redraw();
    ASSERT_TRUE(editor->canUndo());
    const qsizetype before = static_cast<qsizetype>(writes.size());

    shown.inputID = QStringLiteral("form-2:body");
    redraw();
    EXPECT_FALSE(editor->canUndo());
    undo();
    EXPECT_EQ(bound, QStringLiteral("draft!"));
    EXPECT_EQ(static_cast<qsizetype>(writes.size()), before);
}

TEST_F(LiteralEditorTest, AReplacementFromOutsideClearsUndoClampsTheSelectionAndIsNeverWrittenBack)
{
    build(QStringLiteral("first text"));
    toEnd();
    type(QStringLiteral("!"));
    redraw();
    // Selects all 11 code units, so the 5 of "short" force the selection to shrink.
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    const std::vector<QString> before = writes;

    bound = QStringLiteral("short");
    redraw();
    EXPECT_EQ(editor->text(), QStringLiteral("short"));
    EXPECT_EQ(view()->textCursor().selectionEnd(), 5) << "the selection ends at the new end";
    EXPECT_FALSE(editor->canUndo());
    undo();
    EXPECT_EQ(editor->text(), QStringLiteral("short"));
    EXPECT_EQ(writes, before) << "the owner's own change never comes back to it";

    // Alike on screen, different in code units: the owner's text wins.
    bound = QStringLiteral("caf\u00E9");
    // Applied first so that the next redraw compares four code units with five that look the same;
    // equality by appearance would keep the old text.
    redraw();
    bound = QStringLiteral("cafe\u0301");
    redraw();
    EXPECT_EQ(editor->text(), QStringLiteral("cafe\u0301"));
}

TEST_F(LiteralEditorTest, TheSameTextAgainKeepsSelectionAndHistory)
{
    build(QStringLiteral("keep me"));
    toEnd();
    type(QStringLiteral("!"));
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    redraw();
    redraw();
    EXPECT_EQ(view()->textCursor().selectedText(), QStringLiteral("!"));
    EXPECT_TRUE(editor->canUndo());
}

TEST_F(LiteralEditorTest, AReadOnlyEditorRefusesEditsStillSelectsAndForgetsItsHistory)
{
    build(QStringLiteral("locked"));
    toEnd();
    type(QStringLiteral("!"));
    redraw();
    const std::vector<QString> before = writes;

    shown.isEditable = false;
    redraw();
    EXPECT_FALSE(editor->canUndo());
    type(QStringLiteral("zz"));
    QTest::keyClick(view(), Qt::Key_Backspace);
    undo();
    EXPECT_EQ(editor->text(), QStringLiteral("locked!"));
    EXPECT_EQ(writes, before);
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view()->textCursor().selectedText(), QStringLiteral("locked!")) << "read-only text can be selected";

    shown.isEditable = true;
    redraw();
    EXPECT_FALSE(editor->canUndo()) << "becoming editable again brings no history back";
    // Everything is still selected, and typing now would replace it.
    toEnd();
    type(QStringLiteral("?"));
    EXPECT_EQ(bound, QStringLiteral("locked!?"));
}

TEST_F(LiteralEditorTest, InitialFocusIsTakenOncePerInputAndNeverFromAControlTheUserChose)
{
    // Built hidden: nothing happens until the window shows.
    build(QStringLiteral("text"), true, false);
    test::drainPostedEvents();
    EXPECT_FALSE(view()->hasFocus());
    show();
    test::drainPostedEvents();
    EXPECT_TRUE(view()->hasFocus());

    // The user moves on; redraws of the same input leave the focus there.
    other->setFocus();
    redraw();
    window->hide();
    show();
    test::drainPostedEvents();
    EXPECT_TRUE(other->hasFocus());

    // A new input may take it again, once.
    shown.inputID = QStringLiteral("form-2:body");
    redraw();
    test::drainPostedEvents();
    EXPECT_TRUE(view()->hasFocus());

    // The user clicks elsewhere before the delayed step runs: it stays there.
    shown.inputID = QStringLiteral("form-3:body");
    redraw();
    // Moving the focus after the request cancels it. In the step above the line edit had the focus
    // before the request, and that didn't stop the editor.
    other->setFocus();
    test::drainPostedEvents();
    EXPECT_TRUE(other->hasFocus());

    // Removed before its step ran: nothing happens, and nothing crashes.
    shown.inputID = QStringLiteral("form-4:body");
    // Done before the redraw, so that the focus change doesn't cancel the request and the step is
    // still pending when the editor goes.
    other->setFocus();
    redraw();
    // This also takes the editor out of the window's children, so the window doesn't delete it
    // again; view() must not be called afterwards.
    delete editor;
    test::drainPostedEvents();
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(LiteralEditorTest, AReadOnlyOrNonFocusingEditorNeverTakesTheFocus)
{
    struct Case {
        const char* name;
        bool editable;
        bool focuses;
    };
    for (const Case& item : {Case{"read-only", false, true}, Case{"not asked", true, false}}) {
        SCOPED_TRACE(item.name);
        shown.isEditable = item.editable;
        build(QStringLiteral("text"), item.focuses, false);
        // Given while the window is hidden, this takes effect when it shows, so the editor would
        // have to take the focus from a control that was chosen first.
        other->setFocus();
        show();
        test::drainPostedEvents();
        EXPECT_TRUE(other->hasFocus());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
