#include "components/TabOrder.h"

#include "components/FocusRing.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMultiHash>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace scrivlet {

namespace {

constexpr char kAnchorProperty[] = "scrivletTabAnchor";

QWidget* anchorOf(const QWidget& overlay)
{
    return overlay.property(kAnchorProperty).value<QPointer<QWidget>>().data();
}

// A box that hands its focus to a field inside it (and shows the field's
// ring round itself). Qt lets Tab land on the box wherever it sits in the
// chain, so the box is the stop, with the field right after it.
bool isCompound(const QWidget& widget)
{
    const QWidget* proxy = widget.focusProxy();
    while (proxy && proxy->focusProxy()) {
        proxy = proxy->focusProxy();
    }
    return proxy && widget.isAncestorOf(proxy) && (proxy->focusPolicy() & Qt::TabFocus);
}

class LayoutOrder {
public:
    // `placed`: a widget that is no stop, read where it lies all the same.
    explicit LayoutOrder(QWidget& root, QWidget* placed = nullptr) : root_(root), placed_(placed)
    {
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            if (QWidget* anchor = anchorOf(*widget)) {
                overlays_.insert(anchor, widget);
            }
        }
    }

    std::vector<QWidget*> stops()
    {
        visit(&root_, false);
        return std::move(stops_);
    }

private:
    // `anchored`: reached from the stop it hangs from.
    void visit(QWidget* widget, bool anchored)
    {
        if (!widget || seen_.contains(widget) || (widget != &root_ && widget->isWindow())) {
            return;
        }
        if (!anchored && widget != &root_ && anchorOf(*widget)) {
            // Its anchor brings it in.
            return;
        }
        seen_.insert(widget);
        const bool stop = (widget->focusPolicy() & Qt::TabFocus) || isCompound(*widget);
        if (stop) {
            stops_.push_back(widget);
            for (QWidget* overlay : overlays_.values(widget)) {
                visit(overlay, true);
            }
        } else if (widget == placed_) {
            stops_.push_back(widget);
        }
        if (auto* area = qobject_cast<QScrollArea*>(widget)) {
            visit(area->widget(), false);
            return;
        }
        if (stop) {
            return;
        }
        if (QLayout* layout = widget->layout()) {
            visit(layout);
        }
        for (QObject* child : widget->children()) {
            visit(qobject_cast<QWidget*>(child), false);
        }
    }

    void visit(QLayout* layout)
    {
        std::vector<QLayoutItem*> items;
        for (int index = 0; index < layout->count(); ++index) {
            items.push_back(layout->itemAt(index));
        }
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            const auto place = [grid](QLayoutItem* item) {
                int row = 0;
                int column = 0;
                int rows = 0;
                int columns = 0;
                grid->getItemPosition(grid->indexOf(item), &row, &column, &rows, &columns);
                return std::tuple(row, column);
            };
            std::stable_sort(items.begin(), items.end(),
                             [&](QLayoutItem* a, QLayoutItem* b) { return place(a) < place(b); });
        }
        for (QLayoutItem* item : items) {
            if (QWidget* widget = item->widget()) {
                visit(widget, false);
            } else if (QLayout* inner = item->layout()) {
                visit(inner);
            }
        }
    }

    QWidget& root_;
    QWidget* placed_;
    QMultiHash<QWidget*, QWidget*> overlays_;
    QSet<QWidget*> seen_;
    std::vector<QWidget*> stops_;
};

