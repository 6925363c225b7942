#pragma once

#include <QString>
#include <QStringView>

#include <span>

// Our texts were first worded for a Mac. Two helpers adapt them for Linux, so
// no sentence is reworded by hand: one for the places and tools a text names,
// one for key glyphs.
namespace scrivlet {

// One text that names a Mac-only place or tool, beside its Linux form, which
// names the Linux counterpart with the smallest change.
struct PlatformWordingRow {
    QStringView macText;
    QStringView linuxText;
};

// Every such replacement, in one table.
std::span<const PlatformWordingRow> platformWordingRows();

// The Linux form of `macText` when the table has a row for it; any other text
// needs no change and comes back as it is. Call it where a text is defined,
// with the original text, so the source shows what was adapted.
QString platformWording(QStringView macText);

// Key glyphs as Linux key names: ⌘ "Ctrl+", ⌥ "Alt+", ⌃ "Super+", ⇧ "Shift+".
// A run of modifier glyphs is written in the Linux order Ctrl, Alt, Shift,
// Super, so "⌥⌘P" reads "Ctrl+Alt+P". Every other character, ↩ ⎋ ⇥ included,
// stays. For every text shown to the user that may hold a key glyph.
QString linuxKeyGlyphs(QStringView text);

} // namespace scrivlet
