#pragma once

#include <QString>
#include <Qt>

namespace scrivlet {

// One key press as the palette routes it, in QtCore terms, so that the window
// converts its QKeyEvent into it and the routing stays testable headless.
// Keys follow the Linux mapping: Command is Ctrl, Option is Alt, Control is
// Super (Qt's Meta). Characters come from the key itself, never from the
// event's text, which holds control characters while Ctrl is held.
struct PaletteKeyEvent {
    // The modifier keys the palette's rules compare, as a bit set.
    enum Modifier : unsigned {
        Command = 1U << 0, // Ctrl
        Option = 1U << 1,  // Alt
        Control = 1U << 2, // Super
        Shift = 1U << 3,
        Other = 1U << 4, // the keypad, or a group switch (AltGr) held
    };

    int key = 0; // a Qt::Key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool keyDown = true;
    bool autoRepeat = false;

    static PaletteKeyEvent press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        return PaletteKeyEvent{key, modifiers, true, autoRepeat};
    }

    // The held modifiers. Caps Lock is never one; the keypad counts as one
    // except on Enter, which stays Enter wherever it sits.
    unsigned held() const;
    bool noModifiers() const { return held() == 0; }
    bool commandAlone() const { return held() == Command; }
    bool optionAlone() const { return held() == Option; }

    bool isEscape() const { return key == Qt::Key_Escape; }
    bool isReturnOrEnter() const { return key == Qt::Key_Return || key == Qt::Key_Enter; }

    // The key's character in lower case, whatever the modifiers: "a", "3",
    // ",", "."; empty for a key without one (arrows, Escape, function keys).
    QString charactersIgnoringModifiers() const;
};

} // namespace scrivlet
