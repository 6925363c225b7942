/*
 * Keeps the list of slot pins with the revision behind each one, and carries out changes to them.
 * A reload first reads the binding list and then one snapshot per bound slot; a snapshot is kept
 * only if it matches the binding it was read for. A free slot is written at once, while an
 * occupied one raises a confirmation that confirmBinding later executes with the binding the user
 * saw. Writes are stamped and run one at a time, and a successful one ends in a fresh reload
 * instead of editing the list in place. Raising a slot question withdraws an open delete question.
 */
#include "services/workspace/recipes/RecipeLibraryState.h"

#include "foundation/MainThread.h"
#include "models/prompts/SavePromptForm.h"

#include <QList>
#include <QPointer>

#include <algorithm>
#include <utility>

// The launcher slot half of the library model: every binding with the
// revision behind it, and pinning, moving and releasing a slot. Changing an
// occupied slot goes through a confirmation that carries what the user saw;
// the store refuses the change if the slot moved since.
namespace scrivlet {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString slotTitle(RecipeSlot slot)
{
    return QStringLiteral("Slot ") + slot.rawValue();
}

} // namespace

void RecipeLibraryState::reloadBindings()
{
    requireMainThread();
    // One read at a time; further requests collapse into one later read.
    if (bindingsRequestID_ || store_.pendingOperations().contains(RecipeStore::PendingKey::bindings())) {
        set(bindingsReloadRequested_, true, Field::BindingsReloadRequested);
        // Only a flag is kept, so five requests during one read lead to a single further read,
        // started by resumeDeferredReload.
        return;
    }
    set(bindingsReloadRequested_, false, Field::BindingsReloadRequested);
    set(bindingIssue_, std::optional<Issue>(), Field::BindingIssue);
    // The stamp is stored before the store is called, as the answer may come within the call. The
    // old binding list stays visible during the read, but its snapshots are cleared, so occupied
    // slots can't be changed until they are confirmed again.
    const Uuid stamp = Uuid::generate();
    set(bindingsRequestID_, std::optional<Uuid>(stamp), Field::BindingsRequestID);
    set(bindingsState_, LoadState::loading(), Field::BindingsState);
    set(slotSnapshots_, std::map<RecipeSlot, Snapshot>(), Field::SlotSnapshots);
    store_.loadRecipeSlotBindings(
        [self = QPointer<RecipeLibraryState>(this), stamp](RecipeStore::Result<std::vector<RecipeSlotBinding>> result) {
            if (self) {
                self->finishBindings(stamp, std::move(result));
            }
        });
}

void RecipeLibraryState::finishBindings(const Uuid& stamp, RecipeStore::Result<std::vector<RecipeSlotBinding>> result)
{
    // The id is cleared right below, so each stamp is answered once and a repeated or outdated
    // answer changes nothing.
    if (bindingsRequestID_ != stamp) {
        return;
    }
    set(bindingsRequestID_, std::optional<Uuid>(), Field::BindingsRequestID);
    if (!result) {
        // The last good list stays.
        set(bindingsState_, LoadState::failed(result.error()), Field::BindingsState);
    } else {
        set(bindings_, std::move(*result), Field::Bindings);
        set(slotSnapshots_, std::map<RecipeSlot, Snapshot>(), Field::SlotSnapshots);
        set(bindingsState_, LoadState::loaded(), Field::BindingsState);
        // A delete refused because the pins had changed asked for this read:
        // with the pins read again, that refusal is no longer news.
        if (metadataIssue_ && metadataIssue_->kind() == Issue::Kind::SlotConflict) {
            set(metadataIssue_, std::optional<Issue>(), Field::MetadataIssue);
        }
        // Copied: an answer that comes at once runs inside this loop.
        const std::vector<RecipeSlotBinding> loaded = bindings_;
        // Each callback carries its own copy of the binding, which finishSlotSnapshot needs to
        // tell whether the answer still fits the list.
        for (const RecipeSlotBinding& binding : loaded) {
            store_.loadRecipeSlotSnapshot(
                binding.slot, [self = QPointer<RecipeLibraryState>(this),
                               binding](RecipeStore::Result<std::optional<Snapshot>> snapshot) {
                    if (self) {
                        self->finishSlotSnapshot(binding, std::move(snapshot));
                    }
                });
        }
    }
    // Goes through resumeDeferredReload, not straight to reloadBindings, because the store's key
    // may still be taken; the request then stays flagged.
    if (bindingsReloadRequested_) {
        resumeDeferredReload();
    }
}

