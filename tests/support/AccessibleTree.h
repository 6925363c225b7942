#pragma once

#include <QAccessible>
#include <QList>

class QAccessibleInterface;
class QWidget;

namespace scrivlet::test {

// The first control of `node`'s tree, in the order assistive tools walk it,
// that reports having the keys. A list's current row reports it whether or
// not the list has the keys, so the tools pass over rows.
QAccessibleInterface* firstFocusedInTree(QAccessibleInterface* node);

// A screen reader that keeps what it has met by id, as one on the desktop's
// accessibility bus does, and asks each again after a change.
class AccessibleReader {
public:
    // Reads every interface of `root`'s tree as a reader does: its role,
    // texts, state, place, actions, text, value, relations, parent, index and
    // the control with the keys, and, as a reader whose count is a step
    // behind, a child just past its last; keeps the ids of all it met.
    void readTree(QAccessibleInterface* root);
    // The application's windows, each read whole.
    void readApplication();
    // Asks again every id kept from before, as a reader whose cache outlives
    // a change does; an id whose interface went is dropped.
    void readKept();
    qsizetype kept() const { return ids_.size(); }

private:
    void read(QAccessibleInterface* face, int depth);
    void askAll(QAccessibleInterface& face);

    QList<QAccessible::Id> ids_;
};

} // namespace scrivlet::test
