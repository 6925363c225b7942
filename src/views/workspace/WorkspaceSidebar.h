#pragma once

#include "components/ScreenRedraw.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

namespace scrivlet {

class KitText;
class WorkspaceState;

// One screen's row of the sidebar: its symbol and label, the Split Tests
// count, and the selection mark of the screen shown.
class WorkspaceSidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    WorkspaceSidebarRow(WorkspaceState& state, WorkspaceScreen screen, QWidget* parent = nullptr);

    WorkspaceScreen screen() const { return screen_; }
    bool isSelectedScreen() const;
    // The Split Tests row's count; none on the other rows and while it is 0.
    std::optional<qsizetype> badgeCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Repaints the row when what it shows of the state changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        bool selected = false;
        std::optional<qsizetype> badge;
        bool operator==(const Look&) const = default;
    };
    Look look() const;

    WorkspaceState& state_;
    WorkspaceScreen screen_;
    Look shown_;
};

// The card at the foot of the sidebar that names the agent the next Run uses.
class WorkspaceNextRunCard final : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceNextRunCard(WorkspaceState& state, QWidget* parent = nullptr);

    KitText* providerName() const { return name_; }
    KitText* hint() const { return hint_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkspaceState& state_;
    KitText* name_;
    KitText* hint_;
};

// The Workspace window's left column: the eight screens in four titled
// sections, and the next-run card. A row's click shows its screen.
class WorkspaceSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 200;
    // Left and right of the rows and the card: where the window is shorter
    // than the sidebar, its scroll bar stands in the trailing one.
    static constexpr int kPadding = 8;

    explicit WorkspaceSidebar(WorkspaceState& state, QWidget* parent = nullptr);

    const QList<WorkspaceSidebarRow*>& rows() const { return rows_; }
    WorkspaceSidebarRow* row(WorkspaceScreen screen) const;
    const QList<KitText*>& sectionTitles() const { return sectionTitles_; }
    WorkspaceNextRunCard* nextRunCard() const { return card_; }
    ScreenRedraw& redraw() { return redraw_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What a change redraws.
    enum Part : unsigned {
        Rows = 1U << 0,
        Card = 1U << 1,
        Everything = Rows | Card,
    };

    void refresh(unsigned parts);

    WorkspaceState& state_;
    ScreenRedraw redraw_{*this, [this](unsigned parts) { refresh(parts); }};
    QList<WorkspaceSidebarRow*> rows_;
    QList<KitText*> sectionTitles_;
    WorkspaceNextRunCard* card_;
};

} // namespace scrivlet
