#pragma once

#include <functional>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace scrivlet {

// Return, or Enter on either keypad, with no modifier held: the key that
// presses the button with the keys or a window's primary action.
bool isPlainReturn(const QKeyEvent& event);

// The button that Return presses in `window` because it has the keys there:
// a push button that is on. A check box or another button that is checked
// and unchecked (a toggle) is not one: Space turns it, Return does not.
QAbstractButton* focusedPushButton(const QWidget& window);

// The keys of every sheet and question: Escape cancels; Return (or Enter)
// presses the push button that has the keys, as Space does; on anything else
// (a field, a check box, a picker) it presses `primary`, the default button,
// while it is on (`primaryAction`, or a click on `primary`). True when the
// key was answered.
bool answerSheetKey(const QWidget& sheet, const QKeyEvent& event, const std::function<void()>& cancel,
                    QAbstractButton& primary, const std::function<void()>& primaryAction = {});

} // namespace scrivlet
