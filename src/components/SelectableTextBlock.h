#pragma once

#include "components/ScrivletTheme.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTextLine>
#include <QWidget>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace scrivlet {

// A long plain text, such as an agent's answer: wrapped to the width, and
// selectable and copyable by mouse and keyboard (once clicked; Tab passes it
// by). Each paragraph keeps its layout; a new width lays out again only the
// paragraphs it changes, and a paint draws only the lines in view. A wrapped label lays out and draws a
// whole 128 KB answer for every size question and every paint.
class SelectableTextBlock final : public QWidget {
    Q_OBJECT

public:
    SelectableTextBlock(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent = nullptr);
    ~SelectableTextBlock() override;

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setColor(AdaptiveColor color);
    AdaptiveColor color() const { return color_; }
    // Points added between lines, those a paragraph wraps into as well as
    // those the text's own line breaks make.
    void setExtraLineSpacing(double points);
    // A run of the text drawn on `background`, under any selection; a length
    // of 0 marks nothing. Offsets as for the selection.
    void setMark(qsizetype start, qsizetype length, AdaptiveColor background);
    qsizetype markStart() const { return markStart_; }
    qsizetype markLength() const { return markLength_; }

    // A run of the text, in UTF-16 positions.
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Run&) const = default;
    };
    // Runs whose lines are drawn on rounded rectangles of `background` across
    // the whole width (margins included), under any selection; in text order,
    // not overlapping. An empty list marks nothing.
    void setLineMarks(QList<Run> runs, AdaptiveColor background, double radius);
    const QList<Run>& lineMarks() const { return lineMarks_; }
    // On: every newline character (LF, VT, FF, CR, NEL, LS, PS) ends a line of
    // its own, so CR LF leaves an empty line between. Off: LF, CR, CR LF and
    // PS end a paragraph and the layout breaks at LS.
    void setBreaksAtEveryNewline(bool on);
    // On: a width lays out only the paragraphs painted or asked about and
    // estimates the others' heights, then lays them out a few milliseconds
    // at a time on later turns of the event loop, the height following. For
    // long answers that must show at once.
    void setLaysOutOnDemand(bool on);
    bool isFullyLaidOut() const;
    // The text's lines as laid out: one per paragraph.
    qsizetype paragraphCount() const;

    // Offsets are UTF-16 positions in `text()`; the selection runs between
    // the anchor and the cursor.
    void setSelection(qsizetype anchor, qsizetype cursor);
    void selectAll();
    QString selectedText() const;
    qsizetype cursorPosition() const { return cursor_; }
    qsizetype selectionAnchor() const { return anchor_; }
    // The text position under `point` (widget coordinates), between
    // characters, as a click there would place it.
    qsizetype positionAt(QPointF point) const;
    // The baseline of the last line, from the top, at the current width.
    int lastBaseline() const;
    // Where the text ends at the current width: the position after its last
    // character, as a rectangle of no width as tall as the last line.
    QRectF endOfText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Paragraph;

    void invalidateParagraphs();
    void ensureParagraphs() const;
    // Lays every paragraph out at `width` and places them one under another;
    // returns the height of the whole text.
    double layOut(double width) const;
    // The paragraph holding `position`, and the first one at or below `y`.
    std::size_t paragraphAt(qsizetype position) const;
    std::size_t paragraphAtY(double y) const;
    void moveCursor(qsizetype position, bool keepAnchor);
    qsizetype stepped(qsizetype position, int direction, bool byWord) const;
    qsizetype lineEdge(qsizetype position, bool end) const;
    qsizetype lineStep(qsizetype position, int direction) const;
    void copyTo(int mode) const;
    void paintLineMarks(QPainter& painter, const Paragraph& paragraph, double top) const;
    static bool isLaidOutAt(const Paragraph& paragraph, double width);
    void prepare(Paragraph& paragraph) const;
    void shapeParagraph(Paragraph& paragraph, double width) const;
    double estimatedHeight(const Paragraph& paragraph, double width, double charWidth, double lineHeight) const;
    // Places the paragraphs from `first` on under one another.
    void placeFrom(std::size_t first) const;
    // Lays the paragraph out at the current width; true when its height changed.
    bool ensureLaidOut(std::size_t index) const;
    // The last line of the text, laid out at the current width.
    QTextLine lastLine() const;
    void scheduleLayoutCompletion() const;
    void completeLayout();

    QString text_;
    AdaptiveColor color_;
    double extraLineSpacing_ = 0;
    mutable std::vector<Paragraph> paragraphs_;
    mutable bool paragraphsStale_ = true;
    mutable double laidOutWidth_ = -1;
    mutable double laidOutHeight_ = 0;
    // The text's height at each width a layout asked about since the heights
    // last changed: a grid asks at several widths, several times each, and a
    // long answer's estimate costs a pass over all its paragraphs.
    mutable QHash<double, double> heightsByWidth_;

    qsizetype markStart_ = 0;
    qsizetype markLength_ = 0;
    AdaptiveColor markColor_;
    QList<Run> lineMarks_;
    AdaptiveColor lineMarkColor_;
    double lineMarkRadius_ = 0;
    bool breaksAtEveryNewline_ = false;
    bool laysOutOnDemand_ = false;
    mutable bool completionQueued_ = false;
    mutable bool estimated_ = false;  // some paragraph's height is an estimate
    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    bool selecting_ = false;
    bool wordSelecting_ = false;
    qsizetype wordAnchorStart_ = 0;
    qsizetype wordAnchorEnd_ = 0;
};

} // namespace scrivlet
