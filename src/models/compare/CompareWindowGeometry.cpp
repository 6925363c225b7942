#include "models/compare/CompareWindowGeometry.h"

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

    int x = current.x();
    int y = current.y();
    if (center) {
        x = visible.x() + (visible.width() - width) / 2;
        y = visible.y() + (visible.height() - height) / 2;
    }
    // Lower bound first, so a window wider than the area still starts at its edge.
    x = std::min(std::max(x, visible.x()), visible.x() + visible.width() - width);
    y = std::min(std::max(y, visible.y()), visible.y() + visible.height() - height);

    return Placement{QRect(x, y, width, height), QSize(std::min(visible.width(), kMinimumWidth),
                                                       std::min(visible.height(), kMinimumHeight))};
}

} // namespace scrivlet::CompareWindowGeometry
