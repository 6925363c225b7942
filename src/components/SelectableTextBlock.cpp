/*
 * Draws a long read-only text that can be selected and copied, split into paragraphs that each
 * have their own QTextLayout. A new text, font or way of breaking marks the split stale; layOut
 * then splits, shapes or estimates the paragraphs for one width and stacks them. Painting, hit
 * testing and moving by lines first call layOut with the contents width, then ensureLaidOut for
 * the paragraphs they touch. In on-demand mode paintEvent starts a timer that replaces the
 * remaining estimates in short slices. Positions are offsets into the whole text; subtracting a
 * paragraph's start gives the layout's own.
 */
#include "components/SelectableTextBlock.h"

#include "components/ContextMenu.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>

namespace scrivlet {

namespace {

// The width asked for before the layout gives one.
constexpr int kPreferredTextWidth = 480;

// The length of the paragraph break at `at`, or 0 when none starts there.
// U+2028 is no paragraph break: the layout breaks the line itself.
qsizetype breakLength(const QString& text, qsizetype at, bool everyNewline)
{
    // With everyNewline off, a carriage return and the line feed after it form one break of length
    // 2, so "a\r\nb" gives two paragraphs. With it on, each counts by itself and an empty
    // paragraph comes between them, which makes three.
    const QChar c = text.at(at);
    if (everyNewline) {
        switch (c.unicode()) {
        case u'\n': case u'\v': case u'\f': case u'\r': case 0x0085: case 0x2028: case 0x2029: return 1;
        default: return 0;
        }
    }
    if (c == u'\r') {
        return at + 1 < text.size() && text.at(at + 1) == u'\n' ? 2 : 1;
    }
    return c == u'\n' || c == QChar::ParagraphSeparator ? 1 : 0;
}

} // namespace

// One stretch of text between breaks. shownHeight may be an estimate while height is missing or
// belongs to another width; once shaped for the current width and equal, the paragraph is settled.
// top is summed from the shownHeight of those above, so a change to one moves what follows.
struct SelectableTextBlock::Paragraph {
    qsizetype start = 0;   // in the whole text
    qsizetype length = 0;  // without the break that ends it
    std::unique_ptr<QTextLayout> layout;  // made when first needed
    double width = -1;     // laid out at; negative: not yet
    double natural = 0;    // the widest line
    int lines = 0;
    double height = 0;     // as laid out at `width`
    double shownHeight = 0;  // as placed at the current width: laid out, or estimated
    double top = 0;        // in the whole text, at the current width
};

SelectableTextBlock::SelectableTextBlock(const QString& text, const QFont& font, AdaptiveColor color,
                                         QWidget* parent)
    : QWidget(parent), text_(text), color_(color)
{
    setFont(font);
    // A click puts the caret in it, for the keys that select; Tab passes it
    // by, to the controls round it, which copy the whole text.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Defined here because destroying the paragraphs needs the whole Paragraph type.
SelectableTextBlock::~SelectableTextBlock() = default;

void SelectableTextBlock::setText(const QString& text)
{
    // An equal text keeps the selection and marks; a different one drops them, as their offsets
    // were into the old text.
    if (text == text_) {
        return;
    }
    text_ = text;
    anchor_ = cursor_ = 0;
    markStart_ = markLength_ = 0;
    lineMarks_.clear();
    invalidateParagraphs();
    updateGeometry();
    update();
}

void SelectableTextBlock::setColor(AdaptiveColor color)
{
    color_ = color;
    update();
}

// The split into paragraphs does not depend on the spacing, so unlike invalidateParagraphs this
// keeps it and the QTextLayout objects, and only forgets the widths they were laid out at.
void SelectableTextBlock::setExtraLineSpacing(double points)
{
    if (points == extraLineSpacing_) {
        return;
    }
    extraLineSpacing_ = points;
    // Every paragraph is laid out again at the next width asked for.
    for (Paragraph& paragraph : paragraphs_) {
        paragraph.width = -1;
    }
    laidOutWidth_ = -1;
    heightsByWidth_.clear();
    updateGeometry();
    update();
}

void SelectableTextBlock::invalidateParagraphs()
{
    // Split again when next asked about: a new block is given its font, its
    // text and its way of breaking lines one after another.
    paragraphsStale_ = true;
    laidOutWidth_ = -1;
    heightsByWidth_.clear();
}

void SelectableTextBlock::ensureParagraphs() const
{
    if (!paragraphsStale_) {
        return;
    }
    paragraphsStale_ = false;
    paragraphs_.clear();
    qsizetype start = 0;
    const auto add = [&](qsizetype end) {
        Paragraph& paragraph = paragraphs_.emplace_back();
        paragraph.start = start;
        paragraph.length = end - start;
    };
    for (qsizetype at = 0; at < text_.size();) {
        const qsizetype length = breakLength(text_, at, breaksAtEveryNewline_);
        if (length == 0) {
            ++at;
            continue;
        }
        add(at);
        at += length;
        start = at;
    }
    // The text after the last break is a paragraph even when empty, so paragraphs_ holds at least
    // one afterwards. paragraphAtY and lastLine count on it when they take size() - 1 or back().
    add(text_.size());
}

// For example, a one-line paragraph shaped at 300 with a natural width of 120 still counts at 200,
// but not at 100, where it has to wrap. One with two lines counts at its exact width only, since
// its breaks could fall elsewhere.
bool SelectableTextBlock::isLaidOutAt(const Paragraph& paragraph, double width)
{
    // A paragraph on one line that fits the new width stays as it is: most
    // lines of an answer do, and shaping them is the cost.
    return paragraph.width == width || (paragraph.width >= 0 && paragraph.lines == 1 && paragraph.natural <= width);
}

void SelectableTextBlock::prepare(Paragraph& paragraph) const
{
    // Given its text only when first needed: most paragraphs of a long
    // answer never are while it is shown.
    if (paragraph.layout) {
        return;
    }
    // The layout keeps the font it was made with, so a changed font needs new layouts; changeEvent
    // gets them by marking the split stale.
    paragraph.layout = std::make_unique<QTextLayout>(text_.mid(paragraph.start, paragraph.length), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    paragraph.layout->setTextOption(option);
}

// Breaks the paragraph into lines at `width` and records the result, but leaves shownHeight and
// top alone: the callers copy the height over and call placeFrom.
void SelectableTextBlock::shapeParagraph(Paragraph& paragraph, double width) const
{
    prepare(paragraph);
    QTextLayout& layout = *paragraph.layout;
    layout.beginLayout();
    double lineTop = 0;
    double natural = 0;
    int lines = 0;
    // An empty paragraph also gets one line, so a blank line keeps its height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines > 0) {
            lineTop += extraLineSpacing_;
        }
        line.setPosition(QPointF(0, lineTop));
        lineTop += line.height();
        natural = std::max(natural, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    // A shaped paragraph's height replaces its estimate at every width.
    heightsByWidth_.clear();
    paragraph.width = width;
    paragraph.natural = natural;
    paragraph.lines = lines;
    paragraph.height = lineTop;
}

double SelectableTextBlock::estimatedHeight(const Paragraph& paragraph, double width, double charWidth,
                                            double lineHeight) const
{
    const double lines = std::max(1.0, std::ceil(static_cast<double>(paragraph.length) * charWidth / width));
    return lines * lineHeight + (lines - 1) * extraLineSpacing_;
}

// Stacks the paragraphs from `first` on and renews the total height. Those before it must be
// placed already, since the start is read from the one above. With heights 20 and 40 and 4 extra,
// the tops are 0 and 24 and the total is 64.
void SelectableTextBlock::placeFrom(std::size_t first) const
{
    double y = first == 0 ? 0 : paragraphs_[first - 1].top + paragraphs_[first - 1].shownHeight;
    for (std::size_t index = first; index < paragraphs_.size(); ++index) {
        Paragraph& paragraph = paragraphs_[index];
        if (index > 0) {
            y += extraLineSpacing_;
        }
        paragraph.top = y;
        y += paragraph.shownHeight;
    }
    laidOutHeight_ = y;
}

// Makes `width` the current one and returns the total height there. Measuring another width
// through heightForWidth can also move laidOutWidth_, so code that needs places on screen calls
// this with the contents width first; asking again for the same width returns at once.
double SelectableTextBlock::layOut(double width) const
{
    ensureParagraphs();
    if (width == laidOutWidth_) {
        return laidOutHeight_;
    }
    bool complete = true;
    // Asked of the font once: each question goes to the font engine under a lock.
    const QFontMetricsF metrics(font());
    const double charWidth = metrics.averageCharWidth();
    const double lineHeight = metrics.height();
    for (Paragraph& paragraph : paragraphs_) {
        if (!isLaidOutAt(paragraph, width)) {
            if (laysOutOnDemand_) {
                paragraph.shownHeight = estimatedHeight(paragraph, width, charWidth, lineHeight);
                complete = false;
                continue;
            }
            shapeParagraph(paragraph, width);
        }
        paragraph.shownHeight = paragraph.height;
    }
    laidOutWidth_ = width;
    placeFrom(0);
    // The rest is laid out once the first frame is painted.
    estimated_ = !complete;
    return laidOutHeight_;
}

// Shapes one paragraph for the width layOut last set, so layOut must have run. Returns whether its
// height differed from the one shown, in which case it and those below are placed anew; its own
// top stays, as only the heights above decide that.
bool SelectableTextBlock::ensureLaidOut(std::size_t index) const
{
    Paragraph& paragraph = paragraphs_[index];
    if (!isLaidOutAt(paragraph, laidOutWidth_)) {
        shapeParagraph(paragraph, laidOutWidth_);
    }
    if (paragraph.shownHeight == paragraph.height) {
        return false;
    }
    paragraph.shownHeight = paragraph.height;
    placeFrom(index);
    return true;
}

// Nothing is laid out again here: the mode counts the next time layOut goes through the
// paragraphs.
void SelectableTextBlock::setLaysOutOnDemand(bool on)
{
    laysOutOnDemand_ = on;
}

void SelectableTextBlock::scheduleLayoutCompletion() const
{
    if (completionQueued_) {
        return;
    }
    completionQueued_ = true;
    auto* self = const_cast<SelectableTextBlock*>(this);
    // The block is the timer's context object, so the call is dropped if the block is destroyed
    // first.
    QTimer::singleShot(0, self, [self] { self->completeLayout(); });
}

void SelectableTextBlock::completeLayout()
{
    completionQueued_ = false;
    // Something such as the text or font changed after this was queued, so there is no width to
    // complete; the next layOut starts afresh.
    if (laidOutWidth_ < 0) {
        return;
    }
    // A few milliseconds at a time, so the window keeps answering.
    QElapsedTimer spent;
    spent.start();
    const double before = laidOutHeight_;
    std::optional<std::size_t> firstChanged;
    bool finished = true;
    // Starts from the top each time and skips what is settled, so no index is kept between passes
    // that a new text or width could make wrong.
    for (std::size_t index = 0; index < paragraphs_.size(); ++index) {
        Paragraph& paragraph = paragraphs_[index];
        if (isLaidOutAt(paragraph, laidOutWidth_) && paragraph.shownHeight == paragraph.height) {
            continue;
        }
        // Time is looked at only between paragraphs, so one long paragraph may take the pass
        // beyond its 4 milliseconds.
        if (spent.elapsed() >= 4) {
            finished = false;
            break;
        }
        if (!isLaidOutAt(paragraph, laidOutWidth_)) {
            shapeParagraph(paragraph, laidOutWidth_);
        }
        if (paragraph.shownHeight != paragraph.height) {
            paragraph.shownHeight = paragraph.height;
            firstChanged = std::min(firstChanged.value_or(index), index);
        }
    }
    // One placement from the lowest changed index serves the whole pass, instead of one after each
    // paragraph.
    if (firstChanged) {
        placeFrom(*firstChanged);
        update();
    }
    if (laidOutHeight_ != before) {
        updateGeometry();
    }
    if (!finished) {
        scheduleLayoutCompletion();
    } else {
        estimated_ = false;
    }
}

bool SelectableTextBlock::isFullyLaidOut() const
{
    // Without the width test a block never laid out would pass, as all_of is true of no
    // paragraphs.
    return laidOutWidth_ >= 0 &&
           std::all_of(paragraphs_.begin(), paragraphs_.end(), [this](const Paragraph& paragraph) {
               return isLaidOutAt(paragraph, laidOutWidth_) && paragraph.shownHeight == paragraph.height;
           });
}

int SelectableTextBlock::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // At least 1, as the estimate divides by the width.
    const double inner = std::max(width - margins.left() - margins.right(), 1);
    // A remembered height is returned without laying out at that width, which would move
    // laidOutWidth_ away from the one on screen. A new entry goes in after layOut, since shaping
    // clears this cache.
    auto known = heightsByWidth_.constFind(inner);
    if (known == heightsByWidth_.cend()) {
        const double height = layOut(inner);
        known = heightsByWidth_.insert(inner, height);
    }
    return static_cast<int>(std::ceil(*known)) + margins.top() + margins.bottom();
}

QSize SelectableTextBlock::sizeHint() const
{
    // The width already given, so that asking does not lay the text out anew.
    const QMargins margins = contentsMargins();
    const int width = laidOutWidth_ >= 0 ? static_cast<int>(laidOutWidth_) + margins.left() + margins.right()
                                         : kPreferredTextWidth;
    return {width, heightForWidth(width)};
}

QSize SelectableTextBlock::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + fontMetrics().averageCharWidth(),
            margins.top() + margins.bottom() + fontMetrics().height()};
}

