#pragma once

#include "components/ScreenRedraw.h"
#include "models/improve/ScrivletError.h"
#include "services/workspace/run/RunImprovePresentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;

namespace scrivlet {

class AgentPicker;
class GlassCard;
class KitText;
class ImproveState;
class StyledButton;
class WorkspaceState;

// The Improve controls of the Run screen's composer: the agent and the
// instruction to improve with, Improve and its cancel, the guidance, the
// recovery button and the failure of the last Improve. Every control calls
// one operation of the Workspace state; the controls follow the state.
class RunImproveControls final : public QWidget {
    Q_OBJECT

public:
    // `onAgentRecovery` opens the place that recovers the agent, false when it
    // cannot; `submissionDisabled` is the Run screen's gate for new requests.
    RunImproveControls(ImproveState& improve, WorkspaceState& state,
                       std::function<bool(const ImprovementRecovery&)> onAgentRecovery,
                       std::function<bool()> submissionDisabled, QWidget* parent = nullptr);

    // Reads the state again.
    void refresh();

    const RunImprovePresentation::Controls& shown() const { return shown_; }
    AgentPicker* agentPicker() const { return agentPicker_; }
    QComboBox* instructionPicker() const { return instructions_; }
    StyledButton* improveButton() const { return improve_; }
    // None unless an Improve runs.
    StyledButton* cancelButton() const { return cancel_; }
    StyledButton* recoveryButton() const { return recovery_; }
    KitText* guidanceLabel() const { return guidance_; }
    KitText* failureLabel() const { return failure_; }
    ScreenRedraw& redraw() { return redraw_; }

private:
    void recover();
    void chooseInstruction(int index);
    // Puts a new button in `slot`'s place; titles are fixed at construction.
    void replaceButton(StyledButton*& slot, StyledButton* fresh);

    ImproveState& improveState_;
    WorkspaceState& state_;
    // The settings outlive the Workspace: their signals must not reach a state that has gone.
    QPointer<WorkspaceState> alive_;
    std::function<bool(const ImprovementRecovery&)> onAgentRecovery_;
    std::function<bool()> submissionDisabled_;
    RunImprovePresentation::Controls shown_;
    bool built_ = false;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};
    AgentPicker* agentPicker_;
    QComboBox* instructions_;
    QBoxLayout* actionRow_;
    StyledButton* improve_ = nullptr;
    StyledButton* cancel_ = nullptr;
    KitText* guidance_;
    QBoxLayout* recoveryRow_;
    StyledButton* recovery_ = nullptr;
    KitText* failure_;
    QWidget* failureAttribution_ = nullptr;
};

// The Run screen's Improve result area: a glass card for the newest Improve
// result with its status, provenance, output, copy and apply actions and the
// replacement consent; only the provenance once an Improve finished without a
// visible result; hidden otherwise. It keeps the message of the last refused
// apply for as long as it lives.
class ImprovementCard final : public QWidget {
    Q_OBJECT

public:
    ImprovementCard(ImproveState& improve, WorkspaceState& state, QWidget* parent = nullptr);

    // Reads the state again; the card is rebuilt only when what it shows changed.
    void refresh();
    // Turns the outcome of an apply into the card's message.
    void handleImprovementApply(const RevisionApplyResult& result);

    const std::optional<QString>& improvementFeedback() const { return improvementFeedback_; }
    const RunImprovePresentation::Card& shown() const { return shown_; }
    // The current card, none while hidden.
    GlassCard* card() const { return card_; }
    // The button titled `title` on the card, none when it is not there.
    StyledButton* button(const QString& title) const;
    // The texts shown on the card, top to bottom.
    QStringList shownTexts() const;
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QWidget* resultContent(QWidget* parent);

    ImproveState& improveState_;
    WorkspaceState& state_;
    std::optional<QString> improvementFeedback_;
    RunImprovePresentation::Card shown_;
    bool built_ = false;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};
    GlassCard* card_ = nullptr;
    // The replacement question last given the keyboard focus, and its row of answers while shown.
    std::optional<Uuid> focusedReplacementID_;
    QPointer<QWidget> question_;
};

} // namespace scrivlet
