/*
 * Checks AppDelegate from launch to termination with the outside world replaced by fakes. Tests
 * build a harness that hands the delegate a recording hot-key system, a manual scheduler and
 * counters for quitting, sweeping child processes and ending the answers to show requests. They
 * attach the stores or clipboard broker a case needs, and nearly all then call
 * applicationDidFinishLaunching, after which they drive menus, signals or settings and read back
 * the log, widgets, files and counters. Stores are attached before launch because launch reads
 * them. QApplication's style and palette and SingleInstanceGuard::hasPendingShow are process-wide,
 * so what one test leaves there is seen by the next.
 */
#include "app/AppDelegate.h"
#include "components/ScrivletTheme.h"
#include "components/KitStyle.h"
#include "components/ToastCenter.h"
#include "services/shell/SingleInstanceGuard.h"
#include "support/EventLoop.h"
#include "support/FakeClipboard.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

// The hot-key system as a record: what was registered, and the handler that
// a press goes through.
struct FakeHotkeySystem {
    // The returned functions capture this, so the record has to stay at one address and outlive
    // whatever holds them.
    HotkeyService::CarbonOperations operations()
    {
        return HotkeyService::CarbonOperations{
            .installHandler =
                [this](HotkeyService::EventHandler installed) {
                    // Kept so that press() can later call it just as the system would.
                    handler = std::move(installed);
                    return HotkeyService::kNoErr;
                },
            .registerHotKey =
                [this](const HotkeyShortcut& shortcut, HotkeyService::HotKeyID id, std::uint32_t) {
                    // A refusal gives a status other than kNoErr and no reference, and leaves held
                    // as it was, so keys taken earlier stay registered.
                    if (refused) {
                        return HotkeyService::RegisterAnswer{-9878, std::nullopt};
                    }
                    // Counting up before use makes the first reference 1, and a number is not
                    // handed out again after its key is released.
                    const HotkeyService::HotKeyRef reference = ++lastReference;
                    held[reference] = {shortcut, id};
                    return HotkeyService::RegisterAnswer{HotkeyService::kNoErr, reference};
                },
            .unregister =
                [this](HotkeyService::HotKeyRef reference) {
                    // Erasing a reference that is not held changes nothing and still answers
                    // kNoErr.
                    held.erase(reference);
                    return HotkeyService::kNoErr;
                },
            .removeHandler = [this] { handler = nullptr; },
        };
    }

    // Presses the key held through `reference`.
    void press(HotkeyService::HotKeyRef reference)
    {
        // A failed ASSERT leaves only press(), not the test that called it. The at() below throws
        // if the reference is not held.
        ASSERT_TRUE(handler);
        handler(held.at(reference).second, reference);
    }

    // May be flipped in the middle of a test: it affects registrations made from then on, not keys
    // already held.
    bool refused = false;
    HotkeyService::EventHandler handler;
    HotkeyService::HotKeyRef lastReference = 0;
    // Ordered by reference, so begin() is the oldest registration still held. The tests first
    // check that the size is 1 and then read begin() as the only one.
    std::map<HotkeyService::HotKeyRef, std::pair<HotkeyShortcut, HotkeyService::HotKeyID>> held;
};

// The delegate with its fakes, wired through Options. The order of the members matters: they are
// built from top to bottom, so the clock exists before the scheduler that refers to it, and the
// scheduler before the toasts. The delegate comes last and is therefore destroyed first, while the
// counters and fakes its callbacks point to still exist. As those callbacks capture this, an
// instance must not be copied or moved.
struct DelegateUnderTest {
    // By default there is no tray and no test host, so a plain DelegateUnderTest launches fully
    // but has to do without a status icon.
    explicit DelegateUnderTest(bool trayAvailable = false, bool testHost = false)
        : delegate(AppDelegate::Options{
              .quit = [this] { ++quitRequests; },
              .isSystemTrayAvailable = [trayAvailable] { return trayAvailable; },
              .scheduler = &scheduler,
              .hotkeyOperations = hotkeys.operations(),
              .runningUnderTestHost = [testHost] { return testHost; },
              .endChildProcesses = [this] { ++childSweeps; },
              .stopAnsweringShowRequests = [this] { ++answeringStops; },
          })
    {
        // Set before any launch, so that a hot key refused during launch already has somewhere to
        // show its message.
        delegate.setToastCenter(&toasts);
    }
    test::FakeClock clock;
    test::ManualScheduler scheduler{clock};
    FakeHotkeySystem hotkeys;
    ToastCenter toasts{scheduler};
    int quitRequests = 0;
    int childSweeps = 0;
    int answeringStops = 0;
    // Keep this the last member: its initialiser uses the scheduler and hotkeys above, and its
    // callbacks write to the counters.
    AppDelegate delegate;
};

