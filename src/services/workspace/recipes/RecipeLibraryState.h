#pragma once

#include "foundation/Clock.h"
#include "foundation/Observed.h"
#include "foundation/Uuid.h"
#include "models/prompts/RecipeModels.h"
#include "stores/RecipeStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace scrivlet {

// The model of the Workspace's Recipes screen: the selected saved prompt, its
// revision summaries, the selected revision with its exact stored text, every
// launcher slot binding with the revision behind it, and the confirmations
// that guard a change to an occupied slot. It reaches the library only
// through the shared recipe store, whose answers may arrive before the call
// that asked returns or long after; every load records a stamp first and a
// late answer whose stamp is no longer current is dropped, never merged.
//
// Main thread only. Every observed field notifies through changed() only when
// a new value differs from the stored one.
class RecipeLibraryState final : public QObject {
    Q_OBJECT

public:
    using Issue = RecipeStore::Issue;
    using LoadState = RecipeStore::LoadState;
    using Snapshot = RecipeStore::Snapshot;

    enum class Field {
        SelectedRecipeID,
        SelectedRevisionID,
        SelectionRequestID,
        RecipeSelectionID,
        Revisions,
        RevisionsState,
        RevisionState,
        Snapshot,
        MetadataIssue,
        DeleteConfirmation,
        Bindings,
        BindingsState,
        SlotSnapshots,
        BindingConfirmation,
        BindingIssue,
        BindingNotice,
        IsBindingPending,
        BindingsRequestID,
        BindingsReloadRequested,
        BindingMutationID,
        MetadataRequest,
        NameDraft,
    };
    Q_ENUM(Field)

    // What the recipe list shows, from the store's search.
    struct Status {
        enum class Kind { Loading, Results, NoMatches, Empty, Failed };
        Kind kind = Kind::Loading;
        std::optional<Issue> issue;  // only for Failed

        static Status loading() { return {Kind::Loading, std::nullopt}; }
        static Status results() { return {Kind::Results, std::nullopt}; }
        static Status noMatches() { return {Kind::NoMatches, std::nullopt}; }
        static Status empty() { return {Kind::Empty, std::nullopt}; }
        static Status failed(Issue issue) { return {Kind::Failed, std::move(issue)}; }

        bool operator==(const Status&) const = default;
    };

    // The question asked before a saved prompt is deleted with its pins.
    struct DeleteConfirmation {
        Uuid id;
        Recipe recipe;
        int revisionCount = 0;
        std::vector<RecipeSlotBinding> bindings;
        bool operator==(const DeleteConfirmation&) const = default;
    };

    // The question asked before an occupied slot changes; it captures what
    // the user saw, and the store refuses the change if the slot moved since.
    struct BindingConfirmation {
        enum class Action {
            Replace,   // the slot pins another recipe's revision
            Update,    // the slot pins another revision of the selected recipe
            Unassign,  // the slot is released; the saved prompt stays
        };
        Uuid id;
        Action action = Action::Replace;
        RecipeSlotBinding binding;
        Snapshot previous;
        std::optional<Snapshot> replacement;  // none for Unassign
        bool operator==(const BindingConfirmation&) const = default;
    };

    // Loads nothing until a recipe is selected or the screen appears. The
    // clock dates renames and favourite changes.
    explicit RecipeLibraryState(RecipeStore& store, const Clock& clock = Clock::live(), QObject* parent = nullptr);
    ~RecipeLibraryState() override;

    RecipeStore& store() const { return store_; }

    // ---- selection and revisions ----
    const std::optional<Uuid>& selectedRecipeID() const { return read(selectedRecipeID_, Field::SelectedRecipeID); }
    const std::optional<Uuid>& selectedRevisionID() const
    {
        return read(selectedRevisionID_, Field::SelectedRevisionID);
    }
    const Uuid& selectionRequestID() const { return read(selectionRequestID_, Field::SelectionRequestID); }
    // In the order the store delivers them.
    const std::vector<RecipeRevisionSummary>& revisions() const { return read(revisions_, Field::Revisions); }
    const LoadState& revisionsState() const { return read(revisionsState_, Field::RevisionsState); }
    const LoadState& revisionState() const { return read(revisionState_, Field::RevisionState); }
    // The selected recipe with the exact selected revision, once loaded; its
    // recipe half follows the store's list, so a rename since the load shows.
    const std::optional<Snapshot>& snapshot() const { return read(snapshot_, Field::Snapshot); }
    const QString& nameDraft() const { return read(nameDraft_, Field::NameDraft); }
    // A refused rename's name issue follows the field.
    void setNameDraft(const QString& text);

