// Where a window goes back to when the frame it kept no longer fits the
// screens there are now.
#include "models/common/WindowFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The rows fix one rule for each direction separately: cut the size to the area, raise it to the
// minimum, then move the frame inside. If the minimum is larger than the area, the left or top
// edge wins and the far side sticks out.
TEST(WindowFrameTest, AKeptFrameIsMovedInsideTheAreaAndShrunkOnlyAsFarAsNeeded)
{
    struct Case {
        const char* name;
        QRect saved;
        QRect area;
        QSize minimum;
        QRect fitted;
    };
    const QRect screen(0, 0, 800, 600);
    // A second screen to the right, under a 28-point panel.
    const QRect secondScreen(1920, 28, 1280, 772);
    const QSize workspaceMinimum(1000, 640);
    // In the row too wide only, 1200 is cut to 800 and raised to the minimum of 1000, which leaves
    // no room to move, so x becomes 0. The height of 700 fits into 1000 and ends at 850, so y
    // stays 150. An empty area switches the rule off, even for the size.
    const Case cases[] = {
        {"a frame inside stays", QRect(50, 40, 700, 500), screen, QSize(640, 480), QRect(50, 40, 700, 500)},
        {"a frame filling the area stays", screen, screen, QSize(640, 480), screen},
        {"off the right and bottom edges, moved back", QRect(300, 200, 700, 500), screen, QSize(640, 480),
         QRect(100, 100, 700, 500)},
        {"off the left and top edges, moved back", QRect(-90, -30, 700, 500), screen, QSize(640, 480),
         QRect(0, 0, 700, 500)},
        {"larger than the area, shrunk to it", QRect(100, 50, 1598, 975), screen, QSize(640, 480), screen},
        {"larger in one direction, shrunk in that one", QRect(100, 50, 700, 975), screen, QSize(640, 480),
         QRect(100, 0, 700, 600)},
        {"on a screen away from the origin", QRect(2000, 100, 1598, 975), secondScreen, workspaceMinimum,
         secondScreen},
        {"a minimum that fits: shrunk to the area", QRect(-50, 20, 1598, 975), QRect(0, 0, 1100, 700),
         workspaceMinimum, QRect(0, 0, 1100, 700)},
        {"even the minimum does not fit: the minimum at the top-left", QRect(300, 200, 1598, 975), screen,
         workspaceMinimum, QRect(0, 0, 1000, 640)},
        {"the minimum too wide only: from the left edge, height kept", QRect(100, 150, 1200, 700),
         QRect(0, 0, 800, 1000), workspaceMinimum, QRect(0, 150, 1000, 700)},
        {"smaller than the minimum, grown to it", QRect(100, 100, 300, 200), screen, QSize(640, 480),
         QRect(100, 100, 640, 480)},
        {"no area: left as it was", QRect(300, 200, 1598, 975), QRect(), workspaceMinimum,
         QRect(300, 200, 1598, 975)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(WindowFrame::fitted(item.saved, item.area, item.minimum), item.fitted);
    }
}

// A window made now is centred as a whole, the window manager's part
// included: on a 1024 x 600 screen a window as tall as the screen, under a
// 20-point title bar, keeps that title bar on the screen.
TEST(WindowFrameTest, ANewWindowIsCentredWithItsTitleBarOnTheScreen)
{
    struct Case {
        const char* name;
        QSize client;
        QRect area;
        QRect frame;
    };
    // Added to the client height before centring, so the expected frames include it. A 500 x 320
    // client becomes 500 x 340 and lands at x = (1024 - 500) / 2 = 262 and y = (600 - 340) / 2 =
    // 130.
    const int titleBar = 20;
    const QRect screen(0, 0, 1024, 600);
    const QSize minimum(320, 200);
    // The offset of the area counts as well: on the second screen x is 1024 + (1280 - 654) / 2 =
    // 1337. A client of 600 grows to 620 with its title bar and is cut to 600, or to 572 under the
    // panel.
    const Case cases[] = {
        {"as tall as the screen: shrunk to it, title bar at its top", QSize(654, 600), screen,
         QRect(185, 0, 654, 600)},
        {"smaller: centred whole", QSize(500, 320), screen, QRect(262, 130, 500, 340)},
        {"under a 28-point panel", QSize(654, 600), QRect(0, 28, 1024, 572), QRect(185, 28, 654, 572)},
        {"wider than the screen: shrunk to its width", QSize(1200, 400), screen, QRect(0, 90, 1024, 420)},
        {"on a second screen", QSize(654, 300), QRect(1024, 0, 1280, 800), QRect(1337, 240, 654, 320)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QRect frame = WindowFrame::centred(item.client + QSize(0, titleBar), item.area, minimum);
        EXPECT_EQ(frame, item.frame);
        EXPECT_TRUE(item.area.contains(frame));
    }
}

// Every window and sheet by the one rule, on small and large screens, with
// and without a panel, under the frames window managers draw, from where a
// window manager or an earlier run left it: its whole frame stands inside
// the free area, and a window of fixed size stays fixed (a window manager
// would give a window it can resize handles that make its frame taller).
TEST(WindowFrameTest, EveryWindowStandsWholeInTheFreeAreaFrameIncluded)
{
    // Stands for no upper limit. The window fixed in width only uses the same number for its
    // maximum height, so that direction stays resizable.
    const QSize unbounded(16'777'215, 16'777'215);
    const struct {
        const char* name;
        QSize size;
    } screens[] = {{"960 x 540", {960, 540}}, {"1024 x 600", {1024, 600}}, {"1920 x 1080", {1920, 1080}}};
    // QMargins takes left, top, right, bottom. Each panel fills at most one of its two margins, so
    // taking both off the screen in turn is harmless: a panel below leaves 574 of 600 points.
    const struct {
        const char* name;
        QMargins top;
        QMargins bottom;
    } panels[] = {{"no panel", {}, {}}, {"a panel below", {}, {0, 0, 0, 26}}, {"a panel above", {0, 24, 0, 0}, {}}};
    const struct {
        const char* name;
        QMargins part;
    } frames[] = {
        {"no window manager", {}},
        {"a fixed window's title bar and border", {1, 20, 1, 1}},
        {"a resizable window's, with handles", {1, 20, 1, 5}},
        {"a thick frame", {4, 28, 4, 4}},
    };
    // Each design is a minimum followed by a maximum, and equal values in a direction mean the
    // window is fixed there.
    const struct {
        const char* name;
        WindowFrame::Bounds design;
    } windows[] = {
        {"Set Up Agents, its content taller than small screens", {{640, 700}, {640, 700}}},
        {"the target editor", {{540, 600}, {540, 600}}},
        {"fixed in width only", {{560, 300}, {560, 16'777'215}}},
        {"Settings, resizable", {{760, 560}, unbounded}},
        {"a question", {{420, 160}, {420, 160}}},
    };
    for (const auto& screen : screens) {
        for (const auto& panel : panels) {
            const QRect area =
                QRect(QPoint(0, 0), screen.size).marginsRemoved(panel.top).marginsRemoved(panel.bottom);
            for (const auto& frame : frames) {
                // The frame's total cost in each direction: the one with handles adds 2 points in
                // width and 25 in height.
                const QSize part(frame.part.left() + frame.part.right(), frame.part.top() + frame.part.bottom());
                for (const auto& window : windows) {
                    const QSize whole = window.design.minimum + part;
                    // Each start is a whole frame at its design minimum, put somewhere that placed
                    // may have to correct. The centred one halves the height without the frame's
                    // part, so it sits lower than a truly centred window by half that part.
                    const struct {
                        const char* name;
                        QRect frame;
                    } starts[] = {
                        {"its title bar above the screen", QRect(QPoint(100, area.top() - part.height()), whole)},
                        {"centred as if it had no frame",
                         QRect(area.center() - QPoint(whole.width(), whole.height() - part.height()) / 2, whole)},
                        {"past the bottom right", QRect(area.bottomRight() - QPoint(100, 100), whole)},
                    };
                    for (const auto& start : starts) {
                        // Names all five loop values, since a failure could come from any of 540
                        // combinations.
                        SCOPED_TRACE(std::string(screen.name) + ", " + panel.name + ", " + frame.name + ", " +
                                     window.name + ", " + start.name);
                        const WindowFrame::Placement placement =
                            WindowFrame::placed(start.frame, frame.part, window.design, area);
                        EXPECT_TRUE(area.contains(placement.frame))
                            << placement.frame.x() << "," << placement.frame.y() << " " << placement.frame.width()
                            << "x" << placement.frame.height();
                        const WindowFrame::Bounds& bounds = placement.bounds;
                        // Bounds apply to the window without its frame, so the frame's part comes
                        // off before comparing. The 640 x 700 dialog on the 960 x 540 screen,
                        // under the frame adding 21 points, can be at most 519 high.
                        const QSize own = placement.frame.size() - part;
                        EXPECT_TRUE(own.width() >= bounds.minimum.width() && own.height() >= bounds.minimum.height() &&
                                    own.width() <= bounds.maximum.width() && own.height() <= bounds.maximum.height());
                        // A fixed direction must stay fixed and a resizable one resizable. When a
                        // fixed window is shrunk, both its bounds must therefore move to the new
                        // size together.
                        EXPECT_EQ(bounds.minimum.width() == bounds.maximum.width(),
                                  window.design.minimum.width() == window.design.maximum.width());
                        EXPECT_EQ(bounds.minimum.height() == bounds.maximum.height(),
                                  window.design.minimum.height() == window.design.maximum.height());
                        // Where the area has room for it, the window keeps its design.
                        if (area.width() >= whole.width() && area.height() >= whole.height()) {
                            // Room is needed in both directions. Settings with handles takes 762 x
                            // 585, which fits 1024 x 600 without a panel but not the 574 or 576
                            // points left beside one; there only the general checks above apply.
                            EXPECT_EQ(bounds, window.design);
                            EXPECT_EQ(placement.frame.size(), whole);
                        }
                    }
                }
            }
        }
    }
}

TEST(WindowFrameTest, TheScreenHoldingMostOfTheFrameElseThePrimary)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 800)};
    struct Case {
        const char* name;
        QRect frame;
        std::size_t primary;
        std::optional<std::size_t> screen;
    };
    // The primary is set apart from the expected screen in the first three rows, so falling back
    // to it too early would fail. The frame at 1800 has 120 points on the first screen and 680 on
    // the second; the one at 1520 has 400 on each, and the lower index wins.
    const Case cases[] = {
        {"wholly on the first", QRect(100, 100, 800, 600), 1, 0},
        {"mostly on the second", QRect(1800, 100, 800, 600), 0, 1},
        {"an equal share goes to the first in order", QRect(1520, 0, 800, 600), 1, 0},
        {"on no screen: the primary", QRect(5000, 5000, 800, 600), 1, 1},
        {"an empty frame: the primary", QRect(), 1, 1},
        {"a primary out of range: the first", QRect(5000, 5000, 800, 600), 7, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(WindowFrame::screenHolding(screens, item.frame, item.primary), item.screen);
    }
    // With no screens there is no index to return, not even the first.
    EXPECT_EQ(WindowFrame::screenHolding({}, QRect(0, 0, 10, 10), 0), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