qsizetype SelectableTextBlock::paragraphCount() const
{
    ensureParagraphs();
    return static_cast<qsizetype>(paragraphs_.size());
}

std::size_t SelectableTextBlock::paragraphAt(qsizetype position) const
{
    ensureParagraphs();
    // Finds the first paragraph starting after `position` and steps back one. In "ab\ncd" the
    // starts are 0 and 3, so position 2, just before the break, is in the first paragraph and 3 in
    // the second.
    const auto after = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), position,
                                        [](qsizetype at, const Paragraph& paragraph) { return at < paragraph.start; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - paragraphs_.begin() - 1, 0));
}

std::size_t SelectableTextBlock::paragraphAtY(double y) const
{
    ensureParagraphs();
    // Finds the first paragraph whose bottom is not above `y`: a point in the spacing between two
    // goes to the lower one, and one below the text to the last. The tops must have been placed by
    // layOut.
    const auto at = std::lower_bound(paragraphs_.begin(), paragraphs_.end(), y,
                                     [](const Paragraph& paragraph, double top) {
                                         return paragraph.top + paragraph.shownHeight < top;
                                     });
    return std::min(static_cast<std::size_t>(at - paragraphs_.begin()), paragraphs_.size() - 1);
}

qsizetype SelectableTextBlock::positionAt(QPointF point) const
{
    const QRect inner = contentsRect();
    layOut(inner.width());
    const QPointF local = point - inner.topLeft();
    const std::size_t index = paragraphAtY(local.y());
    ensureLaidOut(index);
    const Paragraph& paragraph = paragraphs_[index];
    const QTextLayout& layout = *paragraph.layout;
    int lineIndex = 0;
    // Shaping may have made the paragraph shorter than its estimate, leaving the point below it;
    // the loop then ends on the last line.
    while (lineIndex + 1 < layout.lineCount() &&
           paragraph.top + layout.lineAt(lineIndex).rect().bottom() < local.y()) {
        ++lineIndex;
    }
    const QTextLine line = layout.lineAt(lineIndex);
    if (!line.isValid()) {
        return paragraph.start;
    }
    return paragraph.start + line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters);
}

