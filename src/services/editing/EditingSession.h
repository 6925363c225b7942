#pragma once

#include "foundation/Clock.h"
#include "services/editing/TextRanges.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace scrivlet {

// The authoritative text of one editor, with its selection and its own undo
// history. A text widget only shows it: every change a user makes there comes
// here as a replacement of ranges, is vetted whole by the session's rules
// before anything changes, and the widget is then brought in line through
// textReplaced. Main thread only.
class EditingSession : public QObject {
    Q_OBJECT

public:
    using TextRange = editing::TextRange;
    using TextReplacement = editing::TextReplacement;
    using BoundaryRule = editing::BoundaryRule;

    // Consecutive edits of one kind share an undo step, as in any text editor,
    // until the user moves the caret or the selection, the keys leave the
    // editor, an edit of another kind comes, or typing pauses this long.
    enum class EditKind { Typing, Deletion, Other };
    static constexpr std::chrono::milliseconds kTypingPause{1000};

    // What a text view knows about a Tab key press when it asks where it goes.
    struct KeyFacts {
        bool tabKeyDown = false;        // a key-down of the Tab key
        bool viewHasFocus = false;      // the view is its active window's focus widget
        bool modalChildOpen = false;    // a dialog or sheet is open on the window
        bool insideWindow = false;      // the view lies in its window's content
        bool commandModifiers = false;  // Ctrl, Alt, Super or keypad held
        bool shift = false;
        bool editable = true;
    };
    // Moves the keyboard focus on (or back) from the view; true when the view lost it.
    using MoveFocus = std::function<bool(bool backward)>;

    ~EditingSession() override;

    const QString& text() const { return text_; }
    TextRange selection() const { return selection_; }
    bool hasMarkedText() const { return markedText_; }
    // The name a screen reader gives the view.
    virtual QString accessibleLabel() const = 0;

    // A user edit: all ranges vetted as one; true when it was applied. The
    // selection afterwards is `selectionAfter` (in the new text), else a
    // caret after the text that replaced the first range.
    bool edit(std::vector<TextReplacement> edits, EditKind kind = EditKind::Other,
              std::optional<TextRange> selectionAfter = std::nullopt);
    // The selection replaced by `text`.
    bool insertText(const QString& text, EditKind kind = EditKind::Typing);
    // The selection, or else the character before (after) the caret, removed.
    bool deleteBackward();
    bool deleteForward();

    // The user moved the selection; it is snapped to whole characters.
    void select(TextRange range);
    // The run of edits that shares one undo step ends here: the user moved the
    // caret where it already stood, or the keys left the editor.
    void breakCoalescing() { coalescing_ = false; }
    // An input method is composing text the session does not hold yet.
    void setMarkedText(bool marked);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    void undo();
    void redo();

    // An editing command by its AppKit-style name ("insertNewline:",
    // "insertTab:", "insertBacktab:", "moveUp:", "moveDown:",
    // "cancelOperation:"): true when the session's owner handled it and the
    // view must not perform it.
    virtual bool performCommand(const QString& selector, const KeyFacts& facts, const MoveFocus& moveFocus);

Q_SIGNALS:
    // text()[position, position + insertedLength) replaced removedLength units.
    void textReplaced(qsizetype position, qsizetype removedLength, qsizetype insertedLength);
    void selectionChanged();
    // The composition in progress is to be dropped.
    void markedTextDiscarded();

protected:
    // `clock` tells a pause in typing.
    EditingSession(QString text, BoundaryRule rule, const Clock& clock, QObject* parent);

    // The session's verdict on a vetted candidate; the ranges already passed.
    virtual bool accepts(const QString& candidate) = 0;
    // A user edit, undo or redo changed the text.
    virtual void userEdited() = 0;
    virtual void undoCompleted() = 0;

    // Replaces the whole text outside the user's editing and empties the undo history.
    void replaceAllClearingHistory(const QString& text, TextRange selection);
    // Replaces the whole text as one undo step, through the vetting of a user
    // edit; false when refused.
    bool replaceAllVetted(const QString& text, TextRange selection);
    void clearUndoHistory();

private:
    struct Change {
        qsizetype position = 0;
        QString removed;
        QString inserted;
    };
    struct Step {
        std::vector<Change> changes;  // in the order applied
        TextRange selectionBefore;
        TextRange selectionAfter;
        EditKind kind = EditKind::Other;
    };

    void apply(const Change& change);
    void record(std::vector<Change> changes, TextRange before, TextRange after, EditKind kind, bool mayCoalesce);
    void setSelection(TextRange range);
    bool vetAndApply(std::vector<TextReplacement> edits, EditKind kind, std::optional<TextRange> selectionAfter,
                     bool mayCoalesce);

    QString text_;
    TextRange selection_;
    BoundaryRule rule_;
    const Clock& clock_;
    bool markedText_ = false;
    bool coalescing_ = false;
    MonotonicTime lastEditAt_;
    std::vector<Step> undoStack_;
    std::vector<Step> redoStack_;
};

} // namespace scrivlet
