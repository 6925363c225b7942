#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/session/PromptSession.h"
#include "models/workspace/TaskClassifier.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QObject>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace scrivlet {

class WorkspaceEditorSession;
class WorkspaceState;

// Opening, editing and storing the Workspace's prompt session: a text
// handed over (at once or after a confirmation), the revision editor bound to
// the editable text, and the storage bar's retry and reset. The session, its
// generation and its input issue stay with the owner, which publishes every
// commit. Main thread only.
class SessionState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        RevisionLineageID,
        PendingSessionOpen,
    };
    Q_ENUM(Field)

    explicit SessionState(WorkspaceState& owner);
    ~SessionState() override;

    const Uuid& revisionLineageID() const { return read(revisionLineageID_, Field::RevisionLineageID); }
    // The task category of the editable revision, worked out once per edit
    // revision; none without a session.
    std::optional<TaskKind> revisionTaskKind() const;
    WorkspaceEditorSession* retainedRevisionEditor() const { return retainedRevisionEditor_.get(); }
    const std::optional<PendingSessionOpen>& pendingSessionOpen() const
    {
        return read(pendingSessionOpen_, Field::PendingSessionOpen);
    }

    // Opens the text as a new session at once when the Workspace holds
    // nothing worth keeping, else parks it for confirmation; rejects text
    // that does not fit, and everything while quitting or resetting.
    SessionOpenResult openSession(QString text, SessionProvenance provenance);
    // Installs the parked open with that id if the session, its edit revision
    // and the generation are what they were when it was parked; a stale one
    // is parked again under a new id.
    SessionOpenResult confirmSessionReplacement(const Uuid& pendingID);
    // Drops the parked open with that id.
    void cancelSessionReplacement(const Uuid& pendingID);
    // Empties the Workspace; the store's issue, or the generation issue when refused.
    std::optional<StorageIssue> clearSession();

    // The editor bound to the editable text, made on first use.
    WorkspaceEditorSession& revisionEditor();
    // Applies the text as the next revision and commits it (debounced). The
    // refusal, also published in the owner's sessionInputIssue; none when
    // applied or unchanged. A refused text leaves the session, generation and
    // file as they were.
    std::optional<SessionInputIssue> setEditableText(QString text);
    // Makes the original text the editable text again.
    std::optional<SessionInputIssue> restoreOriginal();
    bool canRestoreOriginal() const;
    bool canSaveOriginalAsRecipe() const;
    bool canSaveCurrentAsRecipe() const;
    // The session an edit starts from: the current one, else a new typed one.
    PromptSession sessionToEdit() const;

    // Writes the staged session again; on a write-protected store (only with
    // `discardVolatileEdits`) takes over the reloaded file and rebuilds the screens.
    std::optional<StorageIssue> retrySessionPersistence(bool discardVolatileEdits);
    // Backs up the protected file and resets it; every screen starts empty.
    std::optional<StorageIssue> resetSessionPersistence(bool confirmed, bool replacingRecoveryBackup);

Q_SIGNALS:
    void changed(SessionState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceStateTesting;

    // The editor's check of a keystroke's result; publishes a refusal.
    bool validateEditorChange(const QString& candidate);
    // A new session from the text, or why it cannot be one.
    std::expected<PromptSession, SessionInputIssue> validatedImport(QString text, SessionProvenance provenance) const;
    // The Workspace holds a text, edits, results or a screen that is not idle.
    bool needsSessionReplacement() const;
    SessionOpenResult requireReplacement(QString text, SessionProvenance provenance);
    // What confirming the parked open gives, before any hand-off hears of it.
    SessionOpenResult replacementOutcome(const PendingSessionOpen& pending);
    std::expected<SessionOpenResult, SessionInputIssue> installSession(PromptSession session);
    // The generation a clear or reset writes under; refused while quitting or
    // resetting, and at the last generation.
    std::expected<std::uint64_t, StorageIssue> generationForReset();
    // Brings a retained editor in line with the prompt and lineage.
    void synchronizeRevisionEditor();
    // Nothing parked and a new undo lineage, for a session that starts over.
    void resetPresentation();
    // Quitting: nothing stays parked.
    void dropPendingOpen();

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        assignIfChanged(stored, std::move(value), [&] { Q_EMIT changed(field); });
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    WorkspaceState& owner_;
    Uuid revisionLineageID_ = Uuid::generate();
    std::shared_ptr<WorkspaceEditorSession> retainedRevisionEditor_;  // not observed
    mutable RevisionTaskKind revisionTaskKind_;
    std::optional<PendingSessionOpen> pendingSessionOpen_;
};

} // namespace scrivlet
