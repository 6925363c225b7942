/*
 * Carries a prompt from its capture to the recipe store through one open form. The capture methods
 * check their source and meet in openSavedPrompt, which opens the form and loads the slot
 * bindings; a save then passes through savePrompt, the favourite step and finishSavedPrompt. Store
 * callbacks share ownership of the form, so an outcome can still land on it after its sheet has
 * closed. The form's pending flag bars a second save while one runs, and a form closed in that
 * time waits in the recovery list for resumeSavePromptDraft.
 */
#include "services/workspace/sheets/SavePromptState.h"

#include "foundation/MainThread.h"
#include "services/workspace/WorkspaceState.h"
#include "services/workspace/session/SessionState.h"
#include "stores/RecipeStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

constexpr double kFailureSeconds = 5.0;

// The source's provenance, or none when its values are refused.
std::optional<RecipeProvenance> provenanceOf(QString sourceKind, std::optional<Uuid> sourceID,
                                             std::optional<Uuid> resultID, std::optional<QString> sourceLabel,
                                             std::optional<QString> resultLabel, std::optional<QString> revisionLabel,
                                             bool isPartial, bool isTruncated)
{
    // Refused values become no provenance instead of an error, so the capture goes on and the
    // sheet still opens.
    auto made = RecipeProvenance::create(std::move(sourceKind), sourceID, resultID, std::nullopt,
                                         std::move(sourceLabel), std::move(resultLabel), std::move(revisionLabel),
                                         isPartial, isTruncated);
    return made ? std::optional(std::move(*made)) : std::nullopt;
}

// The form still holds what its earlier save stored.
bool matchesSaved(const SavePromptForm& form, const RecipeStoreSnapshot& saved)
{
    // The name is compared as validation returns it, and a name it refuses counts as changed. An
    // empty topic becomes none, just as savePrompt passes it to the store, so a prompt saved
    // without a topic still matches. Slot and favourite are left out: changing them alone does not
    // make a new prompt.
    const auto name = RecipeValidation::name(form.name());
    const std::optional<QString> topic = form.topic().isEmpty() ? std::nullopt : std::optional(form.topic());
    return name && *name == saved.recipe.name && form.text() == saved.revision.templateText &&
           topic == saved.revision.topic;
}

} // namespace

SavePromptState::SavePromptState(WorkspaceState& owner) : owner_(owner) {}

void SavePromptState::setSavePromptForm(std::shared_ptr<SavePromptForm> form)
{
    // The form is stored before the signal, so a listener that reads it back gets the new one. The
    // signal goes out on every call, also for the same form or for null, which closes the sheet.
    savePromptForm_ = std::move(form);
    Q_EMIT changed(Field::SavePromptForm);
}

bool SavePromptState::savePromptGateOpenBeforePendingOpen() const
{
    // A pending session open is not covered here; openSavedPrompt and resumeSavePromptDraft test
    // it themselves.
    return !owner_.isTerminating() && !owner_.hasOpenSheet();
}

bool SavePromptState::openSavedPrompt(SavePromptSource source)
{
    requireMainThread();
    if (!savePromptGateOpenBeforePendingOpen() || owner_.sessionState().pendingSessionOpen()) {
        return false;
    }
    auto form = std::make_shared<SavePromptForm>(std::move(source));
    setSavePromptForm(form);
    // The form must be set first, because the refresh finds it by id in savePromptForm_. Its
    // result is ignored: the sheet is useful without bindings, as saving without a slot does not
    // need them.
    refreshSavePromptBindings(form->id());
    return true;
}

