#include "components/AccessibleInterfaces.h"

#include "components/PopUpPicker.h"
#include "components/SelectableTextBlock.h"
#include "components/WindowKeys.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace scrivlet {

namespace {

using namespace Qt::StringLiterals;

constexpr const char* kReadsAs = "scrivlet_readsAs";

class OwnFocusAccessible final : public QAccessibleWidget {
public:
    explicit OwnFocusAccessible(QWidget* widget, QAccessible::Role role = QAccessible::Client)
        : QAccessibleWidget(widget, role)
    {
    }

    // Asked each time: a widget may be given its role after it was first read.
    QAccessible::Role role() const override
    {
        const QVariant role = widget()->property(kReadsAs);
        return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessibleWidget::role();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->focusProxy()) {
            state.focused = false;
        }
        return state;
    }
};

// A widget whose text assistive tools read and the user cannot edit: `shown()`,
// from its start to its end, with the selection and cursor `selected()` names.
// Nobody named it: its text is its name.
class ReadOnlyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ReadOnlyTextAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        const QString own = QAccessibleWidget::text(type);
        return type == QAccessible::Name && own.isEmpty() ? shown() : own;
    }
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return int(shown().size()); }
    void selection(int index, int* start, int* end) const override
    {
        const Selection chosen = selected();
        const bool any = index == 0 && chosen.anchor != chosen.cursor;
        *start = any ? std::min(chosen.anchor, chosen.cursor) : 0;
        *end = any ? std::max(chosen.anchor, chosen.cursor) : 0;
    }
    int selectionCount() const override { return selected().anchor != selected().cursor ? 1 : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return selected().cursor; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return QString();
    }

protected:
    struct Selection {
        int anchor = 0;
        int cursor = 0;
    };
    virtual QString shown() const = 0;
    virtual Selection selected() const { return {}; }
};

// A picker as a combo box whose name is its name; its choice is its value and
// its read-only text. Its one child is its list of choices, as in Qt's own.
class PickerAccessible final : public ReadOnlyTextAccessible {
public:
    explicit PickerAccessible(PopUpPicker* picker) : ReadOnlyTextAccessible(picker, QAccessible::ComboBox) {}

    using ReadOnlyTextAccessible::text;
    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Value ? choice() : ReadOnlyTextAccessible::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = picker()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    int childCount() const override { return 1; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == picker()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (picker()->isEnabled() && picker()->view()->isVisible()) {
            picker()->hidePopup();
        } else if (picker()->isEnabled()) {
            picker()->showPopup();
        }
    }

protected:
    // The text: the choice, with no cursor or selection.
    QString shown() const override { return choice(); }

private:
    PopUpPicker* picker() const { return static_cast<PopUpPicker*>(widget()); }

    QString choice() const
    {
        return picker()->currentIndex() < 0 ? picker()->placeholderText() : picker()->currentText();
    }
};

// A long text shown to read and select (an agent's answer, a failure) as
// static text, as a label is: the text is its name and its text, with its
// selection and cursor.
class TextBlockAccessible final : public ReadOnlyTextAccessible {
public:
    explicit TextBlockAccessible(SelectableTextBlock* block) : ReadOnlyTextAccessible(block, QAccessible::StaticText) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        return state;
    }

protected:
    QString shown() const override { return block()->text(); }
    Selection selected() const override
    {
        return {int(block()->selectionAnchor()), int(block()->cursorPosition())};
    }

private:
    SelectableTextBlock* block() const { return static_cast<SelectableTextBlock*>(widget()); }
};

// A scroll area read as Qt reads one (its view, the box of each bar that
// shows, a shown corner widget), except that a child it no longer has is
// nothing. Qt's own reads past the end of its list for one: a reader that
// counted the children, then asked for the last after a bar had hidden,
// brought the application down.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }

    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QWidgetList shown = parts();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        QWidget* part = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
        return part ? int(parts().indexOf(part)) : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!area()->isVisible()) {
            return nullptr;
        }
        for (QWidget* part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(part);
            }
        }
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

    QWidgetList parts() const
    {
        QWidgetList shown;
        if (QWidget* view = area()->viewport()) {
            shown.append(view);
        }
        for (const QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget()) {
                shown.append(bar->parentWidget());
            }
        }
        if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible()) {
            shown.append(corner);
        }
        return shown;
    }
};

// A question or a sheet shown over `widget`'s window, or over the whole
// application: the rule Qt keeps pointer and keys out of a window by.
bool heldBehindModal(const QWidget& widget)
{
    return WindowKeys::modalOver(*widget.window()) != nullptr;
}

