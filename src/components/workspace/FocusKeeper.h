#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QAbstractButton;
class QWidget;

namespace scrivlet {

// Where the keys go, in the Workspace, the Compare window, Set Up Agents and Settings.
// A surface (a screen, a sheet, a question, a list) names only its opener and
// the kind of its controls (below the class); this table does the rest:
//
//   what happened                 | where the keys go: the first of these that is left
//   ------------------------------+------------------------------------------------------
//   a surface opens, or shows     | the control it names, else its field to type in, else
//   again                         | its first control; a question about what cannot be
//                                 | undone: its Cancel
//   it closes (answered, Cancel,  | its opener (the control that opened it, by pointer,
//   Escape, Close)                | keys or a screen reader's press), shown and on; else
//                                 | as a control that goes, from the opener's place
//   a control goes (rebuilt,      | the control, shown and on again; its twin built anew
//   hidden, turned off), by its   | where it stood; what its action made (setKeysAfter; of
//   own action or with the        | the control pressed in its card, by pointer or screen
//   question it stood in          | reader, if that went too); the opener of the question
//                                 | it stood in; beside that opener; beside it; the part's
//                                 | fallback, unless it takes typing (the action opened no
//                                 | field): then the nearest control before that opener or
//                                 | it; the part itself
//   a control starts work         | the part until the control is on again, then the control;
//   (keysWaitFor, startsWork)     | with startsWork they rest meanwhile as for a control that
//                                 | goes, and then go to it or its twin unless the user acted
//   content comes in while the    | the part's fallback
//   keys are nowhere              |
//   keys the part handed out      | where its fallback points then, the views left where
//   (followFallback) or an action | they are, as the part lays itself out again or is
//   named to follow (followKeys)  | built anew; the part while it points nowhere; until
//                                 | the user moves them, or presses a key or the pointer
//                                 | on the control they were handed to
//   a question's answer opens     | the first control there the keys may rest on
//   another screen, or fills it   | (firstRestingStop), not its field to type in,
//   anew (keysOnArrival)          | whether asked in a part or in a window of its own
//
// Whatever has the keys, however it got them, is held whole in view of the
// scroll areas round it (holdKeysInView), also while the page changes height
// after the keys moved, until the user scrolls or moves them.
// Beside a place: the nearest control after it in reading order, in its card
// or group, whose next press changes no saved data and no text
// (keysMayRestOn); in a group, or a part without a fallback, the nearest one
// before it when none follows. The program never hands the keys to a control
// that destroys, decides or starts work, to a check box or to a field it did
// not open: only the user's Tab or click puts them there. The control that
// had them, shown or on again (a busy one that waits for them), is the one
// exception: it is the same control.
//
// A question shown inside a part names the control that asks it
// (setQuestionAsker): that is its opener, whatever the keys did meanwhile.
// Otherwise the opener is the control a question took the keys from.
//
// FocusKeeper keeps this table for one part of a window (a Workspace screen,
// a sheet). Left to Qt, the focus would move along the window's focus chain,
// wrap to the window's first control (the storage bar's "Clear Session…") or
// land on whatever button comes next, and the next Space or Return would
// press it. The keys wait on the part itself at once; the choice is made once
// the views have been rebuilt and laid out, and a focus that something else
// moves meanwhile is left where it was put. While a sheet or an alert has the
// keys, the choice waits for the window to have them back; when Qt hands
// them to the window's first control instead, the keeper takes them back the
// same way. Made by the part's owner; lives as long as the part.
class FocusKeeper final : public QObject {
    Q_OBJECT

public:
    // How far the next control after a lost one is looked for: on its card
    // only, or on the whole area where it stood on none.
    enum class Reach { Card, Area };

    // `fallback`: where the keys go when the card offers nothing, for
    // example the screen's main editor; none leaves them on `area`.
    FocusKeeper(QWidget& area, std::function<QWidget*()> fallback, Reach reach = Reach::Card);

