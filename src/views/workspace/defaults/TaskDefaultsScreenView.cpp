/*
 * Draws a screen of one card per task kind, where the user picks a default provider and switches
 * auto-apply, plus the dropdown that hangs over the cards. Data flows one way: refresh() asks
 * taskDefaultRows() for a fresh snapshot, hands each row its part through present(), then opens,
 * keeps or closes the menu to match the row marked open. Clicks and toggles are passed on with the
 * task and the shared TaskDefaultsState, whose change signal schedules the next redraw. The menu
 * is a child of the screen and sits outside its layouts, so placeMenu() must run again whenever
 * the owning row or its select moves.
 */
#include "views/workspace/defaults/TaskDefaultsScreenView.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/UserToggle.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "models/workspace/WorkspaceLabels.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/defaults/TaskDefaultsState.h"
#include "services/workspace/run/RunState.h"
#include "stores/VerdictStore.h"

#include <QBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <vector>

namespace scrivlet {

namespace {

namespace DefaultsColors = ScrivletWorkspaceTheme::Colors;
namespace DefaultsFonts = ScrivletWorkspaceTheme::Fonts;

constexpr int kDefaultsContentWidth = 680;
// The menu hangs this far below the top of its select.
constexpr int kDefaultMenuDrop = 34;

QFont mediumSystemFont(double points)
{
    QFont font = Font::system(points);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

namespace {

// A task's menu entries as the picker draws them.
std::vector<ProviderPickerEntry> defaultMenuEntries(const TaskDefaultRow& row)
{
    // Used both to fill a new menu and, in refresh(), to compare with the entries on show. Both
    // sides must go through this same conversion, or equal menus would look different and be
    // rebuilt on each redraw.
    std::vector<ProviderPickerEntry> entries;
    for (const TaskDefaultMenuEntry& entry : row.menu) {
        ProviderPickerEntry shown;
        shown.providerID = entry.providerID;
        shown.name = entry.name;
        shown.dotHex = entry.dotHex;
        shown.isSelected = entry.isSelected;
        entries.push_back(std::move(shown));
    }
    return entries;
}

} // namespace

// ---- menu ----

DefaultProviderMenu::DefaultProviderMenu(TaskDefaultsState& state, const TaskDefaultRow& row, QWidget* parent)
    : ProviderPickerMenu(ProviderPickerStyle::Select, defaultMenuEntries(row), parent), task_(row.task)
{
    setObjectName(QStringLiteral("taskDefaultMenu"));
    // The handler lives as long as the menu, which may outlast the state object, so the state is
    // held through a QPointer and tested before use. The task is copied because the row reference
    // is only good during construction.
    const QPointer<TaskDefaultsState> target(&state);
    const TaskKind task = row.task;
    // Choosing the row already selected saves it again all the same.
    connect(this, &ProviderPickerMenu::chosen, this, [target, task](const ProviderPickerEntry& entry) {
        if (target) {
            target->setDefault(task, entry.providerID);
        }
    });
}

// ---- row ----

TaskDefaultRowView::TaskDefaultRowView(TaskDefaultsState& state, TaskKind task, QWidget* parent)
    : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("taskDefaultRow"));
    // Set before the first present(), because the click handlers and the screen's row() lookup
    // identify this view by row_.task.
    row_.task = task;
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(12);

    auto* labels = new QVBoxLayout;
    labels->setSpacing(3);
    titleLine_ = new QHBoxLayout;
    titleLine_->setSpacing(8);
    title_ = new KitText(QString(), mediumSystemFont(14), DefaultsColors::fg1, this);
    titleLine_->addWidget(title_, 0, Qt::AlignVCenter);
    titleLine_->addStretch(1);
    labels->addLayout(titleLine_);
    caption_ = new KitText(QString(), DefaultsFonts::caption(), DefaultsColors::fg3, this);
    caption_->setObjectName(QStringLiteral("taskDefaultCaption"));
    labels->addWidget(caption_);
    warning_ = new KitText(QString(), DefaultsFonts::caption(), DefaultsColors::warning, this);
    warning_->setObjectName(QStringLiteral("taskDefaultWarning"));
    warning_->setWordWrap(true);
    // Hidden until present() finds a warning, so a row without one takes no extra height.
    warning_->hide();
    labels->addWidget(warning_);
    line->addLayout(labels, 1);

