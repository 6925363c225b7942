// What the Recipes screen shows and allows, read from a Workspace over a real
// recipe store: the storage lines, the list column with its paging, the
// delete and slot questions, and the detail pane's texts and gates.
#include "services/workspace/recipes/RecipesScreenPresentation.h"

#include "foundation/DateText.h"
#include "models/prompts/SavePromptForm.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "services/workspace/sheets/SavePromptState.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Shown = RecipesScreenPresentation;
using Detail = RecipesScreenPresentation::Detail;
using ListKind = RecipeLibraryState::Status::Kind;
using Health = StorageHealth;

// The name must be a valid slot name, because the parsed result is dereferenced without a check.
RecipeSlot slotNamed(const char* name)
{
    return *RecipeSlot::fromRawValue(QString::fromLatin1(name));
}

// The presentation functions take the Workspace and return plain values, so a test changes the
// state or the store and then asks for a new value; one taken earlier does not follow the change.
class RecipesScreenPresentationTest : public test::WorkspaceRecipeStoreTest {
protected:
    // The Workspace over the file as the test wrote it.
    void reopen()
    {
        // The Workspace goes first because it was built over the store. The old store then
        // finishes its work before a new one replaces it.
        state.reset();
        settle(*store);
        store = open();
        state = build();
    }

    RecipeLibraryState& library() { return state->recipes().recipeLibrary(); }

    // Selects and waits, so the revision list, the latest revision and the bindings have been
    // answered on return. A test of the loading stage has to select without this helper.
    void select(const Uuid& recipeID)
    {
        state->recipes().selectRecipeLibraryRecipe(recipeID);
        settle(*store);
    }

    // Pins through the store and not through the library. A test that pins after the library has
    // read its bindings calls reloadBindings before it reads the detail again.
    void pin(RecipeSlot slot, const RecipeStoreSnapshot& snapshot)
    {
        test::Reply<RecipeSlotBinding> reply;
        ASSERT_TRUE(store->assignRecipeSlot(slot, snapshot.recipe.id, snapshot.revision.id, std::nullopt,
                                            reply.callback()));
        settle(*store);
        ASSERT_TRUE(reply.succeeded());
    }

    Detail detail(const std::optional<RecipeSlot>& picked = std::nullopt)
    {
        std::optional<Detail> shown = Shown::detail(*state, picked);
        EXPECT_TRUE(shown.has_value());
        // Without a detail, the failure is recorded and a default one is returned, so the caller's
        // checks go on instead of reading an empty optional. ASSERT can't be used in a function
        // that returns a value.
        return shown.value_or(Detail{});
    }
};

