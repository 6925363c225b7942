#pragma once

#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "models/workspace/WorkspaceScreens.h"
#include "services/workspace/sheets/RecipeEditorForm.h"

#include <QObject>

#include <memory>
#include <optional>
#include <utility>

namespace scrivlet {

class RecipeFillForm;
class WorkspaceState;

// The recipe sheets: the recipe editor, the fill sheet of a slot template,
// and the fill's hand-off through the root view's replacement dialog. Owned
// by the Workspace state, whose session opening tells a waiting fill of
// another open and of a confirmed replacement. Main thread only.
//
// The editor, the fill and the fill's presentation notify on every
// assignment, also of the same form; the hand-off fields only when they change.
class RecipeSheetsState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        RecipeEditor,
        RecipeFill,
        RecipeFillPresentation,
        RecipeRootDialogOwner,
        AcknowledgedRecipePresentationID,
    };
    Q_ENUM(Field)

    // Which recipe fill form owns the root dialog with that id.
    struct RecipeRootDialogDismissal {
        Uuid rootDialogID;
        Uuid recipePresentationID;
        bool operator==(const RecipeRootDialogDismissal&) const = default;
    };

    explicit RecipeSheetsState(WorkspaceState& owner);
    ~RecipeSheetsState() override;

    const std::shared_ptr<RecipeEditorForm>& recipeEditor() const { return read(recipeEditor_, Field::RecipeEditor); }
    const std::shared_ptr<RecipeFillForm>& recipeFill() const { return read(recipeFill_, Field::RecipeFill); }
    const std::shared_ptr<RecipeFillForm>& recipeFillPresentation() const
    {
        return read(recipeFillPresentation_, Field::RecipeFillPresentation);
    }
    const std::optional<Uuid>& acknowledgedRecipePresentationID() const
    {
        return read(acknowledgedRecipePresentationID_, Field::AcknowledgedRecipePresentationID);
    }

    // ---- recipe fill ----
    // Opens the fill sheet for a slot template; false while another sheet or
    // hand-off is open, a session open waits, or the Workspace is quitting.
    bool openRecipeFill(RecipeStoreSnapshot snapshot);
    // Open pressed: renders the fill and closes its sheet with the text, or
    // keeps the sheet with the render issue.
    bool prepareRecipeFillOpen(const Uuid& formID);
    // Cancel, or the sheet closed while editing; a pending open of the fill's
    // own is cancelled with it.
    void cancelRecipeFill(const Uuid& formID);
    // The fill sheet has gone: opens its rendered text, or waits for the
    // dialog of an open already pending. None when nothing was opened.
    std::optional<SessionOpenResult> recipeFillDidDismiss(const Uuid& presentationID);

    // ---- recipe editor ----
    // The open operations refuse while quitting or while another sheet is open.
    bool openRecipeEditor(RecipeWorkspaceSource source);
    bool openRecipeRevisionEditor(RecipeStoreSnapshot snapshot, const Uuid& expectedLatestRevisionID);
    void cancelRecipeEditor(const Uuid& formID);
    void copyRecipeEditorTemplate(const Uuid& formID);
    // Submits a save as a new recipe or as the recipe's next revision; the
    // completion lands on this very form, also once it is closed.
    bool saveRecipeEditor(const Uuid& formID, bool asNewRecipe);
    // Reads the recipe's latest revision again, keeping the edits.
    bool refreshRecipeEditorLatest(const Uuid& formID);

    // ---- root-dialog hand-off ----
    // The fill closes first and waits for the root view's replacement dialog
    // through an owner token; the root view captures the token when it takes
    // its dialog down and records it once the dialog has gone, which gives a
    // fill whose open did not complete back.

    // Makes the recipe fill with `presentationID` the owner of the dialog for
    // the pending open `pendingID`; false when that open is not the pending one.
    bool prepareRecipeRootDialogAcknowledgment(const Uuid& presentationID, const Uuid& pendingID);
    std::optional<RecipeRootDialogDismissal> recipeRootDialogDismissalToken(const Uuid& dialogID) const;
    // The dialog `dialogID` was replaced by one for the pending open `pendingID`.
    void renewRecipeRootDialogAcknowledgment(const Uuid& dialogID, const Uuid& pendingID);
    // The dismissed dialog has disappeared; a stale token changes nothing.
    void recordRecipeRootDialogDismissal(const RecipeRootDialogDismissal& token);

Q_SIGNALS:
    void changed(RecipeSheetsState::Field field);

private:
    friend class WorkspaceState;
    friend class WorkspaceStateTesting;
    friend class SessionState;  // a text handed over meets the sheet's hand-off

    // Resets the form and closes it, with the owner token that names it.
    void clearRecipeFill(const std::shared_ptr<RecipeFillForm>& form);
    // Another source's open waits for confirmation: a fill that waits already
    // turns to wait for that dialog.
    void retainRecipeFillDuringOtherHandoff(const PendingSessionOpen& pending);
    // A confirmed replacement's outcome reaches the fill waiting for it;
    // returns the result unchanged.
    SessionOpenResult reconcileRecipeReplacement(SessionOpenResult result, const PendingSessionOpen& confirmed);
    void setRecipeFill(std::shared_ptr<RecipeFillForm> form);
    void setRecipeFillPresentation(std::shared_ptr<RecipeFillForm> form);
    void setRecipeEditor(std::shared_ptr<RecipeEditorForm> form);
    // A save of `form` succeeded: close it if it is still open.
    void finishRecipeSave(const std::shared_ptr<RecipeEditorForm>& form, const QString& message);
    // A save of a form no longer open ended without success: say so.
    void announceClosedRecipeOutcome(const std::shared_ptr<RecipeEditorForm>& form, const QString& message);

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
    std::shared_ptr<RecipeEditorForm> recipeEditor_;
    std::shared_ptr<RecipeFillForm> recipeFill_;
    std::shared_ptr<RecipeFillForm> recipeFillPresentation_;
    std::optional<RecipeRootDialogDismissal> recipeRootDialogOwner_;
    std::optional<Uuid> acknowledgedRecipePresentationID_;
};

} // namespace scrivlet
