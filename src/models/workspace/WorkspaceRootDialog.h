#pragma once

#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QString>

#include <optional>

// The texts of the Workspace window's confirmation dialog and of the
// refusals it can end in.
namespace scrivlet {

// Why an opening of text as the Workspace session was refused, as the user
// reads it.
QString workspaceInputGuidance(SessionInputIssue issue);

// The dialog that confirms replacing the session with text handed over.
struct WorkspaceReplacementDialogText {
    static QString title() { return QStringLiteral("Replace current workspace?"); }
    static QString actionTitle() { return QStringLiteral("Replace"); }
    // With the current revision's UTF-8 byte count, its results and running
    // requests (all 0 without a session) and the incoming text's byte count.
    static QString message(const std::optional<PromptSession>& session, const PendingSessionOpen& pending);
};

// What the dialog confirms: a replacement of the session, or one of the
// storage bar's recovery actions.
enum class WorkspaceRootDialogKind { Replacement, Clear, Retry, Reset };

// The fixed texts of the storage bar's confirmations. A reset that would
// replace an existing recovery copy asks in words of its own.
struct WorkspaceStorageDialogText {
    static QString title(WorkspaceRootDialogKind kind, bool replacingBackup = false);
    static QString message(WorkspaceRootDialogKind kind, bool replacingBackup = false);
    static QString actionTitle(WorkspaceRootDialogKind kind, bool replacingBackup = false);
};

} // namespace scrivlet
