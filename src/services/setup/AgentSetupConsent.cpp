#include "AgentSetupCoordinator.h"

#include "foundation/MainThread.h"
#include "stores/SettingsStore.h"

// The consent: the user's compatible picks frozen into one reviewed request.
namespace scrivlet {

std::optional<AgentSetupConsent> AgentSetupCoordinator::prepareConnectionConsent()
{
    requireMainThread();
    const auto refuse = [this](const QString& text) -> std::optional<AgentSetupConsent> {
        setIssue(text);
        return std::nullopt;
    };
    const QString changed = QStringLiteral("Agent settings or the runtime changed. Discover again before connecting.");
    const QString noCompatible =
        QStringLiteral("Choose a compatible agent. Recheck any unknown project grant before connecting again.");

    if (!cleanupBlocked_ && improveCleanupUnconfirmed()) {
        return refuse(ScrivletError::cleanupRefusalMessage());
    }
    if (!canStart() || settingsStore_.isWriteProtected() || !discoveredRevision_ ||
        *discoveredRevision_ != setupRevision() || !discoveredLaunch_ ||
        !discoveredLaunch_->isCurrent()) {
        return refuse(changed);
    }
    // Only reads identities: the folder is created by the connection.
    auto managed = ImprovementManagedProject::capture(configDirectory_);
    if (!managed) {
        return refuse(changed);
    }

    std::vector<const AgentDiscoveryResult*> picks;
    for (const AgentDiscoveryResult& result : discoveries_) {
        if (selectedFamilyIDs_.contains(result.id()) && result.canConnect()) {
            picks.push_back(&result);
        }
    }
    if (picks.empty()) {
        return refuse(noCompatible);
    }
    // One pick that cannot go refuses the whole consent: the user reviews
    // exactly what will run.
    for (const AgentDiscoveryResult* pick : picks) {
        const auto outcome = outcomes_.find(pick->id());
        if (!pick->executable || (outcome != outcomes_.end() && outcome->second.needsReconciliation())) {
            return refuse(noCompatible);
        }
        // An update rewrote the tool since it was checked: only a new
        // discovery can say whether it is still compatible.
        if (!pick->executable->isCurrent()) {
            return refuse(AgentFamilies::name(pick->family) +
                          QStringLiteral(" changed since it was checked. Discover Again before connecting."));
        }
    }

    AgentSetupConsent consent{
        .id = Uuid::generate(),
        .generation = generation_,
        .settingsRevision = setupRevision(),
        .launch = *discoveredLaunch_,
        .managedProject = std::move(*managed),
        .selections = {},
    };
    for (const AgentDiscoveryResult* pick : picks) {
        const auto known = targetIDs_.find(pick->id());
        consent.selections.append({known != targetIDs_.end() ? known->second : Uuid::generate(), *pick});
    }
    setPendingConsent(consent);
    return consent;
}

void AgentSetupCoordinator::declineConnection()
{
    requireMainThread();
    setPendingConsent(std::nullopt);
}

} // namespace scrivlet
