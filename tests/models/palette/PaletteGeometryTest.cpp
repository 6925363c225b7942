/*
 * Checks where the palette panel is placed and how high it gets, mostly through tables of cases
 * with worked numbers. Two coordinate systems meet: screens, pointers and final window frames have
 * y growing downwards, while frame and visibleFrame work with y growing upwards. The placement
 * tests run from a screen lookup through visibleFrame and frame to flipped, which turns the result
 * back, so the axis height has to be the same at each step. preferredHeight is tested on its own
 * and needs no screen.
 */
#include "models/palette/PaletteGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

namespace G = PalettePanelGeometry;

// The tolerance is there because products such as 0.22 * 875 are not exact in binary. A failed
// check does not stop the others, so one run shows each value that is off.
void expectRect(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

struct FrameCase {
    const char* name;
    QRectF visible;
    double desired;
    std::optional<QRectF> previous;
    QRectF expected;
};

TEST(PaletteGeometryFrame, PlacesWithinTheVisibleFrame)
{
    // The top edge here is y plus height. First case: 875 - 0.22 * 875 = 682.5, less 300 gives y
    // 382.5, and x is (1440 - 680) / 2 = 380. A previous frame keeps its top instead: 500 + 300 =
    // 800, less the new height 500 gives y 300, while x 1000 is pulled back to 1440 - 680 = 760.
    const std::vector<FrameCase> cases = {
        {"centred 22% below the top", {0, 0, 1440, 875}, 300, {}, {380, 382.5, 680, 300}},
        // Taller than 0.6 of the frame: the panel grows down into the free
        // space below it, then up, before anything in it has to scroll.
        {"tall wish grows downwards", {0, 0, 1024, 600}, 450, {}, {172, 18, 680, 450}},
        {"taller wish rises too", {0, 0, 1440, 875}, 800, {}, {380, 0, 680, 800}},
        {"tallest wish cut to the frame", {0, 0, 1440, 875}, 900, {}, {380, 0, 680, 875}},
        {"fallback frame", {0, 0, 1024, 768}, 300, {}, {172, 299.04, 680, 300}},
        {"narrow screen keeps a margin", {0, 0, 600, 400}, 500, {}, {12, 0, 576, 400}},
        {"zero height becomes 1", {0, 0, 1440, 875}, 0, {}, {380, 681.5, 680, 1}},
        {"previous top kept, pushed left", {0, 0, 1440, 875}, 500, QRectF(1000, 500, 680, 300),
         {760, 300, 680, 500}},
        {"previous above the frame comes down", {0, 0, 1440, 875}, 300, QRectF(100, 800, 680, 300),
         {100, 575, 680, 300}},
        {"previous bottom below the frame goes up", {0, 0, 1440, 875}, 300, QRectF(100, -200, 680, 300),
         {100, 0, 680, 300}},
        {"offset screen", {1440, 100, 1920, 1000}, 300, {}, {1440 + 620, 100 + 780 - 300, 680, 300}},
        {"tiny screen", {0, 0, 10, 1}, 300, {}, {0.5, 0, 9, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(G::frame(c.visible, c.desired, c.previous), c.expected);
    }
}

TEST(PaletteGeometryFrame, MaximumHeightHasAFloor)
{
    // 0.6 of 500 is 300; 0.6 of 60 would be 36, so the floor of 48 applies.
    EXPECT_DOUBLE_EQ(G::maximumHeight(500), 300);
    EXPECT_DOUBLE_EQ(G::maximumHeight(60), 48);
}

TEST(PaletteGeometryFrame, FlippingIsItsOwnInverse)
{
    const QRectF qt(100, 50, 680, 300);
    // The new y is the axis less the old lower edge: 1080 - (50 + 300) = 730. A second flip with
    // the same axis cancels the first, so one function serves both directions.
    const QRectF bottomLeft = G::flipped(qt, 1080);
    expectRect(bottomLeft, {100, 730, 680, 300});
    expectRect(G::flipped(bottomLeft, 1080), qt);
}

// Two screens as Qt reports them: top-left, y downwards; a 30-point panel
// across the top of each.
const std::vector<G::Screen> kSideBySide = {
    {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
    {{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}},
};
const std::vector<G::Screen> kStacked = {
    {{0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
    {{0, 1080, 1920, 1080}, {0, 1080, 1920, 1080}},
};

struct PlacementCase {
    const char* name;
    std::vector<G::Screen> screens;
    QPointF pointer;
    std::optional<std::size_t> expectedScreen;
    QRectF expectedQtFrame; // where the window ends up, top-left
};

TEST(PaletteGeometryPlacement, OpensOnTheScreenUnderThePointer)
{
    // Each screen's available area: the panel hangs 22 % of its height below its top, centred.
    const auto qtFrame = [](const QRectF& available, double height) {
        // 340 is half the panel's width. On the right-hand screen the top comes to 30 + 0.22 * 994
        // = 248.68.
        return QRectF(available.center().x() - 340, available.top() + 0.22 * available.height(), 680, height);
    };
    const std::vector<PlacementCase> cases = {
        {"side by side, left", kSideBySide, {100, 100}, 0, qtFrame(kSideBySide[0].available, 300)},
        {"side by side, right", kSideBySide, {2500, 900}, 1, qtFrame(kSideBySide[1].available, 300)},
        {"shared edge picks the first", kSideBySide, {1920, 10}, 0, qtFrame(kSideBySide[0].available, 300)},
        {"stacked, upper", kStacked, {10, 10}, 0, qtFrame(kStacked[0].available, 300)},
        {"stacked, lower", kStacked, {10, 2000}, 1, qtFrame(kStacked[1].available, 300)},
        {"pointer off every screen: primary", kStacked, {-50, -50}, 0, qtFrame(kStacked[0].available, 300)},
        {"no screen: fallback", {}, {10, 10}, std::nullopt, G::flipped({172, 299.04, 680, 300}, 1080)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto index = G::screenUnderPointer(c.screens, c.pointer, 0);
        EXPECT_EQ(index, c.expectedScreen);
        // visibleFrame and flipped must get the same axis whichever screen is chosen. The
        // right-hand screen ends at 1024, so its visible area starts at y 56 in upward
        // coordinates, and flipping back with 1080 undoes exactly that.
        const double axis = 1080; // the primary screen's height
        const QRectF visible = G::visibleFrame(c.screens, index, axis);
        expectRect(G::flipped(G::frame(visible, 300, std::nullopt), axis), c.expectedQtFrame);
    }
}

TEST(PaletteGeometryPlacement, AScreenTooSmallStillHoldsThePanel)
{
    const std::vector<G::Screen> small = {{{0, 0, 320, 80}, {0, 0, 320, 80}}};
    const QRectF visible = G::visibleFrame(small, G::screenUnderPointer(small, {5, 5}, 0), 80);
    // The panel asks for 400 and gets the full 80, more than the 0.6 * 80 = 48 that maximumHeight
    // gives, so that value does not limit frame. The width is 320 less 12 on each side.
    const QRectF frame = G::flipped(G::frame(visible, 400, std::nullopt), 80);
    expectRect(frame, {12, 0, 296, 80});
    EXPECT_TRUE(small[0].available.contains(frame));
    EXPECT_DOUBLE_EQ(G::maximumHeight(visible.height()), 48);
}

TEST(PaletteGeometryPlacement, ScreenRemovedWhileShown)
{
    // The panel sat on the right-hand screen, which went away: the left one
    // remains, the panel is kept within it, top edge where it fits.
    const QRectF panel(2220, 300, 680, 300);
    const std::vector<G::Screen> remaining = {kSideBySide[0]};
    // The left screen ends at x 1920, so neither the panel at 2220 nor the pointer at 2500 is on
    // it; what remains is index 0, the primary passed last.
    const auto index = G::screenForPanel(remaining, panel, {2500, 400}, 0);
    EXPECT_EQ(index, 0u);
    const double axis = 1080;
    const QRectF visible = G::visibleFrame(remaining, index, axis);
    // The old frame is flipped before it goes in, because frame keeps the top in upward
    // coordinates: 1080 - 300 = 780, which flips back to y 300. x is limited to 1920 - 680 = 1240.
    const QRectF qt = G::flipped(G::frame(visible, 300, G::flipped(panel, axis)), axis);
    expectRect(qt, {1240, 300, 680, 300});

    // While both are there, the panel's own screen wins over the pointer's.
    EXPECT_EQ(G::screenForPanel(kSideBySide, panel, {10, 10}, 0), 1u);
    // No screen at all: nothing to choose, the last frame stays.
    EXPECT_EQ(G::screenForPanel({}, panel, {10, 10}, 0), std::nullopt);
}

TEST(PaletteGeometryHeight, FollowsTheMode)
{
    using Mode = G::HeightInputs::Mode;
    // Starts from the defaults and changes only what a case names. The three line heights differ,
    // so a sum built on the wrong one does not match. A change must take its argument by
    // reference, or its assignments are lost.
    const auto with = [](auto change) {
        G::HeightInputs in;
        in.line12 = 15;
        in.line12_5 = 16;
        in.lineMono10 = 13;
        change(in);
        return in;
    };
    struct Case {
        const char* name;
        G::HeightInputs in;
        double expected;
    };
    // With an empty query and something pinned, 38 is counted once; a typed query counts it for
    // all 2 + 1 rows, giving 114. In the improve cases one part follows the allowed height: 188 at
    // a maximum of 600, 60 at 100.
    const std::vector<Case> cases = {
        {"hud", with([](auto& in) { in.mode = Mode::Hud; }), 48},
        {"repository", with([](auto& in) { in.mode = Mode::Repository; }), 400},
        {"running before a group", with([](auto& in) { in.mode = Mode::Running; }), 236},
        {"running three attempts", with([](auto& in) { in.mode = Mode::Running; in.attempts = 3; }), 292},
        {"empty search, nothing pinned", with([](auto& in) { in.mode = Mode::Search; }),
         101 + (15 + 18) + (13 + 17 + 86)},
        {"empty search, pinned and rows", with([](auto& in) {
             in.mode = Mode::Search;
             in.anyPinned = true;
             in.savedRows = 2;
             in.otherRows = 1;
         }),
         101 + 72 + 38 + (13 + 17) + (13 + 17 + 86)},
        {"typed search with guidance", with([](auto& in) {
             in.mode = Mode::Search;
             in.queryEmpty = false;
             in.savedRows = 2;
             in.otherRows = 1;
             in.searching = true;
             in.guidanceShown = true;
         }),
         101 + 3 * 38 + (15 + 18) + 45},
        {"improve, tall screen, recovery", with([](auto& in) {
             in.mode = Mode::Improve;
             in.maximumHeight = 600;
             in.recoveryOffered = true;
             in.guidanceShown = true;
         }),
         (16 + 14) + (188 + 66) + 30 + 20 + 32 + 48 + (15 + 10)},
        {"improve, short screen", with([](auto& in) { in.mode = Mode::Improve; in.maximumHeight = 100; }),
         (16 + 14) + (60 + 66) + 30 + 20 + 32},
        {"result, two outputs, save open", with([](auto& in) {
             in.mode = Mode::Result;
             in.resultHeight = 120;
             in.outputs = 2;
             in.saveFormOpen = true;
             in.guidanceShown = true;
         }),
         120 + 141 + 38 + 150 + 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(G::preferredHeight(c.in), c.expected);
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
