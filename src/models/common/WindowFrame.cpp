#include "models/common/WindowFrame.h"

#include <algorithm>

namespace scrivlet::WindowFrame {

namespace {

struct Span {
    int start = 0;
    int length = 0;
};

// One direction: shrunk to the area but not below the minimum, then moved in;
// a span longer than the area starts where the area starts.
Span fittedSpan(Span saved, Span area, int minimum)
{
    const int length = std::max(std::min(saved.length, area.length), minimum);
    const int last = area.start + area.length - length;
    const int start = last < area.start ? area.start : std::clamp(saved.start, area.start, last);
    return Span{start, length};
}

} // namespace

QRect fitted(const QRect& saved, const QRect& area, const QSize& minimum)
{
    if (area.isEmpty()) {
        return saved;
    }
    const Span x = fittedSpan({saved.x(), saved.width()}, {area.x(), area.width()}, std::max(minimum.width(), 0));
    const Span y = fittedSpan({saved.y(), saved.height()}, {area.y(), area.height()}, std::max(minimum.height(), 0));
    return QRect(x.start, y.start, x.length, y.length);
}

QRect centred(const QSize& size, const QRect& area, const QSize& minimum)
{
    // Where the area is the shorter, the frame starts at its edge and is
    // shrunk from the far one.
    const QPoint start(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    return fitted(QRect(start, size), area, minimum);
}

Placement placed(const QRect& frame, const QMargins& margins, const Bounds& design, const QRect& area)
{
    if (area.isEmpty()) {
        return Placement{frame, design};
    }
    const QSize part(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize room = (area.size() - part).expandedTo(QSize(0, 0));
    Bounds bounds{design.minimum.boundedTo(room), design.maximum};
    if (design.minimum.width() == design.maximum.width()) {
        bounds.maximum.setWidth(bounds.minimum.width());
    }
    if (design.minimum.height() == design.maximum.height()) {
        bounds.maximum.setHeight(bounds.minimum.height());
    }
    // No larger than the window may be, then fitted.
    const QRect largest(frame.topLeft(), frame.size().boundedTo(bounds.maximum + part));
    return Placement{fitted(largest, area, bounds.minimum + part), bounds};
}

std::optional<std::size_t> screenHolding(const std::vector<QRect>& screens, const QRect& frame, std::size_t primary)
{
    if (screens.empty()) {
        return std::nullopt;
    }
    std::optional<std::size_t> best;
    long long bestArea = 0;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const QRect overlap = screens[index].intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : static_cast<long long>(overlap.width()) * overlap.height();
        if (area > bestArea) {
            best = index;
            bestArea = area;
        }
    }
    return best ? best : std::optional<std::size_t>(primary < screens.size() ? primary : 0);
}

} // namespace scrivlet::WindowFrame
