#pragma once

class QAccessibleInterface;

namespace scrivlet::test {

// The first control of `node`'s tree, in the order assistive tools walk it,
// that reports having the keys. A list's current row reports it whether or
// not the list has the keys, so the tools pass over rows.
QAccessibleInterface* firstFocusedInTree(QAccessibleInterface* node);

} // namespace scrivlet::test
