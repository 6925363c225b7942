#pragma once

#include "components/ScrivletTheme.h"

class QScrollArea;

namespace scrivlet {

// Keeps `area` from showing a line of text cut by the top or bottom edge of
// its view, wherever it is scrolled to (by wheel, bar, keys or a call): a
// line that does not show whole is not painted, and what lies under it shows
// in its place, `ground` where nothing of the page is painted. The lines are
// those of kit texts, labels and editors; a control that shows a line of its
// own (a button, a field, a picker) or draws its text itself counts as one
// line. Call it once, when the area is made; its page may change at any time.
void keepLinesWhole(QScrollArea& area, AdaptiveColor ground);

} // namespace scrivlet
