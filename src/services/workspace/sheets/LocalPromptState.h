#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/session/PromptSession.h"
#include "models/workspace/WorkspaceScreens.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace scrivlet {

class LocalPromptEditorController;
class WorkspaceState;

// The local prompt sheet over the Workspace's local prompt editor, and its
// hand-off of the draft's text to the session through the root view's
// replacement dialog. Owned by the Workspace state, whose session opening
// tells a waiting hand-off of another open and of a confirmed replacement.
// Main thread only.
class LocalPromptState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        LocalPromptPresentation,
        LocalPromptOpen,
        LocalPromptRootOwner,
        IsOpeningLocalPrompt,
        LocalPromptSheetDismissingID,
    };
    Q_ENUM(Field)

    // Which local prompt open owns the root dialog with that id.
    struct LocalPromptRootDialogDismissal {
        Uuid rootDialogID;
        Uuid presentationID;
        std::optional<Uuid> draftID;
        bool operator==(const LocalPromptRootDialogDismissal&) const = default;
    };
    // The local prompt sheet to show.
    struct LocalPromptEditorPresentation {
        Uuid id;
        LocalPromptEditorController* controller = nullptr;
        bool operator==(const LocalPromptEditorPresentation&) const = default;
    };
    // A hand-off from the local prompt sheet in progress.
    struct LocalPromptOpen {
        struct Dismissing {
            QString text;
            SessionProvenance provenance;
            bool operator==(const Dismissing&) const = default;
        };
        struct Replacement {
            PendingSessionOpen pending;
            bool operator==(const Replacement&) const = default;
        };
        struct Other {
            Uuid rootDialogID;
            bool operator==(const Other&) const = default;
        };
        using Phase = std::variant<Dismissing, Replacement, Other>;

        Uuid presentationID;
        std::optional<Uuid> draftID;
        Phase phase;
        bool operator==(const LocalPromptOpen&) const = default;
    };

    explicit LocalPromptState(WorkspaceState& owner);

    const std::optional<LocalPromptEditorPresentation>& localPromptPresentation() const
    {
        return read(localPromptPresentation_, Field::LocalPromptPresentation);
    }
    bool isOpeningLocalPrompt() const { return read(isOpeningLocalPrompt_, Field::IsOpeningLocalPrompt); }
    const std::optional<Uuid>& localPromptSheetDismissingID() const
    {
        return read(localPromptSheetDismissingID_, Field::LocalPromptSheetDismissingID);
    }
    // The sheet is shown, closing, or handing its text over.
    bool hasActiveLocalPrompt() const
    {
        return localPromptPresentation() || read(localPromptOpen_, Field::LocalPromptOpen)
            || localPromptSheetDismissingID();
    }

    // Whether there is something to resume: a stored local draft, or a
    // problem with the draft file to recover from. A folder that cannot be
    // written is no such problem: nothing there can be recovered.
    bool hasLocalPromptDraftToResume() const;
    // Shows the sheet for the stored local draft (or for the draft file's
    // storage problem); true when it is shown.
    bool resumeLocalPromptDraft();
    // Close, or a dismissal by the system: the sheet goes, no hand-off.
    void closeLocalPromptEditor(const Uuid& presentationID);
    // "Open in Workspace": captures the draft's text now and closes the sheet;
    // the text is opened once the sheet has gone.
    bool prepareLocalPromptOpen(const Uuid& presentationID);
    // The sheet `presentationID` has gone: opens a captured text. None when
    // nothing was opened.
    std::optional<SessionOpenResult> localPromptDidDismiss(const Uuid& presentationID);
    // "Edit a Copy" of a saved literal prompt: the editor opens it (or holds
    // it while another copy is edited) and the sheet is shown if it is not.
    // False when refused; no other sheet, hand-off or pending open may exist.
    bool editSavedPromptCopy(const RecipeStoreSnapshot& snapshot);

    // ---- root-dialog hand-off ----
    // The sheet closes first and waits for the root view's replacement dialog
    // through an owner token; the root view captures the token when it takes
    // its dialog down and records it once the dialog has gone, which gives
    // the sheet back when its open did not complete.
    std::optional<LocalPromptRootDialogDismissal> localPromptRootDialogDismissalToken(const Uuid& dialogID) const;
    // The dialog `dialogID` was replaced by one for the pending open `pendingID`.
    void renewLocalPromptRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID);
    // The dismissed dialog has disappeared; a stale token changes nothing.
    void recordLocalPromptRootDialogDismissal(const LocalPromptRootDialogDismissal& token);

Q_SIGNALS:
    void changed(LocalPromptState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceStateTesting;
    friend class SessionState;  // a text handed over meets the sheet's hand-off

    void ownLocalPromptRootDialog(const LocalPromptOpen& open, const Uuid& pendingID);
    // Another source's open waits for confirmation: the local sheet steps
    // aside, or a waiting hand-off turns to wait for that dialog.
    void retainLocalPromptDuringOtherHandoff(const PendingSessionOpen& pending);
    // A confirmed replacement's outcome reaches the hand-off waiting for it;
    // returns the result unchanged.
    SessionOpenResult reconcileLocalPromptReplacement(SessionOpenResult result, const PendingSessionOpen& confirmed);
    // Shows the local prompt sheet under a new identifier, on the Recipes screen.
    void presentLocalPromptEditor();
    // The identity of the local draft the editor holds now.
    std::optional<Uuid> localPromptEditorDraftID() const;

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
    std::optional<LocalPromptEditorPresentation> localPromptPresentation_;
    std::optional<LocalPromptOpen> localPromptOpen_;
    std::optional<LocalPromptRootDialogDismissal> localPromptRootOwner_;
    bool isOpeningLocalPrompt_ = false;
    std::optional<Uuid> localPromptSheetDismissingID_;
};

} // namespace scrivlet
