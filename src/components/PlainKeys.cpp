#include "components/PlainKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace scrivlet {

bool isPlainReturn(const QKeyEvent& event)
{
    // The keypad's Enter comes with the keypad modifier, which is no modifier held.
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QAbstractButton* focusedPushButton(const QWidget& window)
{
    auto* button = qobject_cast<QAbstractButton*>(window.focusWidget());
    return button && button->isEnabled() && !button->isCheckable() ? button : nullptr;
}

bool answerSheetKey(const QWidget& sheet, const QKeyEvent& event, const std::function<void()>& cancel,
                    QAbstractButton& primary, const std::function<void()>& primaryAction)
{
    if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) {
        cancel();
        return true;
    }
    if (isPlainReturn(event)) {
        // A default button that is off does not answer.
        if (QAbstractButton* focused = focusedPushButton(sheet)) {
            focused->click();
        } else if (primary.isEnabled()) {
            primaryAction ? primaryAction() : primary.click();
        }
        return true;
    }
    return false;
}

} // namespace scrivlet