bool SavePromptState::captureHistoryResponse(const PromptStub& stub, const StubResponse& response)
{
    requireMainThread();
    // The provenance records both ids as a pair, so a response of another stub is refused.
    if (response.stubID != stub.id) {
        return false;
    }
    // An error takes the place of the text, and the capture is then marked partial. An error that
    // is present but empty is refused, even if the response has text.
    const QString text = response.error.value_or(response.text);
    if (text.isEmpty()) {
        return false;
    }
    const QString label = QStringLiteral("Selected History response");
    auto provenance = provenanceOf(
        QStringLiteral("historyResponse"), stub.id, response.id, SavePromptSource::boundedLabel(stub.listLabel()),
        response.isError() ? QStringLiteral("Error response") : QStringLiteral("History response"), std::nullopt,
        response.isError(), false);
    return openSavedPrompt(SavePromptSource(text, std::move(provenance), label, response.isError()));
}

bool SavePromptState::openNewSavedPrompt()
{
    requireMainThread();
    return openSavedPrompt(SavePromptSource(QString(),
                                            provenanceOf(QStringLiteral("manual"), std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt, false, false),
                                            QStringLiteral("New Prompt"), false));
}

bool SavePromptState::openClipboardSavedPrompt()
{
    requireMainThread();
    if (!savePromptGateOpenBeforePendingOpen()) {
        return false;  // the clipboard is not read for a sheet that cannot open
    }
    // An unset reader counts as a clipboard without text and ends in the same toast.
    const std::optional<QString> text = owner_.clipboardReader() ? owner_.clipboardReader()() : std::nullopt;
    if (!text || text->isEmpty()) {
        owner_.toasts_.show(QStringLiteral("Clipboard has no plain text"), WorkspaceToasts::Kind::Info);
        return false;
    }
    return openSavedPrompt(SavePromptSource(*text,
                                            provenanceOf(QStringLiteral("clipboard"), std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt, false, false),
                                            QStringLiteral("Clipboard · explicit capture"), false));
}

bool SavePromptState::captureWorkspaceResult(const SessionResult& result)
{
    requireMainThread();
    const std::optional<PromptSession>& session = owner_.session();
    if (!session || result.output.isEmpty()) {
        return false;
    }
    // Both ids must match a result the session holds now. A result kept from another session would
    // otherwise be recorded under this session's id.
    const bool inSession = std::any_of(session->results.cbegin(), session->results.cend(), [&](const auto& held) {
        return held.requestID == result.requestID && held.submissionID == result.submissionID;
    });
    const SessionSubmission* submission = session->submission(result.submissionID);
    if (!inSession || !submission) {
        return false;
    }
    QString label;
    switch (submission->action) {
    case SessionAction::Run:
        label = QStringLiteral("Run output");
        break;
    case SessionAction::Compare:
        label = QStringLiteral("Compare output");
        break;
    case SessionAction::Improve:
        label = QStringLiteral("Workspace Improve output");
        break;
    default:
        return false;
    }
    // The provenance keeps the two conditions apart, while the source takes either as one flag. A
    // completed but truncated output gives partial false and truncated true, and its source is
    // still flagged.
    const bool isPartial = result.status != SessionResultStatus::Completed;
    const bool isTruncated = result.isTruncated();
    auto provenance = provenanceOf(
        rawValue(submission->action) + QStringLiteral("Output"), session->sessionID, result.requestID, label,
        result.provider ? SavePromptSource::boundedLabel(result.provider->name) : QStringLiteral("Improve"),
        QStringLiteral("Workspace revision %1").arg(submission->editRevision), isPartial, isTruncated);
    return openSavedPrompt(SavePromptSource(result.output, std::move(provenance), label, isPartial || isTruncated));
}

