/*
 * Edits a local prompt draft through its widget and checks the session's draft, its input issue
 * and the reported changes. The steps of the one test build on each other: typing, a refused
 * paste, one more key, then an undo from a second container.
 */
#include "components/editing/LocalPromptTextEditor.h"

#include "models/session/SessionTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

void press(QWidget* widget, QKeySequence::StandardKey key)
{
    // Uses the first key of the platform's first binding, so the standard key must have one here.
    const QKeyCombination combination = QKeySequence::keyBindings(key).constFirst()[0];
    QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
}

TEST(LocalPromptTextEditorTest, TypingPastingAndShowingTheScreenAgainThroughTheWidget)
{
    std::vector<LocalPromptDraft> changes;
    LocalPromptEditorSession session{test::draft(QStringLiteral("Hi\rthere")),
                                     [&](const LocalPromptDraft& draft) { changes.push_back(draft); }};
    QWidget screen;
    SessionTextView* view = LocalPromptTextEditor::attach(&screen, session);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Editable local prompt copy"));
    press(view, QKeySequence::MoveToEndOfDocument);
    QTest::keyClicks(view, QStringLiteral("!?"));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().candidate.toUtf8(), QByteArray("Hi\rthere!?"));

    const qsizetype room = LocalPromptDraft::kCandidateBytes - session.draft().candidate.toUtf8().size();
    // Each repeat is 6 bytes, and room / 6 + 1 of them exceed the room: 100 bytes left would give
    // 17 repeats, or 102 bytes.
    QGuiApplication::clipboard()->setText(QStringLiteral("word\r\n").repeated(room / 6 + 1));
    press(view, QKeySequence::Paste);
    EXPECT_EQ(session.inputIssue(), LocalPromptDraftIssue::TextTooLarge);
    EXPECT_EQ(session.draft().candidate, QStringLiteral("Hi\rthere!?"));
    QTest::keyClicks(view, QStringLiteral("."));
    EXPECT_EQ(session.inputIssue(), std::nullopt);

    // The screen is rebuilt: a new container, the same editor and history.
    QWidget again;
    SessionTextView* shownAgain = LocalPromptTextEditor::attach(&again, session);
    press(shownAgain, QKeySequence::Undo);
    // One undo takes back the characters typed on both sides of the refused paste.
    EXPECT_EQ(session.draft().candidate, QStringLiteral("Hi\rthere"));
    // Three typed characters and the undo make four; the refused paste reported nothing.
    EXPECT_EQ(changes.size(), 4u);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
