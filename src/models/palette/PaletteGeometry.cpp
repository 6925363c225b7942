/*
 * Computes where the palette panel goes and how tall it wants to be, as plain functions that keep
 * no state. A screen is picked by index, visibleFrame turns that index into a bottom-left
 * rectangle, and frame fits the wanted height into it. Screen picking compares raw screen
 * geometry, so pointer and panel must be top-left there, while frame works in bottom-left
 * coordinates.
 */
#include "models/palette/PaletteGeometry.h"

#include <algorithm>

namespace scrivlet::PalettePanelGeometry {

QRectF frame(const QRectF& visibleFrame, double desiredHeight, const std::optional<QRectF>& previous)
{
    const double width = visibleFrame.width();
    const double height = visibleFrame.height();
    const double minX = visibleFrame.x();
    const double minY = visibleFrame.y();
    const double maxX = minX + width;
    const double maxY = minY + height;

    // The margin only narrows the panel: a frame 200 wide gives margin 10 and width 180, and from
    // 240 on the margin is 12. The position below is clamped to the frame's own edges.
    const double margin = std::max(0.0, std::min(12.0, width / 20));
    const double w = std::max(1.0, std::min(width - 2 * margin, kPanelWidth));
    // As tall as what it shows, up to the whole frame: the panel grows into
    // the free space below it, then above it, before any part of it scrolls.
    const double h = std::max(1.0, std::min(height, desiredHeight));

    // In a 1024 by 768 frame at the origin, a fresh panel 400 tall gets top 599.04 and x 172, so
    // its bottom is at 199.04. At 700 tall the clamp below lifts the top to 700 and the bottom
    // rests on 0.
    double top = previous ? previous->y() + previous->height() : maxY - 0.22 * height;
    double x = previous ? previous->x() : minX + width / 2 - w / 2;
    top = std::min(std::max(top, minY + h), maxY);
    x = std::min(std::max(x, minX), maxX - w);
    return QRectF(x, top - h, w, h);
}

QRectF flipped(const QRectF& rect, double axis)
{
    // Applying this twice with the same axis gives the rectangle back. With axis 1080, y 30 and
    // height 1000 become y 50, and 50 becomes 30 again.
    return QRectF(rect.x(), axis - rect.y() - rect.height(), rect.width(), rect.height());
}

double maximumHeight(double visibleHeight)
{
    return std::max(0.6 * visibleHeight, kMinimumMaximumHeight);
}

std::optional<std::size_t> screenUnderPointer(const std::vector<Screen>& screens, QPointF pointer,
                                              std::size_t primary)
{
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRectF& g = screens[i].geometry;
        // Inclusive of every edge, so a pointer on a shared edge picks the first screen.
        if (pointer.x() >= g.left() && pointer.x() <= g.right() && pointer.y() >= g.top()
            && pointer.y() <= g.bottom()) {
            return i;
        }
    }
    if (screens.empty()) {
        return std::nullopt;
    }
    // An out-of-range primary falls back to the first screen, so the index returned is valid for
    // this list.
    return primary < screens.size() ? primary : 0;
}

std::optional<std::size_t> screenForPanel(const std::vector<Screen>& screens, const QRectF& panel, QPointF pointer,
                                          std::size_t primary)
{
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRectF overlap = screens[i].geometry.intersected(panel);
        const double area = overlap.isValid() ? overlap.width() * overlap.height() : 0;
        // The strict comparison keeps the earlier screen on equal overlap, and a panel that
        // overlaps none leaves best empty for the pointer rule.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best ? best : screenUnderPointer(screens, pointer, primary);
}

QRectF visibleFrame(const std::vector<Screen>& screens, std::optional<std::size_t> index, double axis)
{
    if (!index || *index >= screens.size()) {
        // The fallback is already bottom-left, so it is not flipped.
        return kFallbackVisibleFrame;
    }
    return flipped(screens[*index].available, axis);
}

double preferredHeight(const HeightInputs& in)
{
    using Mode = HeightInputs::Mode;
    switch (in.mode) {
    case Mode::Hidden:
    case Mode::Hud:
        return 48;
    case Mode::Repository:
        return 400;
    case Mode::Running:
        // An unknown number of attempts is sized like one: 208 + 28 = 236.
        return in.attempts ? 208 + 28.0 * *in.attempts : 236;
    case Mode::Result:
        return in.resultHeight + 141 + (in.outputs >= 2 ? 38 : 0) + (in.saveFormOpen ? 150 : 0)
            + (in.guidanceShown ? 32 : 0);
    case Mode::Improve: {
        // The editor takes what 164 leaves of the maximum height, within 60 to 188: a maximum of
        // 300 gives 136, and from 352 on it stays at 188.
        const double editorHeight = std::clamp(in.maximumHeight - 164, 60.0, 188.0);
        return std::max(in.line12_5 + 14, in.line12 + 12) + editorHeight + 66 + 2 * in.line12 + 20 + 32
            + (in.guidanceShown ? 48 : 0) + (in.recoveryOffered ? in.line12 + 10 : 0);
    }
    case Mode::Search: {
        double height = 101;
        // With the default inputs this adds up to 101 + 33 + 116 = 250: the base, the line for
        // nothing pinned, and the block for an empty query.
        if (in.queryEmpty) {
            height += 36.0 * in.savedRows + 38.0 * in.otherRows;
        } else {
            height += 38.0 * (in.savedRows + in.otherRows);
        }
        if (in.searching || (in.queryEmpty && !in.anyPinned)) {
            height += in.line12 + 18;
        }
        if (in.queryEmpty && in.anyPinned) {
            height += in.lineMono10 + 17;
        }
        if (in.queryEmpty) {
            height += in.lineMono10 + 17 + 86;
        }
        // Guidance and a search issue together add the 45 only once.
        if (in.guidanceShown || in.searchIssueShown) {
            height += 45;
        }
        return height;
    }
    }
    return 48;
}

} // namespace scrivlet::PalettePanelGeometry
