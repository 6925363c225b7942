/*
 * Checks what a recipe fill form shows: its variables with byte counts, the rendered preview, the
 * issue lines and whether Open is enabled. The forms stand on snapshots built in memory, with no
 * store or workspace behind them, and are driven by their own setters. A presentation is a reading
 * of the form at one moment, so the tests read again after each change. Order counts when a form
 * is arranged, because setting a value clears an issue set before it. The sentences for issues and
 * the cut of a long preview are also tested directly, without a form.
 */
#include "services/workspace/sheets/RecipeFillPresentation.h"

#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using RenderIssue = RecipeTemplate::RenderIssue;
using ParseIssue = RecipeTemplate::ParseIssue;
using Issue = RecipeFillForm::Issue;

// One fixed date wherever a recipe or revision needs one, so no result depends on the clock.
const Date kCreated(800'000'000.0);

// Builds a consistent pair: the revision carries the id of its recipe. One test below breaks that
// link on purpose.
RecipeStoreSnapshot fillSnapshot(const QString& templateText, std::int64_t revisionNumber = 3)
{
    const Uuid recipeID = Uuid::generate();
    auto recipe = Recipe::create(recipeID, QStringLiteral("Explainer"), false, kCreated, kCreated);
    auto revision = RecipeRevision::create(Uuid::generate(), recipeID, revisionNumber, templateText, 1,
                                           RecipeContentKind::SlotTemplate, std::nullopt, std::nullopt, kCreated);
    // An ASSERT cannot be used in a function that returns a value. Both results are dereferenced
    // next, so callers must pass a text and a revision number that create accepts.
    EXPECT_TRUE(recipe && revision);
    return RecipeStoreSnapshot{*recipe, *revision};
}

// The defaults stand for a library that has not been committed yet. Only the test for orphaned
// recipes passes anything else.
RecipeFillPresentation shownFor(const RecipeFillForm& form, bool committed = false,
                                const std::vector<Recipe>& recipes = {})
{
    return RecipeFillPresentation::read(form, committed, recipes);
}

TEST(RecipeFillPresentation, EveryIssueHasItsSentence)
{
    const QString templateText = QStringLiteral("ab\n{{x");
    // The first two cases expect exactly what the editor's guidance functions return, so both
    // sheets word these issues alike. The others have sentences of their own. The position 7 given
    // with the NUL issue does not appear in its sentence.
    const struct {
        Issue issue;
        QString expected;
    } cases[] = {
        {Issue::validation(RecipeValidationIssue::blankName()),
         recipeEditorIssueGuidance(RecipeStoreIssue::validation(RecipeValidationIssue::blankName()))},
        {Issue::templateIssue(ParseIssue::unmatchedOpeningDelimiter(3)),
         recipeTemplateIssueGuidance(ParseIssue::unmatchedOpeningDelimiter(3), QStringView(templateText))},
        {Issue::render(RenderIssue::unsupportedSyntaxVersion(2)),
         QStringLiteral("Template syntax version 2 requires a compatible app.")},
        {Issue::render(RenderIssue::missingValue(QStringLiteral("topic"))), QStringLiteral("Enter a value for topic.")},
        {Issue::render(RenderIssue::blankValue(QStringLiteral("topic"))),
         QStringLiteral("topic cannot be empty or whitespace only.")},
        {Issue::render(RenderIssue::nulValue(QStringLiteral("topic"), 7)),
         QStringLiteral("topic cannot contain a NUL character.")},
        {Issue::render(RenderIssue::valueTooLarge(QStringLiteral("topic"))),
         QStringLiteral("topic exceeds 65536 UTF-8 bytes. Your input was not truncated.")},
        {Issue::render(RenderIssue::extraValue(QStringLiteral("who"))),
         QStringLiteral("Unexpected input who is not part of this captured revision.")},
        {Issue::render(RenderIssue::renderedTooLarge()),
         QStringLiteral("The filled recipe exceeds 262144 UTF-8 bytes. Shorten the inputs before opening a session.")},
        {Issue::session(SessionInputIssue::PromptTooLarge),
         QStringLiteral("The prompt exceeds the workspace size limit. Shorten it and try again. Both current prompts "
                        "were preserved. Your recipe inputs were kept.")},
        {Issue::session(SessionInputIssue::RevisionExhausted),
         QStringLiteral("This workspace cannot accept another revision. Both current prompts were preserved. Your "
                        "recipe inputs were kept.")},
        {Issue::invalidSnapshot(),
         QStringLiteral("This captured recipe revision is invalid. Cancel and select an available revision.")},
    };
    for (const auto& c : cases) {
        // The cases have no names, so a failure prints the sentence that was expected.
        EXPECT_EQ(recipeFillIssueGuidance(c.issue, QStringView(templateText)), c.expected) << c.expected.toStdString();
    }
    // The parse issue names its line and column only when the template is given.
    EXPECT_TRUE(recipeFillIssueGuidance(Issue::templateIssue(ParseIssue::unmatchedOpeningDelimiter(3)), templateText)
                    .contains(QStringLiteral("Line 2, column 1")));
    EXPECT_FALSE(recipeFillIssueGuidance(Issue::templateIssue(ParseIssue::unmatchedOpeningDelimiter(3)), std::nullopt)
                     .contains(QStringLiteral("Line")));
}

