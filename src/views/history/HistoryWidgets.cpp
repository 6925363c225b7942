/*
 * Supplies the small widgets the history section is put together from: a button whose face is its
 * child widgets, an open/closed mark, a spinner, a scrolling text well and a layout that turns
 * from a row into a column. They hold no history data and draw what their callers hand them. The
 * layout answers size questions and places its items from the same measurements, so the height it
 * reports belongs to the arrangement it then makes.
 */
#include "views/history/HistoryWidgets.h"

#include "components/FocusRing.h"
#include "components/KitPainting.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace scrivlet::history {

PlainRowButton::PlainRowButton(QWidget* parent) : QAbstractButton(parent)
{
    // Tab gives the row the focus; a mouse click presses it but leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    // A row may be narrower than its texts: they elide.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

// A plain QAbstractButton knows nothing of the widgets laid out inside it, so both size hints come
// from the layout. Without one, the invalid size tells Qt there is no preference.
QSize PlainRowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize();
}

QSize PlainRowButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize();
}

void PlainRowButton::focusInEvent(QFocusEvent* event)
{
    // The ring is made on the first focus: a list holds hundreds of rows,
    // and each ring watches the widgets round its row.
    if (!ringMade_) {
        ringMade_ = true;
        // Outside the row, clear of the chevron and the text that start at its edge.
        rizidezaFocusRing(this, 4);
    }
    QAbstractButton::focusInEvent(event);
}

void PlainRowButton::paintEvent(QPaintEvent*)
{
    // Its children draw the row; the ring is the kit's, round it.
}

Chevron::Chevron(bool open, AdaptiveColor color, QWidget* parent) : QWidget(parent), open_(open), color_(color)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Repaints on a real change alone, so callers may set the state on each refresh at no cost.
void Chevron::setOpen(bool open)
{
    if (open_ != open) {
        open_ = open;
        update();
    }
}

void Chevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_.resolve(*this), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    // Both marks are 6 by 3 strokes centred on (5, 5), pointing down when open and right when
    // closed, so the mark turns in place without shifting.
    if (open_) {
        path.moveTo(2, 3.5);
        path.lineTo(5, 6.5);
        path.lineTo(8, 3.5);
    } else {
        path.moveTo(3.5, 2);
        path.lineTo(6.5, 5);
        path.lineTo(3.5, 8);
    }
    painter.drawPath(path);
}

SmallSpinner::SmallSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void SmallSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the 1.5 wide stroke, half of which falls outside the line it
    // follows.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor color = ScrivletTheme::Colors::textSecondary.resolve(*this);
    painter.setPen(QPen(kit::withOpacity(color, 0.25), 1.5));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and negative spans run clockwise: from twelve o'clock,
    // the arc covers 120 degrees and ends at four.
    painter.drawArc(ring, 90 * 16, -120 * 16);
}

// Lets the surface behind a field show through. It changes a copy of the field's palette, so the
// text and selection colours stay as they were.
void clearBase(QWidget& field)
{
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field.setPalette(palette);
}

QWidget* textWell(const QString& text, AdaptiveColor color, int maximumHeight, const QString& name, QWidget* parent)
{
    auto* well = new RoundedSurface(ScrivletTheme::Colors::input, 5, parent);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(well);
    // The name goes on the scroll area because that is what carries the focus ring, not the label
    // inside.
    scroll->setAccessibleName(name);
    rizidezaFocusRing(scroll, 5);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* label = new SelectableText(text, Font::lpBody(), color);
    label->setWordWrap(true);
    label->setContentsMargins(9, 9, 9, 9);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(false);
    scroll->setWidget(label);
    // setWidget turns the fill on; the well's own colour should show.
    label->setAutoFillBackground(false);
    wellLayout->addWidget(scroll);
    // The real width is not known before layout, so 300 serves as a trial width for the wrapped
    // text.
    const int wanted = label->heightForWidth(300);
    scroll->setMaximumHeight(maximumHeight);
    // Short text gets its full height and long text scrolls: with a maximum of 200, a wanted
    // height of 120 gives a minimum of 120, while 500 is held at 200.
    scroll->setMinimumHeight(std::min(maximumHeight, std::max(wanted, label->sizeHint().height())));
    return well;
}

