/*
 * Drives a real session through its editor and its notes, and checks what reaches the draft and
 * the change callback. An accepted edit goes from the editor into the draft, raises its generation
 * and is then handed to the callback, which the fixture collects in `changes`. A refused edit
 * leaves the draft as it was, calls no callback and shows its reason through `inputIssue()` until
 * a later change is accepted.
 */
#include "services/editing/LocalPromptEditorSession.h"

#include "models/session/SessionTesting.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Issue = LocalPromptDraftIssue;

struct LocalPromptEditorSessionTest : testing::Test {
    std::vector<LocalPromptDraft> changes;
    // The callback writes to `changes`, so that vector is declared first and outlives the session.
    // The CRLF in the starting text shows whether line endings survive editing.
    LocalPromptEditorSession session{test::draft(QStringLiteral("Review\r\nit")),
                                     [this](const LocalPromptDraft& draft) { changes.push_back(draft); }};
    int issueChanges = 0;
    QMetaObject::Connection counting = QObject::connect(&session, &LocalPromptEditorSession::inputIssueChanged,
                                                        [this] { ++issueChanges; });

    WorkspaceEditorSession& editor() { return session.editor(); }
    void placeCaretAtEnd() { editor().select({editor().text().size(), 0}); }
};

TEST_F(LocalPromptEditorSessionTest, EachKeystrokeReportsTheDraftHoldingTheEditorsText)
{
    EXPECT_EQ(editor().accessibleLabel(), QStringLiteral("Editable local prompt copy"));
    const std::uint64_t generation = session.draft().generation;
    placeCaretAtEnd();
    editor().insertText(QStringLiteral("!"));
    // U+2028 is a line separator, which must reach the draft as typed and not as a newline.
    editor().insertText(QString(QChar(0x2028)));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().candidate.toUtf8(), editor().text().toUtf8());
    EXPECT_EQ(editor().text(), QStringLiteral("Review\r\nit!") + QChar(0x2028));
    EXPECT_EQ(session.draft(), changes.back());
    // Each accepted insertion adds one to the generation, so two insertions add two.
    EXPECT_EQ(session.draft().generation, generation + 2);
    EXPECT_EQ(session.inputIssue(), std::nullopt);
    EXPECT_EQ(&session.editor(), &editor());  // shown again: the same editor and its undo history
    // One undo takes back both insertions, and the draft follows the editor back to the starting
    // text.
    editor().undo();
    EXPECT_EQ(session.draft().candidate, QStringLiteral("Review\r\nit"));
}

TEST_F(LocalPromptEditorSessionTest, AnOversizedPasteIsRefusedWithItsReasonUntilTheNextAcceptedKeystroke)
{
    placeCaretAtEnd();
    // The starting text is 10 bytes in UTF-8, CRLF included, so `room` is the limit less 10. Each
    // 'x' is one byte: `room + 1` is one byte over, while `room` lands exactly on the limit and is
    // accepted.
    const qsizetype room = LocalPromptDraft::kCandidateBytes - editor().text().toUtf8().size();
    EXPECT_FALSE(editor().insertText(QString(room + 1, QLatin1Char('x')), EditingSession::EditKind::Other));
    EXPECT_EQ(editor().text(), QStringLiteral("Review\r\nit"));
    EXPECT_EQ(session.inputIssue(), Issue::TextTooLarge);
    EXPECT_TRUE(changes.empty());

    EXPECT_TRUE(editor().insertText(QString(room, QLatin1Char('x')), EditingSession::EditKind::Other));
    EXPECT_EQ(session.inputIssue(), std::nullopt);
    EXPECT_EQ(session.draft().candidate.toUtf8().size(), LocalPromptDraft::kCandidateBytes);
    // One signal for the issue being set and one for it being cleared.
    EXPECT_EQ(issueChanges, 2);
}

TEST_F(LocalPromptEditorSessionTest, NotesThatAreUnchangedOrTooLargeAreNotApplied)
{
    EXPECT_FALSE(session.updateMetadata(session.draft().metadata));
    EXPECT_TRUE(changes.empty());

    LocalPromptDraft::Metadata notes;
    notes.targetX = QString(LocalPromptDraft::Metadata::kShortNoteBytes + 1, QLatin1Char('t'));
    EXPECT_FALSE(session.updateMetadata(notes));
    EXPECT_EQ(session.inputIssue(), Issue::MetadataTooLarge);
    EXPECT_TRUE(changes.empty());

    notes.targetX = QStringLiteral("A shorter prompt");
    EXPECT_TRUE(session.updateMetadata(notes));
    EXPECT_EQ(session.inputIssue(), std::nullopt);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.front().metadata, notes);
}

TEST_F(LocalPromptEditorSessionTest, AnUndoTheDraftRefusesShowsTheDraftAgain)
{
    LocalPromptDraft nearlySpent = test::draft(QStringLiteral("abc"));
    // One below the maximum leaves a single step: "d" uses it, and "e" has no generation left to
    // take.
    nearlySpent.generation = std::numeric_limits<std::uint64_t>::max() - 1;
    LocalPromptEditorSession spent{nearlySpent, [this](const LocalPromptDraft& draft) { changes.push_back(draft); }};
    WorkspaceEditorSession& spentEditor = spent.editor();
    spentEditor.select({3, 0});
    ASSERT_TRUE(spentEditor.insertText(QStringLiteral("d")));  // the last change the draft can take
    EXPECT_FALSE(spentEditor.insertText(QStringLiteral("e")));
    EXPECT_EQ(spent.inputIssue(), Issue::GenerationExhausted);

    // Undoing to "abc" would also need a new generation, so the draft keeps "abcd" and the editor
    // must be brought back to match it.
    spentEditor.undo();
    EXPECT_EQ(spent.inputIssue(), Issue::GenerationExhausted);
    EXPECT_EQ(spent.draft().candidate, QStringLiteral("abcd"));
    EXPECT_EQ(spentEditor.text(), QStringLiteral("abcd"));
    EXPECT_EQ(changes.size(), 1u);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
