/*
 * Measures, cuts and paints plain text through QTextLayout. Size hints and vertical placement go
 * through measure(), which remembers a few results per width and calls layOut() for new ones;
 * painting and the line rectangles call layOut() directly with the text as shown. Measuring uses
 * the full text, while painting uses shownText(), which cuts it to the width or line limit. A
 * setter that changes the shaped lines must call remeasure() before updateGeometry(), or the
 * layout would be answered from old measures.
 */
#include "components/KitText.h"

#include "components/AccessibleInterfaces.h"
#include "components/SelectableTextBlock.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace scrivlet {

namespace {

// The widest a wrapping text asks for before it wraps.
constexpr int kPreferredWrapWidth = 360;

// Widths a text remembers its measure for: the unbounded one, the preferred
// wrap width and the one or two the layout settles on.
constexpr std::size_t kRememberedWidths = 4;

// QTextLayout breaks lines only at U+2028; every line break of the text
// becomes one.
QString forLayout(const QString& text)
{
    QString shown = text;
    // The pair goes first, so that "a\r\nb" becomes two lines; replacing the single characters
    // first would make an empty third one between them.
    shown.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (const QChar breakChar : {QChar(u'\n'), QChar(u'\r'), QChar(QChar::ParagraphSeparator)}) {
        shown.replace(breakChar, QChar::LineSeparator);
    }
    return shown;
}

} // namespace

KitText::KitText(const QString& text, const QFont& font, AdaptiveColor color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color)
{
    setFont(font);
    // A sentence to read: a screen reader says it as a label, not as an unnamed part of the window.
    readAs(*this, QAccessible::StaticText);
    setAccessibleName(text);
    // The height is fixed while nothing wraps; setWordWrap() loosens it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KitText::setText(const QString& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    remeasure();
    updateGeometry();
    update();
}

void KitText::setColor(AdaptiveColor color)
{
    color_ = color;
    update();
}

