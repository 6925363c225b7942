#pragma once

#include "models/settings/HotkeyShortcut.h"
#include "services/history/HistoryViewModel.h"
#include "services/settings/GeneralSectionState.h"
#include "services/settings/SavedPromptsSectionState.h"
#include "services/settings/SettingsWindowState.h"
#include "views/shell/HotkeyRecorderView.h"

#include <QWidget>

#include <memory>

namespace scrivlet {

class HistoryView;
class SettingsView;

// What the Settings window shows: the Settings view over a window state of
// its own, with the sections that act through the application (General,
// Saved Prompts, History) built over its callbacks. The states outlive every
// widget that reads them.
class SettingsContent final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        SettingsWindowState::Inputs window;
        GeneralSectionState::Inputs general;
        SavedPromptsSectionState::Inputs savedPrompts;
        HistoryViewActions history;
        // The shortcut field's key names and key positions.
        HotkeyShortcut::LayoutOperations layout;
        HotkeyRecorderView::KeyCodeOf keyCodeOf;
        Scheduler* scheduler = &Scheduler::live();
    };

    explicit SettingsContent(Inputs inputs, QWidget* parent = nullptr);
    ~SettingsContent() override;

    SettingsWindowState& state() const { return *state_; }
    GeneralSectionState& generalState() const { return *general_; }
    SettingsView& view() const { return *view_; }
    HistoryView& historyView() const { return *historyView_; }

private:
    std::unique_ptr<SettingsWindowState> state_;
    std::unique_ptr<GeneralSectionState> general_;
    std::unique_ptr<SavedPromptsSectionState> savedPrompts_;
    SettingsView* view_;
    HistoryView* historyView_;
};

} // namespace scrivlet
