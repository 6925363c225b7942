#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace scrivlet {

// Where the palette panel sits. The placement rule works in bottom-left
// coordinates (y grows upwards, a rectangle's y is its bottom edge), as the
// palette's screen frames are kept; Qt places windows top-left with y growing
// downwards, so the window converts at its edge with `flipped`.
namespace PalettePanelGeometry {

inline constexpr double kPanelWidth = 680;
inline constexpr double kMinimumMaximumHeight = 48;
// The visible frame used when no screen is known.
inline constexpr QRectF kFallbackVisibleFrame{0, 0, 1024, 768};

// The panel's frame for `visibleFrame`, `desiredHeight` and the panel's
// current frame (none on a fresh presentation: centred, 22 % of the visible
// height below its top), as tall as desired up to the whole visible height,
// its top edge kept unless the frame's bottom pushes it up. Bottom-left
// coordinates in and out.
QRectF frame(const QRectF& visibleFrame, double desiredHeight, const std::optional<QRectF>& previous);

// Mirrors a rectangle about the horizontal line y = axis / 2: top-left to
// bottom-left and back. `axis` is the primary screen's height in Qt's
// coordinates (its top is 0 there, its bottom-left corner is the origin of
// the bottom-left system).
QRectF flipped(const QRectF& rect, double axis);

// The height the palette's flexible boxes (the draft's editor, the result's
// text) are sized for on a screen whose visible frame is `visibleHeight`
// tall: 0.6 of it, at least 48.
double maximumHeight(double visibleHeight);

// One screen as Qt reports it: its whole area and the part free of panels
// and docks, both top-left.
struct Screen {
    QRectF geometry;
    QRectF available;
};

// The first screen, in the given order, whose area holds the pointer, else
// the primary one; none without screens.
std::optional<std::size_t> screenUnderPointer(const std::vector<Screen>& screens, QPointF pointer,
                                              std::size_t primary);

// After the screens changed: the screen the panel overlaps most, else the one
// under the pointer, else the primary; none without screens (the palette then
// keeps its last screen frame).
std::optional<std::size_t> screenForPanel(const std::vector<Screen>& screens, const QRectF& panel, QPointF pointer,
                                          std::size_t primary);

// The screen frame, bottom-left, of a chosen screen, or the fallback.
QRectF visibleFrame(const std::vector<Screen>& screens, std::optional<std::size_t> index, double axis);

// The heights of a line of the fonts the palette's height depends on:
// ceil(ascent + descent + leading) of the 12, 12.5 and semibold monospaced
// 10 point fonts.
struct LineHeights {
    double line12 = 15;
    double line12_5 = 16;
    double lineMono10 = 13;
};

// What the palette's height depends on, read from the controller and the fonts.
struct HeightInputs {
    enum class Mode { Hidden, Hud, Search, Improve, Repository, Running, Result };
    Mode mode = Mode::Hidden;
    // Line heights: ceil(ascent + descent + leading) of the 12, 12.5 and
    // semibold monospaced 10 point fonts.
    double line12 = 15;
    double line12_5 = 16;
    double lineMono10 = 13;
    double maximumHeight = 500;
    bool guidanceShown = false;
    // search
    bool queryEmpty = true;
    int savedRows = 0;
    int otherRows = 0;
    bool searching = false;
    bool anyPinned = false;
    bool searchIssueShown = false;
    // improve
    bool recoveryOffered = false;
    // running
    std::optional<int> attempts;
    // result
    double resultHeight = 60;
    int outputs = 0;
    bool saveFormOpen = false;
};

// The height the palette asks for in its current mode.
double preferredHeight(const HeightInputs& in);

} // namespace PalettePanelGeometry

} // namespace scrivlet
