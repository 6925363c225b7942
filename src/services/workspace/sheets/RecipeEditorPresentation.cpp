/*
 * Turns the recipe editor's state into wording and button states, storing nothing itself.
 * templatePreview parses the template, and its result goes into issueLine so that one parse error
 * is not shown twice. The other functions work directly from the form, the pending action or the
 * storage health.
 */
#include "services/workspace/sheets/RecipeEditorPresentation.h"

#include "foundation/Text.h"
#include "services/workspace/recipes/RecipeIssueGuidance.h"

namespace scrivlet::RecipeEditorPresentation {

QString title(bool isAppend)
{
    return isAppend ? QStringLiteral("Save as New Revision") : QStringLiteral("Save as Recipe");
}

std::optional<QString> recipeLine(const RecipeEditorForm& form)
{
    if (!form.selectedSnapshot()) {
        return std::nullopt;
    }
    return QStringLiteral("Recipe: ") + form.selectedSnapshot()->recipe.name;
}

// When appending, the field matters only for a new recipe, because a new revision is validated
// under the recipe's existing name.
QString nameLabel(bool isAppend)
{
    return isAppend ? QStringLiteral("New recipe name (only for Save as New Recipe)") : QStringLiteral("Name");
}

QString nameAccessibleName(bool isAppend)
{
    return isAppend ? QStringLiteral("New recipe name") : QStringLiteral("Recipe name");
}

// Both limits apply because the counts differ: a precomposed "é" is one character but two UTF-8
// bytes.
QString nameCaption()
{
    return QStringLiteral("Names may repeat. Limit: %1 characters / %2 UTF-8 bytes.")
        .arg(RecipeValidation::kNameMaximumGraphemes)
        .arg(RecipeValidation::kNameMaximumBytes);
}

QString templateByteCaption(const QString& templateText)
{
    return QStringLiteral("%1 / %2 UTF-8 bytes \u00B7 whitespace and escapes are preserved")
        .arg(text::utf8ByteCount(templateText))
        .arg(RecipeTemplate::kMaxTemplateBytes);
}

QStringList syntaxGuide()
{
    // The C++ literals double each backslash, so the third line reads \{{name\}} and \\{{name}} on
    // screen. The byte limit can be given as characters because names are ASCII.
    return {
        QStringLiteral("Use {{name}}. Names are case-sensitive: ASCII letters or underscore first, then letters, "
                       "digits or underscore; at most %1 characters.")
            .arg(RecipeTemplate::kMaxNameBytes),
        QStringLiteral("Repeated names share one input. Templates without variables are valid. Variable values are "
                       "inserted literally once."),
        QStringLiteral("\\{{name\\}} \u2192 literal {{name}}; \\\\{{name}} \u2192 one backslash, then the name value."),
        QStringLiteral("Escape both double delimiters when they are literal text. Unmatched, nested or triple braces "
                       "are errors."),
    };
}

// Gives the visible text, the accessible text and the parse error, which is set only when parsing
// fails. Variables a and b, for instance, show as "Variables (2): a, b".
TemplatePreview templatePreview(const QString& templateText, std::int64_t syntaxVersion)
{
    const auto parsed = RecipeTemplate::parse(templateText, syntaxVersion);
    if (!parsed) {
        const QString message = recipeTemplateIssueGuidance(parsed.error(), templateText);
        return {message, QStringLiteral("Recipe template error: ") + message, parsed.error()};
    }
    const QStringList& variables = parsed->variables();
    if (variables.isEmpty()) {
        return {QStringLiteral("No variables \u2014 source escapes are interpreted when this template is used."),
                QStringLiteral("Recipe has no variables"), std::nullopt};
    }
    const QString names = variables.join(QStringLiteral(", "));
    return {QStringLiteral("Variables (%1): ").arg(variables.size()) + names,
            QStringLiteral("Recipe variables: ") + names, std::nullopt};
}

std::optional<QString> issueLine(const std::optional<RecipeStoreIssue>& issue, const TemplatePreview& preview)
{
    if (!issue) {
        return std::nullopt;
    }
    // The first test matters: an issue without a parse error would otherwise equal the empty fault
    // of a valid template, and a storage failure would go unshown. A parse error that differs from
    // the preview's is still shown.
    if (const auto parseIssue = issue->parseIssue(); parseIssue && parseIssue == preview.fault) {
        return std::nullopt;  // the preview names it, with its line and column
    }
    return recipeEditorIssueGuidance(*issue);
}

std::optional<QString> pendingLine(const std::optional<RecipeEditorForm::PendingAction>& pending)
{
    if (!pending) {
        return std::nullopt;
    }
    // Both kinds of save share the line below.
    if (*pending == RecipeEditorForm::PendingAction::RefreshLatest) {
        return QStringLiteral("Loading latest revision\u2026");
    }
    return QStringLiteral("Saving\u2026 Closing this editor does not cancel a submitted save.");
}

StorageStatus storageStatus(const StorageHealth& health, const std::optional<QString>& recoveryGuidance)
{
    QString headline;
    // Memory-only mode is tested first, so its headline wins even when there is also an issue. The
    // last value returned follows the issue alone, whatever the mode.
    if (health.mode() == StorageHealth::Mode::MemoryOnly) {
        headline = QStringLiteral("Memory only \u00B7 Recipe storage unavailable \u00B7 Draft is not saved");
    } else if (health.issue()) {
        headline = QStringLiteral("Persistent recipe storage failed \u00B7 Draft is not saved");
    } else {
        headline = QStringLiteral("Persistent recipe storage");
    }
    return {headline, recoveryGuidance, health.issue().has_value()};
}

// When appending with a refresh needed, storage available and nothing pending, refresh and saving
// as a new recipe are enabled but the primary save is not. It opens again once needsLatestRefresh
// is cleared.
Actions actions(const RecipeEditorForm& form, bool canPersist)
{
    const bool append = form.isAppend();
    // A pending action or storage that cannot persist disables all three buttons, the refresh
    // included; their visibility does not change.
    const bool mayWrite = !form.isPending() && canPersist;
    return {
        .showsRefresh = form.needsLatestRefresh(),
        .refreshEnabled = form.needsLatestRefresh() && mayWrite,
        .showsSaveAsNewRecipe = append,
        .saveAsNewRecipeEnabled = append && mayWrite,
        .primaryEnabled = mayWrite && !form.needsLatestRefresh(),
        .primaryTitle = append ? QStringLiteral("Save as New Revision") : QStringLiteral("Save Recipe"),
        .primaryAccessibleName = append ? QStringLiteral("Save as new recipe revision") : QStringLiteral("Save recipe"),
    };
}

} // namespace scrivlet::RecipeEditorPresentation
