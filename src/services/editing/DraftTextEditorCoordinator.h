#pragma once

#include "services/editing/EditingSession.h"

#include <functional>
#include <optional>

namespace scrivlet {

// A prompt editor without a Workspace editor session: a text bound to the
// owner's value and caret position, with no edit check and no size limit.
// The owner hears every user change and caret move; update() brings in a
// value changed elsewhere.
class DraftTextEditorCoordinator final : public EditingSession {
    Q_OBJECT

public:
    using TextChanged = std::function<void(const QString& text)>;
    using CursorChanged = std::function<void(std::optional<qsizetype> location)>;

    // `pendingCursorRestore`: a caret position to show at first, snapped to
    // a whole character.
    DraftTextEditorCoordinator(const QString& text, std::optional<qsizetype> pendingCursorRestore,
                               TextChanged textChanged, CursorChanged cursorChanged,
                               const Clock& clock = Clock::live(), QObject* parent = nullptr);

    QString accessibleLabel() const override { return {}; }

    // The bound text changed: shown when it differs byte for byte, with the
    // selection clamped to it; not reported back.
    void update(const QString& text);

    // While false, every edit from the view is refused (a read-only editor).
    void setAcceptsEdits(bool accepts) { acceptsEdits_ = accepts; }
    bool acceptsEdits() const { return acceptsEdits_; }
    // Forgets every undo and redo step.
    void forgetUndoHistory() { clearUndoHistory(); }

protected:
    bool accepts(const QString&) override { return acceptsEdits_; }
    void userEdited() override;
    void undoCompleted() override;

private:
    TextChanged textChanged_;
    CursorChanged cursorChanged_;
    bool acceptsEdits_ = true;
};

} // namespace scrivlet
