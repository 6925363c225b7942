#pragma once

// What the sweeps over every button share: where the keys are, whether what
// has them is seen, and whether a key changed any text the window shows.
#include "components/StyledButton.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>

namespace scrivlet::test {

// Names a widget for a failure message.
inline std::string describe(const QWidget* widget)
{
    if (!widget) {
        return "nothing";
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* button = qobject_cast<const StyledButton*>(widget)) {
        name += QStringLiteral(" \"") + button->title() + QStringLiteral("\"");
    } else if (!widget->objectName().isEmpty()) {
        name += QStringLiteral(" ") + widget->objectName();
    }
    return name.toStdString();
}

// What has the keys: in a question or sheet shown over the window if one is, else in the window.
inline QWidget* keysHolder()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isModal() && top->focusWidget()) {
            return top->focusWidget();
        }
    }
    return QApplication::focusWidget();
}

// True when all of `control` lies inside the view of every scroll area above it and inside its window.
inline bool wholeInView(const QWidget& control)
{
    QWidget* window = control.window();
    const QRect rect(control.mapTo(window, QPoint(0, 0)), control.size());
    for (QWidget* parent = control.parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        if (area && area->viewport()->isAncestorOf(&control)) {
            const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
            if (!view.contains(rect)) {
                return false;
            }
        }
    }
    return window->rect().contains(rect);
}

// The text of every field `window` shows now.
class ShownTexts {
public:
    explicit ShownTexts(const QWidget& window)
    {
        for (auto* field : window.findChildren<QLineEdit*>()) {
            fields_.append({field, field->text()});
        }
        for (auto* editor : window.findChildren<QPlainTextEdit*>()) {
            fields_.append({editor, editor->toPlainText()});
        }
    }

    // The field still shown whose text changed since; empty when none did.
    QString changedNow() const
    {
        for (const auto& [field, text] : fields_) {
            const auto* line = qobject_cast<QLineEdit*>(field.data());
            const auto* editor = qobject_cast<QPlainTextEdit*>(field.data());
            if ((line && line->text() != text) || (editor && editor->toPlainText() != text)) {
                return QString::fromStdString(describe(field));
            }
        }
        return {};
    }

private:
    QList<std::pair<QPointer<QWidget>, QString>> fields_;
};

// A menu that opens (a button's pop-up, which runs a loop of its own until
// it closes) closes again on the next turn, as a user's Escape closes it.
class MenusClose final : public QObject {
public:
    MenusClose() { qApp->installEventFilter(this); }
    ~MenusClose() override { qApp->removeEventFilter(this); }
    bool opened = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                opened = true;
                QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

// Every window shown now, pop-ups among them.
inline QList<QWidget*> shownWindows()
{
    QList<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            shown << top;
        }
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

} // namespace scrivlet::test
