// What the recipe editor sheet shows and allows, over forms that the
// Workspace state drives through a real recipe store.
#include "services/workspace/sheets/RecipeEditorPresentation.h"

#include "services/workspace/recipes/RecipeIssueGuidance.h"
#include "services/workspace/WorkspaceRecipeStoreTesting.h"
#include "services/workspace/sheets/RecipeSheetsState.h"

#include <gtest/gtest.h>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace Presentation = RecipeEditorPresentation;
using Form = RecipeEditorForm;
using ParseIssue = RecipeTemplate::ParseIssue;

// Both modes of the editor are reached here through the calls the state offers, never by setting
// flags on a form, so a test sees only combinations that the state and the store really produce.
// The tests cancel one form before they open the next.
class RecipeEditorPresentationTest : public test::WorkspaceRecipeStoreTest {
protected:
    // Leaves a new-recipe form that can be saved as it stands: the session text supplies the
    // template and the name is filled in here.
    std::shared_ptr<Form> onWorkspaceText()
    {
        holdSession(QStringLiteral("Explain {{topic}}"));
        EXPECT_TRUE(state->recipeSheets().openRecipeEditor(RecipeWorkspaceSource::Current));
        state->recipeSheets().recipeEditor()->setName(QStringLiteral("Explainer"));
        return state->recipeSheets().recipeEditor();
    }

    // Leaves a form in append mode, based on the one revision the store has just saved.
    std::shared_ptr<Form> onRevision()
    {
        const RecipeStoreSnapshot recipe = saved(QStringLiteral("Review"), QStringLiteral("Hi {{who}}"));
        EXPECT_TRUE(state->recipeSheets().openRecipeRevisionEditor(recipe, recipe.revision.id));
        return state->recipeSheets().recipeEditor();
    }

    // A revision editor whose save met a revision appended elsewhere.
    std::shared_ptr<Form> behindTheLatest()
    {
        std::shared_ptr<Form> form = onRevision();
        const RecipeStoreSnapshot& captured = *form->selectedSnapshot();
        test::Reply<RecipeAppendResult> appended;
        // The append goes straight to the store with the captured revision as its parent. The form
        // takes no part in it and keeps the old revision as its base.
        EXPECT_TRUE(store->appendRecipeRevision(captured.recipe.id, captured.revision.id, QStringLiteral("Yo {{who}}"),
                                                1, RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt,
                                                test::kWorkspaceNow, appended.callback()));
        // The append has to finish before the form saves. Otherwise the form's base could still be
        // the latest revision, and its save would meet no conflict.
        settle(*store);
        form->setTemplateText(QStringLiteral("Dear {{who}}"));
        // Submitting succeeds even though the store will refuse the save. The conflict is known
        // only after the settle that follows.
        EXPECT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), false));
        settle(*store);
        EXPECT_TRUE(form->needsLatestRefresh());
        return form;
    }
};

