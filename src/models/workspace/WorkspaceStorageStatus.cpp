/*
 * Turns the health of the Workspace's session file into the wording and the offered actions of its
 * storage bar. Each answer is computed from the status's fields when it is asked for and changes
 * nothing, so the answers agree with each other as long as the fields are left alone in between.
 * The detail picks one sentence by precedence, taking the advice for an issue from the guidance
 * function, and the feedback line is then checked against that very sentence.
 */
#include "models/workspace/WorkspaceStorageStatus.h"

namespace scrivlet {

QString workspaceStorageGuidance(const StorageIssue& issue, bool isProtected)
{
    using Reason = StorageIssue::Reason;
    // There is no default case, so a compiler that checks enum switches can point out a reason
    // added without its sentence. Only the first three reasons depend on isProtected.
    switch (issue.reason) {
    case Reason::Unreadable:
        return isProtected ? QStringLiteral("The preserved workspace file could not be read. Check access, then Retry.")
                           : QStringLiteral("An earlier workspace file could not be read. Storage remains failed. "
                                            "Retry to verify the latest state.");
    case Reason::InvalidFormat:
        return isProtected ? QStringLiteral("The workspace file is invalid and has been preserved. Repair and Retry, "
                                            "or Reset with a recovery copy.")
                           : QStringLiteral("An earlier workspace file could not be loaded. Storage remains failed. "
                                            "Retry to verify the latest state.");
    case Reason::UnsupportedFormat:
        return isProtected ? QStringLiteral("This workspace format needs a newer app. The original file is preserved.")
                           : QStringLiteral("An earlier workspace format could not be loaded. Storage remains "
                                            "failed. Retry to verify the latest state.");
    case Reason::WriteFailed:
        return QStringLiteral("Some workspace changes or recovery-copy deletion were not saved. Check disk space and "
                              "access, then Retry.");
    case Reason::BackupFailed:
        return QStringLiteral("The workspace recovery copy could not be verified. Reset was stopped and current "
                              "content was preserved.");
    case Reason::UnrepresentableValue:
        return QStringLiteral("The workspace could not be saved safely. Retry to verify the latest state.");
    case Reason::DiscardRequired:
        return QStringLiteral("Confirm discarding unsaved workspace edits before reloading the preserved file.");
    case Reason::ConfirmationRequired:
        return QStringLiteral("Confirm replacing the existing workspace recovery copy before reset.");
    case Reason::Unavailable:
        return QStringLiteral("Workspace storage is unavailable. Changes are kept for this session only.");
    case Reason::DatabaseFailure:
        return QStringLiteral("Workspace storage failed. Copy needed content and repair local storage.");
    }
    // Reached only by a value outside the cases above, which gives an empty string.
    return {};
}

QString WorkspaceStorageStatus::title() const
{
    switch (health.state().kind()) {
    case StorageHealth::State::Kind::Saving: return QStringLiteral("Workspace Saving\u2026");
    case StorageHealth::State::Kind::Saved: return QStringLiteral("Workspace Saved");
    case StorageHealth::State::Kind::Failed:
        return QStringLiteral("Workspace Failed \u2014 Some changes were not saved");
    }
    return {};
}

QString WorkspaceStorageStatus::modeQualifier() const
{
    return health.mode() == StorageHealth::Mode::MemoryOnly
               ? QStringLiteral("Memory only \u2014 kept for this session only")
               : QStringLiteral("Persistent local storage");
}

std::optional<QString> WorkspaceStorageStatus::detail() const
{
    // The order is the precedence: with a read-only folder and a WriteFailed issue both present,
    // only the folder is told. The fixed protected sentence is left for a preserved file whose
    // health has no issue.
    if (readOnlyFolder) {
        return readOnlyFolder->shownFromIt(QStringLiteral("the workspace shown is"));
    }
    if (health.issue()) {
        return workspaceStorageGuidance(*health.issue(), isProtected);
    }
    if (isProtected) {
        return QStringLiteral("The original workspace file is preserved. Repair and Retry, or Reset with a verified "
                              "recovery copy.");
    }
    return std::nullopt;
}

std::optional<QString> WorkspaceStorageStatus::feedbackLine(const std::optional<QString>& feedback) const
{
    // Whole strings are compared, so a difference of one character shows both lines. Without a
    // detail, whatever feedback was given passes through.
    if (feedback && feedback == detail()) {
        return std::nullopt;
    }
    return feedback;
}

bool WorkspaceStorageStatus::canRetry() const
{
    // Either issue is enough: a recovery action that ended with an issue keeps the retry on offer
    // even when the health itself has none.
    return health.mode() != StorageHealth::Mode::MemoryOnly && (health.issue() || recoveryIssue);
}

bool WorkspaceStorageStatus::canReset() const
{
    return isProtected && health.mode() != StorageHealth::Mode::MemoryOnly;
}

bool WorkspaceStorageStatus::canClear() const
{
    // Only the folder counts here, so a memory-only session without a read-only folder can still
    // be cleared, though it can be neither retried nor reset.
    return !readOnlyFolder;
}

bool showsStorageWarning(const StorageHealth& health)
{
    return health.issue() || health.mode() == StorageHealth::Mode::MemoryOnly;
}

} // namespace scrivlet
