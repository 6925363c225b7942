/*
 * Supplies the wording for the workspace's confirmation dialogs and for refused input. Each
 * function picks or builds a text from its arguments alone; nothing here performs the action,
 * counts as consent or remembers an earlier question. For the storage dialogs the same kind and
 * flag have to go to title(), message() and actionTitle(), or the three parts would describe
 * different actions. Replacement is the exception, as its message comes from
 * WorkspaceReplacementDialogText.
 */
#include "models/workspace/WorkspaceRootDialog.h"

#include "foundation/Text.h"

#include <algorithm>

namespace scrivlet {

QString workspaceInputGuidance(SessionInputIssue issue)
{
    // Each sentence tells the user that both current prompts were preserved, so it fits only a
    // refusal that left both untouched. A value outside the enumerators falls through the switch
    // and yields an empty string.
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
    // These zeros stand when there is no session, and the sentence is then still built in full.
    qsizetype currentBytes = 0;
    qsizetype results = 0;
    qsizetype running = 0;
    if (session) {
        currentBytes = text::utf8ByteCount(session->editableText);
        results = session->results.size();
        // Running requests are counted among the results, not beside them: three results of which
        // one is running read "3 results, 1 running requests".
        running = std::count_if(session->results.cbegin(), session->results.cend(), [](const SessionResult& result) {
            return result.status == SessionResultStatus::Running;
        });
    }
    // The figures are a snapshot taken at this call. The text says that confirmation must be
    // renewed if the workspace changed, so a caller has to build it again for the renewed
    // question.
    return QStringLiteral("Replace the current workspace revision (") + QString::number(currentBytes) +
           QStringLiteral(" bytes, ") + QString::number(results) + QStringLiteral(" results, ") +
           QString::number(running) + QStringLiteral(" running requests) with the copied prompt (") +
           QString::number(text::utf8ByteCount(pending.text)) +
           QStringLiteral(" bytes)? Running workspace requests will be cancelled. The quick prompt remains available. "
                          "If the workspace changed, confirmation must be renewed.");
}

QString WorkspaceStorageDialogText::title(WorkspaceRootDialogKind kind, bool replacingBackup)
{
    switch (kind) {
    case WorkspaceRootDialogKind::Replacement: return WorkspaceReplacementDialogText::title();
    case WorkspaceRootDialogKind::Clear: return QStringLiteral("Clear workspace and recovery copy?");
    case WorkspaceRootDialogKind::Retry: return QStringLiteral("Discard unsaved workspace edits and reload?");
    case WorkspaceRootDialogKind::Reset:
        // The flag matters for a reset only; the other kinds ignore it here and in the two
        // functions below.
        return replacingBackup ? QStringLiteral("Replace existing recovery copy?")
                               : QStringLiteral("Reset protected workspace?");
    }
    return {};
}

QString WorkspaceStorageDialogText::message(WorkspaceRootDialogKind kind, bool replacingBackup)
{
    switch (kind) {
    // Empty because this text needs the session and the pending prompt, which are not passed in.
    // The caller has to use WorkspaceReplacementDialogText::message() for this kind, although
    // title() and actionTitle() do forward to that struct.
    case WorkspaceRootDialogKind::Replacement: return {};
    case WorkspaceRootDialogKind::Clear:
        return QStringLiteral("Delete the current workspace content, results and its recovery copy? Running "
                              "workspace requests will be cancelled. The quick prompt and improvement history are "
                              "preserved. Deletion failures will remain visible.");
    case WorkspaceRootDialogKind::Retry:
        return QStringLiteral("Reload the preserved workspace file and discard this session\u2019s unsaved workspace "
                              "edits? Repair the file first. An invalid or unsupported file stays protected. The "
                              "quick prompt is preserved.");
    case WorkspaceRootDialogKind::Reset:
        // A reset can take two questions. The text without the flag promises to ask again before
        // an existing recovery copy is replaced, so finding such a copy must lead to a second
        // dialog with the flag set, not straight to the reset.
        return replacingBackup
                   ? QStringLiteral("Replace the existing workspace recovery copy with a verified copy of the "
                                    "currently protected file, then reset to an empty workspace? The previous "
                                    "recovery copy will be replaced. Unsaved workspace edits will be discarded.")
                   : QStringLiteral("Create and verify a recovery copy of the protected workspace file, then reset "
                                    "to an empty workspace? Unsaved workspace edits will be discarded. If a recovery "
                                    "copy already exists, you will be asked before replacing it.");
    }
    return {};
}

QString WorkspaceStorageDialogText::actionTitle(WorkspaceRootDialogKind kind, bool replacingBackup)
{
    switch (kind) {
    case WorkspaceRootDialogKind::Replacement: return WorkspaceReplacementDialogText::actionTitle();
    case WorkspaceRootDialogKind::Clear: return QStringLiteral("Clear Session");
    case WorkspaceRootDialogKind::Retry: return QStringLiteral("Discard Edits and Retry");
    case WorkspaceRootDialogKind::Reset:
        // The button names the same step as the message: the first question creates a copy, the
        // second replaces the one already there.
        return replacingBackup ? QStringLiteral("Replace Copy and Reset") : QStringLiteral("Create Copy and Reset");
    }
    return {};
}

} // namespace scrivlet
