/*
 * A plain Return runs the callback and ends here; a Return or Enter with other modifiers is passed
 * up unhandled; the remaining keys are ordinary line editing. Without a callback, plain Return is
 * still swallowed.
 */
#include "views/palette/PaletteLineField.h"

#include "components/PlainKeys.h"

#include <QKeyEvent>

namespace scrivlet {

PaletteLineField::PaletteLineField(std::function<void()> onReturn, QWidget* parent)
    : QLineEdit(parent), onReturn_(std::move(onReturn))
{
}

void PaletteLineField::keyPressEvent(QKeyEvent* event)
{
    if (isPlainReturn(*event)) {
        event->accept();
        if (onReturn_) {
            onReturn_();
        }
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // QLineEdit would take a modified Return as its own too.
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace scrivlet
