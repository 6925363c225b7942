#include "views/workspace/run/RunProviderMenu.h"

#include "components/FocusRing.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/PlainText.h"
#include "components/StyledButton.h"
#include "components/workspace/WorkspaceIndicators.h"
#include "components/workspace/WorkspaceViews.h"
#include "services/providers/ProviderRegistry.h"
#include "services/workspace/run/RunScreenPresentation.h"
#include "services/workspace/WorkspaceState.h"
#include "stores/VerdictStore.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace scrivlet {

namespace {

namespace MenuColors = ScrivletWorkspaceTheme::Colors;
namespace MenuFonts = ScrivletWorkspaceTheme::Fonts;

// A text-only button in one colour and font; the whole text rectangle takes clicks.
class LinkButtonStyle final : public ButtonStyle {
public:
    ButtonLook look(const ButtonState& state, Appearance appearance, const QPalette& palette) const override
    {
        ButtonLook look;
        look.label = state.enabled ? MenuColors::synapse.resolve(appearance) : disabledLabel(palette);
        look.fill = Qt::transparent;
        look.border = Qt::transparent;
        look.opacity = state.pressed ? 0.7 : 1.0;
        return look;
    }
    QMarginsF padding() const override { return {0, 0, 0, 0}; }
    const QFont& font() const override { return MenuFonts::labelSmall(); }
};

void passClicksThrough(QWidget* widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

// ---- picker ----

ProviderPickerButton::ProviderPickerButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("runProviderPicker"));
    setFocusPolicy(Qt::TabFocus);
    // A capsule: the radius is cut to half the ring's height.
    rizidezaFocusRing(this, 999);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setPlainToolTip(*this, QStringLiteral("For this prompt. Editing the prompt clears this choice."));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(7);
    name_ = new KitText(QString(), MenuFonts::labelLarge(), MenuColors::fg1, this);
    chevron_ = new DownChevron(9, MenuColors::fg2, this);
    passClicksThrough(name_);
    passClicksThrough(chevron_);
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
}

void ProviderPickerButton::showProvider(const Provider& provider)
{
    if (shownID_ == provider.id && name_->text() == provider.name) {
        return;
    }
    shownID_ = provider.id;
    auto* row = static_cast<QHBoxLayout*>(layout());
    delete dot_;
    dot_ = new ProviderDot(ScrivletWorkspaceTheme::providerColor(provider.colorHex), true, this);
    passClicksThrough(dot_);
    row->insertWidget(0, dot_, 0, Qt::AlignVCenter);
    name_->setText(provider.name);
    setAccessibleName(QStringLiteral("Run provider: ") + provider.name);
    updateGeometry();
}

const QString& ProviderPickerButton::providerName() const
{
    return name_->text();
}

QSize ProviderPickerButton::sizeHint() const
{
    return layout()->sizeHint();
}

void ProviderPickerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    const double radius = kit::capsuleRadius(shape);
    kit::fillRoundedRect(painter, shape, radius, MenuColors::surface.resolve(*this));
    kit::strokeRoundedRect(painter, shape, radius, MenuColors::fg4.resolve(*this), 1.0);
    if (isDown()) {
        kit::fillRoundedRect(painter, shape, radius, kit::withOpacity(MenuColors::fg1.resolve(*this), 0.06));
    }
}

bool ProviderPickerButton::hitButton(const QPoint& pos) const
{
    QPainterPath capsule;
    const QRectF shape = rect();
    capsule.addRoundedRect(shape, kit::capsuleRadius(shape), kit::capsuleRadius(shape));
    return capsule.contains(QPointF(pos));
}

// ---- rows ----

