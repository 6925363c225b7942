#pragma once

#include "services/settings/ProvidersSectionState.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace scrivlet {

class KitText;

// One saved agent in the Providers section: its name with the Default and
// Selected for Improve markers, model, unavailable reason, the Enabled and
// Hidden switches, how it runs, its connection test and the Make Default,
// Edit and Remove actions. It shows the row value it is given and hands
// every action to the section state.
class SavedAgentRow final : public QWidget {
    Q_OBJECT

public:
    SavedAgentRow(ProvidersSectionState& state, const ProvidersSectionState::SavedAgentRow& row,
                  QWidget* parent = nullptr);

    void setRow(const ProvidersSectionState::SavedAgentRow& row);
    const ProvidersSectionState::SavedAgentRow& row() const { return row_; }
    // A hairline above the row, between it and the one before.
    void setShowsDivider(bool shows);

    KitText* name() const { return name_; }
    QWidget* defaultMarker() const { return defaultMarker_; }
    QWidget* selectedMarker() const { return selectedMarker_; }
    KitText* model() const { return model_; }
    KitText* unavailable() const { return unavailable_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QCheckBox* hiddenSwitch() const { return hidden_; }
    KitText* routeNote() const { return routeNote_; }
    QWidget* connectionLine() const { return connectionLine_; }
    KitText* connectionStatus() const { return connectionStatus_; }
    KitText* connectionReason() const { return connectionReason_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* makeDefaultButton() const { return makeDefault_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* removeButton() const { return remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The switches show what the store holds, also after it refused a change.
    void syncSwitches();
    void tintRemove();

    ProvidersSectionState& state_;
    ProvidersSectionState::SavedAgentRow row_;
    bool showsDivider_ = false;
    KitText* name_;
    QWidget* defaultMarker_;
    QWidget* selectedMarker_;
    KitText* model_;
    KitText* unavailable_;
    QWidget* switchLine_;
    QCheckBox* enabled_;
    QCheckBox* hidden_;
    KitText* routeNote_;
    QWidget* connectionLine_;
    KitText* connectionStatus_;
    KitText* connectionReason_;
    QPushButton* test_;
    QWidget* actionLine_;
    QPushButton* makeDefault_;
    QPushButton* edit_;
    QPushButton* remove_;
};

} // namespace scrivlet
