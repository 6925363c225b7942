#pragma once

#include "components/ScrivletTheme.h"

#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace scrivlet {

// A run of text in one kit font and colour, drawn by the widget itself. It is
// always plain text: nothing in it is read as markup, a link or a shortcut.
// Line breaks in the text are kept; wrapping, when on, breaks between words.
class KitText final : public QWidget {
    Q_OBJECT

public:
    KitText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setColor(AdaptiveColor color);
    AdaptiveColor color() const { return color_; }
    // Wrapping lines to the width; off by default (one line, or as many as
    // the text's own breaks make).
    void setWordWrap(bool on);
    void setAlignment(Qt::Alignment alignment);
    // One-line texts only: a line wider than the widget is shown cut with
    // "…" where `mode` says, and the widget may shrink below its text.
    void setElideMode(Qt::TextElideMode mode);
    // Wrapping texts only: at most `lines` lines (none: no limit), the last
    // of them ending in "…" where the text runs on past it.
    void setMaximumLineCount(int lines);
    // The text as painted at the current width.
    QString shownText() const;
    // Where each painted line stands, across the widget's width.
    std::vector<QRectF> lineRects() const;
    // Where the text of each painted line stands: as long as its text.
    std::vector<QRectF> textRects() const;
    // Points added between lines.
    void setExtraLineSpacing(double points);
    // Points added after every character.
    void setKerning(double points);

    // The width of its longest line when nothing wraps: what it needs to
    // show on as few lines as its own breaks make.
    int naturalWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in `width` (unbounded when negative) and returns the
    // height used; `draw` paints it, `placed` receives where its lines stand,
    // `texts` where their texts stand.
    double layOut(double width, QPainter* draw, double* naturalWidth = nullptr,
                  std::vector<QRectF>* placed = nullptr, std::vector<QRectF>* texts = nullptr) const;
    // layOut() without drawing, remembered per width: layouts ask a text for
    // the same few widths again and again, and shaping is what costs.
    double measure(double width, double* naturalWidth = nullptr) const;
    // Where the first line's top stands, for the vertical alignment.
    double textTop() const;
    // Anything that changes the shaped lines forgets what was measured.
    void remeasure();
    bool elides() const { return elideMode_ != Qt::ElideNone && !wordWrap_; }
    // The text cut to its maximum line count at the current width.
    QString shownInLines() const;

    QString text_;
    AdaptiveColor color_;
    bool wordWrap_ = false;
    Qt::TextElideMode elideMode_ = Qt::ElideNone;
    int maximumLines_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    double extraLineSpacing_ = 0;
    struct Measured {
        double width;
        double height;
        double natural;
    };
    mutable std::vector<Measured> measured_;  // the newest last
};

// The texts of the kit texts and labels shown inside `root`, in creation
// order: what a reader of that part of the window sees.
QStringList shownTexts(const QWidget& root);

} // namespace scrivlet
