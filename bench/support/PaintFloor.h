#pragma once

#include "support/Goals.h"

namespace scrivlet::bench {

// The floor printed beside every goal held to a human limit (a frame, a
// window on screen in time): an empty widget of the Workspace window's size,
// from its show() to its first paint, on this machine in the same run.
inline constexpr const char* kEmptyWidgetFirstPaint = "emptyWidgetFirstPaint";

// Registers a painted goal with that floor beside it, and the floor's
// benchmark with the first such goal. The program runs under a QApplication.
bool addPaintedGoal(Goal goal);

} // namespace scrivlet::bench
