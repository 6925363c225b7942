#include "components/workspace/FocusKeeper.h"

#include "components/workspace/FocusKeeperParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

// The keys while work runs: a busy control has them back once it is on again.
namespace scrivlet {

using namespace focuskeeping;

namespace {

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
// The wait keysWaitFor made for `control`, while it lasts.
KeysWait* keysWaitOf(const QWidget& control)
{
    return dynamic_cast<KeysWait*>(control.property(kKeysWaitProperty).value<QPointer<QObject>>().data());
}

} // namespace

namespace focuskeeping {

bool keysAwait(const QWidget& control)
{
    const KeysWait* wait = keysWaitOf(control);
    return wait && wait->waits();
}

} // namespace focuskeeping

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

} // namespace scrivlet
