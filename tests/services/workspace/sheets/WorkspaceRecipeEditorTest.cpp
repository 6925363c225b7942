/*
 * Takes the recipe editor sheet through opening, validation, saving, conflict and closing. Tests
 * open a form through recipeSheets(), start saves by the form's id and look at the outcome after
 * settle, because an accepted save stays pending until the store has answered. They keep the form
 * by shared_ptr, so it can still be examined once the sheet, or the whole workspace, is gone. The
 * boolean passed with a save chooses between a new recipe (true) and a new revision of the
 * existing one (false), and this decides whether the name matters.
 */
#include "services/workspace/WorkspaceState.h"

#include "services/workspace/sheets/RecipeEditorForm.h"
#include "services/workspace/sheets/RecipeFillForm.h"
#include "services/workspace/WorkspaceStateTesting.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

using Form = RecipeEditorForm;
using Testing = WorkspaceStateTesting;
using ParseIssue = RecipeTemplate::ParseIssue;
using Toast = test::WorkspaceToast;
const Date kNow = test::kWorkspaceNow;

// Adds nothing to the base fixture, which supplies the state, store and toasts; it only gives
// these tests a suite of their own.
class WorkspaceRecipeEditorTest : public test::WorkspaceRecipeStoreTest {};

TEST_F(WorkspaceRecipeEditorTest, OpensOnlyOnTextItCanSaveWhileNoOtherSheetIsOpen)
{
    EXPECT_FALSE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));  // no session
    // Only the current text is given, so the session exists but has no Original to open, as the
    // next check needs.
    holdSession(QString());
    EXPECT_FALSE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Original));  // none kept
    ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    EXPECT_EQ(state->recipeSheets().recipeEditor()->sourceLabel(), QStringLiteral("Source: Current · captured at workspace revision 0"));
    // Empty text opens; the save refuses it.
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(state->recipeSheets().recipeEditor()->id(), true));
    // Name and template are both blank here, and the name is the one reported: it is checked
    // first.
    EXPECT_EQ(state->recipeSheets().recipeEditor()->issue(), std::optional(RecipeStoreIssue::validation(RecipeValidationIssue::blankName())));
    state->recipeSheets().recipeEditor()->setName(QStringLiteral("Named"));
    // Editing the name clears the issue, so the next save is judged afresh and gets as far as the
    // template.
    EXPECT_EQ(state->recipeSheets().recipeEditor()->issue(), std::nullopt);
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(state->recipeSheets().recipeEditor()->id(), true));
    EXPECT_EQ(state->recipeSheets().recipeEditor()->issue(), std::optional(RecipeStoreIssue::templateIssue(ParseIssue::blankTemplate())));
    // The sheet has to go before the next checks, or their refusals could come from it instead of
    // from the recipe passed in.
    state->recipeSheets().cancelRecipeEditor(state->recipeSheets().recipeEditor()->id());

    const RecipeStoreSnapshot literal = saved(QStringLiteral("Literal"), QStringLiteral("As is"),
                                              RecipeContentKind::LiteralPrompt);
    // The revision id is the right one, which leaves the literal content kind as the reason for
    // the refusal.
    EXPECT_FALSE(state->recipeSheets().openRecipeRevisionEditor(literal, literal.revision.id));
    RecipeStoreSnapshot template_ = saved(QStringLiteral("Template"), QStringLiteral("Hi {{who}}"));
    RecipeStoreSnapshot foreign = template_;
    // Only the owner is changed. The revision id still matches, so the refusal comes from a
    // revision that belongs to another recipe.
    foreign.revision.recipeID = literal.recipe.id;
    EXPECT_FALSE(state->recipeSheets().openRecipeRevisionEditor(foreign, template_.revision.id));

    ASSERT_TRUE(state->recipeSheets().openRecipeFill(template_));
    // The same snapshot and id would open if the fill sheet were not in the way; sheets exclude
    // one another across kinds.
    EXPECT_FALSE(state->recipeSheets().openRecipeRevisionEditor(template_, template_.revision.id));
    EXPECT_FALSE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
}

