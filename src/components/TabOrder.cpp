#include "components/TabOrder.h"

#include "components/FocusRing.h"
#include "components/ScrollIntoView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QItemSelectionModel>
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
#include <optional>
#include <tuple>
#include <utility>

namespace scrivlet {

namespace {

constexpr char kAnchorProperty[] = "scrivletTabAnchor";
// Set on a control given the keys in place until the keys reach it.
constexpr char kInPlaceProperty[] = "scrivletKeysInPlace";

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

// Moves of the keys that the user makes, which the view follows sideways as
// well as up and down; where the program puts the keys (a screen that
// opens, results that come in) the view stays at the side it shows.
bool movedByUser(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

// The keys coming back to where they were, not moved: the window back at
// the front, a pop-up or the menu bar letting them go.
bool keysReturn(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

// Shows `now`, which has the keys, in every scroll area round it up to
// `root`, innermost first, with `margin` to spare, along `along`; `rowOnly`:
// a list shows its current row, not itself whole.
void showKeys(QWidget& root, QWidget& now, int margin, Qt::Orientations along, bool rowOnly)
{
    // Only if it still holds the keys: a control rebuilt meanwhile has passed them on.
    if (!root.isAncestorOf(&now) || now.window()->focusWidget() != &now) {
        return;
    }
    settlePostedLayouts();
    // A field that hands its keys to an editor inside it (a box with a
    // ring round an editor and its hint) is shown whole, not just the
    // editor, and then the editor's caret, where the keys go.
    QWidget* field = &ringedField(now, root);
    for (QWidget* at = now.parentWidget(); at; at = at->parentWidget()) {
        // A screen holding the keys itself is not scrolled to.
        auto* area = qobject_cast<QScrollArea*>(at);
        if (area && area->widget() && area->widget() != field) {
            QWidget& shown = field->isAncestorOf(area) ? now : *field;
            const QRect place = placeInPage(*area, shown);
            const std::optional<QRect> caret = caretInPage(*area, now);
            // Keys the program gives in a view at its top (a sheet or a
            // window that opens) take it no further than the field needs,
            // so its heading stays: an editor whose caret shows needs no
            // more, though it runs on below the fold.
            const QScrollBar& down = *area->verticalScrollBar();
            const bool keepsTop = along == Qt::Vertical && down.value() == down.minimum() && caret &&
                                  caret->top() >= 0 && caret->bottom() < area->viewport()->height();
            if (!keepsTop && !(rowOnly && caret)) {
                scrollIntoView(*area, place, margin, FocusRing::kRoom, along);
            }
            if (caret) {
                scrollIntoView(*area, *caret, margin, 0, along);
            }
        }
        if (at == &root) {
            break;
        }
    }
}

// Holds what has the keys in a window whole in view (showKeys) after every
// later change of the layout round it: a long text above or beside it laying
// itself out, lines wrapping anew, a question closing, the area resized
// with its window. Until the user scrolls one of the areas round it, or the
// program shows something else there (a request it started), or the keys
// move, or it hides. One per window, whoever gave the keys.
class KeysHold final : public QObject {
public:
    static KeysHold& of(QWidget& window)
    {
        auto* hold = window.findChild<KeysHold*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
        return hold ? *hold : *new KeysHold(window);
    }

    // Shows `keys` now, and holds it so; along the ways it was held before too, while it kept the keys.
    void hold(QWidget& root, QWidget& keys, int margin, Qt::Orientations along, bool rowOnly)
    {
        if (keys_ == &keys) {
            along_ |= along;
            rowOnly_ = rowOnly_ && rowOnly;
        } else {
            release();
            keys_ = &keys;
            along_ = along;
            rowOnly_ = rowOnly;
        }
        root_ = &root;
        margin_ = margin;
        watch(keys);
        for (QWidget* at = keys.parentWidget(); at; at = at->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(at); area && area->widget()) {
                watch(*area->viewport());
                watch(*area->widget());
                for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
                    // The bar's actions are the user's own scrolling (dragging,
                    // the wheel, page keys); showKeys sets its value without one.
                    bars_ << connect(bar, &QAbstractSlider::actionTriggered, this, &KeysHold::release);
                }
            }
            if (at == &root) {
                break;
            }
        }
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!keys_) {
            return false;
        }
        const QEvent::Type type = event->type();
        if (watched == keys_ && type == QEvent::Hide) {
            release();
        } else if (type == QEvent::Resize || type == QEvent::LayoutRequest ||
                   (watched == keys_ && type == QEvent::Move)) {
            showSoon();
        }
        return false;
    }

private:
    static constexpr const char* kName = "scrivlet_keysHold";

