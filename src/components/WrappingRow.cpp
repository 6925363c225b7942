/*
 * Breaks controls into lines as wide as the space given, so the layout's height depends on its
 * width. One list holds the leading items first and the trailing ones after them, split at
 * trailingFrom_, which adding and taking must keep in step. Measuring and placing both run through
 * arrange(), so the height that heightForWidth() promises is the height setGeometry() uses. Items
 * that report themselves empty, such as hidden widgets, take neither width nor spacing.
 */
#include "components/WrappingRow.h"

#include <QWidget>

#include <algorithm>

namespace scrivlet {

WrappingRowLayout::WrappingRowLayout(QWidget* parent, int spacing) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

WrappingRowLayout::~WrappingRowLayout()
{
    // The layout owns its items, not the widgets in them, which belong to their parent widget.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void WrappingRowLayout::addTrailingWidget(QWidget* widget)
{
    // Bypasses addItem(), which would put the item among the leading ones, so the reparenting and
    // the invalidation are done here.
    addChildWidget(widget);
    items_.append(new QWidgetItem(widget));
    invalidate();
}

void WrappingRowLayout::addFillingWidget(QWidget* widget)
{
    addWidget(widget);
    // addWidget() has come back through addItem(), which put the new item just before the trailing
    // ones.
    filling_.insert(items_.at(trailingFrom_ - 1));
}

void WrappingRowLayout::addItem(QLayoutItem* item)
{
    items_.insert(trailingFrom_++, item);
    invalidate();
}

int WrappingRowLayout::count() const
{
    return static_cast<int>(items_.size());
}

QLayoutItem* WrappingRowLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    // Taking a leading item moves the split down, or the first trailing item would count as
    // leading.
    if (index < trailingFrom_) {
        --trailingFrom_;
    }
    invalidate();
    // The caller now owns the item and may delete it, so no pointer to it may stay behind in the
    // set.
    filling_.remove(items_.at(index));
    return items_.takeAt(index);
}

int WrappingRowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowLayout::minimumSize() const
{
    // The narrowest a leading control goes (it takes a line of its own), or
    // the trailing ones together, since they never part.
    int widest = 0;
    int trailing = 0;
    for (int index = 0; index < items_.size(); ++index) {
        const QLayoutItem* item = items_.at(index);
        if (item->isEmpty()) {
            continue;
        }
        if (index >= trailingFrom_) {
            // Two trailing controls of 40 and 60 with spacing 8 need 108.
            trailing += (trailing > 0 ? spacing() : 0) + item->sizeHint().width();
        } else {
            widest = std::max(widest, std::min(item->minimumSize().width(), item->sizeHint().width()));
        }
    }
    const QMargins margins = contentsMargins();
    const int width = std::max(widest, trailing) + margins.left() + margins.right();
    // The height is the one needed at this narrowest width, where the most lines form.
    return {width, heightForWidth(width)};
}

QSize WrappingRowLayout::sizeHint() const
{
    // The preferred size is everything on one line, trailing items included.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrappingRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // items and sizes run in parallel by index; width includes the spacing between items.
    struct Line {
        QList<QLayoutItem*> items;
        QList<QSize> sizes;
        int width = 0;
        int height = 0;
        bool trailing = false;
    };
    QList<Line> lines(1);
    const auto fits = [&](const Line& line, int width) {
        // An empty line accepts any width, so an oversized control never leaves a blank line above
        // it. With 200 available, spacing 8 and 120 used, a control of 72 still fits and one of 73
        // does not.
        return line.items.isEmpty() || line.width + spacing() + width <= area.width();
    };
    const auto append = [&](Line& line, QLayoutItem* item, QSize size) {
        line.width += (line.items.isEmpty() ? 0 : spacing()) + size.width();
        line.height = std::max(line.height, size.height());
        line.items.append(item);
        line.sizes.append(size);
    };
    for (int index = 0; index < trailingFrom_; ++index) {
        QLayoutItem* item = items_.at(index);
        if (item->isEmpty()) {
            continue;
        }
        QSize size = item->sizeHint();
        // Wider than a whole line, a control takes the line and shortens
        // (a picker cuts its text, a text wraps) rather than overflow it.
        if (area.width() > 0 && size.width() > area.width()) {
            // Shortens to the line but not below the control's minimum: in a line of 100, a hint
            // of 150 becomes 100 with a minimum of 60, but 120 with a minimum of 120.
            size.setWidth(std::max(area.width(), std::min(item->minimumSize().width(), size.width())));
            if (item->hasHeightForWidth()) {
                size.setHeight(item->heightForWidth(size.width()));
            }
        }
        if (!fits(lines.back(), size.width())) {
            lines.emplace_back();
        }
        append(lines.back(), item, size);
    }
    // The trailing items as one block at the end of the last line, or of a line of their own.
    Line trailing;
    // Set here too, so the block is pushed to the far end even on a line of its own.
    trailing.trailing = true;
    for (int index = trailingFrom_; index < items_.size(); ++index) {
        QLayoutItem* item = items_.at(index);
        if (!item->isEmpty()) {
            // Trailing items keep their full hint and are never shortened, which is why
            // minimumSize() adds them up whole.
            append(trailing, item, item->sizeHint());
        }
    }
    if (!trailing.items.isEmpty()) {
        if (fits(lines.back(), trailing.width)) {
            Line& last = lines.back();
            last.width += (last.items.isEmpty() ? 0 : spacing()) + trailing.width;
            last.height = std::max(last.height, trailing.height);
            last.items.append(trailing.items);
            last.sizes.append(trailing.sizes);
            last.trailing = true;
        } else {
            lines.append(trailing);
        }
    }
    // A filling item takes what its line leaves free, at the height it needs there.
    for (Line& line : lines) {
        // Only the first filling item on a line grows; with none, the index equals the item count
        // and the line is left as it is.
        const qsizetype at = std::ranges::find_if(line.items, [&](const QLayoutItem* item) {
                                 return filling_.contains(item);
                             }) - line.items.begin();
        if (at == line.items.size() || line.width >= area.width()) {
            continue;
        }
        QSize& size = line.sizes[at];
        // With 300 available and 220 used, a filling control of 100 grows to 180.
        size.rwidth() += area.width() - line.width;
        line.width = area.width();
        if (line.items.at(at)->hasHeightForWidth()) {
            size.setHeight(line.items.at(at)->heightForWidth(size.width()));
            // Recomputed from zero because a wrapped text may get lower as it widens, and the line
            // should shrink with it.
            line.height = 0;
            for (const QSize& each : line.sizes) {
                line.height = std::max(line.height, each.height());
            }
        }
    }
    int y = area.top();
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const Line& line = lines.at(number);
        // A line stays empty only when there is nothing to show; the result is then just the
        // margins.
        if (line.items.isEmpty()) {
            continue;
        }
        if (place) {
            int x = area.left();
            for (qsizetype at = 0; at < line.items.size(); ++at) {
                QLayoutItem* item = line.items.at(at);
                const QSize size = line.sizes.at(at);
                if (line.trailing && item == trailing.items.front()) {
                    // QRect::right() is the last pixel inside, hence the 1: a block of 80 in an
                    // area from 0 to 299 starts at 220. The maximum keeps it from covering the
                    // controls before it.
                    x = std::max(x, area.right() + 1 - trailing.width);
                }
                item->setGeometry(QRect(QPoint(x, y + (line.height - size.height()) / 2), size));
                x += size.width() + spacing();
            }
        }
        // Spacing goes between lines, not below the last one.
        y += line.height + (number + 1 < lines.size() ? spacing() : 0);
    }
    const QMargins margins = contentsMargins();
    return y - area.top() + margins.top() + margins.bottom();
}

} // namespace scrivlet
