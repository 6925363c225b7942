#pragma once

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

// Of `screens` (their whole areas), the one holding most of `frame`; the
// `primary` one when the frame lies on none. None without screens.
std::optional<std::size_t> screenHolding(const std::vector<QRect>& screens, const QRect& frame, std::size_t primary);

} // namespace scrivlet::WindowFrame
