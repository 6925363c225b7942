/*
 * Turns the setup coordinator's current state into plain values that the agent setup sheet can
 * draw and compare. sheet() builds a row per family with row() and hands the finished rows to
 * actionBar(), which needs their test targets to choose the header. row() layers its sources: what
 * discovery found, then what setup did in this run, then a connection kept in the settings when
 * this run recorded nothing. No result is kept here, so a caller reads again after the coordinator
 * changes.
 */
#include "services/settings/AgentSetupSheetModel.h"

#include "services/setup/AgentSetupCoordinator.h"
#include "models/improve/ScrivletError.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet::AgentSetupSheetModel {

namespace {

// Points into the coordinator's own list, so the pointer is good only until the discovery results
// change. Null means discovery has nothing for this family.
const AgentDiscoveryResult* discoveryOf(const AgentSetupCoordinator& coordinator, const QString& id)
{
    const auto& discoveries = coordinator.discoveries();
    const auto found = std::find_if(discoveries.begin(), discoveries.end(),
                                    [&id](const AgentDiscoveryResult& result) { return result.id() == id; });
    return found == discoveries.end() ? nullptr : &*found;
}

ActionBar actionBar(const AgentSetupCoordinator& coordinator, const std::vector<Row>& rows)
{
    ActionBar bar;
    // Connected once this run completed setup, or, outside a first-run setup
    // still pending, while a connection setup made is saved.
    const bool connected =
        coordinator.completed() ||
        (!coordinator.isSetupPending() &&
         std::ranges::any_of(rows, [](const Row& row) { return row.testTarget.has_value(); }));
    bar.header = connected ? QStringLiteral("Your agents are connected") : QStringLiteral("Set up your agents");
    bar.busy = coordinator.isBusy();
    bar.discoverTitle = coordinator.hasDiscovered() ? QStringLiteral("Discover Again")
                                                    : QStringLiteral("Discover Agents");
    const bool blocked = coordinator.cleanupBlocked();
    bar.discoverEnabled = !blocked;
    const auto& selected = coordinator.selectedFamilyIDs();
    // Connecting leases the managed folder, which an unconfirmed cleanup holds until a restart.
    bar.connectEnabled = !blocked && !coordinator.improveCleanupUnconfirmed() && std::any_of(coordinator.discoveries().begin(), coordinator.discoveries().end(),
                                                 [&selected](const AgentDiscoveryResult& result) {
                                                     // Both conditions must hold for the same tool: a
                                                     // ticked family that cannot connect and a
                                                     // connectable one left unticked together still leave
                                                     // the button off.
                                                     return result.canConnect() && selected.contains(result.id());
                                                 });
    bar.skipEnabled = !bar.busy && !blocked;
    // Skipping changes only a first-run setup still pending.
    bar.offersSkip = coordinator.isSetupPending() && !coordinator.completed();
    bar.closeTitle = connected ? QStringLiteral("Return to Scrivlet") : QStringLiteral("Close");
    return bar;
}

} // namespace

