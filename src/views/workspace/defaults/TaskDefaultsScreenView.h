#pragma once

#include "components/ScreenRedraw.h"
#include "components/workspace/ProviderPicker.h"
#include "services/workspace/defaults/TaskDefaultsScreenModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>


class QHBoxLayout;
class QVBoxLayout;

namespace scrivlet {

class InfoCallout;
class KitText;
class NeonToggle;
class PillBadge;
class TaskDefaultsState;
class WorkspaceState;

// The menu below a task's select: "Ask each time" and every installed tool.
class DefaultProviderMenu final : public ProviderPickerMenu {
    Q_OBJECT

public:
    static constexpr int kWidth = kSelectWidth;

    DefaultProviderMenu(TaskDefaultsState& state, const TaskDefaultRow& row, QWidget* parent = nullptr);

    TaskKind task() const { return task_; }

private:
    TaskKind task_;
};

// One task's row: its name and caption, the suggestion badge, the warning
// about a saved tool that cannot be used, the select and the auto-apply switch.
class TaskDefaultRowView final : public QWidget {
    Q_OBJECT

public:
    TaskDefaultRowView(TaskDefaultsState& state, TaskKind task, QWidget* parent = nullptr);

    void present(const TaskDefaultRow& row);
    const TaskDefaultRow& row() const { return row_; }
    PillBadge* suggestionBadge() const { return badge_; }
    KitText* warning() const { return warning_; }
    ProviderPickerButton* select() const { return select_; }
    NeonToggle* autoApplySwitch() const { return switch_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TaskDefaultsState& state_;
    TaskDefaultRow row_;
    QHBoxLayout* titleLine_ = nullptr;
    PillBadge* badge_ = nullptr;
    KitText* title_ = nullptr;
    KitText* caption_ = nullptr;
    KitText* warning_ = nullptr;
    ProviderPickerButton* select_ = nullptr;
    NeonToggle* switch_ = nullptr;
};

// The Workspace's Task Defaults screen: a default tool and an auto-apply
// switch per task kind. Which menu is open lives in the Workspace state, so a
// menu left open is open again when the screen is shown again; every change
// goes through the state, which saves it and confirms it with a toast.
class TaskDefaultsScreenView final : public QWidget {
    Q_OBJECT

public:
    // The Workspace gives the rows' agents and the active fallback.
    TaskDefaultsScreenView(TaskDefaultsState& defaults, WorkspaceState& state, QWidget* parent = nullptr);

    QList<TaskDefaultRowView*> rows() const { return rows_; }
    TaskDefaultRowView* row(TaskKind task) const;
    // The open menu, or none.
    DefaultProviderMenu* menu() const;
    InfoCallout* callout() const { return callout_; }

    QSize minimumSizeHint() const override;
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placeMenu();

    TaskDefaultsState& defaults_;
    WorkspaceState& state_;
    QList<TaskDefaultRowView*> rows_;
    QWidget* rowStack_ = nullptr;
    InfoCallout* callout_ = nullptr;
    ProviderMenuSlot menu_;
    ScreenRedraw redraw_{*this, [this](unsigned) { refresh(); }};
    int menuBottom_ = 0;
};

} // namespace scrivlet