    select_ = new ProviderPickerButton(ProviderPickerStyle::Select,
                                       TaskDefaultsScreenText::providerSelectPrefix(displayName(task)), this);
    select_->setObjectName(QStringLiteral("taskDefaultSelect"));
    // The task is read from row_ at the moment of the click, so the handler follows whatever
    // present() stored last.
    connect(select_, &QAbstractButton::clicked, this, [this] {
        TaskDefaultsScreenActions::toggleMenu(state_, row_.task);
    });
    switch_ = new NeonToggle(false, DefaultsColors::accentFill, this);
    switch_->setObjectName(QStringLiteral("taskDefaultAutoApply"));
    setPlainToolTip(*switch_, TaskDefaultsScreenText::autoApplyTooltip());
    onUserToggle(*switch_, [this](bool on) { TaskDefaultsScreenActions::writeAutoApply(state_, row_.task, on); });
    line->addWidget(select_, 0, Qt::AlignVCenter);
    line->addWidget(switch_, 0, Qt::AlignVCenter);
}

void TaskDefaultRowView::present(const TaskDefaultRow& row)
{
    // Stored first and kept whole: paintEvent() later reads the suggestion from it to choose the
    // border.
    row_ = row;
    title_->setText(row.title);
    caption_->setText(row.caption);
    // The badge is kept only if there is a suggestion and its text is unchanged. Going from "A" to
    // "B" deletes and rebuilds it, going from "A" to none just deletes it, and with neither a
    // badge nor a suggestion the delete acts on null, which does nothing.
    if (!row.suggestionBadge || !badge_ || badge_->text() != *row.suggestionBadge) {
        delete badge_;
        badge_ = nullptr;
        if (row.suggestionBadge) {
            badge_ = new PillBadge(*row.suggestionBadge, DefaultsColors::cortex, this);
            badge_->setObjectName(QStringLiteral("taskDefaultSuggestion"));
            // Index 1 falls between the title at 0 and the stretch, which keeps the badge next to
            // the title instead of at the far end.
            titleLine_->insertWidget(1, badge_, 0, Qt::AlignVCenter);
        }
    }
    warning_->setVisible(row.unavailableWarning.has_value());
    warning_->setText(row.unavailableWarning.value_or(QString()));
    select_->showChoice(row.selectName, row.selectDotHex);
    // Six switches alike: each is named for its task.
    switch_->setAccessibleName(TaskDefaultsScreenText::autoApplyName(row.title));
    showChecked(*switch_, row.autoApply);
    // The border colour depends on the suggestion, which no child widget repaints for this row.
    update();
}

void TaskDefaultRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    constexpr double radius = 8;
    kit::fillRoundedRect(painter, shape, radius, DefaultsColors::depth.resolve(*this));
    // A row with a suggestion gets a border in the badge's colour at 30% opacity, the others the
    // plain one.
    const QColor border = row_.suggestionBadge ? kit::withOpacity(DefaultsColors::cortex.resolve(*this), 0.30)
                                               : DefaultsColors::fg4.resolve(*this);
    kit::strokeRoundedRect(painter, shape, radius, border, 1.0);
}

// ---- screen ----

