#pragma once

#include "foundation/Uuid.h"
#include "services/settings/ProvidersSectionState.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace scrivlet {

class KitText;
class SavedAgentRow;
class SettingsWindowState;

// The Providers section of the Settings window, as a grouped form: agent
// setup with the discovery results, the recovery and the feedback line; the
// saved agents; and the way to the Workspace's providers. It draws the
// section state and hands every action to it; the editor and the connection
// confirmation it asks for are presented by the window.
class ProvidersSection final : public QWidget {
    Q_OBJECT

public:
    explicit ProvidersSection(SettingsWindowState& window, QWidget* parent = nullptr);
    ~ProvidersSection() override;

    ProvidersSectionState& state() const { return *state_; }

    QPushButton* connectButton() const { return connect_; }
    QPushButton* rescanButton() const { return rescan_; }
    QPushButton* cancelButton() const { return cancel_; }
    KitText* rescanNote() const { return rescanNote_; }
    // One entry per discovery result, in the coordinator's order.
    QList<QWidget*> discoveryEntries() const { return entries_; }
    QLabel* issue() const { return issue_; }
    QLabel* recoveryMessage() const { return recoveryMessage_; }
    KitText* recoveryGuidance() const { return recoveryGuidance_; }
    QLabel* feedback() const { return feedback_; }
    KitText* emptyList() const { return emptyList_; }
    // The rows in the order shown.
    QList<SavedAgentRow*> rows() const;
    SavedAgentRow* row(const Uuid& id) const { return rows_.value(id); }
    QPushButton* addTargetButton() const { return addTarget_; }
    QWidget* workspaceGroup() const { return workspaceGroup_; }
    QPushButton* workspaceButton() const { return workspace_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    void refresh();
    void refreshDiscoveries(const QList<ProvidersSectionState::DiscoveryEntry>& discoveries);
    void refreshRows();

    ProvidersSectionState* state_;
    QScrollArea* scroll_;
    QPushButton* connect_;
    QWidget* discoveryArea_;
    QPushButton* rescan_;
    QPushButton* cancel_;
    KitText* rescanNote_;
    QVBoxLayout* entryColumn_;
    QList<QWidget*> entries_;
    QList<ProvidersSectionState::DiscoveryEntry> shownDiscoveries_;
    QLabel* issue_;
    QWidget* recoveryBox_;
    QLabel* recoveryMessage_;
    KitText* recoveryGuidance_;
    QLabel* feedback_;
    KitText* emptyList_;
    QVBoxLayout* rowColumn_;
    QHash<Uuid, SavedAgentRow*> rows_;
    QPushButton* addTarget_;
    QWidget* workspaceGroup_;
    QPushButton* workspace_;
};

} // namespace scrivlet
