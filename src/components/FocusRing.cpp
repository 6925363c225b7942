#include "components/FocusRing.h"

#include "components/KitText.h"
#include "components/ScrivletTheme.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace scrivlet {

namespace {

// Whether a ring in `host` may go up to the host's parent for room: never
// out of a window, and never from the view of a scroll area onto its frame
// and bars.
bool mayClimbFrom(const QWidget& host)
{
    const QWidget* up = host.parentWidget();
    return up && !host.isWindow() && !qobject_cast<const QAbstractScrollArea*>(up);
}

// Whether `host` is drawn through an effect (a dimmed card), which would dim
// a ring inside it too.
bool drawnThroughEffect(const QWidget& host)
{
    for (const QWidget* at = &host; at && !at->isWindow(); at = at->parentWidget()) {
        if (at->graphicsEffect()) {
            return true;
        }
    }
    return false;
}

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
    } else if (watched == title_ && watched != target_) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
            update();
        }
    } else if (watched == target_ || watched_.contains(watched)) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            follow(true);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow(bool inLayoutPass)
{
    if (followPending_ && inLayoutPass) {
        return;
    }
    if (!target_) {
        return;
    }
    QWidget* host = target_->parentWidget();
    if (host == nullptr || target_->isWindow()) {
        // A ring is never a window of its own.
        hide();
        return;
    }
    // The ring's own frame: the field grown by the outset plus half the
    // line, so the whole stroke lies inside it.
    QRect frame = target_->geometry().adjusted(-kRoom, -kRoom, kRoom, kRoom);
    while ((!host->rect().contains(frame) || drawnThroughEffect(*host)) && mayClimbFrom(*host)) {
        frame.translate(host->pos());
        host = host->parentWidget();
    }
    // A widget given a new parent is hidden, and showing it again lays out
    // every layout above it at once: inside a layout's pass that lays them
    // out anew from sizes the pass has not finished, and the pass then ends
    // on a stale plan. Inside a pass, a ring that must move to another host
    // moves once the pass is over.
    const bool shows = target_->isVisibleTo(host);
    if (inLayoutPass && shows && parentWidget() != host) {
        followPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                followPending_ = false;
                follow();
            },
            Qt::QueuedConnection);
        return;
    }
    if (parentWidget() != host) {
        setParent(host);
    }
    watch(host);
    setGeometry(frame & host->rect());
    setVisible(shows);
    raise();
}

void FocusRing::watch(QWidget* host)
{
    QList<QPointer<QWidget>> chain;
    for (QWidget* at = target_->parentWidget(); at; at = at->parentWidget()) {
        chain.append(at);
        if (at == host) {
            break;
        }
    }
    for (const QPointer<QWidget>& before : std::as_const(watched_)) {
        if (before && !chain.contains(before)) {
            before->removeEventFilter(this);
        }
    }
    for (const QPointer<QWidget>& now : std::as_const(chain)) {
        if (!watched_.contains(now)) {
            now->installEventFilter(this);
        }
    }
    watched_ = std::move(chain);
}

QRectF FocusRing::drawnShape() const
{
    QWidget* host = parentWidget();
    if (!target_ || !host || !host->isAncestorOf(target_)) {
        return {};
    }
    const double half = kLineWidth / 2;
    // What the host shows of the ring's frame, the stroke wholly inside.
    const QRectF inside = QRectF(rect()).adjusted(half, half, -half, -half);
    if (title_) {
        if (!target_->isAncestorOf(title_)) {
            return {};
        }
        const std::vector<QRectF> lines = title_->textRects();
        if (lines.empty()) {
            return {};
        }
        // Under the last line, as long as its text and no longer than what shows of the title.
        const QRectF last = lines.back();
        const QPointF origin = QPointF(title_->mapTo(host, QPoint(0, 0)) - pos());
        const double left = origin.x() + std::max(0.0, last.left());
        const double right = origin.x() + std::min<double>(last.right(), title_->width());
        // Just below the text, inside the room a ring has round its field.
        const double top = origin.y() + std::min<double>(last.bottom(), title_->height()) + 1;
        return QRectF(QPointF(left, top), QPointF(right, top + kLineWidth)).intersected(QRectF(rect()));
    }
    const QRectF field(QPointF(target_->mapTo(host, QPoint(0, 0)) - pos()), QSizeF(target_->size()));
    // A side that the host cuts is drawn just inside the field.
    return field.adjusted(-kOutset, -kOutset, kOutset, kOutset).intersected(inside);
}

void FocusRing::paintEvent(QPaintEvent*)
{
    const QRectF shape = drawnShape();
    if (!focused_ || shape.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = ScrivletTheme::Colors::focusRing.resolve(*this);
    if (title_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(shape, kLineWidth / 2, kLineWidth / 2);
        return;
    }
    painter.setPen(QPen(color, kLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, cornerRadius_, cornerRadius_);
}

FocusRing* rizidezaFocusRing(QWidget* field, double cornerRadius)
{
    return new FocusRing(field, cornerRadius);
}

FocusRing* headingFocusMark(QWidget* heading, KitText& title)
{
    auto* mark = new FocusRing(heading, 0);
    mark->title_ = &title;
    // The title's lines change with the width it is laid out in.
    title.installEventFilter(mark);
    mark->update();
    return mark;
}

QWidget& ringedField(QWidget& keys, const QWidget& root)
{
    QWidget* field = &keys;
    for (QWidget* box = keys.parentWidget(); box && box != &root; box = box->parentWidget()) {
        const QWidget* proxy = box->focusProxy();
        while (proxy && proxy->focusProxy()) {
            proxy = proxy->focusProxy();
        }
        if (proxy == &keys) {
            field = box;
        }
    }
    return *field;
}

} // namespace scrivlet
