#pragma once

#include "foundation/Uuid.h"
#include "models/workspace/WorkspaceRootDialog.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/session/WorkspaceRecovery.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/sheets/LocalPromptState.h"
#include "services/workspace/sheets/RecipeSheetsState.h"
#include "views/workspace/WorkspaceRootDialogView.h"
#include "views/workspace/WorkspaceScreenViews.h"
#include "views/workspace/sheets/RecipeFillView.h"
#include "views/workspace/sheets/LocalPromptEditorView.h"
#include "views/workspace/sheets/RecipeEditorView.h"
#include "views/workspace/sheets/SavePromptView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPropertyAnimation;
class QScrollArea;

namespace scrivlet {

class UserDefaults;

class KitText;
class ToastCenter;
class WorkspaceHandoffCoordinator;
class WorkspaceSidebar;
class WorkspaceStorageBar;
class WorkspaceStorageWarnings;
class WorkspaceToastView;
class WorkspaceWindowReader;

// Everything the Workspace window shows: the header, the storage rows, the
// sidebar, the selected screen in a scroll area and the toast over the top,
// with the sheets and the one confirmation dialog the state asks for. The
// sheets belong to the window, not to the screen that opened them, so a
// screen switch never takes one away from a form the state still holds. It
// keeps only presentation state: the dialog shown, the dismissal tokens of
// the sheets waiting on it, the last recovery result and the hosting window.
// It moves the keyboard focus through the hand-off coordinator after an
// opening or a dialog, and keeps it on the screen or sheet whose control
// holding it goes.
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
    // The storage warnings and the storage bar.
    QWidget* storageArea() const { return storageArea_; }
    WorkspaceStorageBar* storageBar() const { return storageBar_; }
    WorkspaceStorageWarnings* storageWarnings() const { return storageWarnings_; }
    // The window and library defaults whose state the storage warnings show
    // and whose reset they offer; they outlive the view.
    void setDefaults(UserDefaults* defaults);
    QScrollArea* contentArea() const { return content_; }
    // The screen view shown in the content area.
    QWidget* screenView() const;
    WorkspaceToastView* toastView() const { return toastView_; }
    // The dialog shown, if any.
    WorkspaceRootDialogView* dialog() const { return dialog_ ? dialog_->box.data() : nullptr; }
    std::optional<Uuid> dialogID() const { return dialog_ ? std::optional(dialog_->id) : std::nullopt; }
    std::optional<WorkspaceRootDialogKind> dialogKind() const
    {
        return dialog_ ? std::optional(dialog_->kind) : std::nullopt;
    }
    const std::optional<QString>& recoveryFeedback() const { return recoveryFeedback_; }
    const std::optional<StorageIssue>& recoveryIssue() const { return recoveryIssue_; }
    QWidget* workspaceWindow() const { return workspaceWindow_; }
    // The save-prompt sheet while the state holds a form.
    SavePromptView* savePromptSheet() const { return savePromptSheet_; }
    // The recipe fill sheet while the state presents a fill.
    RecipeFillView* recipeFillSheet() const { return recipeFillSheet_; }
    // The local prompt editor sheet while the state presents it.
    LocalPromptEditorView* localPromptSheet() const { return localPromptSheet_; }
    // The recipe editor sheet while the state holds a recipe editor form,
    // whichever screen opened it and whichever is shown.
    RecipeEditorView* recipeEditorSheet() const { return recipeEditorSheet_; }

    // Shows the confirmation for the state's pending opening once no local
    // prompt sheet stands in its way, or takes a stale one down.
    void presentPendingOpen();
    // The dialog's buttons; a press for a dialog no longer shown does nothing.
    void confirmDialog(const Uuid& dialogID);
    void cancelDialog(const Uuid& dialogID);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Dialog {
        Uuid id;
        WorkspaceRootDialogKind kind = WorkspaceRootDialogKind::Replacement;
        // What a replacement confirms.
        PendingSessionOpen pending;
        // The session generation a storage confirmation was offered at.
        std::uint64_t generation = 0;
        // A reset that replaces an existing recovery copy.
        bool replacingBackup = false;
        QPointer<WorkspaceRootDialogView> box;

        static Dialog replacement(const PendingSessionOpen& pending)
        {
            return Dialog{pending.pendingID, WorkspaceRootDialogKind::Replacement, pending, 0, false, nullptr};
        }
        // A fresh id: every storage confirmation is a new sheet.
        static Dialog storage(WorkspaceRootDialogKind kind, std::uint64_t generation, bool replacingBackup = false)
        {
            return Dialog{Uuid::generate(), kind, PendingSessionOpen{}, generation, replacingBackup, nullptr};
        }
    };

