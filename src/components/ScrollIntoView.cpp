/*
 * Moves a scroll area's bars just far enough to bring a rectangle of its page into view. The
 * rectangle comes from placeInPage for a whole widget or from caretInPage for its caret, both in
 * the page coordinates that scrollIntoView takes. Each axis is worked out by viewStartShowing from
 * plain numbers and then applied to its bar. settlePostedLayouts belongs before the places are
 * read, so that they are current.
 */
#include "components/ScrollIntoView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace scrivlet {

namespace {

// Where a view `length` long, now from `start`, starts to show `first` to
// `last` along one axis.
int viewStartShowing(int start, int length, int first, int last, int margin, int ring)
{
    // Ends are inclusive, as in QRect. With a view of 0 to 99, a target of 120 to 139 and a margin
    // of 20, the wanted span is 100 to 159, which fits in 100 points, so the view starts at 159 -
    // 100 + 1 = 60.
    const int end = start + length - 1;
    if (first - ring >= start && last + ring <= end) {
        return start;
    }
    for (const int spare : {std::max(margin, ring), ring, 0}) {
        const int from = first - spare;
        const int to = last + spare;
        if (to - from + 1 > length) {
            continue;
        }
        if (from < start) {
            return from;
        }
        return to > end ? to - length + 1 : start;
    }
    // Longer than the view.
    const bool edgeShows = first >= start && first <= end;
    const bool viewInside = start >= first && end <= last;
    return edgeShows || viewInside ? start : first - std::max(margin, ring);
}

} // namespace

void scrollIntoView(QScrollArea& area, const QRect& rect, int margin, int ring, Qt::Orientations orientations)
{
    const QWidget* page = area.widget();
    if (!page) {
        return;
    }
    const QRect view(-page->pos(), area.viewport()->size());
    if (orientations & Qt::Horizontal) {
        QScrollBar& bar = *area.horizontalScrollBar();
        const int start = viewStartShowing(view.left(), view.width(), rect.left(), rect.right(), margin, ring);
        // Moves by the difference, not to an absolute place; the bar clamps what lies outside its
        // range.
        bar.setValue(bar.value() + start - view.left());
    }
    if (orientations & Qt::Vertical) {
        QScrollBar& bar = *area.verticalScrollBar();
        const int start = viewStartShowing(view.top(), view.height(), rect.top(), rect.bottom(), margin, ring);
        bar.setValue(bar.value() + start - view.top());
    }
}

QRect placeInPage(const QScrollArea& area, const QWidget& widget)
{
    return QRect(widget.mapTo(area.widget(), QPoint()), widget.size());
}

std::optional<QRect> caretInPage(const QScrollArea& area, const QWidget& widget)
{
    // A widget without a caret answers the plain widget's rectangle.
    const QRect caret = widget.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    if (caret.height() <= 0 || caret == widget.QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect()) {
        return std::nullopt;
    }
    return QRect(widget.mapTo(area.widget(), caret.topLeft()), caret.size());
}

bool KeysFollowingScrollArea::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

void settlePostedLayouts()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

} // namespace scrivlet
