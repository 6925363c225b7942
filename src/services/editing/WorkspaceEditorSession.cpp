/*
 * Keeps an editor's text in step with an owner that validates and hears its edits. User edits go
 * through accepts and are then reported by userEdited or undoCompleted; the owner's text comes in
 * through synchronize, which silences both reports. A lineage id tells whether incoming text
 * continues the present document or starts another.
 */
#include "services/editing/WorkspaceEditorSession.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

namespace scrivlet {

WorkspaceEditorSession::WorkspaceEditorSession(const QString& text, Uuid lineage, Validate validate,
                                               Changed changed, const Clock& clock, QObject* parent)
    : EditingSession(text, editing::BoundaryRule::Grapheme, clock, parent),
      lineageID_(lineage),
      validate_(std::move(validate)),
      changed_(std::move(changed))
{
}

void WorkspaceEditorSession::synchronize(const QString& text, Uuid lineage)
{
    requireMainThread();
    // The selection is fitted to the incoming text, because the old one may reach past its end.
    const editing::TextRange kept = safeSelection(selection(), text);
    synchronizing_ = true;
    // The same lineage takes the vetted replacement and skips equal text; a new lineage always
    // writes and drops the undo history.
    if (lineage == lineageID_) {
        if (this->text() != text) {
            replaceAllVetted(text, kept);
        }
    } else {
        lineageID_ = lineage;
        replaceAllClearingHistory(text, kept);
    }
    synchronizing_ = false;
}

bool WorkspaceEditorSession::routeTabCommand(const QString& selector, const KeyFacts& facts,
                                             bool keyboardNavigationEnabled, const MoveFocus& moveFocus) const
{
    // A tab moves the focus only when all of these hold; otherwise false leaves the command
    // unhandled here.
    if (!keyboardNavigationEnabled || !facts.tabKeyDown || !facts.viewHasFocus || facts.modalChildOpen ||
        !facts.insideWindow || facts.commandModifiers || !facts.editable || hasMarkedText()) {
        return false;
    }
    // The selector must agree with the shift state, so insertTab: with shift held is not routed.
    const QString expected = facts.shift ? QStringLiteral("insertBacktab:") : QStringLiteral("insertTab:");
    if (selector != expected || !moveFocus) {
        return false;
    }
    // The tab is inserted after all when no other view takes the focus.
    return moveFocus(facts.shift);
}

bool WorkspaceEditorSession::performCommand(const QString& selector, const KeyFacts& facts,
                                            const MoveFocus& moveFocus)
{
    return routeTabCommand(selector, facts, keyboardNavigationEnabled(), moveFocus);
}

bool WorkspaceEditorSession::accepts(const QString& candidate)
{
    // During synchronize the owner's validator is not consulted about its own text. For user
    // edits, a missing validator refuses everything.
    const bool verdict = synchronizing_ || (validate_ && validate_(candidate));
    // The limit holds whatever the owner said.
    return text::utf8ByteCount(candidate) <= kMaximumBytes && verdict;
}

void WorkspaceEditorSession::userEdited()
{
    if (!synchronizing_ && changed_) {
        changed_(text());
    }
}

void WorkspaceEditorSession::undoCompleted()
{
    if (!synchronizing_ && changed_) {
        changed_(text());
    }
}

} // namespace scrivlet
