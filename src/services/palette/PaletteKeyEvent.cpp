/*
 * Reduces a key press to values the palette's rules can compare with plain equality: a bit set of
 * modifiers and a lower-case character.
 */
#include "services/palette/PaletteKeyEvent.h"

namespace scrivlet {

unsigned PaletteKeyEvent::held() const
{
    unsigned flags = 0;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        flags |= Command;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        flags |= Option;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        flags |= Control;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        flags |= Shift;
    }
    // Keypad 5 yields Other, so Ctrl with it fails commandAlone(), while keypad Enter alone still
    // yields 0.
    if (modifiers.testFlag(Qt::GroupSwitchModifier) ||
        (modifiers.testFlag(Qt::KeypadModifier) && key != Qt::Key_Enter)) {
        flags |= Other;
    }
    return flags;
}

QString PaletteKeyEvent::charactersIgnoringModifiers() const
{
    // Qt names printable ASCII keys by their (upper-case) character code.
    if (key >= 0x21 && key <= 0x7E) {
        // Qt::Key_A is 0x41 and gives "a".
        return QString(QChar(key).toLower());
    }
    return {};
}

} // namespace scrivlet
