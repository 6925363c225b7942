#pragma once

#include "components/ScrivletTheme.h"

namespace scrivlet {

// The colours a kit editor draws in: its text, and the hint line a prompt
// editor may show under it. Whoever hosts the editor hands them over; until
// then it draws in the text colours of the windows outside the Workspace.
struct EditorColors {
    AdaptiveColor text = ScrivletTheme::Colors::textPrimary;
    AdaptiveColor hint = ScrivletTheme::Colors::textTertiary;

    bool operator==(const EditorColors&) const = default;
};

} // namespace scrivlet
