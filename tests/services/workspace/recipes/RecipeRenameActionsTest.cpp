// Every action on a saved prompt chosen on the Recipes screen names it as it
// is called now, when it was renamed after its revision was shown.
#include "services/workspace/WorkspaceState.h"

#include "services/editing/LocalPromptEditorController.h"
#include "services/editing/LocalPromptEditorSession.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/recipes/RecipeLibraryState.h"
#include "services/workspace/recipes/RecipesState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeEditorForm.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "stores/LocalPromptDraftStore.h"

#include <gtest/gtest.h>

#include <functional>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {


// Works on a whole Workspace rather than the library alone, because the actions end in different
// parts of it: the local editor, the session, the sheets and the slot bindings.
class RecipeRenameActionsTest : public test::WorkspaceRecipeStoreTest {
protected:
    // Looked up through state on each call. The test rebuilds the Workspace for every case, so a
    // reference kept from one case would dangle in the next.
    RecipeLibraryState& library() const { return state->recipes().recipeLibrary(); }

    // Shows the saved prompt's latest revision on the Recipes screen, then
    // renames it in the detail pane's field.
    void showThenRename(const RecipeStoreSnapshot& saved, const QString& name, const std::function<void()>& before)
    {
        // The helper returns void because the ASSERT macros return from the function they stand
        // in.
        state->recipes().selectRecipeLibraryRecipe(saved.recipe.id);
        settle(*store);
        ASSERT_TRUE(library().canEditRevision());
        // Runs between showing and renaming, so whatever it stores is made under the old name.
        if (before) {
            before();
        }
        // Confirms that the snapshot was loaded with the old name; without that, the rename would
        // prove nothing about stale names.
        ASSERT_EQ(library().snapshot()->recipe.name, saved.recipe.name);
        library().setNameDraft(name);
        ASSERT_TRUE(library().renameSelected());
        settle(*store);
        ASSERT_EQ(library().selectedRecipe()->name, name);
    }

    // Dereferences the parsed slot, so raw must be a valid slot name.
    RecipeSlot slot(const char* raw) const { return *RecipeSlot::fromRawValue(QString::fromLatin1(raw)); }
};