// Call this before reading the last paragraph's top, which it may move. The returned QTextLine
// refers to that paragraph's layout, so use it before the layout is shaped again.
QTextLine SelectableTextBlock::lastLine() const
{
    layOut(contentsRect().width());
    ensureLaidOut(paragraphs_.size() - 1);
    const Paragraph& last = paragraphs_.back();
    return last.layout->lineAt(last.layout->lineCount() - 1);
}

int SelectableTextBlock::lastBaseline() const
{
    const QRect inner = contentsRect();
    const QTextLine line = lastLine();
    const Paragraph& last = paragraphs_.back();
    if (!line.isValid()) {
        return inner.top() + fontMetrics().ascent();
    }
    return inner.top() + static_cast<int>(std::round(last.top + line.y() + line.ascent()));
}

// A rectangle of no width just after the last character, as high as its line.
QRectF SelectableTextBlock::endOfText() const
{
    const QRect inner = contentsRect();
    const QTextLine line = lastLine();
    const Paragraph& last = paragraphs_.back();
    if (!line.isValid()) {
        return QRectF(inner.left(), inner.top() + last.top, 0, fontMetrics().height());
    }
    return QRectF(inner.left() + line.cursorToX(static_cast<int>(last.length)), inner.top() + last.top + line.y(), 0,
                  line.height());
}

