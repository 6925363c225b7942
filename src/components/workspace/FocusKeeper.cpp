#include "components/workspace/FocusKeeper.h"

#include "components/ScrollIntoView.h"
#include "components/StyledButton.h"
#include "components/TabOrder.h"
#include "components/workspace/WorkspaceViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace scrivlet {

namespace {

constexpr char kFirstControlProperty[] = "scrivletFirstControl";
constexpr char kConsequentialProperty[] = "scrivletConsequential";
constexpr char kKeysAfterProperty[] = "scrivletKeysAfter";
constexpr char kKeysWaitProperty[] = "scrivletKeysWait";
constexpr char kKeysGroupProperty[] = "scrivletKeysGroup";
constexpr char kQuestionAskerProperty[] = "scrivletQuestionAsker";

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

// The widget that takes the keys for `widget`: itself, or the end of its chain of proxies.
const QWidget& keysTakerOf(const QWidget& widget)
{
    const QWidget* taker = &widget;
    while (taker->focusProxy()) {
        taker = taker->focusProxy();
    }
    return *taker;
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

bool ableToTakeKeys(const QWidget& widget)
{
    return widget.isVisible() && widget.isEnabled();
}

// The keys waiting on an area for a busy control (keysWaitFor); it lives as
// long as the control, or until the wait ends.
class KeysWait final : public QObject {
public:
    KeysWait(QWidget& area, QWidget& control, QWidget* otherwise)
        : QObject(&control), area_(&area), control_(control), otherwise_(otherwise)
    {
        control.setProperty(kKeysWaitProperty, QVariant::fromValue(QPointer<QObject>(this)));
        control.installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, &KeysWait::focusChanged);
        if (!ableToTakeKeys(control)) {
            park();
        }
    }

    bool waits() const { return !ended_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &control_ && !ended_) {
            switch (event->type()) {
            case QEvent::Hide:
                // Before Qt passes the keys on along the row.
                if (!event->spontaneous()) {
                    park();
                }
                break;
            case QEvent::Show:
            case QEvent::EnabledChange:
                if (ableToTakeKeys(control_)) {
                    comeBack();
                } else {
                    // Once the refresh that shows it has also turned it on, or left it off.
                    QMetaObject::invokeMethod(this, &KeysWait::comeBack, Qt::QueuedConnection);
                }
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* keys() const { return control_.window()->focusWidget(); }

    void park()
    {
        QWidget* held = keys();
        // Parked on a part round the control by the part's keeper, they wait here instead.
        if (area_ && (!held || held == &control_ || (held != area_ && held->isAncestorOf(&control_)))) {
            area_->setFocus(Qt::OtherFocusReason);
        }
    }

    void focusChanged(QWidget* old, QWidget* now)
    {
        if (ended_ || !now || now->window() != control_.window() || now == area_) {
            // In a sheet or an alert meanwhile, or waiting where they should.
            return;
        }
        if (now == &control_) {
            if (control_.isActiveWindow()) {
                end();
            }
        } else if (old == &control_ && !ableToTakeKeys(control_)) {
            // Qt passed them on from the control as it went off.
            park();
        } else {
            end();
        }
    }

    void comeBack()
    {
        if (ended_ || !area_) {
            return;
        }
        QWidget* held = keys();
        if (held && held != area_ && held != &control_) {
            end();
            return;
        }
        QWidget* target = nullptr;
        if (ableToTakeKeys(control_)) {
            target = &control_;
        } else if (control_.isVisible() && otherwise_ && ableToTakeKeys(*otherwise_)) {
            target = otherwise_;
        }
        if (target) {
            end();
            target->setFocus(Qt::OtherFocusReason);
        }
    }

    void end()
    {
        ended_ = true;
        control_.removeEventFilter(this);
        disconnect(qApp, nullptr, this, nullptr);
        deleteLater();
    }

    QPointer<QWidget> area_;
    QWidget& control_;
    QPointer<QWidget> otherwise_;
    bool ended_ = false;
};

// A modifier pressed on its own (Shift, Control, a screen reader's own key)
// does nothing by itself: it is no key the user acted with.
bool isModifierAlone(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// The control the pointer last pressed, or a screen reader pressed, until a
// key is pressed: what a click opens (a sheet, a question) opens while the
// click is handled or on a turn of the event loop soon after, with no key
// between.
class PointerPresses final : public QObject {
public:
    static PointerPresses& instance()
    {
        static PointerPresses* presses = [] {
            auto* made = new PointerPresses;
            qApp->installEventFilter(made);
            return made;
        }();
        return *presses;
    }

    QWidget* control() const { return control_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A press the widget under the pointer leaves goes on to the widgets round it: the first is the one.
            // A choice in a button's menu is that button's.
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->window()->windowType() != Qt::Popup &&
                !(control_ && pressing_ && widget->isAncestorOf(control_))) {
                control_ = widget;
            }
            pressing_ = true;
            break;
        case QEvent::MouseButtonRelease:
            pressing_ = false;
            break;
        case QEvent::KeyPress:
            if (!isModifierAlone(static_cast<const QKeyEvent&>(*event))) {
                control_ = nullptr;
            }
            break;
        case QEvent::Timer:
            // A screen reader's press: Qt holds the button down and clicks it on a timer of its own.
            if (auto* button = qobject_cast<QAbstractButton*>(watched);
                button && button->isDown() && !pressing_ && button->window()->windowType() != Qt::Popup) {
                control_ = button;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    PointerPresses() : QObject(qApp) {}

    QPointer<QWidget> control_;
    bool pressing_ = false;
};

// The control in `part` that the pointer last pressed, one Tab could reach;
// none when it pressed elsewhere, or a key was pressed since.
QWidget* pointerControlIn(const QWidget& part)
{
    for (QWidget* pressed = PointerPresses::instance().control(); pressed && part.isAncestorOf(pressed);
         pressed = pressed->parentWidget()) {
        if ((pressed->focusPolicy() & Qt::TabFocus) && ableToTakeKeys(*pressed)) {
            return pressed;
        }
    }
    return nullptr;
}

// Tells its keeper of each press and click of the pointer, each key pressed,
// and each widget shown or turned on in the application.
class ClickWatcher final : public QObject {
public:
    enum class Heard { Press, Click, Key, ShownOrOn };

    ClickWatcher(QObject& keeper, std::function<void(Heard, QObject*)> heard)
        : QObject(&keeper), heard_(std::move(heard))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress && watched->isWidgetType()) {
            heard_(Heard::Press, watched);
        } else if (type == QEvent::MouseButtonRelease && watched->isWidgetType()) {
            heard_(Heard::Click, watched);
        } else if (type == QEvent::KeyPress && !isModifierAlone(static_cast<const QKeyEvent&>(*event))) {
            heard_(Heard::Key, watched);
        } else if ((type == QEvent::Show || type == QEvent::EnabledChange) && watched->isWidgetType()) {
            heard_(Heard::ShownOrOn, watched);
        }
        return false;
    }

private:
    std::function<void(Heard, QObject*)> heard_;
};

// The wait keysWaitFor made for `control`, while it lasts.
KeysWait* keysWaitOf(const QWidget& control)
{
    return dynamic_cast<KeysWait*>(control.property(kKeysWaitProperty).value<QPointer<QObject>>().data());
}

// True while keysWaitFor keeps the keys for `control`.
bool keysAwait(const QWidget& control)
{
    const KeysWait* wait = keysWaitOf(control);
    return wait && wait->waits();
}

} // namespace

FocusKeeper::FocusKeeper(QWidget& area, std::function<QWidget*()> fallback, Reach reach)
    : QObject(&area), area_(area), fallback_(std::move(fallback)), reach_(reach)
{
    PointerPresses::instance();
    // After the presses are known: a click in the part is remembered where it
    // was, should it ask a question once rebuilt, until a key is pressed.
    new ClickWatcher(*this, [this](ClickWatcher::Heard heard, QObject* watched) {
        if (heard == ClickWatcher::Heard::ShownOrOn) {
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
        if (heard != ClickWatcher::Heard::Click) {
            // The user acts elsewhere: the keys are theirs to place.
            work_ = {};
        }
        if (heard == ClickWatcher::Heard::Press) {
            return;
        }
        clicked_ = {};
        if (QWidget* control = heard == ClickWatcher::Heard::Click ? pointerControlIn(area_) : nullptr) {
            clicked_ = Opener{control, placeOf(*control)};
            clicked_.place.around = stopsAround();
        }
    });
    connect(qApp, &QApplication::focusChanged, this, &FocusKeeper::focusChanged);
}

void FocusKeeper::focusChanged(QWidget* old, QWidget* now)
{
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
        postSettle();
    }
    if (parks && area_.isVisible() && area_.window()->focusWidget() != &area_) {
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

void FocusKeeper::workStarted(QWidget& control)
{
    if (!inArea(&control)) {
        return;
    }
    work_ = Work{true, &control, roleOf(control), rectOf(control)};
}

QWidget* FocusKeeper::workDone() const
{
    if (!work_.started) {
        return nullptr;
    }
    if (work_.control) {
        return canTakeKeys(*work_.control) ? work_.control.data() : nullptr;
    }
    if (work_.role.isEmpty()) {
        return nullptr;
    }
    // Built anew: of controls alike (a Rerun in every column), the one in its column, then the nearest.
    QWidget* found = nullptr;
    int foundDistance = 0;
    for (QWidget* widget : area_.findChildren<QWidget*>()) {
        if (widget->isWindow() || !canTakeKeys(*widget) || roleOf(*widget) != work_.role) {
            continue;
        }
        const QRect rect = rectOf(*widget);
        const bool sameColumn = rect.left() <= work_.rect.right() && work_.rect.left() <= rect.right();
        const int distance = (sameColumn ? 0 : 1 << 24) + (rect.topLeft() - work_.rect.topLeft()).manhattanLength();
        if (!found || distance < foundDistance) {
            found = widget;
            foundDistance = distance;
        }
    }
    return found;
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
    // Whole, also while the page round it changes height (a long text above
    // laying itself out, a closed question shortening the page), until the
    // user scrolls or moves the keys. The part itself is no place to show.
    if (&target != &area_ && target.window() == area_.window()) {
        holdInView(target);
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
        giveKeysInPlace(*target);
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

void markConsequential(QWidget& control)
{
    control.setProperty(kConsequentialProperty, true);
}

bool isConsequential(const QWidget& control)
{
    return control.property(kConsequentialProperty).toBool();
}

bool keysMayRestOn(const QWidget& control)
{
    if (isConsequential(control)) {
        return false;
    }
    const QWidget& taker = keysTakerOf(control);
    if (const auto* button = qobject_cast<const QAbstractButton*>(&taker); button && button->isCheckable()) {
        return false;
    }
    return !takesTyping(taker);
}

void markKeysGroup(QWidget& group)
{
    group.setProperty(kKeysGroupProperty, true);
}

void setKeysAfter(QWidget& control, QWidget& next)
{
    control.setProperty(kKeysAfterProperty, QVariant::fromValue(QPointer<QWidget>(&next)));
}

void keysWaitFor(QWidget& area, QWidget& control, QWidget* otherwise)
{
    delete keysWaitOf(control);
    new KeysWait(area, control, otherwise);
}

void startsWork(QAbstractButton& control)
{
    QObject::connect(&control, &QAbstractButton::pressed, &control, [button = &control] {
        QWidget* keys = button->window()->focusWidget();
        for (QWidget* up = button->parentWidget(); up; up = up->parentWidget()) {
            if (auto* keeper = up->findChild<FocusKeeper*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (keys == button) {
                    keeper->workStarted(*button);
                } else if (keys && keys != up && up->isAncestorOf(keys)) {
                    // Pressed from elsewhere (a click, a screen reader's
                    // press), the keys stay where they are: should the work
                    // turn their control off meanwhile (Run, while another
                    // button's run lasts), it has them back once it is on.
                    keysWaitFor(*up, *keys);
                }
                return;
            }
            if (up->isWindow()) {
                return;
            }
        }
    });
}

void setQuestionAsker(QWidget& question, QWidget& asker)
{
    question.setProperty(kQuestionAskerProperty, QVariant::fromValue(QPointer<QWidget>(&asker)));
}

void openQuestionOn(QWidget& question, QWidget& keep)
{
    // Both go with the question, and the call with them.
    QTimer::singleShot(0, &keep, [&question, &keep] {
        keep.setFocus(Qt::OtherFocusReason);
        holdInView(question);
    });
}

void answerGivingKeysBack(QWidget* asker, QWidget& area, const std::function<void()>& answer)
{
    const QPointer<QWidget> control(asker);
    const QPointer<QWidget> waiting(&area);
    if (control) {
        area.setFocus(Qt::OtherFocusReason);
    }
    answer();
    if (!control || !waiting) {
        return;
    }
    if (ableToTakeKeys(*control)) {
        control->setFocus(Qt::OtherFocusReason);
    } else {
        keysWaitFor(*waiting, *control);
    }
}

QWidget* openerNow(QWidget& part)
{
    QWidget* window = part.window();
    if (QWidget* pressed = pointerControlIn(part); pressed && window->focusWidget() != pressed) {
        pressed->setFocus(Qt::OtherFocusReason);
    }
    QWidget* focused = window->focusWidget();
    return focused && part.isAncestorOf(focused) ? focused : nullptr;
}

bool standsInQuestion(const QWidget& control)
{
    for (const QWidget* up = &control; up && !up->isWindow(); up = up->parentWidget()) {
        if (up->property(kQuestionAskerProperty).value<QPointer<QWidget>>()) {
            return true;
        }
    }
    return false;
}

QWidget* firstRestingStop(QWidget& area)
{
    for (QWidget* stop : tabStopsInLayoutOrder(area)) {
        if (stop != &area && (stop->focusPolicy() & Qt::TabFocus) && stop->isVisibleTo(&area) && stop->isEnabled() &&
            keysMayRestOn(*stop)) {
            return stop;
        }
    }
    return nullptr;
}

void takesKeysOnClick(QWidget& control)
{
    control.setFocusPolicy(Qt::StrongFocus);
}

void opensSheet(QWidget& sheet, QWidget* part, std::function<QWidget*()> fallback)
{
    new FocusKeeper(sheet, std::move(fallback));
    if (QWidget* opener = part ? openerNow(*part) : nullptr) {
        keysWaitFor(*part, *opener);
    }
}

void askOnCancel(QAbstractButton& cancel, QAbstractButton& action)
{
    markConsequential(action);
    cancel.setFocus(Qt::OtherFocusReason);
}

void setFirstControl(QWidget& area, QWidget& control)
{
    area.setProperty(kFirstControlProperty, QVariant::fromValue(QPointer<QWidget>(&control)));
}

QWidget* namedFirstControl(const QWidget& area)
{
    QWidget* named = area.property(kFirstControlProperty).value<QPointer<QWidget>>().data();
    return named && area.isAncestorOf(named) && named->isVisibleTo(&area) && named->isEnabled() ? named : nullptr;
}

QWidget* firstTabStop(QWidget& area)
{
    for (QWidget* stop : tabStopsInLayoutOrder(area)) {
        if (stop != &area && stop->isVisibleTo(&area) && stop->isEnabled() && !isConsequential(*stop)) {
            return stop;
        }
    }
    return nullptr;
}

QString keysRole(const QWidget& window)
{
    const QWidget* focused = window.focusWidget();
    return focused ? roleOf(*focused) : QString();
}

QWidget* controlOfRole(QWidget& area, const QString& role)
{
    if (role.isEmpty()) {
        return nullptr;
    }
    for (QWidget* widget : area.findChildren<QWidget*>()) {
        if (!widget->isWindow() && widget->isVisibleTo(&area) && widget->isEnabled() && roleOf(*widget) == role) {
            return widget;
        }
    }
    return nullptr;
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