QAction* findAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The rows of the status menu as it opens: titles, "-" for a separator, and
// "(off)" after a row that cannot be chosen.
QStringList openMenu(AppDelegate& delegate)
{
    // Emitting the signal by hand runs the rebuild without putting a menu on the screen. Look
    // actions up after this call, because the rebuild replaces the rows.
    Q_EMIT delegate.statusMenu()->aboutToShow();
    QStringList rows;
    for (QAction* action : delegate.statusMenu()->actions()) {
        rows << (action->isSeparator() ? QStringLiteral("-")
                                       : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return rows;
}

// The rows are compared as one ordered list, so adding, renaming, moving or disabling a row fails
// here and the list has to be changed along with the menu.
TEST(AppDelegate, StatusItemCarriesTheIconAndTheMenuWithItsRows)
{
    // Created before the launch so that messages written during it are caught.
    test::LogCapture log;
    DelegateUnderTest app(true);
    app.delegate.applicationDidFinishLaunching();

    ASSERT_NE(app.delegate.statusItem(), nullptr);
    EXPECT_FALSE(app.delegate.statusItem()->icon().isNull());
    EXPECT_EQ(app.delegate.statusItem()->toolTip(), QStringLiteral("Scrivlet"));
    EXPECT_EQ(app.delegate.statusItem()->contextMenu(), app.delegate.statusMenu());
    EXPECT_EQ(openMenu(app.delegate),
              (QStringList{QStringLiteral("Open Command Palette"), QStringLiteral("-"),
                           QStringLiteral("Compare\u2026"), QStringLiteral("Saved Prompts\u2026"),
                           QStringLiteral("History\u2026"), QStringLiteral("Providers\u2026"),
                           QStringLiteral("Instructions\u2026"), QStringLiteral("Workspace"),
                           QStringLiteral("Settings\u2026"), QStringLiteral("-"), QStringLiteral("About Scrivlet"),
                           QStringLiteral("Quit Scrivlet")}));
    QMenu& menu = *app.delegate.statusMenu();
    EXPECT_EQ(findAction(menu, QStringLiteral("Quit Scrivlet"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(findAction(menu, QStringLiteral("Compare\u2026"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    EXPECT_EQ(findAction(menu, QStringLiteral("Settings\u2026"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_FALSE(log.contains(QStringLiteral("unavailable;")));
    EXPECT_TRUE(log.contains(QStringLiteral("Edit menu configured for keyboard shortcuts")));
}

TEST(AppDelegate, MenuIsRebuiltEachTimeItOpensAndItsQuitQuitsOnce)
{
    DelegateUnderTest app;
    app.delegate.applicationDidFinishLaunching();
    QMenu& menu = *app.delegate.statusMenu();
    // A foreign row serves as a marker: it would survive if opening the menu only added to it. The
    // count of one Quit row below catches the same mistake from the other side.
    menu.addAction(QStringLiteral("stale"));
    const QStringList rows = openMenu(app.delegate);
    EXPECT_FALSE(rows.contains(QStringLiteral("stale")));
    EXPECT_EQ(rows.count(QStringLiteral("Quit Scrivlet")), 1);
    // With no stores attached there is nothing to wait for, so the quit request is expected within
    // the trigger itself, with no event loop run.
    findAction(menu, QStringLiteral("Quit Scrivlet"))->trigger();
    EXPECT_EQ(app.quitRequests, 1);
    EXPECT_EQ(app.childSweeps, 1) << "children are ended right before the loop ends";
}

TEST(AppDelegate, ALeftClickOnTheTrayIconOpensTheSameMenu)
{
    DelegateUnderTest app(true);
    app.delegate.applicationDidFinishLaunching();
    QMenu& menu = *app.delegate.statusMenu();
    menu.addAction(QStringLiteral("stale"));
    // The signal is emitted directly, so no real click is needed. Trigger is Qt's reason for a
    // plain click on the icon.
    Q_EMIT app.delegate.statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(findAction(menu, QStringLiteral("stale")), nullptr) << "rebuilt as it opened";
    EXPECT_NE(findAction(menu, QStringLiteral("Open Command Palette")), nullptr);
    // Closed first, or the checks in the loop below would see the menu left open by the click
    // above.
    menu.hide();

    // The other activations are the tray's own (a right click opens the context menu there).
    for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        Q_EMIT app.delegate.statusItem()->activated(reason);
        EXPECT_FALSE(menu.isVisible()) << reason;
    }
}

// "About Scrivlet" chosen again while its box is open brings that box to the
// front; once closed, choosing it opens one again.
TEST(AppDelegate, AboutScrivletKeepsOneBoxRaisedWhenChosenAgain)
{
    DelegateUnderTest app;
    app.delegate.applicationDidFinishLaunching();
    // Counts visible windows only, so a box that is closed but not yet deleted is left out.
    const auto aboutBoxes = [] {
        QList<QWidget*> boxes;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() == QStringLiteral("About Scrivlet") && top->isVisible()) {
                boxes << top;
            }
        }
        return boxes;
    };
    // Opens the menu and finds the row anew each time, since an action kept from an earlier
    // opening may be gone after the rebuild.
    const auto choose = [&] {
        openMenu(app.delegate);
        findAction(*app.delegate.statusMenu(), QStringLiteral("About Scrivlet"))->trigger();
        test::drainPostedEvents();
    };
    choose();
    ASSERT_EQ(aboutBoxes().size(), 1);
    // A QPointer turns null when the widget is deleted, which lets the wait below test it before
    // use.
    const QPointer<QWidget> first = aboutBoxes().front();
    // Behind another window, and chosen twice more.
    QWidget other;
    other.show();
    other.raise();
    QApplication::setActiveWindow(&other);
    choose();
    choose();
    ASSERT_EQ(aboutBoxes().size(), 1);
    EXPECT_EQ(aboutBoxes().front(), first.data());
    // The window system may activate a window some time after it was asked to, so the loop is run
    // until it happens instead of checking once.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return first && first->isActiveWindow(); }))
        << "the box chosen again stays behind";

    first->close();
    test::drainPostedEvents();
    // Ordinary event processing outside a running exec() can leave deferred deletions queued, so
    // they are sent explicitly. The closed box is then really gone before the next one is asked
    // for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(aboutBoxes().empty());
    choose();
    EXPECT_EQ(aboutBoxes().size(), 1) << "closed, it opens again";
}

TEST(AppDelegate, EveryWayIntoThePaletteReachesTheDelegate)
{
    test::LogCapture log;
    DelegateUnderTest app;
    // This flag is static and outlives the test. Launch has to act on it and clear it, as the two
    // checks after the launch show.
    SingleInstanceGuard::hasPendingShow = true;  // a request that came during start-up
    app.delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);
    EXPECT_TRUE(log.contains(QStringLiteral("Palette show requested from another copy")));

    // The default shortcut (Ctrl+Alt+P) is held for the palette alone.
    ASSERT_EQ(app.hotkeys.held.size(), 1u);
    // Both names refer into the held map. They are valid only while the key is registered, so they
    // must not be used after quitApp() below, which empties the map.
    const auto& [reference, held] = *app.hotkeys.held.begin();
    EXPECT_EQ(held.first, HotkeyShortcut::defaultShortcut());
    EXPECT_EQ(held.second, (HotkeyService::HotKeyID{HotkeyService::kSignature, 1}));
    app.hotkeys.press(reference);
    EXPECT_TRUE(log.contains(QStringLiteral("Palette toggle requested from the hot key")));

    findAction(*app.delegate.statusMenu(), QStringLiteral("Open Command Palette"))->trigger();
    EXPECT_TRUE(log.contains(QStringLiteral("Palette show requested from the status menu")));

    // Counts the messages because one is already in the log from the request handled at launch.
    // The next request makes it 2, and a signal after the quit must leave it at 2; a mere search
    // for the text would pass in each case.
    const auto requests = [&] {
        const std::vector<Log::Entry> entries = log.entries();
        return std::count_if(entries.begin(), entries.end(), [](const Log::Entry& entry) {
            return entry.message.startsWith(QStringLiteral("Palette show requested from another copy"));
        });
    };
    // The identifier inside the request equals the one it is checked against. The delegate is
    // running by now, so the request goes straight through and hasPendingShow stays false.
    SingleInstanceGuard::handleRequest(SingleInstanceGuard::showRequest(QStringLiteral("org.scrivlet.Scrivlet")),
                                       QStringLiteral("org.scrivlet.Scrivlet"));
    EXPECT_EQ(requests(), 2) << "a later request shows the palette as it arrives";
    EXPECT_FALSE(SingleInstanceGuard::hasPendingShow);

    // Once the termination has begun, nothing opens any more.
    app.delegate.quitApp();
    // Emitted at the notification centre itself, past the guard, so it is the delegate that has to
    // ignore it.
    Q_EMIT ShowRequestNotifications::center().scrivletShowFromIPC();
    EXPECT_EQ(requests(), 2);
    EXPECT_TRUE(app.hotkeys.held.empty()) << "the hot key is let go at quit";
    EXPECT_FALSE(app.hotkeys.handler);
}

TEST(AppDelegate, HotKeyFromTheSettingsAndItsFailures)
{
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    const HotkeyShortcut saved{9, HotkeyShortcut::kCommand | HotkeyShortcut::kShift};
    // The 500 ms debounce runs on the manual scheduler, whose clock is never advanced here. The
    // checks therefore read the store's settings in memory, not a file the timer has written.
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                        std::chrono::milliseconds(500), &scheduler);
    // Changed before the delegate gets the store, so launch has to register this shortcut and not
    // the default.
    store.updateSettings([&](AppSettings& settings) { settings.globalHotkey = saved; });

    {
        // Each delegate lives in its own scope and is destroyed before the next is made, while the
        // store outlives both.
        DelegateUnderTest app;
        app.delegate.setSettingsStore(&store);
        app.delegate.applicationDidFinishLaunching();
        ASSERT_EQ(app.hotkeys.held.size(), 1u);
        EXPECT_EQ(app.hotkeys.held.begin()->second.first, saved);
        EXPECT_EQ(app.toasts.toast(), std::nullopt);

        // A new shortcut is kept only once the system took it.
        const HotkeyShortcut next{35, HotkeyShortcut::kCommand | HotkeyShortcut::kControl};
        EXPECT_TRUE(app.delegate.updateGlobalHotkey(next));
        EXPECT_EQ(store.settings().globalHotkey, next);
        // From here on the system turns down new keys. Going back to the saved shortcut fails, and
        // both the store and the registration must stay with next.
        app.hotkeys.refused = true;
        EXPECT_FALSE(app.delegate.updateGlobalHotkey(saved));
        EXPECT_EQ(store.settings().globalHotkey, next);
        // One key in all: the accepted change released the saved shortcut, and the refused one
        // neither added a key nor dropped the one in use.
        ASSERT_EQ(app.hotkeys.held.size(), 1u);
        EXPECT_EQ(app.hotkeys.held.begin()->second.first, next) << "the old key still works";
    }
    {
        DelegateUnderTest app;
        // Refused before the launch this time. The store still holds next from the block above,
        // and it is launch itself that has to report the failure with a toast.
        app.hotkeys.refused = true;
        app.delegate.setSettingsStore(&store);
        app.delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(app.toasts.toast());
        EXPECT_EQ(app.toasts.toast()->message, QStringLiteral("Palette shortcut unavailable. Choose another in Settings."));
        EXPECT_EQ(app.toasts.toast()->duration, 2);
        EXPECT_NE(findAction(*app.delegate.statusMenu(), QStringLiteral("Open Command Palette")), nullptr)
            << "the menu stays the way to the palette";
    }
}

TEST(AppDelegate, TheAppearanceSettingAppliesAtOnceToTheWholeApplication)
{
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                        std::chrono::milliseconds(500), &scheduler);
    // Chosen before launch, so the first colour check shows that launch applies a stored setting,
    // and the later ones that a change is followed.
    store.updateSettings([](AppSettings& settings) { settings.paletteAppearance = PaletteAppearance::Dark; });
    auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
    ASSERT_TRUE(database);
    // The database is moved into the history store, so the local variable must not be used
    // afterwards.
    HistoryStore history(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
    auto pasteboard = std::make_unique<test::FakePasteboard>();
    ClipboardBroker broker(std::move(pasteboard), std::make_unique<test::FakeMaterializer>());
    DelegateUnderTest app;
    app.delegate.setSettingsStore(&store);
    app.delegate.setHistoryStore(&history);
    app.delegate.setClipboardBroker(&broker);
    app.delegate.applicationDidFinishLaunching();
    // A function and not a stored value, because the application's palette is replaced at each
    // switch and has to be read again.
    const auto windowColour = [] { return QApplication::palette().color(QPalette::Window); };
    EXPECT_EQ(windowColour(), ScrivletTheme::palette(Appearance::Dark).color(QPalette::Window));
    // The tray is the desktop's: its icon keeps the desktop's ink whatever the application's look.
    const Appearance desktop = ScrivletTheme::desktopPaletteIsDark() ? Appearance::Dark : Appearance::Light;
    const QColor desktopInk = ScrivletTheme::palette(desktop).color(QPalette::WindowText);
    // Samples one inked point of the icon drawn at 18 by 16. The margin of 2 per channel leaves
    // room for rounding when the icon is drawn.
    const auto expectDesktopInk = [&] {
        const QColor ink =
            app.delegate.statusItem()->icon().pixmap(QSize(18, 16)).toImage().pixelColor(QPoint(6, 4));
        EXPECT_NEAR(ink.red(), desktopInk.red(), 2);
        EXPECT_NEAR(ink.green(), desktopInk.green(), 2);
        EXPECT_NEAR(ink.blue(), desktopInk.blue(), 2);
    };
    expectDesktopInk();

    // No event is processed and no time passes between this change and the check, so the new
    // palette has to be set within updateSettings().
    store.updateSettings([](AppSettings& settings) { settings.paletteAppearance = PaletteAppearance::Light; });
    EXPECT_EQ(windowColour(), ScrivletTheme::palette(Appearance::Light).color(QPalette::Window));
    store.updateSettings([](AppSettings& settings) { settings.paletteAppearance = PaletteAppearance::Dark; });
    expectDesktopInk();
}

// The About box takes the Appearance as every other window does, and again
// when it is switched while the box is open, either way: its ground, its
// words and its mark, which is drawn in the box's ink.
TEST(AppDelegate, TheAboutBoxAndItsMarkFollowAnAppearanceSwitch)
{
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                        std::chrono::milliseconds(500), &scheduler);
    DelegateUnderTest app;
    app.delegate.setSettingsStore(&store);
    app.delegate.applicationDidFinishLaunching();
    // Drains the event queue after the change so that a box already open can react to it before it
    // is examined.
    const auto setAppearance = [&](PaletteAppearance appearance) {
        store.updateSettings([appearance](AppSettings& settings) { settings.paletteAppearance = appearance; });
        test::drainPostedEvents();
    };
    // Both directions are run, because a box that always ended up in one look would pass a single
    // one.
    const struct {
        const char* name;
        PaletteAppearance from;
        PaletteAppearance to;
    } switches[] = {
        {"light to dark", PaletteAppearance::Light, PaletteAppearance::Dark},
        {"dark to light", PaletteAppearance::Dark, PaletteAppearance::Light},
    };
    for (const auto& change : switches) {
        SCOPED_TRACE(change.name);
        setAppearance(change.from);
        openMenu(app.delegate);
        findAction(*app.delegate.statusMenu(), QStringLiteral("About Scrivlet"))->trigger();
        test::drainPostedEvents();
        QPointer<QMessageBox> box;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() == QStringLiteral("About Scrivlet") && top->isVisible()) {
                // The cast gives null for a window that carries the title but is not a
                // QMessageBox, and the check below then ends the test.
                box = qobject_cast<QMessageBox*>(top);
            }
        }
        ASSERT_TRUE(box);
        const auto expectLook = [&](PaletteAppearance appearance) {
            const Appearance look = appearance == PaletteAppearance::Dark ? Appearance::Dark : Appearance::Light;
            EXPECT_EQ(ScrivletTheme::appearanceOf(*box), look);
            const QColor ground = box->palette().color(QPalette::Window);
            // Hidden or empty labels are skipped, as they show no words to read. The limit of 4.5
            // to 1 is the WCAG AA minimum for normal text.
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty()) {
                    EXPECT_GE(ScrivletTheme::contrastRatio(label->palette().color(QPalette::WindowText), ground), 4.5)
                        << label->text().toStdString();
                }
            }
        };
        // Checked before the switch too, so that the look found afterwards is known to come from
        // the change and not from how the box opened.
        expectLook(change.from);
        setAppearance(change.to);
        expectLook(change.to);
        // Fetched after the switch: a pixmap kept from the opening would still have the old ink
        // and fail below.
        const QImage mark = box->iconPixmap().toImage();
        ASSERT_FALSE(mark.isNull());
        // A point on the mark's top bar.
        const QColor ink = mark.pixelColor(QPoint(mark.width() * 14 / 36, mark.height() * 11 / 32));
        const QColor expected = box->palette().color(QPalette::WindowText);
        // Comes before the colours because those of a nearly transparent pixel say nothing about
        // the ink.
        EXPECT_GT(ink.alpha(), 128) << "ink, not the ground";
        EXPECT_NEAR(ink.red(), expected.red(), 2);
        EXPECT_NEAR(ink.green(), expected.green(), 2);
        EXPECT_NEAR(ink.blue(), expected.blue(), 2);
        // The box is closed and deleted before the next round, so that the search by title there
        // finds only the new one.
        box->close();
        test::drainPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(AppDelegate, TheDesktopsAppearanceAppliesAtLaunchWhenNoneIsChosen)
{
    // The first run has no appearance setting: every window, the setup sheet
    // the first of them, still takes the kit's colours and style.
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")), SettingsStore::FileOperations::live(),
                        std::chrono::milliseconds(500), &scheduler);
    // The case depends on this: with a stored appearance the launch would follow that and not the
    // desktop.
    ASSERT_EQ(store.settings().paletteAppearance, std::nullopt);
    auto database = SQLiteDatabase::open(QString::fromLatin1(SQLiteDatabase::kMemoryPath));
    ASSERT_TRUE(database);
    HistoryStore history(std::move(*database), StorageHealth::Mode::MemoryOnly, std::nullopt);
    ClipboardBroker broker(std::make_unique<test::FakePasteboard>(), std::make_unique<test::FakeMaterializer>());
    // Starts from a foreign style and palette. Earlier tests in the same process may have left the
    // kit's own on the application, and the checks at the end would then pass without launch doing
    // anything.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    DelegateUnderTest app;
    app.delegate.setSettingsStore(&store);
    app.delegate.setHistoryStore(&history);
    app.delegate.setClipboardBroker(&broker);
    app.delegate.applicationDidFinishLaunching();
    const Appearance desktop = ScrivletTheme::desktopPaletteIsDark() ? Appearance::Dark : Appearance::Light;
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ScrivletTheme::palette(desktop).color(QPalette::Window));
    // The cast is non-null only if the application's style is a KitStyle, so Fusion left in place
    // fails here.
    EXPECT_TRUE(qobject_cast<KitStyle*>(QApplication::style()));
}

TEST(AppDelegate, EditMenuCommandsGoToTheFocusedField)
{
    DelegateUnderTest app;
    app.delegate.applicationDidFinishLaunching();
    ASSERT_NE(app.delegate.mainMenu(), nullptr);
    QMenu* edit = nullptr;
    QMenu* view = nullptr;
    // Whatever is not titled Edit is taken as the view menu, so this relies on the main menu
    // having just these two entries. A third would overwrite one found earlier.
    for (QAction* item : app.delegate.mainMenu()->actions()) {
        (item->text() == QStringLiteral("Edit") ? edit : view) = item->menu();
    }
    ASSERT_TRUE(edit && view);
    QStringList rows;
    for (QAction* item : edit->actions()) {
        // Title and shortcut are joined into one text, so that the order, the names and the keys
        // are checked in a single comparison.
        rows << (item->isSeparator() ? QStringLiteral("-") : item->text() + QLatin1Char(' ') + item->shortcut().toString());
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Undo Ctrl+Z"), QStringLiteral("Redo Ctrl+Shift+Z"), QStringLiteral("-"),
                                 QStringLiteral("Cut Ctrl+X"), QStringLiteral("Copy Ctrl+C"),
                                 QStringLiteral("Paste Ctrl+V"), QStringLiteral("Select All Ctrl+A")}));
    ASSERT_EQ(view->actions().size(), 1);
    EXPECT_EQ(view->actions().front()->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));

    QLineEdit field(QStringLiteral("fix the flaky test"));
    field.show();
    // A widget gets the keyboard focus only in an active window, so the window is activated first
    // and the loop then waits until the focus has arrived. Without it the commands would have no
    // field to go to.
    QApplication::setActiveWindow(&field);
    field.setFocus();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return QApplication::focusWidget() == &field; }));
    // Triggers the first row with this title. A missing title is recorded as a failure, so a
    // renamed command cannot pass unnoticed.
    const auto command = [&](const QString& title) {
        for (QAction* item : edit->actions()) {
            if (item->text() == title) {
                item->trigger();
                return;
            }
        }
        ADD_FAILURE() << title.toStdString();
    };
    // The steps build on each other: Select All marks the whole text, Cut then empties the field,
    // and Undo brings the text back.
    command(QStringLiteral("Select All"));
    EXPECT_EQ(field.selectedText(), QStringLiteral("fix the flaky test"));
    command(QStringLiteral("Cut"));
    EXPECT_EQ(field.text(), QString());
    command(QStringLiteral("Undo"));
    EXPECT_EQ(field.text(), QStringLiteral("fix the flaky test"));
}

