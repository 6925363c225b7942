#pragma once

#include "models/history/HistoryModels.h"

#include <QString>

namespace scrivlet {

// How one history response is worded on screen: whether it counts as
// complete, the model that labels it, its one-word state and its run time.
// Pure functions of the response; views call them while drawing.
struct HistoryResponsePresentation {
    HistoryResponsePresentation() = delete;

    // No error (an empty error text is still an error), text not empty, and
    // not marked incomplete or truncated.
    static bool isComplete(const StubResponse& response);
    // "Unknown model" without palette data; else reported, requested, target name.
    static QString modelLabel(const StubResponse& response);
    // "Failed", "Truncated", "Incomplete" or "Complete"; "Complete" exactly
    // when isComplete() holds.
    static QString stateLabel(const StubResponse& response);
    // Seconds with one decimal ("1.2s") whatever the locale; "time unknown"
    // when absent, negative or over 24 hours.
    static QString elapsed(const StubResponse& response);
};

} // namespace scrivlet