// Each case brings a form into one state and compares the whole set of actions, so a button that
// changes without being expected fails too.
TEST_F(RecipeEditorPresentationTest, ButtonsFollowTheModeTheRefreshThePendingOperationAndTheStorage)
{
    // The refresh and Save as New Recipe fields are left at their defaults, since a form on
    // workspace text offers neither button.
    const Presentation::Actions newRecipe{.primaryEnabled = true,
                                          .primaryTitle = QStringLiteral("Save Recipe"),
                                          .primaryAccessibleName = QStringLiteral("Save recipe")};
    const Presentation::Actions revision{.showsSaveAsNewRecipe = true,
                                         .saveAsNewRecipeEnabled = true,
                                         .primaryEnabled = true,
                                         .primaryTitle = QStringLiteral("Save as New Revision"),
                                         .primaryAccessibleName = QStringLiteral("Save as new recipe revision")};
    // Takes the actions by value, so each case changes its own copy and the two baselines stay as
    // they are for later cases.
    const auto with = [](Presentation::Actions actions, const std::function<void(Presentation::Actions&)>& change) {
        change(actions);
        return actions;
    };
    // Clears only the enabled flags. Which buttons show, and their titles, stay as in the
    // baseline: a blocked button is greyed, not removed.
    const auto nothingWrites = [](Presentation::Actions& a) {
        a.refreshEnabled = a.saveAsNewRecipeEnabled = a.primaryEnabled = false;
    };

    // The forms are opened by callables because the table is built before the loop starts. Each
    // form is then opened only when its case runs, after the previous one was cancelled.
    const struct {
        const char* name;
        std::function<std::shared_ptr<Form>()> open;
        // Handed directly to the presentation. The store underneath works in every case, so a form
        // can still reach its state when this is false.
        bool canPersist;
        Presentation::Actions expected;
    } cases[] = {
        {"workspace text", [&] { return onWorkspaceText(); }, true, newRecipe},
        {"workspace text, saving",
         [&] {
             // The save is submitted but not settled, so the form is still pending when the loop
             // reads its actions.
             auto form = onWorkspaceText();
             EXPECT_TRUE(state->recipeSheets().saveRecipeEditor(form->id(), true));
             return form;
         },
         true, with(newRecipe, nothingWrites)},
        {"workspace text, storage that cannot persist", [&] { return onWorkspaceText(); }, false,
         with(newRecipe, nothingWrites)},
        {"revision", [&] { return onRevision(); }, true, revision},
        {"revision behind the latest", [&] { return behindTheLatest(); }, true,
         with(revision,
              [](Presentation::Actions& a) {
                  // A save on the outdated base has just been refused, so the primary button waits
                  // for the refresh.
                  a.showsRefresh = a.refreshEnabled = true;
                  a.primaryEnabled = false;  // Save as New Recipe stays
              })},
        {"revision refreshing",
         [&] {
             // The conflict is already settled in the helper. Only the refresh started here is
             // outstanding, and it stays so until the loop has compared.
             auto form = behindTheLatest();
             EXPECT_TRUE(state->recipeSheets().refreshRecipeEditorLatest(form->id()));
             return form;
         },
         true,
         with(revision,
              [&](Presentation::Actions& a) {
                  // The button remains visible while its own request runs, but cannot be pressed a
                  // second time.
                  a.showsRefresh = true;
                  nothingWrites(a);
              })},
        {"revision behind the latest, storage that cannot persist", [&] { return behindTheLatest(); }, false,
         with(revision,
              [&](Presentation::Actions& a) {
                  // Same result as while refreshing, for another reason: the form still needs the
                  // refresh, but storage that cannot persist disables that along with both saves.
                  a.showsRefresh = true;
                  nothingWrites(a);
              })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Form> form = c.open();
        // The form is dereferenced on the next line, so a missing one has to end the test here.
        ASSERT_TRUE(form);
        // Has to come before the settle, which would complete the pending save or refresh that two
        // of the cases are about.
        EXPECT_EQ(Presentation::actions(*form, c.canPersist), c.expected);
        // Outstanding work is finished before the form is cancelled, so no late reply reaches the
        // next case. The local pointer keeps the form alive for its id, whatever the state has
        // released by then.
        settle(*store);
        state->recipeSheets().cancelRecipeEditor(form->id());
    }
}

TEST_F(RecipeEditorPresentationTest, TextsOfTheTwoModes)
{
    const std::shared_ptr<Form> fromText = onWorkspaceText();
    EXPECT_EQ(Presentation::title(fromText->isAppend()), QStringLiteral("Save as Recipe"));
    // Text from the workspace belongs to no recipe yet, so there is no line to show.
    EXPECT_EQ(Presentation::recipeLine(*fromText), std::nullopt);
    EXPECT_EQ(Presentation::nameLabel(false), QStringLiteral("Name"));
    EXPECT_EQ(Presentation::nameAccessibleName(false), QStringLiteral("Recipe name"));
    state->recipeSheets().cancelRecipeEditor(fromText->id());

    const std::shared_ptr<Form> fromRevision = onRevision();
    EXPECT_EQ(Presentation::title(fromRevision->isAppend()), QStringLiteral("Save as New Revision"));
    EXPECT_EQ(Presentation::recipeLine(*fromRevision), QStringLiteral("Recipe: Review"));
    // In append mode the name matters only to the second button, and the label says so. The
    // accessible name leaves the parenthesis out.
    EXPECT_EQ(Presentation::nameLabel(true), QStringLiteral("New recipe name (only for Save as New Recipe)"));
    EXPECT_EQ(Presentation::nameAccessibleName(true), QStringLiteral("New recipe name"));

    EXPECT_EQ(Presentation::nameCaption(), QStringLiteral("Names may repeat. Limit: 80 characters / 320 UTF-8 bytes."));
    const QStringList guide = Presentation::syntaxGuide();
    // Guards the indexed reads below.
    ASSERT_EQ(guide.size(), 4);
    // With the C++ escapes removed, the line shows one backslash before each brace pair for
    // literal braces, and two backslashes before an ordinary variable for a single backslash
    // followed by its value.
    EXPECT_EQ(guide.at(2),
              QStringLiteral("\\{{name\\}} \u2192 literal {{name}}; \\\\{{name}} \u2192 one backslash, then the name value."));
    EXPECT_TRUE(guide.at(0).endsWith(QStringLiteral("at most 32 characters.")));
}

TEST_F(RecipeEditorPresentationTest, TheByteCaptionCountsUtf8Bytes)
{
    // The second text has 1 byte for the a, 2 for CR LF, 2 for the accented letter and 4 for the
    // last character: 9 in all. QString holds it as 6 UTF-16 units, so counting its size would
    // give the wrong number.
    const struct {
        QString text;
        const char* expected;
    } cases[] = {
        {QString(), "0 / 65536 UTF-8 bytes \u00B7 whitespace and escapes are preserved"},
        // CR LF, an accented letter and a four-byte character.
        {QStringLiteral("a\r\n\u00E9\U0001F600"), "9 / 65536 UTF-8 bytes \u00B7 whitespace and escapes are preserved"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Presentation::templateByteCaption(c.text), QString::fromUtf8(c.expected));
    }
}

// The preview has either a fault or a variable line. The name given to assistive technology
// differs from the visible text in both cases.
TEST_F(RecipeEditorPresentationTest, ThePreviewListsVariablesInFirstUseOrderOrNamesTheFaultWhereItIs)
{
    const QString noVariables = QStringLiteral("No variables \u2014 source escapes are interpreted when this template is used.");
    // In the first case b is used twice but counted and listed once, at its first use, hence two
    // variables in the order b, a.
    const struct {
        const char* name;
        QString text;
        std::int64_t syntaxVersion;
        // When this is set, the two strings after it stay empty and are not compared. The loop
        // works out the expected guidance from the fault and the text.
        std::optional<ParseIssue> fault;
        QString shown;  // for a fault: the guidance with the text
        QString announced;
    } cases[] = {
        {"b, a and b again", QStringLiteral("{{b}} then {{a}}, {{b}}"), 1, std::nullopt,
         QStringLiteral("Variables (2): b, a"), QStringLiteral("Recipe variables: b, a")},
        {"escaped braces only", QStringLiteral("Keep \\{{x\\}} as is"), 1, std::nullopt, noVariables,
         QStringLiteral("Recipe has no variables")},
        {"empty", QString(), 1, ParseIssue::blankTemplate(), {}, {}},
        {"an opening without its closing on the second line", QStringLiteral("ab\r\n{{"), 1,
         ParseIssue::unmatchedOpeningDelimiter(4), {}, {}},
        {"a syntax this build does not know", QStringLiteral("Hi"), 2, ParseIssue::unsupportedSyntaxVersion(2), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Presentation::TemplatePreview preview = Presentation::templatePreview(c.text, c.syntaxVersion);
        EXPECT_EQ(preview.fault, c.fault);
        if (c.fault) {
            const QString guidance = recipeTemplateIssueGuidance(*c.fault, c.text);
            EXPECT_EQ(preview.text, guidance);
            EXPECT_EQ(preview.accessibleName, QStringLiteral("Recipe template error: ") + guidance);
        } else {
            EXPECT_EQ(preview.text, c.shown);
            EXPECT_EQ(preview.accessibleName, c.announced);
        }
    }
    EXPECT_TRUE(Presentation::templatePreview(QStringLiteral("ab\r\n{{"), 1).text.contains(QStringLiteral("Line 2, column 1")));
}

TEST_F(RecipeEditorPresentationTest, AStoredTemplateIssueIsLeftToThePreviewOnlyWhileTheTextStillHasIt)
{
    const QString text = QStringLiteral("ab\r\n{{");
    const Presentation::TemplatePreview preview = Presentation::templatePreview(text, 1);
    // Equal to the fault the preview finds in this text: same kind, same byte offset 4.
    const RecipeStoreIssue same = RecipeStoreIssue::templateIssue(ParseIssue::unmatchedOpeningDelimiter(4));
    // Same kind of fault, but at offset 2, where this text has its CR. The offset alone makes it a
    // different issue.
    const RecipeStoreIssue elsewhere = RecipeStoreIssue::templateIssue(ParseIssue::unmatchedOpeningDelimiter(2));
    const RecipeStoreIssue other = RecipeStoreIssue::latestRevisionConflict();

    EXPECT_EQ(Presentation::issueLine(std::nullopt, preview), std::nullopt);
    // The preview already describes this fault with its line and column, so a second line would
    // only repeat it.
    EXPECT_EQ(Presentation::issueLine(same, preview), std::nullopt);
    // With its byte offset only: the text it was found in is gone.
    EXPECT_EQ(Presentation::issueLine(elsewhere, preview), recipeEditorIssueGuidance(elsewhere));
    // An issue that is not about the template is shown even while the template has a fault of its
    // own.
    EXPECT_EQ(Presentation::issueLine(other, preview), recipeEditorIssueGuidance(other));
    // A template that parses shows every stored issue.
    EXPECT_EQ(Presentation::issueLine(same, Presentation::templatePreview(QStringLiteral("{{a}}"), 1)),
              recipeEditorIssueGuidance(same));
}

TEST_F(RecipeEditorPresentationTest, PendingLineAndStorageStatus)
{
    EXPECT_EQ(Presentation::pendingLine(std::nullopt), std::nullopt);
    EXPECT_EQ(Presentation::pendingLine(Form::PendingAction::RefreshLatest), QStringLiteral("Loading latest revision\u2026"));
    // Both kinds of save share one sentence, because closing the editor withdraws neither.
    for (const Form::PendingAction save : {Form::PendingAction::SaveNewRecipe, Form::PendingAction::SaveRevision}) {
        EXPECT_EQ(Presentation::pendingLine(save),
                  QStringLiteral("Saving\u2026 Closing this editor does not cancel a submitted save."));
    }

    using Mode = StorageHealth::Mode;
    using State = StorageHealth::State;
    const StorageIssue failure = test::kWriteFailure;
    const QString guidance = QStringLiteral("Check disk space.");
    // The same line serves with and without a failure. In this mode only the guidance and the
    // final flag tell the two apart.
    const QString memoryOnly = QStringLiteral("Memory only \u00B7 Recipe storage unavailable \u00B7 Draft is not saved");
    const struct {
        const char* name;
        StorageHealth health;
        // Passed in by the caller and expected back unchanged; the status does not work out advice
        // from the failure itself.
        std::optional<QString> recoveryGuidance;
        Presentation::StorageStatus expected;
    } cases[] = {
        {"persistent, saved", {Mode::Persistent, State::saved()}, std::nullopt,
         {QStringLiteral("Persistent recipe storage"), std::nullopt, false}},
        {"persistent, saving", {Mode::Persistent, State::saving()}, std::nullopt,
         {QStringLiteral("Persistent recipe storage"), std::nullopt, false}},
        {"persistent, failed", {Mode::Persistent, State::failed(failure)}, guidance,
         {QStringLiteral("Persistent recipe storage failed \u00B7 Draft is not saved"), guidance, true}},
        {"memory only, no failure", {Mode::MemoryOnly, State::saved()}, std::nullopt, {memoryOnly, std::nullopt, false}},
        {"memory only, failed", {Mode::MemoryOnly, State::failed(failure)}, guidance, {memoryOnly, guidance, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Presentation::storageStatus(c.health, c.recoveryGuidance), c.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace

} // namespace scrivlet
