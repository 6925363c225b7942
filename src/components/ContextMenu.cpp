/*
 * Makes an empty heap menu that closing or its owner's destruction deletes, whichever comes first.
 */
#include "components/ContextMenu.h"

#include <QWidget>

namespace scrivlet {

QMenu* makeContextMenu(QWidget& owner)
{
    QWidget* parent = &owner;
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

} // namespace scrivlet
