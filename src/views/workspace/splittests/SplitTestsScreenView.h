#pragma once

#include "components/ScreenRedraw.h"
#include "components/workspace/ProviderPicker.h"
#include "services/workspace/splittests/SplitTestsPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"
#include "services/workspace/splittests/SplitTestsState.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QHBoxLayout;

namespace scrivlet {

class KitText;
class NeonToggle;
class SessionTextView;
class SplitTestHistoryList;
class SplitTestsJudgingView;
class StyledButton;
class WorkspaceEmptyState;
class WorkspaceScreenHeader;

// A slot's provider button: the agent's dot and name and a chevron.
class SplitProviderPicker final : public QAbstractButton {
    Q_OBJECT

public:
    // `slotName` ("Provider A") comes before the label's text in the accessible name.
    SplitProviderPicker(SplitTestsPresentation::PickerLabel label, QString slotName, QWidget* parent = nullptr);
    const SplitTestsPresentation::PickerLabel& label() const { return label_; }
    void setLabel(const SplitTestsPresentation::PickerLabel& label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SplitTestsPresentation::PickerLabel label_;
    QString slotName_;
};

// The Workspace's Split Tests screen: the history of split and blind tests,
// the setup card that picks the agents of slots A and B, and the judging of
// a running or finished test. Everything it shows is the Workspace state's;
// it keeps only which menu is open.
class SplitTestsScreenView final : public QWidget {
    Q_OBJECT

public:
    SplitTestsScreenView(SplitTestsState& tests, WorkspaceState& state, QWidget* parent = nullptr);
    ~SplitTestsScreenView() override;

    WorkspaceScreenHeader* header() const { return header_; }
    // None while the setup card is shown.
    StyledButton* newTestButton() const { return newTest_; }
    KitText* checkNotice() const { return checkNotice_; }
    // Each none unless its mode shows it.
    WorkspaceEmptyState* emptyState() const { return emptyState_; }
    SplitTestHistoryList* historyList() const { return history_; }
    QWidget* setupCard() const { return setupCard_; }
    SplitTestsJudgingView* judgingSection() const { return judging_; }

    SplitProviderPicker* picker(SplitSlot slot) const { return slot == SplitSlot::A ? pickerA_ : pickerB_; }
    bool isMenuOpen(SplitSlot slot) const { return slot == SplitSlot::A ? menuAOpen_ : menuBOpen_; }
    // The open menu's rows; empty while no menu is open.
    QList<ProviderPickerRow*> menuRows() const;
    QWidget* providerMenu() const { return menu_.menu(); }
    NeonToggle* blindToggle() const { return blindToggle_; }
    SessionTextView* promptEditor() const { return editor_; }
    KitText* revisionLabel() const { return revisionLabel_; }
    KitText* placeholder() const { return placeholder_; }
    KitText* editIssue() const { return editIssue_; }
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* runButton() const { return run_; }

    // "Run Split Test" and the judging section's re-run: starts the test and
    // moves the focus to the title when a new test appeared.
    void startTest();
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Part : unsigned {
        Header = 1U << 0,
        Content = 1U << 1,
        Setup = 1U << 2,
        Menu = 1U << 3,
        List = 1U << 4,
        Judging = 1U << 5,
        Everything = 0xFFU,
    };

    // The parts a change of the Workspace state redraws.
    static unsigned partsFor(WorkspaceState::Field field);
    static unsigned requestPartsFor(WorkspaceRequestEngine::Field field);
    static unsigned testPartsFor(SplitTestsState::Field field);
    void refresh(unsigned parts);
    void refreshHeader();
    void rebuildContent();
    void refreshList();
    void refreshSetup();
    void refreshMenu();
    void refreshJudging();
    void placeMenu();
    void toggleMenu(SplitSlot slot);
    void choose(SplitSlot slot, const QString& providerID);
    QWidget* buildList();
    QWidget* buildSetupCard();
    QWidget* buildPickerColumn(SplitSlot slot);
    QWidget* buildPromptEditor();
    // Focus moves never take the focus from a dialog.
    static bool focusMayMove();
    void focusShownControl();

    SplitTestsState& tests_;
    WorkspaceState& state_;
    ScreenRedraw redraw_{*this, [this](unsigned parts) { refresh(parts); }};
    std::optional<SplitTestsState::TestMode> shownMode_;
    // Whether a slot was running when the outputs were last drawn; none before the first drawing.
    std::optional<bool> shownRunning_;
    bool menuAOpen_ = false;
    bool menuBOpen_ = false;

    WorkspaceScreenHeader* header_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    StyledButton* newTest_ = nullptr;
    KitText* checkNotice_ = nullptr;
    QVBoxLayout* contentSlot_ = nullptr;
    QWidget* content_ = nullptr;
    WorkspaceEmptyState* emptyState_ = nullptr;
    SplitTestHistoryList* history_ = nullptr;
    QWidget* setupCard_ = nullptr;
    SplitTestsJudgingView* judging_ = nullptr;
    SplitProviderPicker* pickerA_ = nullptr;
    SplitProviderPicker* pickerB_ = nullptr;
    QWidget* columnA_ = nullptr;
    QWidget* columnB_ = nullptr;
    ProviderMenuSlot menu_{[this] {
        menuAOpen_ = menuBOpen_ = false;
        redraw_.schedule(Menu);
    }};
    NeonToggle* blindToggle_ = nullptr;
    SessionTextView* editor_ = nullptr;
    KitText* revisionLabel_ = nullptr;
    KitText* placeholder_ = nullptr;
    KitText* editIssue_ = nullptr;
    StyledButton* cancel_ = nullptr;
    StyledButton* run_ = nullptr;
};

} // namespace scrivlet