void KitText::setWordWrap(bool on)
{
    wordWrap_ = on;
    remeasure();
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(on);
    // A layout holds a fixed-height item to its size hint, which is measured
    // at the preferred wrap width: narrower, the wrapped lines need more room.
    policy.setVerticalPolicy(on ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void KitText::setAlignment(Qt::Alignment alignment)
{
    // Alignment moves lines without changing their size, so the remembered measures stay good and
    // a repaint is enough.
    alignment_ = alignment;
    update();
}

void KitText::setElideMode(Qt::TextElideMode mode)
{
    // Measures are taken of the uncut text and stay valid, but minimumSizeHint() depends on the
    // mode, so the layout has to ask again.
    elideMode_ = mode;
    updateGeometry();
    update();
}

void KitText::setMaximumLineCount(int lines)
{
    // Zero stands for no limit, and negative values are brought to it.
    maximumLines_ = std::max(lines, 0);
    remeasure();
    updateGeometry();
    update();
}

std::vector<QRectF> KitText::textRects() const
{
    std::vector<QRectF> texts;
    // layOut() places lines from y = 0; adding textTop() gives the same shift that paintEvent()
    // applies before drawing.
    layOut(width(), nullptr, nullptr, nullptr, &texts);
    const double top = textTop();
    for (QRectF& line : texts) {
        line.translate(0, top);
    }
    return texts;
}

std::vector<QRectF> KitText::lineRects() const
{
    std::vector<QRectF> placed;
    layOut(width(), nullptr, nullptr, &placed);
    const double top = textTop();
    for (QRectF& line : placed) {
        line.translate(0, top);
    }
    return placed;
}

QString KitText::shownText() const
{
    if (wordWrap_ && maximumLines_ > 0) {
        return shownInLines();
    }
    if (!elides()) {
        return text_;
    }
    // Nothing to cut when its longest line fits.
    double natural = 0;
    measure(-1, &natural);
    if (natural + 1 <= width()) {
        return text_;
    }
    // Each of the text's own lines is cut on its own, at a whole character.
    const QFontMetricsF metrics(font());
    QStringList lines = forLayout(text_).split(QChar::LineSeparator);
    for (QString& line : lines) {
        line = metrics.elidedText(line, elideMode_, width());
    }
    return lines.join(QChar::LineSeparator);
}

QString KitText::shownInLines() const
{
    // Where the last line allowed begins, when the text goes on past it.
    const QString laid = forLayout(text_);
    QTextLayout layout(laid, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int lastStart = -1;
    bool runsOn = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        // One line more than allowed is created just to learn whether the text runs on. With a
        // limit of 2 and lines starting at 0, 20 and 41, the third ends the loop while `lastStart`
        // is still 20.
        if (++lines > maximumLines_) {
            runsOn = true;
            break;
        }
        lastStart = line.textStart();
    }
    layout.endLayout();
    if (!runsOn) {
        return text_;
    }
    // The rest on one line, cut where the width ends; a line break in it is
    // read as a space.
    QString rest = laid.mid(lastStart);
    rest.replace(QChar::LineSeparator, u' ');
    return laid.left(lastStart) + QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width());
}

void KitText::setExtraLineSpacing(double points)
{
    extraLineSpacing_ = points;
    remeasure();
    updateGeometry();
    update();
}

void KitText::setKerning(double points)
{
    QFont kerned = font();
    // Starts from the current font, so family, size and weight are kept.
    kerned.setLetterSpacing(QFont::AbsoluteSpacing, points);
    setFont(kerned);
    remeasure();
    updateGeometry();
    update();
}

double KitText::layOut(double width, QPainter* draw, double* naturalWidth, std::vector<QRectF>* placed,
                      std::vector<QRectF>* texts) const
{
    // Output that shows the text needs the cut version; plain measuring must use text_.
    // shownText() itself calls measure(), so asking for it while measuring would recurse without
    // end.
    const bool shown = draw != nullptr || placed != nullptr || texts != nullptr;
    QTextLayout layout(shown ? forLayout(shownText()) : forLayout(text_), font());
    QTextOption option;
    option.setWrapMode(wordWrap_ && width >= 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    // Vertical alignment is left out here because textTop() deals with it.
    option.setAlignment(alignment_ & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    double widest = 0;
    bool first = true;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (width >= 0) {
            line.setLineWidth(width);
        } else {
            // Without a width the line gets a column count no text reaches, so it ends only at a
            // line separator.
            line.setNumColumns(std::numeric_limits<int>::max() / 2);
        }
        if (!first) {
            // The extra goes between lines, not before the first: three lines of 16 with 4 extra
            // make 56.
            y += extraLineSpacing_;
        }
        first = false;
        line.setPosition(QPointF(0, y));
        if (placed != nullptr) {
            placed->emplace_back(0, y, width >= 0 ? width : line.naturalTextWidth(), line.height());
        }
        if (texts != nullptr) {
            // Read after setPosition(), so the rectangle carries the line's y.
            texts->push_back(line.naturalTextRect());
        }
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        // With no limit `maximumLines_` is 0, which the count, already 1 at the first line, never
        // equals.
        if (wordWrap_ && ++lines == maximumLines_) {
            break;
        }
    }
    layout.endLayout();
    if (draw != nullptr) {
        layout.draw(draw, QPointF(0, 0));
    }
    if (naturalWidth != nullptr) {
        *naturalWidth = widest;
    }
    return y;
}

double KitText::measure(double width, double* naturalWidth) const
{
    // Unwrapped lines are as tall and as long at any width.
    if (!wordWrap_) {
        width = -1;
    }
    // Exact comparison of doubles works because the widths passed in are whole numbers.
    const auto known = std::ranges::find(measured_, width, &Measured::width);
    if (known != measured_.end()) {
        if (naturalWidth != nullptr) {
            *naturalWidth = known->natural;
        }
        return known->height;
    }
    double natural = 0;
    const double height = layOut(width, nullptr, &natural);
    // A fifth width pushes out the entry added first; being found again does not renew an entry.
    if (measured_.size() == kRememberedWidths) {
        measured_.erase(measured_.begin());
    }
    measured_.push_back({width, height, natural});
    if (naturalWidth != nullptr) {
        *naturalWidth = natural;
    }
    return height;
}

void KitText::remeasure()
{
    measured_.clear();
}

void KitText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Catches font changes that do not come through setKerning() as well, such as one inherited
    // from the parent.
    if (event->type() == QEvent::FontChange) {
        remeasure();
    }
}

int KitText::naturalWidth() const
{
    double natural = 0;
    measure(-1, &natural);
    return static_cast<int>(std::ceil(natural));
}

QSize KitText::sizeHint() const
{
    double natural = 0;
    const double height = measure(-1, &natural);
    // A wrapping text 500 wide asks for 360 and the height it needs there; one 200 wide asks for
    // its own 200.
    if (wordWrap_ && natural > kPreferredWrapWidth) {
        return QSize(kPreferredWrapWidth, heightForWidth(kPreferredWrapWidth));
    }
    return QSize(static_cast<int>(std::ceil(natural)), static_cast<int>(std::ceil(height)));
}

QSize KitText::minimumSizeHint() const
{
    if (wordWrap_) {
        return QSize(0, sizeHint().height());
    }
    if (elides()) {
        const QSize natural = sizeHint();
        const int ellipsis = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QChar(0x2026))));
        // Room for the "…" is enough, but a text narrower than that never asks for more than its
        // own width.
        return QSize(std::min(natural.width(), ellipsis), natural.height());
    }
    return sizeHint();
}

bool KitText::hasHeightForWidth() const
{
    return wordWrap_;
}

int KitText::heightForWidth(int width) const
{
    // At least 1, because a negative width would mean unbounded to measure() and give the
    // unwrapped height.
    return static_cast<int>(std::ceil(measure(std::max(width, 1))));
}

void KitText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(color_.resolve(*this));
    painter.translate(0, textTop());
    layOut(width(), &painter);
}

double KitText::textTop() const
{
    // Vertical placement; the lines themselves are aligned by the layout.
    const double height = measure(width());
    double top = 0;
    if (alignment_ & Qt::AlignVCenter) {
        // Text taller than the widget gets a negative top here, 20 in 10 giving -5, and so sticks
        // out equally above and below.
        top = (this->height() - height) / 2;
    } else if (alignment_ & Qt::AlignBottom) {
        top = this->height() - height;
    }
    return std::round(top);
}

QStringList shownTexts(const QWidget& root)
{
    QStringList texts;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        // Judged relative to `root`, so the texts are found even while the window itself is not
        // shown.
        if (!widget->isVisibleTo(&root)) {
            continue;
        }
        if (const auto* kit = qobject_cast<const KitText*>(widget)) {
            // The full text, even where the widget paints it cut.
            texts << kit->text();
        } else if (const auto* block = qobject_cast<const SelectableTextBlock*>(widget)) {
            texts << block->text();
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace scrivlet
