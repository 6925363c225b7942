#pragma once

#include <QString>

#include <string>

class QMessageBox;

namespace scrivlet::test {

// The title of the button that has the keys, or "no button".
std::string focusedButtonTitle();

// Answers `question` by keys as a keyboard user does, once the window
// manager has given it the keys: it must open on "Cancel", and Tab must go
// to `action` and round to Cancel again (the row of buttons takes none).
// Then `tabs` presses of Tab and `key` on what has the keys; the events that
// posts are handled. Fails the running test where the keys are elsewhere.
void answerQuestionByKeys(QMessageBox& question, const QString& action, int tabs, int key);

} // namespace scrivlet::test
