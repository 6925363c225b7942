/*
 * Runs the palette's save strip, from opening a form over the selected output to storing it as a
 * recipe or passing it to the full form. toggleSave builds the form and asks refreshSaveSlots for
 * the slot bindings, whose answer preselects a slot; save then reads everything from that form.
 * They all share saveForm_, which may be gone or replaced by the time the store answers, so
 * callbacks hold guarded pointers and compare before they act. A form marked pending blocks a
 * further save, refresh or hand-over until the store's answer clears it.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/RecipeStore.h"

namespace scrivlet {

namespace {

const QString kPaletteOutputLabel = QStringLiteral("Palette output");

} // namespace

// Uses the first line that still has content after trimming, so "\n  Fix login \nDetails" gives
// "Fix login". Blank text falls back to "New prompt".
QString CommandPaletteController::suggestedName(const QString& text)
{
    static const QString fallback = QStringLiteral("New prompt");
    QString name;
    qsizetype start = 0;
    // Lines end at any line break a search query would also treat as one.
    for (qsizetype index = 0; index <= text.size(); ++index) {
        const bool end = index == text.size();
        // The end test must come first, since text.at(index) is out of range when index equals the
        // size.
        const char16_t unit = end ? u'\n' : text.at(index).unicode();
        if (unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C || unit == 0x85 || unit == 0x2028 ||
            unit == 0x2029) {
            const QString line = text::trimmed(QStringView(text).mid(start, index - start));
            if (!line.isEmpty()) {
                name = line;
                break;
            }
            // A CR LF pair counts as two breaks; the empty line between them is skipped by the
            // check above.
            start = index + 1;
        }
    }
    // The cut counts graphemes rather than UTF-16 units, and an empty name stays empty for the
    // fallback below.
    name = text::graphemePrefix(name, 60);
    if (name.isEmpty()) {
        name = fallback;
    }
    return SavePromptSource::boundedLabel(name);
}

bool CommandPaletteController::offersSave() const
{
    requireMainThread();
    return recipeStore_.acceptsSaves();
}

void CommandPaletteController::toggleSave()
{
    requireMainThread();
    if (saveForm_) {
        clearSaveForm();
        resize();
        return;
    }
    const auto output = selectedOutput();
    if (!output) {
        return;
    }
    // Checked before a form exists, so a folder that cannot be written gives guidance instead of a
    // form whose save would be refused.
    if (const auto& folder = recipeStore_.readOnlyFolder()) {
        setGuidance(folder->refusal(QStringLiteral("Save")));
        resize();
        return;
    }
    std::optional<Uuid> sourceID;
    std::optional<Uuid> instructionID;
    // A displayed result takes precedence over the current job group. With neither, both IDs stay
    // empty and the provenance is built without them.
    if (displayedResult_) {
        sourceID = displayedResult_->stubID;
        instructionID = displayedResult_->instruction.id;
    } else if (const auto& group = jobs_.group()) {
        sourceID = group->stubID;
        instructionID = group->instruction.id;
    }
    std::optional<RecipeProvenance> provenance;
    // Provenance is optional: if it cannot be created or does not validate, the form still opens
    // and simply carries none.
    if (auto made = RecipeProvenance::create(QStringLiteral("paletteOutput"), sourceID, output->id, instructionID,
                                             kPaletteOutputLabel, SavePromptSource::boundedLabel(output->modelLabel()),
                                             std::nullopt, output->incomplete, output->truncated);
        made && made->validate()) {
        provenance = *made;
    }
    // Output that cannot be kept is flagged here as needing acknowledgement, which later makes
    // save call moreOptions instead of storing it.
    saveForm_ = std::make_unique<SavePromptForm>(
        SavePromptSource(output->text, provenance, kPaletteOutputLabel, !output->canKeep()));
    saveForm_->setName(suggestedName(output->text));
    Q_EMIT saveFormChanged();
    refreshSaveSlots();
    resize();
}

// Loads the bindings under a fresh request ID, so only the latest answer counts. If refresh A is
// followed by refresh B, A's answer finds B's ID on the form and is dropped.
void CommandPaletteController::refreshSaveSlots()
{
    requireMainThread();
    if (!saveForm_ || saveForm_->isPending()) {
        return;
    }
    const Uuid requestID = Uuid::generate();
    // Stored before the load starts, so even an answer delivered at once finds its own ID on the
    // form.
    saveForm_->setBindingsRequestID(requestID);
    recipeStore_.loadRecipeSlotBindings([self = QPointer(this), form = QPointer<SavePromptForm>(saveForm_.get()),
                                         requestID](RecipeStore::Result<std::vector<RecipeSlotBinding>> result) {
        // The null checks come first because the later comparisons read through both pointers.
        if (!self || !form || self->saveForm_.get() != form || form->bindingsRequestID() != requestID) {
            return;
        }
        if (result) {
            const QList<RecipeSlotBinding> bindings(result->begin(), result->end());
            form->setBindings(bindings);
            form->setBindingsLoaded(true);
            form->setBindingsIssue(std::nullopt);
            // Replaces any earlier slot choice with one computed from the bindings that just
            // arrived.
            form->setSelectedSlot(SavePromptSlots::firstUnused(bindings));
        } else {
            // With the flag cleared, save refuses to assign a slot, while an unpinned save remains
            // possible.
            form->setBindingsLoaded(false);
            form->setBindingsIssue(result.error());
        }
        self->resize();
    });
}

// Stores the form's content, pinned to the selected slot when assign is true. Each check that
// fails returns before the form is marked pending, so the user can correct it and try again.
void CommandPaletteController::save(bool assign)
{
    requireMainThread();
    SavePromptForm* form = saveForm_.get();
    if (!form || form->isPending()) {
        return;
    }
    // A partial or cut capture is acknowledged in the full form, never here.
    if (form->source().requiresAcknowledgement()) {
        moreOptions();
        return;
    }
    if (const auto issue = form->validationIssue()) {
        form->setIssue(issue);
        return;
    }
    std::optional<RecipeSlot> assigning;
    if (assign) {
        // Without loaded bindings there is no telling which slots are taken, so only the assigning
        // path stops here.
        if (!form->bindingsLoaded() || !form->selectedSlot()) {
            form->setNotice(QStringLiteral("Save unpinned or refresh slots to choose an unused slot."));
            return;
        }
        const RecipeSlot slot = *form->selectedSlot();
        const auto& bindings = form->bindings();
        // Catches a taken slot using the bindings at hand. A binding made since they were loaded
        // can still surface as a conflict in the store's answer, handled below.
        if (std::any_of(bindings.begin(), bindings.end(),
                        [&](const RecipeSlotBinding& binding) { return binding.slot == slot; })) {
            form->setIssue(RecipeStoreIssue::slotConflict());
            return;
        }
        assigning = slot;
    }
    // Set before the store call, so that a second save cannot start while this one is under way.
    form->setIsPending(true);
    form->setIssue(std::nullopt);
    recipeStore_.createRecipe(
        form->name(), form->source().text(), 1, RecipeContentKind::LiteralPrompt, std::nullopt,
        form->source().provenance(), assigning, std::nullopt, form->id(), now(),
        [self = QPointer(this), form = QPointer<SavePromptForm>(form),
         assigning](RecipeStore::Result<RecipeStoreSnapshot> result) {
            if (!form) {
                return;
            }
            form->setIsPending(false);
            if (!result) {
                form->setIssue(result.error());
                // A conflict means the loaded bindings are out of date. Dropping them and the
                // selection forces a refresh before the next attempt to assign.
                if (result.error().kind() == RecipeStoreIssue::Kind::SlotConflict) {
                    form->setBindingsLoaded(false);
                    form->setSelectedSlot(std::nullopt);
                }
                return;
            }
            // Recorded before the visibility test, so a hidden palette keeps the form with its
            // outcome instead of losing it unseen.
            form->setSavedSnapshot(*result);
            form->setNotice(assigning ? QStringLiteral("Saved & assigned to slot ") + assigning->rawValue() +
                                            QStringLiteral(".")
                                      : QStringLiteral("Saved unpinned."));
            if (!self || self->saveForm_.get() != form || !self->isVisible()) {
                return;
            }
            // The message shows the name from the stored recipe, not the one in the form.
            const QString name = result->recipe.name;
            self->clearSaveForm();
            self->showHUD(PaletteHUD{PaletteHUD::Tone::Success,
                                     assigning ? QStringLiteral("Saved & assigned") : QStringLiteral("Saved"), name});
        });
}

// Passes the content to the full form, with a typed name replacing the source's label and the
// acknowledgement flag carried over.
void CommandPaletteController::moreOptions()
{
    requireMainThread();
    if (!saveForm_ || saveForm_->isPending()) {
        return;
    }
    const SavePromptSource& current = saveForm_->source();
    const SavePromptSource handed(current.text(), current.provenance(),
                                  saveForm_->name().isEmpty() ? current.label() : saveForm_->name(),
                                  current.requiresAcknowledgement());
    // The palette stays, with its strip, when the form cannot open (the
    // Workspace is busy with another form, or asks whether to replace its
    // prompt): never dropped unsaid.
    if (callbacks_.onMoreOptions && callbacks_.onMoreOptions(handed)) {
        hide();
        return;
    }
    // Also reached when no callback is installed, so the same message covers that case.
    setGuidance(moreOptionsBusyMessage());
    resize();
}

// The static string lives until the program ends, so the returned reference stays valid.
const QString& CommandPaletteController::moreOptionsBusyMessage()
{
    static const QString text =
        QStringLiteral("More Options cannot open while the Workspace has another form or question open. "
                       "Finish or cancel it in the Workspace window, then try again.");
    return text;
}

} // namespace scrivlet