    explicit KeysHold(QWidget& window) : QObject(&window)
    {
        setObjectName(QString::fromLatin1(kName));
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (keys_ && now != keys_) {
                release();
            }
        });
    }

    void watch(QObject& object)
    {
        if (!watched_.contains(&object)) {
            watched_ << &object;
            object.installEventFilter(this);
        }
    }

    void release()
    {
        for (const QPointer<QObject>& object : std::as_const(watched_)) {
            if (object) {
                object->removeEventFilter(this);
            }
        }
        watched_.clear();
        for (const QMetaObject::Connection& bar : std::as_const(bars_)) {
            disconnect(bar);
        }
        bars_.clear();
        left_.clear();
        keys_ = nullptr;
    }

    // Once the change is laid out, as one more for every change of the turn.
    void showSoon()
    {
        if (pending_) {
            return;
        }
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                if (keys_ && root_ && !scrolledByOthers()) {
                    show();
                }
            },
            Qt::QueuedConnection);
    }

    void show()
    {
        showKeys(*root_, *keys_, margin_, along_, rowOnly_);
        left_.clear();
        for (const QPointer<QObject>& watched : std::as_const(watched_)) {
            if (auto* area = qobject_cast<QScrollArea*>(watched ? watched->parent() : nullptr);
                area && area->viewport() == watched) {
                for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
                    left_.append({bar, bar->value()});
                }
            }
        }
    }

    // A bar moved since the keys were last shown, other than by a page too
    // short for where it stood: another reveal took the area over, and the
    // hold ends.
    bool scrolledByOthers()
    {
        for (const auto& [bar, value] : std::as_const(left_)) {
            if (bar && bar->value() != value && !(value > bar->maximum() && bar->value() == bar->maximum())) {
                release();
                return true;
            }
        }
        return false;
    }

    QPointer<QWidget> root_;
    QPointer<QWidget> keys_;
    int margin_ = 16;
    Qt::Orientations along_ = Qt::Vertical;
    bool rowOnly_ = false;
    bool pending_ = false;
    QList<QPointer<QObject>> watched_;
    QList<QMetaObject::Connection> bars_;
    // Where each bar of the areas round the keys stood as the hold last showed them.
    QList<std::pair<QPointer<QScrollBar>, int>> left_;
};

// Scrolls whatever takes the keys inside `root` into view, once laid out,
// and holds it there (KeysHold).
class FocusFollower final : public QObject {
public:
    FocusFollower(QWidget& root, int margin) : QObject(&root), root_(root), margin_(margin)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut && watched->isWidgetType()) {
            auto* was = static_cast<QWidget*>(watched);
            if (root_.isAncestorOf(was) && keysReturn(static_cast<QFocusEvent*>(event)->reason())) {
                away_ = was;
            }
        }
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            QWidget* now = static_cast<QWidget*>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The user may have scrolled away from the control meanwhile: the
            // view stays where they left it. A control the program gave the
            // keys to while the window was away is followed.
            const bool cameBack = keysReturn(reason) && now == away_;
            if (root_.isAncestorOf(now)) {
                away_ = nullptr;
            }
            // Given in place, also when they reach it only as its window comes to the front.
            const bool inPlace = now->property(kInPlaceProperty).toBool() && !movedByUser(reason);
            now->setProperty(kInPlaceProperty, QVariant());
            if (root_.isAncestorOf(now) && !cameBack && !inPlace) {
                const Qt::Orientations along = movedByUser(reason)
                    ? Qt::Horizontal | Qt::Vertical
                    : Qt::Vertical;
                // A click picks a row it can see: that row is what the list
                // shows, not the whole list.
                const bool rowOnly = reason == Qt::MouseFocusReason && qobject_cast<QAbstractItemView*>(now);
                QTimer::singleShot(0, this, [this, now = QPointer<QWidget>(now), along, rowOnly] {
                    if (now) {
                        follow(*now, along, rowOnly);
                    }
                });
                followRows(*now);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A list with the keys moves its current row by them: the row it moves
    // to is shown, and the view round the list moves only where that row
    // would be out of view.
    void followRows(QWidget& now)
    {
        auto* list = qobject_cast<QAbstractItemView*>(&now);
        if (!list || !list->selectionModel() || followedLists_.contains(list)) {
            return;
        }
        followedLists_.insert(list);
        connect(list, &QObject::destroyed, this, [this, list] { followedLists_.remove(list); });
        connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this, list = QPointer<QAbstractItemView>(list)] {
                    if (!list || list->window()->focusWidget() != list) {
                        return;
                    }
                    // Once the list has scrolled to the row itself.
                    QTimer::singleShot(0, this, [this, list] {
                        if (list) {
                            follow(*list, Qt::Horizontal | Qt::Vertical, true);
                        }
                    });
                });
    }

    void follow(QWidget& now, Qt::Orientations along, bool rowOnly = false)
    {
        if (root_.isAncestorOf(&now) && now.window()->focusWidget() == &now) {
            KeysHold::of(*now.window()).hold(root_, now, margin_, along, rowOnly);
        }
    }

    QWidget& root_;
    int margin_;
    // The control that had the keys as the window went to the back or a pop-up took them.
    QPointer<QWidget> away_;
    QSet<const QAbstractItemView*> followedLists_;
};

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
    new FocusFollower(root, margin);
}

void holdKeysInView(QWidget& control, int margin)
{
    QWidget* window = control.window();
    if (window != &control && window->focusWidget() == &control) {
        KeysHold::of(*window).hold(*window, control, margin, Qt::Horizontal | Qt::Vertical, false);
    }
}

void giveKeysInPlace(QWidget& control)
{
    control.setProperty(kInPlaceProperty, true);
    control.setFocus(Qt::OtherFocusReason);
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
