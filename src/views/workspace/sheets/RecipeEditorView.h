#pragma once

#include "components/DeferredRefresh.h"
#include "foundation/Clock.h"
#include "services/workspace/sheets/RecipeEditorForm.h"
#include "views/workspace/sheets/SheetKit.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QScrollArea;

namespace scrivlet {

class KitText;
class RecipeLiteralTextEditor;
class RecipeStore;
class SelectableText;
class StyledButton;

// The sheet in which text becomes a {{name}} template and is saved to the
// library: a new recipe from Workspace text, or the next revision of a recipe
// (or a separate new recipe) from one of its revisions. It draws the form and
// writes only its name and template; every other change comes from the
// actions, and the sheet keeps nothing but the keyboard focus. It redraws
// when the form or the store's storage health changes.
class RecipeEditorView final : public WorkspaceSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 610;

    struct Actions {
        std::function<void(bool asNewRecipe)> onSave;
        std::function<void()> onRefresh;
        std::function<void()> onCopy;
        std::function<void()> onCancel;
    };

    // A window-modal sheet on `parent`'s window. It stays until its host
    // deletes it: Escape and the window's close button call onCancel.
    RecipeEditorView(std::shared_ptr<RecipeEditorForm> form, RecipeStore& store, Actions actions,
                     const Clock& clock = Clock::live(), QWidget* parent = nullptr);
    ~RecipeEditorView() override;

    const std::shared_ptr<RecipeEditorForm>& form() const { return form_; }
    QLineEdit* nameField() const { return name_; }
    RecipeLiteralTextEditor* templateEditor() const { return editor_; }
    StyledButton* copyButton() const { return copy_; }
    StyledButton* refreshButton() const { return refresh_; }
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* saveAsNewRecipeButton() const { return saveAsNew_; }
    StyledButton* primaryButton() const { return primary_; }
    // The syntax guide's disclosure.
    bool showsSyntaxGuide() const;
    void setShowsSyntaxGuide(bool shows);

    // Brings every part in line with the form and the store now.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildContent();
    QWidget* buildNameBlock(QWidget* parent);
    QWidget* buildTemplateBlock(QWidget* parent);
    QWidget* buildSyntaxGuide(QWidget* parent);
    QWidget* buildStorageStatus(QWidget* parent);
    QWidget* buildActions();
    void save(bool asNewRecipe);

    std::shared_ptr<RecipeEditorForm> form_;
    RecipeStore& store_;
    Actions actions_;
    const Clock& clock_;
    DeferredRefresh redraw_{*this, [this] { refresh(); }};
    bool focusedOnce_ = false;

    QScrollArea* scroll_ = nullptr;
    KitText* title_ = nullptr;
    KitText* source_ = nullptr;
    QLineEdit* name_ = nullptr;
    RecipeLiteralTextEditor* editor_ = nullptr;
    KitText* byteCaption_ = nullptr;
    SelectableText* preview_ = nullptr;
    QWidget* guideToggle_ = nullptr;
    QWidget* guideChevron_ = nullptr;
    QWidget* guide_ = nullptr;
    SelectableText* issue_ = nullptr;
    SelectableText* notice_ = nullptr;
    KitText* storageHeadline_ = nullptr;
    SelectableText* storageGuidance_ = nullptr;
    StyledButton* copy_ = nullptr;
    StyledButton* refresh_ = nullptr;
    StyledButton* cancel_ = nullptr;
    KitText* pending_ = nullptr;
    StyledButton* saveAsNew_ = nullptr;
    StyledButton* primary_ = nullptr;
};

} // namespace scrivlet
