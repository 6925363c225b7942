#pragma once

#include "models/workspace/ProviderRows.h"

#include <QString>

#include <functional>
#include <vector>

namespace scrivlet {

class WorkspaceState;

// Everything the Providers screen shows, read from the Workspace state, its
// registry and its verdict log.
struct ProvidersScreenPresentation {
    QString subtitle;
    bool isScanning = false;
    QString scanLabel;
    std::vector<ProviderRow> rows;
    std::vector<DetectedProviderRow> detected;

    bool operator==(const ProvidersScreenPresentation&) const = default;
};

ProvidersScreenPresentation providersScreenPresentation(const WorkspaceState& state);

// The Providers screen's row actions. Each reports through the Workspace's
// toasts (info, 2 s) and copies only through the state; a refused copy is
// worded by the state alone.
namespace ProvidersScreenActions {
// True when the install command reached the clipboard.
bool copyInstallCommand(WorkspaceState& state, const Provider& provider);
// The login command goes to `action` when there is one, else to the
// clipboard; true when it went somewhere.
bool copyLoginCommand(WorkspaceState& state, const Provider& provider,
                      const std::function<void(const QString&)>& action);
// Lets the next request try a tool whose sign-in failed, after the user
// signed in: only while the registry still holds it installed with that
// failure. Verifies nothing.
bool allowAuthRetry(WorkspaceState& state, const QString& providerID);
} // namespace ProvidersScreenActions

} // namespace scrivlet