// A row or cell of a list, table or tree behind a sheet or a question: read
// as Qt reads it, but its own action (Toggle, which selects it) and its text
// are refused while its view is held, as the view's are. Qt makes and keeps
// the item's reading and may drop it as the model changes: this one finds it
// by its number each time and is no longer valid once it has gone.
class ItemGateAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ItemGateAccessible(QAccessible::Id innerID, QWidget* view) : innerID_(innerID), view_(view) {}

    QAccessible::Id innerID() const { return innerID_; }
    QAccessibleInterface* inner() const { return QAccessible::accessibleInterface(innerID_); }

    bool isValid() const override
    {
        QAccessibleInterface* item = inner();
        return view_ && item && item->isValid();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return inner() ? inner()->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return inner() ? inner()->relations(match) : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return inner() ? inner()->parent() : nullptr; }
    QAccessibleInterface* child(int index) const override { return inner() ? inner()->child(index) : nullptr; }
    int childCount() const override { return inner() ? inner()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return inner() ? inner()->indexOfChild(child) : -1;
    }
    QString text(QAccessible::Text type) const override { return inner() ? inner()->text(type) : QString(); }
    void setText(QAccessible::Text type, const QString& text) override
    {
        if (inner() && !held()) {
            inner()->setText(type, text);
        }
    }
    QRect rect() const override { return inner() ? inner()->rect() : QRect(); }
    QAccessible::Role role() const override { return inner() ? inner()->role() : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        if (!inner()) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        return inner()->state();
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        QAccessibleInterface* item = inner();
        void* own = item ? item->interface_cast(type) : nullptr;
        return own && type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : own;
    }

    QStringList actionNames() const override
    {
        return held() || !actions() ? QStringList() : actions()->actionNames();
    }
    QString localizedActionName(const QString& name) const override
    {
        return actions() ? actions()->localizedActionName(name) : QString();
    }
    QString localizedActionDescription(const QString& name) const override
    {
        return actions() ? actions()->localizedActionDescription(name) : QString();
    }
    void doAction(const QString& name) override
    {
        if (actions() && !held()) {
            actions()->doAction(name);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return actions() ? actions()->keyBindingsForAction(name) : QStringList();
    }

private:
    QAccessibleActionInterface* actions() const { return inner() ? inner()->actionInterface() : nullptr; }
    bool held() const { return !view_ || heldBehindModal(*view_); }

    QAccessible::Id innerID_;
    QPointer<QWidget> view_;
};

