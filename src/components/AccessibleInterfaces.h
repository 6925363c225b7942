#pragma once

#include <QAccessible>

class QWidget;

namespace scrivlet {

// Our own accessible interfaces, installed once after the application object
// is made; installing again changes nothing.
//
// A widget that hands its keyboard focus on (its focus proxy, as a field's
// rounded box hands it to the editor inside) counts as having the focus in
// Qt, so assistive tools found the unnamed box as the focused control ahead
// of the editor: plain widgets, ours or QWidget itself, report the focus
// only when they hold it themselves. So does a message box's row of buttons,
// which hands it on to its focused button.
//
// Qt's combo box on Linux reads its current choice as its name and drops the
// name it was given, so every pop-up picker read as its choice ("Revision 1 ·
// …") and never as what it chooses: the kit's pickers read their name as
// their name and their choice as their value and text.
//
// A long selectable text (an agent's answer, a Run's failure sentence) drew
// itself with nothing for the tools to read: it reads as static text, as a
// label does, with its text and selection.
//
// Qt's scroll area answered a child past its last by reading beyond its list:
// a screen reader whose count was a step behind (a scroll bar hid between
// counting and asking) crashed the application. Scroll areas answer nothing
// for a child they do not have.
//
// Qt keeps the pointer and the keys out of a window while a sheet or a
// question is up over it, but a screen reader's action still pressed a
// button there (the Workspace's sidebar switched screens under a sheet).
// Every widget reads as Qt or the kit has it, and while a modal window is up
// over its window it acts on nothing: no action, no text written, no value
// set, and in a list, table or tree no row, column or item selected or
// unselected (a screen reader's selection under a sheet highlighted a row
// the detail beside the list never showed).
void installAccessibleInterfaces();

// A plain widget of ours that holds the keys reads as `role` (a screen's
// title as a heading, a control drawn by hand as what it is) rather than as
// an unnamed part of the window, so a screen reader says what it is.
void readAs(QWidget& widget, QAccessible::Role role);

} // namespace scrivlet