void SelectableTextBlock::setSelection(qsizetype anchor, qsizetype cursor)
{
    // Both ends are kept inside the text, and the anchor may lie after the cursor: that order says
    // which end moves when the selection is extended.
    anchor_ = std::clamp<qsizetype>(anchor, 0, text_.size());
    cursor_ = std::clamp<qsizetype>(cursor, 0, text_.size());
    update();
}

void SelectableTextBlock::selectAll()
{
    setSelection(0, text_.size());
}

QString SelectableTextBlock::selectedText() const
{
    // Anchor 7 and cursor 3 give mid(3, 4). The characters come from text_, so breaks between
    // paragraphs are copied as they were given.
    return text_.mid(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
}

void SelectableTextBlock::moveCursor(qsizetype position, bool keepAnchor)
{
    setSelection(keepAnchor ? anchor_ : position, position);
}

qsizetype SelectableTextBlock::stepped(qsizetype position, int direction, bool byWord) const
{
    const std::size_t index = paragraphAt(position);
    Paragraph& paragraph = paragraphs_[index];
    // Steps by character or word need the layout's text but not its lines, so prepare is enough
    // and nothing is shaped.
    prepare(paragraph);
    const int local = static_cast<int>(position - paragraph.start);
    const auto mode = byWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    if (direction > 0) {
        // From the end of a paragraph one step crosses the whole break, even one of two
        // characters, to the next start; going back from a start lands before the break.
        if (local >= paragraph.length) {
            return index + 1 < paragraphs_.size() ? paragraphs_[index + 1].start : position;
        }
        return paragraph.start + paragraph.layout->nextCursorPosition(local, mode);
    }
    if (local == 0) {
        return index > 0 ? paragraphs_[index - 1].start + paragraphs_[index - 1].length : 0;
    }
    return paragraph.start + paragraph.layout->previousCursorPosition(local, mode);
}

qsizetype SelectableTextBlock::lineEdge(qsizetype position, bool end) const
{
    layOut(contentsRect().width());
    ensureLaidOut(paragraphAt(position));
    const Paragraph& paragraph = paragraphs_[paragraphAt(position)];
    const QTextLine line = paragraph.layout->lineForTextPosition(static_cast<int>(position - paragraph.start));
    if (!line.isValid()) {
        return position;
    }
    if (!end) {
        return paragraph.start + line.textStart();
    }
    // The line's own offsets count from the paragraph. If it starts at 10 and its first line is
    // "one " with 4 characters, the edge is 14, and it steps back to 13 when another line follows.
    qsizetype edge = paragraph.start + line.textStart() + line.textLength();
    // A wrapped line ends with the space it broke at; the cursor goes before it.
    if (line.lineNumber() + 1 < paragraph.layout->lineCount() && edge > paragraph.start + line.textStart() &&
        text_.at(edge - 1).isSpace()) {
        --edge;
    }
    return edge;
}

qsizetype SelectableTextBlock::lineStep(qsizetype position, int direction) const
{
    layOut(contentsRect().width());
    std::size_t index = paragraphAt(position);
    ensureLaidOut(index);
    // The neighbours are shaped too, since a step beyond the first or last line reads their lines
    // and line count.
    if (index > 0) {
        ensureLaidOut(index - 1);
    }
    if (index + 1 < paragraphs_.size()) {
        ensureLaidOut(index + 1);
    }
    const Paragraph* paragraph = &paragraphs_[index];
    const QTextLine line = paragraph->layout->lineForTextPosition(static_cast<int>(position - paragraph->start));
    if (!line.isValid()) {
        return position;
    }
    const double x = line.cursorToX(static_cast<int>(position - paragraph->start));
    int target = line.lineNumber() + direction;
    // Above the first line of the text the step goes to the very start, and below the last line to
    // the very end.
    if (target < 0) {
        if (index == 0) {
            return 0;
        }
        paragraph = &paragraphs_[--index];
        target = paragraph->layout->lineCount() - 1;
    } else if (target >= paragraph->layout->lineCount()) {
        if (index + 1 >= paragraphs_.size()) {
            return text_.size();
        }
        paragraph = &paragraphs_[++index];
        target = 0;
    }
    return paragraph->start + paragraph->layout->lineAt(target).xToCursor(x);
}

void SelectableTextBlock::copyTo(int mode) const
{
    const QString selected = selectedText();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto clipboardMode = static_cast<QClipboard::Mode>(mode);
    // With nothing selected the clipboard keeps what it had; the second test leaves out platforms
    // without a primary selection.
    if (selected.isEmpty() || clipboard == nullptr ||
        (clipboardMode == QClipboard::Selection && !clipboard->supportsSelection())) {
        return;
    }
    clipboard->setText(selected, clipboardMode);
}

void SelectableTextBlock::setMark(qsizetype start, qsizetype length, AdaptiveColor background)
{
    // Clamping the start first keeps the upper bound of the length from going negative. In a text
    // of 10, start 8 and length 5 become 8 and 2.
    start = std::clamp<qsizetype>(start, 0, text_.size());
    length = std::clamp<qsizetype>(length, 0, text_.size() - start);
    if (start == markStart_ && length == markLength_ && background == markColor_) {
        return;
    }
    markStart_ = start;
    markLength_ = length;
    markColor_ = background;
    update();
}

// The runs are kept as given. paintLineMarks finds its first one by binary search and stops at one
// that starts too late, so they must be in text order and must not overlap.
void SelectableTextBlock::setLineMarks(QList<Run> runs, AdaptiveColor background, double radius)
{
    if (runs == lineMarks_ && background == lineMarkColor_ && radius == lineMarkRadius_) {
        return;
    }
    lineMarks_ = std::move(runs);
    lineMarkColor_ = background;
    lineMarkRadius_ = radius;
    update();
}

void SelectableTextBlock::setBreaksAtEveryNewline(bool on)
{
    if (on == breaksAtEveryNewline_) {
        return;
    }
    breaksAtEveryNewline_ = on;
    invalidateParagraphs();
    updateGeometry();
    update();
}

void SelectableTextBlock::paintLineMarks(QPainter& painter, const Paragraph& paragraph, double top) const
{
    const qsizetype end = paragraph.start + paragraph.length;
    auto mark = std::lower_bound(lineMarks_.cbegin(), lineMarks_.cend(), paragraph.start,
                                 [](const Run& run, qsizetype at) { return run.start + run.length <= at; });
    for (; mark != lineMarks_.cend() && mark->start < end; ++mark) {
        // A run may span several paragraphs, so only its part in this one is taken: a run from 4
        // to 14 over a paragraph from 6 to 11 gives 0 to 5. An empty paragraph gets no band.
        const qsizetype from = std::max(mark->start, paragraph.start) - paragraph.start;
        const qsizetype to = std::min(mark->start + mark->length, end) - paragraph.start;
        if (to <= from) {
            continue;
        }
        const QTextLine first = paragraph.layout->lineForTextPosition(static_cast<int>(from));
        // `to` lies just behind the run and may already be on the next line, so the run's last
        // character is asked for.
        const QTextLine last = paragraph.layout->lineForTextPosition(static_cast<int>(to - 1));
        if (!first.isValid() || !last.isValid()) {
            continue;
        }
        const QRectF area(0, top + first.y(), width(), last.y() + last.height() - first.y());
        QPainterPath path;
        path.addRoundedRect(area, lineMarkRadius_, lineMarkRadius_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, lineMarkColor_.resolve(*this));
    }
}

void SelectableTextBlock::paintEvent(QPaintEvent* event)
{
    const QRect inner = contentsRect();
    layOut(inner.width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color_.resolve(*this));
    const QPointF origin = inner.topLeft();
    // The exposed part, in the text's own coordinates for finding paragraphs;
    // the layouts take it in the painter's.
    const QRectF exposed = event->rect();
    const QRectF clip = exposed.translated(-origin);

    // Without focus the selection takes the palette's inactive colours; focusInEvent and
    // focusOutEvent repaint for this and for the caret.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selectedFormat;
    selectedFormat.setBackground(palette().color(group, QPalette::Highlight));
    selectedFormat.setForeground(palette().color(group, QPalette::HighlightedText));
    QTextCharFormat markedFormat;
    markedFormat.setBackground(markColor_.resolve(*this));
    const qsizetype selectionStart = std::min(anchor_, cursor_);
    const qsizetype selectionEnd = std::max(anchor_, cursor_);

    const double heightBefore = laidOutHeight_;
    for (std::size_t index = paragraphAtY(clip.top()); index < paragraphs_.size(); ++index) {
        const Paragraph& paragraph = paragraphs_[index];
        // Tested anew at each paragraph, as shaping the one above may have pushed this one out of
        // the exposed part or pulled it in.
        if (paragraph.top > clip.bottom()) {
            break;
        }
        // Shaped when first shown; the paragraphs below move with its height.
        ensureLaidOut(index);
        QList<QTextLayout::FormatRange> selections;
        const qsizetype markFrom = std::max(markStart_, paragraph.start);
        const qsizetype markTo = std::min(markStart_ + markLength_, paragraph.start + paragraph.length);
        if (markTo > markFrom) {
            selections.append(
                {static_cast<int>(markFrom - paragraph.start), static_cast<int>(markTo - markFrom), markedFormat});
        }
        // The selection is added after the mark, so it is drawn over it where the two overlap.
        const qsizetype from = std::max(selectionStart, paragraph.start);
        const qsizetype to = std::min(selectionEnd, paragraph.start + paragraph.length);
        if (to > from) {
            selections.append({static_cast<int>(from - paragraph.start), static_cast<int>(to - from), selectedFormat});
        }
        const QPointF at = origin + QPointF(0, paragraph.top);
        if (!lineMarks_.isEmpty()) {
            paintLineMarks(painter, paragraph, at.y());
        }
        paragraph.layout->draw(&painter, at, selections, exposed);
        if (hasFocus() && cursor_ >= paragraph.start && cursor_ <= paragraph.start + paragraph.length &&
            paragraphAt(cursor_) == index) {
            paragraph.layout->drawCursor(&painter, at, static_cast<int>(cursor_ - paragraph.start));
        }
    }
    if (estimated_) {
        scheduleLayoutCompletion();
    }
    if (laidOutHeight_ != heightBefore) {
        // Laid out while painting: the scroll range follows on the next turn.
        QMetaObject::invokeMethod(this, [this] { updateGeometry(); }, Qt::QueuedConnection);
    }
}

void SelectableTextBlock::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qsizetype position = positionAt(event->position());
    moveCursor(position, event->modifiers().testFlag(Qt::ShiftModifier));
    selecting_ = true;
    wordSelecting_ = false;
}