// The mode decides the headline before the state does: both memory-only rows share one headline,
// although one of them has failed. The warning follows the failure, so memory only by itself is no
// warning.
TEST_F(RecipesScreenPresentationTest, TheStorageLinesFollowTheStoresHealthMemoryOnlyFirst)
{
    // The failed rows share this issue; its operation and reason do not appear in the expected
    // headlines.
    const StorageIssue failure{StorageIssue::Operation::Write, StorageIssue::Reason::WriteFailed};
    const QString guidance = QStringLiteral("Recipe storage is unavailable.");
    const struct {
        const char* name;
        Health health;
        std::optional<QString> guidance;
        QString headline;
        bool warning;
    } cases[] = {
        {"saved", Health(Health::Mode::Persistent, Health::State::saved()), std::nullopt,
         QStringLiteral("Persistent local recipe storage"), false},
        {"saving", Health(Health::Mode::Persistent, Health::State::saving()), std::nullopt,
         QStringLiteral("Persistent recipe storage \u00B7 Saving\u2026"), false},
        {"failed", Health(Health::Mode::Persistent, Health::State::failed(failure)), guidance,
         QStringLiteral("Persistent recipe storage failed \u00B7 Showing committed data kept in this session"), true},
        {"memory only and failed", Health(Health::Mode::MemoryOnly, Health::State::failed(failure)), guidance,
         QStringLiteral("Memory only \u00B7 Recipe storage unavailable"), true},
        {"memory only", Health(Health::Mode::MemoryOnly, Health::State::saved()), std::nullopt,
         QStringLiteral("Memory only \u00B7 Recipe storage unavailable"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown::StorageStatus status = Shown::storageStatus(c.health, c.guidance);
        EXPECT_EQ(status.headline, c.headline);
        EXPECT_EQ(status.warning, c.warning);
        // The guidance is passed through unchanged, and is absent where the caller had none.
        EXPECT_EQ(status.guidance, c.guidance);
    }
}

// Goes from an empty library to a full page, a last page, a single match and no match, using one
// store from the seeding onwards.
TEST_F(RecipesScreenPresentationTest, TheListColumnPagesAndTellsNoMatchesFromAnEmptyLibrary)
{
    // The new Workspace has an empty store, and the message for that explains how to make a first
    // prompt.
    Shown::ListColumn column = Shown::listColumn(*state);
    EXPECT_EQ(column.kind, ListKind::Empty);
    EXPECT_EQ(column.message, QStringLiteral("No saved prompts or recipes yet. Create a New Prompt, save the "
                                             "clipboard, or save an app result."));

    // One more than a page holds: page 1 takes 50 rows and page 2 the one that is left.
    seed(51);
    // The Workspace and its store are opened again so that they read the seeded recipes.
    reopen();
    settle(*store);
    column = Shown::listColumn(*state);
    ASSERT_EQ(column.kind, ListKind::Results);
    EXPECT_EQ(column.rows.size(), RecipeStore::kPageSize);
    EXPECT_EQ(column.pageText, QStringLiteral("Page 1 \u00B7 51 matches"));
    // On page 1 there is nothing to go back to, so only the way forward is open; on page 2, the
    // last, it is the other way round.
    EXPECT_FALSE(column.firstEnabled);
    EXPECT_TRUE(column.nextEnabled);

    store->nextPage();
    settle(*store);
    column = Shown::listColumn(*state);
    EXPECT_EQ(column.rows.size(), 1);
    // The count is of all matches and not of the rows on this page, so it stays at 51.
    EXPECT_EQ(column.pageText, QStringLiteral("Page 2 \u00B7 51 matches"));
    EXPECT_TRUE(column.firstEnabled);
    EXPECT_FALSE(column.nextEnabled);

    // One match still reads "matches".
    ASSERT_FALSE(store->search(QStringLiteral("Recipe 51"), false));
    settle(*store);
    column = Shown::listColumn(*state);
    EXPECT_EQ(column.pageText, QStringLiteral("Page 1 \u00B7 1 matches"));
    EXPECT_FALSE(column.firstEnabled);

    // The same name limited to favorites. Recipe 51 exists but is not a favorite, so the library
    // is not empty, and the message speaks of the search and the filter.
    ASSERT_FALSE(store->search(QStringLiteral("Recipe 51"), true));
    settle(*store);
    column = Shown::listColumn(*state);
    EXPECT_EQ(column.kind, ListKind::NoMatches);
    EXPECT_EQ(column.message, QStringLiteral("No recipe names match this search and filter."));
    EXPECT_TRUE(column.rows.isEmpty());
}

// A refused search must not replace the last accepted one, so the user's query and filter are
// still there once the problem is shown.
TEST_F(RecipesScreenPresentationTest, AQueryOverTheLimitsShowsTheLibraryUnavailableLineAndKeepsTheSearch)
{
    saved(QStringLiteral("Notes"), QStringLiteral("Hi {{who}}"));
    // The accepted search has both a query and the favorites filter, so that keeping either one
    // alone would be noticed.
    ASSERT_FALSE(store->search(QStringLiteral("Not"), true));
    settle(*store);
    // The refusal is returned at once, with no load started, so the column is read without a
    // settle.
    const std::optional<RecipeStoreIssue> refused = store->search(QString(200, QLatin1Char('x')), false);
    ASSERT_TRUE(refused);
    const Shown::ListColumn column = Shown::listColumn(*state);
    EXPECT_EQ(column.kind, ListKind::Failed);
    EXPECT_EQ(column.message,
              QStringLiteral("Recipe library unavailable. ") + recipeLibraryIssueGuidance(*refused));
    EXPECT_EQ(store->query(), QStringLiteral("Not"));
    EXPECT_TRUE(store->favoritesOnly());
}

TEST_F(RecipesScreenPresentationTest, ARowNamesItsRecipeDateAndIdentifier)
{
    // A fixed ID makes the texts predictable: its first eight digits in capitals, 1B4E28BA, form
    // the short identifier.
    const Recipe recipe = *Recipe::create(*Uuid::parse(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427")),
                                          u"Release notes", true, test::kWorkspaceNow, test::kWorkspaceNow);
    const Shown::ListRow row = Shown::listRow(recipe);
    EXPECT_EQ(row.name, QStringLiteral("Release notes"));
    EXPECT_TRUE(row.isFavorite);
    // The visible line has the short date and the short ID, while the accessibility label below
    // spells out the numeric date and the whole ID.
    EXPECT_EQ(row.detail(), Shown::createdShort(recipe.createdAt) + QStringLiteral(" \u00B7 1B4E28BA"));
    EXPECT_EQ(row.accessibilityLabel, QStringLiteral("Release notes, favorite, created ")
                                          + dateText::numeric(recipe.createdAt)
                                          + QStringLiteral(", ID 1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    // Differs in the favorite flag alone, so the missing word can only come from that.
    Recipe plain = recipe;
    plain.isFavorite = false;
    EXPECT_FALSE(Shown::listRow(plain).accessibilityLabel.contains(QStringLiteral("favorite")));
}

// Builds the confirmations by hand, without a store, since the alerts depend only on the values
// they are given.
TEST_F(RecipesScreenPresentationTest, TheQuestionsSayWhatGoesAndWhatStays)
{
    const Recipe notes = *Recipe::create(Uuid::generate(), u"Notes", false, test::kWorkspaceNow, test::kWorkspaceNow);
    const Recipe other = *Recipe::create(Uuid::generate(), u"Other", false, test::kWorkspaceNow, test::kWorkspaceNow);
    // Only the ID, the recipe and the number are set, as the alert texts need no more of a
    // revision.
    RecipeRevision third;
    third.id = Uuid::generate();
    third.recipeID = notes.id;
    third.revisionNumber = 3;
    // A copy of the third revision that stays in the same recipe, so pinning it instead counts as
    // an update.
    RecipeRevision fifth = third;
    fifth.id = Uuid::generate();
    fifth.revisionNumber = 5;
    RecipeRevision second = third;
    second.id = Uuid::generate();
    // Moves this revision to the other recipe, which makes pinning it a replacement.
    second.recipeID = other.id;
    second.revisionNumber = 2;
    // Both bindings pin revision 3 of "Notes". One slot is a digit and one a letter, so the joined
    // list "7, A" covers both forms.
    const RecipeSlotBinding seven{Uuid::generate(), slotNamed("7"), notes.id, third.id};
    const RecipeSlotBinding letter{Uuid::generate(), slotNamed("A"), notes.id, third.id};

    using Binding = RecipeLibraryState::BindingConfirmation;
    // Numbers go into the texts as they are, so a single revision still reads "all 1 revisions".
    // Without pins the sentence on assigned slots changes to "No slots are assigned".
    const struct {
        const char* name;
        Shown::Alert alert;
        QString title;
        QString message;
        QString action;
    } cases[] = {
        {"delete without pins", Shown::deleteAlert({Uuid::generate(), notes, 1, {}}),
         QStringLiteral("Delete \u201CNotes\u201D?"),
         QStringLiteral("Remove this entry and all 1 revisions? No slots are assigned. Copied workspace sessions, "
                        "history and backups remain. This cannot be undone."),
         QStringLiteral("Delete Entry")},
        {"delete with pins", Shown::deleteAlert({Uuid::generate(), notes, 3, {seven, letter}}),
         QStringLiteral("Delete \u201CNotes\u201D?"),
         QStringLiteral("Remove this entry and all 3 revisions? Assigned slots 7, A will also be removed. Copied "
                        "workspace sessions, history and backups remain. This cannot be undone."),
         QStringLiteral("Delete Entry")},
        {"unassign",
         Shown::bindingAlert({Uuid::generate(), Binding::Action::Unassign, seven, {notes, third}, std::nullopt}),
         QStringLiteral("Unassign Slot 7?"),
         QStringLiteral("Remove the slot assignment for \u201CNotes\u201D revision 3? The saved prompt and all its "
                        "revisions remain."),
         QStringLiteral("Unassign Slot")},
        {"update",
         Shown::bindingAlert({Uuid::generate(), Binding::Action::Update, seven, {notes, third},
                              RecipeStoreSnapshot{notes, fifth}}),
         QStringLiteral("Update Slot 7?"),
         QStringLiteral("Slot 7 currently pins \u201CNotes\u201D revision 3. Pin \u201CNotes\u201D revision 5 instead?"),
         QStringLiteral("Update Slot")},
        {"replace",
         Shown::bindingAlert({Uuid::generate(), Binding::Action::Replace, seven, {notes, third},
                              RecipeStoreSnapshot{other, second}}),
         QStringLiteral("Replace Slot 7?"),
         QStringLiteral("Slot 7 currently pins \u201CNotes\u201D revision 3. Pin \u201COther\u201D revision 2 instead?"),
         QStringLiteral("Replace Slot")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.alert.title, c.title);
        EXPECT_EQ(c.alert.message, c.message);
        EXPECT_EQ(c.alert.actionTitle, c.action);
    }
}

TEST_F(RecipesScreenPresentationTest, TheEffectiveSlotIsThePickThenTheSuggestionThenOne)
{
    // The first row has both a pick and a suggestion, to show that the pick wins; the last has
    // neither, which is what happens when no free slot is left.
    const struct {
        const char* name;
        std::optional<RecipeSlot> picked;
        std::optional<RecipeSlot> suggested;
        RecipeSlot expected;
    } cases[] = {
        {"picked", slotNamed("B"), slotNamed("3"), slotNamed("B")},
        {"suggested", std::nullopt, slotNamed("3"), slotNamed("3")},
        {"every slot bound", std::nullopt, std::nullopt, slotNamed("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown::effectiveSlot(c.picked, c.suggested), c.expected);
    }
}

// Reads the detail at three stages: nothing selected, selected but still loading, and fully
// loaded.
TEST_F(RecipesScreenPresentationTest, NothingIsDetailedUntilARecipeTheStoreListsIsSelected)
{
    // Calls the function directly, because the detail helper treats a missing detail as a failure.
    EXPECT_FALSE(Shown::detail(*state, std::nullopt));
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("Hi"), RecipeContentKind::LiteralPrompt);
    // Selected without the select helper, which would settle and skip the loading stage checked
    // next.
    state->recipes().selectRecipeLibraryRecipe(notes.recipe.id);
    // Loading: the revisions' indicator, no preview yet, the template actions disabled.
    Detail shown = detail();
    EXPECT_EQ(shown.revisions, Detail::Part::Loading);
    EXPECT_EQ(shown.preview, Detail::Preview::Nothing);
    // The kind of prompt is known only from its loaded revision, so even this literal prompt has
    // no literal actions yet.
    EXPECT_FALSE(shown.literalActions);
    EXPECT_FALSE(shown.actionsEnabled);
    EXPECT_FALSE(shown.showsSlots);
    EXPECT_FALSE(shown.reloadEnabled);  // the store reads the list now
    EXPECT_FALSE(shown.deleteEnabled);

    settle(*store);
    // The detail is a value taken at one moment, so it has to be built again after the settle.
    shown = detail();
    EXPECT_EQ(shown.creationLine, QStringLiteral("Created ") + dateText::numeric(notes.recipe.createdAt)
                                      + QStringLiteral(" \u00B7 ID ") + notes.recipe.id.upperText());
    EXPECT_EQ(shown.favoriteTitle, QStringLiteral("Favorite"));
    EXPECT_TRUE(shown.renameEnabled);
    EXPECT_TRUE(shown.reloadEnabled);
    EXPECT_EQ(shown.revisions, Detail::Part::Loaded);
    EXPECT_EQ(shown.pickerLabel, QStringLiteral("Revision (1 total)"));
    // The size is asserted first, because first() on an empty list is not allowed.
    ASSERT_EQ(shown.revisionTitles.size(), 1);
    EXPECT_TRUE(shown.revisionTitles.first().startsWith(QStringLiteral("Revision 1 \u00B7 Literal Prompt \u00B7 ")));
    // Rows count from 0, so the only revision is row 0.
    EXPECT_EQ(shown.selectedRevisionRow, 0);
    EXPECT_EQ(shown.preview, Detail::Preview::Shown);
    EXPECT_EQ(shown.previewHeader,
              QStringLiteral("Literal Prompt \u00B7 Exact saved text \u00B7 Immutable revision 1 \u00B7 ")
                  + dateText::numeric(notes.revision.createdAt));
    EXPECT_TRUE(shown.literalActions);
    EXPECT_TRUE(shown.actionsEnabled);
    // Deleting was closed during the load and opens together with the other actions.
    EXPECT_TRUE(shown.deleteEnabled);
    EXPECT_TRUE(shown.showsSlots);
}

TEST_F(RecipesScreenPresentationTest, TemplateActionsWaitForTheOpenFillOrEditorForm)
{
    const RecipeStoreSnapshot greeting = saved(QStringLiteral("Greeting"), QStringLiteral("Hi {{who}}"));
    select(greeting.recipe.id);
    Detail shown = detail();
    // A template has to be filled before it can be opened, so it gets neither the literal actions
    // nor the slot section that a literal prompt has.
    EXPECT_FALSE(shown.literalActions);
    EXPECT_FALSE(shown.showsSlots);
    EXPECT_TRUE(shown.actionsEnabled);
    EXPECT_TRUE(shown.previewHeader.startsWith(QStringLiteral("Slot Template \u00B7 Fill before opening \u00B7 Immutable revision 1 \u00B7 ")));

    ASSERT_TRUE(state->recipes().openSelectedRecipeFill());
    // An open form disables the template actions, so a second fill or editor can't be started over
    // it.
    EXPECT_FALSE(detail().actionsEnabled);
    // A form is canceled by its own ID, read from the sheet while it is still open. It has to be
    // closed before the editor is opened, so that each form is tested alone.
    state->recipeSheets().cancelRecipeFill(state->recipeSheets().recipeFill()->id());
    ASSERT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
    EXPECT_FALSE(detail().actionsEnabled);
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());
    // Closing the last form enables the actions again without loading the selection anew.
    EXPECT_TRUE(detail().actionsEnabled);
}

TEST_F(RecipesScreenPresentationTest, TheSlotRowSuggestsTheFirstFreeSlotAndAsksBeforeReplacing)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("Hi"), RecipeContentKind::LiteralPrompt);
    // Every slot but 7 pins the revision.
    for (const RecipeSlot& slot : SavePromptSlots::ordered()) {
        if (slot != slotNamed("7")) {
            pin(slot, notes);
        }
    }
    // Selected after the pinning, so the bindings read with the selection include every pin made
    // above.
    select(notes.recipe.id);
    Detail shown = detail();
    ASSERT_EQ(shown.slots, Detail::Part::Loaded);
    EXPECT_EQ(shown.suggestion, slotNamed("7"));
    EXPECT_EQ(shown.suggestionTitle, QStringLiteral("Use Suggested Slot 7"));
    EXPECT_EQ(shown.suggestionNote, QStringLiteral("The first unused slot is a suggestion. Assign only when you choose."));
    EXPECT_EQ(shown.effectiveSlot, slotNamed("7"));
    // Rows count from 0 and the digits come first, so slot 7 is row 6.
    EXPECT_EQ(shown.effectiveSlotRow, 6);
    EXPECT_EQ(shown.assignTitle, QStringLiteral("Assign This Revision"));
    EXPECT_EQ(shown.slotTitles.at(6), QStringLiteral("Slot 7 \u00B7 Unused"));
    EXPECT_EQ(shown.slotTitles.at(0), QStringLiteral("Slot 1 \u00B7 Notes \u00B7 Revision 1"));
    // Every slot but one is pinned, so the 35 rows here mean 36 slots in all.
    ASSERT_EQ(shown.pinned.size(), 35);
    // Every pin is of the selected revision: nothing to update, each may be released.
    EXPECT_TRUE(std::ranges::none_of(shown.pinned, &Shown::PinnedRow::showsUpdate));
    EXPECT_TRUE(std::ranges::all_of(shown.pinned, &Shown::PinnedRow::unassignEnabled));

    // A picked bound slot is asked about first.
    shown = detail(slotNamed("B"));
    EXPECT_EQ(shown.effectiveSlot, slotNamed("B"));
    // The ellipsis marks a title whose action asks first; for the free slot above there was none.
    EXPECT_EQ(shown.assignTitle, QStringLiteral("Assign This Revision\u2026"));

    // Fills the last free slot. The library has already read its bindings, so it is told to read
    // them again.
    pin(slotNamed("7"), notes);
    library().reloadBindings();
    settle(*store);
    shown = detail();
    EXPECT_FALSE(shown.suggestion);
    EXPECT_EQ(shown.suggestionNote, QStringLiteral("All slots are assigned. Choose one to confirm a replacement."));
    // With no pick and no suggestion the choice falls back to slot 1, which is bound, so assigning
    // asks first.
    EXPECT_EQ(shown.effectiveSlot, slotNamed("1"));
    EXPECT_EQ(shown.assignTitle, QStringLiteral("Assign This Revision\u2026"));
}

TEST_F(RecipesScreenPresentationTest, APinOfAnotherRevisionOffersTheUpdateAndIssuesCarryTheirTitles)
{
    const RecipeStoreSnapshot notes = saved(QStringLiteral("Notes"), QStringLiteral("one"), RecipeContentKind::LiteralPrompt);
    // Pins revision 1 before a second one exists, so the pin falls behind once the new revision is
    // appended.
    pin(slotNamed("3"), notes);
    test::Reply<RecipeAppendResult> appended;
    ASSERT_TRUE(store->appendRecipeRevision(notes.recipe.id, notes.revision.id, QStringLiteral("two"), 1,
                                            RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt,
                                            test::kWorkspaceNow, appended.callback()));
    settle(*store);
    // The selection loads the latest revision, which is now the second, while slot 3 still pins
    // the first.
    select(notes.recipe.id);
    Detail shown = detail();
    ASSERT_EQ(shown.pinned.size(), 1);
    // The opposite of the test above, where each pin was of the selected revision and no update
    // was shown.
    EXPECT_TRUE(shown.pinned.first().showsUpdate);
    EXPECT_TRUE(shown.pinned.first().updateEnabled);

    library().setNameDraft(QStringLiteral("   "));
    // A name of spaces is accepted as a request, so this returns true; the refusal comes with the
    // answer, after the settle.
    ASSERT_TRUE(library().renameSelected());
    settle(*store);
    // Asserted because the expected text below dereferences the issue.
    ASSERT_TRUE(library().metadataIssue());
    EXPECT_EQ(detail().metadataIssue,
              QStringLiteral("Recipe action failed. ") + recipeLibraryIssueGuidance(*library().metadataIssue()));
}

// The offer exists only while a closed form's save has no answer: absent before, shown during the
// save and gone when it succeeds.
TEST_F(RecipesScreenPresentationTest, TheHeaderOffersTheRecoveryOfASaveDraftWhileOneWaits)
{
    Shown::Header header = Shown::header(*state);
    EXPECT_FALSE(header.showsResumeLocalCopy);
    EXPECT_FALSE(header.showsRecoverSaveDraft);
    EXPECT_TRUE(header.frequent.isEmpty());

    ASSERT_TRUE(state->savePrompt().openNewSavedPrompt());
    // The shared pointer keeps the form alive in the test after the Workspace has closed it.
    const std::shared_ptr<SavePromptForm> form = state->savePrompt().savePromptForm();
    form->setName(QStringLiteral("Kept"));
    form->setText(QStringLiteral("Body"));
    // Starts the save and does not settle, so that the cancel below meets it in flight.
    ASSERT_TRUE(state->savePrompt().savePrompt(form->id(), std::nullopt, std::nullopt));
    // Closed while its save is in flight: kept for recovery.
    state->savePrompt().cancelSavePrompt(form->id());
    EXPECT_TRUE(Shown::header(*state).showsRecoverSaveDraft);
    settle(*store);
    // The prompt was stored after all, so there is nothing left to recover.
    EXPECT_FALSE(Shown::header(*state).showsRecoverSaveDraft);
}

// Read from a data folder that cannot be written, the library can make no
// saved prompt, so neither the header nor an empty list offers one.
TEST_F(RecipesScreenPresentationTest, TheHeaderOffersNoNewPromptWhereNothingCanBeSaved)
{
    // A writable store is checked first, so the missing offer further down can be put down to the
    // folder alone.
    EXPECT_TRUE(Shown::header(*state).offersNewPrompts);
    EXPECT_TRUE(Shown::listColumn(*state).message.contains(QStringLiteral("Create a New Prompt")));

    // The Workspace is closed and its store settled before that store is replaced by the one that
    // can't save.
    state.reset();
    settle(*store);
    const QString file = path();
    // The file is copied into memory, so it can be read but changes would not reach the folder.
    // The path is captured by value, as the function may run after this statement.
    store = openWith([file] { return SQLiteDatabase::openCopyInMemory(file); });
    state = build();
    // Confirms that the store knows its folder is read-only; otherwise the checks below would test
    // an ordinary store.
    ASSERT_TRUE(store->readOnlyFolder().has_value());
    // Read before the settle, so the header does not depend on the list having been loaded.
    EXPECT_FALSE(Shown::header(*state).offersNewPrompts);
    settle(*store);
    // The empty list gets its own message here, because the usual one would tell the user to
    // create a prompt.
    EXPECT_EQ(Shown::listColumn(*state).message,
              QStringLiteral("No saved prompts or recipes were read from the data folder."));
}

} // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