    // The widget whose loss this keeper answers, if any.
    QWidget* held() const { return held_; }

    // What the part shows came in while the keys were nowhere in its window
    // or waited on the part (results, Compare): the fallback takes them,
    // unless the place of a control that went is still being answered. The
    // views round it stay where they are (giveKeysInPlace).
    void giveIdleKeys();

    // Keys this keeper hands to the fallback stay the part's until the user
    // moves them, or presses a key or the pointer on the control they were
    // handed to: as the part lays itself out again or is built anew, they go
    // where the fallback points then (results whose first view changes as a
    // long answer lays itself out). `released` is told when they become the
    // user's.
    void followFallback(std::function<void()> released);

    // An action of the part whose result its fallback points at (a column's
    // Rerun): the keys in the part, wherever they are, follow it from now, as
    // keys handed out do.
    void followKeys();

    // The part comes into view: the fallback takes the keys, the views where
    // they are, else they wait on the part.
    void giveFallbackKeys();

    // `control`, which has the keys, starts work (startsWork): once it is on
    // again, or built anew in its place, it has them back, wherever the table
    // put them meanwhile, unless the user has moved them or acted since.
    void workStarted(QWidget& control);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the Tab stops of the area stood as a place was taken: a part
    // that closes up behind a control that went moves the stops below it up
    // to where it stood, and they still read after it.
    using Around = QHash<const QWidget*, std::pair<QPointer<QWidget>, QRect>>;
    struct Opener;
    // Where the lost widget stood: its card and both rectangles in the
    // area's coordinates, and what it was (its role), to find it rebuilt.
    struct Place {
        QPointer<QWidget> card;
        QRect cardRect;
        QRect rect;
        QString role;
        // Named to take the keys after it (setKeysAfter).
        QPointer<QWidget> after;
        Around around;
        // The control that asked the question it stands in, and where that
        // stood, taken with the place: it outlives the question's rebuild.
        std::shared_ptr<const Opener> asker;
    };
    // A control that gave the keys away to a question, and where it stood.
    struct Opener {
        QPointer<QWidget> widget;
        Place place;
    };

    // The opener of what the held control stood in: the question's asker, else the one the keys came from.
    const Opener& opener() const;
    // The control that started work, or the one of its kind and name built
    // anew in its place (of several, the one in its column, then the nearest),
    // once it can take the keys; none while the work runs or none was started.
    QWidget* workDone() const;
    // Hands the keys to `target`, as the table chose.
    void giveKeys(QWidget* target);
    // Holds `target`, given the keys, whole in view of the area round it.
    void keepInView(QWidget& target);
    void focusChanged(QWidget* old, QWidget* now);
    void hold(QWidget* widget);
    void release();
    // The held widget can no longer take the keys; `parks` puts them on the area meanwhile.
    void lose(bool parks);
    void settle();
    void postSettle();
    // What is left, in the order of the table's row for a control that goes.
    enum class Left {
        TheControl, ItsTwin, WhatItMade, ItsOpener, BesideItsOpener, BesideIt, BeforeIt, TheFallback, ThePart
    };
    // Where the keys go for the held control that went: the first of what is left.
    QWidget* whereKeysGo() const;
    QWidget* leftOf(Left left) const;
    // A control of the lost one's role, or of its opener's, was built and is still to be shown.
    bool twinComing() const;
    // The rebuilt control of the place's role, else with `next` the first stop after the place;
    // with `before` also the nearest one before it when none follows.
    QWidget* standIn(const Place& place, bool next, bool before = false) const;
    QWidget* cardAt(const QRect& rect) const;
    Place placeOf(QWidget& widget) const;
    Around stopsAround() const;
    QRect rectOf(const QWidget& widget) const;
    bool inArea(const QWidget* widget) const;
    bool canTakeKeys(const QWidget& widget) const;
    // Gives the fallback's `target` the keys in place; followed, they are the part's.
    void handOut(QWidget& target);
    void stopFollowing();
    // The part laid itself out again: handed-out keys go where the fallback points now.
    void followAgain();

