// The General section's controls, driven by clicks and keys, over the real
// section state, a real settings store, the live fail-closed permission
// requests and the live autostart entry in a temporary config folder.
#include "views/settings/GeneralSection.h"

#include "components/KitText.h"
#include "platform/AutostartEntry.h"
#include "platform/LauncherSystemOperations.h"
#include "services/settings/GeneralSectionState.h"
#include "views/settings/SettingsView.h"

#include "components/KitTesting.h"
#include "components/TabWalk.h"
#include "views/settings/SettingsTabWalk.h"
#include "components/ToggleWays.h"
#include "services/settings/SettingsWindowTesting.h"
#include "support/EventLoop.h"
#include "support/FakeClock.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// Links the two helpers below: keyCodeOf() turns the K key into this code and kUsLayout turns the
// code back into "k", so a recorded shortcut can be shown with its letter.
constexpr std::uint16_t kK = 40;

const HotkeyShortcut::LayoutOperations kUsLayout{[](std::uint16_t code) -> std::optional<QString> {
    if (code == kK)
        return QStringLiteral("k");
    if (code == 35)
        return QStringLiteral("p");
    return std::nullopt;
}};

// Answers for K alone. Any other key has no code here, so a test that records another key has to
// extend this first.
std::optional<std::uint16_t> keyCodeOf(const QKeyEvent& event)
{
    return event.key() == Qt::Key_K ? std::optional<std::uint16_t>(kK) : std::nullopt;
}

class GeneralSectionTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    test::SettingsWindowStores stores;
    std::unique_ptr<GeneralSectionState> state;
    std::unique_ptr<SettingsView> view;
    // Made with new and handed to the view in make(), and never deleted here. It must not be used
    // once TearDown() has reset the view.
    GeneralSection* section = nullptr;
    int paletteHidden = 0;
    std::vector<bool> notifications;

    // Builds from the bottom up: stores, then the state over the stores' window, then the view and
    // the section over that state. Tests call it themselves, since some need it with and without
    // automatic paste.
    void make(bool automaticPasteAvailable = false)
    {
        SettingsWindowState::Inputs window;
        window.launchAtLogin = AutostartEntry::launchAtLoginOperations();
        window.shortVersion = QStringLiteral("1.0.0");
        stores.open(home.path(), scheduler, clock, std::move(window));
        GeneralSectionState::Inputs inputs;
        // Accepts every shortcut, so recording one succeeds without a system-wide registration.
        inputs.onShortcutChange = [](const HotkeyShortcut&) { return true; };
        inputs.onLauncherPermissionGuidance = [this] { ++paletteHidden; };
        inputs.launcherPermissionRequests = LauncherSystemOperations::permissionRequests();
        inputs.onNotificationsEnabled = [this](bool on) { notifications.push_back(on); };
        inputs.bundleIdentifier = QStringLiteral("org.scrivlet.Scrivlet");
        inputs.automaticPasteAvailable = automaticPasteAvailable;
        inputs.scheduler = &scheduler;
        state = std::make_unique<GeneralSectionState>(*stores.window, std::move(inputs));
        view = std::make_unique<SettingsView>(*stores.window);
        section = new GeneralSection(*state, kUsLayout, keyCodeOf);
        view->setSectionContent(PaletteSettingsSection::General, section);
        stores.window->selectSection(PaletteSettingsSection::General);
        view->resize(760, 900);
        view->show();
    }

    // Takes things down in the reverse order of make(), as the view uses the state and the state
    // uses the stores. Tests that loop call it between rounds and the framework calls it once more
    // at the end, so it has to bear being run twice.
    void TearDown() override
    {
        view.reset();
        state.reset();
        stores.close();
    }

    QString autostartFile() const
    {
        return home.configHome() + QStringLiteral("/autostart/org.scrivlet.Scrivlet.desktop");
    }

    static void click(QAbstractButton* button)
    {
        // A mouse click on a hidden or disabled button would simply have no effect, and the
        // failure would show up later as a wrong setting. Checking first names the button.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(GeneralSectionTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    make();
    QCheckBox* toggle = section->launchAtLoginSwitch();
    EXPECT_FALSE(toggle->isChecked());

    click(toggle);
    ASSERT_TRUE(QFile::exists(autostartFile()));
    QFile entry(autostartFile());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The file being there is not enough: its content must also count as an active entry.
    EXPECT_TRUE(AutostartEntry::isActive(entry.readAll()));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(stores.settings->settings().launchAtLogin);

    click(toggle);
    EXPECT_FALSE(QFile::exists(autostartFile()));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(stores.settings->settings().launchAtLogin);
    EXPECT_FALSE(section->loginFeedback()->isVisible());

    // An autostart folder that cannot be made: the text, and the switch stays off.
    QFile blocker(home.configHome() + QStringLiteral("/autostart"));
    // Puts a plain file where the folder should be, so that the folder cannot be made. The two
    // removals cover either thing being there already, and the one that does not apply does
    // nothing.
    QFile::remove(blocker.fileName());
    QDir(home.configHome() + QStringLiteral("/autostart")).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    click(toggle);
    // The click has flipped the switch, so the failure must set it back or it would claim an entry
    // that was not written.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(section->loginFeedback()->isVisible());
    EXPECT_EQ(section->loginFeedback()->text(), GeneralSectionState::kLoginFailed);
}

