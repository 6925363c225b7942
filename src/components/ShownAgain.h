#pragma once

class QWidget;

namespace scrivlet {

// A line that a refused press left exactly as it was is shown again, so the
// press is seen: the line blinks out for a moment and comes back, and the
// screen reader is told its text anew. The keys stay where they are.
void showAgain(QWidget& line);

// The line is drawn faint while it blinks out.
bool isShowingAgain(const QWidget& line);

} // namespace scrivlet