void SelectableTextBlock::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || !event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    const qsizetype position = positionAt(event->position());
    if (!wordSelecting_) {
        moveCursor(position, true);
        return;
    }
    // After a double click, dragging selects whole words on either side.
    if (position < wordAnchorStart_) {
        // In "one two three" with "two" (4 to 7) double-clicked, dragging to 1 steps on to 4 and
        // back to 0. The anchor moves to 7, the far end of the word, so "one two" is selected.
        anchor_ = wordAnchorEnd_;
        moveCursor(stepped(stepped(position, 1, true), -1, true), true);
    } else {
        anchor_ = wordAnchorStart_;
        // Right at the start of the word, 4, the steps give 0 and then 4; the larger
        // wordAnchorEnd_, 7, keeps the whole word selected.
        moveCursor(std::max(stepped(stepped(position, -1, true), 1, true), wordAnchorEnd_), true);
    }
}

void SelectableTextBlock::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    // On X11 a selection is also the primary selection, pasted by the middle button.
    copyTo(QClipboard::Selection);
}

void SelectableTextBlock::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const qsizetype position = positionAt(event->position());
    const Paragraph& paragraph = paragraphs_[paragraphAt(position)];
    const QString text = text_.mid(paragraph.start, paragraph.length);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(static_cast<qsizetype>(position - paragraph.start));
    qsizetype start = finder.position();
    // A click at the end of a word picks that word: in "one two" position 3 ends the first item,
    // so the start goes back to 0 and the end becomes 3.
    if (!finder.isAtBoundary() || finder.boundaryReasons().testFlag(QTextBoundaryFinder::EndOfItem)) {
        start = finder.toPreviousBoundary();
    }
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // The finder gives -1 where no boundary is left; then nothing is selected and the caret stays
    // at the click.
    if (start < 0 || end < 0) {
        start = end = position - paragraph.start;
    }
    wordAnchorStart_ = paragraph.start + start;
    wordAnchorEnd_ = paragraph.start + end;
    setSelection(wordAnchorStart_, wordAnchorEnd_);
    selecting_ = true;
    wordSelecting_ = true;
}

