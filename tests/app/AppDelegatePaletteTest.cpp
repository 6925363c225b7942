#include "app/AppDelegate.h"
#include "views/palette/PalettePanelWindow.h"
#include "services/palette/CommandPaletteTesting.h"

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {

// The delegate over the palette's real stores, with the launcher on a fake desktop.
class AppDelegatePaletteTest : public PaletteTest {
protected:
    AppDelegatePaletteTest()
        : delegate(AppDelegate::Options{
              .quit = [] {},
              .isSystemTrayAvailable = [] { return false; },
              .scheduler = &scheduler,
              .clock = &clock,
              .makeLauncherAdapter = [this] { return LauncherTargetAdapter(system.operations()); },
          })
    {
        delegate.setSettingsStore(settings.get());
        delegate.setHistoryStore(history.get());
        delegate.setRecipeStore(recipes.get());
        delegate.setClipboardBroker(broker.get());
        delegate.setImprovementJobs(jobs.get());
        delegate.setupPalette();
    }

    ~AppDelegatePaletteTest() override { drainPostedEvents(); }

    bool shown() const
    {
        return delegate.palette()->isVisible() && delegate.paletteWindow()->isVisible();
    }

    AppDelegate delegate;
};

TEST_F(AppDelegatePaletteTest, EveryWayOfOpeningReachesThePaletteWindow)
{
    ASSERT_NE(delegate.palette(), nullptr);
    ASSERT_NE(delegate.paletteWindow(), nullptr);
    EXPECT_FALSE(shown());

    delegate.togglePopover();
    EXPECT_TRUE(shown());
    delegate.togglePopover();
    EXPECT_FALSE(shown());

    delegate.openPaletteFromMenu();
    EXPECT_TRUE(shown());
    delegate.openPaletteFromMenu();
    EXPECT_TRUE(shown()) << "showing a shown palette keeps it";

    delegate.quitApp();
    EXPECT_FALSE(shown());
    delegate.openPaletteFromMenu();
    EXPECT_FALSE(shown()) << "nothing opens once the application is quitting";
}

TEST(AppDelegatePalette, WithoutALauncherAdapterNoPaletteIsBuilt)
{
    AppDelegate delegate(AppDelegate::Options{.quit = [] {}, .isSystemTrayAvailable = [] { return false; }});
    delegate.setupPalette();
    EXPECT_EQ(delegate.palette(), nullptr);
    delegate.togglePopover();
}

} // namespace
} // namespace scrivlet::test
