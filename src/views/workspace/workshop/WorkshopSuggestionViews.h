#pragma once

#include "services/workspace/workshop/WorkshopScreenPresentation.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace scrivlet {

class FocusRing;
class KitText;
class StyledButton;
class WorkshopState;
class WorkspaceState;

// One Coach suggestion: a capsule with a mark, the title and the strength
// points; pressing it appends the suggestion. An applied one cannot be pressed.
class WorkshopCoachChip final : public QAbstractButton {
    Q_OBJECT

public:
    WorkshopCoachChip(CoachSuggestion suggestion, bool isApplied, std::function<void()> action,
                      QWidget* parent = nullptr);

    const CoachSuggestion& suggestion() const { return suggestion_; }
    bool isApplied() const { return applied_; }
    void setApplied(bool applied);
    // The gate the screen puts on every chip.
    void setGateClosed(bool closed);
    // "◆" or "✓", and "+12" (one sign for a negative delta).
    QString glyph() const;
    QString deltaText() const;

    // One line; a narrower chip wraps its title.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateEnabled();
    // The room the title has in a chip `width` wide.
    double titleWidth(double width) const;
    // Whether the title stands on one line in `room`.
    bool titleFitsOnOneLine(double room) const;

    CoachSuggestion suggestion_;
    bool applied_;
    bool gateClosed_ = false;
    FocusRing* focusRing_;
};

// A button in the Workshop's accent style with a Workspace symbol before its title.
class WorkshopSymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    WorkshopSymbolButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    const QString& title() const { return title_; }
    void setContents(const QString& symbol, const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    QString title_;
    bool hovered_ = false;
    FocusRing* focusRing_;
};

// The "why" of the last change: "Why: " in the accent colour, then the text.
class WorkshopWhyText final : public QWidget {
    Q_OBJECT

public:
    explicit WorkshopWhyText(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The Coach's suggestions: the title with the apply-all button, the chips in
// rows of as many 190-point columns as fit, and the why box.
class WorkshopSuggestionsSection final : public QWidget {
    Q_OBJECT

public:
    explicit WorkshopSuggestionsSection(WorkshopState& workshop, QWidget* parent = nullptr);

    // Shows `screen`'s suggestions, applied marks, gate and why text.
    void showScreen(const WorkshopScreenPresentation::Screen& screen);
    // Where the keys go once a suggestion is applied by keys: the candidate it changed.
    void setResult(QWidget& result);

    WorkshopSymbolButton* applyAllButton() const { return applyAll_; }
    QList<WorkshopCoachChip*> chips() const { return chips_; }
    // None while no why text is on display.
    QWidget* whyBox() const { return whyBox_->isHidden() ? nullptr : whyBox_; }
    WorkshopWhyText* whyText() const { return why_; }

private:
    WorkshopState& workshop_;
    WorkshopSymbolButton* applyAll_;
    QWidget* grid_;
    QList<WorkshopCoachChip*> chips_;
    QWidget* whyBox_;
    WorkshopWhyText* why_;
    QPointer<QWidget> result_;
};

// Reset, then the hand-off to Compare or to Run.
class WorkshopFooter final : public QWidget {
    Q_OBJECT

public:
    // `handleApply` gets every hand-off's outcome.
    WorkshopFooter(WorkshopState& workshop, std::function<void(const RevisionApplyResult&)> handleApply,
                   QWidget* parent = nullptr);

    void setHandoffDisabled(bool disabled);

    StyledButton* resetButton() const { return reset_; }
    StyledButton* compareButton() const { return compare_; }
    StyledButton* runButton() const { return run_; }

private:
    StyledButton* reset_;
    StyledButton* compare_;
    StyledButton* run_;
};

// Asks before a hand-off replaces a revision that changed after the suggestions.
class WorkshopReplacementConfirmation final : public QWidget {
    Q_OBJECT

public:
    // `handleApply` gets the confirmation's outcome; `kept` runs after "Keep Editing".
    WorkshopReplacementConfirmation(WorkspaceState& state, WorkshopScreenPresentation::Confirmation confirmation,
                                    std::function<void(const RevisionApplyResult&)> handleApply,
                                    std::function<void()> kept, QWidget* parent = nullptr);

    const WorkshopScreenPresentation::Confirmation& confirmation() const { return confirmation_; }
    KitText* messageLabel() const { return message_; }
    StyledButton* replaceButton() const { return replace_; }
    StyledButton* keepButton() const { return keep_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    WorkshopScreenPresentation::Confirmation confirmation_;
    KitText* message_;
    StyledButton* replace_;
    StyledButton* keep_;
};

} // namespace scrivlet
