/*
 * Starts empty with grapheme boundaries and takes its text through setText, which also clears the
 * undo history and resets the selection.
 */
#include "services/editing/ReadOnlyTextSession.h"

namespace scrivlet {

ReadOnlyTextSession::ReadOnlyTextSession(QString label, QObject* parent)
    : EditingSession(QString(), editing::BoundaryRule::Grapheme, Clock::live(), parent), label_(std::move(label))
{
}

void ReadOnlyTextSession::setText(const QString& text)
{
    if (text == this->text()) {
        return;
    }
    replaceAllClearingHistory(text, TextRange{0, 0});
}

} // namespace scrivlet
