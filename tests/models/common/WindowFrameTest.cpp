// Where a window goes back to when the frame it kept no longer fits the
// screens there are now.
#include "models/common/WindowFrame.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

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
    const int titleBar = 20;
    const QRect screen(0, 0, 1024, 600);
    const QSize minimum(320, 200);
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

TEST(WindowFrameTest, TheScreenHoldingMostOfTheFrameElseThePrimary)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 800)};
    struct Case {
        const char* name;
        QRect frame;
        std::size_t primary;
        std::optional<std::size_t> screen;
    };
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
    EXPECT_EQ(WindowFrame::screenHolding({}, QRect(0, 0, 10, 10), 0), std::nullopt);
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