TEST_F(WorkspaceRecipeEditorTest, TheNameIsMeasuredTrimmedAndANewRevisionKeepsTheRecipesOwnName)
{
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
    // Built directly instead of through the workspace, since only the form's own label and
    // validation are looked at.
    Form form(Form::Revision{recipe.recipe.id, recipe.revision.id, 1}, recipe.revision.templateText, recipe,
              recipe.revision.id);
    EXPECT_EQ(form.sourceLabel(), QStringLiteral("Source: Recipe revision 1 · copied snapshot"));
    const QString e = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, four bytes

    // Two limits apply after trimming: 80 characters and 320 UTF-8 bytes. Eighty of the four-byte
    // characters make exactly 320 bytes and pass, even with two trailing spaces. One more "x"
    // gives 81 characters and 321 bytes, breaking both limits, and the byte limit is the one
    // reported. The row with spaces around is 83 characters long untrimmed, but 80 count.
    const struct {
        const char* name;
        QString text;
        std::optional<RecipeValidationIssue> issue;
    } cases[] = {
        {"80 characters", QString(80, QLatin1Char('a')), std::nullopt},
        {"81 characters", QString(81, QLatin1Char('a')), RecipeValidationIssue::nameTooManyGraphemes(80)},
        {"320 bytes", e.repeated(80) + QStringLiteral("  "), std::nullopt},
        {"321 bytes", e.repeated(80) + QStringLiteral("x"), RecipeValidationIssue::nameTooManyBytes(320)},
        {"spaces around are not measured", QStringLiteral("  ") + QString(80, QLatin1Char('a')) + QStringLiteral("\n"),
         std::nullopt},
        {"NUL", QStringLiteral("a\u0000b"), RecipeValidationIssue::nameContainsNUL()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.setName(c.text);
        // True asks as for a new recipe, where the name is used and therefore checked.
        EXPECT_EQ(form.validationIssue(true), c.issue ? std::optional(RecipeStoreIssue::validation(*c.issue))
                                                       : std::nullopt);
        // False asks as for a new revision, which keeps the recipe's name, so even a name that is
        // too long or holds a NUL raises no issue.
        EXPECT_EQ(form.validationIssue(false), std::nullopt);
    }
}

TEST_F(WorkspaceRecipeEditorTest, SavesANewRecipeFromTheSessionAndClosesWithItsToast)
{
    // The current and the first text differ, so the saved template shows which of them the editor
    // captured.
    holdSession(QStringLiteral("Now"), QStringLiteral("Explain {{topic}}"));
    ASSERT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Original));
    // Kept here because recipeEditor() returns null once the save has closed the sheet.
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    form->setName(QStringLiteral("  Explainer "));
    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), true));
    // Set before the store has answered, which is what lets the second save be turned away.
    EXPECT_EQ(form->pendingAction(), std::optional(Form::PendingAction::SaveNewRecipe));
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(form->id(), true));  // one save at a time

    settle(*store);
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_EQ(toasts, std::vector<Toast>({{QStringLiteral("Recipe saved"), WorkspaceToasts::Kind::Success, 2.0}}));
    ASSERT_TRUE(form->savedSnapshot());
    // The name was typed with spaces around it and is stored trimmed.
    EXPECT_EQ(form->savedSnapshot()->recipe.name, QStringLiteral("Explainer"));
    EXPECT_EQ(form->savedSnapshot()->revision.templateText, QStringLiteral("Explain {{topic}}"));
    EXPECT_EQ(form->pendingAction(), std::nullopt);
    EXPECT_EQ(store->recipes().size(), 1u);
}

TEST_F(WorkspaceRecipeEditorTest, ARevisionSaveMeetsANewerRevisionRefreshesAndAppendsAfterIt)
{
    // This snapshot stays at revision 1 for the whole test, which is what makes the second editor
    // out of date.
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));

    // Another editor appends first.
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    state->recipeSheets().recipeEditor()->setTemplateText(QStringLiteral("Hello {{who}}"));
    state->recipeSheets().recipeEditor()->setName(QStringLiteral(""));  // ignored by a revision save
    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(state->recipeSheets().recipeEditor()->id(), false));
    settle(*store);
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
    EXPECT_EQ(toasts.back().message, QStringLiteral("Recipe revision saved"));

    // The old snapshot is used again: this form expects revision 1 to be the latest while the
    // store already holds revision 2, so its save must conflict.
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    form->setTemplateText(QStringLiteral("Dear {{who}}"));
    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), false));
    settle(*store);
    EXPECT_EQ(form->issue(), std::optional(RecipeStoreIssue::latestRevisionConflict()));
    EXPECT_TRUE(form->needsLatestRefresh());
    // A conflict keeps the same form open, so the typed template is not lost.
    EXPECT_EQ(state->recipeSheets().recipeEditor(), form);
    // Trying again is refused until a refresh, since the form would still expect the outdated
    // revision.
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(form->id(), false));
    form->setTemplateText(QStringLiteral("Dear {{who}},"));  // a template edit keeps the conflict
    EXPECT_EQ(form->issue(), std::optional(RecipeStoreIssue::latestRevisionConflict()));

    // The refresh moves only the expected latest revision forward. The template text is left
    // alone, and the save stays a separate step for the user.
    ASSERT_TRUE(state->recipeSheets().refreshRecipeEditorLatest(form->id()));
    settle(*store);
    EXPECT_FALSE(form->needsLatestRefresh());
    EXPECT_NE(form->expectedLatestRevisionID(), std::optional(recipe.revision.id));
    EXPECT_EQ(form->notice(), QStringLiteral("Latest revision refreshed to 2. Your template edits were kept. Save as "
                                             "New Revision appends after it."));
    EXPECT_EQ(form->templateText(), QStringLiteral("Dear {{who}},"));

    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), false));
    settle(*store);
    ASSERT_TRUE(form->savedRevision());
    // Revision 1 came from the setup, 2 from the first editor and 3 from this one, so the newer
    // work is followed and not overwritten.
    EXPECT_EQ(form->savedRevision()->revisionNumber, 3);
    EXPECT_EQ(state->recipeSheets().recipeEditor(), nullptr);
}