    void stateChanged(WorkspaceState::Field field);
    void showScreen();
    // Keeps the screen shown before until the new one's first frame is painted.
    void retireScreen(std::unique_ptr<QWidget> screen);
    // The control the screen names, else its first editable text view, else its first control.
    void focusScreen(QWidget& screen);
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
    // A storage confirmation runs only at the generation it was offered at;
    // otherwise it is offered again.
    void confirmStorageDialog(const Uuid& dialogID);
    void rootDialogDidDismiss();
    void scheduleWorkspaceFocus();
    void focusWorkspace();
    // A confirmed question opened Run, or filled it anew: the keys go where
    // the table has an answer's arrival leave them, and the window has them back.
    void giveKeysAfterAnswer();
    // The storage rows: built once, redrawn on every health change.
    void buildStorageRows();
    void refreshStorageRows();
    void offerStorageDialog(WorkspaceRootDialogKind kind);
    // Runs a confirmed recovery action and reports its result under the bar.
    void performRecovery(const WorkspaceRecoveryOperation& operation);
    void openStorageSettings();
    void resetDefaults();
    // Shows the sheet of the state's recipe fill, or takes a stale one down.
    void presentRecipeFill();
    void recipeFillDidDismiss(const Uuid& presentationID);
    // Once the screen shows it: the editor of the session a fill opened takes the focus.
    void focusOpenedSession();
    // Shows the sheet of the state's recipe editor form, or takes a stale one down.
    void presentRecipeEditor();
    void recipeEditorDidDismiss();
    // A sheet goes to open its text in the Workspace, which may ask first:
    // what had its keys, for the same form (`form`) shown again to give them back.
    void rememberSheetKeys(const QWidget* sheet, const Uuid& form);
    // The sheet of `form` shows again: its control that had the keys takes
    // them. False when it is not the sheet that went, or has no such control.
    bool giveSheetKeysBack(QWidget& sheet, const Uuid& form);

    WorkspaceState& state_;
    // A question is being confirmed: the screen it opens arrives by an answer.
    bool answering_ = false;
    QPointer<ToastCenter> toasts_;
    std::function<bool()> onOpenSettingsForRecovery_;
    WorkspaceAgentRecovery onAgentRecovery_;
    WorkspaceHandoffCoordinator& handoff_;

    QWidget* header_;
    KitText* hint_;
    QWidget* storageArea_ = nullptr;
    WorkspaceStorageWarnings* storageWarnings_ = nullptr;
    QPointer<UserDefaults> defaults_;
    WorkspaceStorageBar* storageBar_ = nullptr;
    WorkspaceSidebar* sidebar_;
    QScrollArea* content_;
    // Keeps a screen a few points too wide for its area from scrolling sideways.
    class SidewaysSlack;
    SidewaysSlack* sidewaysSlack_;
    // Screens taken down, out of the window and idle, deleted after the next frame.
    std::vector<std::unique_ptr<QWidget>> retiredScreens_;
    WorkspaceToastView* toastView_ = nullptr;
    QPointer<QPropertyAnimation> toastMotion_;
    WorkspaceWindowReader* windowReader_;

    std::optional<Dialog> dialog_;
    std::optional<RecipeSheetsState::RecipeRootDialogDismissal> recipeDialogDismissal_;
    std::optional<LocalPromptState::LocalPromptRootDialogDismissal> localDialogDismissal_;
    std::optional<QString> recoveryFeedback_;
    std::optional<StorageIssue> recoveryIssue_;
    QPointer<QWidget> workspaceWindow_;
    QPointer<SavePromptView> savePromptSheet_;
    QPointer<RecipeFillView> recipeFillSheet_;
    // The fill whose sheet is shown, until its dismissal has been handled.
    std::optional<Uuid> presentedFillID_;
    QPointer<LocalPromptEditorView> localPromptSheet_;
    Uuid localPromptSheetID_;
    QPointer<RecipeEditorView> recipeEditorSheet_;
    struct SheetKeys {
        Uuid form;
        QString role;
    };
    std::optional<SheetKeys> sheetKeys_;
};

} // namespace scrivlet