RowOrColumnLayout::RowOrColumnLayout(QWidget* parent) : QLayout(parent) {}

// QLayout leaves its items to the subclass. This deletes the items, not the widgets they stand
// for, which belong to their parent.
RowOrColumnLayout::~RowOrColumnLayout()
{
    qDeleteAll(items_);
}

void RowOrColumnLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
    invalidate();
}

// Hands the item over to the caller. Null past the end is part of Qt's contract, as loops that
// empty a layout call takeAt(0) until they get it.
QLayoutItem* RowOrColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    // Keeps the space before the same item: with it before item 2, taking item 0 moves it to 1.
    // Taking item 2 itself leaves the index, so the space goes before the item that followed.
    if (flexibleSpaceAt_ > index) {
        --flexibleSpaceAt_;
    }
    invalidate();
    return items_.takeAt(index);
}

QList<QLayoutItem*> RowOrColumnLayout::shownItems() const
{
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_) {
        // Items of hidden widgets count as empty, so they take up neither room nor spacing.
        if (!item->isEmpty()) {
            shown.append(item);
        }
    }
    return shown;
}

QSize RowOrColumnLayout::rowSize() const
{
    const QList<QLayoutItem*> shown = shownItems();
    QSize size;
    for (const QLayoutItem* item : shown) {
        size.rwidth() += item->sizeHint().width();
        size.rheight() = std::max(size.height(), item->sizeHint().height());
    }
    // Three shown items have two gaps. The lower bound of 0 stops an empty layout from subtracting
    // one.
    size.rwidth() += spacing() * std::max<int>(0, static_cast<int>(shown.size()) - 1);
    return size;
}

QSize RowOrColumnLayout::columnSize() const
{
    const QList<QLayoutItem*> shown = shownItems();
    QSize size;
    for (const QLayoutItem* item : shown) {
        size.rwidth() = std::max(size.width(), item->sizeHint().width());
        size.rheight() += item->sizeHint().height();
    }
    size.rheight() += spacing() * std::max<int>(0, static_cast<int>(shown.size()) - 1);
    return size;
}

QSize RowOrColumnLayout::withMargins(QSize size) const
{
    const QMargins margins = contentsMargins();
    return size.grownBy(margins);
}

// Expects the full width, margins included: at 300 with side margins of 10, the row may take up to
// 280.
bool RowOrColumnLayout::fitsRow(int width) const
{
    const QMargins margins = contentsMargins();
    return rowSize().width() <= width - margins.left() - margins.right();
}

QSize RowOrColumnLayout::sizeHint() const
{
    return withMargins(rowSize());
}

QSize RowOrColumnLayout::minimumSize() const
{
    // As narrow as the column; the height follows the width.
    return withMargins(QSize(columnSize().width(), rowSize().height()));
}

// Uses the same test as setGeometry(), with the same outer width; if the two differed, a column
// could be placed in the height of a row.
int RowOrColumnLayout::heightForWidth(int width) const
{
    return withMargins(fitsRow(width) ? rowSize() : columnSize()).height();
}

void RowOrColumnLayout::setGeometry(const QRect& rect)
{
    // Stores the rectangle that contentsRect() reads on the next line, so it has to come first.
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    const bool row = fitsRow(rect.width());
    const int extra = row ? area.width() - rowSize().width() : 0;
    const int rowHeight = rowSize().height();
    QPoint at = area.topLeft();
    for (qsizetype index = 0; index < items_.size(); ++index) {
        // Checked before empty items are skipped, so the spare width still opens up when the item
        // at that index is hidden. A column has no spare width to place.
        if (row && index == flexibleSpaceAt_) {
            at.rx() += extra;
        }
        QLayoutItem* item = items_.at(index);
        if (item->isEmpty()) {
            continue;
        }
        const QSize size = item->sizeHint();
        if (row) {
            // Centres the item in the row's height: one 20 high in a row of 30 starts 5 down.
            item->setGeometry(QRect(QPoint(at.x(), at.y() + (rowHeight - size.height()) / 2), size));
            at.rx() += size.width() + spacing();
        } else {
            item->setGeometry(QRect(at, size));
            at.ry() += size.height() + spacing();
        }
    }
}

} // namespace scrivlet::history