    QWidget& area_;
    std::function<QWidget*()> fallback_;
    Reach reach_;
    QPointer<QWidget> held_;
    QMetaObject::Connection heldGone_;
    Place place_;
    Opener opener_;
    // The control the pointer last clicked in the part, until a key is pressed.
    Opener clicked_;
    // How the held control last lost the keys: by the user (Tab, a click) or by the program.
    Qt::FocusReason leftBy_ = Qt::OtherFocusReason;
    bool lost_ = false;
    // What went was a control of the part, not the part itself: its place stands for it once it is deleted.
    bool lostControl_ = false;
    // The keys are in another window (a sheet, an alert): where they go waits for their return.
    bool waiting_ = false;
    bool settling_ = false;
    // The Tab stops round the held control are to be taken again once the
    // part is quiet, and the control that started work looked for.
    bool lookAgainPending_ = false;
    // The control that started work with the keys, its kind and name, and where it stood.
    struct Work {
        bool started = false;
        QPointer<QWidget> control;
        QString role;
        QRect rect;
    };
    Work work_;
    // How often the choice waited for a twin still to be shown; a few times at most.
    static constexpr int kTwinWaits = 3;
    int waitsForTwin_ = 0;
    // followFallback: whether the keys follow it, whom to tell when they stop, and where they were handed.
    bool followsFallback_ = false;
    bool following_ = false;
    bool handingOut_ = false;
    bool followAgainPending_ = false;
    std::function<void()> released_;
    QPointer<QWidget> handedOut_;
};

// ---- What a surface names: its opener, and the kind of its controls ----

// Marks a control that destroys, undoes or decides at once when pressed
// (a Reset, a verdict, a default made), replaces the clipboard (a row's
// install command), leaves for another application (a link to a browser), or
// starts work (a scan): the program never gives it the keys.
void markConsequential(QWidget& control);

bool isConsequential(const QWidget& control);

// Whether the program may move the keys onto `control` after an action took
// them from where they were: its next Space or Return changes no saved data
// and no text. Never a control marked consequential, a check box, a switch or
// a segment, nor a field that takes typing (the action opened none).
bool keysMayRestOn(const QWidget& control);

// Marks `group` (a column of results, a row) as a card is: when a control
// in it goes, the keys look for the control that follows it there.
void markKeysGroup(QWidget& group);

// When `control` goes by its own action (turned off, hidden), the keys go to
// `next`: what the action made, rather than whatever comes after it. So do
// keys on another control of its card that goes with it by its press (a
// click or a screen reader's press while they sat on the card's Cancel).
void setKeysAfter(QWidget& control, QWidget& next);

// `control`, which has the keys, is busy with what it started (a scan, a
// discovery, the sheet it opened): while it is hidden or off, the keys wait
// on `area` and the area's keeper chooses nothing else; once it shows and is
// on again, it has them back. Should it show again turned off, `otherwise`
// takes them, when given. The wait ends there, or as soon as the keys go
// elsewhere in its window (the user's Tab or click).
void keysWaitFor(QWidget& area, QWidget& control, QWidget* otherwise = nullptr);

// `control` starts work when pressed (Improve, Run All, a column's Rerun)
// and is off, or built anew as a busy face, until the work ends. Pressed
// while it has the keys, they wait on the part round it (its keeper's) and
// come back to it once it is on again, or to the control of its kind and name
// built anew in its place, unless the user has moved them meanwhile. Pressed
// while another control of the part has them (a click, a screen reader's
// press), they stay there: should the work turn that control off, they wait
// for it as keysWaitFor has them wait.
void startsWork(QAbstractButton& control);

// `question`, shown in a part, is asked by a press of `asker` there: when
// it goes (answered, Escape), the keys go back to `asker`, or to the control
// of its kind built anew in its place, however it was opened and whatever
// order the part's deferred work runs in. Named each time the question is built.
void setQuestionAsker(QWidget& question, QWidget& asker);

// `question`, just shown in a part, opens with the keys on `keep`, its answer
// that changes nothing, however it was asked, so that a second press of the
// asker replaces nothing: on the event loop's next turn, once it is laid
// out, and held in view while the part round it still lays itself out (a
// long text above it).
void openQuestionOn(QWidget& question, QWidget& keep);

// Runs `answer`, the answer to a question that `asker` asked, and gives the
// keys back to `asker`. An answer that turns it off (the work it starts)
// would have Qt pass them on to the next control, where the next Space may
// open or start something: they wait on `area` meanwhile and come back to
// `asker` once it is on again (keysWaitFor).
void answerGivingKeysBack(QWidget* asker, QWidget& area, const std::function<void()>& answer);

// The control in `part` that opens a sheet or asks a question now: the one
// a pointer press is working at this moment, which takes the keys as Tab
// would have given them, else the one that has them. None outside `part`.
// The keys come back to it when what it opened goes, however it was opened.
QWidget* openerNow(QWidget& part);

// `control` opens a sheet or asks a question: a click gives it the keys, as
// Tab does, so that they come back to it when the sheet or the question goes
// rather than to whatever had them before (a rename field, where Return renames).
void takesKeysOnClick(QWidget& control);

// `sheet`, a window of its own, opens from `part` (a screen): the control
// there that opened it (openerNow) has the keys back once it goes, also when
// `part` reloads behind it as it closes. Inside it the table holds, with
// `fallback` as the part's fallback.
void opensSheet(QWidget& sheet, QWidget* part, std::function<QWidget*()> fallback);

// A question about what cannot be undone comes up with the keys and the ring
// on `cancel`; Return presses the button that has the keys, as Space does.
void askOnCancel(QAbstractButton& cancel, QAbstractButton& action);

// Names the control that takes the keys when `area` comes into view, in
// place of the one its owner would choose.
void setFirstControl(QWidget& area, QWidget& control);

// ---- What the table reads ----

// The control named with setFirstControl while it shows and is on; else none.
QWidget* namedFirstControl(const QWidget& area);

// The first Tab stop inside `area` in reading order that shows and is on; none when it has none.
QWidget* firstTabStop(QWidget& area);

// The first such stop on which the keys may rest (keysMayRestOn): where an
// answered question that opens another screen leaves them, since answering
// opened none of its fields.
QWidget* firstRestingStop(QWidget& area);

// How a screen comes to show in place of another, for where the keys go in it.
enum class Arrival {
    // Chosen, or opened by a control's press: the table's row for a surface that opens.
    Opened,
    // Opened by a question's answer, in a part or in a window of its own
    // (Replace): its first resting stop, else the screen itself.
    Answered,
};

// Where the keys go as `screen` comes to show, by `arrival`: the control it
// names (setFirstControl), else `field`, its field to type in, else its first
// control, else the screen itself; answered, firstRestingStop.
QWidget* keysOnArrival(QWidget& screen, QWidget* field, Arrival arrival);

// The arrival of a screen that the control with the keys, `focused`, makes
// by its press: answered when it stands in a question shown inside a part.
Arrival arrivalBy(const QWidget* focused);

// Whether `control` stands in a question shown inside a part (setQuestionAsker).
bool standsInQuestion(const QWidget& control);

// What has the keys in `window`: its control's kind and name, by which the
// same control built anew is known (a sheet shown again for the same form);
// empty when it has no name.
QString keysRole(const QWidget& window);

// The control of `role` (keysRole) inside `area` that shows and is on; none without one.
QWidget* controlOfRole(QWidget& area, const QString& role);

// Where the keys start in a sheet that opens: its first field that takes
// typing, else `primary` while it is on, else none (the sheet itself).
QWidget* sheetFocusFallback(QWidget& sheet, QWidget* primary);

} // namespace scrivlet