void RecipeLibraryState::finishSlotSnapshot(const RecipeSlotBinding& binding,
                                            RecipeStore::Result<std::optional<Snapshot>> result)
{
    // Drops an answer for a pin that a newer list no longer contains.
    if (!containsBinding(binding)) {
        return;
    }
    // A failure concerns this slot alone: the others still get their snapshots, and this one can't
    // be changed because its pin is unknown.
    if (!result) {
        set(bindingIssue_, std::optional<Issue>(result.error()), Field::BindingIssue);
        return;
    }
    const std::optional<Snapshot>& snapshot = *result;
    // An empty snapshot, meaning nothing was found behind the slot, fails this test as well and is
    // reported as a conflict below.
    if (snapshot && snapshot->recipe.id == binding.recipeID && snapshot->revision.id == binding.revisionID) {
        // Changed on a copy, because set notifies only when the new value differs from the stored
        // one.
        std::map<RecipeSlot, Snapshot> snapshots = slotSnapshots_;
        snapshots.insert_or_assign(binding.slot, underListedRecipe(*snapshot));
        set(slotSnapshots_, std::move(snapshots), Field::SlotSnapshots);
        return;
    }
    // The slot moved between the list and this read: it stays unknown until a reload.
    set(bindingIssue_, std::optional<Issue>(Issue::slotConflict()), Field::BindingIssue);
}

bool RecipeLibraryState::containsBinding(const RecipeSlotBinding& binding) const
{
    // Compares the whole binding, so the same slot pinned to another revision does not count as
    // contained.
    return std::ranges::find(bindings_, binding) != bindings_.end();
}

std::optional<RecipeSlotBinding> RecipeLibraryState::binding(RecipeSlot slot) const
{
    requireMainThread();
    const std::vector<RecipeSlotBinding>& all = bindings();
    const auto found =
        std::ranges::find_if(all, [&](const RecipeSlotBinding& binding) { return binding.slot == slot; });
    return found == all.end() ? std::nullopt : std::optional<RecipeSlotBinding>(*found);
}

