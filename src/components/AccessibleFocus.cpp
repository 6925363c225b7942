#include "components/AccessibleFocus.h"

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

bool isOurs(QLatin1StringView className)
{
    return className.startsWith("scrivlet::"_L1);
}

// Our classes that add nothing to QWidget's own accessible kind; the others
// (buttons, editors, pickers) keep the interface Qt gives their base.
bool overPlainWidget(const QMetaObject* meta)
{
    while (meta && isOurs(QLatin1StringView(meta->className()))) {
        meta = meta->superClass();
    }
    return meta == &QWidget::staticMetaObject;
}

QAccessibleInterface* ownFocusInterface(const QString& className, QObject* object)
{
    // Asked for each class up the object's chain: answered at its own class
    // only. A widget being destroyed is a plain QWidget by then and is left
    // to Qt.
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    const QMetaObject* meta = object->metaObject();
    const QLatin1StringView own(meta->className());
    if (className != own || !isOurs(own) || !overPlainWidget(meta)) {
        return nullptr;
    }
    return new OwnFocusAccessible(static_cast<QWidget*>(object));
}

} // namespace

void installAccessibleFocus()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(ownFocusInterface);
    }
}

} // namespace scrivlet
