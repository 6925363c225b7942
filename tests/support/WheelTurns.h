#pragma once

class QWidget;

namespace scrivlet::test {

// One turn of the mouse wheel over the middle of `widget`, `notches` steps of
// 120 eighths of a degree (negative: towards the user, so the page moves
// down), delivered as Qt delivers one from the mouse: a widget on the way up
// from the one under the pointer that takes the focus from the wheel takes
// it, then the widget under the pointer gets the event, and each parent in
// turn while it is ignored, up to the window. Qt walks that way only for the
// platform's own events, which a test cannot make, so the walk is done here.
// Returns the widget that took the event, or none.
QWidget* turnWheel(QWidget& widget, int notches = -1);

} // namespace scrivlet::test
