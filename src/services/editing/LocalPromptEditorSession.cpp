/*
 * Puts each change to a local prompt copy through the draft's own rules before keeping it. The
 * editor's text is tried by validateEdit on a throwaway copy and stored by acceptEdit, while
 * edited notes go through updateMetadata in one step. Both storing paths clear the input issue,
 * call setDraft and then tell the owner through onChange_. Called directly, setDraft emits
 * draftChanged but does not reach onChange_.
 */
#include "services/editing/LocalPromptEditorSession.h"

#include "foundation/MainThread.h"

#include <QPointer>

namespace scrivlet {

LocalPromptEditorSession::LocalPromptEditorSession(LocalPromptDraft draft, OnChange onChange, const Clock& clock,
                                                   QObject* parent)
    : QObject(parent), draft_(std::move(draft)), onChange_(std::move(onChange)), clock_(clock)
{
    requireMainThread();
}

LocalPromptEditorSession::~LocalPromptEditorSession() = default;

void LocalPromptEditorSession::setDraft(const LocalPromptDraft& draft)
{
    requireMainThread();
    if (draft == draft_) {
        return;
    }
    draft_ = draft;
    Q_EMIT draftChanged();
}

void LocalPromptEditorSession::setInputIssue(std::optional<LocalPromptDraftIssue> issue)
{
    requireMainThread();
    if (issue == inputIssue_) {
        return;
    }
    inputIssue_ = issue;
    Q_EMIT inputIssueChanged();
}

WorkspaceEditorSession& LocalPromptEditorSession::editor()
{
    requireMainThread();
    if (!editor_) {
        // The callbacks hold a guarded pointer, so once the session is gone a validation answers
        // false and a change is dropped.
        QPointer<LocalPromptEditorSession> self(this);
        editor_ = std::make_unique<WorkspaceEditorSession>(
            draft_.candidate, Uuid::generate(),
            [self](const QString& text) { return self && self->validateEdit(text); },
            [self](const QString& text) {
                if (self) {
                    self->acceptEdit(text);
                }
            },
            clock_);
        editor_->setAccessibleLabel(QStringLiteral("Editable local prompt copy"));
    }
    return *editor_;
}

bool LocalPromptEditorSession::updateMetadata(const LocalPromptDraft::Metadata& metadata)
{
    requireMainThread();
    // The change is made on a copy, so a refusal leaves draft_ as it was and only the input issue
    // is set.
    LocalPromptDraft next = draft_;
    const auto changed = next.updateMetadata(metadata);
    if (!changed) {
        setInputIssue(changed.error());
        return false;
    }
    setInputIssue(std::nullopt);
    // Accepted notes that equal the current ones still clear an old issue, but nothing is
    // reported.
    if (!*changed) {
        return false;
    }
    setDraft(next);
    if (onChange_) {
        onChange_(draft_);
    }
    return true;
}

bool LocalPromptEditorSession::validateEdit(const QString& text)
{
    // The edited copy is discarded: only the verdict and the issue survive, and acceptEdit repeats
    // the edit to store it.
    LocalPromptDraft copy = draft_;
    const auto changed = copy.edit(text);
    setInputIssue(changed ? std::nullopt : std::optional(changed.error()));
    return changed.has_value();
}

void LocalPromptEditorSession::acceptEdit(const QString& text)
{
    LocalPromptDraft next = draft_;
    const auto changed = next.edit(text);
    if (!changed) {
        setInputIssue(changed.error());
        // An undo or redo the draft refuses: the editor shows the draft again
        // rather than text the draft does not hold.
        if (editor_ && editor_->text() != draft_.candidate) {
            // Passing the editor's own lineage keeps its identity, and synchronize silences its
            // change callback, so this does not call acceptEdit again.
            editor_->synchronize(draft_.candidate, editor_->lineageID());
        }
        return;
    }
    setInputIssue(std::nullopt);
    if (!*changed) {
        return;
    }
    setDraft(next);
    if (onChange_) {
        onChange_(draft_);
    }
}

} // namespace scrivlet
