/*
 * Sends keys, pastes and input method events to the palette's editor and checks what reaches its
 * session. Return and Tab go to the command callback, and the view inserts them by itself only if
 * that callback declines. A composition in progress keeps keys from the command callback and holds
 * off a plain replacement of the text. The fixture attaches one view to one session and records
 * the changes and commands that the session's callbacks receive.
 */
#include "components/editing/PaletteNativeEditor.h"

#include "components/ScrivletTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

void press(QWidget* widget, QKeySequence::StandardKey key)
{
    const QKeyCombination combination = QKeySequence::keyBindings(key).constFirst()[0];
    QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
}

void compose(QWidget* widget, const QString& preedit)
{
    // No commit string is set, so this only shows or changes the composed text; an empty preedit
    // ends the composition.
    QInputMethodEvent event(preedit, {});
    QApplication::sendEvent(widget, &event);
}

struct PaletteNativeEditorTest : testing::Test {
    std::vector<QString> changes;
    std::vector<QString> commands;
    // The command callback's answer: true means the owner took the key and the text stays as it
    // is, false lets the view insert it.
    bool handled = true;
    PaletteTextSession session{QString(),
                               QStringLiteral("Prompt to improve"),
                               false,
                               [this](const QString& text) { changes.push_back(text); },
                               [this](const QString& selector) {
                                   commands.push_back(selector);
                                   return handled;
                               },
                               [](const QString&) { return true; }};
    QWidget container;
    SessionTextView* view = PaletteNativeEditor::attach(&container, session);
};

TEST_F(PaletteNativeEditorTest, EditingKeysReachTheOwnerFirstAndOnlyWhenNothingIsComposed)
{
    QTest::keyClicks(view, QStringLiteral("a b"));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(commands, (std::vector<QString>{QStringLiteral("insertNewline:"), QStringLiteral("insertTab:")}));
    EXPECT_EQ(session.text(), QStringLiteral("a b"));

    handled = false;
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(session.text(), QStringLiteral("a b\n\t"));

    commands.clear();
    compose(view, QStringLiteral("n"));
    QTest::keyClick(view, Qt::Key_Up);  // moves the caret, as the view does by itself
    EXPECT_TRUE(commands.empty());

    // The palette's own key handling sees keys before anything else.
    compose(view, {});
    view->setKeyRoute([](QKeyEvent* event, bool) { return event->key() == Qt::Key_X; });
    // The route claims x, so only y is typed; it lands behind "a b" because Up left the caret at
    // the end of the first line.
    QTest::keyClicks(view, QStringLiteral("xy"));
    EXPECT_EQ(session.text(), QStringLiteral("a by\n\t"));
    EXPECT_EQ(changes.back(), session.text());
}

TEST_F(PaletteNativeEditorTest, PastesWithNulAreRefusedAndANewDocumentDropsTheComposition)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    press(view, QKeySequence::Paste);
    // The whole paste is refused; it is not cut short at the NUL, which would leave "a".
    EXPECT_EQ(session.text(), QString());
    QGuiApplication::clipboard()->setText(QStringLiteral("line\r\nline"));
    press(view, QKeySequence::Paste);
    EXPECT_EQ(session.text(), QStringLiteral("line\r\nline"));

    compose(view, QStringLiteral("ka"));
    // Without a new id the composition under way holds this text off; the fresh id below replaces
    // the text and ends the composition.
    session.replace(QStringLiteral("kept"));
    EXPECT_EQ(session.text(), QStringLiteral("line\r\nline"));
    session.replace(QStringLiteral("new"), Uuid::generate());
    EXPECT_EQ(session.text(), QStringLiteral("new"));
    EXPECT_EQ(view->textCursor().block().layout()->preeditAreaText(), QString());
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("new"));
    press(view, QKeySequence::Undo);  // nothing to undo after a replacement
    EXPECT_EQ(session.text(), QStringLiteral("new"));
}

TEST_F(PaletteNativeEditorTest, FocusIsReportedWithTheCallbackOfTheLatestEmbedding)
{
    std::vector<bool> reports;
    // The fixture attached without a focus callback; attaching again adds one, and the fixture's
    // view must report through it.
    PaletteNativeEditor::attach(&container, session, [&](bool focused) { reports.push_back(focused); });
    container.show();
    QApplication::setActiveWindow(&container);
    view->setFocus();
    QApplication::processEvents();
    view->clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(PaletteNativeEditorTest, TheTextColourFollowsTheWindowsAppearance)
{
    // Dark comes twice so that a switch back is covered too; a colour resolved only once would
    // fail at Light.
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light, Appearance::Dark}) {
        ScrivletTheme::applyToWindow(container, appearance);
        EXPECT_EQ(view->palette().color(QPalette::Text), ScrivletTheme::Colors::textPrimary.resolve(appearance));
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
