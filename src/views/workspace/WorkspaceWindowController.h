#pragma once

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "models/workspace/WorkspaceWindowKeys.h"
#include "views/workspace/WorkspaceScreenViews.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace scrivlet {

class ToastCenter;
class WorkspaceRootView;
class WorkspaceState;

// What the Workspace window is given besides its state.
struct WorkspaceWindowEnvironment {
    // The user defaults that keep the frame, the run's one view of the file
    // (its other readers follow a reset made here); empty: the user's file,
    // opened for the window alone.
    std::function<std::shared_ptr<UserDefaults>()> defaults;
    // The toast centre the window shows; none: no toasts are drawn.
    ToastCenter* toasts = nullptr;
    // Application commands whose keys also work in this window.
    QList<QPointer<QAction>> windowCommands;
};

// Owns the one Workspace window of the process: made on the first show() and
// kept, with its frame kept in the user defaults under "CockpitWindow". While
// it is shown, a key monitor gives the window its shortcuts (Ctrl+Return,
// Ctrl+Shift+Return, Ctrl+1 to Ctrl+4, Escape for a pending revision
// replacement, Ctrl+L to hide), all of them off while a dialog is open on it.
class WorkspaceWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 1240;
    static constexpr int kHeight = 780;
    static constexpr int kMinimumWidth = 1000;
    static constexpr int kMinimumHeight = 640;

    using Environment = WorkspaceWindowEnvironment;

    static QString frameKey() { return QStringLiteral("CockpitWindow"); }
    static QString title() { return QStringLiteral("Scrivlet \u2014 Workspace"); }

    // Makes no window yet.
    WorkspaceWindowController(WorkspaceState& state, std::function<bool()> onOpenSettingsForRecovery,
                              WorkspaceAgentRecovery onAgentRecovery, Environment environment = {});
    ~WorkspaceWindowController() override;

    WorkspaceState& state() const { return state_; }
    // Makes the window on first use, then brings it to the front, active.
    void show();
    // The same, but the keys stay where they are: the window and the sheet
    // open on it come to the front behind the window that has them, which
    // goes on saying why they came.
    void showWithoutKeys();
    QWidget* window() const { return window_.get(); }
    WorkspaceRootView* rootView() const { return rootView_; }
    bool isKeyMonitorInstalled() const { return keyMonitorInstalled_; }

    // The window is closing (not released): its key monitor goes with it.
    void windowWillClose();
    // Keeps the window's frame now.
    void saveFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present(bool takeKeys);
    void makeWindow();
    void installKeyMonitorIfNeeded();
    void removeKeyMonitor();
    WorkspaceKeyContext keyContext() const;
    void perform(const WorkspaceKeyCommand& command);

    WorkspaceState& state_;
    std::function<bool()> onOpenSettingsForRecovery_;
    WorkspaceAgentRecovery onAgentRecovery_;
    Environment environment_;
    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<QWidget> window_;
    WorkspaceRootView* rootView_ = nullptr;
    bool keyMonitorInstalled_ = false;
    // A frame was kept for the window, in the user defaults or by an earlier showing.
    bool frameKept_ = false;
    Log log_{QStringLiteral("WorkspaceWindow")};
};

} // namespace scrivlet
