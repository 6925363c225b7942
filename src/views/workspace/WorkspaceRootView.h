#pragma once

#include "foundation/Uuid.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/WorkspaceState.h"
#include "views/workspace/WorkspaceScreenViews.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;
class QScrollArea;

namespace scrivlet {

class KitText;
class ToastCenter;
class WorkspaceHandoffCoordinator;
class WorkspaceSidebar;
class WorkspaceToastView;
class WorkspaceWindowReader;

// Everything the Workspace window shows: the header, a place for the storage
// rows, the sidebar, the selected screen in a scroll area and the toast over
// the top. It keeps only presentation state: the replacement dialog shown,
// the dismissal tokens of the sheets waiting on it, the last refusal and the
// hosting window. It moves the keyboard focus through the hand-off
// coordinator after an opening or a dialog.
class WorkspaceRootView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 38;
    static constexpr int kToastTop = 46;
    static constexpr int kToastMotionMs = 250;

    // `toasts` is the application's toast centre; none draws no toasts.
    WorkspaceRootView(WorkspaceState& state, ToastCenter* toasts, std::function<bool()> onOpenSettingsForRecovery,
                      WorkspaceAgentRecovery onAgentRecovery, QWidget* parent = nullptr);
    ~WorkspaceRootView() override;

    WorkspaceState& state() const { return state_; }
    WorkspaceSidebar* sidebar() const { return sidebar_; }
    QWidget* header() const { return header_; }
    KitText* headerHint() const { return hint_; }
    // Where the storage rows go; for now it holds only the last refusal.
    QWidget* storageArea() const { return storageArea_; }
    QScrollArea* contentArea() const { return content_; }
    // The screen view shown in the content area.
    QWidget* screenView() const;
    WorkspaceToastView* toastView() const { return toastView_; }
    // The replacement dialog shown, if any.
    QMessageBox* dialog() const { return dialog_ ? dialog_->box.data() : nullptr; }
    std::optional<Uuid> dialogID() const { return dialog_ ? std::optional(dialog_->id) : std::nullopt; }
    const std::optional<QString>& recoveryFeedback() const { return recoveryFeedback_; }
    QWidget* workspaceWindow() const { return workspaceWindow_; }
    // The save-prompt sheet while the state holds a form.
    SavePromptView* savePromptSheet() const { return savePromptSheet_; }
    // The local prompt editor sheet while the state presents it.
    LocalPromptEditorView* localPromptSheet() const { return localPromptSheet_; }

    // Shows the confirmation for the state's pending opening once no local
    // prompt sheet stands in its way, or takes a stale one down.
    void presentPendingOpen();
    // The dialog's buttons; a press for a dialog no longer shown does nothing.
    void confirmDialog(const Uuid& dialogID);
    void cancelDialog(const Uuid& dialogID);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Dialog {
        Uuid id;
        PendingSessionOpen pending;
        QPointer<QMessageBox> box;
    };

    void stateChanged(WorkspaceState::Field field);
    void showScreen();
    void showToast();
    void placeToast();
    void repaintToastBand();
    void setRecoveryFeedback(std::optional<QString> feedback);
    // Shows the sheet of the state's save form, or takes a stale one down.
    void presentSavePrompt();
    void savePromptDidDismiss();
    // Shows the local prompt sheet the state presents, or takes a stale one down.
    void presentLocalPrompt();
    // After the sheet has gone: its hand-off, the library, a waiting dialog.
    void localPromptSheetDidGo(const Uuid& presentationID);
    void setDialog(std::optional<Dialog> dialog);
    void dismissDialog(const Uuid& dialogID);
    void rootDialogDidDismiss();
    void scheduleWorkspaceFocus();
    void focusWorkspace();

    WorkspaceState& state_;
    QPointer<ToastCenter> toasts_;
    std::function<bool()> onOpenSettingsForRecovery_;
    WorkspaceAgentRecovery onAgentRecovery_;
    WorkspaceHandoffCoordinator& handoff_;

    QWidget* header_;
    KitText* hint_;
    QWidget* storageArea_;
    KitText* feedbackLine_;
    WorkspaceSidebar* sidebar_;
    QScrollArea* content_;
    WorkspaceToastView* toastView_ = nullptr;
    QPointer<QPropertyAnimation> toastMotion_;
    WorkspaceWindowReader* windowReader_;

    std::optional<Dialog> dialog_;
    std::optional<WorkspaceState::RecipeRootDialogDismissal> recipeDialogDismissal_;
    std::optional<WorkspaceState::LocalPromptRootDialogDismissal> localDialogDismissal_;
    std::optional<QString> recoveryFeedback_;
    QPointer<QWidget> workspaceWindow_;
    QPointer<SavePromptView> savePromptSheet_;
    QPointer<LocalPromptEditorView> localPromptSheet_;
    Uuid localPromptSheetID_;
};

} // namespace scrivlet
