#pragma once

// What the files of the focus keeper share with each other, and nothing else reads.
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace scrivlet::focuskeeping {

inline constexpr char kFirstControlProperty[] = "scrivletFirstControl";
inline constexpr char kConsequentialProperty[] = "scrivletConsequential";
inline constexpr char kKeysAfterProperty[] = "scrivletKeysAfter";
inline constexpr char kKeysWaitProperty[] = "scrivletKeysWait";
inline constexpr char kKeysGroupProperty[] = "scrivletKeysGroup";
inline constexpr char kQuestionAskerProperty[] = "scrivletQuestionAsker";

// What a control is, to know it again once it is built anew: its kind and
// its name (object name, accessible name or title).
QString roleOf(const QWidget& widget);

// A field that takes typing now.
bool takesTyping(const QWidget& widget);

// The widget that takes the keys for `widget`: itself, or the end of its chain of proxies.
const QWidget& keysTakerOf(const QWidget& widget);

bool ableToTakeKeys(const QWidget& widget);

// ---- The user's pointer and keys (FocusKeeperPointer.cpp) ----

enum class Heard { Press, Click, Key, ShownOrOn, Placed };

// Tells `keeper`, while it lives, of each press and click of the pointer,
// each key pressed (a modifier alone is none), each widget shown or turned
// on, and each widget moved or resized in the application (an area's content
// moved by its scrolling is none).
void listenToUser(QObject& keeper, std::function<void(Heard, QObject*)> heard);

// The control in `part` that the pointer last pressed, one Tab could reach;
// none when it pressed elsewhere, or a key was pressed since.
QWidget* pointerControlIn(const QWidget& part);

// The same for the pointer or a screen reader, also when its press has
// since hidden it or turned it off.
QWidget* pressedControlIn(const QWidget& part);

// ---- The wait for work (FocusKeeperWork.cpp) ----

// True while keysWaitFor keeps the keys for `control`.
bool keysAwait(const QWidget& control);

} // namespace scrivlet::focuskeeping