// Puts the order right before each Tab press in the root's window.
class TabOrderKeeper final : public QObject {
public:
    explicit TabOrderKeeper(QWidget& root) : QObject(&root), root_(root) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* widget = static_cast<QWidget*>(watched);
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && widget->window() == root_.window()) {
                orderTabStopsByLayout(root_);
                // Keys that rest on no stop (a clicked text, a screen waiting
                // for its controls) go on from where they rest, not from
                // wherever Qt happened to make that widget.
                QWidget* focused = root_.window()->focusWidget();
                if (focused && root_.isAncestorOf(focused) && !(focused->focusPolicy() & Qt::TabFocus) &&
                    !isCompound(*focused)) {
                    const bool forward =
                        key == Qt::Key_Tab && !(static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
                    if (QWidget* next = stopBeside(*focused, forward)) {
                        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                        return true;
                    }
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The stop after (or before) `from`, which is none, in reading order, round the window.
    QWidget* stopBeside(QWidget& from, bool forward) const
    {
        const std::vector<QWidget*> order = LayoutOrder(root_, &from).stops();
        const auto at = std::find(order.begin(), order.end(), &from);
        if (at == order.end()) {
            return nullptr;
        }
        const auto count = static_cast<std::ptrdiff_t>(order.size());
        const std::ptrdiff_t start = at - order.begin();
        for (std::ptrdiff_t step = 1; step < count; ++step) {
            QWidget* candidate = order[static_cast<std::size_t>((start + (forward ? step : count - step)) % count)];
            if (candidate->isVisibleTo(root_.window()) && candidate->isEnabled()) {
                return candidate;
            }
        }
        return nullptr;
    }

    QWidget& root_;
};

// Scrolls `bar` the least that shows the span from `first` to `last` of its
// page in the view `length` long from `shown` on.
void scrollToShow(QScrollBar& bar, int first, int last, int shown, int length)
{
    if (last > shown + length - 1) {
        bar.setValue(bar.value() + last - (shown + length - 1));
    } else if (first < shown) {
        bar.setValue(bar.value() - (shown - first));
    }
}

// The widget that takes the keys for `widget`, through its chain of proxies.
QWidget* proxiedTo(QWidget& widget)
{
    QWidget* proxy = widget.focusProxy();
    while (proxy && proxy->focusProxy()) {
        proxy = proxy->focusProxy();
    }
    return proxy;
}

// Scrolls `area` to `widget` with `margin` to spare, as Qt does, and also
// where the widget shows whole but its focus ring reaches past the view:
// Qt leaves a widget that shows where it is, and the view cuts the ring.
void showWithItsRing(QScrollArea& area, QWidget& widget, int margin)
{
    QWidget* page = area.widget();
    if (!page || !page->isAncestorOf(&widget)) {
        return;
    }
    const QRect view(-page->pos(), area.viewport()->size());
    const QRect field(widget.mapTo(page, QPoint(0, 0)), widget.size());
    const int room = FocusRing::kRoom;
    const QRect ringed = field.adjusted(-room, -room, room, room);
    if (!view.contains(field) || view.contains(ringed)) {
        area.ensureWidgetVisible(&widget, margin, margin);
        return;
    }
    // Along a side the ring is cut on and fits in: the widget with the
    // margin to spare, or just its ring where the view is too short.
    const int spare = std::max(margin, room);
    const QRect wanted = field.adjusted(-spare, -spare, spare, spare);
    if ((ringed.left() < view.left() || ringed.right() > view.right()) && ringed.width() <= view.width()) {
        const QRect shown = wanted.width() <= view.width() ? wanted : ringed;
        scrollToShow(*area.horizontalScrollBar(), shown.left(), shown.right(), view.left(), view.width());
    }
    if ((ringed.top() < view.top() || ringed.bottom() > view.bottom()) && ringed.height() <= view.height()) {
        const QRect shown = wanted.height() <= view.height() ? wanted : ringed;
        scrollToShow(*area.verticalScrollBar(), shown.top(), shown.bottom(), view.top(), view.height());
    }
}

} // namespace

void chainTabOrder(const std::vector<QWidget*>& widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (!widget) {
            continue;
        }
        if (previous) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

std::vector<QWidget*> tabStopsInLayoutOrder(QWidget& root)
{
    return LayoutOrder(root).stops();
}

void orderTabStopsByLayout(QWidget& root)
{
    const std::vector<QWidget*> stops = tabStopsInLayoutOrder(root);
    for (QWidget* stop : stops) {
        // Qt moves a box in the chain only while it takes the focus itself;
        // the policy passes on to its field unchanged.
        if (stop->focusPolicy() == Qt::NoFocus && isCompound(*stop)) {
            QWidget* proxy = stop->focusProxy();
            while (proxy->focusProxy()) {
                proxy = proxy->focusProxy();
            }
            stop->setFocusPolicy(proxy->focusPolicy());
        }
    }
    chainTabOrder(stops);
}

void keepTabOrderByLayout(QWidget& root)
{
    new TabOrderKeeper(root);
}

void keepFocusInView(QWidget& root, int margin)
{
    QObject::connect(qApp, &QApplication::focusChanged, &root, [&root, margin](QWidget*, QWidget* now) {
        if (!now || !root.isAncestorOf(now)) {
            return;
        }
        QTimer::singleShot(0, now, [&root, margin, now] {
            // Only if it still holds the keys: a control rebuilt meanwhile has passed them on.
            if (!root.isAncestorOf(now) || now->window()->focusWidget() != now) {
                return;
            }
            // Each layout that grew asks its parent's in turn, and an area sizes its content last.
            for (int round = 0; round < 3; ++round) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            // A field that hands its keys to an editor inside it (a box with
            // a ring round an editor and its hint) is shown whole, not just
            // the editor.
            QWidget* field = now;
            for (QWidget* at = now->parentWidget(); at && at != &root; at = at->parentWidget()) {
                if (proxiedTo(*at) == now) {
                    field = at;
                }
            }
            for (QWidget* at = now->parentWidget(); at; at = at->parentWidget()) {
                // A screen holding the keys itself is not scrolled to: taller
                // than its area, it would be shown from its middle.
                if (auto* area = qobject_cast<QScrollArea*>(at); area && area->widget() != field) {
                    QWidget& shown = field->isAncestorOf(area) ? *now : *field;
                    showWithItsRing(*area, shown, margin);
                    // Wider than the view, the field would show from its
                    // middle: from its leading edge instead, as far as the
                    // editor's caret, where the keys go, then shows.
                    if (&shown != now && shown.width() + 2 * margin > area->viewport()->width()) {
                        area->horizontalScrollBar()->setValue(shown.mapTo(area->widget(), QPoint()).x() - margin);
                        area->ensureWidgetVisible(now, margin, margin);
                    }
                }
                if (at == &root) {
                    break;
                }
            }
        });
    });
}

void setTabAnchor(QWidget& overlay, QWidget& anchor)
{
    overlay.setProperty(kAnchorProperty, QVariant::fromValue(QPointer<QWidget>(&anchor)));
    std::vector<QWidget*> chain = tabStopsInLayoutOrder(overlay);
    chain.insert(chain.begin(), &anchor);
    chainTabOrder(chain);
}

QWidget* tabAnchor(const QWidget& overlay)
{
    return anchorOf(overlay);
}

} // namespace scrivlet
