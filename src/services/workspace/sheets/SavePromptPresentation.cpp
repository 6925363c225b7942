/*
 * Turns a save-prompt form and the store's ability to persist into plain values for a sheet:
 * flags, texts, slot rows and an optional question. The reading starts from the defaults and fills
 * them in order, because later flags build on earlier ones, such as the entry lock on pending and
 * the assign button on the disabled flag. The form is only read, so the result describes it at the
 * moment of the call.
 */
#include "services/workspace/sheets/SavePromptPresentation.h"

#include "foundation/Text.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <algorithm>

namespace scrivlet {

QString SavePromptPresentation::byteCounter(QStringView text)
{
    // The count is in encoded bytes, not characters: a lone "é" shows as "2 / 262144 UTF-8 bytes".
    return QStringLiteral("%1 / %2 UTF-8 bytes").arg(text::utf8ByteCount(text)).arg(kBodyLimitBytes);
}

SavePromptPresentation SavePromptPresentation::read(const SavePromptForm& form, bool canPersist,
                                                    const std::optional<QString>& recoveryGuidance)
{
    SavePromptPresentation shown;
    const bool saved = form.savedSnapshot().has_value();
    shown.pending = form.isPending();
    // A form that is saved already does not disable the button, since the same button then retries
    // the favourite.
    shown.saveDisabled = form.isPending() || !canPersist ||
                         (form.source().requiresAcknowledgement() && !form.acknowledgesPartial());
    shown.entryLocked = form.isPending() || saved;
    shown.bodyEditable = !shown.entryLocked;
    shown.slotPickerEnabled = form.bindingsLoaded() && !shown.entryLocked;

    shown.slotChoices << QStringLiteral("Choose a slot (optional)");
    const QList<RecipeSlotBinding>& bindings = form.bindings();
    const QList<RecipeSlot>& ordered = SavePromptSlots::ordered();
    for (qsizetype index = 0; index < ordered.size(); ++index) {
        const RecipeSlot slot = ordered[index];
        const bool occupied = std::any_of(bindings.cbegin(), bindings.cend(),
                                          [&](const RecipeSlotBinding& binding) { return binding.slot == slot; });
        shown.slotChoices << slot.rawValue() + (occupied ? QStringLiteral(" \u00B7 occupied")
                                                         : QStringLiteral(" \u00B7 unused"));
        // Row 0 is the placeholder, so the slot at index 2 is row 3; with no selected slot nothing
        // matches and the row stays 0.
        if (form.selectedSlot() == slot) {
            shown.selectedSlotRow = static_cast<int>(index) + 1;
        }
    }

    if (form.bindingsIssue()) {
        shown.bindingsIssue = QStringLiteral("Slot assignments unavailable. ") +
                              recipeEditorIssueGuidance(*form.bindingsIssue()) +
                              QStringLiteral(" Refresh Slots to try again. Saving without a slot does not require "
                                             "slot selection.");
    }
    shown.suggestion = form.suggestedSlot();
    if (shown.suggestion) {
        shown.suggestionTitle = QStringLiteral("Use suggested unused slot ") + shown.suggestion->rawValue();
    } else {
        // A missing suggestion means full slots only once the bindings are loaded; before that it
        // says nothing.
        shown.showsAllOccupied = form.bindingsLoaded();
    }
    if (form.issue()) {
        shown.issue = recipeEditorIssueGuidance(*form.issue());
    }
    if (!canPersist) {
        shown.storageGuidance =
            recoveryGuidance.value_or(QStringLiteral("Persistent storage is unavailable. Your draft has not been saved."));
    }

    shown.showsAssign = form.selectedSlot().has_value() && !saved;
    // Assigning needs the loaded bindings as well, because requestSavePromptAssignment refuses
    // without them.
    shown.assignEnabled = !shown.saveDisabled && form.bindingsLoaded();
    if (form.selectedSlot()) {
        shown.assignTitle = QStringLiteral("Save and Assign ") + form.selectedSlot()->rawValue();
    }
    shown.saveTitle = saved ? QStringLiteral("Retry Favorite") : QStringLiteral("Save Prompt");

    // The confirmation's id travels with the question, so that confirmSavePromptAssignment can
    // match the answer to it.
    if (const auto& confirmation = form.assignmentConfirmation()) {
        shown.alert = Alert{
            confirmation->id,
            QStringLiteral("Replace slot ") + confirmation->slot.rawValue() + QLatin1Char('?'),
            QStringLiteral("Replace \u201C") + confirmation->snapshot.recipe.name + QStringLiteral("\u201D revision ") +
                QString::number(confirmation->snapshot.revision.revisionNumber) +
                QStringLiteral(" with this newly saved prompt?"),
        };
    }
    return shown;
}

} // namespace scrivlet
