#pragma once

#include "components/ScreenRedraw.h"
#include "components/StyledButton.h"
#include "foundation/Scheduler.h"
#include "services/workspace/insights/InsightsScreenModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace scrivlet {

class WorkspaceState;

// The banner's sentence: plain text in three runs (the provider's name bold
// in the success colour), wrapped between words to the width it is given.
class InsightsSuggestionSentence final : public QWidget {
    Q_OBJECT

public:
    explicit InsightsSuggestionSentence(const InsightsSuggestionText& text, QWidget* parent = nullptr);

    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the sentence out in `width` and returns its height; paints it
    // when given a painter.
    double layOut(double width, QPainter* painter) const;

    InsightsSuggestionText text_;
};

// A task kind's bar: each provider's share of its verdicts side by side,
// the ties' share left empty.
class InsightsStackedBar final : public QWidget {
    Q_OBJECT

public:
    explicit InsightsStackedBar(std::vector<InsightsBarSegment> segments, QWidget* parent = nullptr);

    const std::vector<InsightsBarSegment>& segments() const { return segments_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<InsightsBarSegment> segments_;
};

// The Workspace's Insights screen: how many verdicts there are, the most
// preferred and the fastest tool, preferences per task kind, the suggestion
// of a task default and the newest verdicts. It keeps nothing of its own:
// every figure is derived again whenever the verdict log, the task defaults
// or the dismissed suggestion change.
class InsightsScreenView final : public QWidget {
    Q_OBJECT

public:
    explicit InsightsScreenView(WorkspaceState& state, Scheduler& scheduler = Scheduler::live(),
                                QWidget* parent = nullptr);
    ~InsightsScreenView() override;

    const InsightsPresentation& presentation() const { return presentation_; }
    // The part below the header, built afresh for each change.
    QWidget* body() const { return body_; }
    // Present only in their states.
    StyledButton* runComparisonButton() const { return runComparison_; }
    StyledButton* dismissButton() const { return dismiss_; }
    StyledButton* setAsDefaultButton() const { return setAsDefault_; }
    InsightsSuggestionSentence* suggestionSentence() const { return sentence_; }
    QList<InsightsStackedBar*> bars() const { return bars_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // How often the shown ages ("just now", "5 min ago") are worked out again
    // while the screen stays open.
    static constexpr Scheduler::Duration kAgeRefresh{60'000};

    void refresh();
    // Derives the figures again on the clock's time and rebuilds only when a
    // text changed.
    void tick();
    QWidget* buildEmptyState();
    QWidget* buildFigures();

    WorkspaceState& state_;
    Scheduler& scheduler_;
    Scheduler::Handle tick_;
    InsightsPresentation presentation_;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<StyledButton> runComparison_;
    QPointer<StyledButton> dismiss_;
    QPointer<StyledButton> setAsDefault_;
    QPointer<InsightsSuggestionSentence> sentence_;
    QList<InsightsStackedBar*> bars_;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};
};

} // namespace scrivlet
