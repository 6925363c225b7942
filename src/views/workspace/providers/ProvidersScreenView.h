#pragma once

#include "components/ScreenRedraw.h"
#include "services/workspace/providers/ProvidersScreenModel.h"

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QHBoxLayout;

namespace scrivlet {

class DetectedProviderRowView;
class InfoCallout;
class KitText;
class ProviderRowView;
class ProvidersScanningFace;
class StyledButton;
class WorkspaceScreenHeader;
class WorkspaceState;

// The Workspace's Providers screen: every agent tool the Workspace shows, with
// where it was found, its version, its last run and whether it needs a
// sign-in, and the one action its state calls for; then the tools a scan found
// that are not added yet. It keeps nothing of its own: every change of the
// registry, the run log or the default provider redraws it, and showing it
// starts a detection pass.
class ProvidersScreenView final : public QWidget {
    Q_OBJECT

public:
    // Without `copyLoginCommandAction` a login command goes to the clipboard.
    ProvidersScreenView(WorkspaceState& state, std::function<void(const QString&)> copyLoginCommandAction = {},
                        QWidget* parent = nullptr);

    const ProvidersScreenPresentation& presentation() const { return presentation_; }
    WorkspaceScreenHeader* header() const { return header_; }
    KitText* subtitle() const { return subtitle_; }
    // The StyledButton, or the disabled face while a pass runs.
    QWidget* scanButton() const;
    QList<ProviderRowView*> providerRows() const { return providerRows_; }
    QList<DetectedProviderRowView*> detectedRows() const { return detectedRows_; }
    InfoCallout* callout() const { return callout_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshScanButton();
    void refreshRows();
    void perform(const QString& providerID, ProviderRowAction action);
    void add(const QString& providerID);

    WorkspaceState& state_;
    std::function<void(const QString&)> copyLoginCommandAction_;
    ProvidersScreenPresentation presentation_;
    bool drawn_ = false;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};
    WorkspaceScreenHeader* header_ = nullptr;
    KitText* subtitle_ = nullptr;
    QHBoxLayout* headerLayout_ = nullptr;
    StyledButton* scanButton_ = nullptr;
    ProvidersScanningFace* scanningFace_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QList<ProviderRowView*> providerRows_;
    QList<DetectedProviderRowView*> detectedRows_;
    InfoCallout* callout_ = nullptr;
};

} // namespace scrivlet
