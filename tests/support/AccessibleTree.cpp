#include "support/AccessibleTree.h"

#include <QAccessible>

namespace scrivlet::test {

QAccessibleInterface* firstFocusedInTree(QAccessibleInterface* node)
{
    for (int index = 0; node && index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        if (!child) {
            continue;
        }
        if (child->state().focused && child->role() != QAccessible::ListItem) {
            return child;
        }
        if (QAccessibleInterface* inner = firstFocusedInTree(child)) {
            return inner;
        }
    }
    return nullptr;
}

} // namespace scrivlet::test
