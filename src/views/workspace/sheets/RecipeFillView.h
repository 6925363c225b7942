#pragma once

#include "components/DeferredRefresh.h"
#include "foundation/Clock.h"
#include "services/workspace/sheets/RecipeFillPresentation.h"
#include "views/workspace/sheets/SheetKit.h"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace scrivlet {

class KitText;
class RecipeFillForm;
class RecipeLiteralTextEditor;
class RecipeStore;
class SelectableText;
class StyledButton;

// The sheet in which the variables of one captured template revision are
// filled and the filled text is opened as the Workspace session. It writes
// only the form's values; "Open Session" and "Cancel" go to the actions. It
// redraws when the form or the store's list of recipes changes, and always
// draws in the dark scheme. Escape cancels; Return opens, or presses the
// button reached with Tab (in a value, Return starts a new line).
class RecipeFillView final : public WorkspaceSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 610;
    static constexpr int kValueBoxHeight = 80;
    static constexpr int kPreviewHeight = 140;

    struct Actions {
        std::function<void()> onOpen;
        std::function<void()> onCancel;
    };

    // A window-modal sheet on `parent`'s window. It stays until its host
    // deletes it: Escape and the window's close button call onCancel.
    RecipeFillView(std::shared_ptr<RecipeFillForm> form, RecipeStore& store, Actions actions,
                   const Clock& clock = Clock::live(), QWidget* parent = nullptr);
    ~RecipeFillView() override;

    const std::shared_ptr<RecipeFillForm>& form() const { return form_; }
    const RecipeFillPresentation& presentation() const { return shown_; }
    // The value editors, in the order of the template's variables.
    const QList<RecipeLiteralTextEditor*>& valueEditors() const { return editors_; }
    SelectableText* issueLine() const { return issue_; }
    SelectableText* previewText() const { return previewText_; }
    KitText* previewIssueLine() const { return previewIssue_; }
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* openButton() const { return open_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Brings every part in line with the form and the store now.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildContent();
    QWidget* buildVariableBlock(const QString& variable, QWidget* parent);
    QWidget* buildPreview(QWidget* parent);
    QWidget* buildActions();

    std::shared_ptr<RecipeFillForm> form_;
    RecipeStore& store_;
    Actions actions_;
    const Clock& clock_;
    RecipeFillPresentation shown_;
    DeferredRefresh redraw_{*this, [this] { refresh(); }};

    QScrollArea* scroll_ = nullptr;
    KitText* orphaned_ = nullptr;
    QList<RecipeLiteralTextEditor*> editors_;
    QList<KitText*> byteCaptions_;
    QWidget* preview_ = nullptr;
    KitText* previewHeader_ = nullptr;
    SelectableText* previewText_ = nullptr;
    KitText* previewCutNote_ = nullptr;
    KitText* previewIssue_ = nullptr;
    SelectableText* issue_ = nullptr;
    StyledButton* cancel_ = nullptr;
    StyledButton* open_ = nullptr;
};

} // namespace scrivlet