std::optional<RecipeStore::Snapshot> RecipeLibraryState::currentSnapshot(const RecipeSlotBinding& binding) const
{
    const std::map<RecipeSlot, Snapshot>& snapshots = slotSnapshots();
    const auto found = snapshots.find(binding.slot);
    // Both ids are checked, so a snapshot never stands in for a binding that has since moved to
    // another recipe or revision.
    if (found == snapshots.end() || found->second.recipe.id != binding.recipeID
        || found->second.revision.id != binding.revisionID) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<RecipeSlotBinding> RecipeLibraryState::selectedBindings() const
{
    requireMainThread();
    std::vector<RecipeSlotBinding> selected;
    const std::vector<RecipeSlotBinding>& all = bindings();
    // Walking the slots instead of the bindings produces the picker's order: pins delivered as A,
    // 0, 3 come out as 3, 0, A.
    for (const RecipeSlot& slot : SavePromptSlots::ordered()) {
        const auto found = std::ranges::find_if(all, [&](const RecipeSlotBinding& binding) {
            return binding.slot == slot && binding.recipeID == selectedRecipeID();
        });
        if (found != all.end()) {
            selected.push_back(*found);
        }
    }
    return selected;
}

std::optional<RecipeSlot> RecipeLibraryState::suggestedSlot() const
{
    requireMainThread();
    // Until the list is loaded, a slot missing from it isn't known to be free, so nothing is
    // suggested.
    if (bindingsState().kind() != LoadState::Kind::Loaded) {
        return std::nullopt;
    }
    const std::vector<RecipeSlotBinding>& all = bindings();
    return SavePromptSlots::firstUnused(QList<RecipeSlotBinding>(all.begin(), all.end()));
}

QString RecipeLibraryState::slotLabel(RecipeSlot slot) const
{
    requireMainThread();
    const std::optional<RecipeSlotBinding> bound = binding(slot);
    if (!bound) {
        return slotTitle(slot) + kSeparator + QStringLiteral("Unused");
    }
    // Stands in when the bound recipe is not in the store's current list.
    QString name = QStringLiteral("Saved prompt");
    for (const Recipe& recipe : store_.recipes()) {
        if (recipe.id == bound->recipeID) {
            name = recipe.name;
            break;
        }
    }
    // The number appears only with a snapshot that matches the binding, as in "Slot 3 · Name ·
    // Revision 4"; without one the label reads "Revision loading".
    const std::optional<Snapshot> current = currentSnapshot(*bound);
    const QString revision = current ? QStringLiteral("Revision ") + QString::number(current->revision.revisionNumber)
                                     : QStringLiteral("Revision loading");
    return slotTitle(slot) + kSeparator + name + kSeparator + revision;
}

bool RecipeLibraryState::canManageBindings() const
{
    requireMainThread();
    // canEditRevision has to come first: it guarantees a loaded snapshot, which the next condition
    // dereferences.
    return canEditRevision() && snapshot()->revision.contentKind == RecipeContentKind::LiteralPrompt
        && bindingsState().kind() == LoadState::Kind::Loaded && !isBindingPending() && !isMetadataPending()
        && store_.canPersist();
}

bool RecipeLibraryState::canAssign(RecipeSlot slot) const
{
    requireMainThread();
    if (!canManageBindings()) {
        return false;
    }
    const std::optional<RecipeSlotBinding> bound = binding(slot);
    // An occupied slot needs its current snapshot, because the confirmation shows what would be
    // replaced.
    return !bound || currentSnapshot(*bound);
}

bool RecipeLibraryState::requestAssignSelectedRevision(RecipeSlot slot)
{
    requireMainThread();
    if (!canAssign(slot) || !snapshot_) {
        return false;
    }
    set(deleteConfirmation_, std::optional<DeleteConfirmation>(), Field::DeleteConfirmation);
    set(bindingIssue_, std::optional<Issue>(), Field::BindingIssue);
    set(bindingNotice_, std::optional<QString>(), Field::BindingNotice);
    // Copied, since the notifications sent while the write begins could change the stored
    // snapshot.
    const Snapshot selected = *snapshot_;
    const std::optional<RecipeSlotBinding> bound = binding(slot);
    if (!bound) {
        // No expected binding tells the store that the slot was seen as free, so a pin made in the
        // meantime isn't silently overwritten.
        return assign(selected, slot, std::nullopt);
    }
    // Nothing would change, so the user gets a notice, no question is raised and the result is
    // false.
    if (bound->recipeID == selected.recipe.id && bound->revisionID == selected.revision.id) {
        set(bindingNotice_, std::optional<QString>(slotTitle(slot) + QStringLiteral(" already pins this exact revision.")),
            Field::BindingNotice);
        return false;
    }
    // If slot 4 pins revision 2 of the selected recipe and revision 3 is selected, the action is
    // Update; if it pins another recipe, it is Replace. The previous snapshot can be dereferenced
    // because canAssign required it for an occupied slot.
    const BindingConfirmation confirmation{
        .id = Uuid::generate(),
        .action = bound->recipeID == selected.recipe.id ? BindingConfirmation::Action::Update
                                                         : BindingConfirmation::Action::Replace,
        .binding = *bound,
        .previous = *currentSnapshot(*bound),
        .replacement = selected,
    };
    set(bindingConfirmation_, std::optional<BindingConfirmation>(confirmation), Field::BindingConfirmation);
    // True here means only that the question is open; the store isn't asked until confirmBinding.
    return true;
}

bool RecipeLibraryState::requestUpdateSlotToSelectedRevision(const RecipeSlotBinding& binding)
{
    requireMainThread();
    // A binding that is out of date, belongs to another recipe or already pins the selected
    // revision is turned away, so the call below can't end up as a Replace.
    if (!containsBinding(binding) || binding.recipeID != selectedRecipeID_ || binding.revisionID == selectedRevisionID_) {
        return false;
    }
    return requestAssignSelectedRevision(binding.slot);
}

bool RecipeLibraryState::requestUnassign(const RecipeSlotBinding& binding)
{
    requireMainThread();
    // Unlike assigning, releasing needs no loaded revision, so a pin of a recipe that isn't
    // selected can be released too.
    if (bindingsState_.kind() != LoadState::Kind::Loaded || isBindingPending_ || isMetadataPending()
        || !store_.canPersist() || !containsBinding(binding)) {
        return false;
    }
    const std::optional<Snapshot> previous = currentSnapshot(binding);
    if (!previous) {
        return false;
    }
    set(deleteConfirmation_, std::optional<DeleteConfirmation>(), Field::DeleteConfirmation);
    set(bindingIssue_, std::optional<Issue>(), Field::BindingIssue);
    set(bindingNotice_, std::optional<QString>(), Field::BindingNotice);
    // Leaving the replacement empty is what makes confirmBinding release the slot instead of
    // assigning it.
    const BindingConfirmation confirmation{
        .id = Uuid::generate(),
        .action = BindingConfirmation::Action::Unassign,
        .binding = binding,
        .previous = *previous,
        .replacement = std::nullopt,
    };
    set(bindingConfirmation_, std::optional<BindingConfirmation>(confirmation), Field::BindingConfirmation);
    return true;
}

void RecipeLibraryState::cancelBinding(const Uuid& confirmationID)
{
    requireMainThread();
    // The id must match, so a late cancel of an earlier question can't close the one shown now.
    if (bindingConfirmation_ && bindingConfirmation_->id == confirmationID) {
        set(bindingConfirmation_, std::optional<BindingConfirmation>(), Field::BindingConfirmation);
    }
}

bool RecipeLibraryState::confirmBinding(const Uuid& confirmationID)
{
    requireMainThread();
    // Checked again because a write may have started, or saving become impossible, while the
    // question was open. The confirmation is left in place so that it can be tried again.
    if (!bindingConfirmation_ || bindingConfirmation_->id != confirmationID || isBindingPending_
        || isMetadataPending() || !store_.canPersist()) {
        return false;
    }
    // Taken out before the write starts, so confirming the same id twice acts once. The exchange
    // bypasses set, which is why the change is announced by hand.
    const BindingConfirmation confirmation = *std::exchange(bindingConfirmation_, std::nullopt);
    Q_EMIT changed(Field::BindingConfirmation);
    if (confirmation.replacement) {
        // Passes the binding captured with the question, not the current one, so the store can
        // detect that the slot has moved since.
        return assign(*confirmation.replacement, confirmation.binding.slot, confirmation.binding);
    }
    const Uuid stamp = beginBindingMutation();
    // Worded now but shown only if the write succeeds.
    const QString notice = slotTitle(confirmation.binding.slot) + QStringLiteral(" is unassigned. The saved prompt remains.");
    return store_.unassignRecipeSlot(
        confirmation.binding,
        [self = QPointer<RecipeLibraryState>(this), stamp, notice](RecipeStore::Result<RecipeSlotBinding> result) {
            if (self) {
                self->finishBindingMutation(stamp, result, notice);
            }
        });
}

bool RecipeLibraryState::assign(const Snapshot& snapshot, RecipeSlot slot,
                                const std::optional<RecipeSlotBinding>& expected)
{
    // Begun before the store is called, so that an answer arriving within the call already finds
    // its stamp.
    const Uuid stamp = beginBindingMutation();
    // The name and number come from the snapshot being pinned, giving for example: Slot 3 pins
    // “Name” revision 4.
    const QString notice = slotTitle(slot) + QStringLiteral(" pins \u201C") + snapshot.recipe.name
        + QStringLiteral("\u201D revision ") + QString::number(snapshot.revision.revisionNumber) + QStringLiteral(".");
    return store_.assignRecipeSlot(
        slot, snapshot.recipe.id, snapshot.revision.id, expected,
        [self = QPointer<RecipeLibraryState>(this), stamp, notice](RecipeStore::Result<RecipeSlotBinding> result) {
            if (self) {
                self->finishBindingMutation(stamp, result, notice);
            }
        });
}

Uuid RecipeLibraryState::beginBindingMutation()
{
    // Marks a change as in flight, which blocks further ones, and clears the outcome of the
    // previous change so that it can't be taken for this one's.
    const Uuid stamp = Uuid::generate();
    set(bindingMutationID_, std::optional<Uuid>(stamp), Field::BindingMutationID);
    set(isBindingPending_, true, Field::IsBindingPending);
    set(bindingIssue_, std::optional<Issue>(), Field::BindingIssue);
    set(bindingNotice_, std::optional<QString>(), Field::BindingNotice);
    return stamp;
}

void RecipeLibraryState::finishBindingMutation(const Uuid& stamp, const RecipeStore::Result<RecipeSlotBinding>& result,
                                               const QString& notice)
{
    // Only the answer to the latest change may end the pending state.
    if (bindingMutationID_ != stamp) {
        return;
    }
    set(bindingMutationID_, std::optional<Uuid>(), Field::BindingMutationID);
    set(isBindingPending_, false, Field::IsBindingPending);
    if (!result) {
        set(bindingIssue_, std::optional<Issue>(result.error()), Field::BindingIssue);
        // A failed bindings state switches off both canManageBindings and requestUnassign, which
        // require a loaded list. Other errors leave the list usable.
        if (result.error().kind() == Issue::Kind::SlotConflict) {
            // What the user saw is out of date: no further change until a fresh read.
            set(bindingsState_, LoadState::failed(Issue::slotConflict()), Field::BindingsState);
        }
        return;
    }
    set(bindingNotice_, std::optional<QString>(notice), Field::BindingNotice);
    // The list and snapshots are read anew instead of merging the returned binding. The reload
    // clears the issue but not the notice, so the success message stays visible.
    reloadBindings();
}

} // namespace scrivlet
