/*
 * Binds an editing session to an owner's text and caret through two callbacks: user edits, undo
 * and redo report the text, and selection changes report the caret.
 */
#include "services/editing/DraftTextEditorCoordinator.h"

#include "foundation/MainThread.h"

#include <utility>

namespace scrivlet {

DraftTextEditorCoordinator::DraftTextEditorCoordinator(const QString& text,
                                                       std::optional<qsizetype> pendingCursorRestore,
                                                       TextChanged textChanged, CursorChanged cursorChanged,
                                                       const Clock& clock, QObject* parent)
    : EditingSession(text, editing::BoundaryRule::Grapheme, clock, parent),
      textChanged_(std::move(textChanged)),
      cursorChanged_(std::move(cursorChanged))
{
    // Restored before the connection below is made, so the owner does not hear its own caret
    // position back.
    if (pendingCursorRestore) {
        select({*pendingCursorRestore, 0});
    }
    connect(this, &EditingSession::selectionChanged, this, [this] {
        if (cursorChanged_) {
            cursorChanged_(selection().location);
        }
    });
}

void DraftTextEditorCoordinator::update(const QString& text)
{
    requireMainThread();
    if (this->text() == text) {
        return;
    }
    // Only the text callback is taken out during the replacement; a caret moved by the clamping
    // still reaches cursorChanged_.
    const TextChanged reporting = std::exchange(textChanged_, {});
    replaceAllClearingHistory(text, editing::safeSelection(selection(), text));
    textChanged_ = reporting;
}

void DraftTextEditorCoordinator::userEdited()
{
    if (textChanged_) {
        textChanged_(text());
    }
}

void DraftTextEditorCoordinator::undoCompleted()
{
    if (textChanged_) {
        textChanged_(text());
    }
}

} // namespace scrivlet
