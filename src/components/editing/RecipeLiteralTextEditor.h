#pragma once

#include "foundation/Clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace scrivlet {

class DraftTextEditorCoordinator;
class SessionTextView;

// The editor of text that must stay exactly as the user typed it: a saved
// prompt's body, a template, a variable's value. Its text lives in a
// DraftTextEditorCoordinator shown by a SessionTextView, so nothing is ever
// substituted or read back from the widget, and it keeps an undo history of
// its own that never crosses into another editor or input.
//
// The owner builds it once and calls apply() with its current values whenever
// it redraws; every user edit, undo and redo reaches the owner through
// `textChanged`, never a change apply() made. The undo history is emptied when
// the input changes, when the text is replaced from outside and when the
// editor becomes read-only. A read-only editor can still be selected and
// copied. Tab types a tab (Linux desktops have no full keyboard access;
// Ctrl+Tab leaves the editor, Shift+Tab leaves it backwards). Main thread only.
class RecipeLiteralTextEditor final : public QWidget {
    Q_OBJECT

public:
    // What the owner shows, given again at every redraw.
    struct Configuration {
        QString text;
        // What is being edited; another value is another input: a fresh undo
        // history and one more initial focus.
        QString inputID;
        QString accessibilityLabel;
        QString accessibilityHint;
        bool isEditable = true;
        // Take the keyboard focus when first shown, at most once per input,
        // and never from a control the user moved to meanwhile.
        bool focusesInitially = false;

        bool operator==(const Configuration&) const = default;
    };
    using TextChanged = std::function<void(const QString& text)>;

    // `clock` tells a pause in typing, which ends an undo step.
    explicit RecipeLiteralTextEditor(TextChanged textChanged, const Clock& clock = Clock::live(),
                                     QWidget* parent = nullptr);
    ~RecipeLiteralTextEditor() override;

    // Brings the editor in line with the owner. A text that differs from the
    // editor's by a single code unit replaces it (selection clamped, undo
    // history emptied, nothing reported back); an equal one leaves text,
    // selection and history alone.
    void apply(const Configuration& configuration);

    // The editor's text, which the owner's binding follows.
    const QString& text() const;
    const QString& inputID() const { return inputID_; }
    bool isEditable() const { return editable_; }
    bool canUndo() const;
    bool canRedo() const;
    SessionTextView* textView() const { return view_; }

protected:
    bool event(QEvent* event) override;

private:
    void requestInitialFocus();
    void takeInitialFocus(quint64 ticket, const QPointer<QWidget>& window, const QPointer<QWidget>& captured);

    DraftTextEditorCoordinator* coordinator_;
    SessionTextView* view_;
    TextChanged textChanged_;
    QString inputID_;
    bool configured_ = false;
    bool editable_ = true;
    bool focusesInitially_ = false;
    // Initial focus: asked once per input; a new ticket voids a pending step.
    bool requestedInitialFocus_ = false;
    quint64 focusTicket_ = 0;
};

} // namespace scrivlet
