/*
 * Drives a real AppDelegate through opening, toggling and closing its command palette, and checks
 * what ends up on screen. The fixture hands the delegate the real stores of PaletteTest, builds
 * the palette with setupPalette, and replaces tray, launcher desktop and input focus with fakes.
 * Tests then call the delegate's entry points and compare two views of the result: the palette
 * controller's own record and the window's visibility. Focus and launcher work finishes through
 * events, so those tests run the loop before they assert.
 */
#include "app/AppDelegate.h"
#include "views/palette/PalettePanelWindow.h"
#include "services/palette/CommandPaletteTesting.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace scrivlet::test {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The delegate over the palette's real stores, with the launcher on a fake desktop.
class AppDelegatePaletteTest : public PaletteTest {
protected:
    // The holder fake answers with an engaged, default-made Holder, so the delegate sees that
    // somebody had the keys. Keys meant for one of our own windows are recorded in givenKeys and
    // not really moved.
    AppDelegatePaletteTest()
        : delegate(AppDelegate::Options{
              .quit = [] {},
              .isSystemTrayAvailable = [] { return false; },
              .scheduler = &scheduler,
              .clock = &clock,
              .makeLauncherAdapter = [this] { return LauncherTargetAdapter(system.operations()); },
              // A desktop without a window manager: the keys of a closed window go nowhere.
              .inputFocus =
                  {
                      .holder = [] { return std::optional<InputFocusOperations::Holder>(std::in_place); },
                      .giveToOwn = [this](QWindow& window) { givenKeys.push_back(&window); },
                      .giveBack = [](const InputFocusOperations::Holder&) { return true; },
                  },
          })
    {
        // The stores go in before setupPalette, so the palette is built over them.
        delegate.setSettingsStore(settings.get());
        delegate.setHistoryStore(history.get());
        delegate.setRecipeStore(recipes.get());
        delegate.setClipboardBroker(broker.get());
        delegate.setImprovementJobs(jobs.get());
        delegate.setupPalette();
    }

    // This body runs before the members are destroyed, so events still queued for the delegate or
    // its windows are delivered while those exist.
    ~AppDelegatePaletteTest() override { drainPostedEvents(); }

    // True only when the controller's record and the real window agree. Both pointers are
    // dereferenced, so a palette must have been built.
    bool shown() const
    {
        return delegate.windows().palette()->isVisible() && delegate.windows().paletteWindow()->isVisible();
    }

    // Declared before delegate because the giveToOwn callback writes to it: members die in reverse
    // order, so the list outlives the delegate that may still call back.
    std::vector<QWindow*> givenKeys;
    AppDelegate delegate;
};

TEST_F(AppDelegatePaletteTest, EveryWayOfOpeningReachesThePaletteWindow)
{
    ASSERT_NE(delegate.windows().palette(), nullptr);
    ASSERT_NE(delegate.windows().paletteWindow(), nullptr);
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

// The panel went off screen behind the palette's back (hidden or minimised
// by the desktop) while the palette still counted as shown: the hot key's
// next press shows it, never hides a palette nobody sees.
TEST_F(AppDelegatePaletteTest, EveryPressShowsAPaletteThatIsNotOnScreen)
{
    QWidget* window = delegate.windows().paletteWindow();
    const struct {
        const char* name;
        std::function<void()> takeAway;
    } cases[] = {
        {"hidden", [window] { window->hide(); }},
        {"minimised", [window] { window->showMinimized(); }},
    };
    // Each row ends with the palette toggled away, so the next one starts from a hidden palette.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        delegate.togglePopover();
        ASSERT_TRUE(shown());
        row.takeAway();
        ASSERT_TRUE(delegate.windows().palette()->isVisible()) << "the record still says shown";

        delegate.togglePopover();
        EXPECT_TRUE(shown());
        EXPECT_FALSE(window->isMinimized());
        delegate.togglePopover();
        EXPECT_FALSE(shown()) << "a palette on screen still toggles away";
    }
}

TEST_F(AppDelegatePaletteTest, ThePaletteGivesTheKeysBackToTheWindowOfOursItOpenedOver)
{
    CommandPaletteController& palette = *delegate.windows().palette();
    const struct {
        const char* name;
        std::function<void()> hide;
    } cases[] = {
        {"the hot key again", [this] { delegate.togglePopover(); }},
        {"Escape", [&palette] { palette.handleKey(PaletteKeyEvent{Qt::Key_Escape, Qt::NoModifier, true, false}, false); }},
    };
    QWidget workspace;
    workspace.resize(500, 400);
    workspace.show();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, since the check below wants exactly one hand-over per closing.
        givenKeys.clear();
        workspace.activateWindow();
        // Activation arrives through events. The workspace must really hold the focus before the
        // palette opens, or there would be no window of ours to return to.
        ASSERT_TRUE(runEventLoopUntil([&] { return QGuiApplication::focusWindow() == workspace.windowHandle(); }));
        delegate.togglePopover();
        ASSERT_TRUE(shown());
        QWidget* panel = delegate.windows().paletteWindow();
        ASSERT_TRUE(runEventLoopUntil([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));

        row.hide();
        ASSERT_FALSE(shown());
        ASSERT_EQ(givenKeys.size(), 1u);
        EXPECT_EQ(givenKeys.front(), workspace.windowHandle());
    }
}

TEST_F(AppDelegatePaletteTest, RestorePreviousClipboardIsOfferedWhileThePickedPromptsLauncherHoldsIt)
{
    savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this."));
    EXPECT_FALSE(delegate.canRestoreLauncherClipboard());
    delegate.restorePreviousLauncherClipboard(); // nothing to restore: harmless

    delegate.openPaletteFromMenu();
    scheduler.runDue();
    deliver();
    CommandPaletteController& shownPalette = *delegate.windows().palette();
    shownPalette.setQuery(QStringLiteral("summ"));
    search();
    ASSERT_TRUE(shownPalette.routeTextCommand(QStringLiteral("insertNewline:")));
    deliver();
    // The session ID goes away when the launcher is done. Only then is the pasteboard read.
    ASSERT_TRUE(runEventLoopUntil([&] { return !shownPalette.launcher().sessionID(); }));
    drainPostedEvents();
    ASSERT_EQ(pasteboard->text, u"Summarise this.");

    EXPECT_TRUE(delegate.canRestoreLauncherClipboard());
    delegate.restorePreviousLauncherClipboard();
    EXPECT_NE(pasteboard->text, u"Summarise this.");
    EXPECT_FALSE(delegate.canRestoreLauncherClipboard()) << "the restore is spent once";
}

TEST(AppDelegatePalette, WithoutALauncherAdapterNoPaletteIsBuilt)
{
    AppDelegate delegate(AppDelegate::Options{.quit = [] {}, .isSystemTrayAvailable = [] { return false; }});
    delegate.setupPalette();
    EXPECT_EQ(delegate.windows().palette(), nullptr);
    // With no palette there is nothing to expect here; the call just has to return.
    delegate.togglePopover();
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet::test