// The group says one true thing about automatic paste: on Linux that it is
// not available, with no permission paragraph or buttons that say otherwise;
// where it can paste, how it works and the buttons that ask for permission.
TEST_F(GeneralSectionTest, AutomaticPasteSaysOnlyWhatHoldsOnThisDesktop)
{
    struct Case {
        const char* name;
        bool available;
        QStringList pasteLines;
    };
    const Case cases[] = {
        {"Linux", false, {GeneralSectionState::kAutomaticPasteUnavailable}},
        {"a desktop that can paste", true, {GeneralSectionState::kAutomaticPasteHelp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter belongs to the fixture and outlives make(), so it starts from zero for each
        // case.
        paletteHidden = 0;
        make(c.available);
        QStringList shown;
        for (const KitText* line : section->findChildren<KitText*>()) {
            // Gathers whichever of the two lines is visible. If both were shown, or the wrong one,
            // the comparison with the expected list would fail.
            if (line->isVisible() && (line->text() == GeneralSectionState::kAutomaticPasteUnavailable ||
                                      line->text() == GeneralSectionState::kAutomaticPasteHelp)) {
                shown << line->text();
            }
        }
        EXPECT_EQ(shown, c.pasteLines);
        EXPECT_EQ(section->automaticPasteSwitch()->isEnabled(), c.available);
        for (QPushButton* button : {section->accessibilityButton(), section->postEventsButton()}) {
            EXPECT_EQ(button->isVisible(), c.available) << button->text().toStdString();
            // Checked besides visibility because click() on a Qt button asks whether it is
            // enabled, not whether it is shown. A button that was merely hidden would still send
            // its request below.
            EXPECT_EQ(button->isEnabled(), c.available) << button->text().toStdString();
        }
        // Called directly and not through the fixture's click(), which would fail on the hidden
        // button of the first case.
        section->accessibilityButton()->click();
        EXPECT_EQ(paletteHidden, c.available ? 1 : 0) << "a hidden button asks nothing";
        // Where it can paste, every way turns it; on Linux none does.
        for (const test::ToggleWay way : test::kToggleWays) {
            SCOPED_TRACE(test::toggleWayName(way));
            // The setting is optional, and unset counts as off. The value is read again for each
            // way, so where paste is available the ways turn it on and off in turn.
            const bool before = stores.settings->settings().launcherAutomaticPasteEnabled.value_or(false);
            test::turn(*section->automaticPasteSwitch(), way);
            const bool after = stores.settings->settings().launcherAutomaticPasteEnabled.value_or(false);
            EXPECT_EQ(after, c.available ? !before : before);
            EXPECT_EQ(section->automaticPasteSwitch()->isChecked(), after);
        }
        // Closes this round's view, state and stores before make() builds the next ones over the
        // same temporary home.
        TearDown();
    }
}

TEST_F(GeneralSectionTest, TheControlsWriteTheirSettingsAndFollowThem)
{
    make();
    // The shortcut: recorded from the keyboard, shown from the store.
    QTest::mouseClick(section->recorderView()->field(), Qt::LeftButton);
    // Ctrl is stored as kCommand and Alt as kOption, with the code 40 from keyCodeOf(). The text
    // shown below goes the other way, from the stored value through kUsLayout to "Ctrl+Alt+K".
    QTest::keyClick(section->recorderView()->field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    const HotkeyShortcut recorded{kK, HotkeyShortcut::kCommand | HotkeyShortcut::kOption};
    EXPECT_EQ(stores.settings->settings().globalHotkey, recorded);
    EXPECT_EQ(section->recorderView()->fieldText(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(section->recorderView()->field()->accessibleName(), QStringLiteral("Open Scrivlet shortcut"));

    // Notifications: the sound switch only while notifying.
    EXPECT_FALSE(section->soundSwitch()->isEnabled());
    click(section->notifySwitch());
    EXPECT_EQ(notifications, std::vector<bool>{true});
    // The fixture's click() asserts that the button is enabled, so this line also shows that
    // turning notifications on has freed the sound switch.
    click(section->soundSwitch());
    EXPECT_EQ(stores.settings->settings().promptReadySoundEnabled, true);
    EXPECT_FALSE(section->notificationStatus()->isVisible());

    // The appearance picker switches the window's look.
    EXPECT_TRUE(section->appearanceButton(PaletteAppearance::System)->isChecked());
    click(section->appearanceButton(PaletteAppearance::Dark));
    EXPECT_EQ(stores.settings->settings().paletteAppearance, PaletteAppearance::Dark);
    // Read from the view and not from the settings: the choice has to reach the window as well as
    // the store.
    EXPECT_EQ(ScrivletTheme::appearanceOf(*view), Appearance::Dark);
    click(section->appearanceButton(PaletteAppearance::Light));
    EXPECT_EQ(ScrivletTheme::appearanceOf(*view), Appearance::Light);
    EXPECT_TRUE(section->appearanceButton(PaletteAppearance::Light)->isChecked());
    EXPECT_FALSE(section->appearanceButton(PaletteAppearance::Dark)->isChecked());

    click(section->usageSwitch());
    // The usage record is optional, so it is tested for presence before it is asked whether it is
    // enabled.
    EXPECT_TRUE(stores.settings->settings().promptUsage && stores.settings->settings().promptUsage->enabled());

    EXPECT_EQ(section->versionValue()->text(), QStringLiteral("1.0.0"));
    EXPECT_EQ(section->teamIDValue()->text(), QStringLiteral("\u2014"));
    EXPECT_TRUE(section->bundleIDValue()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// Tab goes down the section from its first control as it is drawn and stops
// only on controls that show and have a name, never on the area it scrolls in.
TEST_F(GeneralSectionTest, TabGoesDownTheSectionAsItIsDrawn)
{
    make();
    QApplication::setActiveWindow(view.get());
    // Keyboard focus follows Tab only in the active window, and activation arrives through the
    // event loop, so it is waited for.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return view->isActiveWindow(); }));
    const QList<QWidget*> stops = test::tabStopsFrom(*section->recorderView()->field());
    ASSERT_FALSE(stops.isEmpty()) << "Tab never came back to the first control";
    QList<QWidget*> inSection;
    // The round of stops can also pass through parts of the window outside the section. Those are
    // left out, because only the section's own order is compared with how it is drawn.
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(inSection),
                 [this](QWidget* stop) { return section->isAncestorOf(stop); });
    // Guards against a nearly empty list, which would be in order whatever the section did.
    EXPECT_GT(inSection.size(), 3);
    test::expectTabStopsAsDrawn(inSection, *section);
}

// Tab round the Settings window on General, in both looks: every stop shows
// its ring, is what assistive tools find with the keys, and reads with a name.
TEST_F(GeneralSectionTest, EveryStopShowsItsRingAndReadsWithAName)
{
    make();
    test::walkSettingsWindow(*view, QStringLiteral("tab-walk-settings-general"));
}

TEST_F(GeneralSectionTest, AtTheSmallestWindowEveryRowFitsItsWidth)
{
    // Linux's line, and the permission rows where they apply.
    for (const bool automaticPasteAvailable : {false, true}) {
        SCOPED_TRACE(automaticPasteAvailable ? "paste available" : "paste unavailable");
        make(automaticPasteAvailable);
        if (automaticPasteAvailable) {
            state->requestLauncherPermission(GeneralSectionState::Permission::Accessibility);
        }
        // Brings up the failure text, so that a row shown only on trouble is measured too.
        stores.window->setShortcutFeedback(GeneralSectionState::kShortcutFailed);
        view->resize(SettingsView::kMinimumSize);
        // Rendering at the smallest size lays the rows out, which has to happen before their right
        // edges are measured.
        test::renderWidget(*view, SettingsView::kMinimumSize);
        auto* scroll = section->findChild<QAbstractScrollArea*>();
        ASSERT_TRUE(scroll);
        const QStringList cut = test::cutAtTheRight(*scroll);
        // The message lists the rows that were cut, one to a line.
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        TearDown();
    }
}

TEST_F(GeneralSectionTest, Renders)
{
    make();
    stores.window->setShortcutFeedback(GeneralSectionState::kShortcutFailed);
    for (Appearance appearance : test::kAppearances) {
        // Set through the section's state, and the next line checks that the view has followed
        // before the picture is taken.
        state->setAppearance(appearance == Appearance::Dark ? PaletteAppearance::Dark : PaletteAppearance::Light);
        EXPECT_EQ(ScrivletTheme::appearanceOf(*view), appearance);
        // Taller than the 900 given in make(), so that more of the section fits into the picture.
        const QImage image = test::renderWidget(*view, QSize(760, 1180));
        test::keepRender(image, QStringLiteral("settings-general-") + test::appearanceName(appearance));
        EXPECT_FALSE(image.isNull());
    }
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