bool SavePromptState::refreshSavePromptBindings(const Uuid& formID)
{
    requireMainThread();
    // Refused while pending, since a new stamp would make a running slot check in
    // requestSavePromptAssignment drop its answer.
    if (!savePromptForm_ || savePromptForm_->id() != formID || savePromptForm_->isPending()) {
        return false;
    }
    const std::shared_ptr<SavePromptForm> form = savePromptForm_;
    // Each load has its own stamp. If load A is followed by load B, the form carries B's stamp,
    // and A's late answer returns without touching the newer state. The stamp is set before the
    // store is called, so the callback finds it whenever it runs.
    const Uuid stamp = Uuid::generate();
    form->setBindingsRequestID(stamp);
    form->setBindingsLoaded(false);
    form->setBindingsIssue(std::nullopt);
    // An open question quotes a binding from the list now being replaced, so it goes too.
    form->setAssignmentConfirmation(std::nullopt);
    const auto loaded = [form, stamp](RecipeStore::Result<std::vector<RecipeSlotBinding>> result) {
        if (form->bindingsRequestID() != stamp) {
            return;  // a newer load was started
        }
        if (!result) {
            // The loaded flag stays false after a failure, which blocks assigning until a refresh
            // succeeds; a save without a slot remains possible.
            form->setBindingsIssue(result.error());
            return;
        }
        form->setBindings(QList<RecipeSlotBinding>(result->cbegin(), result->cend()));
        form->setBindingsLoaded(true);
    };
    return owner_.recipeStore().loadRecipeSlotBindings(loaded);
}

// Saves into a slot in one or two steps. A slot without a binding is saved into at once; for an
// occupied one the store is asked what it holds now, and the save waits for
// confirmSavePromptAssignment.
bool SavePromptState::requestSavePromptAssignment(const Uuid& formID, RecipeSlot slot)
{
    requireMainThread();
    if (!savePromptForm_ || savePromptForm_->id() != formID || savePromptForm_->isPending() ||
        !savePromptForm_->bindingsLoaded()) {
        return false;
    }
    const std::shared_ptr<SavePromptForm> form = savePromptForm_;
    const auto found = std::find_if(form->bindings().cbegin(), form->bindings().cend(),
                                    [&](const RecipeSlotBinding& binding) { return binding.slot == slot; });
    if (found == form->bindings().cend()) {
        return savePrompt(formID, slot, std::nullopt);
    }
    // The callback needs the binding as it was at the request, and an iterator would not survive a
    // replaced list.
    const RecipeSlotBinding binding = *found;
    const Uuid stamp = form->bindingsRequestID();
    form->setIsPending(true);
    const QPointer<SavePromptState> self(this);
    return owner_.recipeStore().loadRecipeSlotSnapshot(
        slot, [form, stamp, binding, slot, self](RecipeStore::Result<std::optional<RecipeStoreSnapshot>> result) {
            // Cleared before any early return: cancelSavePrompt keeps a form closed while pending,
            // and that draft would stay locked when resumed.
            form->setIsPending(false);
            if (!self || !self->savePromptForm_ || self->savePromptForm_->id() != form->id() ||
                form->bindingsRequestID() != stamp) {
                return;
            }
            if (!result) {
                form->setIssue(result.error());
                return;
            }
            const std::optional<RecipeStoreSnapshot>& pinned = *result;
            // Recipe and revision must both be the ones listed, so the question describes what the
            // user was shown. The same recipe at another revision counts as a conflict.
            if (pinned && pinned->recipe.id == binding.recipeID && pinned->revision.id == binding.revisionID) {
                form->setAssignmentConfirmation(
                    SavePromptForm::AssignmentConfirmation{Uuid::generate(), slot, binding, *pinned});
                return;
            }
            // Re-pinned or emptied since the pins were read: they must be read again.
            form->setIssue(RecipeStoreIssue::slotConflict());
            form->setBindingsLoaded(false);
        });
}

bool SavePromptState::confirmSavePromptAssignment(const Uuid& formID, const Uuid& confirmationID)
{
    requireMainThread();
    // Each question gets a new id, so an answer to an earlier one is refused.
    if (!savePromptForm_ || savePromptForm_->id() != formID || !savePromptForm_->assignmentConfirmation() ||
        savePromptForm_->assignmentConfirmation()->id != confirmationID) {
        return false;
    }
    // Copied before the form's confirmation is cleared. Clearing it makes the answer count once: a
    // second click finds no confirmation and returns false.
    const SavePromptForm::AssignmentConfirmation confirmation = *savePromptForm_->assignmentConfirmation();
    savePromptForm_->setAssignmentConfirmation(std::nullopt);
    // The confirmed binding goes along as the expected one, so the store is told which occupant
    // the user agreed to replace.
    return savePrompt(formID, confirmation.slot, confirmation.binding);
}

