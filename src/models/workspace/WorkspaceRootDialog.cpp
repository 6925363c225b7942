#include "models/workspace/WorkspaceRootDialog.h"

#include "foundation/Text.h"

#include <algorithm>

namespace scrivlet {

QString workspaceInputGuidance(SessionInputIssue issue)
{
    switch (issue) {
    case SessionInputIssue::PromptTooLarge:
        return QStringLiteral("The prompt exceeds the workspace size limit. Shorten it and try again. Both current "
                              "prompts were preserved.");
    case SessionInputIssue::ContextTooLarge:
        return QStringLiteral(
            "The copied instruction exceeds the workspace size limit. Both current prompts were preserved.");
    case SessionInputIssue::InvalidRecords:
        return QStringLiteral("The copied workspace data could not be accepted. Both current prompts were preserved.");
    case SessionInputIssue::EnvelopeTooLarge:
        return QStringLiteral(
            "The copied workspace data exceeds the storage size limit. Both current prompts were preserved.");
    case SessionInputIssue::RevisionExhausted:
        return QStringLiteral("This workspace cannot accept another revision. Both current prompts were preserved.");
    }
    return {};
}

QString WorkspaceReplacementDialogText::message(const std::optional<PromptSession>& session,
                                                const PendingSessionOpen& pending)
{
    qsizetype currentBytes = 0;
    qsizetype results = 0;
    qsizetype running = 0;
    if (session) {
        currentBytes = text::utf8ByteCount(session->editableText);
        results = session->results.size();
        running = std::count_if(session->results.cbegin(), session->results.cend(), [](const SessionResult& result) {
            return result.status == SessionResultStatus::Running;
        });
    }
    return QStringLiteral("Replace the current workspace revision (") + QString::number(currentBytes) +
           QStringLiteral(" bytes, ") + QString::number(results) + QStringLiteral(" results, ") +
           QString::number(running) + QStringLiteral(" running requests) with the copied prompt (") +
           QString::number(text::utf8ByteCount(pending.text)) +
           QStringLiteral(" bytes)? Running workspace requests will be cancelled. The quick prompt remains available. "
                          "If the workspace changed, confirmation must be renewed.");
}

} // namespace scrivlet
