#pragma once

#include "foundation/Uuid.h"
#include "models/runtime/AgentFamily.h"
#include "services/settings/AgentSetupSheetModel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QDialog;
class QKeyEvent;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class NeonSpinner;

class AgentSetupCoordinator;
class KitText;
class SelectableText;

// The guided agent setup sheet. It shows the setup coordinator's discovery,
// consent and connection state and calls its operations; apart from the
// family toggles, which write the coordinator's selection, the one thing it
// keeps is the saved target whose connection test waits for confirmation.
// Nothing is connected before the consent panel's "Connect These Agents".
class AgentSetupView final : public QWidget {
    Q_OBJECT

public:
    // `onClose` closes the hosting window; `openURL` opens a web address in
    // the user's browser (the desktop's handler when empty).
    AgentSetupView(AgentSetupCoordinator& coordinator, std::function<void()> onClose,
                   std::function<void(const QUrl&)> openURL = {}, QWidget* parent = nullptr);
    ~AgentSetupView() override;

    // Its designed width; on a narrower screen it gives way.
    QSize sizeHint() const override;

    struct RowWidgets {
        AgentFamily family;
        QWidget* frame;
        QCheckBox* toggle;
        QPushButton* testConnection;
        QPushButton* recheckGrant;
        QPushButton* installation;
        KitText* unavailableReason;
        SelectableText* status;
        KitText* version;
        SelectableText* executable;
        SelectableText* outcome;
        SelectableText* connection;
    };

    const RowWidgets& row(AgentFamily family) const;
    KitText* header() const { return header_; }
    SelectableText* issueLine() const { return issue_; }
    NeonSpinner* progress() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* discoverButton() const { return discover_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* closeButton() const { return close_; }
    // The consent panel while one is up.
    QDialog* consentPanel() const;
    QPushButton* consentConnectButton() const { return consentConnect_; }
    QPushButton* consentCancelButton() const { return consentCancel_; }
    // The connection-test confirmation while it is up.
    QMessageBox* testConfirmation() const;
    const std::optional<Uuid>& testTarget() const { return testTarget_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Shown in a scroll area too short for all of it: the rows' list gives
    // up its height first, so that the title and the buttons show together.
    void fitRows();
    void refresh();
    void refreshRow(RowWidgets& row, const AgentSetupSheetModel::Row& model);
    void syncConsentPanel();
    void syncTestConfirmation();
    void closeConsentPanel();

    QPointer<AgentSetupCoordinator> coordinator_;
    std::function<void()> onClose_;
    std::function<void(const QUrl&)> openURL_;
    std::optional<Uuid> testTarget_;

    KitText* header_;
    QScrollArea* rowList_;
    std::vector<RowWidgets> rows_;
    SelectableText* issue_;
    NeonSpinner* progress_;
    QPushButton* cancel_;
    QPushButton* discover_;
    QPushButton* connect_;
    QPushButton* skip_;
    QPushButton* close_;

    QPointer<QDialog> consentPanel_;
    QPushButton* consentConnect_ = nullptr;
    QPushButton* consentCancel_ = nullptr;
    std::optional<Uuid> consentID_;
    QPointer<QMessageBox> testConfirmation_;
};

} // namespace scrivlet
