/*
 * Works out how tall the palette panel is and where it goes. placeOnScreen stores the visible
 * frame and the greatest height it allows, and panelFrame combines that frame with the preferred
 * height and the previous position. The height comes from the panel's own layout if it can report
 * one, and otherwise from an estimate made out of the counts and flags gathered here.
 * placeOnScreen therefore has to run before the other two give values for the current screen.
 */
#include "foundation/MainThread.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"

#include <algorithm>

namespace scrivlet {

namespace G = PalettePanelGeometry;

void CommandPaletteController::placeOnScreen(const QRectF& visibleFrame)
{
    requireMainThread();
    screenFrame_ = visibleFrame;
    assign(maximumHeight_, G::maximumHeight(visibleFrame.height()), &CommandPaletteController::maximumHeightChanged);
}

double CommandPaletteController::preferredHeight() const
{
    requireMainThread();
    // Our fonts are not the ones the fixed heights were measured with: what
    // the panel lays out is what it needs, so nothing is cut or left empty.
    if (panel_.contentHeight && mode_.kind() != PaletteMode::Kind::Hidden) {
        // Only the width of this frame is used, to ask how tall the content gets when laid out
        // that wide; the height of 1 is just there to fill the argument. If the panel has no
        // answer, the estimate below takes over.
        if (const auto laidOut = panel_.contentHeight(G::frame(screenFrame_, 1, std::nullopt).width())) {
            return *laidOut;
        }
    }
    using Mode = G::HeightInputs::Mode;
    G::HeightInputs in;
    // Without a default case, a compiler that checks switches can point out a mode added later.
    switch (mode_.kind()) {
    case PaletteMode::Kind::Hidden:
        in.mode = Mode::Hidden;
        break;
    case PaletteMode::Kind::Hud:
        in.mode = Mode::Hud;
        break;
    case PaletteMode::Kind::Search:
        in.mode = Mode::Search;
        break;
    case PaletteMode::Kind::Improve:
        in.mode = Mode::Improve;
        break;
    case PaletteMode::Kind::Repository:
        in.mode = Mode::Repository;
        break;
    case PaletteMode::Kind::Running:
        in.mode = Mode::Running;
        break;
    case PaletteMode::Kind::Result:
        in.mode = Mode::Result;
        break;
    }
    in.line12 = panel_.lineHeights.line12;
    in.line12_5 = panel_.lineHeights.line12_5;
    in.lineMono10 = panel_.lineHeights.lineMono10;
    in.maximumHeight = maximumHeight_;
    in.guidanceShown = guidance_.has_value();
    // Only the inputs that belong to the mode are filled in; the others keep their initial values.
    switch (in.mode) {
    case Mode::Search:
        in.queryEmpty = query_.isEmpty();
        // Three saved prompts and two rows of other kinds give savedRows 3 and otherRows 2.
        for (const SearchRow& row : rows()) {
            (row.kind == SearchRow::Kind::Saved ? in.savedRows : in.otherRows) += 1;
        }
        in.searching = isSearching_;
        in.anyPinned = std::ranges::any_of(savedPrompts_, [](const auto& prompt) { return prompt.binding.has_value(); });
        in.searchIssueShown = searchIssue_.has_value();
        break;
    case Mode::Improve:
        in.recoveryOffered = recovery_.has_value();
        break;
    case Mode::Running:
        if (const auto& group = jobs_.group()) {
            in.attempts = static_cast<int>(group->attempts.size());
        }
        break;
    case Mode::Result:
        // Already limited by maximumHeight_ and lowered while the save form is open.
        in.resultHeight = resultHeight();
        in.outputs = static_cast<int>(outputs().size());
        in.saveFormOpen = saveForm_ != nullptr;
        break;
    default:
        break;
    }
    return G::preferredHeight(in);
}

QRectF CommandPaletteController::panelFrame(const std::optional<QRectF>& previous) const
{
    requireMainThread();
    return G::frame(screenFrame_, preferredHeight(), previous);
}

} // namespace scrivlet
