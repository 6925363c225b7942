/*
 * Drives what the Recipes screen shows for a selected recipe: selecting it loads its revision
 * list, the list picks a revision, and that revision's text is loaded in turn. Each of these loads
 * is noted under its recipe or revision id with a stamp, and its answer is used only if that stamp
 * still equals the current selection stamp. A new request for an id already being read takes over
 * the running read instead of starting a second one. A load the store refuses as already pending
 * is parked in one slot, and resumeDeferredReload starts it once the keys are free. Renames in the
 * store's list are copied into the snapshots already held, without another read.
 */
#include "services/workspace/recipes/RecipeLibraryState.h"

#include "foundation/MainThread.h"

#include <QPointer>

#include <algorithm>
#include <utility>

// Selection of a recipe and of one of its revisions, the loads behind them,
// and the rule that parks a load until the store's matching keys are free.
namespace scrivlet {

namespace {

using PendingKey = RecipeStore::PendingKey;

// The summary with the highest number; the first of equal numbers in list order.
std::optional<Uuid> latestOf(const std::vector<RecipeRevisionSummary>& summaries)
{
    const RecipeRevisionSummary* latest = nullptr;
    for (const RecipeRevisionSummary& summary : summaries) {
        // The strict comparison keeps the earlier of two equals: for the numbers 2, 5, 5 the
        // result is the first 5.
        if (!latest || summary.revisionNumber > latest->revisionNumber) {
            latest = &summary;
        }
    }
    // An empty list gives none, which finishRevisions turns into a not-found state.
    return latest ? std::optional<Uuid>(latest->id) : std::nullopt;
}

} // namespace

RecipeLibraryState::RecipeLibraryState(RecipeStore& store, const Clock& clock, QObject* parent)
    : QObject(parent), store_(store), clock_(clock)
{
    requireMainThread();
    connect(&store_, &RecipeStore::recipesChanged, this, &RecipeLibraryState::followListedRecipes);
}

RecipeLibraryState::~RecipeLibraryState() = default;

void RecipeLibraryState::setNameDraft(const QString& text)
{
    requireMainThread();
    set(nameDraft_, text, Field::NameDraft);
    // A refused rename's name issue is about the name as it reads now.
    set(metadataIssue_, RecipeStoreIssue::followingName(metadataIssue_, nameDraft_), Field::MetadataIssue);
}

void RecipeLibraryState::selectRecipe(const std::optional<Uuid>& recipeID)
{
    requireMainThread();
    // Selecting the same recipe again must not throw away its loaded revisions; reloadSelection is
    // the way to read them again.
    if (recipeID == selectedRecipeID_) {
        return;
    }
    set(recipeSelectionID_, Uuid::generate(), Field::RecipeSelectionID);
    set(selectionRequestID_, Uuid::generate(), Field::SelectionRequestID);
    // A parked load belongs to the selection being left, whose stamp was just replaced, so it
    // could not resume any more.
    deferredReload_.reset();
    set(selectedRecipeID_, recipeID, Field::SelectedRecipeID);
    set(selectedRevisionID_, std::optional<Uuid>(), Field::SelectedRevisionID);
    set(revisions_, std::vector<RecipeRevisionSummary>(), Field::Revisions);
    set(snapshot_, std::optional<Snapshot>(), Field::Snapshot);
    set(revisionsState_, LoadState::idle(), Field::RevisionsState);
    set(revisionState_, LoadState::idle(), Field::RevisionState);
    set(metadataIssue_, std::optional<Issue>(), Field::MetadataIssue);
    set(deleteConfirmation_, std::optional<DeleteConfirmation>(), Field::DeleteConfirmation);
    set(bindingConfirmation_, std::optional<BindingConfirmation>(), Field::BindingConfirmation);
    // The last pin notice was about the recipe shown until now.
    set(bindingNotice_, std::optional<QString>(), Field::BindingNotice);
    // Looks up the id stored above, so it has to come after that assignment; a recipe the store
    // doesn't list leaves the draft empty.
    const std::optional<Recipe> recipe = selectedRecipe();
    set(nameDraft_, recipe ? recipe->name : QString(), Field::NameDraft);
    store_.selectRecipe(recipeID);
    if (recipeID) {
        reloadBindings();
        loadSelection(*recipeID, std::nullopt, selectionRequestID_);
    }
}

void RecipeLibraryState::loadSelection(const Uuid& recipeID, const std::optional<Uuid>& preferredRevisionID,
                                       const Uuid& requestID)
{
    set(revisionsState_, LoadState::loading(), Field::RevisionsState);
    const ListRequest request{requestID, preferredRevisionID};
    // With A, then B, then A selected quickly, the first read of A may still be running. Giving
    // its entry the newest stamp lets that one answer serve the second visit, where the old stamp
    // would have it dropped.
    if (const auto joined = listRequests_.find(recipeID); joined != listRequests_.end()) {
        // The load in flight is judged against the newest request.
        joined->second = request;
        return;
    }
    // Recorded before the store is asked, because the answer may arrive inside the call and
    // finishRevisions ignores an answer without an entry.
    listRequests_.emplace(recipeID, request);
    store_.loadRevisions(recipeID, [self = QPointer<RecipeLibraryState>(this),
                                    recipeID](RecipeStore::Result<std::vector<RecipeRevisionSummary>> result) {
        if (self) {
            self->finishRevisions(recipeID, std::move(result));
        }
    });
}

void RecipeLibraryState::finishRevisions(const Uuid& recipeID,
                                         RecipeStore::Result<std::vector<RecipeRevisionSummary>> result)
{
    const auto entry = listRequests_.find(recipeID);
    if (entry == listRequests_.end()) {
        return;
    }
    const ListRequest request = entry->second;
    // Removed before anything else happens, so that a reload started further down issues a new
    // read instead of joining this finished one.
    listRequests_.erase(entry);
    // The recipe id alone is not enough: the same recipe can have been left and selected again, or
    // reloaded, since the request was made.
    if (selectedRecipeID_ == recipeID && selectionRequestID_ == request.id) {
        if (!result && result.error().kind() == Issue::Kind::AlreadyPending) {
            // Another caller is reading this list: read it again once the key is free.
            deferredReload_ = DeferredReload{recipeID, request.preferredRevisionID, request.id};
        } else if (!result) {
            set(revisionsState_, LoadState::failed(result.error()), Field::RevisionsState);
            set(revisionState_, LoadState::failed(result.error()), Field::RevisionState);
        } else {
            set(revisions_, std::move(*result), Field::Revisions);
            set(revisionsState_, LoadState::loaded(), Field::RevisionsState);
            // The latest revision is only the default. A preferred revision that has vanished from
            // the list is not swapped for the latest; it stays selected and its state becomes not
            // found.
            const std::optional<Uuid> target =
                request.preferredRevisionID ? request.preferredRevisionID : latestOf(revisions_);
            const bool listed = target && std::ranges::any_of(revisions_, [&](const RecipeRevisionSummary& summary) {
                                    return summary.id == *target;
                                });
            if (listed) {
                // Takes the same path as a user's choice, so it renews the stamp and starts
                // loading the text.
                selectRevision(*target);
            } else {
                set(selectedRevisionID_, request.preferredRevisionID, Field::SelectedRevisionID);
                set(revisionState_, LoadState::failed(Issue::notFound()), Field::RevisionState);
            }
        }
    }
    // Tried even after a dropped answer, since a parked reload may have been waiting for this very
    // read.
    resumeDeferredReload();
}

void RecipeLibraryState::selectRevision(const Uuid& revisionID)
{
    requireMainThread();
    // Only ids in the loaded list pass, so nothing can be selected while the list is empty or
    // still being read.
    if (!selectedRecipeID_
        || std::ranges::none_of(revisions_, [&](const RecipeRevisionSummary& summary) { return summary.id == revisionID; })) {
        return;
    }
    set(bindingConfirmation_, std::optional<BindingConfirmation>(), Field::BindingConfirmation);
    // Choosing the current revision again keeps the notice but still reloads the text below.
    if (selectedRevisionID_ != revisionID) {
        // The last pin notice was about the revision shown until now.
        set(bindingNotice_, std::optional<QString>(), Field::BindingNotice);
    }
    // The new stamp outdates earlier text reads and also any parked reload, which resumes only
    // under the stamp it was parked with.
    const Uuid stamp = Uuid::generate();
    set(selectionRequestID_, stamp, Field::SelectionRequestID);
    set(selectedRevisionID_, std::optional<Uuid>(revisionID), Field::SelectedRevisionID);
    set(snapshot_, std::optional<Snapshot>(), Field::Snapshot);
    set(revisionState_, LoadState::loading(), Field::RevisionState);
    // Same joining rule as for lists, keyed by revision: going from revision 1 to 2 and back to 1
    // reuses the first read of 1 if it is still running.
    if (const auto joined = bodyRequests_.find(revisionID); joined != bodyRequests_.end()) {
        joined->second = stamp;
        return;
    }
    bodyRequests_.emplace(revisionID, stamp);
    // Copied, because the selection can change before the answer comes and the answer must be
    // checked against the recipe it was asked for.
    const Uuid recipeID = *selectedRecipeID_;
    store_.loadRevision(recipeID, revisionID,
                        [self = QPointer<RecipeLibraryState>(this), recipeID, revisionID](RecipeStore::Result<Snapshot> result) {
                            if (self) {
                                self->finishRevision(recipeID, revisionID, std::move(result));
                            }
                        });
}

void RecipeLibraryState::finishRevision(const Uuid& recipeID, const Uuid& revisionID, RecipeStore::Result<Snapshot> result)
{
    const auto entry = bodyRequests_.find(revisionID);
    if (entry == bodyRequests_.end()) {
        return;
    }
    const Uuid stamp = entry->second;
    bodyRequests_.erase(entry);
    // Recipe, revision and stamp must all still be current; otherwise the answer is dropped and
    // the state of the newer selection stays untouched.
    if (selectedRecipeID_ == recipeID && selectedRevisionID_ == revisionID && selectionRequestID_ == stamp) {
        if (!result && result.error().kind() == Issue::Kind::AlreadyPending) {
            // Parked with this revision as the preferred one, so the retry reads the list again
            // and then returns to this revision. The state remains loading in the meantime.
            deferredReload_ = DeferredReload{recipeID, revisionID, stamp};
        } else if (!result) {
            set(revisionState_, LoadState::failed(result.error()), Field::RevisionState);
        } else {
            set(snapshot_, std::optional<Snapshot>(underListedRecipe(std::move(*result))), Field::Snapshot);
            set(revisionState_, LoadState::loaded(), Field::RevisionState);
        }
    }
    resumeDeferredReload();
}

void RecipeLibraryState::reloadSelection()
{
    requireMainThread();
    if (!selectedRecipeID_) {
        return;
    }
    reloadBindings();
    // Remembered as the revision to come back to; if none was selected, the reload settles on the
    // latest.
    const std::optional<Uuid> revisionID = selectedRevisionID_;
    set(selectionRequestID_, Uuid::generate(), Field::SelectionRequestID);
    set(snapshot_, std::optional<Snapshot>(), Field::Snapshot);
    set(revisions_, std::vector<RecipeRevisionSummary>(), Field::Revisions);
    set(revisionState_, LoadState::idle(), Field::RevisionState);
    set(revisionsState_, LoadState::loading(), Field::RevisionsState);
    // Parking first and resuming at once gives one path for both cases: with free keys the load
    // starts now, with busy keys it waits. The stamp must be the one set above, or the resume
    // would treat the reload as outdated.
    deferredReload_ = DeferredReload{*selectedRecipeID_, revisionID, selectionRequestID_};
    resumeDeferredReload();
}

void RecipeLibraryState::resumeDeferredReload()
{
    requireMainThread();
    const std::set<PendingKey>& pending = store_.pendingOperations();
    // While a read of the bindings is running, reloadBindings would only set its flag again, so it
    // is called only when it can really start.
    if (bindingsReloadRequested_ && !bindingsRequestID_ && !pending.contains(PendingKey::bindings())) {
        reloadBindings();
    }
    if (!deferredReload_) {
        return;
    }
    // A reload of an earlier selection stays parked until a later one replaces it.
    if (selectedRecipeID_ != deferredReload_->recipeID || selectionRequestID_ != deferredReload_->requestID) {
        return;
    }
    // The revision's key matters only when a certain revision is wanted; without one, a free list
    // key is enough.
    if (pending.contains(PendingKey::revisions(deferredReload_->recipeID))
        || (deferredReload_->revisionID && pending.contains(PendingKey::revision(*deferredReload_->revisionID)))) {
        return;
    }
    // Emptied before the store is called, so a nested call of this method finds nothing parked and
    // cannot start the same load twice.
    const DeferredReload reload = *std::exchange(deferredReload_, std::nullopt);
    // Without a selection of its own the store reads the list again instead
    // of answering with the summaries it already holds.
    store_.selectRecipe(std::nullopt);
    loadSelection(reload.recipeID, reload.revisionID, reload.requestID);
}

void RecipeLibraryState::appear()
{
    requireMainThread();
    store_.invalidateSearch();
    reloadBindings();
    resumeDeferredReload();
}

// Works on its own copy and replaces only the recipe half; the revision stays exactly as read. A
// recipe that is no longer listed keeps the record it came with.
RecipeStore::Snapshot RecipeLibraryState::underListedRecipe(Snapshot snapshot) const
{
    const std::vector<Recipe>& listed = store_.recipes();
    const auto found =
        std::ranges::find_if(listed, [&](const Recipe& recipe) { return recipe.id == snapshot.recipe.id; });
    if (found != listed.end()) {
        snapshot.recipe = *found;
    }
    return snapshot;
}

void RecipeLibraryState::followListedRecipes()
{
    // Every action on the selection or a pin names the saved prompt as it
    // is called now: Edit a Copy, Open in Workspace, the pin notices.
    if (snapshot_) {
        set(snapshot_, std::optional<Snapshot>(underListedRecipe(*snapshot_)), Field::Snapshot);
    }
    // Built as a whole new map so that set compares it once: renaming a recipe pinned in three
    // slots notifies once, and an unrelated change not at all.
    std::map<RecipeSlot, Snapshot> pinned;
    for (const auto& [slot, snapshot] : slotSnapshots_) {
        pinned.emplace(slot, underListedRecipe(snapshot));
    }
    set(slotSnapshots_, std::move(pinned), Field::SlotSnapshots);
}

std::optional<Recipe> RecipeLibraryState::selectedRecipe() const
{
    requireMainThread();
    // Read through the accessor, not the member, so that the read is noted for observers; the
    // other queries below do the same.
    const std::optional<Uuid>& selected = selectedRecipeID();
    if (!selected) {
        return std::nullopt;
    }
    for (const Recipe& recipe : store_.recipes()) {
        if (recipe.id == *selected) {
            return recipe;
        }
    }
    return std::nullopt;
}

std::optional<Uuid> RecipeLibraryState::latestRevisionID() const
{
    requireMainThread();
    return latestOf(revisions());
}

bool RecipeLibraryState::canEditRevision() const
{
    requireMainThread();
    const std::optional<Snapshot>& loaded = snapshot();
    // Comparing the ids covers an empty selection too, since an empty optional never equals an id.
    return revisionState().kind() == LoadState::Kind::Loaded && loaded && loaded->recipe.id == selectedRecipeID()
        && loaded->revision.id == selectedRevisionID() && latestRevisionID() && selectedRecipe();
}

std::optional<int> RecipeLibraryState::knownRevisionCount() const
{
    requireMainThread();
    if (revisionsState().kind() != LoadState::Kind::Loaded) {
        return std::nullopt;
    }
    // Zero means a loaded but empty list, whereas none above means that the count isn't known yet.
    return static_cast<int>(revisions().size());
}

RecipeLibraryState::Status RecipeLibraryState::status() const
{
    requireMainThread();
    const LoadState& search = store_.searchState();
    switch (search.kind()) {
    // A search that hasn't started is shown as loading, so the list doesn't claim to be empty
    // before the first answer.
    case LoadState::Kind::Idle:
    case LoadState::Kind::Loading: return Status::loading();
    case LoadState::Kind::Failed: return Status::failed(search.issue().value_or(Issue::notFound()));
    case LoadState::Kind::Loaded: break;
    }
    if (store_.matchingCount() > 0) {
        return Status::results();
    }
    // No match among 12 saved prompts gives noMatches; only a store without any recipes gives
    // empty.
    return store_.recipes().empty() ? Status::empty() : Status::noMatches();
}

} // namespace scrivlet
