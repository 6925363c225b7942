#pragma once

#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "models/common/StorageHealth.h"
#include "models/prompts/RecipeModels.h"
#include "models/session/LocalPromptDraft.h"
#include "services/editing/LocalPromptEditorSession.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace scrivlet {

class LocalPromptDraftStore;
class RecipeStore;

// The model behind the local prompt editor sheet: a local copy of one saved
// literal-prompt revision, edited beside that unchanged source. The copy is the
// one draft of the local draft store; an editing session changes it and every
// accepted change is checkpointed into the store. The controller also keeps
// the name and topic the copy would be saved under and checks the draft before
// any save. Main thread only.
//
// changed() fires for a field only when its value changes; the session,
// the save tickets and the confirmation have no equality and fire on every
// assignment.
class LocalPromptEditorController final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        Session,
        PendingSource,
        Name,
        Topic,
        Issue,
        StorageIssue,
        Notice,
        IsPending,
        IsLoadingLatest,
        LatestSnapshot,
        LatestIssue,
        ExpectedLatestRevisionID,
        Confirmation,
        FormRevision,
        EditorOwnerID,
        PendingSave,
        SavedTicket,
        SavedRevisionID,
        LatestReadID,
        IsTerminating,
        SavedAsNew,
    };
    Q_ENUM(Field)

    // Puts a text on the clipboard; true only when it was written.
    using CopyAction = std::function<bool(const QString& text)>;

    // A consequential action waiting for the user, with what was on screen
    // when it was asked; the sheet reads only the id and the texts.
    struct Confirmation {
        struct Append {
            Uuid expectedLatestRevisionID;  // the append base captured when asked
        };
        struct Reset {
            bool replacingBackup = false;
        };
        struct Discard {};
        // Replacing the installed draft with the pending source.
        struct Replace {
            Uuid pendingDraftID;  // the pending copy the user was shown
        };
        using Action = std::variant<Append, Reset, Discard, Replace>;

        Uuid id;
        QString title;
        QString message;
        QString actionTitle;
        Action action;
        std::optional<Uuid> draftID;
        std::optional<std::uint64_t> generation;
        Uuid formRevision;
    };

    // Installs the store's draft when it holds one. The store and the recipe
    // store must outlive the controller.
    LocalPromptEditorController(LocalPromptDraftStore& store, RecipeStore& recipeStore, CopyAction copy,
                                const Clock& clock = Clock::live(), QObject* parent = nullptr);
    ~LocalPromptEditorController() override;

    LocalPromptEditorController(const LocalPromptEditorController&) = delete;
    LocalPromptEditorController& operator=(const LocalPromptEditorController&) = delete;

    LocalPromptDraftStore& store() const { return store_; }
    RecipeStore& recipeStore() const { return recipeStore_; }
    const CopyAction& copy() const { return copy_; }

    // ---- observed state ----
    // The session of the installed draft; none until a draft is installed.
    const std::shared_ptr<LocalPromptEditorSession>& session() const { return session_; }
    // The clock its editors tell a pause in typing by.
    const Clock& clock() const { return clock_; }
    // A newer revision's copy opened while another draft is edited; it waits
    // for the user's choice and is kept in memory only.
    const std::optional<LocalPromptDraft>& pendingSource() const { return pendingSource_; }
    const QString& name() const { return name_; }
    const QString& topic() const { return topic_; }
    const std::optional<RecipeStoreIssue>& issue() const { return issue_; }
    const std::optional<StorageIssue>& storageIssue() const { return storageIssue_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool isPending() const { return isPending_; }
    bool isLoadingLatest() const { return isLoadingLatest_; }
    const std::optional<RecipeStoreSnapshot>& latestSnapshot() const { return latestSnapshot_; }
    const std::optional<RecipeStoreIssue>& latestIssue() const { return latestIssue_; }
    const std::optional<Uuid>& expectedLatestRevisionID() const { return expectedLatestRevisionID_; }
    const std::optional<Confirmation>& confirmation() const { return confirmation_; }
    const Uuid& formRevision() const { return formRevision_; }
    const Uuid& editorOwnerID() const { return editorOwnerID_; }
    const std::optional<Uuid>& savedRevisionID() const { return savedRevisionID_; }
    const std::optional<Uuid>& latestReadID() const { return latestReadID_; }
    bool isTerminating() const { return isTerminating_; }

    // The sheet's fields. A text with other bytes renews formRevision and
    // drops the confirmation; the same bytes change nothing. An issue about
    // the name follows the name.
    void setName(QString name);
    void setTopic(QString topic);

    // The draft and form on screen are the ones the last successful save
    // stored. A new save withdraws it until it succeeds in turn.
    bool savedCurrentGeneration() const;
    // The candidate, name and topic on screen are already the saved prompt
    // that the last "Save as New Prompt" made: saving again would only make
    // an identical one, so it is not offered until one of them changes.
    bool isSavedAsNew() const;

    // ---- opening ----
    // Opens a saved literal revision as the local draft, or, while another
    // draft is edited, holds it as the pending source. True when accepted
    // either way.
    bool open(const RecipeStoreSnapshot& snapshot);
    // Makes the pending source the stored and installed draft; true when it did.
    bool replacePendingSource();
    // Both drop the pending source and keep the installed draft.
    void resumeExisting();
    void cancelPendingSource();

    // Asks before the pending source replaces the installed draft.
    void requestReplacePendingSource();

    // At quit: refuses every later open and save, then writes the latest
    // draft at once. The draft store's problem, if any.
    std::optional<StorageIssue> prepareForTermination();

    // ---- saving ----
    // Saves the candidate as a separate new saved prompt under `name` and
    // `topic`; true when the recipe store took the write. Refused while
    // isSavedAsNew().
    bool saveAsNew();
    // Asks to append the candidate to the source saved prompt after the
    // append base; true when the confirmation is shown.
    bool requestAppend();
    // Reads the source's latest revision for viewing only.
    bool inspectLatest();
    // Reads the source's latest revision and makes it the append base.
    bool refreshLatest();
    // Carries out the confirmation on screen when `confirmationID` is it and
    // nothing it captured has changed since.
    bool confirm(const Uuid& confirmationID);
    void cancelConfirmation(const Uuid& confirmationID);

    // ---- the draft as a whole ----
    bool copyCandidate();
    void requestDiscard();
    void requestReset();
    void retryStorage();

Q_SIGNALS:
    void changed(LocalPromptEditorController::Field field);

private:
    friend class LocalPromptEditorControllerTesting;

    // What a save was started against; a completion applies only while it
    // still describes the draft and form on screen.
    struct SaveTicket {
        Uuid id;
        Uuid draftID;
        std::uint64_t generation = 0;
        Uuid formRevision;
    };

    using SaveResult = std::expected<RecipeRevision, RecipeStoreIssue>;

    // What the last "Save as New Prompt" made of the installed draft.
    struct SavedCopy {
        Uuid draftID;
        QString candidate;
        QString name;
        QString topic;
    };

    SaveTicket beginSave(const LocalPromptDraft& draft);
    // Applies a completed save while its ticket is the pending one.
    void finish(const SaveTicket& ticket, const SaveResult& result, bool appended);
    void makeConfirmation(Confirmation::Action action, const LocalPromptDraft* draft, QString title, QString message,
                          QString actionTitle);
    bool readLatest(bool authorize);
    // Whether a latest-revision answer still belongs to the read on screen.
    bool isCurrentRead(const Uuid& readID, const Uuid& draftID) const;
    bool confirmAppend(const Uuid& base);
    bool confirmDiscard();
    bool confirmReset(bool replacingBackup);
    bool confirmReplace(const Uuid& pendingDraftID);

    // Makes the draft the edited one under a new session and owner id.
    void install(LocalPromptDraft draft);
    // The session `ownerID` reports an accepted change of its draft.
    void sessionDidChange(const Uuid& ownerID, const LocalPromptDraft& draft);
    void formDidChange();
    bool matches(const SaveTicket& ticket) const;
    // What a saved copy records about where it came from.
    std::expected<RecipeProvenance, RecipeRecordIssue> provenance(const LocalPromptDraft& draft) const;
    // The current draft when it may be saved; otherwise none, with `issue`
    // set when the draft itself is the reason.
    std::optional<LocalPromptDraft> validatedDraft(bool requireName);

    void setSession(std::shared_ptr<LocalPromptEditorSession> session);
    void setConfirmation(std::optional<Confirmation> confirmation);
    void setSavedTicket(std::optional<SaveTicket> ticket);
    void setPendingSave(std::optional<SaveTicket> ticket);
    void setSavedAsNew(std::optional<SavedCopy> copy);

    template <class T>
    void assign(T& stored, T value, Field field)
    {
        if (stored == value) {
            return;
        }
        stored = std::move(value);
        Q_EMIT changed(field);
    }

    LocalPromptDraftStore& store_;
    RecipeStore& recipeStore_;
    const Clock& clock_;

    std::shared_ptr<LocalPromptEditorSession> session_;
    std::optional<LocalPromptDraft> pendingSource_;
    QString name_;
    QString topic_;
    std::optional<RecipeStoreIssue> issue_;
    std::optional<StorageIssue> storageIssue_;
    std::optional<QString> notice_;
    bool isPending_ = false;
    bool isLoadingLatest_ = false;
    std::optional<RecipeStoreSnapshot> latestSnapshot_;
    std::optional<RecipeStoreIssue> latestIssue_;
    std::optional<Uuid> expectedLatestRevisionID_;
    std::optional<Confirmation> confirmation_;
    Uuid formRevision_ = Uuid::generate();
    Uuid editorOwnerID_ = Uuid::generate();
    std::optional<SaveTicket> pendingSave_;
    std::optional<SaveTicket> savedTicket_;
    std::optional<Uuid> savedRevisionID_;
    std::optional<SavedCopy> savedAsNew_;
    std::optional<Uuid> latestReadID_;
    bool isTerminating_ = false;
    const CopyAction copy_;
};

} // namespace scrivlet
