#pragma once

#include "components/ButtonStyles.h"
#include "components/ScreenRedraw.h"
#include "services/workspace/workshop/WorkshopScreenPresentation.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace scrivlet {

class GlassCard;
class KitText;
class SelectableTextBlock;
class StyledButton;
class WorkshopFooter;
class WorkshopReplacementConfirmation;
class WorkshopSuggestionsSection;
class WorkshopState;
class WorkspaceState;

// The Workshop's accent-filled button.
class WorkshopCortexButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override;
    QMarginsF padding() const override { return {12, 6, 12, 6}; }
    const QFont& font() const override;
};

// The strength bar under the score: a track and a fill as wide as the score's
// share of 100, which moves to a new score smoothly.
class WorkshopStrengthBar final : public QWidget {
    Q_OBJECT

public:
    explicit WorkshopStrengthBar(QWidget* parent = nullptr);

    void setScore(std::int64_t score);
    // The fill the bar moves to, and the fill drawn now.
    double targetFillWidth() const { return target_; }
    double fillWidth() const { return fill_; }

    QSize sizeHint() const override { return QSize(kWidth, 6); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kWidth = 180;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double target_ = -1;
    double fill_ = 0;
    QVariantAnimation move_;
};

// The Workspace's Prompt Workshop screen: the current Run prompt sent once to
// Claude Code for coaching, its strength score, the submitted base beside the
// candidate with the chosen additions, the Coach result's attribution, the
// suggestions and the hand-off to Run or Compare. It keeps only the feedback
// line of the last refused hand-off; everything else it reads from the
// Workshop state (and the Workspace state for the session and its gates), and
// every control calls one operation of them.
class WorkshopScreenView final : public QWidget {
    Q_OBJECT

public:
    WorkshopScreenView(WorkshopState& workshop, WorkspaceState& state, QWidget* parent = nullptr);

    const WorkshopScreenPresentation::Screen& shown() const { return shown_; }
    const std::optional<QString>& applyFeedback() const { return applyFeedback_; }
    // Turns the outcome of a hand-off or a confirmation into the feedback line.
    void handleApply(const RevisionApplyResult& result);
    void clearApplyFeedback();

    // "Get suggestions", "Retry" or "Refresh suggestions", whichever the phase shows; none while loading.
    StyledButton* coachButton() const { return coachButton_; }
    QWidget* strengthReadout() const { return readout_; }
    KitText* scoreLabel() const { return score_; }
    KitText* strengthCaptionLabel() const { return strengthCaption_; }
    WorkshopStrengthBar* strengthBar() const { return bar_; }
    KitText* noticeLabel() const { return notice_; }
    // None while hidden.
    GlassCard* provenanceCard() const { return provenanceCard_; }
    QWidget* phaseContent() const { return phaseContent_; }
    // Ready phase only; none otherwise.
    SelectableTextBlock* baseText() const { return baseText_; }
    SelectableTextBlock* candidateText() const { return candidateText_; }
    KitText* afterCaptionLabel() const { return afterCaption_; }
    StyledButton* copyPromptButton() const { return copyPrompt_; }
    WorkshopSuggestionsSection* suggestionsSection() const { return suggestions_; }
    WorkshopFooter* footer() const { return footer_; }
    // None unless a Workshop hand-off waits for consent.
    WorkshopReplacementConfirmation* confirmation() const { return confirmation_; }
    KitText* feedbackLabel() const { return feedback_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshReadout();
    // The score's glow in its colour under the screen's look.
    void glowScore();
    void rebuildProvenance();
    void rebuildPhase();
    void refreshReady();
    void rebuildConfirmation();
    QWidget* idleCard();
    QWidget* loadingCard();
    QWidget* failurePanel(const QString& message);
    QWidget* readyContent();
    StyledButton* coachRequestButton(const QString& title, std::unique_ptr<ButtonStyle> style);
    // handleApply() for as long as this screen lives.
    std::function<void(const RevisionApplyResult&)> applyHandler();

    WorkshopState& workshop_;
    WorkspaceState& state_;
    std::optional<QString> applyFeedback_;
    WorkshopScreenPresentation::Screen shown_;
    bool drawn_ = false;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};

    QWidget* readout_ = nullptr;
    KitText* score_ = nullptr;
    KitText* strengthCaption_ = nullptr;
    WorkshopStrengthBar* bar_ = nullptr;
    QWidget* noticeBand_ = nullptr;
    KitText* notice_ = nullptr;
    QVBoxLayout* provenanceSlot_ = nullptr;
    GlassCard* provenanceCard_ = nullptr;
    QVBoxLayout* phaseSlot_ = nullptr;
    QWidget* phaseContent_ = nullptr;
    StyledButton* coachButton_ = nullptr;
    SelectableTextBlock* baseText_ = nullptr;
    SelectableTextBlock* candidateText_ = nullptr;
    KitText* afterCaption_ = nullptr;
    StyledButton* copyPrompt_ = nullptr;
    WorkshopSuggestionsSection* suggestions_ = nullptr;
    WorkshopFooter* footer_ = nullptr;
    QVBoxLayout* confirmationSlot_ = nullptr;
    WorkshopReplacementConfirmation* confirmation_ = nullptr;
    QWidget* feedbackBand_ = nullptr;
    KitText* feedback_ = nullptr;
};

} // namespace scrivlet