// Runs its gates in order: validation, acknowledgement of a partial capture, then the check for an
// earlier save. Each can end the call before a recipe is created. A true result is not yet a saved
// prompt, because the store's outcome arrives in the callback.
bool SavePromptState::savePrompt(const Uuid& formID, const std::optional<RecipeSlot>& assigning,
                                 const std::optional<RecipeSlotBinding>& expectedBinding)
{
    requireMainThread();
    if (owner_.isTerminating() || !savePromptForm_ || savePromptForm_->id() != formID ||
        savePromptForm_->isPending()) {
        return false;
    }
    const std::shared_ptr<SavePromptForm> form = savePromptForm_;
    // Assigned even when validation finds nothing, which clears the issue left by an earlier
    // failed attempt.
    form->setIssue(form->validationIssue());
    form->setNotice(std::nullopt);
    if (form->issue()) {
        return false;
    }
    if (form->source().requiresAcknowledgement() && !form->acknowledgesPartial()) {
        form->setNotice(QStringLiteral("Acknowledge saving the exact captured partial text before continuing."));
        return false;
    }
    if (form->savedSnapshot() && matchesSaved(*form, *form->savedSnapshot())) {
        // Saved already; only its favourite failed.
        return finishSavedPromptFavorite(form, *form->savedSnapshot());
    }
    // Edited since it was saved: the edits are saved as a prompt of their
    // own rather than dropped behind a favourite retry.
    form->setIsPending(true);
    // This object may be gone when the store answers. The form is updated regardless, and the
    // steps that need this object are skipped.
    const QPointer<SavePromptState> self(this);
    return owner_.recipeStore().createRecipe(
        form->name(), form->text(), RecipeTemplate::kSyntaxVersion, RecipeContentKind::LiteralPrompt,
        form->topic().isEmpty() ? std::nullopt : std::optional(form->topic()), form->source().provenance(), assigning,
        expectedBinding, form->id(), owner_.clock().now(),
        [form, self](RecipeStore::Result<RecipeStoreSnapshot> result) {
            form->setIsPending(false);
            if (!result) {
                form->setIssue(result.error());
                // The conflict shows that the listed bindings are out of date, so assigning is
                // blocked until they are loaded again.
                if (result.error().kind() == RecipeStoreIssue::Kind::SlotConflict) {
                    form->setBindingsLoaded(false);
                }
                if (self) {
                    self->retainClosedSavePrompt(
                        form, QStringLiteral("Prompt save failed. Your captured draft is available in Recipes."));
                }
                return;
            }
            // Stored before the favourite step. If that step fails, the next save finds this
            // snapshot and retries the favourite alone instead of creating a second recipe.
            form->setSavedSnapshot(*result);
            if (self) {
                self->finishSavedPromptFavorite(form, *result);
            }
        });
}

bool SavePromptState::finishSavedPromptFavorite(const std::shared_ptr<SavePromptForm>& form,
                                                const RecipeStoreSnapshot& snapshot)
{
    // With no favourite wanted, or one already set, there is nothing to ask of the store and the
    // save ends here.
    if (!form->isFavorite() || snapshot.recipe.isFavorite) {
        finishSavedPrompt(form);
        return true;
    }
    // The create callback has just cleared the flag. Setting it again keeps the form locked
    // through the second request, and makes cancelSavePrompt keep the draft if the sheet closes
    // now.
    form->setIsPending(true);
    const QPointer<SavePromptState> self(this);
    return owner_.recipeStore().setRecipeFavorite(
        snapshot.recipe.id, true, owner_.clock().now(), [form, snapshot, self](RecipeStore::Result<Recipe> result) {
            form->setIsPending(false);
            if (!result) {
                form->setIssue(result.error());
                form->setNotice(
                    QStringLiteral("Prompt saved. Favorite was not changed. Retry Save to favorite this saved entry."));
                if (self) {
                    self->retainClosedSavePrompt(
                        form, QStringLiteral("Prompt saved; favorite failed. Your draft remains available in Recipes."));
                }
                return;
            }
            // The store returns just the recipe here, so the revision is taken from the earlier
            // snapshot.
            form->setSavedSnapshot(RecipeStoreSnapshot{*result, snapshot.revision});
            if (self) {
                self->finishSavedPrompt(form);
            }
        });
}

