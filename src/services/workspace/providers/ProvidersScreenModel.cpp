/*
 * Builds the Providers screen's texts and rows, and carries out the actions on a row. The
 * presentation only reads: facts common to the rows are collected once and passed with each
 * registry status to providerRow, while detected but unadded tools go into a list of their own.
 * Each action does its work first, shows a toast only if that went through, and otherwise returns
 * false.
 */
#include "services/workspace/providers/ProvidersScreenModel.h"

#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/run/RunState.h"
#include "stores/VerdictStore.h"

namespace scrivlet {

namespace {

void showProvidersToast(const WorkspaceState& state, const QString& message)
{
    // The toast callable may be unset; the message is then dropped, and the action still returns
    // true.
    if (state.toastCenter().show) {
        state.toastCenter().show(message, WorkspaceToasts::Kind::Info, 2.0);
    }
}

} // namespace

ProvidersScreenPresentation providersScreenPresentation(const WorkspaceState& state)
{
    const ProviderRegistry& registry = state.registry();
    ProvidersScreenPresentation presentation;
    // Kept apart from the subtitle because the rows receive this summary even when the
    // missing-keeper notice takes its place at the top.
    const QString summary = registry.healthySummary();
    // Each row says it too, in place of the version its check could not read.
    presentation.subtitle = state.keeperMissingNotice().value_or(summary);
    presentation.isScanning = registry.isScanning();
    presentation.scanLabel = providerScanLabel(registry.isScanning(), registry.hasScanned());
    ProviderRowFacts facts{
        .checkFinished = registry.initialCheckState() == ProviderRegistry::InitialCheckState::Checked,
        .summary = summary,
        .activeProviderID = state.run().activeProviderID(),
        .lastUsed = std::nullopt,
        .now = state.clock().now(),
    };
    presentation.rows.reserve(registry.statuses().size());
    for (const ProviderStatus& status : registry.statuses()) {
        // The one fact that differs between rows. It must be replaced before each providerRow
        // call, or a row would carry the previous provider's last use.
        facts.lastUsed = state.verdictStore().lastUsed(status.id());
        presentation.rows.push_back(providerRow(status, facts));
    }
    for (const ProviderStatus& status : registry.detectedUnadded()) {
        presentation.detected.push_back(detectedProviderRow(status));
    }
    return presentation;
}

namespace ProvidersScreenActions {

bool copyInstallCommand(WorkspaceState& state, const Provider& provider)
{
    if (!state.copyToClipboard(provider.installHint)) {
        return false;
    }
    showProvidersToast(state, ProviderScreenText::installCommandCopied());
    return true;
}

bool copyLoginCommand(WorkspaceState& state, const Provider& provider,
                      const std::function<void(const QString&)>& action)
{
    // The action returns nothing, so handing it the command counts as success, and the clipboard
    // is left alone.
    if (action) {
        action(provider.loginCommand);
    } else if (!state.copyToClipboard(provider.loginCommand)) {
        return false;
    }
    showProvidersToast(state, ProviderScreenText::loginCommandCopied());
    return true;
}

bool allowAuthRetry(WorkspaceState& state, const QString& providerID)
{
    // The row may have been drawn before a scan replaced its status.
    const std::optional<ProviderStatus> current = state.registry().status(providerID);
    // Presence is tested first because the other two tests dereference the status. A mismatch
    // leaves the registry untouched and shows no toast.
    if (!current || !current->isInstalled() || current->health.kind() != ProviderHealth::Kind::AuthExpired) {
        return false;
    }
    state.registry().allowAuthRetry(providerID);
    showProvidersToast(state, ProviderScreenText::retryAllowed());
    return true;
}

} // namespace ProvidersScreenActions

} // namespace scrivlet
