#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace scrivlet {

// Sets a message box's informative text as plain text. The box's own text
// format covers only its main text; the informative line would otherwise be
// guessed as rich text, and it can carry names and paths the user typed.
void setPlainInformativeText(QMessageBox& box, const QString& text);

// A message box asking `title` (also its window's title) with `informative`
// below it, both shown as written, centred on `parent`'s window whenever it
// shows and drawn in `parent`'s look as that changes. The caller adds its
// buttons, modality and lifetime.
QMessageBox* makePlainMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                 const QString& informative);

} // namespace scrivlet
