#pragma once

#include "models/compare/CompareTargetSelection.h"

#include <QRect>
#include <QSize>

#include <optional>

namespace scrivlet {

// Where the Compare window sits and how large it is, in screen coordinates
// with y growing downwards. Pure values so the clamping is tested headless.
namespace CompareWindowGeometry {

inline constexpr int kComposeWidth = 760;
inline constexpr int kWideWidth = 940;  // results and diff
inline constexpr int kHeight = 540;
inline constexpr int kMinimumWidth = 600;
inline constexpr int kMinimumHeight = 380;
inline const QRect kFallbackVisibleFrame{0, 0, 1024, 768};

struct Placement {
    QRect frame;
    QSize minimumSize;

    bool operator==(const Placement&) const = default;
};

// The usable area of the window's own screen; else of the screen under the
// pointer; else of the primary screen; else 1024 × 768 at the origin.
QRect visibleFrame(const std::optional<QRect>& windowScreen, const std::optional<QRect>& pointerScreen,
                   const std::optional<QRect>& primaryScreen);

// The stage's size within `visible`: centred there, or keeping the top-left
// corner of `current`, and always kept inside `visible`.
Placement place(ComparePresentationStage stage, const QRect& visible, const QRect& current, bool center);

} // namespace CompareWindowGeometry

} // namespace scrivlet
