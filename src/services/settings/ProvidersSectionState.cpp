/*
 * Derives what a settings section shows about agent setup and saved agent targets, and carries out
 * the user's actions on them. The queries keep no copy: each call reads the settings store,
 * navigation or setup coordinator through the window, and the change signals connected in the
 * constructor all end in one `changed`. Actions test their conditions again when they run, then
 * hand the work to the store, the coordinator or the window. Several leave a text as the window's
 * provider feedback, which `agentSetup` reads back. Navigation and coordinator may be null.
 */
#include "services/settings/ProvidersSectionState.h"

#include "foundation/MainThread.h"
#include "models/common/PlatformWording.h"
#include "models/palette/PaletteModels.h"
#include "services/settings/AgentSetupSheetModel.h"
#include "services/setup/AgentSetupCoordinator.h"
#include "services/settings/SettingsWindowState.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

using Action = ImprovementRecovery::Action;

// None means the recovery message is shown without further guidance. The switch has no default, so
// a compiler can warn about an action it does not name; the return after it covers a value outside
// the enumeration.
std::optional<QString> recoveryGuidance(Action action)
{
    switch (action) {
    case Action::NativeAuthentication:
        return platformWording(
            u"Use the selected agent\u2019s native sign-in in Terminal, then return and test or submit explicitly.");
    case Action::InspectProject:
        return QStringLiteral("Inspect the selected agent\u2019s native project trust and permissions. Scrivlet does "
                              "not relay approvals or grant native trust.");
    case Action::Setup:
    case Action::Settings:
        return std::nullopt;
    }
    return std::nullopt;
}

// The order decides: a configuration that still requires agent setup gets the placeholder note
// even if it already carries Quirn settings. One with no execution settings at all falls through
// to the legacy note.
QString routeNote(const ImprovementConfiguration& configuration)
{
    if (configuration.requiresAgentSetup)
        return ProvidersSectionState::kPlaceholderRoute;
    if (configuration.execution && configuration.execution->backend == ImprovementExecutionSettings::Backend::Quirn)
        return ProvidersSectionState::kRuntimeRoute;
    return ProvidersSectionState::kLegacyRoute;
}

} // namespace

ProvidersSectionState::ProvidersSectionState(SettingsWindowState& window, QObject* parent)
    : QObject(parent), window_(window)
{
    requireMainThread();
    // The signal carries no detail, so a listener has to query again whatever it shows. Passing
    // `this` as context in the connections below ends them when this object is destroyed.
    const auto relay = [this] { Q_EMIT changed(); };
    connect(&window_, &SettingsWindowState::changed, this, relay);
    // Navigation and coordinator are looked up once, here. Each must already be set on the window
    // when this object is built for its signals to be relayed.
    if (PaletteSettingsNavigation* navigation = window_.navigation())
        connect(navigation, &PaletteSettingsNavigation::agentRecoveryChanged, this, relay);
    if (AgentSetupCoordinator* coordinator = window_.agentSetupCoordinator()) {
        // The braced list needs one common pointer type, so a signal added here must have the same
        // parameters as the others; one with a different signature needs its own connect.
        for (auto signal : {&AgentSetupCoordinator::phaseChanged, &AgentSetupCoordinator::discoveriesChanged,
                            &AgentSetupCoordinator::outcomesChanged, &AgentSetupCoordinator::connectionStatusesChanged,
                            &AgentSetupCoordinator::issueChanged, &AgentSetupCoordinator::cleanupBlockedChanged,
                            &AgentSetupCoordinator::recordsChanged})
            connect(coordinator, signal, this, relay);
    }
}

// ---- what the section shows ----