    // Selecting the recipe already selected changes nothing; none clears the
    // selection. A recipe starts the load of its revisions and the bindings.
    void selectRecipe(const std::optional<Uuid>& recipeID);
    // A revision of the selected recipe's loaded list; any other id is ignored.
    void selectRevision(const Uuid& revisionID);
    // Reads the selected recipe's revisions again (not from the store's cache)
    // and selects the same revision once they are in.
    void reloadSelection();
    // Starts a waiting bindings reload or selection load whose store keys are
    // free; called whenever the store's pending operations change.
    void resumeDeferredReload();
    // The screen appeared: the store searches again, the bindings reload and
    // a waiting selection load resumes.
    void appear();

    // The store's record of the selected recipe (its name may be newer than
    // the snapshot's); none when nothing is selected or the store lost it.
    std::optional<Recipe> selectedRecipe() const;
    // The summary with the highest number; the first of equal numbers.
    std::optional<Uuid> latestRevisionID() const;
    // The selected revision is loaded, is exactly the selection, and its
    // recipe is still listed.
    bool canEditRevision() const;
    std::optional<int> knownRevisionCount() const;
    bool isMetadataPending() const { return read(metadataRequest_, Field::MetadataRequest).has_value(); }
    Status status() const;

    // ---- rename, favourite and delete ----
    // A delete refused because its pins changed (slotConflict) is cleared by
    // the next successful read of the bindings.
    const std::optional<Issue>& metadataIssue() const { return read(metadataIssue_, Field::MetadataIssue); }
    const std::optional<DeleteConfirmation>& deleteConfirmation() const
    {
        return read(deleteConfirmation_, Field::DeleteConfirmation);
    }

    // Store nameDraft as the selected recipe's name (the store trims and
    // checks it), or flip its favourite flag. One write at a time; its answer
    // is shown only while the same recipe is still selected under the same
    // selection. True when the store accepted the write.
    bool renameSelected();
    bool toggleSelectedFavorite();
    // The selected recipe's revisions and pins are loaded, nothing is being
    // written, and the store can save.
    bool canDelete() const;
    // Raises the question, listing the pins that go with the recipe.
    bool requestDelete();
    void cancelDelete(const Uuid& confirmationID);
    // Deletes the recipe with exactly the pins its question listed; the store
    // refuses (slotConflict) when they changed since.
    bool confirmDelete(const Uuid& confirmationID);

    // ---- slot bindings ----
    // Every binding of the library, in the order the store delivers them.
    const std::vector<RecipeSlotBinding>& bindings() const { return read(bindings_, Field::Bindings); }
    const LoadState& bindingsState() const { return read(bindingsState_, Field::BindingsState); }
    // The recipe and revision behind each bound slot whose read matched its binding.
    const std::map<RecipeSlot, Snapshot>& slotSnapshots() const { return read(slotSnapshots_, Field::SlotSnapshots); }
    const std::optional<BindingConfirmation>& bindingConfirmation() const
    {
        return read(bindingConfirmation_, Field::BindingConfirmation);
    }
    const std::optional<Issue>& bindingIssue() const { return read(bindingIssue_, Field::BindingIssue); }
    // The last slot change's sentence; it is about the selection it was made
    // on and goes when another recipe or revision is selected.
    const std::optional<QString>& bindingNotice() const { return read(bindingNotice_, Field::BindingNotice); }
    bool isBindingPending() const { return read(isBindingPending_, Field::IsBindingPending); }

    // Reads every binding, then each bound slot's snapshot. A reload asked
    // for while one cannot start runs once, later.
    void reloadBindings();
    // The selected recipe's bindings in the slot picker's order (1–9, 0, A–Z).
    std::vector<RecipeSlotBinding> selectedBindings() const;
    std::optional<RecipeSlotBinding> binding(RecipeSlot slot) const;
    // "Slot X · Unused", "Slot X · Name · Revision loading" or "Slot X · Name · Revision N".
    QString slotLabel(RecipeSlot slot) const;
    // The first free slot in picker order, once the bindings are loaded.
    std::optional<RecipeSlot> suggestedSlot() const;
    // The selected literal revision may be pinned now.
    bool canManageBindings() const;
    // ... to this slot: it is free, or its current pin is known.
    bool canAssign(RecipeSlot slot) const;

