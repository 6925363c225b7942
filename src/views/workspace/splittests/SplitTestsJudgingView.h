#pragma once

#include "services/workspace/splittests/SplitTestsPresentation.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace scrivlet {

class KitText;
class StyledButton;
class WorkspaceState;
class WorkspaceSubmissionProvenanceView;

// One slot's card: who answered (or "Output A" while the test is blind), the
// result's status and output, its copy button and the verdict button.
class SplitTestColumnView final : public QWidget {
    Q_OBJECT

public:
    SplitTestColumnView(WorkspaceState& state, SplitTestsPresentation::JudgingColumn column, QWidget* parent = nullptr);

    const SplitTestsPresentation::JudgingColumn& column() const { return column_; }
    // The capsule's or the badge's text.
    QString headerText() const { return column_.headerText; }
    KitText* durationLabel() const { return duration_; }
    // Each none when the card does not show it.
    QWidget* outputText() const { return output_; }
    QWidget* runningBars() const { return running_; }
    QWidget* failureBox() const { return failure_; }
    StyledButton* copyButton() const { return copy_; }
    StyledButton* judgeButton() const { return judge_; }
    // The card's opacity: 0.55 for the slot that lost.
    double cardOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    void buildBody(QVBoxLayout* stack);

    SplitTestsPresentation::JudgingColumn column_;
    KitText* duration_ = nullptr;
    QWidget* output_ = nullptr;
    QWidget* running_ = nullptr;
    QWidget* failure_ = nullptr;
    StyledButton* copy_ = nullptr;
    StyledButton* judge_ = nullptr;
};

// The judging face of the Split Tests screen: the test's attribution, the
// banner of a verdict or a failure, the two slot cards, the tie button and
// the note of a test that cannot be judged. It follows the Workspace state;
// a part is built again only when what it shows changed.
class SplitTestsJudgingView final : public QWidget {
    Q_OBJECT

public:
    // `startAgain` is the screen's start action.
    SplitTestsJudgingView(WorkspaceState& state, std::function<void()> startAgain, QWidget* parent = nullptr);

    void refresh();
    const SplitTestsPresentation::Judging& shown() const { return shown_; }

    WorkspaceSubmissionProvenanceView* provenance() const { return provenance_; }
    QWidget* revealBanner() const { return reveal_; }
    QWidget* failureBanner() const { return failure_; }
    SplitTestColumnView* column(SplitSlot slot) const { return slot == SplitSlot::A ? columnA_ : columnB_; }
    StyledButton* tieButton() const { return tie_; }
    // Shown while visible to the section.
    KitText* displayOnlyNote() const { return note_; }
    // The banners' buttons; none while their banner is not shown.
    StyledButton* insightsButton() const { return insights_; }
    StyledButton* runAnotherButton() const { return runAnother_; }
    StyledButton* backButton() const { return back_; }
    StyledButton* rerunButton() const { return rerun_; }
    // Where the keys go once the outputs are in: the shown banner's first
    // button, else the first judge button that is on; none while neither is.
    QWidget* firstAction() const;

private:
    void refreshBanners();
    SplitTestColumnView* replaceColumn(SplitTestColumnView* old, const SplitTestsPresentation::JudgingColumn& column);

    WorkspaceState& state_;
    std::function<void()> startAgain_;
    SplitTestsPresentation::Judging shown_;
    bool drawn_ = false;
    QVBoxLayout* stack_ = nullptr;
    QVBoxLayout* provenanceSlot_ = nullptr;
    QVBoxLayout* bannerSlot_ = nullptr;
    QWidget* columnsRow_ = nullptr;
    WorkspaceSubmissionProvenanceView* provenance_ = nullptr;
    QWidget* reveal_ = nullptr;
    QWidget* failure_ = nullptr;
    SplitTestColumnView* columnA_ = nullptr;
    SplitTestColumnView* columnB_ = nullptr;
    QWidget* tieRow_ = nullptr;
    StyledButton* tie_ = nullptr;
    QWidget* noteRow_ = nullptr;
    KitText* note_ = nullptr;
    StyledButton* insights_ = nullptr;
    StyledButton* runAnother_ = nullptr;
    StyledButton* back_ = nullptr;
    StyledButton* rerun_ = nullptr;
};

} // namespace scrivlet