ProvidersSectionState::AgentSetup ProvidersSectionState::agentSetup() const
{
    // Feedback, the connect button and the recovery texts are filled in before the coordinator is
    // looked up, so they appear even when there is none; the remaining fields then keep their
    // defaults.
    AgentSetup area;
    area.feedback = window_.providerFeedback();
    area.connectEnabled = !window_.settingsStore().readOnlyFolder();
    if (const PaletteSettingsNavigation* navigation = window_.navigation()) {
        if (const auto& recovery = navigation->agentRecovery()) {
            area.recoveryMessage = recovery->message;
            area.recoveryGuidance = recoveryGuidance(recovery->action);
        }
    }
    const AgentSetupCoordinator* coordinator = window_.agentSetupCoordinator();
    if (!coordinator)
        return area;
    const SettingsStore::TargetReading reading(window_.settingsStore());
    area.hasCoordinator = true;
    const bool busy = coordinator->isBusy();
    area.rescanTitle = busy ? kChecking : kRescan;
    // Stricter than `connectEnabled`, which looks only at the read-only folder: a rescan also
    // waits for running work, blocked cleanup and general write protection. `rescan` relies on
    // this same flag.
    area.rescanEnabled = !busy && !coordinator->cleanupBlocked() && !window_.settingsStore().isWriteProtected();
    area.showsCancel = busy;
    for (const AgentDiscoveryResult& result : coordinator->discoveries()) {
        DiscoveryEntry entry;
        entry.id = result.id();
        const bool changed = AgentSetupSheetModel::changedSinceChecked(result);
        // A result that changed since its check does not show its own label. It reads as family
        // name, changed status, then the rescan title followed by "to check it", joined by middle
        // dots, so the hint always matches the button's idle title.
        entry.label = AgentFamilies::name(result.family) + QStringLiteral(" \u00B7 ") +
                      (changed ? AgentSetupSheetModel::kChangedSinceCheckedStatus + QStringLiteral(" \u00B7 ") +
                                     kRescan + QStringLiteral(" to check it")
                               : result.label());
        // The version is left out for a changed result, because it may no longer match what is
        // installed.
        if (const std::optional<QString> version = result.installedVersion(); version && !changed)
            entry.version = QStringLiteral("Version ") + *version;
        if (result.executable)
            entry.executablePath = result.executable->executable.path;
        if (const std::optional<AgentSetupOutcome> outcome = coordinator->setupOutcome(result.id()))
            entry.setupOutcome = outcome->label();
        area.discoveries.append(std::move(entry));
    }
    // The coordinator's own issue takes precedence; the read-only refusal below only fills an
    // empty place.
    area.issue = coordinator->issue();
    // Says why setup is not offered, before anything is tried.
    if (const auto& folder = window_.settingsStore().readOnlyFolder(); folder && !area.issue)
        area.issue = folder->refusal(QStringLiteral("Agent setup"));
    return area;
}

QList<ProvidersSectionState::SavedAgentRow> ProvidersSectionState::savedAgents() const
{
    const SettingsStore& store = window_.settingsStore();
    // Each row's connection line reads the targets again.
    const SettingsStore::TargetReading reading(store);
    const bool writable = !store.isWriteProtected();
    const std::optional<Uuid>& selected = store.settings().selectedImprovementTargetID;
    QList<SavedAgentRow> rows;
    for (const ImprovementTarget& target : store.allImprovementTargets()) {
        SavedAgentRow row;
        row.id = target.id;
        row.name = target.name;
        row.accessibleName = QStringLiteral("Saved agent ") + target.name;
        row.isDefault = target.isPrimary;
        // Compares an optional with an id, so no row is selected when the settings hold no
        // selection.
        row.isSelected = selected == target.id;
        row.model = target.modelLabel();
        row.unavailable = target.configuration.unavailableReason();
        row.enabled = target.enabled;
        row.hidden = target.hidden;
        row.switchesEnabled = writable;
        row.routeNote = routeNote(target.configuration);
        // The row's unavailable reason is passed along so that the connection line does not say it
        // a second time.
        row.connection = connectionLine(target, row.unavailable);
        row.showsMakeDefault = !target.isPrimary;
        row.actionsEnabled = writable;
        rows.append(std::move(row));
    }
    return rows;
}

// None means there is no coordinator to ask. A line without a status means the coordinator has
// none for this target.
std::optional<ProvidersSectionState::ConnectionLine> ProvidersSectionState::connectionLine(
    const ImprovementTarget& target, const std::optional<QString>& unavailable) const
{
    const AgentSetupCoordinator* coordinator = window_.agentSetupCoordinator();
    if (!coordinator)
        return std::nullopt;
    ConnectionLine line;
    if (const std::optional<AgentConnectionStatus> status = coordinator->connectionStatus(target.id))
        line.status = status->label();
    const std::optional<QString> reason = coordinator->unavailableTestConnectionReason(target.id);
    line.testEnabled = !reason.has_value();
    // `testEnabled` is already settled from the full reason. If the row says "X" and the test is
    // refused for "X", the button is disabled but `reason` stays empty; a refusal for "Y" is
    // shown.
    if (reason != unavailable)
        line.reason = reason;
    return line;
}

bool ProvidersSectionState::showsEmptyList() const
{
    return window_.settingsStore().allImprovementTargets().isEmpty();
}

bool ProvidersSectionState::canAddModelTarget() const
{
    const SettingsStore& store = window_.settingsStore();
    // Counts the stored preferences, not the list the rows come from; an unset list counts as 0.
    // The limit itself is the highest count: one below it still allows an addition, reaching it
    // does not.
    const qsizetype saved = store.settings().improvementTargets.value_or(QList<ImprovementTargetPreference>()).size();
    return !store.isWriteProtected() && saved < kSavedTargetLimit;
}

bool ProvidersSectionState::showsWorkspaceProviders() const
{
    return bool(window_.onOpenWorkspaceProviders());
}

// Returns a copy because the list searched is local, and a pointer into it would dangle.
std::optional<ImprovementTarget> ProvidersSectionState::target(const Uuid& id) const
{
    const QList<ImprovementTarget> targets = window_.settingsStore().allImprovementTargets();
    const auto found = std::ranges::find_if(targets, [&](const ImprovementTarget& target) { return target.id == id; });
    return found == targets.end() ? std::nullopt : std::optional(*found);
}