    // A free slot is pinned at once; an occupied one raises a confirmation.
    // True when something was started or raised.
    bool requestAssignSelectedRevision(RecipeSlot slot);
    // Moves a slot of the selected recipe to the selected revision, through a confirmation.
    bool requestUpdateSlotToSelectedRevision(const RecipeSlotBinding& binding);
    // Raises the confirmation to release a slot.
    bool requestUnassign(const RecipeSlotBinding& binding);
    void cancelBinding(const Uuid& confirmationID);
    // Carries out the confirmation with that id; false (and the confirmation
    // stays) while another change is in flight or the store cannot save.
    bool confirmBinding(const Uuid& confirmationID);

Q_SIGNALS:
    void changed(RecipeLibraryState::Field field);

private:
    struct ListRequest {
        Uuid id;  // the selection stamp it was made under
        std::optional<Uuid> preferredRevisionID;  // none: the latest
    };
    struct DeferredReload {
        Uuid recipeID;
        std::optional<Uuid> revisionID;
        Uuid requestID;
    };
    struct MetadataRequest {
        Uuid id;
        Uuid recipeID;
        Uuid selectionID;
        bool operator==(const MetadataRequest&) const = default;
    };

    // Records a rename or favourite change and hands the submit action its completion.
    bool mutateMetadata(const Recipe& recipe, const std::function<bool(RecipeStore::Completion<Recipe>)>& submit);
    MetadataRequest beginMetadataRequest(const Uuid& recipeID);
    // Clears the request when the answer is its own; true only when its recipe
    // is still selected under the same selection, so the answer is shown.
    bool finishMetadataRequest(const MetadataRequest& request);

    // Starts the revision list load of a recipe, or joins the one in flight.
    void loadSelection(const Uuid& recipeID, const std::optional<Uuid>& preferredRevisionID, const Uuid& requestID);
    void finishRevisions(const Uuid& recipeID, RecipeStore::Result<std::vector<RecipeRevisionSummary>> result);
    void finishRevision(const Uuid& recipeID, const Uuid& revisionID, RecipeStore::Result<Snapshot> result);
    void finishBindings(const Uuid& stamp, RecipeStore::Result<std::vector<RecipeSlotBinding>> result);
    void finishSlotSnapshot(const RecipeSlotBinding& binding, RecipeStore::Result<std::optional<Snapshot>> result);

    // The snapshot under the recipe record the store lists now: the store
    // answers a revision read with the record it held when it read it.
    Snapshot underListedRecipe(Snapshot snapshot) const;
    // A rename or favourite change reached the store's list.
    void followListedRecipes();

    // The slot's snapshot, only while it still matches the binding.
    std::optional<Snapshot> currentSnapshot(const RecipeSlotBinding& binding) const;
    bool containsBinding(const RecipeSlotBinding& binding) const;
    bool assign(const Snapshot& snapshot, RecipeSlot slot, const std::optional<RecipeSlotBinding>& expected);
    Uuid beginBindingMutation();
    void finishBindingMutation(const Uuid& stamp, const RecipeStore::Result<RecipeSlotBinding>& result,
                               const QString& notice);

    template <class T>
    void set(T& stored, T value, Field field)
    {
        if (stored == value) {
            return;
        }
        stored = std::move(value);
        Q_EMIT changed(field);
    }
    // What a view may show reads its field through this (see ObservedReads).
    template <class T>
    const T& read(const T& stored, Field field) const
    {
        ObservedReads::note(*this, static_cast<int>(field));
        return stored;
    }

    RecipeStore& store_;
    const Clock& clock_;

    std::optional<Uuid> selectedRecipeID_;
    std::optional<Uuid> selectedRevisionID_;
    Uuid selectionRequestID_ = Uuid::generate();
    Uuid recipeSelectionID_ = Uuid::generate();
    std::vector<RecipeRevisionSummary> revisions_;
    LoadState revisionsState_ = LoadState::idle();
    LoadState revisionState_ = LoadState::idle();
    std::optional<Snapshot> snapshot_;
    std::optional<Issue> metadataIssue_;
    std::optional<DeleteConfirmation> deleteConfirmation_;
    std::vector<RecipeSlotBinding> bindings_;
    LoadState bindingsState_ = LoadState::idle();
    std::map<RecipeSlot, Snapshot> slotSnapshots_;
    std::optional<BindingConfirmation> bindingConfirmation_;
    std::optional<Issue> bindingIssue_;
    std::optional<QString> bindingNotice_;
    bool isBindingPending_ = false;
    std::optional<Uuid> bindingsRequestID_;
    bool bindingsReloadRequested_ = false;
    std::optional<Uuid> bindingMutationID_;
    std::optional<MetadataRequest> metadataRequest_;
    // Not observed.
    std::map<Uuid, ListRequest> listRequests_;
    std::map<Uuid, Uuid> bodyRequests_;
    std::optional<DeferredReload> deferredReload_;
    QString nameDraft_;
};

} // namespace scrivlet
