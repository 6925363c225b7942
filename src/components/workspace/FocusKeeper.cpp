#include "components/workspace/FocusKeeper.h"

#include "components/ScrollIntoView.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/FocusKeeperParts.h"
#include "components/workspace/WorkspaceViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

// The keeper's table: where the keys go as a part's controls go, come and
// ask. Its pointer and key listening, and its wait for work, have files of
// their own; what a surface names is in FocusKeeperSurfaces.cpp.
namespace scrivlet {

namespace focuskeeping {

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

const QWidget& keysTakerOf(const QWidget& widget)
{
    const QWidget* taker = &widget;
    while (taker->focusProxy()) {
        taker = taker->focusProxy();
    }
    return *taker;
}

bool ableToTakeKeys(const QWidget& widget)
{
    return widget.isVisible() && widget.isEnabled();
}

} // namespace focuskeeping

using namespace focuskeeping;

namespace {

QEvent::Type settleEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type lookAgainEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type followAgainEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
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

// A card, or a part marked as a group of controls (a column of results):
// where a control went, the keys look for what follows it there first.
bool isKeysGroup(const QWidget& widget)
{
    return qobject_cast<const GlassCard*>(&widget) || widget.property(kKeysGroupProperty).toBool();
}

// Whether `widget` was one of the Tab stops recorded in `around`, and not a
// control built since where a deleted one lived.
template <typename Around>
bool stoodAmong(const Around& around, const QWidget* widget)
{
    const auto known = around.constFind(widget);
    return known != around.cend() && known->first == widget;
}

} // namespace

FocusKeeper::FocusKeeper(QWidget& area, std::function<QWidget*()> fallback, Reach reach)
    : QObject(&area), area_(area), fallback_(std::move(fallback)), reach_(reach)
{
    // A click in the part is remembered where it was, should it ask a
    // question once rebuilt, until a key is pressed.
    listenToUser(*this, [this](Heard heard, QObject* watched) {
        if (heard == Heard::Placed) {
            // What places the control they were handed to moved: once the part
            // is laid out, where the fallback points may have moved too.
            auto* placing = static_cast<QWidget*>(watched);
            if (following_ && handedOut_ && !followAgainPending_ && placing != &area_ && inArea(placing) &&
                (placing == handedOut_ || placing->isAncestorOf(handedOut_))) {
                followAgainPending_ = true;
                QCoreApplication::postEvent(this, new QEvent(followAgainEvent()));
            }
            return;
        }
        if ((heard == Heard::Key || heard == Heard::Press) && handedOut_ && watched == handedOut_) {
            // Pressed where they were handed: they are the user's now.
            stopFollowing();
        }
        if (heard == Heard::ShownOrOn) {
            auto* widget = static_cast<QWidget*>(watched);
            if (!inArea(widget) || lookAgainPending_ || !(held_ || work_.started)) {
                return;
            }
            // What the part shows once it is quiet again stands there: the
            // program handing the keys to it later is no question taking
            // them. And the control that started work may be on again.
            lookAgainPending_ = true;
            QCoreApplication::postEvent(this, new QEvent(lookAgainEvent()), Qt::LowEventPriority);
            return;
        }
        if (heard != Heard::Click) {
            // The user acts elsewhere: the keys are theirs to place.
            work_ = {};
        }
        if (heard == Heard::Press) {
            return;
        }
        clicked_ = {};
        if (QWidget* control = heard == Heard::Click ? pointerControlIn(area_) : nullptr) {
            clicked_ = Opener{control, placeOf(*control)};
            clicked_.place.around = stopsAround();
        }
    });
    connect(qApp, &QApplication::focusChanged, this, &FocusKeeper::focusChanged);
}

void FocusKeeper::focusChanged(QWidget* old, QWidget* now)
{
    if (following_ && now && now != &area_ && now != handedOut_ && !handingOut_ && !settling_) {
        // Moved by the user, or by another part of the program: no longer the part's.
        stopFollowing();
    }
    if (settling_ || !area_.isVisible()) {
        return;
    }
    QWidget* window = area_.window();
    if (waiting_ && now && now->window() == window) {
        // Back from the other window: the controls have had their say meanwhile.
        waiting_ = false;
        postSettle();
    }
    if (old && old == held_ && !canTakeKeys(*old) && (!now || now->window() == window)) {
        // Qt passed the keys on from a control that went.
        lose(true);
        return;
    }
    if (now && now->window() == window && now != &area_ && now != work_.control) {
        // Moved by the user, or by another part of the program: they stay where they were put.
        work_ = {};
    }
    if (now && inArea(now)) {
        // While the keys wait on the area, the lost control's place is what counts.
        if (!(lost_ && now == &area_)) {
            if (old && old == held_ && old == &area_) {
                // Keys that waited on the part itself were asked nothing.
                opener_ = {};
            } else if (old && old == held_ && now != old && leftBy_ == Qt::OtherFocusReason &&
                       !stoodAmong(place_.around, now)) {
                // Handed by the program to a control that was not there: a
                // question took them, from the control the pointer pressed
                // to ask it, else from the one that had them. One that stood
                // there already was given them as the user asked (a screen
                // reader moves them so).
                const bool clicked = clicked_.place.rect.isValid() && clicked_.widget != now;
                opener_ = clicked ? clicked_ : Opener{old, place_};
                clicked_ = {};
            } else if (lost_ && lostControl_ && now != held_) {
                // A question took them from a control that went off for as
                // long as it asks, or was deleted as it was built anew: its
                // place stands for it.
                opener_ = Opener{held_, place_};
            } else if (now != held_ && !(place_.card && placeOf(*now).card == place_.card)) {
                // Gone elsewhere than to the question's other answers.
                opener_ = {};
            }
            // A menu laid over the screen answers to the control it hangs from.
            if (!opener_.widget) {
                for (QWidget* up = now; up && up != &area_; up = up->parentWidget()) {
                    if (QWidget* anchor = tabAnchor(*up); anchor && inArea(anchor)) {
                        opener_ = Opener{anchor, placeOf(*anchor)};
                        break;
                    }
                }
            }
            hold(now);
        }
        return;
    }
    if (now && now->window() == window) {
        // The window came back from a sheet or an alert without the control
        // that had the keys, and Qt chose its first control (the storage bar's).
        const bool cameBack = !old || old->window() != window;
        if (lost_ || (cameBack && held_)) {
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
        leftBy_ = Qt::OtherFocusReason;
        widget->installEventFilter(this);
        // A deleted control had the keys: they are nowhere until the views settle.
        heldGone_ = connect(widget, &QObject::destroyed, this, [this] { lose(false); });
    }
    place_ = placeOf(*widget);
    place_.around = stopsAround();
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
    if (event->type() == QEvent::FocusOut && watched == held_) {
        leftBy_ = static_cast<QFocusEvent*>(event)->reason();
    }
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
        lostControl_ = held_ && held_ != &area_;
        // Where it stood now; a deleted control keeps the place it had when it took the keys.
        if (parks && held_) {
            place_ = placeOf(*held_);
            place_.around = stopsAround();
        }
        // Gone with its card by the press of another control there (a click
        // or a screen reader's press): what that press made is what the
        // action made.
        if (QWidget* pressed = held_ ? pressedControlIn(area_) : nullptr;
            pressed && pressed != held_ && place_.card && !canTakeKeys(*pressed) &&
            placeOf(*pressed).card == place_.card) {
            if (const auto made = pressed->property(kKeysAfterProperty).value<QPointer<QWidget>>()) {
                place_.after = made;
            }
        }
        postSettle();
    }
    // Keys the part handed out wait on it for where its fallback points, also while it is away.
    if (((parks && area_.isVisible()) || following_) && area_.window()->focusWidget() != &area_) {
        settling_ = true;
        area_.setFocus(Qt::OtherFocusReason);
        settling_ = false;
    }
}

void FocusKeeper::postSettle()
{
    // After the views that are rebuilding have shown their new controls.
    QCoreApplication::postEvent(this, new QEvent(settleEvent()), Qt::LowEventPriority);
}

bool FocusKeeper::event(QEvent* event)
{
    if (event->type() == settleEvent()) {
        settle();
        return true;
    }
    if (event->type() == followAgainEvent()) {
        followAgainPending_ = false;
        followAgain();
        return true;
    }
    if (event->type() == lookAgainEvent()) {
        lookAgainPending_ = false;
        if (lost_ || waiting_ || !area_.isVisible()) {
            // The place of a control that went is kept until it is answered.
            return true;
        }
        if (QWidget* back = workDone(); back && area_.window()->isActiveWindow()) {
            giveKeys(back);
        } else if (held_ && inArea(held_) && canTakeKeys(*held_)) {
            place_ = placeOf(*held_);
            place_.around = stopsAround();
        }
        return true;
    }
    return QObject::event(event);
}

void FocusKeeper::settle()
{
    if (!lost_ || waiting_) {
        return;
    }
    if (!area_.isVisible()) {
        lost_ = false;
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!area_.window()->isActiveWindow() || (modal && modal != area_.window())) {
        // A control went off while a sheet or an alert has the keys (or is
        // about to): most come back with the window, so the place is chosen then.
        waiting_ = true;
        return;
    }
    lost_ = false;
    // Something that gave the keys to a control meanwhile had its reasons.
    QWidget* current = area_.window()->focusWidget();
    if (current && current != &area_ && inArea(current) && canTakeKeys(*current)) {
        return;
    }
    if (held_ && held_ != &area_ && keysAwait(*held_)) {
        // Busy: it has them back itself once it can take them.
        if (current != &area_) {
            settling_ = true;
            area_.setFocus(Qt::OtherFocusReason);
            settling_ = false;
        }
        return;
    }
    if ((!held_ || !canTakeKeys(*held_)) && twinComing() && waitsForTwin_ < kTwinWaits) {
        // Built anew once more since the loss, and not shown yet: after that.
        ++waitsForTwin_;
        lost_ = true;
        postSettle();
        return;
    }
    waitsForTwin_ = 0;
    // The new controls take their places before the old place is looked up.
    settlePostedLayouts();
    if (following_) {
        // Handed out by the part, they go where its fallback points now.
        QWidget* target = fallback_ ? fallback_() : nullptr;
        if (target && inArea(target) && canTakeKeys(*target)) {
            handOut(*target);
        } else if (current != &area_) {
            settling_ = true;
            area_.setFocus(Qt::OtherFocusReason);
            settling_ = false;
        }
        return;
    }
    QWidget* target = workDone();
    if (target) {
        work_ = {};
    } else {
        target = whereKeysGo();
    }
    settling_ = true;
    target->setFocus(Qt::OtherFocusReason);
    settling_ = false;
    keepInView(*target);
    // Only a question built anew still answers to its opener.
    if (place_.role.isEmpty() || roleOf(*target) != place_.role) {
        opener_ = {};
    }
    hold(target);
}

QWidget* FocusKeeper::whereKeysGo() const
{
    // The row of the table for a control that goes.
    static constexpr Left kWhereKeysGo[] = {
        Left::TheControl,      Left::ItsTwin,  Left::WhatItMade, Left::ItsOpener,
        Left::BesideItsOpener, Left::BesideIt, Left::BeforeIt,   Left::TheFallback,
        Left::ThePart,
    };
    for (const Left left : kWhereKeysGo) {
        if (QWidget* found = leftOf(left)) {
            // A control that decides, built anew where the one with the keys
            // stood (a Keep that now copies), is another control: the keys
            // go on down the table, beside it.
            if (left == Left::ItsTwin && found != held_ && isConsequential(*found)) {
                continue;
            }
            // Only the control itself may take them back where it decides.
            const bool takes = inArea(found) && canTakeKeys(*found) && (found == held_ || !isConsequential(*found));
            return takes ? found : &area_;
        }
    }
    return &area_;
}

QWidget* FocusKeeper::leftOf(Left left) const
{
    const auto shown = [this](QWidget* widget) { return widget && inArea(widget) && canTakeKeys(*widget) ? widget : nullptr; };
    switch (left) {
    case Left::TheControl: return shown(held_);
    case Left::ItsTwin: return standIn(place_, false);
    case Left::WhatItMade: return shown(place_.after);
    case Left::ItsOpener: return shown(opener().widget);
    // The opener built anew, else what stands beside its place.
    case Left::BesideItsOpener: return standIn(opener().place, true);
    case Left::BesideIt: return standIn(place_, true);
    case Left::BeforeIt: {
        // A fallback that takes typing (the screen's editor) was not opened
        // by the action: the nearest control before the place rather than it.
        QWidget* fallback = fallback_ ? fallback_() : nullptr;
        if (!fallback || !takesTyping(keysTakerOf(*fallback))) {
            return nullptr;
        }
        QWidget* before = standIn(opener().place, true, true);
        return before ? before : standIn(place_, true, true);
    }
    case Left::TheFallback: {
        QWidget* fallback = fallback_ ? fallback_() : nullptr;
        return fallback && !takesTyping(keysTakerOf(*fallback)) ? fallback : nullptr;
    }
    case Left::ThePart: return &area_;
    }
    return nullptr;
}

void FocusKeeper::giveKeys(QWidget* target)
{
    work_ = {};
    settling_ = true;
    target->setFocus(Qt::OtherFocusReason);
    settling_ = false;
    keepInView(*target);
    opener_ = {};
    hold(target);
}

void FocusKeeper::keepInView(QWidget& target)
{
    // The part itself is no place to show.
    if (&target != &area_ && target.window() == area_.window()) {
        holdKeysInView(target);
    }
}

void FocusKeeper::giveIdleKeys()
{
    if (lost_ || !area_.isVisible()) {
        return;
    }
    QWidget* current = area_.window()->focusWidget();
    if (current && current != &area_) {
        return;
    }
    if (work_.started) {
        // Only the control that started the work takes them, once it is on again.
        if (QWidget* back = workDone()) {
            giveKeys(back);
        }
        return;
    }
    QWidget* target = fallback_ ? fallback_() : nullptr;
    if (target && inArea(target) && canTakeKeys(*target) && !isConsequential(*target)) {
        handOut(*target);
    }
}

void FocusKeeper::followFallback(std::function<void()> released)
{
    followsFallback_ = true;
    released_ = std::move(released);
}

void FocusKeeper::followKeys()
{
    following_ = followsFallback_;
}

void FocusKeeper::giveFallbackKeys()
{
    QWidget* target = fallback_ ? fallback_() : nullptr;
    if (target && inArea(target) && canTakeKeys(*target)) {
        handOut(*target);
    } else {
        area_.setFocus(Qt::OtherFocusReason);
    }
}

void FocusKeeper::handOut(QWidget& target)
{
    handingOut_ = true;
    giveKeysInPlace(target);
    handingOut_ = false;
    if (followsFallback_) {
        following_ = true;
        handedOut_ = &target;
    }
}

void FocusKeeper::stopFollowing()
{
    const bool was = following_;
    following_ = false;
    handedOut_ = nullptr;
    if (was && released_) {
        released_();
    }
}

void FocusKeeper::followAgain()
{
    if (!following_ || !handedOut_ || lost_ || area_.window()->focusWidget() != handedOut_) {
        return;
    }
    QWidget* target = fallback_ ? fallback_() : nullptr;
    if (target && target != handedOut_ && inArea(target) && canTakeKeys(*target)) {
        handOut(*target);
    }
}

const FocusKeeper::Opener& FocusKeeper::opener() const
{
    return place_.asker ? *place_.asker : opener_;
}

bool FocusKeeper::twinComing() const
{
    // The opener's too: a question answered goes with the card that held its asker.
    const QString& askerRole = opener().place.role;
    if (place_.role.isEmpty() && askerRole.isEmpty()) {
        return false;
    }
    for (QWidget* widget : area_.findChildren<QWidget*>()) {
        if (widget->isVisible() || widget->isWindow()) {
            continue;
        }
        if (const QString role = roleOf(*widget); role.isEmpty() || (role != place_.role && role != askerRole)) {
            continue;
        }
        // Added to a shown part, Qt shows it a moment later; one hidden on purpose stays so.
        bool coming = true;
        for (QWidget* up = widget; up && up != &area_ && coming; up = up->parentWidget()) {
            coming = !(up->isHidden() && up->testAttribute(Qt::WA_WState_ExplicitShowHide));
        }
        if (coming) {
            return true;
        }
    }
    return false;
}

QWidget* FocusKeeper::standIn(const Place& place, bool next, bool before) const
{
    if (!place.rect.isValid()) {
        return nullptr;
    }
    QWidget* card = place.card && place.card->isVisible() && inArea(place.card) ? place.card.data()
                                                                                : cardAt(place.cardRect);
    // A control on no card is looked for on the whole area, and so is the
    // next one where the area reaches; one whose card went has no twin.
    const bool cardGone = !card && place.cardRect.isValid();
    if (!card) {
        if (reach_ == Reach::Card) {
            next = false;
        }
        card = &area_;
    }
    // With none after it, the nearest before it: in a group, whose controls
    // all serve what it shows, or on a part that has no fallback of its own.
    const bool looksBefore = before || card->property(kKeysGroupProperty).toBool() || (card == &area_ && !fallback_);
    QWidget* twin = nullptr;
    int twinDistance = 0;
    // Where a control that was there already stood then.
    const auto rectThen = [&](QWidget* widget) {
        return stoodAmong(place.around, widget) ? place.around.value(widget).second : rectOf(*widget);
    };
    // The nearest control after the place in reading order, and before it.
    QWidget* after = nullptr;
    QRect afterRect;
    QWidget* previous = nullptr;
    QRect previousRect;
    for (QWidget* widget : card->findChildren<QWidget*>()) {
        if (widget->isWindow() || widget->focusPolicy() == Qt::NoFocus || !canTakeKeys(*widget)) {
            continue;
        }
        // The control built anew takes the keys back however it had them (a
        // click reaches text that Tab passes over); a successor is a Tab stop.
        const bool consequential = isConsequential(*widget);
        // A control that was there already is another one of its kind (the
        // next row's, moved up into the place), never the one built anew.
        if (!cardGone && !stoodAmong(place.around, widget) && !place.role.isEmpty() && roleOf(*widget) == place.role &&
            (!consequential || rectOf(*widget) == place.rect)) {
            // Of controls alike (a Copy in every column), the one built where it stood.
            const int distance = (rectOf(*widget).topLeft() - place.rect.topLeft()).manhattanLength();
            if (!twin || distance < twinDistance) {
                twin = widget;
                twinDistance = distance;
            }
            continue;
        }
        if (!next || !keysMayRestOn(*widget) || !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        const QRect rect = rectThen(widget);
        if (!readsBefore(rect, place.rect)) {
            if (!after || readsBefore(rect, afterRect)) {
                after = widget;
                afterRect = rect;
            }
        } else if (looksBefore && (!previous || readsBefore(previousRect, rect))) {
            previous = widget;
            previousRect = rect;
        }
    }
    // Beside a place, a control that decides built anew there is passed over.
    if (twin && !(next && isConsequential(*twin))) {
        return twin;
    }
    return after ? after : previous;
}

QWidget* FocusKeeper::cardAt(const QRect& rect) const
{
    if (!rect.isValid()) {
        return nullptr;
    }
    const QPoint corner = rect.topLeft() + QPoint(1, 1);
    QWidget* found = nullptr;
    for (QWidget* card : area_.findChildren<QWidget*>()) {
        if (isKeysGroup(*card) && card->isVisible() && rectOf(*card).contains(corner) &&
            (!found || found->isAncestorOf(card))) {
            found = card;
        }
    }
    return found;
}

FocusKeeper::Around FocusKeeper::stopsAround() const
{
    Around around;
    for (QWidget* widget : area_.findChildren<QWidget*>()) {
        if (!widget->isWindow() && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) {
            around.insert(widget, {widget, rectOf(*widget)});
        }
    }
    return around;
}

FocusKeeper::Place FocusKeeper::placeOf(QWidget& widget) const
{
    Place place;
    place.rect = rectOf(widget);
    place.role = roleOf(widget);
    place.after = widget.property(kKeysAfterProperty).value<QPointer<QWidget>>();
    for (QWidget* up = widget.parentWidget(); up && up != &area_; up = up->parentWidget()) {
        if (isKeysGroup(*up)) {
            place.card = up;
            place.cardRect = rectOf(*up);
            break;
        }
    }
    for (QWidget* up = &widget; up && up != &area_; up = up->parentWidget()) {
        QWidget* asker = up->property(kQuestionAskerProperty).value<QPointer<QWidget>>().data();
        if (asker && inArea(asker) && !up->isAncestorOf(asker)) {
            place.asker = std::make_shared<const Opener>(Opener{asker, placeOf(*asker)});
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

} // namespace scrivlet
