#pragma once

#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace scrivlet {

// Which text of the Workspace session a recipe is made from.
enum class RecipeWorkspaceSource { Original, Current };
// "original", "current".
QString rawValue(RecipeWorkspaceSource source);
// "Original", "Current".
QString label(RecipeWorkspaceSource source);

// The model behind the recipe editor sheet: a slot template from the session
// or from one revision of a saved recipe, saved as a new recipe or as that
// recipe's next revision. Main thread only; changed() fires only when a
// field's value changes.
class RecipeEditorForm final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        Name,
        Template,
        ExpectedLatestRevisionID,
        PendingAction,
        Issue,
        NeedsLatestRefresh,
        Notice,
        SavedSnapshot,
        SavedRevision,
    };
    Q_ENUM(Field)

    struct WorkspaceText {
        RecipeWorkspaceSource source;
        Uuid sessionID;
        std::uint64_t editRevision = 0;
        bool operator==(const WorkspaceText&) const = default;
    };
    struct Revision {
        Uuid recipeID;
        Uuid revisionID;
        std::int64_t revisionNumber = 1;
        bool operator==(const Revision&) const = default;
    };
    using Source = std::variant<WorkspaceText, Revision>;

    enum class PendingAction { SaveNewRecipe, SaveRevision, RefreshLatest };

    RecipeEditorForm(Source source, QString templateText, std::optional<RecipeStoreSnapshot> selectedSnapshot,
                     std::optional<Uuid> expectedLatestRevisionID, QObject* parent = nullptr);
    ~RecipeEditorForm() override;

    const Uuid& id() const { return id_; }
    const Source& source() const { return source_; }
    const std::optional<RecipeStoreSnapshot>& selectedSnapshot() const { return selectedSnapshot_; }
    std::int64_t syntaxVersion() const { return syntaxVersion_; }
    const QString& name() const { return name_; }
    const QString& templateText() const { return template_; }
    const std::optional<Uuid>& expectedLatestRevisionID() const { return expectedLatestRevisionID_; }
    const std::optional<PendingAction>& pendingAction() const { return pendingAction_; }
    const std::optional<RecipeStoreIssue>& issue() const { return issue_; }
    bool needsLatestRefresh() const { return needsLatestRefresh_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<RecipeStoreSnapshot>& savedSnapshot() const { return savedSnapshot_; }
    const std::optional<RecipeRevision>& savedRevision() const { return savedRevision_; }

    // Every assignment, also of the same name, drops a name issue.
    void setName(QString name);
    // Every assignment, also of the same text, drops the notice and a template issue.
    void setTemplateText(QString templateText);

    bool isAppend() const { return selectedSnapshot_.has_value(); }
    bool isPending() const { return pendingAction_.has_value(); }
    // "Source: …", naming where the template came from.
    QString sourceLabel() const;

    // The first problem that would stop the save, if any: the name that save
    // keeps, then the template.
    std::optional<RecipeStoreIssue> validationIssue(bool asNewRecipe) const;

Q_SIGNALS:
    void changed(RecipeEditorForm::Field field);

private:
    friend class RecipeSheetsState;

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        if (stored == value) {
            return;
        }
        stored = std::move(value);
        Q_EMIT changed(field);
    }

    void setExpectedLatestRevisionID(std::optional<Uuid> id) { assign(expectedLatestRevisionID_, std::move(id), Field::ExpectedLatestRevisionID); }
    void setPendingAction(std::optional<PendingAction> action) { assign(pendingAction_, action, Field::PendingAction); }
    void setIssue(std::optional<RecipeStoreIssue> issue) { assign(issue_, std::move(issue), Field::Issue); }
    void setNeedsLatestRefresh(bool needs) { assign(needsLatestRefresh_, needs, Field::NeedsLatestRefresh); }
    void setNotice(std::optional<QString> notice) { assign(notice_, std::move(notice), Field::Notice); }
    void setSavedSnapshot(std::optional<RecipeStoreSnapshot> snapshot) { assign(savedSnapshot_, std::move(snapshot), Field::SavedSnapshot); }
    void setSavedRevision(std::optional<RecipeRevision> revision) { assign(savedRevision_, std::move(revision), Field::SavedRevision); }

    Uuid id_ = Uuid::generate();
    Source source_;
    std::optional<RecipeStoreSnapshot> selectedSnapshot_;
    std::int64_t syntaxVersion_ = 1;
    QString name_;
    QString template_;
    std::optional<Uuid> expectedLatestRevisionID_;
    std::optional<PendingAction> pendingAction_;
    std::optional<RecipeStoreIssue> issue_;
    bool needsLatestRefresh_ = false;
    std::optional<QString> notice_;
    std::optional<RecipeStoreSnapshot> savedSnapshot_;
    std::optional<RecipeRevision> savedRevision_;
};

} // namespace scrivlet
