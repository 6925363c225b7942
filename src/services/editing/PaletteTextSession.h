#pragma once

#include "foundation/Uuid.h"
#include "services/editing/EditingSession.h"

#include <functional>
#include <optional>

namespace scrivlet {

// One text field of the command palette (the search field, the prompt draft,
// the repository question), owned by the palette controller for its whole
// life. Every user edit passes the owner's veto and the limits (262,144 UTF-8
// bytes, no NUL) before it applies; the owner hears every user change, undo
// and redo, never its own replace(); editing commands reach the owner first.
class PaletteTextSession final : public EditingSession {
    Q_OBJECT

public:
    static constexpr qsizetype kMaximumBytes = 262'144;

    using Changed = std::function<void(const QString& text)>;
    // True when the owner handled the command ("insertNewline:", ...).
    using Command = std::function<bool(const QString& selector)>;
    using AcceptsEdit = std::function<bool(const QString& candidate)>;

    // The initial text is shown as given: not checked, not reported.
    PaletteTextSession(const QString& text, QString label, bool singleLine, Changed changed, Command command,
                       AcceptsEdit acceptsEdit, const Clock& clock = Clock::live(), QObject* parent = nullptr);

    Uuid identity() const { return identity_; }
    bool singleLine() const { return singleLine_; }
    QString accessibleLabel() const override { return label_; }

    // The owner's only way to write text: trusted, not checked, never
    // reported, and it empties the undo history. Without a new identity it
    // does nothing while an input method composes or when the text is the
    // same; a new identity drops the composition and always writes.
    void replace(const QString& text, std::optional<Uuid> identity = std::nullopt);

    // Every command goes to the owner, except while text is being composed.
    bool performCommand(const QString& selector, const KeyFacts& facts, const MoveFocus& moveFocus) override;

protected:
    bool accepts(const QString& candidate) override;
    void userEdited() override;
    void undoCompleted() override;

private:
    QString label_;
    bool singleLine_;
    Changed changed_;
    Command command_;
    AcceptsEdit acceptsEdit_;
    Uuid identity_ = Uuid::generate();
    bool synchronizing_ = false;
};

} // namespace scrivlet