// An id that is no longer listed reads as disabled here and as hidden in `hiddenSwitch`, so a
// removed target never appears active.
bool ProvidersSectionState::enabledSwitch(const Uuid& id) const
{
    const std::optional<ImprovementTarget> found = target(id);
    return found ? found->enabled : false;
}

bool ProvidersSectionState::hiddenSwitch(const Uuid& id) const
{
    const std::optional<ImprovementTarget> found = target(id);
    return found ? found->hidden : true;
}

ImprovementTargetPreference ProvidersSectionState::editedPreference(const ImprovementTarget& target)
{
    ImprovementTargetPreference preference;
    preference.id = target.id;
    preference.name = target.name;
    // A target without execution settings is edited from the default ones. The backend test below
    // looks at this result, so the default's backend then decides whether the legacy path is
    // carried over.
    preference.execution = target.configuration.execution.value_or(ImprovementExecutionSettings::defaultValue());
    preference.enabled = target.enabled;
    preference.hidden = target.hidden;
    if (preference.execution.backend == ImprovementExecutionSettings::Backend::LegacyClaude)
        preference.legacyClaudePath = target.configuration.legacyClaudePath;
    return preference;
}

// ---- the section's actions ----

void ProvidersSectionState::connectAgents()
{
    requireMainThread();
    // Refuses here as well as through `connectEnabled`, with the reason as feedback, before the
    // opener is called.
    if (const auto& folder = window_.settingsStore().readOnlyFolder()) {
        window_.setProviderFeedback(folder->refusal(QStringLiteral("Agent setup")));
        return;
    }
    const auto& open = window_.onOpenAgentSetup();
    // The first test keeps an empty function from being called, which would throw. An opener that
    // returns false gets the same feedback as a missing one.
    if (!open || !open())
        window_.setProviderFeedback(kSetupUnavailable);
}

void ProvidersSectionState::rescan()
{
    requireMainThread();
    // `agentSetup` assigns this flag only after finding a coordinator; the unchecked dereference
    // below depends on that.
    if (!agentSetup().rescanEnabled)
        return;
    // The coordinator reports progress and outcome through its own state.
    window_.agentSetupCoordinator()->discoverAgents();
}

void ProvidersSectionState::cancelAgentWork()
{
    requireMainThread();
    if (AgentSetupCoordinator* coordinator = window_.agentSetupCoordinator())
        coordinator->cancel();
}

void ProvidersSectionState::addModelTarget()
{
    requireMainThread();
    if (canAddModelTarget())
        window_.requestTargetEditor(std::nullopt);
}

void ProvidersSectionState::openWorkspaceProviders()
{
    requireMainThread();
    if (const auto& open = window_.onOpenWorkspaceProviders())
        open();
}

// ---- a saved agent's actions ----

void ProvidersSectionState::setEnabled(const Uuid& id, bool enabled)
{
    requireMainThread();
    // Passes only the enabled value and leaves the hidden one empty; `setHidden` does the reverse.
    // Success sets no feedback, so an earlier text stays.
    if (!window_.settingsStore().setImprovementTargetMetadata(id, enabled, std::nullopt))
        window_.setProviderFeedback(kNotUpdated);
}

void ProvidersSectionState::setHidden(const Uuid& id, bool hidden)
{
    requireMainThread();
    if (!window_.settingsStore().setImprovementTargetMetadata(id, std::nullopt, hidden))
        window_.setProviderFeedback(kNotUpdated);
}

void ProvidersSectionState::makeDefault(const Uuid& id)
{
    requireMainThread();
    // Unlike the two switches, this and `remove` replace the feedback on success as well as on
    // failure.
    window_.setProviderFeedback(window_.settingsStore().makeDefaultImprovementTarget(id) ? kDefaultUpdated
                                                                                           : kDefaultNotChanged);
}

void ProvidersSectionState::remove(const Uuid& id)
{
    requireMainThread();
    window_.setProviderFeedback(window_.settingsStore().removeImprovementTarget(id) ? kRemoved : kNotRemoved);
}

void ProvidersSectionState::edit(const Uuid& id)
{
    requireMainThread();
    // Write protection, or an id that is no longer listed, ends the call without feedback.
    // Otherwise the editor gets the target's current values, where `addModelTarget` passes none.
    if (window_.settingsStore().isWriteProtected())
        return;
    if (const std::optional<ImprovementTarget> found = target(id))
        window_.requestTargetEditor(editedPreference(*found));
}

void ProvidersSectionState::requestConnectionTest(const Uuid& id)
{
    requireMainThread();
    const AgentSetupCoordinator* coordinator = window_.agentSetupCoordinator();
    // Asks again at the moment of the request, since the reason may have changed after the row was
    // built. This is the condition behind `testEnabled`; the test itself is requested through the
    // window.
    if (coordinator && !coordinator->unavailableTestConnectionReason(id))
        window_.requestConnectionTest(id);
}

} // namespace scrivlet
