/*
 * Picks the screen area to use, then derives the window frame from it: the stage's size is capped
 * to the area, positioned, and passed to the shared fitting code, which moves it inside.
 */
#include "models/compare/CompareWindowGeometry.h"

#include "models/common/WindowFrame.h"

#include <algorithm>

namespace scrivlet::CompareWindowGeometry {

QRect visibleFrame(const std::optional<QRect>& windowScreen, const std::optional<QRect>& pointerScreen,
                   const std::optional<QRect>& primaryScreen)
{
    if (windowScreen) {
        return *windowScreen;
    }
    if (pointerScreen) {
        return *pointerScreen;
    }
    if (primaryScreen) {
        return *primaryScreen;
    }
    return kFallbackVisibleFrame;
}

Placement place(ComparePresentationStage stage, const QRect& visible, const QRect& current, bool center)
{
    const int stageWidth = stage == ComparePresentationStage::Compose ? kComposeWidth : kWideWidth;
    const int width = std::min(visible.width(), stageWidth);
    const int height = std::min(visible.height(), kHeight);

    QRect frame(current.topLeft(), QSize(width, height));
    if (center) {
        // Compose on the fallback area lands at x = (1024 - 760) / 2 = 132 and y = (768 - 540) / 2
        // = 114.
        frame.moveTo(visible.x() + (visible.width() - width) / 2, visible.y() + (visible.height() - height) / 2);
    }
    // Fitting never goes below the minimum, so the minimum is capped as well: an uncapped 600 on
    // an area 500 wide would reach 100 past its edge.
    const QSize minimum(std::min(visible.width(), kMinimumWidth), std::min(visible.height(), kMinimumHeight));
    return Placement{WindowFrame::fitted(frame, visible, minimum), minimum};
}

} // namespace scrivlet::CompareWindowGeometry
