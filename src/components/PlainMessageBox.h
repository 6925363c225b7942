#pragma once

#include <QString>

class QMessageBox;

namespace scrivlet {

// Sets a message box's informative text as plain text. The box's own text
// format covers only its main text; the informative line would otherwise be
// guessed as rich text, and it can carry names and paths the user typed.
void setPlainInformativeText(QMessageBox& box, const QString& text);

} // namespace scrivlet
