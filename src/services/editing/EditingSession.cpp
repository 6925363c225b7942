/*
 * Holds a text with its selection and undo history, and announces each change as a replaced
 * stretch so a view can follow it. Edits pass through vetAndApply(), which builds the whole
 * candidate text, asks accepts(), and only then changes anything, records a step and calls
 * userEdited(). Undo and redo replay recorded changes without asking accepts() and end in
 * undoCompleted(). Replacing the whole text comes in two forms, one that drops the history and one
 * that is vetted and recorded.
 */
#include "services/editing/EditingSession.h"

#include "foundation/MainThread.h"
#include "foundation/Text.h"

#include <algorithm>

namespace scrivlet {

using editing::TextRange;
using editing::TextReplacement;

EditingSession::EditingSession(QString text, editing::BoundaryRule rule, const Clock& clock, QObject* parent)
    : QObject(parent), text_(std::move(text)), rule_(rule), clock_(clock)
{
    requireMainThread();
}

EditingSession::~EditingSession() = default;

bool EditingSession::edit(std::vector<TextReplacement> edits, EditKind kind, std::optional<TextRange> selectionAfter)
{
    requireMainThread();
    return vetAndApply(std::move(edits), kind, selectionAfter, true);
}

bool EditingSession::vetAndApply(std::vector<TextReplacement> edits, EditKind kind,
                                 std::optional<TextRange> selectionAfter, bool mayCoalesce)
{
    if (edits.empty()) {
        return false;
    }
    // Copied before replaced() reorders the list, because the default caret goes after the edit
    // the caller named first.
    const TextReplacement first = edits.front();
    std::optional<QString> candidate = editing::replaced(text_, edits, rule_);
    if (!candidate || !accepts(*candidate)) {
        return false;
    }
    // `edits` now runs from the last range to the first, the order applied.
    std::vector<Change> changes;
    changes.reserve(edits.size());
    // Say the first edit inserts "x" at 10 and another replaces one character at 2 with "abc". The
    // shift is 3 - 1 = 2, and the caret lands at 10 + 2 + 1 = 13.
    qsizetype shift = 0;  // of the first range, by the ranges before it
    for (const TextReplacement& edit : edits) {
        // The removed text is read here, while text_ still holds the old content; undo has no
        // other source for it.
        changes.push_back({edit.range.location, text_.mid(edit.range.location, edit.range.length), edit.text});
        if (edit.range.end() <= first.range.location && !(edit == first)) {
            shift += edit.text.size() - edit.range.length;
        }
    }
    // The list is in descending order, so its back is the earliest range and its front the latest.
    // In the example above the stretch runs from 2 to 10: 8 characters become 8 + 3 = 11.
    const qsizetype begin = edits.back().range.location;
    const qsizetype oldEnd = edits.front().range.end();
    const qsizetype oldLength = text_.size();
    text_ = std::move(*candidate);
    const TextRange before = selection_;
    const TextRange after = selectionAfter.value_or(
        TextRange{first.range.location + shift + first.text.size(), 0});
    // One report for the whole stretch, so a view can follow it in one step.
    Q_EMIT textReplaced(begin, oldEnd - begin, oldEnd - begin + (text_.size() - oldLength));
    record(std::move(changes), before, after, kind, mayCoalesce);
    setSelection(editing::safeSelection(after, text_));
    userEdited();
    return true;
}

bool EditingSession::insertText(const QString& text, EditKind kind)
{
    return edit({{selection_, text}}, kind);
}

bool EditingSession::deleteBackward()
{
    requireMainThread();
    if (selection_.length > 0) {
        return edit({{selection_, {}}}, EditKind::Deletion);
    }
    const qsizetype caret = selection_.location;
    if (caret == 0) {
        return false;
    }
    // Removes a whole grapheme, so a character made of several code units is not left half
    // deleted.
    const qsizetype start = text::previousGraphemeBoundary(text_, caret);
    return edit({{{start, caret - start}, {}}}, EditKind::Deletion);
}

bool EditingSession::deleteForward()
{
    requireMainThread();
    if (selection_.length > 0) {
        return edit({{selection_, {}}}, EditKind::Deletion);
    }
    const qsizetype caret = selection_.location;
    if (caret >= text_.size()) {
        return false;
    }
    const qsizetype end = text::nextGraphemeBoundary(text_, caret);
    return edit({{{caret, end - caret}, {}}}, EditKind::Deletion);
}

void EditingSession::select(TextRange range)
{
    requireMainThread();
    breakCoalescing();
    const TextRange snapped = editing::safeSelection(range, text_);
    if (snapped != selection_) {
        selection_ = snapped;
        Q_EMIT selectionChanged();
    } else if (snapped != range) {
        // The view holds a selection that cuts a character: it follows the snapped one.
        Q_EMIT selectionChanged();
    }
}

void EditingSession::setMarkedText(bool marked)
{
    requireMainThread();
    markedText_ = marked;
}

void EditingSession::undo()
{
    requireMainThread();
    if (undoStack_.empty()) {
        return;
    }
    Step step = std::move(undoStack_.back());
    undoStack_.pop_back();
    breakCoalescing();
    // The changes are undone in the reverse of the order they were applied, with inserted and
    // removed swapped, so each position fits the text it meets.
    for (auto change = step.changes.rbegin(); change != step.changes.rend(); ++change) {
        apply({change->position, change->inserted, change->removed});
    }
    setSelection(editing::safeSelection(step.selectionBefore, text_));
    redoStack_.push_back(std::move(step));
    undoCompleted();
}

void EditingSession::redo()
{
    requireMainThread();
    if (redoStack_.empty()) {
        return;
    }
    Step step = std::move(redoStack_.back());
    redoStack_.pop_back();
    breakCoalescing();
    for (const Change& change : step.changes) {
        apply(change);
    }
    setSelection(editing::safeSelection(step.selectionAfter, text_));
    undoStack_.push_back(std::move(step));
    undoCompleted();
}

bool EditingSession::performCommand(const QString&, const KeyFacts&, const MoveFocus&)
{
    return false;
}

void EditingSession::replaceAllClearingHistory(const QString& text, TextRange selection)
{
    // Neither accepts() nor userEdited() is called on this path. The history has to go because its
    // positions refer to the text just replaced.
    apply({0, text_, text});
    clearUndoHistory();
    setSelection(editing::safeSelection(selection, text_));
}

bool EditingSession::replaceAllVetted(const QString& text, TextRange selection)
{
    // Coalescing is broken on both sides, so the replacement is an undo step of its own.
    breakCoalescing();
    const bool applied = vetAndApply({{{0, text_.size()}, text}}, EditKind::Other, selection, false);
    breakCoalescing();
    return applied;
}

void EditingSession::clearUndoHistory()
{
    undoStack_.clear();
    redoStack_.clear();
    coalescing_ = false;
}

void EditingSession::apply(const Change& change)
{
    text_.replace(change.position, change.removed.size(), change.inserted);
    Q_EMIT textReplaced(change.position, change.removed.size(), change.inserted.size());
}

void EditingSession::record(std::vector<Change> changes, TextRange before, TextRange after, EditKind kind,
                            bool mayCoalesce)
{
    // A new edit makes the undone steps unusable, since they were recorded against a different
    // text.
    redoStack_.clear();
    const MonotonicTime now = clock_.monotonicNow();
    // The pause is measured from the latest edit, not from the start of the step, so steady typing
    // can keep extending one step.
    const bool paused = now - lastEditAt_ >= kTypingPause;
    lastEditAt_ = now;
    if (mayCoalesce && coalescing_ && !paused && !undoStack_.empty() && undoStack_.back().kind == kind) {
        Step& top = undoStack_.back();
        // The merged step keeps its first selectionBefore and takes the newest selectionAfter, so
        // one undo returns to where the run began.
        std::move(changes.begin(), changes.end(), std::back_inserter(top.changes));
        top.selectionAfter = after;
    } else {
        undoStack_.push_back({std::move(changes), before, after, kind});
    }
    // An edit of kind Other does not open a run, so the edit after it starts a new step.
    coalescing_ = mayCoalesce && kind != EditKind::Other;
}

void EditingSession::setSelection(TextRange range)
{
    if (range != selection_) {
        selection_ = range;
        Q_EMIT selectionChanged();
    }
}

} // namespace scrivlet
