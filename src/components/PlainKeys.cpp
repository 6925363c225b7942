#include "components/PlainKeys.h"

#include <QKeyEvent>

namespace scrivlet {

bool isPlainReturn(const QKeyEvent& event)
{
    // The keypad's Enter comes with the keypad modifier, which is no modifier held.
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace scrivlet
