// Typing into the palette's Improve editor saves the draft into the settings
// document at every keystroke; the palette's views read nothing again for it.
#include "components/editing/SessionTextView.h"
#include "views/palette/PaletteImproveView.h"
#include "views/palette/PaletteViewsTesting.h"

#include <QTest>

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using PaletteTypingTest = PaletteViewsTest;

TEST_F(PaletteTypingTest, AKeystrokeInTheImproveEditorDerivesNoTarget)
{
    open();
    palette->openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt);
    drainPostedEvents();
    SessionTextView* editor = window->view().improveView()->editor();
    editor->setFocus();
    const std::uint64_t derived = settings->targetDerivations();
    QTest::keyClicks(editor, QStringLiteral(" it"));
    drainPostedEvents();
    ASSERT_TRUE(settings->settings().pendingDraft.has_value());
    EXPECT_EQ(settings->settings().pendingDraft->text, u"Draft it");
    EXPECT_EQ(settings->targetDerivations(), derived);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
