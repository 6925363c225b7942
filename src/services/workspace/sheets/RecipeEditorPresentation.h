#pragma once

#include "models/common/StorageHealth.h"
#include "models/prompts/RecipeModels.h"
#include "models/prompts/RecipeTemplate.h"
#include "services/workspace/sheets/RecipeEditorForm.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace scrivlet {

// What the recipe editor sheet shows and allows for a form and the recipe
// store's health, worked out without any widget, so each rule is tested on
// its own.
namespace RecipeEditorPresentation {

// "Save as New Revision" on a recipe revision, else "Save as Recipe".
QString title(bool isAppend);
// "Recipe: " and the recipe's name, in append mode only.
std::optional<QString> recipeLine(const RecipeEditorForm& form);
QString nameLabel(bool isAppend);
QString nameAccessibleName(bool isAppend);
// "Names may repeat. Limit: 80 characters / 320 UTF-8 bytes."
QString nameCaption();
// The template's UTF-8 size against the template limit.
QString templateByteCaption(const QString& templateText);
// The four lines of the syntax guide, in order; the third is shown in code type.
QStringList syntaxGuide();

// The live parse of the template, as the line under the editor reads it.
struct TemplatePreview {
    QString text;
    QString accessibleName;
    // The parse fault, with its line and column in the text; none on success.
    std::optional<RecipeTemplate::ParseIssue> fault;

    bool operator==(const TemplatePreview&) const = default;
};
// Parses afresh each time; a fault names its line and column in the text.
TemplatePreview templatePreview(const QString& templateText, std::int64_t syntaxVersion);

// The form's issue as the line under the preview reads it; none without an
// issue, or for a template issue the preview shows already (the same fault
// in the live text).
std::optional<QString> issueLine(const std::optional<RecipeStoreIssue>& issue, const TemplatePreview& preview);

// The line beside the save buttons while an operation is pending.
std::optional<QString> pendingLine(const std::optional<RecipeEditorForm::PendingAction>& pending);

struct StorageStatus {
    QString headline;
    std::optional<QString> guidance;  // the store's recovery guidance
    bool warning = false;             // the health records a failure

    bool operator==(const StorageStatus&) const = default;
};
StorageStatus storageStatus(const StorageHealth& health, const std::optional<QString>& recoveryGuidance);

// Which action buttons stand and which may be pressed (a button that does
// not stand cannot be).
struct Actions {
    bool showsRefresh = false;
    bool refreshEnabled = false;
    bool showsSaveAsNewRecipe = false;
    bool saveAsNewRecipeEnabled = false;
    bool primaryEnabled = false;
    QString primaryTitle;
    QString primaryAccessibleName;

    bool operator==(const Actions&) const = default;
};
Actions actions(const RecipeEditorForm& form, bool canPersist);

} // namespace RecipeEditorPresentation

} // namespace scrivlet