// What stops the render is said quietly while the user types; the form's own
// issue (a refused open) is the warning and silences the preview's line.
TEST(RecipeFillPresentation, ThePreviewFollowsTheValuesAndTheFormsIssueTakesOver)
{
    // Nothing has been entered yet, so both variables are missing, which differs from being blank.
    RecipeFillForm form(fillSnapshot(QStringLiteral("Explain {{topic}} to {{audience}}.")));
    RecipeFillPresentation shown = shownFor(form);
    EXPECT_EQ(shown.recipeName, QStringLiteral("Explainer"));
    // The 3 is the default revision number of fillSnapshot.
    EXPECT_EQ(shown.revisionLine,
              QStringLiteral("Immutable revision 3 \u00B7 inputs stay in this form until you open a session"));
    EXPECT_EQ(shown.revisionAccessibleName, QStringLiteral("Fill recipe revision 3"));
    EXPECT_FALSE(shown.showsNoVariables);
    EXPECT_EQ(shown.variables,
              (QList<RecipeFillPresentation::Variable>{{QStringLiteral("topic"), QStringLiteral("0 / 65536 UTF-8 bytes")},
                                                       {QStringLiteral("audience"),
                                                        QStringLiteral("0 / 65536 UTF-8 bytes")}}));
    // Both values are missing, but only the first in template order is named.
    EXPECT_EQ(shown.previewIssue, QStringLiteral("Enter a value for topic."));
    EXPECT_EQ(shown.previewText, std::nullopt);
    EXPECT_EQ(shown.issue, std::nullopt);
    EXPECT_TRUE(shown.openEnabled) << "a render issue does not disable Open";

    // Typed and erased again: an empty entry is blank, not missing.
    form.setValue(QStringLiteral("topic"), QStringLiteral("x"));
    form.setValue(QStringLiteral("topic"), QString());
    EXPECT_EQ(shownFor(form).previewIssue, QStringLiteral("topic cannot be empty or whitespace only."));
    // Whitespace counts as blank even when it includes line breaks and tabs.
    form.setValue(QStringLiteral("topic"), QStringLiteral(" \n\t"));
    EXPECT_EQ(shownFor(form).previewIssue, QStringLiteral("topic cannot be empty or whitespace only."));

    // Spaces around accepted text stay; the counts are UTF-8 bytes.
    form.setValue(QStringLiteral("topic"), QStringLiteral("  caf\u00E9 {{x}} "));
    form.setValue(QStringLiteral("audience"), QStringLiteral("ops"));
    shown = shownFor(form);
    // The value goes in as typed. Its two leading spaces join the one in the template, and the
    // braces inside it are plain text, not another variable to fill.
    EXPECT_EQ(shown.previewText, QStringLiteral("Explain   caf\u00E9 {{x}}  to ops."));
    // 8 bytes up to the first variable, 14 for topic, 4 for the text between, 3 for ops and 1 for
    // the full stop make 30.
    EXPECT_EQ(shown.previewHeader, QStringLiteral("Rendered preview \u00B7 30 / 262144 UTF-8 bytes"));
    // 2 spaces, 3 plain letters, 2 bytes for the accented one, a space, 5 for the braces with x
    // and a last space make 14.
    EXPECT_EQ(shown.variables.at(0).byteCaption, QStringLiteral("14 / 65536 UTF-8 bytes"));
    EXPECT_EQ(shown.previewIssue, std::nullopt);
    EXPECT_EQ(shown.previewCutNote, std::nullopt);

    // A refused open: the warning shows, the preview's own line does not.
    form.setValue(QStringLiteral("audience"), QString());
    // Set after the value, because setValue would clear it again.
    form.setIssue(Issue::render(RenderIssue::blankValue(QStringLiteral("audience"))));
    shown = shownFor(form);
    EXPECT_EQ(shown.issue, QStringLiteral("audience cannot be empty or whitespace only."));
    EXPECT_EQ(shown.issueVariable, QStringLiteral("audience")) << "the keys go to its field";
    // The blank audience still stops the render, so without this rule the same sentence would
    // stand in the sheet twice.
    EXPECT_EQ(shown.previewIssue, std::nullopt);
    // An issue of the whole text, or of a name outside the template, names no field.
    for (const RenderIssue& whole : {RenderIssue::renderedTooLarge(), RenderIssue::extraValue(QStringLiteral("who"))}) {
        // Replaces the issue from the round before, so each round is judged alone.
        form.setIssue(Issue::render(whole));
        EXPECT_EQ(shownFor(form).issueVariable, std::nullopt);
    }
    // Typing clears it back to the captured revision's own (none).
    form.setValue(QStringLiteral("audience"), QStringLiteral("devs"));
    EXPECT_EQ(shownFor(form).issue, std::nullopt);

    // While the Workspace asks about the replacement nothing can be edited or opened.
    form.setPhase(RecipeFillForm::AwaitingOtherRootDialog{Uuid::generate()});
    // Both values are filled and no issue is set at this point, so the phase alone is what blocks
    // editing and Open.
    shown = shownFor(form);
    EXPECT_FALSE(shown.valuesEditable);
    EXPECT_FALSE(shown.openEnabled);
}