// What a control answers to assistive tools, as Qt or the kit reads it, except
// that while a sheet or a question is up over its window it acts on nothing:
// no action (a press, a toggle, the keys taken), no text written, no value
// set, no row, column or item selected or unselected, as neither the pointer
// nor the keys reach it then. Every widget is read through one, so no control
// behind a sheet is left out; the rows and cells of a list, table or tree are
// read through an ItemGateAccessible each.
class ModalGateAccessible final : public QAccessibleInterface,
                                  public QAccessibleActionInterface,
                                  public QAccessibleEditableTextInterface,
                                  public QAccessibleValueInterface,
                                  public QAccessibleTableInterface {
public:
    explicit ModalGateAccessible(QAccessibleInterface* inner)
        : inner_(inner), innerID_(QAccessible::uniqueId(inner)), object_(inner->object())
    {
    }

    ~ModalGateAccessible() override
    {
        for (const QAccessible::Id item : std::as_const(items_)) {
            QAccessible::deleteAccessibleInterface(item);
        }
        // The reading it passes on goes with it (the cache knows it too, by its own number).
        if (QAccessible::accessibleInterface(innerID_) == inner_) {
            QAccessible::deleteAccessibleInterface(innerID_);
        }
    }

    bool isValid() const override { return inner_->isValid(); }
    // Kept: the cache, torn down as the application ends, asks it after it
    // may have deleted the inner reading.
    QObject* object() const override { return object_; }
    QWindow* window() const override { return inner_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return inner_->relations(match);
    }
    QAccessibleInterface* focusChild() const override
    {
        // Qt's reading asks the reading of the widget with the keys for its
        // own focus child, and stops where that is itself: asked again from
        // inside, this one is where it stops.
        if (askingFocus_) {
            return const_cast<ModalGateAccessible*>(this);
        }
        askingFocus_ = true;
        QAccessibleInterface* focus = inner_->focusChild();
        askingFocus_ = false;
        return focus == inner_ ? const_cast<ModalGateAccessible*>(this) : gated(focus);
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* found = inner_->childAt(x, y);
        return found == inner_ ? const_cast<ModalGateAccessible*>(this) : gated(found);
    }
    QAccessibleInterface* parent() const override { return inner_->parent(); }
    QAccessibleInterface* child(int index) const override { return gated(inner_->child(index)); }
    int childCount() const override { return inner_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Qt's item views know their own items' readings only.
        const auto* item = dynamic_cast<const ItemGateAccessible*>(child);
        return inner_->indexOfChild(item ? item->inner() : child);
    }
    QString text(QAccessible::Text type) const override { return inner_->text(type); }
    void setText(QAccessible::Text type, const QString& text) override
    {
        if (!held()) {
            inner_->setText(type, text);
        }
    }
    QRect rect() const override { return inner_->rect(); }
    QAccessible::Role role() const override { return inner_->role(); }
    QAccessible::State state() const override { return inner_->state(); }
    QColor foregroundColor() const override { return inner_->foregroundColor(); }
    QColor backgroundColor() const override { return inner_->backgroundColor(); }
    void virtual_hook(int id, void* data) override { inner_->virtual_hook(id, data); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        void* own = inner_->interface_cast(type);
        if (!own) {
            return nullptr;
        }
        switch (type) {
        case QAccessible::ActionInterface: return static_cast<QAccessibleActionInterface*>(this);
        case QAccessible::EditableTextInterface: return static_cast<QAccessibleEditableTextInterface*>(this);
        case QAccessible::ValueInterface: return static_cast<QAccessibleValueInterface*>(this);
        case QAccessible::TableInterface: return static_cast<QAccessibleTableInterface*>(this);
        default: return own;
        }
    }

    // Actions: none while held.
    QStringList actionNames() const override { return held() ? QStringList() : inner_->actionInterface()->actionNames(); }
    QString localizedActionName(const QString& name) const override
    {
        return inner_->actionInterface()->localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override
    {
        return inner_->actionInterface()->localizedActionDescription(name);
    }
    void doAction(const QString& name) override
    {
        if (!held()) {
            inner_->actionInterface()->doAction(name);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return inner_->actionInterface()->keyBindingsForAction(name);
    }

    void deleteText(int start, int end) override
    {
        if (!held()) {
            inner_->editableTextInterface()->deleteText(start, end);
        }
    }
    void insertText(int offset, const QString& text) override
    {
        if (!held()) {
            inner_->editableTextInterface()->insertText(offset, text);
        }
    }
    void replaceText(int start, int end, const QString& text) override
    {
        if (!held()) {
            inner_->editableTextInterface()->replaceText(start, end, text);
        }
    }

    QVariant currentValue() const override { return inner_->valueInterface()->currentValue(); }
    void setCurrentValue(const QVariant& value) override
    {
        if (!held()) {
            inner_->valueInterface()->setCurrentValue(value);
        }
    }
    QVariant maximumValue() const override { return inner_->valueInterface()->maximumValue(); }
    QVariant minimumValue() const override { return inner_->valueInterface()->minimumValue(); }
    QVariant minimumStepSize() const override { return inner_->valueInterface()->minimumStepSize(); }

    // A list, table or tree: read as it is; no selection changed while held.
    QAccessibleInterface* caption() const override { return gated(table()->caption()); }
    QAccessibleInterface* summary() const override { return gated(table()->summary()); }
    QAccessibleInterface* cellAt(int row, int column) const override { return gated(table()->cellAt(row, column)); }
    int selectedCellCount() const override { return table()->selectedCellCount(); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells = table()->selectedCells();
        for (QAccessibleInterface*& cell : cells) {
            cell = gated(cell);
        }
        return cells;
    }
    QString columnDescription(int column) const override { return table()->columnDescription(column); }
    QString rowDescription(int row) const override { return table()->rowDescription(row); }
    int selectedColumnCount() const override { return table()->selectedColumnCount(); }
    int selectedRowCount() const override { return table()->selectedRowCount(); }
    int columnCount() const override { return table()->columnCount(); }
    int rowCount() const override { return table()->rowCount(); }
    QList<int> selectedColumns() const override { return table()->selectedColumns(); }
    QList<int> selectedRows() const override { return table()->selectedRows(); }
    bool isColumnSelected(int column) const override { return table()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return table()->isRowSelected(row); }
    bool selectRow(int row) override { return !held() && table()->selectRow(row); }
    bool selectColumn(int column) override { return !held() && table()->selectColumn(column); }
    bool unselectRow(int row) override { return !held() && table()->unselectRow(row); }
    bool unselectColumn(int column) override { return !held() && table()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent* event) override { table()->modelChange(event); }

private:
    QWidget* widget() const { return qobject_cast<QWidget*>(inner_->object()); }

    bool held() const
    {
        const QWidget* shown = widget();
        return shown && heldBehindModal(*shown);
    }

    QAccessibleTableInterface* table() const { return inner_->tableInterface(); }

    // An item of an item view (a row, a cell) read through its own gate, the
    // same one each time it is asked for; anything else as it is (a widget's
    // reading is gated already).
    QAccessibleInterface* gated(QAccessibleInterface* item) const
    {
        if (!item || item->object() || !item->tableCellInterface() || !qobject_cast<QAbstractItemView*>(widget())) {
            return item;
        }
        const QAccessible::Id itemID = QAccessible::uniqueId(item);
        if (const auto known = items_.constFind(itemID); known != items_.cend()) {
            if (QAccessibleInterface* gate = QAccessible::accessibleInterface(*known)) {
                return gate;
            }
        }
        if (items_.size() >= 2 * itemsKept_) {
            forgetGoneItems();
        }
        auto* gate = new ItemGateAccessible(itemID, widget());
        items_.insert(itemID, QAccessible::registerAccessibleInterface(gate));
        return gate;
    }

    // The gates of items whose readings Qt has dropped (the model changed).
    void forgetGoneItems() const
    {
        for (auto it = items_.begin(); it != items_.end();) {
            auto* gate = static_cast<ItemGateAccessible*>(QAccessible::accessibleInterface(it.value()));
            if (gate && gate->inner()) {
                ++it;
                continue;
            }
            if (gate) {
                QAccessible::deleteAccessibleInterface(it.value());
            }
            it = items_.erase(it);
        }
        itemsKept_ = std::max<qsizetype>(items_.size(), 16);
    }

    QAccessibleInterface* inner_;
    QAccessible::Id innerID_;
    QObject* object_;
    mutable bool askingFocus_ = false;
    // Each item's gate by the number of Qt's reading of the item.
    mutable QHash<QAccessible::Id, QAccessible::Id> items_;
    mutable qsizetype itemsKept_ = 16;
};

// Widgets whose own reading is being made, to be gated once made.
std::unordered_set<const QObject*>& readingsInTheMaking()
{
    static std::unordered_set<const QObject*> making;
    return making;
}

bool isOurs(QLatin1StringView className)
{
    return className.startsWith("scrivlet::"_L1);
}

// QWidget itself, or our classes that add nothing to its accessible kind; the
// others (buttons, editors, pickers) keep the interface Qt gives their base.
bool overPlainWidget(const QMetaObject* meta)
{
    while (meta && isOurs(QLatin1StringView(meta->className()))) {
        meta = meta->superClass();
    }
    return meta == &QWidget::staticMetaObject;
}

QAccessibleInterface* ownReading(const QString& className, QObject* object);

QAccessibleInterface* ownInterface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    // Asked first for the object's own class: its reading is made as ever
    // (ours, or Qt's for its kind), then gated.
    std::unordered_set<const QObject*>& making = readingsInTheMaking();
    if (className != QLatin1StringView(object->metaObject()->className()) || making.contains(object)) {
        return ownReading(className, object);
    }
    making.insert(object);
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    making.erase(object);
    return inner ? new ModalGateAccessible(inner) : nullptr;
}

QAccessibleInterface* ownReading(const QString& className, QObject* object)
{
    // Asked for each class up the object's chain: answered at its own class,
    // or for a picker at the kit's picker class. A plain QWidget (a box laid
    // round a field, or any widget while it is destroyed) reads as Qt has it
    // but for the focus.
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1StringView(PopUpPicker::staticMetaObject.className())) {
        if (auto* picker = qobject_cast<PopUpPicker*>(object)) {
            return new PickerAccessible(picker);
        }
        return nullptr;
    }
    if (className == QLatin1StringView(SelectableTextBlock::staticMetaObject.className())) {
        if (auto* block = qobject_cast<SelectableTextBlock*>(object)) {
            return new TextBlockAccessible(block);
        }
        return nullptr;
    }
    if (className == QLatin1StringView(QAbstractScrollArea::staticMetaObject.className()) ||
        className == QLatin1StringView(QScrollArea::staticMetaObject.className())) {
        // Reached only by scroll areas Qt has no closer reading for: its item
        // views and text editors are answered at their own classes first.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object)) {
            return new ScrollAreaAccessible(area);
        }
        return nullptr;
    }
    if (className == QLatin1StringView(QDialogButtonBox::staticMetaObject.className())) {
        // A message box's button row hands its focus on to its button, as a
        // field's box does; it reads as Qt's own, a grouping.
        if (auto* row = qobject_cast<QDialogButtonBox*>(object)) {
            return new OwnFocusAccessible(row, QAccessible::Grouping);
        }
        return nullptr;
    }
    const QMetaObject* meta = object->metaObject();
    const QLatin1StringView own(meta->className());
    if (className != own || !overPlainWidget(meta)) {
        return nullptr;
    }
    return new OwnFocusAccessible(static_cast<QWidget*>(object));
}

} // namespace

void installAccessibleInterfaces()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(ownInterface);
    }
}

void readAs(QWidget& widget, QAccessible::Role role)
{
    widget.setProperty(kReadsAs, int(role));
}

} // namespace scrivlet
