#include "components/PopUpPicker.h"

#include "components/FocusRing.h"

#include <QWheelEvent>

namespace scrivlet {

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent)
{
    // Qt's combo box takes the focus from a wheel turned over it.
    setFocusPolicy(Qt::StrongFocus);
    rizidezaFocusRing(this, 4);
}

void PopUpPicker::wheelEvent(QWheelEvent* event)
{
    // Ignored, it goes on to the parents: the page scrolls. An open list
    // takes the wheel itself and only scrolls its rows.
    event->ignore();
}

} // namespace scrivlet