TaskDefaultsScreenView::TaskDefaultsScreenView(TaskDefaultsState& defaults, WorkspaceState& state, QWidget* parent)
    : QWidget(parent), defaults_(defaults), state_(state),
      menu_([this] { defaults_.setOpenDefaultMenu(std::nullopt); })
{
    setObjectName(QStringLiteral("taskDefaultsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 28);
    column->setSpacing(0);

    auto* header = new WorkspaceScreenHeader(TaskDefaultsScreenText::title(), TaskDefaultsScreenText::subtitle());
    // At 960 x 540 the subtitle is a few pixels wider than the screen: it
    // wraps whole rather than lose its last letters.
    header->setTextWraps();
    auto* headerBand = new QWidget;
    auto* headerLayout = new QHBoxLayout(headerBand);
    headerLayout->setContentsMargins(24, 20, 24, 8);
    headerLayout->addWidget(header, 1, Qt::AlignLeft);
    column->addWidget(headerBand);

    rowStack_ = new QWidget;
    rowStack_->setObjectName(QStringLiteral("taskDefaultRows"));
    auto* rowsLayout = new QVBoxLayout(rowStack_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(4);
    // Rows are created in kAllTaskKinds order, and refresh() pairs them by index with the result
    // of taskDefaultRows(), so the two must agree in order and count.
    for (const TaskKind task : kAllTaskKinds) {
        auto* view = new TaskDefaultRowView(defaults_, task, rowStack_);
        // Both widgets are watched because either can move alone: the row when one above it
        // changes height, the select when its own width changes inside the row.
        view->installEventFilter(this);
        view->select()->installEventFilter(this);
        rows_.append(view);
        rowsLayout->addWidget(view);
    }
    column->addWidget(workspaceScreenBand(rowStack_, 12, kDefaultsContentWidth));

    callout_ = new InfoCallout(TaskDefaultsScreenText::callout());
    column->addWidget(workspaceScreenBand(callout_, 14, kDefaultsContentWidth));
    column->addStretch(1);

    // Every field of the screen's own state is shown.
    redraw_.follow(defaults_, &TaskDefaultsState::changed,
                   [](TaskDefaultsState::Field) { return ScreenRedraw::kWhole; });
    // A task without a default names the active agent.
    redraw_.follow(state_.run(), &RunState::changed, [](RunState::Field field) {
        return field == RunState::Field::ActiveProviderID ? ScreenRedraw::kWhole : 0U;
    });
    ProviderRegistry& registry = state_.registry();
    // The braced list needs all three signals to have the same pointer type; one with other
    // parameters would need its own connect.
    for (auto signal : {&ProviderRegistry::statusesChanged, &ProviderRegistry::isScanningChanged,
                        &ProviderRegistry::lastCheckedAtChanged}) {
        connect(&registry, signal, this, [this] { redraw_.schedule(ScreenRedraw::kWhole); });
    }
    connect(&state_.verdictStore(), &VerdictStore::verdictsChanged, this,
            [this] { redraw_.schedule(ScreenRedraw::kWhole); });
    // Comes last, since the first drawing needs the rows to exist already.
    redraw_.refreshNow(ScreenRedraw::kWhole);
}

DefaultProviderMenu* TaskDefaultsScreenView::menu() const
{
    // Null when no menu is open, which callers use as the test for that.
    return qobject_cast<DefaultProviderMenu*>(menu_.menu());
}

TaskDefaultRowView* TaskDefaultsScreenView::row(TaskKind task) const
{
    // Callers use the result without a null check, so ask only for tasks that have a row.
    for (TaskDefaultRowView* view : rows_) {
        if (view->row().task == task) {
            return view;
        }
    }
    return nullptr;
}

void TaskDefaultsScreenView::refresh()
{
    const std::vector<TaskDefaultRow> rows = taskDefaultRows(state_);
    // Points into the local vector, which must stay unchanged until the end of this function. If
    // several rows were marked open, the last would win.
    const TaskDefaultRow* open = nullptr;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        rows_[static_cast<qsizetype>(index)]->present(rows[index]);
        if (rows[index].menuOpen) {
            open = &rows[index];
        }
    }
    // A menu whose rows did not change stays, with its hover.
    const DefaultProviderMenu* shown = menu();
    // Three outcomes: same task and equal entries keeps the menu, an open row with another task or
    // changed entries gets a new one, and no open row closes it.
    const bool keep = shown && open && shown->task() == open->task && shown->entries() == defaultMenuEntries(*open);
    if (!keep && open) {
        auto* next = new DefaultProviderMenu(defaults_, *open, this);
        menu_.show(*next, *row(open->task)->select());
        // Sized before placeMenu() runs, which needs the width to align the right edges.
        next->resize(DefaultProviderMenu::kWidth, next->sizeHint().height());
    } else if (!open) {
        menu_.close();
    }
    // The open row's menu covers the rows below it and the callout.
    placeMenu();
}

void TaskDefaultsScreenView::placeMenu()
{
    // Zero stands for no menu, so closing one also gives back the height it had claimed.
    int bottom = 0;
    if (DefaultProviderMenu* shown = menu()) {
        const TaskDefaultRowView* owner = row(shown->task());
        const ProviderPickerButton* select = owner->select();
        // Right edges aligned, hanging below the select.
        const QPoint topRight = select->mapTo(this, QPoint(select->width(), 0));
        // With the select's top right corner at (600, 66) and a menu 240 wide, the menu goes to
        // (360, 100).
        shown->move(topRight.x() - shown->width(), topRight.y() + kDefaultMenuDrop);
        shown->raise();
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the 1; the 8 is a gap below. A menu at 100 with height 200 has its bottom at 299
        // and yields 308.
        bottom = shown->geometry().bottom() + 1 + 8;
    }
    // Asking for a new layout only on a change ends the cycle in which a layout resizes the screen
    // and the resize calls back here.
    if (bottom != menuBottom_) {
        // The screen grows to hold a menu that hangs below its end.
        menuBottom_ = bottom;
        updateGeometry();
    }
}

QSize TaskDefaultsScreenView::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    // The layout does not count the floating menu, so the larger value wins: 500 from the layout
    // and 560 from the menu give 560.
    size.setHeight(std::max(size.height(), menuBottom_));
    return size;
}

void TaskDefaultsScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMenu();
}

bool TaskDefaultsScreenView::eventFilter(QObject* watched, QEvent* event)
{
    const DefaultProviderMenu* shown = menu();
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && shown) {
        const TaskDefaultRowView* owner = row(shown->task());
        // Other rows send these events too, but only the open menu's own row and select decide its
        // position.
        if (watched == owner || watched == owner->select()) {
            placeMenu();
        }
    }
    // The event is only observed and still goes on to the watched widget.
    return QWidget::eventFilter(watched, event);
}

} // namespace scrivlet
