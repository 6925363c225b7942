#pragma once

#include <functional>

class QAbstractButton;

namespace scrivlet {

// The one way a check box, switch or segment tells its view what the user
// changed, and the one way the view shows the state it reads.
//
// A pointer click, Space and an assistive tool's Press come as `clicked`, but
// its Toggle (what a screen reader offers for a checkable control) only sets
// the state: it comes as `toggled` alone, as the view's own setChecked does.
// So a control that acted on `clicked` ignored the screen reader, and one that
// acted on `toggled` wrote the view's own refresh back as a change.

// Runs `changed` with the new state at each change of `button` the user makes,
// however it was made; never for what showChecked() shows.
void onUserToggle(QAbstractButton& button, std::function<void(bool)> changed);

// The view's own refresh: `button` shows `on`, and no change is reported, for
// it or for the button of its exclusive group that this turns off.
void showChecked(QAbstractButton& button, bool on);

} // namespace scrivlet