// Each case returns the name its action used, and one comparison at the end of the loop checks it
// against the new name. A case that finds nothing returns an empty string, which can't match.
TEST_F(RecipeRenameActionsTest, EveryActionAfterARenameUsesTheCurrentName)
{
    struct Case {
        const char* action;
        RecipeContentKind kind;
        // Carries out the action on the renamed selection and answers the name it used.
        std::function<QString()> act;
        // What was done while the old name showed.
        std::function<void()> before = {};
    };
    // The lambdas capture this and not state or store, so they read the Workspace built for their
    // own case when they run.
    const std::vector<Case> cases = {
        {"Edit a Copy: the source line, the name field and the stored draft", RecipeContentKind::LiteralPrompt,
         [this] {
             EXPECT_TRUE(state->localPrompt().editSavedPromptCopy(*library().snapshot()));
             const LocalPromptEditorController& editor = state->localPromptEditor();
             const std::optional<LocalPromptDraft>& stored = editor.store().draft();
             // Compares the stored draft with the name field. The session's source name is
             // returned and checked against the new name by the loop.
             EXPECT_TRUE(stored && stored->sourceName == editor.name()) << "local-prompt-draft.json and the field";
             return editor.session() ? editor.session()->draft().sourceName : QString();
         }},
        {"Edit a Copy over a kept copy: the question's name", RecipeContentKind::LiteralPrompt,
         [this] {
             const RecipeStoreSnapshot other =
                 saved(QStringLiteral("Kept"), QStringLiteral("Kept text"), RecipeContentKind::LiteralPrompt);
             // Opening another prompt first leaves a kept copy, so the edit that follows has to
             // ask before replacing it, and its question carries the name.
             EXPECT_TRUE(state->localPromptEditor().open(other));
             EXPECT_TRUE(state->localPrompt().editSavedPromptCopy(*library().snapshot()));
             const auto& pending = state->localPromptEditor().pendingSource();
             return pending ? pending->sourceName : QString();
         }},
        {"Open in Workspace: the session's source", RecipeContentKind::LiteralPrompt,
         [this] {
             state->recipes().openSavedPrompt(*library().snapshot());
             // The pointer is null when the session has some other provenance, and the case then
             // returns an empty name.
             const auto* recipe =
                 state->session() ? state->session()->provenance.as<SessionProvenance::Recipe>() : nullptr;
             return recipe ? recipe->name : QString();
         }},
        {"Copy: what it counts and copies", RecipeContentKind::LiteralPrompt,
         [this] {
             state->recipes().copySavedPrompt(*library().snapshot());
             return library().snapshot()->recipe.name;
         }},
        {"Assign This Revision: the pin's notice", RecipeContentKind::LiteralPrompt,
         [this] {
             EXPECT_TRUE(library().requestAssignSelectedRevision(slot("4")));
             settle(*store);
             const QString notice = library().bindingNotice().value_or(QString());
             EXPECT_TRUE(library().slotLabel(slot("4")).contains(library().selectedRecipe()->name));
             // Cuts out the text between the first pair of curly quotes: the first section drops
             // everything up to the opening quote, the second keeps what precedes the closing one.
             // In this case, the fifth, that leaves "New name 5".
             return notice.section(u'\u201C', 1).section(u'\u201D', 0, 0);
         }},
        {"Unassign… a pin made under the old name: the question's saved prompt", RecipeContentKind::LiteralPrompt,
         [this] {
             const std::optional<RecipeSlotBinding> pin = library().binding(slot("5"));
             // The request only raises a question, and the pin's earlier snapshot in that question
             // is where the old name could survive.
             EXPECT_TRUE(pin && library().requestUnassign(*pin));
             const auto& question = library().bindingConfirmation();
             return question ? question->previous.recipe.name : QString();
         },
         [this] {
             // Slot 5 and not 4, because the store is kept between cases and slot 4 is still
             // pinned by the case above.
             EXPECT_TRUE(library().requestAssignSelectedRevision(slot("5")));
             settle(*store);
             // The library must already hold the pinned snapshot under the old name, or the rename
             // would have nothing stale to correct.
             EXPECT_TRUE(library().slotSnapshots().contains(slot("5")));
         }},
        {"Fill Recipe: the fill sheet's saved prompt", RecipeContentKind::SlotTemplate,
         [this] {
             EXPECT_TRUE(state->recipes().openSelectedRecipeFill());
             const auto& fill = state->recipeSheets().recipeFill();
             return fill ? fill->snapshot().recipe.name : QString();
         }},
        {"Save as New Revision: the editor's saved prompt", RecipeContentKind::SlotTemplate,
         [this] {
             EXPECT_TRUE(state->recipes().openSelectedRecipeRevisionEditor());
             const auto& editor = state->recipeSheets().recipeEditor();
             return editor && editor->selectedSnapshot() ? editor->selectedSnapshot()->recipe.name : QString();
         }},
        {"the palette's saved-prompt rows", RecipeContentKind::LiteralPrompt,
         [this] {
             test::Reply<std::vector<PaletteSavedPrompt>> rows;
             const Recipe renamed = *library().selectedRecipe();
             // Searches for the new name, so the row is found only if the palette's search knows
             // the rename as well.
             EXPECT_TRUE(store->searchPalette(renamed.name, rows.callback()));
             settle(*store);
             for (const PaletteSavedPrompt& row : rows.value().value_or(std::vector<PaletteSavedPrompt>())) {
                 // Matched by ID, so another prompt whose name also fits the search is not
                 // mistaken for this one.
                 if (row.id == renamed.id) {
                     return row.name;
                 }
             }
             return QString();
         }},
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.action);
        // A Workspace of its own for each, so no sheet of the one before stays open.
        state.reset();
        // Lets the operations of the closed Workspace finish before a new one is built over the
        // same store.
        settle(*store);
        state = build();
        ++number;
        // The prompts of earlier cases stay in the store, so the number keeps the names apart.
        const QString renamed = QStringLiteral("New name %1").arg(number);
        // The same text serves both kinds: in a slot template {{this}} is a slot to fill, in a
        // literal prompt it is plain text.
        showThenRename(saved(QStringLiteral("Old name %1").arg(number), QStringLiteral("Review {{this}}"), test.kind),
                       renamed, test.before);

        EXPECT_EQ(test.act(), renamed);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
