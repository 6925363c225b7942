#pragma once

#include "services/settings/ImprovementTargetEditorState.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;

namespace scrivlet {

class KitText;
class StyledButton;

// The open panels and the consent alert of the target editor, built but not
// yet run: one executable file, one existing folder (no new folders), and the
// consent, which opens with the keys on "No".
QFileDialog* makeExecutablePanel(QWidget* parent, const QString& title);
QFileDialog* makeProjectPanel(QWidget* parent, const QString& title);
QMessageBox* makeProjectConsentAlert(QWidget* parent, const ImprovementTargetEditorState::ProjectConsent& consent);

// The sheet in which the user adds or edits a saved agent target. It shows
// its state object and calls its methods; it never closes itself.
class ImprovementTargetEditor final : public QWidget {
    Q_OBJECT

public:
    // Its size on a screen that has room for it.
    static constexpr int kWidth = 540;
    static constexpr int kHeight = 600;

    // `operations` empty: the application's runtime and the dialogs above,
    // window-modal over this sheet, which they go with. Dialogs left empty in
    // a given record are filled the same way.
    ImprovementTargetEditor(ImprovementTargetEditorState::Inputs inputs,
                            std::optional<ImprovementTargetEditorState::Operations> operations = std::nullopt,
                            QWidget* parent = nullptr);
    ~ImprovementTargetEditor() override;

    ImprovementTargetEditorState& state() const { return *state_; }
    // Shows the state again; the presenter calls it when the settings'
    // write protection may have changed.
    void refresh();

    KitText* titleText() const { return title_; }
    QLineEdit* nameField() const { return name_; }
    QWidget* legacyRows() const { return legacyRows_; }
    QLineEdit* legacyPathField() const { return legacyPath_; }
    QWidget* runtimeRows() const { return runtimeRows_; }
    QComboBox* cliPicker() const { return cli_; }
    KitText* nativeDefaultModelText() const { return nativeDefaultModel_; }
    QLineEdit* modelField() const { return model_; }
    QComboBox* runtimePicker() const { return runtime_; }
    QLineEdit* executablePathField() const { return executablePath_; }
    QPushButton* executableBrowseButton() const { return executableBrowse_; }
    QLineEdit* nativePathField() const { return nativePath_; }
    QPushButton* nativeBrowseButton() const { return nativeBrowse_; }
    QCheckBox* nativeExecutionToggle() const { return nativeExecution_; }
    QLabel* retainedProject() const { return retainedProject_; }
    QPushButton* appManagedFolderButton() const { return appManagedFolder_; }
    KitText* appManagedFolderText() const { return appManagedText_; }
    QPushButton* chooseProjectButton() const { return chooseProject_; }
    KitText* externalWarning() const { return externalWarning_; }
    QCheckBox* enabledToggle() const { return enabled_; }
    QPushButton* readinessButton() const { return readinessButton_; }
    KitText* readinessText() const { return readiness_; }
    KitText* feedbackText() const { return feedback_; }
    StyledButton* cancelButton() const { return cancelButton_; }
    StyledButton* saveButton() const { return saveButton_; }
    // The title, its note and the form, scrolled on a screen too short for them.
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ImprovementTargetEditorState* state_;
    QScrollArea* scroll_;
    KitText* title_;
    QLineEdit* name_;
    QWidget* legacyRows_;
    QLineEdit* legacyPath_;
    QWidget* runtimeRows_;
    QComboBox* cli_;
    KitText* nativeDefaultModel_;
    QLineEdit* model_;
    QWidget* modelRow_;
    QComboBox* runtime_;
    QWidget* externalRow_;
    QLineEdit* executablePath_;
    QPushButton* executableBrowse_;
    QWidget* nativeRow_;
    QLineEdit* nativePath_;
    QPushButton* nativeBrowse_;
    QCheckBox* nativeExecution_;
    QWidget* retainedRow_;
    QLabel* retainedProject_;
    QPushButton* appManagedFolder_;
    KitText* appManagedText_;
    QPushButton* chooseProject_;
    KitText* externalWarning_;
    QCheckBox* enabled_;
    QPushButton* readinessButton_;
    KitText* readiness_;
    KitText* feedback_;
    StyledButton* cancelButton_;
    StyledButton* saveButton_;
};

} // namespace scrivlet
