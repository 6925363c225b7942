// Where the Compare window goes: the stage's size on the usable area, centred
// or keeping its top-left corner, never outside the area.
#include "models/compare/CompareWindowGeometry.h"

#include <gtest/gtest.h>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using Stage = ComparePresentationStage;
namespace Geometry = CompareWindowGeometry;

TEST(CompareWindowGeometryTest, PlacesEachStageInsideTheUsableArea)
{
    struct Case {
        const char* name;
        Stage stage;
        QRect visible;
        // A null rectangle in the centred cases, whose expected frames follow from the stage and
        // the area alone.
        QRect current;
        bool center;
        QRect frame;
        QSize minimum;
    };
    const QRect laptop(0, 0, 1440, 900);
    // Centring halves the spare room: (1440 - 940) / 2 = 250 and (900 - 540) / 2 = 180. On the
    // second screen the area's own origin is added: 1440 + 490 = 1930 and 32 + 254 = 286. Without
    // centring the corner stays unless the frame would leave the area: x = 600 with width 940 ends
    // at 1540, 100 too far, so x becomes 500; likewise y = 700 becomes 900 - 540 = 360.
    const Case cases[] = {
        {"results centred on a laptop", Stage::Results, laptop, QRect(), true, QRect(250, 180, 940, 540),
         QSize(600, 380)},
        {"compose centred on a laptop", Stage::Compose, laptop, QRect(), true, QRect(340, 180, 760, 540),
         QSize(600, 380)},
        {"diff is as wide as results", Stage::Diff, laptop, QRect(), true, QRect(250, 180, 940, 540),
         QSize(600, 380)},
        {"a small screen takes the whole area", Stage::Results, QRect(0, 0, 700, 500), QRect(), true,
         QRect(0, 0, 700, 500), QSize(600, 380)},
        {"a tiny screen lowers the minimum", Stage::Compose, QRect(0, 0, 500, 300), QRect(), true,
         QRect(0, 0, 500, 300), QSize(500, 300)},
        {"compose to results keeps the top-left corner", Stage::Results, laptop, QRect(100, 50, 760, 540), false,
         QRect(100, 50, 940, 540), QSize(600, 380)},
        {"a window the user enlarged is set back", Stage::Compose, laptop, QRect(100, 50, 1200, 800), false,
         QRect(100, 50, 760, 540), QSize(600, 380)},
        {"widening near the right edge moves left", Stage::Results, laptop, QRect(600, 50, 760, 540), false,
         QRect(500, 50, 940, 540), QSize(600, 380)},
        {"a window above and left of the area comes in", Stage::Compose, laptop, QRect(-300, -40, 760, 540), false,
         QRect(0, 0, 760, 540), QSize(600, 380)},
        {"below the area it comes up", Stage::Compose, laptop, QRect(10, 700, 760, 540), false,
         QRect(10, 360, 760, 540), QSize(600, 380)},
        {"a second screen to the right, under a panel", Stage::Results, QRect(1440, 32, 1920, 1048), QRect(), true,
         QRect(1930, 286, 940, 540), QSize(600, 380)},
    };
    for (const Case& test : cases) {
        const Geometry::Placement placement = Geometry::place(test.stage, test.visible, test.current, test.center);
        // The frame and the minimum are checked apart because a small area can shrink one and not
        // the other: 700 by 500 cuts the frame but still allows the 600 by 380 minimum.
        EXPECT_EQ(placement.frame, test.frame) << test.name;
        EXPECT_EQ(placement.minimumSize, test.minimum) << test.name;
    }
}

TEST(CompareWindowGeometryTest, UsesTheWindowsScreenThenThePointersThenThePrimary)
{
    // The three rectangles all differ, so the result tells which argument was chosen. The last
    // fallback shares its size with the pointer's screen but starts at x = 0 instead of 800.
    const QRect own(0, 0, 800, 600);
    const QRect pointer(800, 0, 1024, 768);
    const QRect primary(0, 0, 1920, 1080);
    EXPECT_EQ(Geometry::visibleFrame(own, pointer, primary), own);
    EXPECT_EQ(Geometry::visibleFrame(std::nullopt, pointer, primary), pointer);
    EXPECT_EQ(Geometry::visibleFrame(std::nullopt, std::nullopt, primary), primary);
    EXPECT_EQ(Geometry::visibleFrame(std::nullopt, std::nullopt, std::nullopt), QRect(0, 0, 1024, 768));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
