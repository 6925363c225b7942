// The General section over a real settings store, with the shell's callbacks,
// the permission requests and the login item faked.
#include "services/settings/GeneralSectionState.h"

#include "services/settings/SettingsWindowTesting.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/TemporaryHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace scrivlet {
namespace {
namespace SCRIVLET_FILE_LOCAL {

using namespace std::chrono_literals;
using Permission = GeneralSectionState::Permission;

// The stored form of the chord that record() types with kK and Control, Alt and Shift: Qt's
// Control becomes kCommand and its Alt becomes kOption.
constexpr HotkeyShortcut kShiftK{40, HotkeyShortcut::kCommand | HotkeyShortcut::kOption | HotkeyShortcut::kShift};
constexpr std::uint16_t kK = 40;

// Which of the shell's inputs a test gives.
struct Options {
    // When false, make() leaves onShortcutChange empty, so there is no shell to put a shortcut in
    // force.
    bool shortcutCallback = true;
    bool permissionGuidance = true;
    bool automaticPasteAvailable = true;
    bool notificationsCallback = true;
    // Absent means that no status function is handed over at all, which the section reports as no
    // status.
    std::optional<QString> notificationStatus = std::nullopt;
    // A QVariant rather than a string, so that a test can pass a value of another type, such as
    // the number 142.
    QVariant version = QStringLiteral("1.4.2");
};

// Builds the section over opened stores and lets each faked callback append to one shared list, so
// a test can compare the order of calls across different callbacks. The section refers to the
// window state owned by the stores, so it has to be destroyed before the stores are closed.
class GeneralSectionStateTest : public test::TemporaryHomeTest {
protected:
    test::FakeClock clock;
    // Built over the clock, which therefore has to be declared before it.
    test::ManualScheduler scheduler{clock};
    test::SettingsWindowStores stores;
    std::unique_ptr<GeneralSectionState> section;

    // What the fakes saw, in order.
    QStringList events;
    // The faked shell's answer to a proposed shortcut; false is a refusal.
    bool shellAcceptsShortcuts = true;
    bool accessibilityTrusted = false;
    bool postEventsAllowed = false;
    // The login item: registered or not, and whether the next change fails.
    bool loginItem = false;
    // The attempt is still logged in events, but it returns the error "denied" and leaves
    // loginItem as it was.
    bool loginChangeFails = false;
    // The change reports success while loginItem keeps its old value, as when a system accepts a
    // request without acting on it.
    bool loginChangeIgnored = false;
    // Read at each write, so a test can let the first saves through and make later ones fail with
    // EIO.
    bool failWrites = false;

