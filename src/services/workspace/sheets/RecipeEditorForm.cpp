/*
 * Holds the name, template and save state of a recipe being edited. The two public setters store
 * an edit and drop the kind of issue that edit may have solved, while validationIssue checks the
 * current values without changing the stored issue.
 */
#include "services/workspace/sheets/RecipeEditorForm.h"

#include "foundation/MainThread.h"
#include "models/prompts/RecipeTemplate.h"

namespace scrivlet {

QString rawValue(RecipeWorkspaceSource source)
{
    return source == RecipeWorkspaceSource::Original ? QStringLiteral("original") : QStringLiteral("current");
}

QString label(RecipeWorkspaceSource source)
{
    return source == RecipeWorkspaceSource::Original ? QStringLiteral("Original") : QStringLiteral("Current");
}

// Without a snapshot the form starts at syntax version 1 with an empty name. The version and name
// are read from the member, since the parameter has already been moved from; this relies on
// selectedSnapshot_ being declared before them.
RecipeEditorForm::RecipeEditorForm(Source source, QString templateText,
                                   std::optional<RecipeStoreSnapshot> selectedSnapshot,
                                   std::optional<Uuid> expectedLatestRevisionID, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      selectedSnapshot_(std::move(selectedSnapshot)),
      syntaxVersion_(selectedSnapshot_ ? selectedSnapshot_->revision.syntaxVersion : 1),
      name_(selectedSnapshot_ ? selectedSnapshot_->recipe.name : QString()),
      template_(std::move(templateText)),
      expectedLatestRevisionID_(std::move(expectedLatestRevisionID))
{
}

RecipeEditorForm::~RecipeEditorForm() = default;

void RecipeEditorForm::setName(QString name)
{
    requireMainThread();
    assign(name_, std::move(name), Field::Name);
    // Issues of other kinds stay, as a new name does not answer them.
    if (issue_ && issue_->kind() == RecipeStoreIssue::Kind::Validation) {
        setIssue(std::nullopt);
    }
}

void RecipeEditorForm::setTemplateText(QString templateText)
{
    requireMainThread();
    assign(template_, std::move(templateText), Field::Template);
    setNotice(std::nullopt);
    if (issue_ && issue_->kind() == RecipeStoreIssue::Kind::Template) {
        setIssue(std::nullopt);
    }
}

QString RecipeEditorForm::sourceLabel() const
{
    if (const auto* revision = std::get_if<Revision>(&source_)) {
        return QStringLiteral("Source: Recipe revision %1 · copied snapshot").arg(revision->revisionNumber);
    }
    const auto& workspace = std::get<WorkspaceText>(source_);
    return QStringLiteral("Source: %1 · captured at workspace revision %2")
        .arg(label(workspace.source))
        .arg(workspace.editRevision);
}

// With a snapshot named "Notes" and an empty name field, false checks "Notes" and true checks the
// empty text. The template is parsed only after the name passes.
std::optional<RecipeStoreIssue> RecipeEditorForm::validationIssue(bool asNewRecipe) const
{
    // A new revision keeps the recipe's own name, whatever the name field holds.
    const QString& name = !asNewRecipe && selectedSnapshot_ ? selectedSnapshot_->recipe.name : name_;
    if (auto checked = RecipeValidation::name(name); !checked) {
        return RecipeStoreIssue::validation(checked.error());
    }
    if (auto parsed = RecipeTemplate::parse(template_, syntaxVersion_); !parsed) {
        return RecipeStoreIssue::templateIssue(parsed.error());
    }
    return std::nullopt;
}

} // namespace scrivlet
