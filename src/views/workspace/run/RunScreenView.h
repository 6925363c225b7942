#pragma once

#include "components/ScreenRedraw.h"
#include "components/workspace/ProviderPicker.h"
#include "models/improve/ScrivletError.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/run/RunState.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace scrivlet {

class GlassCard;
class ImprovementCard;
class KitText;
class PillBadge;
class ProviderMenu;
class ProviderPickerButton;
class RoundedSurface;
class RunImproveControls;
class RunRevisionPreview;
class SessionTextView;
class StyledButton;

// The Workspace's Run screen: the composer (task, Run note and provider
// picker; the prompt editor on the revision editor; the revision actions and
// preview; Improve; the footer that runs), then the Improve result and the
// output of the Run. It keeps only the preview toggle: everything else is
// read from the Workspace state, and every control calls one of its
// operations. Built afresh each time the screen is shown.
class RunScreenView final : public QWidget {
    Q_OBJECT

public:
    RunScreenView(RunState& run, WorkspaceState& state,
                  std::function<bool(const ImprovementRecovery&)> onAgentRecovery, QWidget* parent = nullptr);
    ~RunScreenView() override;

    RunState& run() const { return runState_; }
    WorkspaceState& state() const { return state_; }
    bool showsPreview() const { return showsPreview_; }
    void setShowsPreview(bool shows);

    // The editor showing the revision editor's text.
    SessionTextView* editor() const { return editor_; }
    // The open provider menu, if any.
    ProviderMenu* providerMenu() const;
    ProviderPickerButton* providerPicker() const { return picker_; }
    RunRevisionPreview* revisionPreview() const { return preview_; }
    RunImproveControls* improveControls() const { return improveControls_; }
    ImprovementCard* improvementCard() const { return improvementCard_; }
    // The "Save as Recipe" menu button and its menu.
    QToolButton* recipeMenuButton() const { return recipeMenu_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What a change of the state redraws.
    enum Part : unsigned {
        Header = 1U << 0,
        Menu = 1U << 1,
        Editor = 1U << 2,
        Preview = 1U << 3,
        Notices = 1U << 4,
        Footer = 1U << 5,
        Output = 1U << 6,
        Improve = 1U << 7,
        Everything = 0xFFU,
    };

    void buildComposer(QVBoxLayout* column);
    QWidget* buildComposerHeader(QWidget* parent);
    QWidget* buildPromptEditor(QWidget* parent);
    QWidget* buildRevisionActions(QWidget* parent);
    QWidget* buildFooter(QWidget* parent);

    // The parts a change of the Workspace state or of the Run redraws.
    static unsigned partsFor(WorkspaceState::Field field);
    static unsigned requestPartsFor(WorkspaceRequestEngine::Field field);
    static unsigned runPartsFor(RunState::Field field);
    void refresh(unsigned parts);
    void refreshHeader();
    void refreshMenu();
    void refreshEditor();
    void refreshNotices();
    void refreshFooter();
    void refreshOutput();
    void refreshOutputCard();
    void refreshImprove();
    void placeMenu();
    void fillRecipeMenu();

    RunState& runState_;
    WorkspaceState& state_;
    std::function<bool(const ImprovementRecovery&)> onAgentRecovery_;
    bool showsPreview_ = false;
    // The phase of the Run last drawn; none before the first drawing.
    std::optional<RunPhase::Kind> shownPhase_;
    // The same for Improve.
    std::optional<RunPhase::Kind> shownImprovePhase_;
    ScreenRedraw redraw_{*this, [this](unsigned parts) { refresh(parts); }};

    QWidget* mainColumn_ = nullptr;
    GlassCard* composerCard_ = nullptr;
    QVBoxLayout* composerItems_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    PillBadge* taskBadge_ = nullptr;
    std::optional<TaskKind> shownTask_;
    KitText* note_ = nullptr;
    ProviderPickerButton* picker_ = nullptr;
    ProviderMenuSlot menu_{[this] { runState_.setProviderMenuOpen(false); }};
    RoundedSurface* editorBox_ = nullptr;
    SessionTextView* editor_ = nullptr;
    KitText* placeholder_ = nullptr;
    KitText* revisionLabel_ = nullptr;
    QToolButton* recipeMenu_ = nullptr;
    StyledButton* restoreOriginal_ = nullptr;
    StyledButton* previewToggle_ = nullptr;
    RunRevisionPreview* preview_ = nullptr;
    RunImproveControls* improveControls_ = nullptr;
    KitText* rejection_ = nullptr;
    StyledButton* run_ = nullptr;
    KitText* checkNotice_ = nullptr;
    ImprovementCard* improvementCard_ = nullptr;
    QVBoxLayout* outputSlot_ = nullptr;
    QWidget* outputCard_ = nullptr;
};

} // namespace scrivlet
