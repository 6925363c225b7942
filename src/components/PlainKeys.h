#pragma once

class QKeyEvent;

namespace scrivlet {

// Return, or Enter on either keypad, with no modifier held: the key that
// presses the button with the keys or a window's primary action.
bool isPlainReturn(const QKeyEvent& event);

} // namespace scrivlet
