#include "components/FocusRing.h"

#include "components/ScrivletTheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace scrivlet {

namespace {
namespace SCRIVLET_FILE_LOCAL {

// The ring's own frame: the field grown by the outset plus half the line, so
// the whole stroke lies inside it.
int margin()
{
    return static_cast<int>(std::ceil(FocusRing::kOutset + FocusRing::kLineWidth / 2));
}

}  // namespace SCRIVLET_FILE_LOCAL
using namespace SCRIVLET_FILE_LOCAL;
} // namespace

FocusRing::FocusRing(QWidget* target, double cornerRadius) : target_(target), cornerRadius_(cornerRadius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    // A field that hands its focus to another widget (a box around an editor)
    // gets no focus events of its own.
    if (QWidget* proxy = target->focusProxy()) {
        proxy->installEventFilter(this);
    }
    // Gone with the field, at once: a ring without a parent has no other owner.
    connect(target, &QObject::destroyed, this, [this] { delete this; });
    focused_ = target->hasFocus();
    follow();
}

void FocusRing::setFocused(bool focused)
{
    if (focused_ != focused) {
        focused_ = focused;
        update();
    }
    if (focused_) {
        raise();
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (target_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        setFocused(target_->hasFocus());
    } else if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow()
{
    if (!target_) {
        return;
    }
    QWidget* host = target_->parentWidget();
    if (host == nullptr) {
        // A ring is never a window of its own.
        hide();
        return;
    }
    if (parentWidget() != host) {
        setParent(host);
    }
    const int m = margin();
    setGeometry(target_->geometry().adjusted(-m, -m, m, m));
    setVisible(!target_->isHidden());
    raise();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    if (!focused_ || !target_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double m = margin();
    const QRectF field = QRectF(rect()).adjusted(m, m, -m, -m);
    const QRectF ring = field.adjusted(-kOutset, -kOutset, kOutset, kOutset);
    painter.setPen(QPen(ScrivletTheme::Colors::focusRing.resolve(*this), kLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, cornerRadius_, cornerRadius_);
}

FocusRing* rizidezaFocusRing(QWidget* field, double cornerRadius)
{
    return new FocusRing(field, cornerRadius);
}

} // namespace scrivlet
