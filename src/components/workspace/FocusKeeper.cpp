#include "components/workspace/FocusKeeper.h"

#include "components/StyledButton.h"
#include "components/workspace/WorkspaceViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace scrivlet {

namespace {

QEvent::Type settleEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// What a control is, to know it again once it is built anew: its kind and
// its name (object name, accessible name or title).
QString roleOf(const QWidget& widget)
{
    QString name = widget.objectName();
    if (name.isEmpty()) {
        name = widget.accessibleName();
    }
    if (name.isEmpty()) {
        if (const auto* styled = qobject_cast<const StyledButton*>(&widget)) {
            name = styled->title();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
            name = button->text();
        }
    }
    return name.isEmpty() ? QString() : QString::fromLatin1(widget.metaObject()->className()) + u'/' + name;
}

// Reading order: a row higher up first, then from left to right.
bool readsBefore(const QRect& a, const QRect& b)
{
    if (a.bottom() < b.top()) {
        return true;
    }
    if (b.bottom() < a.top()) {
        return false;
    }
    return a.left() < b.left();
}

bool takesTyping(const QWidget& widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return !text->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(&widget)) {
        return !text->isReadOnly();
    }
    return false;
}

} // namespace

FocusKeeper::FocusKeeper(QWidget& area, std::function<QWidget*()> fallback)
    : QObject(&area), area_(area), fallback_(std::move(fallback))
{
    connect(qApp, &QApplication::focusChanged, this, &FocusKeeper::focusChanged);
}

void FocusKeeper::focusChanged(QWidget* old, QWidget* now)
{
    if (settling_ || !area_.isVisible()) {
        return;
    }
    QWidget* window = area_.window();
    if (old && old == held_ && !canTakeKeys(*old) && (!now || now->window() == window)) {
        // Qt passed the keys on from a control that went.
        lose(true);
        return;
    }
    if (now && inArea(now)) {
        // While the keys wait on the area, the lost control's place is what counts.
        if (!(lost_ && now == &area_)) {
            hold(now);
        }
        return;
    }
    if (now && now->window() == window) {
        if (lost_) {
            // The window came back without a focus widget and Qt chose its first control.
            lose(true);
        } else {
            // The user took the keys elsewhere in the window.
            release();
        }
    }
}

void FocusKeeper::hold(QWidget* widget)
{
    if (held_ != widget) {
        release();
        held_ = widget;
        widget->installEventFilter(this);
        // A deleted control had the keys: they are nowhere until the views settle.
        heldGone_ = connect(widget, &QObject::destroyed, this, [this] { lose(false); });
    }
    place_ = placeOf(*widget);
}

void FocusKeeper::release()
{
    if (held_) {
        held_->removeEventFilter(this);
    }
    disconnect(heldGone_);
    held_ = nullptr;
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden control hears of it before Qt moves the keys on; a disabled one after.
    const bool goes = (event->type() == QEvent::Hide && !event->spontaneous()) ||
                      event->type() == QEvent::EnabledChange;
    if (goes && watched == held_ && !settling_ && area_.isVisible() && !canTakeKeys(*held_)) {
        lose(true);
    }
    return QObject::eventFilter(watched, event);
}

void FocusKeeper::lose(bool parks)
{
    if (!lost_) {
        lost_ = true;
        // Where it stood now; a deleted control keeps the place it had when it took the keys.
        if (parks && held_) {
            place_ = placeOf(*held_);
        }
        // After the views that are rebuilding have shown their new controls.
        QCoreApplication::postEvent(this, new QEvent(settleEvent()), Qt::LowEventPriority);
    }
    if (parks && area_.isVisible() && area_.window()->focusWidget() != &area_) {
        settling_ = true;
        area_.setFocus(Qt::OtherFocusReason);
        settling_ = false;
    }
}

bool FocusKeeper::event(QEvent* event)
{
    if (event->type() == settleEvent()) {
        settle();
        return true;
    }
    return QObject::event(event);
}

void FocusKeeper::settle()
{
    if (!lost_) {
        return;
    }
    lost_ = false;
    if (!area_.isVisible()) {
        return;
    }
    // Something that gave the keys to a control meanwhile had its reasons.
    QWidget* current = area_.window()->focusWidget();
    if (current && current != &area_ && inArea(current) && canTakeKeys(*current)) {
        return;
    }
    // The new controls take their places before the old place is looked up.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QWidget* target = successor();
    if (!target && fallback_) {
        target = fallback_();
    }
    if (!target || !inArea(target) || !canTakeKeys(*target)) {
        target = &area_;
    }
    settling_ = true;
    target->setFocus(Qt::OtherFocusReason);
    settling_ = false;
    hold(target);
}

QWidget* FocusKeeper::successor() const
{
    QWidget* card = place_.card && place_.card->isVisible() && inArea(place_.card) ? place_.card.data()
                                                                                   : cardAt(place_.cardRect);
    if (!card) {
        return nullptr;
    }
    QWidget* next = nullptr;
    QRect nextRect;
    for (QWidget* widget : card->findChildren<QWidget*>()) {
        if (widget->isWindow() || widget->focusPolicy() == Qt::NoFocus || !canTakeKeys(*widget)) {
            continue;
        }
        // The control built anew takes the keys back however it had them (a
        // click reaches text that Tab passes over); a successor is a Tab stop.
        if (!place_.role.isEmpty() && roleOf(*widget) == place_.role) {
            return widget;
        }
        if (!(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        const QRect rect = rectOf(*widget);
        if (readsBefore(rect, place_.rect)) {
            continue;
        }
        if (!next || readsBefore(rect, nextRect)) {
            next = widget;
            nextRect = rect;
        }
    }
    return next;
}

QWidget* FocusKeeper::cardAt(const QRect& rect) const
{
    if (!rect.isValid()) {
        return nullptr;
    }
    const QPoint corner = rect.topLeft() + QPoint(1, 1);
    QWidget* found = nullptr;
    for (GlassCard* card : area_.findChildren<GlassCard*>()) {
        if (card->isVisible() && rectOf(*card).contains(corner) && (!found || found->isAncestorOf(card))) {
            found = card;
        }
    }
    return found;
}

FocusKeeper::Place FocusKeeper::placeOf(QWidget& widget) const
{
    Place place;
    place.rect = rectOf(widget);
    place.role = roleOf(widget);
    for (QWidget* up = widget.parentWidget(); up && up != &area_; up = up->parentWidget()) {
        if (qobject_cast<GlassCard*>(up)) {
            place.card = up;
            place.cardRect = rectOf(*up);
            break;
        }
    }
    return place;
}

QRect FocusKeeper::rectOf(const QWidget& widget) const
{
    return inArea(&widget) ? QRect(widget.mapTo(&area_, QPoint(0, 0)), widget.size()) : QRect();
}

bool FocusKeeper::inArea(const QWidget* widget) const
{
    return widget && (widget == &area_ || area_.isAncestorOf(widget));
}

bool FocusKeeper::canTakeKeys(const QWidget& widget) const
{
    return widget.isEnabled() && widget.isVisible() && widget.window() == area_.window();
}

QWidget* sheetFocusFallback(QWidget& sheet, QWidget* primary)
{
    for (QWidget* widget = sheet.nextInFocusChain(); widget && widget != &sheet; widget = widget->nextInFocusChain()) {
        if (widget->window() == &sheet && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) && takesTyping(*widget)) {
            return widget;
        }
    }
    return primary && primary->isVisible() && primary->isEnabled() ? primary : nullptr;
}

} // namespace scrivlet
