#pragma once

#include <QAccessible>
#include <QList>

class QAccessibleInterface;

namespace scrivlet::test {

// The first control of `node`'s tree, in the order assistive tools walk it,
// that reports having the keys. A list's current row reports it whether or
// not the list has the keys, so the tools pass over rows.
QAccessibleInterface* firstFocusedInTree(QAccessibleInterface* node);

// A screen reader that keeps what it has met by id, as one on the desktop's
// accessibility bus does, and asks each again after a change.
class AccessibleReader {
public:
    // The application's windows, each read whole as a reader reads every
    // interface: its role, texts, state, place, actions, text, value,
    // relations, parent, index and the control with the keys, and, as a
    // reader whose count is a step behind, a child just past its last; keeps
    // the ids of all it met.
    void readApplication();
    // Once the parts built anew are laid out and the replaced ones gone: every
    // id kept from before, as a reader whose cache outlives a change asks
    // again (an id whose interface went is dropped), then the windows again.
    void readAgain();
    qsizetype kept() const { return ids_.size(); }

private:
    void readKept();
    void read(QAccessibleInterface* face, int depth);
    void askAll(QAccessibleInterface& face);

    QList<QAccessible::Id> ids_;
};

} // namespace scrivlet::test
