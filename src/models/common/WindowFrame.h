#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <optional>
#include <vector>

// Where a window goes back to: a frame kept from an earlier showing, or an
// earlier run, may no longer fit the screens there are now (another screen,
// another scale). Screen coordinates, y growing downwards.
namespace scrivlet::WindowFrame {

// The frame for a window last at `saved` on a screen whose free area is
// `area`: moved inside it and shrunk only as far as needed, never below
// `minimum`. Each direction on its own: where even the minimum is longer than
// the area, the window takes the minimum from the area's left (top) edge. An
// empty area places nothing: `saved` comes back as it is.
QRect fitted(const QRect& saved, const QRect& area, const QSize& minimum);

// The frame for a window made now, `size` with the window manager's part
// (title bar, borders): centred in the free area `area`, then fitted into it
// as `fitted` fits a kept frame. Centring only the window's own part would
// leave its title bar above a screen it fills.
QRect centred(const QSize& size, const QRect& area, const QSize& minimum);

// The smallest and largest size of a window's own part (without the window
// manager's).
struct Bounds {
    QSize minimum;
    QSize maximum;
    bool operator==(const Bounds&) const = default;
};

// Where a shown window goes, and the bounds it gets there.
struct Placement {
    QRect frame;
    Bounds bounds;
    bool operator==(const Placement&) const = default;
};

// The one rule for every window and sheet: its whole frame `frame` (the
// window manager's part `margins` included) inside the free area `area` of
// its screen, moved in and shrunk only as far as needed. Where the window's
// own part cannot have its `design` minimum there, the minimum gives way to
// the room; in a direction where the window has a fixed size, the maximum
// gives way with it, so the window keeps a fixed size: a window manager draws
// resize handles round a window that can be resized, and a frame grown by
// them would reach past the area again. An empty area places nothing.
Placement placed(const QRect& frame, const QMargins& margins, const Bounds& design, const QRect& area);

// Of `screens` (their whole areas), the one holding most of `frame`; the
// `primary` one when the frame lies on none. None without screens.
std::optional<std::size_t> screenHolding(const std::vector<QRect>& screens, const QRect& frame, std::size_t primary);

} // namespace scrivlet::WindowFrame
