#pragma once

#include "components/InstructionEditorForm.h"
#include "components/editing/SessionTextView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;

namespace scrivlet {

class KitText;
class StyledButton;
class WorkspaceEditorSession;

// The sheet in which the user creates or edits an improvement instruction.
// It owns no storage and never closes itself: Save hands the finished
// instruction to `onSave`, Cancel (or Escape) calls `onCancel`, and the
// presenter stores and closes. Return in the name field saves; in the
// instruction text it starts a new line.
class InstructionEditorView final : public QWidget {
    Q_OBJECT

public:
    InstructionEditorView(std::optional<ImprovementInstruction> existing,
                          std::function<void(const ImprovementInstruction&)> onSave, std::function<void()> onCancel,
                          const Clock& clock = Clock::live(), QWidget* parent = nullptr);
    ~InstructionEditorView() override;

    InstructionEditorForm& form() { return form_; }
    QLineEdit* nameField() const { return nameField_; }
    QPlainTextEdit* textEditor() const { return textEditor_; }
    KitText* nameError() const { return nameError_; }
    KitText* textError() const { return textError_; }
    StyledButton* saveButton() const { return saveButton_; }
    StyledButton* cancelButton() const { return cancelButton_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attemptSave();
    void cancel();
    void showState();

    InstructionEditorForm form_;
    std::function<void(const ImprovementInstruction&)> onSave_;
    std::function<void()> onCancel_;
    QLineEdit* nameField_;
    // The instruction's text, kept byte for byte; the widget is its view.
    std::unique_ptr<WorkspaceEditorSession> textSession_;
    SessionTextView* textEditor_;
    KitText* nameError_;
    KitText* textError_;
    StyledButton* cancelButton_;
    StyledButton* saveButton_;
};

} // namespace scrivlet
