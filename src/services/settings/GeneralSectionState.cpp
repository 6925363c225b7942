/*
 * Reads and changes the preferences of the General section without keeping copies of them: getters
 * ask the settings store, the window state or the injected inputs each time. Actions run on the
 * main thread, and their feedback goes into the window state. A shortcut or login change reaches
 * the shell or the system first and the store afterwards, while the notification preference is
 * stored before the shell hears of it. When the window state reports a change, the shortcut
 * recorder is set back to the stored shortcut before changed() is passed on.
 */
#include "services/settings/GeneralSectionState.h"

#include "foundation/MainThread.h"
#include "models/common/PlatformWording.h"
#include "models/prompts/PromptUsageSettings.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/SettingsStore.h"

#include <QMetaType>

#include <utility>

namespace scrivlet {

// This text and the next are built during static initialization, when objects in other source
// files may not exist yet, so platformWording() must not depend on such objects.
const QString GeneralSectionState::kPermissionUnavailable =
    platformWording(u"Permission is unavailable. Review Privacy & Security in System Settings, then start a fresh "
                    u"launcher gesture. Copy remains available.");
const QString GeneralSectionState::kLoginFailed =
    platformWording(u"Launch at login could not be changed. Review Login Items in System Settings.");

namespace {

QString textOrDash(const QVariant& value)
{
    // The type must be exactly QString: a variant holding the number 3 gives a dash, although
    // toString() would give "3".
    if (value.metaType() == QMetaType::fromType<QString>() && !value.toString().isEmpty())
        return value.toString();
    return QStringLiteral("\u2014");
}

} // namespace

// The scheduler is dereferenced in the initializer list, so it must not be null, and inputs_ has
// to stay declared before recorder_ in the class. The connection below has this object as its
// context, so Qt drops it on destruction.
GeneralSectionState::GeneralSectionState(SettingsWindowState& window, Inputs inputs, QObject* parent)
    : QObject(parent), window_(window), inputs_(std::move(inputs)), recorder_(*inputs_.scheduler)
{
    requireMainThread();
    // The recorder's own binding is not ours: what it shows is the stored shortcut.
    recorder_.onShortcutRecorded = [this](const HotkeyShortcut& shortcut) { shortcutRecorded(shortcut); };
    syncRecorder();
    connect(&window_, &SettingsWindowState::changed, this, [this] {
        syncRecorder();
        Q_EMIT changed();
    });
}

SettingsStore& GeneralSectionState::store() const
{
    return window_.settingsStore();
}

// ---- what the controls show ----

std::optional<HotkeyShortcut> GeneralSectionState::globalHotkey() const
{
    return store().settings().globalHotkey;
}

bool GeneralSectionState::automaticPasteEnabled() const
{
    // An absent preference counts as off, here and for notifications and sound.
    return store().settings().launcherAutomaticPasteEnabled.value_or(false);
}

std::optional<QString> GeneralSectionState::automaticPasteUnavailableLine() const
{
    return inputs_.automaticPasteAvailable ? std::nullopt : std::optional(kAutomaticPasteUnavailable);
}

std::optional<QString> GeneralSectionState::automaticPasteHelp() const
{
    // Uses the opposite condition of automaticPasteUnavailableLine(), so exactly one of the two
    // texts is present.
    return inputs_.automaticPasteAvailable ? std::optional(kAutomaticPasteHelp) : std::nullopt;
}

bool GeneralSectionState::notificationsEnabled() const
{
    return store().settings().promptReadyNotificationsEnabled.value_or(false);
}

bool GeneralSectionState::soundEnabled() const
{
    return store().settings().promptReadySoundEnabled.value_or(false);
}

std::optional<QString> GeneralSectionState::notificationStatus() const
{
    return inputs_.notificationStatus ? inputs_.notificationStatus() : std::nullopt;
}

PaletteAppearance GeneralSectionState::appearance() const
{
    return store().settings().paletteAppearance.value_or(PaletteAppearance::System);
}

bool GeneralSectionState::launchAtLogin() const
{
    return store().settings().launchAtLogin;
}

bool GeneralSectionState::usageSuggestionsEnabled() const
{
    const auto& usage = store().settings().promptUsage;
    // Settings without a usage record count as off.
    return usage && usage->enabled();
}

const std::optional<QString>& GeneralSectionState::shortcutFeedback() const
{
    return window_.shortcutFeedback();
}

const std::optional<QString>& GeneralSectionState::launcherPermissionFeedback() const
{
    return window_.launcherPermissionFeedback();
}

const std::optional<QString>& GeneralSectionState::loginFeedback() const
{
    return window_.loginFeedback();
}

std::optional<QString> GeneralSectionState::usageFeedbackLine() const
{
    const auto& feedback = window_.usageFeedback();
    return feedback ? std::optional(kUsagePrefix + *feedback) : std::nullopt;
}

QString GeneralSectionState::version() const
{
    return textOrDash(window_.shortVersion());
}

QString GeneralSectionState::bundleID() const
{
    return textOrDash(inputs_.bundleIdentifier);
}

// ---- actions ----

bool GeneralSectionState::updatePaletteShortcut(const HotkeyShortcut& shortcut)
{
    requireMainThread();
    // A missing callback is treated like a refusal. The store is written after the shell has
    // accepted, so a refused shortcut leaves the stored one in place for syncRecorder() to show.
    if (!inputs_.onShortcutChange || !inputs_.onShortcutChange(shortcut))
        return false;
    store().updateSettings([&shortcut](AppSettings& settings) { settings.globalHotkey = shortcut; });
    return true;
}

void GeneralSectionState::shortcutRecorded(const HotkeyShortcut& shortcut)
{
    const bool accepted = updatePaletteShortcut(shortcut);
    // Success clears the message left by an earlier refusal.
    window_.setShortcutFeedback(accepted ? std::nullopt : std::optional(kShortcutFailed));
    // A refused chord, or the clear button's emptied field, shows the stored shortcut again.
    syncRecorder();
}

void GeneralSectionState::syncRecorder()
{
    recorder_.setShortcut(globalHotkey());
}

void GeneralSectionState::requestLauncherPermission(Permission permission)
{
    requireMainThread();
    // Without the guidance callback nothing is requested, and earlier feedback stays.
    if (!inputs_.onLauncherPermissionGuidance)
        return;
    const bool available =
        inputs_.launcherPermissionRequests.request(permission, inputs_.onLauncherPermissionGuidance);
    window_.setLauncherPermissionFeedback(available ? kPermissionAvailable : kPermissionUnavailable);
}

void GeneralSectionState::setAutomaticPaste(bool enabled)
{
    requireMainThread();
    store().updateSettings([enabled](AppSettings& settings) { settings.launcherAutomaticPasteEnabled = enabled; });
}

void GeneralSectionState::setNotificationsEnabled(bool enabled)
{
    requireMainThread();
    // Stored first: the preference stays even when the desktop refuses notifications.
    store().updateSettings([enabled](AppSettings& settings) { settings.promptReadyNotificationsEnabled = enabled; });
    if (inputs_.onNotificationsEnabled)
        inputs_.onNotificationsEnabled(enabled);
}

void GeneralSectionState::setSoundEnabled(bool enabled)
{
    requireMainThread();
    // Turning notifications off does not touch this value, so the sound choice is still there when
    // they are turned on again.
    store().updateSettings([enabled](AppSettings& settings) { settings.promptReadySoundEnabled = enabled; });
}

void GeneralSectionState::setAppearance(PaletteAppearance appearance)
{
    requireMainThread();
    // System is stored as itself, never as an absent value.
    store().updateSettings([appearance](AppSettings& settings) { settings.paletteAppearance = appearance; });
}

void GeneralSectionState::toggleLaunchAtLogin(bool enabled)
{
    requireMainThread();
    // An old failure must not stay visible beside the result of this attempt.
    window_.setLoginFeedback(std::nullopt);
    const LaunchAtLoginOperations& operations = window_.launchAtLoginOperations();
    const auto& change = enabled ? operations.registerItem : operations.unregisterItem;
    // A missing operation takes the same failure path as one that reports an error; the error text
    // itself is neither shown nor logged.
    const std::expected<void, QString> outcome =
        change ? change() : std::expected<void, QString>(std::unexpected(QStringLiteral("unavailable")));
    if (!outcome) {
        log_.error(QStringLiteral("Login item preference could not be changed"));
        window_.setLoginFeedback(kLoginFailed);
    }
    // The switch shows what the system reports, not what was asked for.
    const bool observed = operations.isEnabled && operations.isEnabled();
    // Example: enabling fails and isEnabled() answers false, so false is stored beside the failure
    // text. If registration succeeds but the system still reports false, false is stored with no
    // feedback. A missing isEnabled counts as false.
    store().updateSettings([observed](AppSettings& settings) { settings.launchAtLogin = observed; });
}

void GeneralSectionState::setUsageSuggestions(bool enabled)
{
    requireMainThread();
    PromptUsageRecorder recorder(store());
    const std::optional<StorageIssue> issue = recorder.setEnabled(enabled);
    // Just the guidance is kept here; usageFeedbackLine() adds the prefix. A successful change
    // clears it.
    window_.setUsageFeedback(issue ? std::optional(issue->guidance()) : std::nullopt);
}

} // namespace scrivlet