    // Opens the stores and builds the section over them. The fakes read the fixture's fields when
    // they are called, not here, so a test may flip a field afterwards and the next call sees it.
    // A test that calls this a second time first resets the section and closes the stores.
    void make(const Options& options = {})
    {
        SettingsWindowState::Inputs window;
        window.shortVersion = options.version;
        window.launchAtLogin.isEnabled = [this] { return loginItem; };
        // One function serves both directions. It logs the attempt before looking at the failure
        // flags, so a failed or ignored change still leaves its event.
        const auto change = [this](bool to) -> std::expected<void, QString> {
            events << (to ? QStringLiteral("register") : QStringLiteral("unregister"));
            if (loginChangeFails)
                return std::unexpected(QStringLiteral("denied"));
            if (!loginChangeIgnored)
                loginItem = to;
            return {};
        };
        window.launchAtLogin.registerItem = [change] { return change(true); };
        window.launchAtLogin.unregisterItem = [change] { return change(false); };
        SettingsStore::FileOperations files = SettingsStore::FileOperations::live();
        // The live write function is copied into the lambda before the assignment replaces it;
        // calling files.write from inside instead would make the wrapper call itself.
        files.write = [this, live = files.write](const QByteArray& bytes, const QString& target)
            -> std::expected<void, SettingsStore::FileOperations::Error> {
            if (failWrites)
                return std::unexpected(SettingsStore::FileOperations::Error(FileError{EIO, QStringLiteral("write")}));
            return live(bytes, target);
        };
        // This has to come before the section is built, because it provides the window state that
        // the section refers to.
        stores.open(home.path(), scheduler, clock, std::move(window), files);

        GeneralSectionState::Inputs inputs;
        if (options.shortcutCallback) {
            // The returned flag decides whether the section stores the shortcut; the event is
            // logged for a refusal too.
            inputs.onShortcutChange = [this](const HotkeyShortcut& shortcut) {
                events << QStringLiteral("shortcut %1").arg(shortcut.keyCode);
                return shellAcceptsShortcuts;
            };
        }
        inputs.automaticPasteAvailable = options.automaticPasteAvailable;
        if (options.permissionGuidance)
            inputs.onLauncherPermissionGuidance = [this] { events << QStringLiteral("hide palette"); };
        inputs.launcherPermissionRequests.accessibility = [this] {
            events << QStringLiteral("request accessibility");
            return accessibilityTrusted;
        };
        inputs.launcherPermissionRequests.postEvents = [this] {
            events << QStringLiteral("request post events");
            return postEventsAllowed;
        };
        if (options.notificationsCallback) {
            // An absent preference is printed as the opposite of the new value. Turning the switch
            // on before anything was stored would give "notifications 1 (stored 0)", so the order
            // of the two steps shows in the event text.
            inputs.onNotificationsEnabled = [this](bool on) {
                // The preference is stored before the shell hears of it.
                events << QStringLiteral("notifications %1 (stored %2)")
                              .arg(on)
                              .arg(stores.settings->settings().promptReadyNotificationsEnabled.value_or(!on));
            };
        }
        // The text is copied into the lambda because options may be a temporary that ends with the
        // call to make(), while the section keeps the function longer.
        if (options.notificationStatus)
            inputs.notificationStatus = [status = *options.notificationStatus] { return std::optional(status); };
        inputs.bundleIdentifier = QStringLiteral("org.scrivlet.Scrivlet");
        inputs.scheduler = &scheduler;
        section = std::make_unique<GeneralSectionState>(*stores.window, std::move(inputs));
    }

    // The section goes first, since it still refers to the window state that the stores give up on
    // closing.
    void TearDown() override
    {
        section.reset();
        stores.close();
    }

    const AppSettings& settings() const { return stores.settings->settings(); }

