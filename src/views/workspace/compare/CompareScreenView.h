#pragma once

#include "components/ScreenRedraw.h"
#include "components/ScrivletTheme.h"
#include "services/workspace/compare/CompareScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/compare/CompareState.h"
#include "services/workspace/requests/WorkspaceRequestEngine.h"

#include <QAbstractButton>
#include <QList>
#include <QSet>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class NeonToggle;
class SelectableTextBlock;
class SessionTextView;
class StyledButton;
class WorkspaceScreenHeader;
class WorkspaceSubmissionProvenanceView;

// One agent's capsule in the controls row: its dot and name, filled while selected.
class CompareProviderChip final : public QAbstractButton {
    Q_OBJECT

public:
    explicit CompareProviderChip(CompareScreenPresentation::Chip chip, QWidget* parent = nullptr);
    const CompareScreenPresentation::Chip& chip() const { return chip_; }
    void setChip(const CompareScreenPresentation::Chip& chip);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CompareScreenPresentation::Chip chip_;
};

// A selected agent's card while the board holds no batch: its name, its
// glyph and how long it usually takes here.
class ComparePlaceholderColumn final : public QWidget {
    Q_OBJECT

public:
    explicit ComparePlaceholderColumn(CompareScreenPresentation::Placeholder placeholder, QWidget* parent = nullptr);
    const CompareScreenPresentation::Placeholder& placeholder() const { return placeholder_; }

private:
    CompareScreenPresentation::Placeholder placeholder_;
};

// One result of the shown batch: who answered and how, its output (with its
// distinctive lines marked while the highlight is on), the failure panel and
// its actions.
class CompareResultColumn final : public QWidget {
    Q_OBJECT

public:
    CompareResultColumn(WorkspaceState& state, CompareScreenPresentation::ResultColumn column,
                        QWidget* parent = nullptr);

    const CompareScreenPresentation::ResultColumn& column() const { return column_; }
    // Shows the output as lines with the distinctive ones marked, or as one text.
    void showHighlight(bool on, const QSet<QString>& distinctive);

    // Each none when the column does not show it.
    SelectableTextBlock* outputText() const { return output_; }
    QWidget* runningBars() const { return running_; }
    QWidget* failurePanel() const { return failure_; }
    StyledButton* reconnectButton() const { return reconnect_; }
    KitText* preferredMark() const { return preferredMark_; }
    StyledButton* preferButton() const { return prefer_; }
    StyledButton* copyButton() const { return copy_; }
    StyledButton* saveAsPromptButton() const { return saveAsPrompt_; }
    // Laid out as one row when it fits the column, else as a stack.
    bool actionsInOneRow() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildFailurePanel(WorkspaceState& state);
    QWidget* buildActions(WorkspaceState& state);
    void placeActions();
    void setShowsLines(bool lines);

    CompareScreenPresentation::ResultColumn column_;
    AdaptiveColor color_;
    bool highlighted_ = false;
    QSet<QString> distinctive_;
    SelectableTextBlock* output_ = nullptr;
    QWidget* running_ = nullptr;
    QWidget* failure_ = nullptr;
    StyledButton* reconnect_ = nullptr;
    QWidget* actions_ = nullptr;
    QBoxLayout* actionsLayout_ = nullptr;
    KitText* preferredMark_ = nullptr;
    StyledButton* prefer_ = nullptr;
    StyledButton* copy_ = nullptr;
    StyledButton* saveAsPrompt_ = nullptr;
};

// The Workspace's Compare screen: the current revision run on several agents
// at once, one column per agent, the lines only one of them wrote, and the
// verdict of the column the user would use. Everything it shows is the
// Compare state's, or the Workspace state's for the session and its gates; a
// part is built again only when what it shows changed.
class CompareScreenView final : public QWidget {
    Q_OBJECT

public:
    CompareScreenView(CompareState& compare, WorkspaceState& state, QWidget* parent = nullptr);
    ~CompareScreenView() override;

    WorkspaceScreenHeader* header() const { return header_; }
    StyledButton* runAllButton() const { return runAll_; }
    SessionTextView* promptEditor() const { return editor_; }
    KitText* promptPlaceholder() const { return placeholder_; }
    StyledButton* copyPromptButton() const { return copyPrompt_; }
    const QList<CompareProviderChip*>& chips() const { return chips_; }
    NeonToggle* highlightToggle() const { return highlight_; }
    KitText* checkNotice() const { return checkNotice_; }
    // None while the board has neither outcomes nor results.
    WorkspaceSubmissionProvenanceView* provenance() const { return provenance_; }
    const CompareScreenPresentation::Board& shownBoard() const { return shown_; }
    const QList<CompareResultColumn*>& resultColumns() const { return resultColumns_; }
    const QList<ComparePlaceholderColumn*>& placeholderColumns() const { return placeholders_; }
    // None unless the batch's results were pruned.
    KitText* prunedNotice() const { return pruned_; }
    QGridLayout* grid() const { return grid_; }
    KitText* footnote() const { return footnote_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum Part : unsigned {
        Header = 1U << 0,
        Chips = 1U << 1,
        Notice = 1U << 2,
        Provenance = 1U << 3,
        Board = 1U << 4,
        Highlight = 1U << 5,
        Footnote = 1U << 6,
        Everything = 0xFFU,
    };

    // The parts a change of the Workspace state or of the Compare state redraws.
    static unsigned partsFor(WorkspaceState::Field field);
    static unsigned requestPartsFor(WorkspaceRequestEngine::Field field);
    static unsigned comparePartsFor(CompareState::Field field);
    void refresh(unsigned parts);
    void refreshHeader();
    void refreshChips();
    void refreshNotice();
    void refreshProvenance();
    void refreshBoard();
    void refreshHighlight();
    void refreshFootnote();
    QWidget* buildControls();
    QWidget* buildPromptField();
    // The prompt field as high as the prompt's lines, up to a few.
    void fitPromptField();
    void clearBoard();

    CompareState& compare_;
    WorkspaceState& state_;
    ScreenRedraw redraw_{*this, [this](unsigned parts) { refresh(parts); }};
    bool boardDrawn_ = false;
    // Whether the batch last drawn was running; none before the first drawing.
    std::optional<bool> shownRunning_;
    CompareScreenPresentation::Board shown_;

    WorkspaceScreenHeader* header_ = nullptr;
    StyledButton* runAll_ = nullptr;
    SessionTextView* editor_ = nullptr;
    KitText* placeholder_ = nullptr;
    StyledButton* copyPrompt_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QList<CompareProviderChip*> chips_;
    NeonToggle* highlight_ = nullptr;
    KitText* checkNotice_ = nullptr;
    QWidget* noticeBand_ = nullptr;
    QVBoxLayout* provenanceSlot_ = nullptr;
    QWidget* provenanceBand_ = nullptr;
    WorkspaceSubmissionProvenanceView* provenance_ = nullptr;
    std::optional<WorkspaceSubmissionProvenance> shownProvenance_;
    QGridLayout* grid_ = nullptr;
    QList<QWidget*> cells_;
    QList<CompareResultColumn*> resultColumns_;
    QList<ComparePlaceholderColumn*> placeholders_;
    KitText* pruned_ = nullptr;
    KitText* footnote_ = nullptr;
};

} // namespace scrivlet
