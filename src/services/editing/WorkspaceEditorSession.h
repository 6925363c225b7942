#pragma once

#include "foundation/Uuid.h"
#include "services/editing/EditingSession.h"

#include <functional>

namespace scrivlet {

// The editor of a Workspace prompt revision: one text with its undo history
// that outlives the screens showing it, kept in step with the owner's model.
// Every user edit is put to the owner's `validate` before it applies; the
// owner hears the text after every user edit, undo and redo through `changed`,
// never after its own synchronize.
class WorkspaceEditorSession final : public EditingSession {
    Q_OBJECT

public:
    static constexpr qsizetype kMaximumBytes = 262'144;

    using Validate = std::function<bool(const QString& candidate)>;
    using Changed = std::function<void(const QString& text)>;

    WorkspaceEditorSession(const QString& text, Uuid lineage, Validate validate, Changed changed,
                           const Clock& clock = Clock::live(), QObject* parent = nullptr);

    Uuid lineageID() const { return lineageID_; }
    // Start of the selection, in UTF-16 units.
    qsizetype cursorLocation() const { return selection().location; }
    QString accessibleLabel() const override { return accessibleLabel_; }
    void setAccessibleLabel(const QString& label) { accessibleLabel_ = label; }

    // Brings the editor in line with the model: the same lineage makes a
    // different text one undoable step (refused over the byte limit); a new
    // lineage shows the text with a fresh undo history.
    void synchronize(const QString& text, Uuid lineage);

    // Whether a Tab (Shift-Tab) command became a focus move.
    bool routeTabCommand(const QString& selector, const KeyFacts& facts, bool keyboardNavigationEnabled,
                         const MoveFocus& moveFocus) const;

    // Tab and Shift-Tab go through routeTabCommand with the desktop's
    // keyboard-navigation setting; nothing else is handled here.
    bool performCommand(const QString& selector, const KeyFacts& facts, const MoveFocus& moveFocus) override;

    static editing::TextRange safeSelection(editing::TextRange range, QStringView text)
    {
        return editing::safeSelection(range, text);
    }

    // Linux desktops have no full keyboard access setting: Tab inserts a tab.
    static bool keyboardNavigationEnabled() { return false; }

protected:
    bool accepts(const QString& candidate) override;
    void userEdited() override;
    void undoCompleted() override;

private:
    Uuid lineageID_;
    Validate validate_;
    Changed changed_;
    QString accessibleLabel_ = QStringLiteral("Editable prompt revision");
    bool synchronizing_ = false;
};

} // namespace scrivlet
