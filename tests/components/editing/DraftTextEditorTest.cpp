/*
 * Types into draft editors through simulated key events and compares the text each owner receives,
 * code unit for code unit. One test covers both kinds of source: a workspace session attached to
 * two containers, and a coordinator bound to a caller's string and caret.
 */
#include "components/editing/DraftTextEditor.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST(DraftTextEditorTest, TwoScreensShowOneWorkspaceSessionAndAPlainEditorReportsThroughItsBinding)
{
    std::vector<QString> changes;
    WorkspaceEditorSession session(
        QStringLiteral("x\r\ny"), Uuid::generate(), [](const QString&) { return true; },
        [&](const QString& text) { changes.push_back(text); });
    QWidget runScreen;
    QWidget splitScreen;
    SessionTextView* run = DraftTextEditor::attach(&runScreen, session);
    SessionTextView* split = DraftTextEditor::attach(&splitScreen, session);
    EXPECT_EQ(run->accessibleName(), QStringLiteral("Editable prompt revision"));
    QTest::keyClick(run, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(run, QStringLiteral("z"));
    // Moving the caret reports nothing, so the single z yields a single change, with the CRLF of
    // the source intact.
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("x\r\nyz")});
    EXPECT_EQ(split->document()->toPlainText(), QStringLiteral("x\nyz"));

    QString bound = QStringLiteral("a\rb");
    std::optional<qsizetype> caret;
    DraftTextEditorCoordinator plain(
        bound, std::nullopt, [&](const QString& text) { bound = text; },
        [&](std::optional<qsizetype> location) { caret = location; });
    QWidget screen;
    SessionTextView* view = DraftTextEditor::attach(&screen, plain);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(bound, QStringLiteral("a\rb\n"));
    // Return adds one \n and leaves the old \r alone, which makes four code units, so the caret
    // ends at 4.
    EXPECT_EQ(caret, 4);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