TEST(RecipeFillPresentation, WithoutVariablesTheTemplateIsThePreviewAndAnInvalidRevisionOnlyCancels)
{
    // With nothing to fill in, the render succeeds at once and Open is available from the start.
    RecipeFillForm plain(fillSnapshot(QStringLiteral("Summarise the diff.")));
    RecipeFillPresentation shown = shownFor(plain);
    EXPECT_TRUE(shown.showsNoVariables);
    EXPECT_TRUE(shown.variables.isEmpty());
    EXPECT_EQ(shown.previewText, QStringLiteral("Summarise the diff."));
    EXPECT_TRUE(shown.openEnabled);

    RecipeStoreSnapshot mismatched = fillSnapshot(QStringLiteral("Explain {{topic}}"));
    // The template itself stays valid and still has a variable. Only the link between revision and
    // recipe is broken, which the form accepts at construction and then reports as its issue.
    mismatched.revision.recipeID = Uuid::generate();
    RecipeFillForm invalid(mismatched);
    shown = shownFor(invalid);
    // An empty variable list alone must not produce this note: nothing is claimed about the
    // template of an invalid revision.
    EXPECT_FALSE(shown.showsNoVariables);
    EXPECT_TRUE(shown.variables.isEmpty());
    EXPECT_EQ(shown.issue,
              QStringLiteral("This captured recipe revision is invalid. Cancel and select an available revision."));
    EXPECT_EQ(shown.previewIssue, std::nullopt);
    EXPECT_EQ(shown.previewText, std::nullopt);
    EXPECT_FALSE(shown.openEnabled);
}

// The box shows at most 4096 bytes, cut between scalars; the counts are of the whole text.
TEST(RecipeFillPresentation, ThePreviewIsCutAt4096BytesOnAScalarBoundary)
{
    // The third value is 4095 + 2 = 4097 bytes, and its last character would straddle the limit,
    // so 4095 remain. The fourth is 4094 + 4 = 4098 and keeps 4094. The result can therefore be a
    // little shorter than 4096 bytes.
    const struct {
        const char* why;
        QString value;
        QString expected;
        bool cut;
    } cases[] = {
        {"exactly 4096 bytes shows whole", QString(4096, QLatin1Char('a')), QString(4096, QLatin1Char('a')), false},
        {"4097 bytes shows 4096", QString(4097, QLatin1Char('a')), QString(4096, QLatin1Char('a')), true},
        {"a character across the cut is left out", QString(4095, QLatin1Char('a')) + QStringLiteral("\u00E9"),
         QString(4095, QLatin1Char('a')), true},
        {"a surrogate pair is never split", QString(4094, QLatin1Char('a')) + QStringLiteral("\U0001F600"),
         QString(4094, QLatin1Char('a')), true},
        {"the empty text", QString(), QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecipeFillPresentation::previewPrefix(c.value), c.expected) << c.why;
    }
    // The template is nothing but the variable, so the rendered text equals the value and the same
    // table serves again.
    RecipeFillForm form(fillSnapshot(QStringLiteral("{{topic}}")));
    for (const auto& c : cases) {
        // An empty value is blank and stops the render, so there would be no preview text to
        // compare.
        if (c.value.isEmpty()) {
            continue;
        }
        form.setValue(QStringLiteral("topic"), c.value);
        const RecipeFillPresentation shown = shownFor(form);
        EXPECT_EQ(shown.previewText, c.expected) << c.why;
        EXPECT_EQ(shown.previewCutNote.has_value(), c.cut) << c.why;
    }
    // Relies on the value the loop left in the form. The empty case is skipped, so that is the
    // surrogate pair case, which is cut.
    EXPECT_EQ(shownFor(form).previewCutNote,
              QStringLiteral("Preview shows the first 4096 UTF-8 bytes. Open Session uses the complete rendered text."));
}

TEST(RecipeFillPresentation, TheRecipeIsOrphanedOnlyWhenACommittedLibraryLacksIt)
{
    const RecipeStoreSnapshot snapshot = fillSnapshot(QStringLiteral("{{topic}}"));
    RecipeFillForm form(snapshot);
    auto other = Recipe::create(Uuid::generate(), QStringLiteral("Other"), false, kCreated, kCreated);
    ASSERT_TRUE(other);
    // Before a commit an empty list says nothing about deletion, so the recipe is not reported as
    // gone.
    EXPECT_FALSE(shownFor(form, false, {}).isOrphaned) << "nothing committed yet";
    EXPECT_TRUE(shownFor(form, true, {*other}).isOrphaned);
    // Other recipes in the list make no difference; finding this one is enough.
    EXPECT_FALSE(shownFor(form, true, {*other, snapshot.recipe}).isOrphaned);
    // Open is enabled here although topic has no value either: neither the lost recipe nor the
    // missing input blocks it.
    EXPECT_TRUE(shownFor(form, true, {*other}).openEnabled) << "a deleted recipe still opens";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
