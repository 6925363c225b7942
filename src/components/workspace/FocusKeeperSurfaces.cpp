/*
 * Stores what a surface says about its controls as dynamic properties on the widgets themselves,
 * and works out from those marks which widget should get the keys. Links to other widgets are held
 * as QPointer, so a deleted target reads back as null. The functions that choose a widget only
 * return it, and leave moving the focus to the caller. Opening a sheet or a question, by contrast,
 * can move the focus right here.
 */
#include "components/workspace/FocusKeeper.h"

#include "components/TabOrder.h"
#include "components/workspace/FocusKeeperParts.h"
#include "components/workspace/WorkspaceViews.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

// What a surface names for the keeper's table, and what the table reads of it.
namespace scrivlet {

using namespace focuskeeping;

void markConsequential(QWidget& control)
{
    control.setProperty(kConsequentialProperty, true);
}

bool isConsequential(const QWidget& control)
{
    return control.property(kConsequentialProperty).toBool();
}

// The consequential mark is read from the control itself, but the checkable and typing tests look
// at the end of its proxy chain, where a key press would really land.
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

void setQuestionAsker(QWidget& question, QWidget& asker)
{
    question.setProperty(kQuestionAskerProperty, QVariant::fromValue(QPointer<QWidget>(&asker)));
}

// Runs on the next turn of the event loop. `keep` is the timer's context, so its deletion drops
// the call; `question` is held by plain reference and must live at least as long.
void openQuestionOn(QWidget& question, QWidget& keep)
{
    // Both go with the question, and the call with them.
    QTimer::singleShot(0, &keep, [&question, &keep] {
        keep.setFocus(Qt::OtherFocusReason);
        holdInView(question);
    });
}

void opensSheet(QWidget& sheet, QWidget* part, std::function<QWidget*()> fallback)
{
    new FocusKeeper(sheet, std::move(fallback));
    // openerNow may first move the focus to the control the pointer pressed, so the wait is set on
    // that one. Without a part, no wait is made.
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
    // Visibility is judged relative to the area, so a name holds even before the area is shown.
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

// Stricter than firstTabStop: with an editable field, a checkable button and a plain button in
// that order, firstTabStop gives the field and this gives the plain button.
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

QWidget* keysOnArrival(QWidget& screen, QWidget* field, Arrival arrival)
{
    // After an answer, neither the named control nor `field` is considered, since either may take
    // typing.
    if (arrival == Arrival::Answered) {
        QWidget* resting = firstRestingStop(screen);
        return resting ? resting : &screen;
    }
    if (QWidget* named = namedFirstControl(screen)) {
        return named;
    }
    if (field) {
        return field;
    }
    QWidget* first = firstTabStop(screen);
    return first ? first : &screen;
}

Arrival arrivalBy(const QWidget* focused)
{
    return focused && standsInQuestion(*focused) ? Arrival::Answered : Arrival::Opened;
}

bool standsInQuestion(const QWidget& control)
{
    // The walk ends below the window, whose own mark is not read. A question whose asker was
    // deleted no longer counts.
    for (const QWidget* up = &control; up && !up->isWindow(); up = up->parentWidget()) {
        if (up->property(kQuestionAskerProperty).value<QPointer<QWidget>>()) {
            return true;
        }
    }
    return false;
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
    // The focus chain is a ring, so coming back to the sheet ends the search. The sheet must be a
    // window already shown, or no field qualifies.
    for (QWidget* widget = sheet.nextInFocusChain(); widget && widget != &sheet; widget = widget->nextInFocusChain()) {
        if (widget->window() == &sheet && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) && takesTyping(*widget)) {
            return widget;
        }
    }
    return primary && primary->isVisible() && primary->isEnabled() ? primary : nullptr;
}

} // namespace scrivlet
