#pragma once

#include "models/session/LocalPromptDraft.h"
#include "services/editing/WorkspaceEditorSession.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace scrivlet {

// The editing state of the local prompt editor: the local copy being edited,
// why its last change was refused, and the editor of its candidate text, whose
// every keystroke is checked against the draft's own limits before it lands.
// One session per installed draft. Main thread only.
class LocalPromptEditorSession final : public QObject {
    Q_OBJECT

public:
    using OnChange = std::function<void(const LocalPromptDraft& draft)>;

    LocalPromptEditorSession(LocalPromptDraft draft, OnChange onChange, const Clock& clock = Clock::live(),
                             QObject* parent = nullptr);
    ~LocalPromptEditorSession() override;

    const LocalPromptDraft& draft() const { return draft_; }
    void setDraft(const LocalPromptDraft& draft);
    std::optional<LocalPromptDraftIssue> inputIssue() const { return inputIssue_; }
    void setInputIssue(std::optional<LocalPromptDraftIssue> issue);

    // Built from the draft's candidate on first use and kept for the session's
    // life; a later setDraft does not reach its text.
    WorkspaceEditorSession& editor();

    // Applies edited notes; true only when they were accepted and differed.
    bool updateMetadata(const LocalPromptDraft::Metadata& metadata);

Q_SIGNALS:
    void draftChanged();
    void inputIssueChanged();

private:
    bool validateEdit(const QString& text);
    void acceptEdit(const QString& text);

    LocalPromptDraft draft_;
    std::optional<LocalPromptDraftIssue> inputIssue_;
    OnChange onChange_;
    const Clock& clock_;
    std::unique_ptr<WorkspaceEditorSession> editor_;
};

} // namespace scrivlet
