#pragma once

#include "components/DeferredRefresh.h"
#include "services/workspace/defaults/TaskDefaultsScreenModel.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace scrivlet {

class InfoCallout;
class KitText;
class NeonToggle;
class PillBadge;
class ProviderDot;
class TaskDefaultsState;
class WorkspaceState;

// The button that names a task's saved tool and opens its menu.
class DefaultProviderSelect final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DefaultProviderSelect(QWidget* parent = nullptr);

    // Nothing is redrawn when the same is shown again.
    void showChoice(const QString& name, std::optional<std::uint32_t> dotHex);
    const QString& name() const;
    bool showsCatalogueTool() const { return dotHex_.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::uint32_t> dotHex_;
    bool shown_ = false;
    ProviderDot* dot_ = nullptr;
    KitText* name_ = nullptr;
};

// One row of a task's provider menu; it starts without the pointer over it.
class DefaultMenuRow final : public QAbstractButton {
    Q_OBJECT

public:
    DefaultMenuRow(const TaskDefaultMenuEntry& entry, std::function<void()> action, QWidget* parent = nullptr);

    const TaskDefaultMenuEntry& entry() const { return entry_; }
    bool isHovered() const { return isHovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Up and Down move to the row above or below.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TaskDefaultMenuEntry entry_;
    bool isHovered_ = false;
};

// The menu below a task's select: "Ask each time" and every installed tool.
class DefaultProviderMenu final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 200;

    DefaultProviderMenu(TaskDefaultsState& state, const TaskDefaultRow& row, QWidget* parent = nullptr);

    TaskKind task() const { return task_; }
    const std::vector<TaskDefaultMenuEntry>& entries() const { return entries_; }
    QList<DefaultMenuRow*> rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TaskKind task_;
    std::vector<TaskDefaultMenuEntry> entries_;
    QList<DefaultMenuRow*> rows_;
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
    DefaultProviderSelect* select() const { return select_; }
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
    DefaultProviderSelect* select_ = nullptr;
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
    DefaultProviderMenu* menu() const { return menu_; }
    InfoCallout* callout() const { return callout_; }

    QSize minimumSizeHint() const override;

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
    QPointer<DefaultProviderMenu> menu_;
    DeferredRefresh redraw_{*this, [this] { refresh(); }};
    int menuBottom_ = 0;
};

} // namespace scrivlet
