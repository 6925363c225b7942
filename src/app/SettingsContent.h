#pragma once

#include "services/history/HistoryViewModel.h"
#include "services/settings/SettingsWindowState.h"

#include <QWidget>

#include <memory>

namespace scrivlet {

class HistoryView;
class SettingsView;

// What the Settings window shows: the Settings view over a window state of
// its own, with the History section built over the application's callbacks.
// The state outlives every widget that reads it.
class SettingsContent final : public QWidget {
    Q_OBJECT

public:
    SettingsContent(SettingsWindowState::Inputs inputs, Scheduler& scheduler, HistoryViewActions historyActions,
                    QWidget* parent = nullptr);
    ~SettingsContent() override;

    SettingsWindowState& state() const { return *state_; }
    SettingsView& view() const { return *view_; }
    HistoryView& historyView() const { return *historyView_; }

private:
    std::unique_ptr<SettingsWindowState> state_;
    SettingsView* view_;
    HistoryView* historyView_;
};

} // namespace scrivlet