    // Reads what has really been written, as opposed to settings(), which shows the values in
    // memory. A file that cannot be opened gives an empty object, so a check that a key is absent
    // also passes when nothing has been saved yet.
    QJsonObject fileOnDisk() const
    {
        QFile file(stores.settingsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // A chord typed into the recorder control.
    void record(std::uint16_t keyCode, Qt::KeyboardModifiers modifiers)
    {
        section->recorder().beginRecording();
        section->recorder().handleKeyDown(keyCode, modifiers);
    }
};

TEST_F(GeneralSectionStateTest, AShortcutIsStoredOnlyOnceTheShellPutsItInForce)
{
    make();
    const HotkeyShortcut initial = HotkeyShortcut::defaultShortcut();  // what a new document holds
    ASSERT_EQ(settings().globalHotkey, initial);
    EXPECT_EQ(section->recorder().shortcut(), initial);

    // Refused: nothing stored, the control shows the stored shortcut again.
    shellAcceptsShortcuts = false;
    record(kK, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // The shell was asked exactly once even though it refused; the refusal comes from its answer,
    // not from skipping the call.
    EXPECT_EQ(events, QStringList{QStringLiteral("shortcut 40")});
    EXPECT_EQ(settings().globalHotkey, initial);
    EXPECT_EQ(section->recorder().shortcut(), initial);
    EXPECT_EQ(section->shortcutFeedback(), GeneralSectionState::kShortcutFailed);

    // Accepted: stored, shown, and the earlier failure gone.
    shellAcceptsShortcuts = true;
    record(kK, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings().globalHotkey, kShiftK);
    EXPECT_EQ(section->recorder().shortcut(), kShiftK);
    EXPECT_EQ(section->shortcutFeedback(), std::nullopt);

    // The clear button puts the default back through the shell; it is never left unset.
    section->recorder().clearShortcut();
    // 35 is the key code of the default shortcut, so the event shows that clearing asks the shell
    // just as a recorded chord does.
    EXPECT_EQ(events.last(), QStringLiteral("shortcut 35"));
    EXPECT_EQ(settings().globalHotkey, HotkeyShortcut::defaultShortcut());
    EXPECT_EQ(section->recorder().shortcut(), HotkeyShortcut::defaultShortcut());

    // A refused clear keeps the shortcut in force on screen too.
    stores.settings->updateSettings([](AppSettings& s) { s.globalHotkey = kShiftK; });
    // The store was changed directly, past the section and the shell, so the control can only have
    // learned of it from the store.
    EXPECT_EQ(section->recorder().shortcut(), kShiftK) << "the control follows changes made elsewhere";
    shellAcceptsShortcuts = false;
    section->recorder().clearShortcut();
    EXPECT_EQ(settings().globalHotkey, kShiftK);
    EXPECT_EQ(section->recorder().shortcut(), kShiftK);
    EXPECT_EQ(section->shortcutFeedback(), GeneralSectionState::kShortcutFailed);
}

TEST_F(GeneralSectionStateTest, WithoutTheShellsCallbackNoShortcutChanges)
{
    make({.shortcutCallback = false});
    // The stored shortcut differs from the chord typed next, so an unwanted change could not go
    // unnoticed.
    stores.settings->updateSettings([](AppSettings& s) { s.globalHotkey = kShiftK; });
    record(35, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(settings().globalHotkey, kShiftK);
    EXPECT_EQ(section->shortcutFeedback(), GeneralSectionState::kShortcutFailed);
}

TEST_F(GeneralSectionStateTest, EachPermissionPressHidesThePaletteFirstAndWordsTheAnswer)
{
    make();
    ASSERT_TRUE(section->permissionButtonsEnabled());
    // Only one of the two permissions is granted, so an answer taken from the wrong request would
    // give the wrong sentence below.
    accessibilityTrusted = true;
    section->requestLauncherPermission(Permission::Accessibility);
    EXPECT_EQ(section->launcherPermissionFeedback(), GeneralSectionState::kPermissionAvailable);
    section->requestLauncherPermission(Permission::PostEvents);
    EXPECT_EQ(section->launcherPermissionFeedback(), GeneralSectionState::kPermissionUnavailable);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(events, (QStringList{QStringLiteral("hide palette"), QStringLiteral("request accessibility"),
                                   QStringLiteral("hide palette"), QStringLiteral("request post events")}));
    // The unavailable sentence names the desktop's place, not a Mac's.
    EXPECT_FALSE(GeneralSectionState::kPermissionUnavailable.contains(QStringLiteral("System Settings")));
    EXPECT_EQ(settings().launcherAutomaticPasteEnabled, std::nullopt) << "asking changes no preference";

    // The section and stores are taken down in this order before make() builds them again with
    // other options.
    section.reset();
    stores.close();
    events.clear();
    make({.permissionGuidance = false});
    EXPECT_FALSE(section->permissionButtonsEnabled());
    // The method is called although its button is disabled: it has to refuse by itself, asking for
    // nothing and leaving no message.
    section->requestLauncherPermission(Permission::Accessibility);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(section->launcherPermissionFeedback(), std::nullopt);
}

// A desktop that cannot paste for us (Linux) offers neither the switch nor
// the permissions, and says so in one line and nothing else.
TEST_F(GeneralSectionStateTest, WithoutAutomaticPasteTheSwitchAndPermissionsAreUnavailable)
{
    EXPECT_FALSE(GeneralSectionState::Inputs{}.automaticPasteAvailable) << "off unless the platform offers it";
    // The guidance callback is still given here, so the missing paste support alone is what
    // disables the buttons.
    make({.automaticPasteAvailable = false});
    EXPECT_FALSE(section->automaticPasteAvailable());
    EXPECT_FALSE(section->permissionButtonsEnabled());
    EXPECT_EQ(section->automaticPasteUnavailableLine(), GeneralSectionState::kAutomaticPasteUnavailable);
    // Nothing that says permissions are required, beside the line that says there are none.
    EXPECT_EQ(section->automaticPasteHelp(), std::nullopt);
    EXPECT_FALSE(section->showsPermissionButtons());

    section.reset();
    stores.close();
    make();
    EXPECT_TRUE(section->permissionButtonsEnabled());
    EXPECT_TRUE(section->showsPermissionButtons());
    EXPECT_EQ(section->automaticPasteUnavailableLine(), std::nullopt);
    EXPECT_EQ(section->automaticPasteHelp(), GeneralSectionState::kAutomaticPasteHelp);
}

TEST_F(GeneralSectionStateTest, TheNotificationSwitchStoresFirstAndTheSoundFollowsIt)
{
    make({.notificationStatus = QStringLiteral("Notifications are off in the desktop.")});
    // Nothing has been switched on in the new store yet, and the section reads that as off.
    EXPECT_FALSE(section->notificationsEnabled());
    EXPECT_FALSE(section->soundSwitchEnabled());
    EXPECT_EQ(section->notificationStatus(), QStringLiteral("Notifications are off in the desktop."));

    section->setNotificationsEnabled(true);
    // The first 1 is the value the shell was told, the second the value found in the store at that
    // moment.
    EXPECT_EQ(events, QStringList{QStringLiteral("notifications 1 (stored 1)")});
    EXPECT_TRUE(section->soundSwitchEnabled());
    section->setSoundEnabled(true);
    EXPECT_EQ(settings().promptReadySoundEnabled, true);
    section->setNotificationsEnabled(false);
    EXPECT_EQ(settings().promptReadyNotificationsEnabled, false) << "an explicit false, never absent";
    EXPECT_FALSE(section->soundSwitchEnabled());

    section.reset();
    stores.close();
    // Without the callback the notification switch is disabled, yet the sound switch below still
    // reacts to the stored flag.
    make({.notificationsCallback = false});
    EXPECT_FALSE(section->notificationSwitchEnabled());
    EXPECT_EQ(section->notificationStatus(), std::nullopt);
    stores.settings->updateSettings([](AppSettings& s) { s.promptReadyNotificationsEnabled = true; });
    EXPECT_TRUE(section->soundSwitchEnabled()) << "the sound switch follows the stored flag alone";
}

TEST_F(GeneralSectionStateTest, PlainSwitchesAndTheAppearanceWriteExplicitValues)
{
    make();
    EXPECT_EQ(section->appearance(), PaletteAppearance::System);
    section->setAppearance(PaletteAppearance::Dark);
    EXPECT_EQ(settings().paletteAppearance, PaletteAppearance::Dark);
    // Going back to System stores that value instead of removing the preference, which is why the
    // file holds "system" at the end.
    section->setAppearance(PaletteAppearance::System);
    EXPECT_EQ(settings().paletteAppearance, PaletteAppearance::System);

    section->setAutomaticPaste(true);
    EXPECT_EQ(settings().launcherAutomaticPasteEnabled, true);
    section->setAutomaticPaste(false);
    EXPECT_EQ(settings().launcherAutomaticPasteEnabled, false);

    // Plain preferences wait for the store's debounce.
    EXPECT_FALSE(fileOnDisk().contains(QStringLiteral("paletteAppearance")));
    // Moves the fake time on without waiting. The changes above reach the file only now, in one
    // state: the last value set for each preference.
    scheduler.advance(500ms);
    EXPECT_EQ(fileOnDisk().value(QStringLiteral("paletteAppearance")).toString(), QStringLiteral("system"));
}

TEST_F(GeneralSectionStateTest, LaunchAtLoginShowsWhatTheSystemReports)
{
    test::LogCapture logs;
    make();
    // The steps run in order on one section, and each starts from the login item that the step
    // before left behind. The third, for example, can only show "stays on" because the second
    // registered the item.
    struct Step {
        const char* name;
        bool requested;
        bool fails;
        bool ignored;
        // What the switch reads afterwards. It follows isEnabled and not the request, so it can
        // differ from requested.
        bool shown;
        std::optional<QString> feedback;
    };
    const Step steps[] = {
        {"a registration that fails springs back", true, true, false, false, GeneralSectionState::kLoginFailed},
        {"a following success clears the text", true, false, false, true, std::nullopt},
        {"an unregistration that fails keeps it on", false, true, false, true, GeneralSectionState::kLoginFailed},
        {"turned off", false, false, false, false, std::nullopt},
        {"registered without complaint, yet not enabled", true, false, true, false, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        loginChangeFails = step.fails;
        loginChangeIgnored = step.ignored;
        section->toggleLaunchAtLogin(step.requested);
        EXPECT_EQ(section->launchAtLogin(), step.shown);
        EXPECT_EQ(section->loginFeedback(), step.feedback);
    }
    // The first and third steps fail and log one line each. The last step ends with the item off
    // as well, but it returned no error and so adds neither a log line nor a feedback text.
    EXPECT_EQ(logs.messages().filter(QStringLiteral("Login item preference could not be changed")).size(), 2);
    EXPECT_FALSE(GeneralSectionState::kLoginFailed.contains(QStringLiteral("Login Items")));
}

TEST_F(GeneralSectionStateTest, UsageSuggestionsAreSavedAtOnce)
{
    make();
    section->setUsageSuggestions(true);
    ASSERT_EQ(settings().promptUsage, PromptUsageSettings(true));
    // The scheduler has not been advanced, so this value did not wait for the debounce as the
    // plain preferences do.
    EXPECT_TRUE(fileOnDisk().value(QStringLiteral("promptUsage")).toObject().value(QStringLiteral("enabled")).toBool());
    // One recorded use gives the switch something to delete when it is turned off.
    PromptUsageRecorder(*stores.settings).record(PromptUsageSettings::Action::ExplicitCopy, Uuid::generate());
    ASSERT_EQ(settings().promptUsage->records().size(), 1);

    section->setUsageSuggestions(false);
    EXPECT_FALSE(section->usageSuggestionsEnabled());
    // Equal to a freshly made disabled value, so the record added above is gone from memory; the
    // lines below check the same for the file.
    EXPECT_EQ(settings().promptUsage, PromptUsageSettings(false));
    const QJsonObject usage = fileOnDisk().value(QStringLiteral("promptUsage")).toObject();
    EXPECT_FALSE(usage.value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(usage.value(QStringLiteral("records")).toArray().isEmpty());
    EXPECT_EQ(section->usageFeedbackLine(), std::nullopt);

    // A failed save: the new value stays, and the line says why.
    failWrites = true;
    // The write fails with EIO, but the change in memory is not rolled back.
    section->setUsageSuggestions(true);
    EXPECT_TRUE(section->usageSuggestionsEnabled());
    const std::optional<StorageIssue> issue = stores.settings->storageHealth().issue();
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(section->usageFeedbackLine(), QStringLiteral("Usage settings were not saved. ") + issue->guidance());
}

TEST_F(GeneralSectionStateTest, AboutShowsADashForWhatCannotBeKnown)
{
    make();
    EXPECT_EQ(section->version(), QStringLiteral("1.4.2"));
    EXPECT_EQ(section->bundleID(), QStringLiteral("org.scrivlet.Scrivlet"));
    // No input given by make() carries a team identifier, so the dash stands in for it.
    EXPECT_EQ(section->teamID(), QStringLiteral("\u2014"));
    section.reset();
    stores.close();
    // Qt could turn this number into the text "142", but the section accepts only a real string
    // and shows the dash for anything else.
    make({.version = QVariant(142)});
    EXPECT_EQ(section->version(), QStringLiteral("\u2014"));
}

}  // namespace SCRIVLET_FILE_LOCAL
} // namespace
} // namespace scrivlet