ProviderMenuRow::ProviderMenuRow(const ProviderStatus& status, bool isActive, const QString& meta,
                                 const QString& keyHint, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), status_(status), isActive_(isActive), meta_(meta), keyHint_(keyHint)
{
    setObjectName(QStringLiteral("providerMenuRow"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(status.provider.name + QStringLiteral(", ") + meta);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(9);
    const bool broken = isBroken();
    auto* dot = new ProviderDot(broken ? MenuColors::error : ScrivletWorkspaceTheme::providerColor(status.provider.colorHex),
                                isActive, this);
    auto* name = new KitText(status.provider.name, MenuFonts::labelLarge(), broken ? MenuColors::fg3 : MenuColors::fg1, this);
    name->setObjectName(QStringLiteral("providerMenuRowName"));
    auto* caption = new KitText(meta, MenuFonts::caption(), MenuColors::fg3, this);
    caption->setObjectName(QStringLiteral("providerMenuRowMeta"));
    auto* hint = new KitText(keyHint, MenuFonts::codeSmall(), MenuColors::fg3, this);
    hint->setObjectName(QStringLiteral("providerMenuRowKey"));
    for (QWidget* part : {static_cast<QWidget*>(dot), static_cast<QWidget*>(name), static_cast<QWidget*>(caption),
                          static_cast<QWidget*>(hint)}) {
        passClicksThrough(part);
    }
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(6);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addWidget(hint, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

void ProviderMenuRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    constexpr double radius = 8;
    if (isActive_) {
        const QColor synapse = MenuColors::synapse.resolve(*this);
        QLinearGradient gradient(shape.topLeft(), shape.topRight());
        gradient.setColorAt(0, kit::withOpacity(synapse, 0.15));
        gradient.setColorAt(1, kit::withOpacity(synapse, 0.08));
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        painter.fillPath(path, gradient);
        kit::strokeRoundedRect(painter, shape, radius, kit::withOpacity(synapse, 0.30), 1.0);
    } else if (isHovered_ || hasFocus()) {
        kit::fillRoundedRect(painter, shape, radius, kit::withOpacity(MenuColors::elevated.resolve(*this), 0.60));
    }
}

void ProviderMenuRow::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ProviderMenuRow::leaveEvent(QEvent* event)
{
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool ProviderMenuRow::hitButton(const QPoint& pos) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    return shape.contains(QPointF(pos));
}

// ---- menu ----

ProviderMenu::ProviderMenu(WorkspaceState& state, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("providerMenu"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(25);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(0);

    auto* heading = new QWidget(this);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(10, 7, 10, 7);
    headingColumn->setSpacing(3);
    headingColumn->addWidget(new KitText(QStringLiteral("For this prompt"), MenuFonts::labelSmall(), MenuColors::fg2, heading));
    headingColumn->addWidget(
        new KitText(QStringLiteral("Editing the prompt clears this choice."), MenuFonts::caption(), MenuColors::fg3, heading));
    column->addWidget(heading);

    const QString effectiveID = state.effectiveRunProvider().id;
    const std::vector<ProviderStatus> installed = state.registry().installedStatuses();
    const QPointer<WorkspaceState> target(&state);
    for (std::size_t index = 0; index < installed.size(); ++index) {
        const ProviderStatus& status = installed[index];
        const bool broken = status.health.kind() == ProviderHealth::Kind::AuthExpired;
        const QString providerID = status.provider.id;
        auto action = [target, providerID, broken] {
            if (!target) {
                return;
            }
            if (broken) {
                target->setProviderMenuOpen(false);
                target->setScreen(WorkspaceScreen::Providers);
                return;
            }
            target->selectProvider(providerID);
        };
        const QString meta = RunScreenPresentation::providerMenuMeta(
            status, effectiveID, state.verdictStore().medianDurationMs(status.provider.id));
        column->addWidget(new ProviderMenuRow(status, status.provider.id == effectiveID, meta,
                                              RunScreenPresentation::providerMenuKeyHint(static_cast<qsizetype>(index)),
                                              std::move(action), this));
    }

    column->addSpacing(5);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("providerMenuDivider"));
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(4, 0, 4, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    auto* manage = new StyledButton(QStringLiteral("Manage providers \u2192"), std::make_unique<LinkButtonStyle>(), this);
    manage->setObjectName(QStringLiteral("providerMenuManage"));
    connect(manage, &QAbstractButton::clicked, this, [target] {
        if (target) {
            target->setProviderMenuOpen(false);
            target->setScreen(WorkspaceScreen::Providers);
        }
    });
    auto* manageRow = new QHBoxLayout();
    manageRow->setContentsMargins(8, 7, 8, 3);
    manageRow->addWidget(manage, 0, Qt::AlignLeft);
    column->addLayout(manageRow);
}

QSize ProviderMenu::sizeHint() const
{
    // Linux key names ("Ctrl+1") and the fonts at hand may need more than
    // the usual width; the rows never crop their names.
    const int width = std::max(kWidth, layout()->totalMinimumSize().width());
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    return QSize(width, height);
}

void ProviderMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double radius = 6;
    kit::fillRoundedRect(painter, rect(), radius, MenuColors::glass.resolve(*this));
    kit::strokeRoundedRect(painter, rect(), radius, QColor(255, 255, 255, 26), 1.0);
    // The divider is a plain widget: its fill is painted here.
    if (const auto* divider = findChild<QWidget*>(QStringLiteral("providerMenuDivider"))) {
        painter.fillRect(QRectF(divider->geometry()), MenuColors::fg4.resolve(*this));
    }
}

} // namespace scrivlet
