#pragma once

#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "models/palette/PaletteModels.h"
#include "models/settings/HotkeyShortcut.h"
#include "services/settings/LauncherPermissionRequests.h"
#include "services/shell/HotkeyRecorder.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace scrivlet {

class SettingsStore;
class SettingsWindowState;

// The General section of Settings: the palette shortcut, automatic paste and
// its permissions, notifications, appearance, launch at login, usage
// suggestions and the About rows. Every control acts at once; plain
// preferences go into the settings document, the rest through the shell's
// callbacks and the records of operations. The four feedback lines live in
// the window state, so they survive switching sections.
class GeneralSectionState final : public QObject {
    Q_OBJECT

public:
    using Permission = LauncherPermissionRequests::Permission;

    struct Inputs {
        // Puts a new palette shortcut in force; true when it now is.
        std::function<bool(const HotkeyShortcut&)> onShortcutChange;
        // Runs right before a permission request (the shell hides the palette).
        std::function<void()> onLauncherPermissionGuidance;
        LauncherPermissionRequests launcherPermissionRequests;
        // Tells the shell the new notification preference; returns at once.
        std::function<void(bool)> onNotificationsEnabled;
        // The notification problem to show, if any.
        std::function<std::optional<QString>()> notificationStatus;
        // The application identifier, as the packaging states it.
        QVariant bundleIdentifier;
        // Whether this desktop lets the palette paste into another
        // application; Linux offers no verified way, so it does not.
        bool automaticPasteAvailable = false;
        Scheduler* scheduler = &Scheduler::live();
    };

    static inline const QString kShortcutFailed =
        QStringLiteral("Shortcut change failed. The previous shortcut has been kept.");
    static inline const QString kPermissionAvailable =
        QStringLiteral("Permission is available. Start a fresh launcher gesture to use it.");
    static const QString kPermissionUnavailable;
    static inline const QString kAutomaticPasteUnavailable =
        QStringLiteral("Automatic paste and its permissions are not available on Linux. Copy remains available.");
    static inline const QString kAutomaticPasteHelp =
        QStringLiteral("Automatic paste is opt-in and limited to verified supported text targets. Other targets use "
                       "Copy. Accessibility and post-event permission are required; start a fresh palette gesture "
                       "after changing permission.");
    static const QString kLoginFailed;
    static inline const QString kUsagePrefix = QStringLiteral("Usage settings were not saved. ");

    GeneralSectionState(SettingsWindowState& window, Inputs inputs, QObject* parent = nullptr);

    // ---- what the controls show ----
    // The recorder control's state; its shortcut always follows the stored one.
    HotkeyRecorder& recorder() { return recorder_; }
    std::optional<HotkeyShortcut> globalHotkey() const;
    bool automaticPasteEnabled() const;
    bool automaticPasteAvailable() const { return inputs_.automaticPasteAvailable; }
    bool permissionButtonsEnabled() const
    {
        return inputs_.automaticPasteAvailable && bool(inputs_.onLauncherPermissionGuidance);
    }
    // The line under the switch when the desktop cannot paste for us.
    std::optional<QString> automaticPasteUnavailableLine() const;
    // How automatic paste and its permissions work, only where it can paste:
    // elsewhere it would contradict the line above.
    std::optional<QString> automaticPasteHelp() const;
    // The two permission buttons are shown only where they can ask anything.
    bool showsPermissionButtons() const { return inputs_.automaticPasteAvailable; }
    bool notificationsEnabled() const;
    bool notificationSwitchEnabled() const { return bool(inputs_.onNotificationsEnabled); }
    bool soundEnabled() const;
    bool soundSwitchEnabled() const { return notificationsEnabled(); }
    std::optional<QString> notificationStatus() const;
    PaletteAppearance appearance() const;
    bool launchAtLogin() const;
    bool usageSuggestionsEnabled() const;
    const std::optional<QString>& shortcutFeedback() const;
    const std::optional<QString>& launcherPermissionFeedback() const;
    const std::optional<QString>& loginFeedback() const;
    // With its "Usage settings were not saved. " prefix.
    std::optional<QString> usageFeedbackLine() const;

    // ---- About, read afresh each time ----
    QString version() const;
    QString bundleID() const;
    // No code-signing team exists for a Linux build.
    QString teamID() const { return QStringLiteral("\u2014"); }

    // ---- actions ----
    // Asks the shell to put the shortcut in force and stores it on success.
    bool updatePaletteShortcut(const HotkeyShortcut& shortcut);
    void requestLauncherPermission(Permission permission);
    void setAutomaticPaste(bool enabled);
    void setNotificationsEnabled(bool enabled);
    void setSoundEnabled(bool enabled);
    void setAppearance(PaletteAppearance appearance);
    void toggleLaunchAtLogin(bool enabled);
    void setUsageSuggestions(bool enabled);

    // The shell's notification status changed: the status line is read again.
    void notificationStatusDidChange() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    SettingsStore& store() const;
    // The recorder reported a chord, recorded or (after its clear) the default.
    void shortcutRecorded(const HotkeyShortcut& shortcut);
    void syncRecorder();

    SettingsWindowState& window_;
    Inputs inputs_;
    HotkeyRecorder recorder_;
    Log log_{QStringLiteral("SettingsView")};
};

} // namespace scrivlet