TEST_F(WorkspaceRecipeEditorTest, AnUnchangedTemplateStaysOpenWithTheNotice)
{
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    // Nothing was edited, so the save is accepted and only its outcome tells that there was
    // nothing to write.
    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), false));
    settle(*store);
    EXPECT_EQ(state->recipeSheets().recipeEditor(), form);
    EXPECT_EQ(form->notice(), QStringLiteral("No changes to save. The latest revision already has this exact template."));
    // The form reports the existing revision as the saved one; no new revision is made for an
    // identical template.
    EXPECT_EQ(form->savedRevision(), std::optional(recipe.revision));
    state->recipeSheets().cancelRecipeEditor(form->id());
    // The notice inside the sheet is enough: neither the unchanged save nor the cancel raises a
    // toast.
    EXPECT_TRUE(toasts.empty());
}

TEST_F(WorkspaceRecipeEditorTest, ASaveOfAClosedFormLandsOnItAndIsAnnounced)
{
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
    // The first row creates a separate recipe and the second changes nothing, so neither appends a
    // revision to the shared recipe. Its snapshot therefore stays current for every opening in
    // this test.
    const struct {
        const char* name;
        QString templateText;
        bool asNewRecipe;
        Toast toast;
    } cases[] = {
        {"saved", QStringLiteral("New {{x}}"), true,
         {QStringLiteral("A recipe save submitted before closing its editor completed."),
          WorkspaceToasts::Kind::Success, 2.0}},
        {"unchanged", QStringLiteral("Hi {{who}}"), false,
         {QStringLiteral("A recipe save submitted before closing its editor made no changes."),
          WorkspaceToasts::Kind::Info, 4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
        const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
        form->setTemplateText(c.templateText);
        ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), c.asNewRecipe));
        // Cancelled between the save and its answer: the write has been submitted and still
        // completes, with only the sheet gone.
        state->recipeSheets().cancelRecipeEditor(form->id());
        // Another editor opened meanwhile is left alone.
        ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
        const std::shared_ptr<Form> other = state->recipeSheets().recipeEditor();
        settle(*store);
        EXPECT_EQ(toasts, std::vector<Toast>({c.toast}));
        // Which of the two is filled depends on the kind of save. Here it matters only that the
        // outcome reached the closed form.
        EXPECT_TRUE(form->savedSnapshot() || form->savedRevision());
        // The answer belongs to the first form, so it must not close or replace the sheet opened
        // after it.
        EXPECT_EQ(state->recipeSheets().recipeEditor(), other);
        // Closes the second sheet, or the next opening would be refused.
        state->recipeSheets().cancelRecipeEditor(other->id());
    }

    // With the Workspace gone, the form is still updated and nothing is announced.
    toasts.clear();
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    form->setName(QStringLiteral("Copy"));
    ASSERT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), true));
    // The store and the form outlive the state, so the answer still arrives with no workspace to
    // announce it. The state must not be used after this.
    state.reset();
    settle(*store);
    EXPECT_TRUE(form->savedSnapshot());
    EXPECT_EQ(form->pendingAction(), std::nullopt);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(WorkspaceRecipeEditorTest, AStoreThatRefusesAtOnceLeavesTheOpenFormIdleWithTheIssue)
{
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    const std::shared_ptr<Form> form = state->recipeSheets().recipeEditor();
    form->setTemplateText(QStringLiteral("Other {{who}}"));
    // The recipe is already being written.
    test::Reply<Recipe> favourite;
    // Started but not settled, so the recipe stays busy during the save below.
    ASSERT_TRUE(store->setRecipeFavorite(recipe.recipe.id, true, kNow, favourite.callback()));
    // The refusal comes back from the call itself. The form must then hold the issue with no
    // pending action, or it would seem to be saving with no answer to come.
    EXPECT_FALSE(state->recipeSheets().saveRecipeEditor(form->id(), false));
    EXPECT_EQ(form->issue(), std::optional(RecipeStoreIssue::alreadyPending()));
    EXPECT_EQ(form->pendingAction(), std::nullopt);
    EXPECT_TRUE(toasts.empty());
    // Lets the favourite write finish while its local reply object still exists.
    settle(*store);
}

TEST_F(WorkspaceRecipeEditorTest, CopyingTheTemplateWithNothingToWriteItIsAFailure)
{
    const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
    ASSERT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
    // The test sets up nothing that could write to the clipboard, so the copy must say so with a
    // toast and not appear to have worked.
    state->recipeSheets().copyRecipeEditorTemplate(state->recipeSheets().recipeEditor()->id());
    EXPECT_EQ(toasts, std::vector<Toast>({{QStringLiteral("Could not copy to clipboard"), WorkspaceToasts::Kind::Info,
                                           2.0}}));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