QUrl installationURL(AgentFamily family)
{
    switch (family) {
    case AgentFamily::Codex: return QUrl(QStringLiteral("https://developers.openai.com/codex/cli"));
    case AgentFamily::Claude: return QUrl(QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup"));
    case AgentFamily::Agy: return QUrl(QStringLiteral("https://antigravity.google/docs"));
    case AgentFamily::Grok: return QUrl(QStringLiteral("https://docs.x.ai/docs/overview"));
    }
    // The switch has no default, so a compiler that checks enum switches can point out a new
    // family; this empty URL serves a value outside the enumerators.
    return {};
}

bool changedSinceChecked(const AgentDiscoveryResult& result)
{
    // Without an executable there is no file that could have changed, so a tool that was not found
    // keeps its discovery label.
    return result.executable && !result.executable->isCurrent();
}

Row row(const AgentSetupCoordinator& coordinator, AgentFamily family)
{
    // Not used by name: it takes effect by staying alive until the function returns, so it must
    // remain a named local.
    const SettingsStore::TargetReading reading(coordinator.settingsStore());
    Row row;
    row.family = family;
    row.familyID = AgentFamilies::id(family);
    row.name = AgentFamilies::name(family);
    row.installationURL = installationURL(family);
    row.unavailableReason = AgentFamilies::unavailableReason(family);

    const AgentDiscoveryResult* discovery = discoveryOf(coordinator, row.familyID);
    const bool busy = coordinator.isBusy();
    row.toggleOn = coordinator.selectedFamilyIDs().contains(row.familyID);
    // A family may stay ticked while its switch is disabled, for example when there is no
    // discovery result for it.
    row.toggleEnabled = discovery && discovery->canConnect() && !busy;

    const std::optional<AgentSetupOutcome> outcome = coordinator.setupOutcome(row.familyID);
    if (outcome && outcome->kind() == AgentSetupOutcome::Kind::Configured) {
        row.testTarget = outcome->targetID();
        row.testEnabled = coordinator.canTestConnection(outcome->targetID());
    }
    const auto recorded = coordinator.outcomes().find(row.familyID);
    row.showsRecheck = recorded != coordinator.outcomes().end() && recorded->second.needsReconciliation();
    row.recheckEnabled = row.showsRecheck && !busy && !coordinator.cleanupBlocked();

    const bool changed = discovery && changedSinceChecked(*discovery);
    // A changed file wins over the discovery label, even for a tool found compatible, and the line
    // loses its check mark.
    if (changed)
        row.status = Line{kChangedSinceChecked, false, true};
    else if (discovery && discovery->availability == AgentDiscoveryResult::Availability::Compatible)
        row.status = Line{discovery->label(), true, false};
    else
        row.status = Line{discovery ? discovery->label() : kNotChecked, false, true};
    if (discovery) {
        // A changed tool's version is withheld and shows as unknown. With no discovery result at
        // all, the field stays absent.
        const std::optional<QString> version = changed ? std::nullopt : discovery->installedVersion();
        row.version = version ? QStringLiteral("Version ") + *version : kVersionUnknown;
        if (discovery->executable)
            row.executablePath = discovery->executable->executable.path;
    }

    // Nothing recorded in this run: a connection the settings keep shows as
    // one made now would, so a restart does not forget it.
    const std::optional<Uuid> saved = coordinator.outcomes().contains(row.familyID)
                                          ? std::nullopt
                                          : coordinator.savedConnection(row.familyID);
    // Any entry this run has in outcomes() leaves `saved` empty, so an older connection does not
    // cover up a newer result.
    if (saved) {
        row.testTarget = saved;
        row.testEnabled = coordinator.canTestConnection(*saved);
        // "Not checked" over "Agent configuration saved" would read as a contradiction.
        if (!discovery)
            row.status.text = kSavedNotRechecked;
    }
    if (outcome || saved) {
        // `saved` is tested first because `outcome` may be empty then. Example with a saved
        // connection, no discovery and no known connection status: the status line reads
        // kSavedNotRechecked and is still secondary, the outcome line counts as a success, and the
        // connection line is kNotTested.
        const bool configured = saved || outcome->kind() == AgentSetupOutcome::Kind::Configured;
        row.outcome = Line{saved ? AgentSetupOutcome::configured(*saved).label() : outcome->label(), configured, false};
        if (configured) {
            if (const auto status = coordinator.connectionStatus(saved ? *saved : outcome->targetID()))
                row.connection = Line{status->label(), status->kind() == AgentConnectionStatus::Kind::Succeeded, false};
            else
                row.connection = Line{kNotTested, false, true};
        }
    }
    return row;
}

Sheet sheet(const AgentSetupCoordinator& coordinator)
{
    const SettingsStore::TargetReading reading(coordinator.settingsStore());
    Sheet sheet;
    for (const AgentFamily family : AgentFamilies::allCases) {
        sheet.rows.push_back(row(coordinator, family));
    }
    // Must follow the loop: with no rows yet, a saved connection would not count and the header
    // would still ask to set up agents.
    sheet.actionBar = actionBar(coordinator, sheet.rows);
    if (coordinator.improveCleanupUnconfirmed()) {
        sheet.notice = ScrivletError::cleanupRefusalMessage();
    }
    return sheet;
}

} // namespace scrivlet::AgentSetupSheetModel
