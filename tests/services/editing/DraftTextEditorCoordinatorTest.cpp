/*
 * Checks an editor coordinator that holds text and a selection: an insertion goes out through both
 * the text and the caret callback, while text pushed in with update moves the caret but is not
 * echoed to the text callback.
 */
#include "services/editing/DraftTextEditorCoordinator.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using editing::TextRange;

const QString kWoman = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");

TEST(DraftTextEditorCoordinatorTest, BindsTextAndCaretWithoutChecksOrLimits)
{
    std::vector<QString> texts;
    std::vector<std::optional<qsizetype>> carets;
    DraftTextEditorCoordinator editor(
        QStringLiteral("a") + kWoman + QStringLiteral("\r\n"), 3,
        [&](const QString& text) { texts.push_back(text); },
        [&](std::optional<qsizetype> caret) { carets.push_back(caret); });
    EXPECT_EQ(editor.selection(), (TextRange{1, 0}));  // the restored caret, before the emoji

    editor.insertText(QStringLiteral("b"));
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("ab") + kWoman + QStringLiteral("\r\n")});
    EXPECT_EQ(carets.back(), 2);

    // No limit: far past what the checked editors take.
    EXPECT_TRUE(editor.insertText(QString(300'000, QLatin1Char('x')), EditingSession::EditKind::Other));

    texts.clear();
    editor.select({300'002, 3});
    // Pushing in the text the editor already holds counts as no change, so the undo history from
    // the insertions survives.
    editor.update(editor.text());
    EXPECT_TRUE(editor.canUndo());
    editor.update(QStringLiteral("short\r"));
    EXPECT_EQ(editor.text(), QStringLiteral("short\r"));
    // The old selection lay past 300,000, far beyond the new text, so it collapses to the end:
    // five letters plus the carriage return give 6.
    EXPECT_EQ(editor.selection(), (TextRange{6, 0}));
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(carets.back(), 6);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
