/*
 * Shows one toast as a symbol and a message over a painted capsule. The widget keeps its own copy
 * of the toast: the kind settles symbol and tint at construction, and the text is what sizeFor
 * measures. The toast neither sizes nor places itself, so its owner asks sizeFor for a size and
 * asks again after reword.
 */
#include "views/workspace/WorkspaceToastView.h"

#include "components/KitPainting.h"
#include "components/KitText.h"
#include "components/workspace/ScrivletWorkspaceTheme.h"
#include "views/workspace/WorkspaceSymbols.h"

#include <QGraphicsDropShadowEffect>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace scrivlet {

WorkspaceToastView::WorkspaceToastView(const ToastCenter::Toast& toast, QWidget* parent)
    : QWidget(parent), toast_(toast)
{
    const bool success = toast_.kind == ToastCenter::ToastKind::Success;
    auto* layout = new QHBoxLayout(this);
    // Room for the 1-point border inside the capsule.
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(6);
    // Made without a parent; adding it to the layout makes it a child of this widget. The call to
    // tint() relies on toast_ being set already.
    symbol_ =
        new WorkspaceSymbolView(success ? QStringLiteral("checkmark") : QStringLiteral("info.circle"), 10, tint());
    symbol_->setLineWidth(1.8);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    message_ = new KitText(toast_.message, ScrivletWorkspaceTheme::Fonts::labelSmall(), tint());
    message_->setWordWrap(true);
    layout->addWidget(message_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to what lies under the toast.
    setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    // An alpha of 77 out of 255 is about 30 percent black.
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

void WorkspaceToastView::reword(const QString& message)
{
    // The stored copy must change with the label, or sizeFor would go on measuring the old words.
    toast_.message = message;
    message_->setText(message);
}

AdaptiveColor WorkspaceToastView::tint() const
{
    return toast_.kind == ToastCenter::ToastKind::Success ? WorkspaceColors::signal : WorkspaceColors::synapse;
}

QSize WorkspaceToastView::sizeFor(int maximumWidth) const
{
    const QMargins margins = layout()->contentsMargins();
    const int text = static_cast<int>(std::ceil(QFontMetricsF(message_->font()).horizontalAdvance(toast_.message)));
    // Adds up the row on one line, with one spare pixel against rounding that would wrap the last
    // word. A text of 100 beside the symbol of 10 needs 16 + 10 + 6 + 100 + 1 + 16 = 149; with a
    // maximum of 120 the width is 120 and the message wraps.
    const int oneLine =
        margins.left() + symbol_->sizeHint().width() + layout()->spacing() + text + 1 + margins.right();
    // The outer bound turns a negative maximum into 0.
    const int width = std::max(std::min(oneLine, maximumWidth), 0);
    return {width, layout()->totalHeightForWidth(width)};
}

void WorkspaceToastView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const double radius = kit::capsuleRadius(bounds);
    const QColor tinted = tint().resolve(*this);
    // A translucent surface stands for the platform's thin material, with the
    // tint washed over it.
    kit::fillRoundedRect(painter, bounds, radius, kit::withOpacity(WorkspaceColors::elevated.resolve(*this), 0.92));
    kit::fillRoundedRect(painter, bounds, radius, kit::withOpacity(tinted, 0.10));
    // The border is drawn last, so that neither fill covers it.
    kit::strokeRoundedRect(painter, bounds, radius, kit::withOpacity(tinted, 0.40), 1);
}

} // namespace scrivlet
