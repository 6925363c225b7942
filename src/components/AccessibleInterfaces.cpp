#include "components/AccessibleInterfaces.h"

#include "components/PopUpPicker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace scrivlet {

namespace {

using namespace Qt::StringLiterals;

class OwnFocusAccessible final : public QAccessibleWidget {
public:
    explicit OwnFocusAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->focusProxy()) {
            state.focused = false;
        }
        return state;
    }
};

// A picker as a combo box whose name is its name; its choice is its value and
// its read-only text. Its one child is its list of choices, as in Qt's own.
class PickerAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickerAccessible(PopUpPicker* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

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
        if (type == QAccessible::Value || (type == QAccessible::Name && own.isEmpty())) {
            // A picker nobody named still reads as something.
            return choice();
        }
        return own;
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

    // The text: the choice, read only, with no cursor or selection.
    QString text(int start, int end) const override { return choice().mid(start, end - start); }
    int characterCount() const override { return int(choice().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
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

private:
    PopUpPicker* picker() const { return static_cast<PopUpPicker*>(widget()); }

    QString choice() const
    {
        return picker()->currentIndex() < 0 ? picker()->placeholderText() : picker()->currentText();
    }
};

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

QAccessibleInterface* ownInterface(const QString& className, QObject* object)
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

} // namespace scrivlet
