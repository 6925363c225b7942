/*
 * Derives the save strip's display values from a save form and holds the fixed messages it can
 * show. of() reads the form once without changing it, and messageText() later turns the chosen
 * message into its text. A pending acknowledgement takes precedence: it removes both save buttons
 * and replaces the slot message.
 */
#include "services/palette/PaletteSaveStripContent.h"

#include "foundation/Text.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

namespace scrivlet {

const QString& PaletteSaveStripContent::acknowledgementMessage()
{
    static const QString text = QStringLiteral(
        "This output is incomplete or truncated. Use More Options to review and acknowledge the exact capture.");
    return text;
}

const QString& PaletteSaveStripContent::slotsOccupiedMessage()
{
    static const QString text =
        QStringLiteral("All slots are occupied. Save remains available without assigning a slot.");
    return text;
}

QString PaletteSaveStripContent::messageText() const
{
    switch (message) {
    case Message::AcknowledgementRequired:
        return acknowledgementMessage();
    case Message::SlotsOccupied:
        return slotsOccupiedMessage();
    case Message::None:
        break;
    }
    return {};
}

PaletteSaveStripContent PaletteSaveStripContent::of(const SavePromptForm& form)
{
    PaletteSaveStripContent content;
    const SavePromptSource& source = form.source();
    // The size is in UTF-8 bytes, not characters, so "é" as one code point counts as 2.
    content.sizeLine = QStringLiteral("literal \u00B7 ") + QString::number(text::utf8ByteCount(source.text())) +
                       QStringLiteral(" bytes");
    const bool acknowledging = source.requiresAcknowledgement();
    content.showsSave = !acknowledging;
    // Until the bindings load, a selected slot gives no assign button.
    if (!acknowledging && form.selectedSlot() && form.bindingsLoaded()) {
        content.assignTitle = QStringLiteral("Save & Assign ") + form.selectedSlot()->rawValue();
    }
    // Only one message fits. Missing slots are reported only after the bindings load, since before
    // that an unselected slot does not show that all are taken.
    if (acknowledging) {
        content.message = Message::AcknowledgementRequired;
    } else if (form.bindingsLoaded() && !form.selectedSlot()) {
        content.message = Message::SlotsOccupied;
    }
    // The form's own issue hides a bindings issue when both are present.
    if (const auto& issue = form.issue() ? form.issue() : form.bindingsIssue()) {
        content.issue = recipeEditorIssueGuidance(*issue);
    }
    content.notice = form.notice();
    content.pending = form.isPending();
    content.returnAssigns = form.selectedSlot().has_value();
    return content;
}

} // namespace scrivlet
