#include "components/workspace/FocusKeeper.h"

#include "components/workspace/FocusKeeperParts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

// The user's pointer and keys, as the keeper hears them: which control a
// click or a screen reader's press worked, to know what opened a question.
namespace scrivlet {

using namespace focuskeeping;

namespace {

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

// Tells its keeper of each press and click of the pointer, each key pressed,
// each widget shown or turned on, and each one moved or resized (other than
// by scrolling).
class ClickWatcher final : public QObject {
public:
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
        } else if ((type == QEvent::Resize || (type == QEvent::Move && !scrolled(*watched))) &&
                   watched->isWidgetType()) {
            heard_(Heard::Placed, watched);
        }
        return false;
    }

private:
    // An area's content moved by its scrolling: nothing was laid out anew.
    static bool scrolled(const QObject& moved)
    {
        const QObject* viewport = moved.parent();
        const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport ? viewport->parent() : nullptr);
        return area && area->viewport() == viewport;
    }

    std::function<void(Heard, QObject*)> heard_;
};

} // namespace

namespace focuskeeping {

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

QWidget* pressedControlIn(const QWidget& part)
{
    for (QWidget* pressed = PointerPresses::instance().control(); pressed && part.isAncestorOf(pressed);
         pressed = pressed->parentWidget()) {
        if (pressed->focusPolicy() & Qt::TabFocus) {
            return pressed;
        }
    }
    return nullptr;
}

void listenToUser(QObject& keeper, std::function<void(Heard, QObject*)> heard)
{
    // After the presses are known.
    PointerPresses::instance();
    new ClickWatcher(keeper, std::move(heard));
}

} // namespace focuskeeping

QWidget* openerNow(QWidget& part)
{
    QWidget* window = part.window();
    if (QWidget* pressed = pointerControlIn(part); pressed && window->focusWidget() != pressed) {
        pressed->setFocus(Qt::OtherFocusReason);
    }
    QWidget* focused = window->focusWidget();
    return focused && part.isAncestorOf(focused) ? focused : nullptr;
}

void takesKeysOnClick(QWidget& control)
{
    control.setFocusPolicy(Qt::StrongFocus);
}

} // namespace scrivlet
