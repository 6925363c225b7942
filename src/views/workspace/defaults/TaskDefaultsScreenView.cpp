#include "views/workspace/defaults/TaskDefaultsScreenView.h"

#include "components/FocusRing.h"
#include "components/TabOrder.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/WorkspaceState.h"
#include "stores/VerdictStore.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace scrivlet {

namespace {

namespace DefaultsColors = ScrivletWorkspaceTheme::Colors;
namespace DefaultsFonts = ScrivletWorkspaceTheme::Fonts;
using DefaultsField = WorkspaceState::Field;

constexpr int kDefaultsContentWidth = 680;
// The menu hangs this far below the top of its select.
constexpr int kDefaultMenuDrop = 34;

QFont mediumSystemFont(double points)
{
    QFont font = Font::system(points);
    font.setWeight(QFont::Medium);
    return font;
}

AdaptiveColor defaultsDotColor(std::optional<std::uint32_t> hex)
{
    return hex ? ScrivletWorkspaceTheme::providerColor(*hex) : DefaultsColors::fg3;
}

void passDefaultsClicksThrough(QWidget* widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

// ---- select ----

DefaultProviderSelect::DefaultProviderSelect(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("taskDefaultSelect"));
    setFocusPolicy(Qt::TabFocus);
    rizidezaFocusRing(this, 8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(7);
    name_ = new KitText(QString(), DefaultsFonts::labelMedium(), DefaultsColors::fg2, this);
    auto* chevron = new DownChevron(QFontMetrics(Font::lpEyebrow()).capHeight() + 2, DefaultsColors::fg2, this);
    passDefaultsClicksThrough(name_);
    passDefaultsClicksThrough(chevron);
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void DefaultProviderSelect::showChoice(const QString& name, std::optional<std::uint32_t> dotHex)
{
    if (shown_ && name == name_->text() && dotHex == dotHex_) {
        return;
    }
    shown_ = true;
    dotHex_ = dotHex;
    delete dot_;
    dot_ = new ProviderDot(defaultsDotColor(dotHex), false, this);
    passDefaultsClicksThrough(dot_);
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, dot_, 0, Qt::AlignVCenter);
    name_->setText(name);
    name_->setColor(dotHex ? DefaultsColors::fg1 : DefaultsColors::fg2);
    setAccessibleName(QStringLiteral("Default provider: ") + name);
    updateGeometry();
}

const QString& DefaultProviderSelect::name() const
{
    return name_->text();
}

QSize DefaultProviderSelect::sizeHint() const
{
    return layout()->sizeHint();
}

void DefaultProviderSelect::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    constexpr double radius = 8;
    kit::fillRoundedRect(painter, shape, radius, DefaultsColors::surface.resolve(*this));
    kit::strokeRoundedRect(painter, shape, radius, DefaultsColors::fg4.resolve(*this), 1.0);
    if (isDown()) {
        kit::fillRoundedRect(painter, shape, radius, kit::withOpacity(DefaultsColors::fg1.resolve(*this), 0.06));
    }
}

// ---- menu ----

DefaultMenuRow::DefaultMenuRow(const TaskDefaultMenuEntry& entry, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), entry_(entry)
{
    setObjectName(QStringLiteral("taskDefaultMenuRow"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(entry.name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(9);
    auto* dot = new ProviderDot(defaultsDotColor(entry.dotHex), false, this);
    auto* name = new KitText(entry.name, mediumSystemFont(13), DefaultsColors::fg1, this);
    name->setElideMode(Qt::ElideRight);
    passDefaultsClicksThrough(dot);
    passDefaultsClicksThrough(name);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(name, 1, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void DefaultMenuRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    constexpr double radius = 6;
    const QColor synapse = DefaultsColors::synapse.resolve(*this);
    if (entry_.isSelected) {
        QLinearGradient gradient(shape.topLeft(), shape.topRight());
        gradient.setColorAt(0, kit::withOpacity(synapse, 0.15));
        gradient.setColorAt(1, kit::withOpacity(synapse, 0.08));
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        painter.fillPath(path, gradient);
        kit::strokeRoundedRect(painter, shape, radius, kit::withOpacity(synapse, 0.30), 1.0);
    } else if (isHovered_) {
        kit::fillRoundedRect(painter, shape, radius, DefaultsColors::elevated.resolve(*this));
    }
    if (hasFocus()) {
        kit::strokeRoundedRect(painter, shape, radius, synapse, 1.5);
    }
}

void DefaultMenuRow::keyPressEvent(QKeyEvent* event)
{
    const auto* menu = qobject_cast<const DefaultProviderMenu*>(parentWidget());
    if (menu && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        const QList<DefaultMenuRow*> rows = menu->rows();
        const qsizetype next = rows.indexOf(this) + (event->key() == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < rows.size()) {
            rows[next]->setFocus(Qt::TabFocusReason);
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DefaultMenuRow::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DefaultMenuRow::leaveEvent(QEvent* event)
{
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

DefaultProviderMenu::DefaultProviderMenu(WorkspaceState& state, const TaskDefaultRow& row, QWidget* parent)
    : QWidget(parent), task_(row.task), entries_(row.menu)
{
    setObjectName(QStringLiteral("taskDefaultMenu"));
    setFixedWidth(kWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    const QPointer<WorkspaceState> target(&state);
    const TaskKind task = row.task;
    for (const TaskDefaultMenuEntry& entry : entries_) {
        // Choosing the row already selected saves it again all the same.
        auto* menuRow = new DefaultMenuRow(entry, [target, task, providerID = entry.providerID] {
            if (target) {
                target->setDefault(task, providerID);
            }
        }, this);
        rows_.append(menuRow);
        column->addWidget(menuRow);
    }
}

void DefaultProviderMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double radius = 8;
    kit::fillRoundedRect(painter, rect(), radius, DefaultsColors::glass.resolve(*this));
    kit::strokeRoundedRect(painter, rect(), radius, DefaultsColors::glassBorder.resolve(*this), 1.0);
}

// ---- row ----

TaskDefaultRowView::TaskDefaultRowView(WorkspaceState& state, TaskKind task, QWidget* parent)
    : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("taskDefaultRow"));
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
    warning_->hide();
    labels->addWidget(warning_);
    line->addLayout(labels, 1);

    select_ = new DefaultProviderSelect(this);
    connect(select_, &QAbstractButton::clicked, this, [this] {
        TaskDefaultsScreenActions::toggleMenu(state_, row_.task);
    });
    switch_ = new NeonToggle(false, DefaultsColors::accentFill, this);
    switch_->setObjectName(QStringLiteral("taskDefaultAutoApply"));
    setPlainToolTip(*switch_, TaskDefaultsScreenText::autoApplyTooltip());
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        TaskDefaultsScreenActions::writeAutoApply(state_, row_.task, on);
    });
    line->addWidget(select_, 0, Qt::AlignVCenter);
    line->addWidget(switch_, 0, Qt::AlignVCenter);
}

void TaskDefaultRowView::present(const TaskDefaultRow& row)
{
    row_ = row;
    title_->setText(row.title);
    caption_->setText(row.caption);
    if (!row.suggestionBadge || !badge_ || badge_->text() != *row.suggestionBadge) {
        delete badge_;
        badge_ = nullptr;
        if (row.suggestionBadge) {
            badge_ = new PillBadge(*row.suggestionBadge, DefaultsColors::cortex, this);
            badge_->setObjectName(QStringLiteral("taskDefaultSuggestion"));
            titleLine_->insertWidget(1, badge_, 0, Qt::AlignVCenter);
        }
    }
    warning_->setVisible(row.unavailableWarning.has_value());
    warning_->setText(row.unavailableWarning.value_or(QString()));
    select_->showChoice(row.selectName, row.selectDotHex);
    // The binding writes back only a value that differs from the stored one,
    // so showing the stored flag calls nothing.
    switch_->setOn(row.autoApply);
    update();
}

void TaskDefaultRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    constexpr double radius = 8;
    kit::fillRoundedRect(painter, shape, radius, DefaultsColors::depth.resolve(*this));
    const QColor border = row_.suggestionBadge ? kit::withOpacity(DefaultsColors::cortex.resolve(*this), 0.30)
                                               : DefaultsColors::fg4.resolve(*this);
    kit::strokeRoundedRect(painter, shape, radius, border, 1.0);
}

// ---- screen ----

TaskDefaultsScreenView::TaskDefaultsScreenView(WorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("taskDefaultsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 28);
    column->setSpacing(0);

    auto* header = new WorkspaceScreenHeader(TaskDefaultsScreenText::title(), TaskDefaultsScreenText::subtitle());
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
    for (const TaskKind task : kAllTaskKinds) {
        auto* view = new TaskDefaultRowView(state_, task, rowStack_);
        view->installEventFilter(this);
        view->select()->installEventFilter(this);
        rows_.append(view);
        rowsLayout->addWidget(view);
    }
    column->addWidget(workspaceScreenBand(rowStack_, 12, kDefaultsContentWidth));

    callout_ = new InfoCallout(TaskDefaultsScreenText::callout());
    column->addWidget(workspaceScreenBand(callout_, 14, kDefaultsContentWidth));
    column->addStretch(1);

    connect(&state_, &WorkspaceState::changed, this, [this](DefaultsField field) {
        switch (field) {
        case DefaultsField::TaskDefaults:
        case DefaultsField::TaskAutoApply:
        case DefaultsField::OpenDefaultMenu:
        case DefaultsField::DismissedSuggestionKey:
        case DefaultsField::ActiveProviderID: redraw_.schedule(); break;
        default: break;
        }
    });
    ProviderRegistry& registry = state_.registry();
    for (auto signal : {&ProviderRegistry::statusesChanged, &ProviderRegistry::isScanningChanged,
                        &ProviderRegistry::lastCheckedAtChanged}) {
        connect(&registry, signal, this, [this] { redraw_.schedule(); });
    }
    connect(&state_.verdictStore(), &VerdictStore::verdictsChanged, this, [this] { redraw_.schedule(); });
    refresh();
}

TaskDefaultRowView* TaskDefaultsScreenView::row(TaskKind task) const
{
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
    const TaskDefaultRow* open = nullptr;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        rows_[static_cast<qsizetype>(index)]->present(rows[index]);
        if (rows[index].menuOpen) {
            open = &rows[index];
        }
    }
    // A menu whose rows did not change stays, with its hover.
    const bool keep = menu_ && open && menu_->task() == open->task && menu_->entries() == open->menu;
    if (!keep) {
        if (menu_) {
            // The menu may hold the row whose click is still being handled.
            menu_->hide();
            menu_->deleteLater();
            menu_ = nullptr;
        }
        if (open) {
            menu_ = new DefaultProviderMenu(state_, *open, this);
            menu_->show();
            menu_->resize(DefaultProviderMenu::kWidth, menu_->sizeHint().height());
            // Tab goes from the select into its menu, and on from the menu's last row.
            setTabAnchor(*menu_, *row(open->task)->select());
        }
    }
    // The open row's menu covers the rows below it and the callout.
    placeMenu();
}

void TaskDefaultsScreenView::placeMenu()
{
    int bottom = 0;
    if (menu_) {
        const TaskDefaultRowView* owner = row(menu_->task());
        const DefaultProviderSelect* select = owner->select();
        // Right edges aligned, hanging below the select.
        const QPoint topRight = select->mapTo(this, QPoint(select->width(), 0));
        menu_->move(topRight.x() - menu_->width(), topRight.y() + kDefaultMenuDrop);
        menu_->raise();
        bottom = menu_->geometry().bottom() + 1 + 8;
    }
    if (bottom != menuBottom_) {
        // The screen grows to hold a menu that hangs below its end.
        menuBottom_ = bottom;
        updateGeometry();
    }
}

QSize TaskDefaultsScreenView::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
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
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && menu_) {
        const TaskDefaultRowView* owner = row(menu_->task());
        if (watched == owner || watched == owner->select()) {
            placeMenu();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace scrivlet
