/*
 * Checks the sizes and the position that the palette works out from its screen and its mode. One
 * test feeds screens to placeOnScreen and reads the height limits, one walks through the modes and
 * reads preferredHeight, and one checks the panelFrame that depends on both. The frame coordinates
 * grow upward, so y is the bottom edge of the panel.
 */
#include "CommandPaletteTesting.h"

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

TEST_F(PaletteTest, TheScreenSetsTheMaximumHeightAndTheBoxesThatFollowIt)
{
    Palette& subject = make();
    int told = 0;
    QObject::connect(&subject, &Palette::maximumHeightChanged, [&] { ++told; });
    EXPECT_DOUBLE_EQ(subject.maximumHeight(), 500);
    EXPECT_DOUBLE_EQ(subject.resultHeight(), 200);

    struct Case {
        double visibleHeight;
        double maximumHeight;
        double resultHeight;
    };
    // The maximum heights fit 60 % of the visible height with a floor of 48: 500 gives 300, 875
    // gives 525, and 60 would give 36 and is raised to 48.
    for (const Case& c : {Case{500, 300, 120}, Case{500, 300, 120}, Case{60, 48, 60}, Case{875, 525, 200}}) {
        SCOPED_TRACE(c.visibleHeight);
        subject.placeOnScreen(QRectF(0, 0, 1440, c.visibleHeight));
        EXPECT_DOUBLE_EQ(subject.maximumHeight(), c.maximumHeight);
        EXPECT_DOUBLE_EQ(subject.resultHeight(), c.resultHeight);
    }
    EXPECT_EQ(told, 3) << "placing on an equal screen again tells no one";
}

TEST_F(PaletteTest, ThePreferredHeightFollowsWhatTheModeShows)
{
    Palette& subject = make();
    // The fixture's panel keeps the default line heights: 15, 16 and 13 points.
    const double emptySearch = 101 + 38 + (15 + 18) + (13 + 17 + 86);
    // This comes to 30 + 66 + 30 + 20 + 32 = 178, and the emptySearch sum above to 288.
    const double improve = std::max(16 + 14, 15 + 12) + 66 + 2 * 15 + 20 + 32;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        double height;
    };
    // The rows share one palette and run in this order, each from the state the row before left;
    // the guidance row, for example, needs the search that the second row opened.
    const std::vector<Case> cases = {
        {"hidden", [] {}, 48},
        {"an empty search lists only the repository row", [&] { subject.show(); }, emptySearch},
        {"guidance under the search", [&] { subject.submit(); }, emptySearch + 45},
        {"the editor on a tall screen", [&] { subject.openEditor(QStringLiteral("Draft"), std::nullopt, std::nullopt); },
         improve + 188},
        {"the editor on a short screen", [&] { subject.placeOnScreen(QRectF(0, 0, 1440, 500)); }, improve + 136},
        {"the repository question", [&] { subject.openRepositoryQuestion(true); }, 400},
        {"a group of two attempts", [&] {
             // ASSERT_TRUE returns only from this lambda, so the height is still checked after a
             // failed submit.
             ASSERT_TRUE(jobs->submit(QStringLiteral("Fix the login bug"), makeInstruction(), std::nullopt,
                                      {makeTarget(QStringLiteral("A")), makeTarget(QStringLiteral("B"))},
                                      std::nullopt));
             subject.hide();
             subject.show();
         },
         208 + 2 * 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_DOUBLE_EQ(subject.preferredHeight(), c.height);
    }
}

// At a height of 48 the first frame is centred at (1440 - 680) / 2 = 380 with its bottom at 875 -
// 192.5 - 48 = 634.5. The earlier frame has its top at 500 + 300 = 800, so keeping that edge puts
// the new bottom at 800 - 48 = 752.
TEST_F(PaletteTest, ThePanelFrameSitsOnTheStoredScreenAtThePreferredHeight)
{
    Palette& subject = make();
    subject.placeOnScreen(QRectF(0, 0, 1440, 875));
    ASSERT_DOUBLE_EQ(subject.preferredHeight(), 48);
    // Hung 22 % of the visible height below its top, centred.
    EXPECT_EQ(subject.panelFrame(std::nullopt), QRectF(380, 875 - 0.22 * 875 - 48, 680, 48));
    // Shown again, the top and left edges stay where the panel was.
    EXPECT_EQ(subject.panelFrame(QRectF(100, 500, 680, 300)), QRectF(100, 752, 680, 48));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
