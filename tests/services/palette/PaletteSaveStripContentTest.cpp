// What the save strip shows for a form: the size line, which save buttons
// stand, the one message and which issue wins.
#include "services/palette/PaletteSaveStripContent.h"

#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Message = PaletteSaveStripContent::Message;

// Builds save forms directly, without a palette or a recipe store, and checks the strip content
// that PaletteSaveStripContent::of() derives from them. A form starts from a source holding the
// text and the acknowledgement flag, then gets its pins, slot and issues through setters before
// the content is read. This helper makes a slot from one character and dereferences the result
// unchecked, so it must be given a character that names a slot, as 1, 3 and K do here.
RecipeSlot slot(char16_t character)
{
    return *RecipeSlot::fromRawValue(QString(QChar(character)));
}

TEST(PaletteSaveStripContent, SizeLineCountsUtf8BytesWithoutGrouping)
{
    // The last row adds up to 2 + 3 + 4 + 2 = 11 bytes, while the QString holds 1 + 1 + 2 + 2 = 6
    // UTF-16 units, so a count of units would fail. The first row would read 1,234 if digits were
    // grouped.
    const struct {
        QString text;
        QString line;
    } cases[] = {
        {QString(1234, QLatin1Char('a')), QStringLiteral("literal \u00B7 1234 bytes")},
        {QString(), QStringLiteral("literal \u00B7 0 bytes")},
        // Two bytes, three bytes, four bytes, and a CR LF kept as two.
        {QStringLiteral("\u00E9\u20AC\U0001F600\r\n"), QStringLiteral("literal \u00B7 11 bytes")},
    };
    for (const auto& row : cases) {
        SavePromptForm form(SavePromptSource(row.text, std::nullopt, QStringLiteral("Palette output"), false));
        EXPECT_EQ(PaletteSaveStripContent::of(form).sizeLine, row.line);
    }
}

TEST(PaletteSaveStripContent, ButtonsAndTheOneMessageFollowThePinsAndTheCapture)
{
    struct Case {
        const char* name;
        // Becomes the source's last argument. When true, both save buttons go away and the
        // acknowledgement message takes precedence over the state of the slots.
        bool acknowledging;
        bool loaded;
        std::optional<RecipeSlot> selected;
        bool showsSave;
        // Expected where the pins are loaded, a slot is selected and no acknowledgement is needed;
        // the two rows with a title meet all three.
        std::optional<QString> assignTitle;
        // A missing slot means occupied slots only once the pins are loaded. Before that nothing
        // is known about them, so pinsNotLoaded expects no message.
        Message message;
        // Follows the selected slot alone, not the button: staleSlot and partial expect true
        // although no assign title is shown.
        bool returnAssigns;
    };
    const Case cases[] = {
        {"pinsNotLoaded", false, false, std::nullopt, true, std::nullopt, Message::None, false},
        // A slot left over from an earlier load is not offered until the pins are read again.
        {"staleSlot", false, false, slot(u'3'), true, std::nullopt, Message::None, true},
        {"freeSlot", false, true, slot(u'3'), true, QStringLiteral("Save & Assign 3"), Message::None, true},
        {"letterSlot", false, true, slot(u'K'), true, QStringLiteral("Save & Assign K"), Message::None, true},
        {"allOccupied", false, true, std::nullopt, true, std::nullopt, Message::SlotsOccupied, false},
        {"partial", true, true, slot(u'1'), false, std::nullopt, Message::AcknowledgementRequired, true},
        {"partialNoPins", true, false, std::nullopt, false, std::nullopt, Message::AcknowledgementRequired, false},
    };
    for (const Case& row : cases) {
        SavePromptForm form(
            SavePromptSource(QStringLiteral("text"), std::nullopt, QStringLiteral("Palette output"), row.acknowledging));
        form.setBindingsLoaded(row.loaded);
        form.setSelectedSlot(row.selected);
        const auto content = PaletteSaveStripContent::of(form);
        EXPECT_EQ(content.showsSave, row.showsSave) << row.name;
        EXPECT_EQ(content.assignTitle, row.assignTitle) << row.name;
        EXPECT_EQ(content.message, row.message) << row.name;
        EXPECT_EQ(content.returnAssigns, row.returnAssigns) << row.name;
    }
    // Sets nothing but the message on a default content, which shows that the text depends on the
    // enum value alone.
    const auto textOf = [](Message message) {
        PaletteSaveStripContent content;
        content.message = message;
        return content.messageText();
    };
    EXPECT_EQ(textOf(Message::SlotsOccupied),
              QStringLiteral("All slots are occupied. Save remains available without assigning a slot."));
    EXPECT_EQ(textOf(Message::AcknowledgementRequired),
              QStringLiteral("This output is incomplete or truncated. Use More Options to review and acknowledge "
                             "the exact capture."));
    EXPECT_TRUE(textOf(Message::None).isEmpty());
}

TEST(PaletteSaveStripContent, TheFormsIssueWinsOverThePinsIssue)
{
    // Two different kinds of issue, so their guidance differs and the row with both can tell which
    // one was taken.
    const auto storage = RecipeStoreIssue::storageFailure(StorageIssue{});
    const auto conflict = RecipeStoreIssue::slotConflict();
    const struct {
        const char* name;
        std::optional<RecipeStoreIssue> issue;
        std::optional<RecipeStoreIssue> bindingsIssue;
        std::optional<QString> shown;
    } cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"pinsOnly", std::nullopt, storage, recipeEditorIssueGuidance(storage)},
        {"formOnly", conflict, std::nullopt, recipeEditorIssueGuidance(conflict)},
        {"both", conflict, storage, recipeEditorIssueGuidance(conflict)},
    };
    for (const auto& row : cases) {
        SavePromptForm form(SavePromptSource(QStringLiteral("text"), std::nullopt, QStringLiteral("label"), false));
        form.setIssue(row.issue);
        form.setBindingsIssue(row.bindingsIssue);
        // The notice and the pending state are set in all rows, to show that an issue does not
        // push them aside.
        form.setNotice(QStringLiteral("Saved unpinned."));
        form.setIsPending(true);
        const auto content = PaletteSaveStripContent::of(form);
        EXPECT_EQ(content.issue, row.shown) << row.name;
        EXPECT_EQ(content.notice, QStringLiteral("Saved unpinned.")) << row.name;
        EXPECT_TRUE(content.pending) << row.name;
    }
    // The table gets its expected text from this same function, so one sentence is checked here
    // word for word.
    EXPECT_EQ(recipeEditorIssueGuidance(storage),
              QStringLiteral("Recipe storage failed. Your template text was kept and can be copied. See the recipe "
                             "storage guidance below."));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
