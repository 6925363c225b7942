/*
 * Checks what the save prompt sheet shows and allows for a given form. Forms are built in memory
 * and arranged with setters, while storage capability and its guidance are passed to read as
 * arguments, so no store is needed. Pending work and an already saved prompt lock the entry
 * fields; the loaded slot bindings decide the picker, the suggestion and the line for a full set.
 * Each reading reflects one moment and has to be repeated after the form changes.
 */
#include "services/workspace/sheets/SavePromptPresentation.h"

#include "models/prompts/SavePromptForm.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

// Dereferences the result without a check, so it may be given only characters that are slots. The
// tests use digits and capital letters.
RecipeSlot slotNamed(char text)
{
    return *RecipeSlot::fromRawValue(QString(QLatin1Char(text)));
}

// Makes one binding per character, so u"12" occupies slots 1 and 2. The ids are random because
// only the slots matter to these tests.
QList<RecipeSlotBinding> boundSlots(QStringView slots)
{
    QList<RecipeSlotBinding> bindings;
    for (const QChar character : slots) {
        bindings.append({Uuid::generate(), slotNamed(character.toLatin1()), Uuid::generate(), Uuid::generate()});
    }
    return bindings;
}

SavePromptSource sourceOf(const QString& text, bool partial)
{
    return SavePromptSource(text, std::nullopt, QStringLiteral("Run output"), partial);
}

// Sets just the name and revision number that the sheet quotes and leaves everything else at its
// default.
RecipeStoreSnapshot snapshotNamed(const QString& name, std::int64_t revision)
{
    RecipeStoreSnapshot snapshot;
    snapshot.recipe.name = name;
    snapshot.revision.revisionNumber = revision;
    return snapshot;
}