void SelectableTextBlock::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyTo(QClipboard::Clipboard);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    using Target = std::function<qsizetype(qsizetype)>;
    // Pairs the plain key with the one that extends the selection, as both go to the same place
    // and differ only in keeping the anchor.
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Target to;
    };
    const Target nextChar = [this](qsizetype at) { return stepped(at, 1, false); };
    const Target previousChar = [this](qsizetype at) { return stepped(at, -1, false); };
    const Target nextWord = [this](qsizetype at) { return stepped(at, 1, true); };
    const Target previousWord = [this](qsizetype at) { return stepped(at, -1, true); };
    const Target lineStart = [this](qsizetype at) { return lineEdge(at, false); };
    const Target lineEnd = [this](qsizetype at) { return lineEdge(at, true); };
    const Target nextLine = [this](qsizetype at) { return lineStep(at, 1); };
    const Target previousLine = [this](qsizetype at) { return lineStep(at, -1); };
    const Target textStart = [](qsizetype) { return qsizetype(0); };
    const Target textEnd = [this](qsizetype) { return text_.size(); };
    const std::array<Move, 10> moves{{
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, nextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, previousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, nextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, previousWord},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, lineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, lineEnd},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, nextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, previousLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, textStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, textEnd},
    }};
    for (const Move& move : moves) {
        if (event->matches(move.move) || event->matches(move.select)) {
            moveCursor(move.to(cursor_), event->matches(move.select));
            return;
        }
    }
    // Keys not handled here go on to the parent widget.
    event->ignore();
}

void SelectableTextBlock::contextMenuEvent(QContextMenuEvent* event)
{
    // The card holding the text may be replaced while the menu is open.
    QMenu* menu = makeContextMenu(*this);
    // Copy is enabled or not by the selection as the menu is built; the text itself is read when
    // the action runs.
    runOnOwner(menu->addAction(QStringLiteral("Copy")), *this,
               [](SelectableTextBlock& block) { block.copyTo(QClipboard::Clipboard); })
        ->setEnabled(anchor_ != cursor_);
    runOnOwner(menu->addAction(QStringLiteral("Select All")), *this,
               [](SelectableTextBlock& block) { block.selectAll(); });
    menu->popup(event->globalPos());
}

void SelectableTextBlock::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SelectableTextBlock::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SelectableTextBlock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Of the events handled here only a new font changes the text's size; the other two just
    // repaint.
    if (event->type() == QEvent::FontChange) {
        invalidateParagraphs();
        updateGeometry();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        update();
    }
}

} // namespace scrivlet