void SavePromptState::finishSavedPrompt(const std::shared_ptr<SavePromptForm>& form)
{
    // Read before the form is cleared, because the toast below depends on it. Another form may be
    // open by now; the id check leaves that one alone.
    const bool wasOpen = savePromptForm_ && savePromptForm_->id() == form->id();
    if (wasOpen) {
        setSavePromptForm(nullptr);
    }
    QList<std::shared_ptr<SavePromptForm>> kept = savePromptRecoveryForms_;
    // A form closed while pending is in this list. Once saved it has to leave, or
    // resumeSavePromptDraft would reopen a finished prompt.
    kept.removeIf([&](const auto& held) { return held->id() == form->id(); });
    assign(savePromptRecoveryForms_, std::move(kept), Field::SavePromptRecoveryForms);
    owner_.toasts_.show(wasOpen ? QStringLiteral("Prompt saved")
                             : QStringLiteral("Prompt submitted before closing was saved"),
                     WorkspaceToasts::Kind::Success);
}

void SavePromptState::retainClosedSavePrompt(const std::shared_ptr<SavePromptForm>& form, const QString& message)
{
    if (savePromptForm_ && savePromptForm_->id() == form->id()) {
        return;  // the open sheet shows it
    }
    retainSavePromptDraft(form);
    owner_.toasts_.show(message, WorkspaceToasts::Kind::Info, kFailureSeconds);
}

void SavePromptState::retainSavePromptDraft(const std::shared_ptr<SavePromptForm>& form)
{
    // The same form can arrive twice, first when it is closed while pending and again when its
    // request fails. The id check keeps one entry.
    const bool held = std::any_of(savePromptRecoveryForms_.cbegin(), savePromptRecoveryForms_.cend(),
                                  [&](const auto& kept) { return kept->id() == form->id(); });
    if (!held) {
        QList<std::shared_ptr<SavePromptForm>> kept = savePromptRecoveryForms_;
        kept.append(form);
        assign(savePromptRecoveryForms_, std::move(kept), Field::SavePromptRecoveryForms);
    }
}

void SavePromptState::cancelSavePrompt(const Uuid& formID)
{
    requireMainThread();
    if (!savePromptForm_ || savePromptForm_->id() != formID) {
        return;
    }
    // A pending request still has an unknown outcome, so its form is kept in case it fails. A form
    // without one is let go, and its edits are not kept here.
    if (savePromptForm_->isPending()) {
        retainSavePromptDraft(savePromptForm_);
    }
    setSavePromptForm(nullptr);
}

bool SavePromptState::resumeSavePromptDraft()
{
    requireMainThread();
    if (!savePromptGateOpenBeforePendingOpen() || owner_.sessionState().pendingSessionOpen() || savePromptRecoveryForms_.isEmpty()) {
        return false;
    }
    // Drafts are appended, so the first is the one kept longest: with A then B held, A opens and B
    // stays. A resumed form may still be pending; its callback holds the same object and then
    // treats it as the open sheet.
    const std::shared_ptr<SavePromptForm> form = savePromptRecoveryForms_.first();
    // Opened before it leaves the list, so a listener to either signal finds the draft in at least
    // one of the two places.
    setSavePromptForm(form);
    QList<std::shared_ptr<SavePromptForm>> kept = savePromptRecoveryForms_;
    kept.removeIf([&](const auto& held) { return held->id() == form->id(); });
    assign(savePromptRecoveryForms_, std::move(kept), Field::SavePromptRecoveryForms);
    return true;
}

} // namespace scrivlet
