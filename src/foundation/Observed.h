#pragma once

#include <utility>

namespace scrivlet {

// Stores `value` and calls `notify` only when it differs from what is stored:
// an observed field of a state object changes through this, so that its
// views redraw for real changes only. True when it changed.
template <class T, class U, class Notify>
bool assignIfChanged(T& stored, U&& value, Notify&& notify)
{
    if (stored == value) {
        return false;
    }
    stored = std::forward<U>(value);
    std::forward<Notify>(notify)();
    return true;
}

} // namespace scrivlet
