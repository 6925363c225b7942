/*
 * Turns a fill form and the store's recipe list into the texts and flags the fill sheet shows.
 * read() gathers the captured names, a byte caption for each variable and the form's issue, then
 * calls render() for the preview. The outcome of that render fills either the preview fields or,
 * when the form has no issue yet, a hint about what is still missing. Nothing here changes the
 * form, so a caller reads again after each change.
 */
#include "services/workspace/sheets/RecipeFillPresentation.h"

#include "foundation/Text.h"
#include "models/workspace/WorkspaceRootDialog.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

#include <algorithm>

namespace scrivlet {

namespace {

using RenderIssue = RecipeTemplate::RenderIssue;

// No default case stands here, so a compiler that checks enum switches can point out a new kind.
// The empty return is reached only by a value outside the listed kinds.
QString renderIssueGuidance(const RenderIssue& issue)
{
    switch (issue.kind) {
    case RenderIssue::Kind::UnsupportedSyntaxVersion:
        return QStringLiteral("Template syntax version ") + QString::number(issue.version) +
               QStringLiteral(" requires a compatible app.");
    case RenderIssue::Kind::MissingValue:
        return QStringLiteral("Enter a value for ") + issue.variable + QStringLiteral(".");
    case RenderIssue::Kind::BlankValue:
        return issue.variable + QStringLiteral(" cannot be empty or whitespace only.");
    case RenderIssue::Kind::NulValue:
        return issue.variable + QStringLiteral(" cannot contain a NUL character.");
    case RenderIssue::Kind::ValueTooLarge:
        return issue.variable + QStringLiteral(" exceeds ") + QString::number(issue.limit) +
               QStringLiteral(" UTF-8 bytes. Your input was not truncated.");
    case RenderIssue::Kind::ExtraValue:
        return QStringLiteral("Unexpected input ") + issue.variable +
               QStringLiteral(" is not part of this captured revision.");
    case RenderIssue::Kind::RenderedTooLarge:
        return QStringLiteral("The filled recipe exceeds ") + QString::number(issue.limit) +
               QStringLiteral(" UTF-8 bytes. Shorten the inputs before opening a session.");
    }
    return {};
}

// The variable whose value a render issue is about; none for an issue of
// the whole text or of a name outside the template.
std::optional<QString> valueIssueVariable(const RecipeFillForm::Issue& issue, const QStringList& variables)
{
    // The membership test comes first because an issue may carry no name, or one the template
    // lacks, and neither has a field to point at.
    const auto* render = std::get_if<RenderIssue>(&issue.value);
    if (!render || !variables.contains(render->variable)) {
        return std::nullopt;
    }
    switch (render->kind) {
    case RenderIssue::Kind::MissingValue:
    case RenderIssue::Kind::BlankValue:
    case RenderIssue::Kind::NulValue:
    case RenderIssue::Kind::ValueTooLarge: return render->variable;
    // These kinds concern the template, a surplus input or the whole text, so no single field can
    // put them right.
    case RenderIssue::Kind::UnsupportedSyntaxVersion:
    case RenderIssue::Kind::ExtraValue:
    case RenderIssue::Kind::RenderedTooLarge: break;
    }
    return std::nullopt;
}

QString fillByteCaption(qsizetype bytes, qsizetype limit)
{
    return QString::number(bytes) + QStringLiteral(" / ") + QString::number(limit) + QStringLiteral(" UTF-8 bytes");
}

} // namespace

QString recipeFillIssueGuidance(const RecipeFillForm::Issue& issue, std::optional<QStringView> templateText)
{
    if (const auto* validation = std::get_if<RecipeValidationIssue>(&issue.value)) {
        // Wrapped as a store issue so the fill sheet uses the same wording as the recipe editor.
        return recipeEditorIssueGuidance(RecipeStoreIssue::validation(*validation));
    }
    if (const auto* parse = std::get_if<RecipeTemplate::ParseIssue>(&issue.value)) {
        return recipeTemplateIssueGuidance(*parse, templateText);
    }
    if (const auto* render = std::get_if<RenderIssue>(&issue.value)) {
        return renderIssueGuidance(*render);
    }
    if (const auto* session = std::get_if<SessionInputIssue>(&issue.value)) {
        return workspaceInputGuidance(*session) + QStringLiteral(" Your recipe inputs were kept.");
    }
    // InvalidSnapshot is the one alternative left once the four above are ruled out.
    return QStringLiteral("This captured recipe revision is invalid. Cancel and select an available revision.");
}

QString RecipeFillPresentation::previewPrefix(QStringView text)
{
    // The cut can fall short of the limit to keep a character whole: of a text made only of
    // three-byte characters, 1365 fit, which is 4095 bytes.
    return text::prefixWithinUtf8Bytes(text, kPreviewLimitBytes);
}

RecipeFillPresentation RecipeFillPresentation::read(const RecipeFillForm& form, bool hasCommittedSnapshot,
                                                    const std::vector<Recipe>& recipes)
{
    RecipeFillPresentation shown;
    const RecipeStoreSnapshot& snapshot = form.snapshot();
    const QString templateText = snapshot.revision.templateText;
    shown.recipeName = snapshot.recipe.name;
    const QString number = QString::number(snapshot.revision.revisionNumber);
    shown.revisionLine = QStringLiteral("Immutable revision ") + number +
                         QStringLiteral(" \u00B7 inputs stay in this form until you open a session");
    shown.revisionAccessibleName = QStringLiteral("Fill recipe revision ") + number;
    // Without a committed snapshot the list says nothing about deletion, so a recipe missing from
    // it is not yet called orphaned.
    shown.isOrphaned = hasCommittedSnapshot &&
                       std::none_of(recipes.cbegin(), recipes.cend(),
                                    [&](const Recipe& recipe) { return recipe.id == snapshot.recipe.id; });

    const QStringList names = form.variables();
    // variables() is also empty when the template failed to parse, so the parsed check tells the
    // two cases apart.
    shown.showsNoVariables = form.parsed().has_value() && names.isEmpty();
    for (const QString& name : names) {
        const auto value = form.values().constFind(name);
        // A variable never typed into has no entry in the values and counts as 0 bytes.
        const qsizetype bytes = value == form.values().cend() ? 0 : text::utf8ByteCount(*value);
        shown.variables.append(Variable{name, fillByteCaption(bytes, kValueLimitBytes)});
    }
    shown.valuesEditable = form.isEditing();
    // Missing values do not disable the button. Pressing it then lets prepareRecipeFillOpen()
    // record which value is at fault.
    shown.openEnabled = form.isEditing() && form.parsed().has_value();

    if (form.issue()) {
        shown.issue = recipeFillIssueGuidance(*form.issue(), templateText);
        shown.issueVariable = valueIssueVariable(*form.issue(), names);
    }
    const std::expected<QString, RecipeFillForm::Issue> rendered = form.render();
    if (rendered) {
        const qsizetype bytes = text::utf8ByteCount(*rendered);
        shown.previewHeader = QStringLiteral("Rendered preview \u00B7 ") + fillByteCaption(bytes, kRenderedLimitBytes);
        shown.previewText = previewPrefix(*rendered);
        // The header counts the complete text while the preview holds its prefix: 5000 rendered
        // bytes show as 5000 in the header and add this note, while exactly 4096 add none.
        if (bytes > kPreviewLimitBytes) {
            shown.previewCutNote = QStringLiteral("Preview shows the first ") + QString::number(kPreviewLimitBytes) +
                                   QStringLiteral(" UTF-8 bytes. Open Session uses the complete rendered text.");
        }
    } else if (!form.issue()) {
        // A form that already holds an issue shows that one alone, so a refused open does not
        // print the same fault twice.
        shown.previewIssue = recipeFillIssueGuidance(rendered.error(), templateText);
    }
    return shown;
}

} // namespace scrivlet