TEST(SavePromptPresentationTest, EnablingFollowsPendingStorageAcknowledgementAndTheSavedPrompt)
{
    // The cases fill these fields by position, and several neighbours are bools, so a field moved
    // or inserted here would shift expectations without a compile error.
    struct Case {
        const char* name;
        bool partial;
        std::function<void(SavePromptForm&)> arrange;
        bool canPersist;
        bool saveDisabled;
        bool entryLocked;
        bool pickerEnabled;
        bool showsAssign;
        bool assignEnabled;
        QString saveTitle;
    };
    // The bindings and the loaded flag go together: the case that chooses a slot without this step
    // has its picker and assign button disabled. Slots 1 and 2 are taken, so the 3 chosen in later
    // cases is free.
    const auto loaded = [](SavePromptForm& form) {
        form.setBindings(boundSlots(u"12"));
        form.setBindingsLoaded(true);
    };
    const Case cases[] = {
        {"editing, slots loading", false, [](SavePromptForm&) {}, true, false, false, false, false, false,
         QStringLiteral("Save Prompt")},
        {"a slot chosen", false,
         [&](SavePromptForm& form) {
             loaded(form);
             form.setSelectedSlot(slotNamed('3'));
         },
         true, false, false, true, true, true, QStringLiteral("Save Prompt")},
        {"a slot chosen, pins not loaded", false, [](SavePromptForm& form) { form.setSelectedSlot(slotNamed('3')); },
         true, false, false, false, true, false, QStringLiteral("Save Prompt")},
        {"pending", false,
         [&](SavePromptForm& form) {
             loaded(form);
             form.setSelectedSlot(slotNamed('3'));
             // Pending disables the assign button but does not hide it, as the chosen slot is
             // kept.
             form.setIsPending(true);
         },
         true, true, true, false, true, false, QStringLiteral("Save Prompt")},
        {"storage cannot persist", false, loaded, false, true, false, true, false, false,
         QStringLiteral("Save Prompt")},
        {"partial, not acknowledged", true, loaded, true, true, false, true, false, false,
         QStringLiteral("Save Prompt")},
        {"partial, acknowledged", true, [&](SavePromptForm& form) {
             loaded(form);
             // No slot is chosen here, so the assign button is hidden although its enabled flag is
             // true. The flag does not cover the choice; the two have to be read together.
             form.setAcknowledgesPartial(true);
         },
         true, false, false, true, false, true, QStringLiteral("Save Prompt")},
        {"partial, acknowledged then edited", true,
         [&](SavePromptForm& form) {
             loaded(form);
             form.setAcknowledgesPartial(true);
             // Changing the text withdraws the acknowledgement, so the flags are again those of
             // the case that never gave one. Arranged the other way round, the form could be
             // saved.
             form.setText(QStringLiteral("edited"));
         },
         true, true, false, true, false, false, QStringLiteral("Save Prompt")},
        {"saved, favourite failed", false,
         [&](SavePromptForm& form) {
             loaded(form);
             form.setSelectedSlot(slotNamed('3'));
             // The prompt is already stored, so its fields lock and the assign button goes away
             // even with slot 3 chosen. The save button stays enabled under its retry title.
             form.setSavedSnapshot(snapshotNamed(QStringLiteral("Saved"), 1));
         },
         true, false, true, false, false, true, QStringLiteral("Retry Favorite")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so nothing an earlier arrangement set carries over.
        SavePromptForm form(sourceOf(QStringLiteral("Body"), c.partial));
        c.arrange(form);
        const SavePromptPresentation shown = SavePromptPresentation::read(form, c.canPersist, std::nullopt);
        EXPECT_EQ(shown.saveDisabled, c.saveDisabled);
        EXPECT_EQ(shown.entryLocked, c.entryLocked);
        EXPECT_EQ(shown.bodyEditable, !c.entryLocked);
        EXPECT_EQ(shown.slotPickerEnabled, c.pickerEnabled);
        EXPECT_EQ(shown.showsAssign, c.showsAssign);
        EXPECT_EQ(shown.assignEnabled, c.assignEnabled);
        EXPECT_EQ(shown.saveTitle, c.saveTitle);
    }
}

TEST(SavePromptPresentationTest, SlotChoicesSuggestionAndTheAllOccupiedLine)
{
    SavePromptForm form(sourceOf(QStringLiteral("Body"), false));
    SavePromptPresentation shown = SavePromptPresentation::read(form, true, std::nullopt);
    // One row for making no choice plus 36 slots: ten digits and 26 letters. The size is asserted
    // because rows are read by index below.
    ASSERT_EQ(shown.slotChoices.size(), 37);
    EXPECT_EQ(shown.slotChoices.first(), QStringLiteral("Choose a slot (optional)"));
    EXPECT_EQ(shown.slotChoices[1], QStringLiteral("1 \u00B7 unused"));
    // Zero follows 9, so the row of a digit from 1 to 9 equals the digit and 0 is in row 10.
    EXPECT_EQ(shown.slotChoices[10], QStringLiteral("0 \u00B7 unused"));
    EXPECT_EQ(shown.slotChoices.last(), QStringLiteral("Z \u00B7 unused"));
    EXPECT_FALSE(shown.suggestion);
    EXPECT_FALSE(shown.showsAllOccupied) << "while the pins load, neither line";

    form.setBindings(boundSlots(u"123456"));
    form.setBindingsLoaded(true);
    form.setSelectedSlot(slotNamed('0'));
    shown = SavePromptPresentation::read(form, true, std::nullopt);
    EXPECT_EQ(shown.slotChoices[6], QStringLiteral("6 \u00B7 occupied"));
    EXPECT_EQ(shown.slotChoices[7], QStringLiteral("7 \u00B7 unused"));
    // The first free slot in row order, after 1 to 6 are taken. The 0 already chosen does not
    // affect it.
    EXPECT_EQ(shown.suggestion, slotNamed('7'));
    EXPECT_EQ(shown.suggestionTitle, QStringLiteral("Use suggested unused slot 7"));
    EXPECT_EQ(shown.selectedSlotRow, 10);
    EXPECT_EQ(shown.assignTitle, QStringLiteral("Save and Assign 0"));

    // The loaded flag is still set from before, so only the bindings change: now all 36 slots are
    // taken.
    form.setBindings(boundSlots(u"1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    shown = SavePromptPresentation::read(form, true, std::nullopt);
    EXPECT_FALSE(shown.suggestion);
    EXPECT_TRUE(shown.showsAllOccupied);
    // A full set of slots does not stop a plain save, which needs no slot.
    EXPECT_FALSE(shown.saveDisabled);
}

TEST(SavePromptPresentationTest, MessagesCounterAndTheReplacementQuestion)
{
    // One character but two UTF-8 bytes, which tells a byte count from a character count.
    SavePromptForm form(sourceOf(QStringLiteral("\u00E9"), false));
    EXPECT_EQ(SavePromptPresentation::byteCounter(form.text()), QStringLiteral("2 / 262144 UTF-8 bytes"));

    SavePromptPresentation shown = SavePromptPresentation::read(form, false, std::nullopt);
    EXPECT_EQ(shown.storageGuidance, QStringLiteral("Persistent storage is unavailable. Your draft has not been saved."));
    shown = SavePromptPresentation::read(form, false, QStringLiteral("Reset the library in Settings."));
    EXPECT_EQ(shown.storageGuidance, QStringLiteral("Reset the library in Settings."));
    // Guidance is ignored when storage can persist, even if the caller supplies some.
    EXPECT_FALSE(SavePromptPresentation::read(form, true, QStringLiteral("unused")).storageGuidance);

    const RecipeStoreIssue refused = RecipeStoreIssue::slotConflict();
    // The same issue is placed in both spots to show the difference: the form's line is the bare
    // guidance, while the slots line wraps it in what failed and what can still be done.
    form.setIssue(refused);
    form.setBindingsIssue(refused);
    shown = SavePromptPresentation::read(form, true, std::nullopt);
    EXPECT_EQ(shown.issue, recipeEditorIssueGuidance(refused));
    EXPECT_EQ(shown.bindingsIssue, QStringLiteral("Slot assignments unavailable. ") +
                                       recipeEditorIssueGuidance(refused) +
                                       QStringLiteral(" Refresh Slots to try again. Saving without a slot does not "
                                                      "require slot selection."));

    const RecipeSlotBinding occupant = boundSlots(u"3").first();
    const Uuid question = Uuid::generate();
    // The snapshot passed last belongs to the prompt now in the slot, so the question quotes its
    // name and revision 4, not the text being saved.
    form.setAssignmentConfirmation(SavePromptForm::AssignmentConfirmation{
        question, slotNamed('3'), occupant, snapshotNamed(QStringLiteral("Deploy notes"), 4)});
    shown = SavePromptPresentation::read(form, true, std::nullopt);
    ASSERT_TRUE(shown.alert);
    // The alert carries the id of the question it was made from.
    EXPECT_EQ(shown.alert->confirmationID, question);
    EXPECT_EQ(shown.alert->title, QStringLiteral("Replace slot 3?"));
    EXPECT_EQ(shown.alert->message,
              QStringLiteral("Replace \u201CDeploy notes\u201D revision 4 with this newly saved prompt?"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
