#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "services/workspace/sheets/SavePromptPresentation.h"
#include "views/workspace/sheets/SheetKit.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QScrollArea;

namespace scrivlet {

class KitText;
class RecipeStore;
class RecipeLiteralTextEditor;
class SavePromptForm;
class SavePromptState;
class SelectableText;
class StyledButton;

// The Workspace sheet that saves one exact text as a new literal saved
// prompt, with a name, an optional topic, a favourite mark and an optional
// launcher slot. Its fields write the form; it shows the form's status and
// passes every action to the sheet state with the form's id. It decides
// nothing but what is enabled. Escape cancels; Return saves, or presses the
// button the user reached with Tab (in the body, Return starts a new line).
class SavePromptView final : public WorkspaceSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 650;
    static constexpr int kHeight = 670;
    static constexpr int kBodyHeight = 220;

    SavePromptView(std::shared_ptr<SavePromptForm> form, SavePromptState& sheet, RecipeStore& store,
                   const Clock& clock = Clock::live(), QWidget* parent = nullptr);
    ~SavePromptView() override;

    const Uuid& formID() const { return formID_; }
    const SavePromptPresentation& presentation() const { return shown_; }

    QLineEdit* nameField() const { return name_; }
    QLineEdit* topicField() const { return topic_; }
    RecipeLiteralTextEditor* bodyEditor() const { return body_; }
    KitText* byteCounter() const { return counter_; }
    QCheckBox* acknowledgement() const { return acknowledge_; }
    QCheckBox* favorite() const { return favorite_; }
    QComboBox* slotPicker() const { return slotPicker_; }
    StyledButton* refreshSlotsButton() const { return refreshSlots_; }
    StyledButton* suggestionButton() const { return suggestion_; }
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* assignButton() const { return assign_; }
    StyledButton* saveButton() const { return save_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The replacement question while it is up.
    QMessageBox* replacementAlert() const { return alert_; }
    // Reads the form and the store again.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void save();
    void showAlert();

    std::shared_ptr<SavePromptForm> form_;
    SavePromptState& sheet_;
    RecipeStore& store_;
    const Uuid formID_;
    SavePromptPresentation shown_;

    QScrollArea* scroll_;
    QLineEdit* name_;
    QLineEdit* topic_;
    RecipeLiteralTextEditor* body_;
    KitText* counter_;
    QWidget* acknowledgement_;
    QCheckBox* acknowledge_;
    QCheckBox* favorite_;
    QComboBox* slotPicker_;
    StyledButton* refreshSlots_;
    KitText* bindingsIssue_;
    StyledButton* suggestion_;
    KitText* allOccupied_;
    SelectableText* issue_;
    SelectableText* notice_;
    KitText* storage_;
    QWidget* progress_;
    StyledButton* cancel_;
    StyledButton* assign_;
    StyledButton* save_;
    QPointer<QMessageBox> alert_;
    Uuid alertID_;
};

} // namespace scrivlet
