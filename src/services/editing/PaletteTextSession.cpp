/*
 * Connects a text field to its owner through three callbacks: one vetoes edits, one hears changes
 * and one takes commands. User edits pass accepts and are then reported by userEdited or
 * undoCompleted. The owner writes through replace, which raises synchronizing_ so that those two
 * hooks stay silent.
 */
#include "services/editing/PaletteTextSession.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

namespace scrivlet {

PaletteTextSession::PaletteTextSession(const QString& text, QString label, bool singleLine, Changed changed,
                                       Command command, AcceptsEdit acceptsEdit, const Clock& clock,
                                       QObject* parent)
    : EditingSession(text, editing::BoundaryRule::Scalar, clock, parent),
      label_(std::move(label)),
      singleLine_(singleLine),
      changed_(std::move(changed)),
      command_(std::move(command)),
      acceptsEdit_(std::move(acceptsEdit))
{
}

void PaletteTextSession::replace(const QString& text, std::optional<Uuid> identity)
{
    requireMainThread();
    const bool isNew = identity && *identity != identity_;
    // Passing the current identity counts as passing none, so a composition in progress is left
    // alone.
    if (!isNew && (hasMarkedText() || this->text() == text)) {
        return;
    }
    synchronizing_ = true;
    if (identity) {
        identity_ = *identity;
    }
    if (isNew && hasMarkedText()) {
        setMarkedText(false);
        Q_EMIT markedTextDiscarded();
    }
    replaceAllClearingHistory(text, editing::safeSelection(selection(), text));
    synchronizing_ = false;
}

bool PaletteTextSession::performCommand(const QString& selector, const KeyFacts&, const MoveFocus&)
{
    if (hasMarkedText() || !command_) {
        return false;
    }
    return command_(selector);
}

bool PaletteTextSession::accepts(const QString& candidate)
{
    // Without an acceptsEdit callback every candidate is refused.
    if (!acceptsEdit_ || !acceptsEdit_(candidate)) {
        return false;
    }
    // The limit counts UTF-8 bytes, not characters: 131,072 two-byte letters fit exactly, and one
    // more makes 262,146 bytes and is refused.
    return text::utf8ByteCount(candidate) <= kMaximumBytes && !text::containsNul(candidate);
}

void PaletteTextSession::userEdited()
{
    if (!synchronizing_ && changed_) {
        changed_(text());
    }
}

void PaletteTextSession::undoCompleted()
{
    if (!synchronizing_ && changed_) {
        changed_(text());
    }
}

} // namespace scrivlet