TEST(AppDelegate, UnderATestHostLaunchDoesNothing)
{
    // A tray is available here, so the missing status item can only come from the test host check
    // and not from the lack of a tray.
    DelegateUnderTest app(true, true);
    SingleInstanceGuard::hasPendingShow = true;
    app.delegate.applicationDidFinishLaunching();
    EXPECT_EQ(app.delegate.statusItem(), nullptr);
    EXPECT_TRUE(app.hotkeys.held.empty());
    EXPECT_TRUE(SingleInstanceGuard::hasPendingShow) << "the request is not consumed";
    // Put back by hand because the flag is static: a later test's launch would otherwise answer
    // this request.
    SingleInstanceGuard::hasPendingShow = false;
}

TEST(AppDelegate, WithoutATrayItKeepsRunningAndSaysSo)
{
    test::LogCapture log;
    DelegateUnderTest app(false);
    app.delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(log.contains(QStringLiteral("System tray unavailable")));
    // The menu exists without an icon to hang it on, which is what lets the other tests use it
    // with no tray.
    ASSERT_NE(app.delegate.statusMenu(), nullptr);
    EXPECT_EQ(app.quitRequests, 0);
}

// ---- termination ----

TEST(AppDelegate, QuitWritesEveryStoreOnceAndEndsAtOnceWithNothingToWaitFor)
{
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    const QString settingsPath = folder.filePath(QStringLiteral("settings.json"));
    SettingsStore settings(settingsPath, SettingsStore::FileOperations::live(), std::chrono::milliseconds(500),
                           &scheduler);
    // Writes out what may already be waiting, so that the launchAtLogin change below is the write
    // that quitting has to deliver.
    settings.flush();
    auto historyDatabase = SQLiteDatabase::open(folder.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(historyDatabase);
    HistoryStore history(std::move(*historyDatabase), StorageHealth::Mode::Persistent, std::nullopt);
    const QString recipesPath = folder.filePath(QStringLiteral("recipes.sqlite"));
    // The store takes a function that opens the database. It holds its own copy of the path, so it
    // works whenever the store calls it.
    RecipeStore recipes([recipesPath] { return SQLiteDatabase::open(recipesPath); });
    const QString sessionPath = folder.filePath(QStringLiteral("current-session.json"));
    PromptSessionStore session(sessionPath, PromptSessionStore::FileOperations::live(),
                               StorageHealth::Mode::Persistent, &scheduler, {}, &clock);

    // Each write is still waiting: a debounce, a queue, a worker.
    settings.updateSettings([](AppSettings& document) { document.launchAtLogin = true; });
    // The id is kept to recognise this very row when the file is read back.
    const Uuid stub = history.beginStub(QStringLiteral("Explain the build"), std::nullopt, std::nullopt);
    int recipeCompletions = 0;
    // True only says that the request was taken. The completion arrives separately and writes to
    // recipeCompletions, which therefore has to outlive it; the wait at the end of the test sees
    // to that.
    ASSERT_TRUE(recipes.createRecipe(QStringLiteral("Review"), QStringLiteral("Review the change."), 1,
                                     RecipeContentKind::LiteralPrompt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, Uuid::generate(), Date(800'000'000),
                                     [&](const auto&) { ++recipeCompletions; }));
    // Generation 7 is the value looked for in the session file below.
    EXPECT_EQ(session.save(std::nullopt, 7, PromptSessionStore::SaveMode::Debounced), std::nullopt);

    // Declared after the stores, so it is destroyed before them and its pointers to them stay
    // valid for its whole life.
    DelegateUnderTest app;
    app.delegate.setSettingsStore(&settings);
    app.delegate.setHistoryStore(&history);
    app.delegate.setRecipeStore(&recipes);
    app.delegate.setSessionStore(&session);
    app.delegate.applicationDidFinishLaunching();
    // The files are read straight after this call with no event loop run in between, so every
    // store has to be written before it returns.
    app.delegate.quitApp();
    EXPECT_EQ(app.quitRequests, 1) << "no cleanup to wait for";
    EXPECT_TRUE(app.delegate.isTerminationPrepared());
    EXPECT_EQ(app.answeringStops, 1) << "a copy started from now on waits for this one to end";

    QFile settingsFile(settingsPath);
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settingsFile.readAll().contains("\"launchAtLogin\": true")) << "written before the debounce ran";
    // Read through a second connection, which sees what has reached the file and not what the
    // store holds in memory.
    auto historyReader = SQLiteDatabase::open(folder.filePath(QStringLiteral("history.sqlite")));
    ASSERT_TRUE(historyReader);
    const auto stubs = (*historyReader)->queryStubs();
    ASSERT_TRUE(stubs && stubs->size() == 1u);
    EXPECT_EQ(stubs->front().id, stub);
    auto recipeReader = SQLiteDatabase::open(recipesPath);
    ASSERT_TRUE(recipeReader);
    const auto saved = (*recipeReader)->queryRecipes();
    ASSERT_TRUE(saved && saved->size() == 1u);
    QFile sessionFile(sessionPath);
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    // A missing key gives 0, which differs from 7 and so fails the comparison.
    EXPECT_EQ(nlohmann::json::parse(sessionFile.readAll().toStdString(), nullptr, false).value("generation", 0), 7);

    // A change made while the cleanup is awaited (Settings still works) is
    // written by the platform's last call.
    settings.updateSettings([](AppSettings& document) { document.launchAtLogin = false; });
    // Termination is already prepared at this point, so this call must still flush the settings
    // and not take the earlier write as the last one.
    app.delegate.applicationWillTerminate();
    QFile again(settingsPath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(again.readAll().contains("\"launchAtLogin\": false")) << "written at the very end";
    // The recipe is already on disk, but its completion may still be waiting for the event loop.
    // The loop is run until the count is 1.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return recipeCompletions == 1; }));
}

// The display went away and the toolkit called exit(): no event loop, no
// quit, but pending writes still land and no child is left.
TEST(AppDelegate, AnEndPastTheEventLoopWritesWhatIsPendingAndEndsTheChildren)
{
    QTemporaryDir folder;
    test::FakeClock clock;
    test::ManualScheduler scheduler(clock);
    const QString settingsPath = folder.filePath(QStringLiteral("settings.json"));
    SettingsStore settings(settingsPath, SettingsStore::FileOperations::live(), std::chrono::milliseconds(500),
                           &scheduler);
    settings.flush();
    const QString sessionPath = folder.filePath(QStringLiteral("current-session.json"));
    PromptSessionStore session(sessionPath, PromptSessionStore::FileOperations::live(),
                               StorageHealth::Mode::Persistent, &scheduler, {}, &clock);

    DelegateUnderTest app;
    app.delegate.setSettingsStore(&settings);
    app.delegate.setSessionStore(&session);
    app.delegate.applicationDidFinishLaunching();
    // Both changes are made after launch and wait for a debounce that never comes due, because the
    // clock stands still.
    settings.updateSettings([](AppSettings& document) { document.launchAtLogin = true; });
    EXPECT_EQ(session.save(std::nullopt, 9, PromptSessionStore::SaveMode::Debounced), std::nullopt);

    // The only call made for the ending: neither quitApp() nor applicationWillTerminate() runs
    // before it.
    app.delegate.endAtProcessExit();

    EXPECT_EQ(app.childSweeps, 1);
    // Asking an event loop that is already gone to quit would be pointless, so the children are
    // swept but no quit is requested.
    EXPECT_EQ(app.quitRequests, 0);
    QFile settingsFile(settingsPath);
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settingsFile.readAll().contains("\"launchAtLogin\": true"));
    QFile sessionFile(sessionPath);
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(sessionFile.readAll().toStdString(), nullptr, false).value("generation", 0), 9);
}

TEST(AppDelegate, QuitShutsTheClipboardBrokerDown)
{
    auto pasteboard = std::make_unique<test::FakePasteboard>();
    // Taken before the pointer is moved away. The object itself stays where it is, now owned by
    // the broker, so the reference is good for as long as the broker lives.
    test::FakePasteboard& clipboard = *pasteboard;
    ClipboardBroker broker(std::move(pasteboard), std::make_unique<test::FakeMaterializer>());

    DelegateUnderTest app;
    app.delegate.setClipboardBroker(&broker);
    // Called without a launch before it, so shutting the broker down must not depend on anything
    // that launch sets up.
    app.delegate.quitApp();

    // Read after the quit, so a difference below could only come from the copy that follows.
    const std::int64_t before = clipboard.changeCount();
    EXPECT_EQ(broker.copy(QStringLiteral("after quit")), ClipboardBroker::Outcome::Shutdown);
    EXPECT_EQ(clipboard.changeCount(), before) << "nothing is written once the app quits";
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
