/*
 * Hands text over between the palette and the other windows. Inward, a text is loaded into the
 * improve mode or the search starts afresh; outward, the palette hides and then calls a callback,
 * which may be unset, for the Compare window or the workspace. The inward methods drop the saved
 * selection and the recovery state first, then set the mode, and resize only after that, because
 * the preferred height depends on the mode.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/editing/PaletteTextSession.h"
#include "services/palette/CommandPaletteController.h"
#include "stores/SettingsStore.h"

namespace scrivlet {

void CommandPaletteController::openEditor(const QString& text, const std::optional<Uuid>& instructionID,
                                          const std::optional<QString>& nudge)
{
    requireMainThread();
    if (isShutdown_) {
        return;
    }
    abandonSavedSelection();
    if (mode_.kind() == PaletteMode::Kind::Hidden) {
        show();
    }
    // A refused text stops here with the palette already shown and the saved selection dropped,
    // but this method has not yet touched the draft, nudge or instruction.
    if (!validateSource(text)) {
        return;
    }
    setRecoveryContext(std::nullopt);
    setRecovery(std::nullopt);
    // The revision is renewed before the editor is loaded under it. jobChanged compares this ID
    // with the accepted submission's to tell whether the draft is still the one submitted.
    renewDraftRevision();
    assign(draft_, text, &CommandPaletteController::draftChanged);
    assign(nudge_, nudge.value_or(QString()), &CommandPaletteController::nudgeChanged);
    assign(selectedInstructionID_, instructionID ? instructionID : settingsStore_.settings().defaultInstructionID,
           &CommandPaletteController::selectedInstructionIDChanged);
    draftOpenedEmpty_ = text.isEmpty();
    draftEditor().replace(text, draftRevisionID_);
    // Typing goes on where it was going on: at the end of the loaded text.
    draftEditor().select({text.size(), 0});
    setMode(PaletteMode::improve());
    clearSaveForm();
    // With no job running this also clears the guidance left from before.
    setGuidance(jobs_.isRunning() ? std::optional<QString>(runningDraftMessage()) : std::nullopt);
    persistDraft();
    renewPresentation();
    resize();
    focusEditor();
}

void CommandPaletteController::newPrompt()
{
    requireMainThread();
    abandonSavedSelection();
    setRecoveryContext(std::nullopt);
    setRecovery(std::nullopt);
    assign(query_, QString(), &CommandPaletteController::queryChanged);
    searchEditor().replace(QString(), Uuid::generate());
    setMode(PaletteMode::search());
    clearSaveForm();
    setQuery(QString());
    renewPresentation();
    resize();
    focusEditor();
}

void CommandPaletteController::openCompare()
{
    requireMainThread();
    // Gathered as copies before hide(), since the mode decides where they are read from.
    QString source;
    std::optional<Uuid> instructionID;
    std::optional<QString> handedNudge;
    const auto defaultInstructionID = [this] {
        const auto instruction = settingsStore_.defaultInstruction();
        return instruction ? std::optional<Uuid>(instruction->id) : std::nullopt;
    };
    switch (mode_.kind()) {
    case PaletteMode::Kind::Result: {
        const auto output = selectedOutput();
        // Nothing to hand over: the palette stays open, unlike the later exits, which come after
        // hide().
        if (!output) {
            return;
        }
        source = output->text;
        // The same preference as in selectedOutput(), so the text and its instruction come from
        // the same result. No nudge goes along with an output.
        if (displayedResult_) {
            instructionID = displayedResult_->instruction.id;
        } else if (jobs_.group()) {
            instructionID = jobs_.group()->instruction.id;
        } else {
            instructionID = defaultInstructionID();
        }
        break;
    }
    case PaletteMode::Kind::Improve:
        persistDraft();
        source = draft_;
        instructionID = selectedInstructionID_;
        handedNudge = nudge_;
        break;
    case PaletteMode::Kind::Search:
        source = query_;
        instructionID = defaultInstructionID();
        break;
    // Reached in the hidden, HUD, repository and running modes. A current group's own source is
    // preferred to the draft, which may have been edited since.
    default:
        if (const auto& group = jobs_.group()) {
            source = group->source;
            instructionID = group->instruction.id;
            handedNudge = group->nudge;
        } else {
            source = draft_;
            instructionID = selectedInstructionID_;
            handedNudge = nudge_;
        }
        break;
    }
    hide();
    if (!callbacks_.onOpenCompare) {
        return;
    }
    // A blank text is no prompt: the Compare window opens as from the menu,
    // keeping a draft typed there.
    if (text::isBlank(source)) {
        callbacks_.onOpenCompare(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    callbacks_.onOpenCompare(source, instructionID, handedNudge);
}

void CommandPaletteController::openWorkspace()
{
    requireMainThread();
    hide();
    if (callbacks_.onOpenWorkspace) {
        callbacks_.onOpenWorkspace();
    }
}

} // namespace scrivlet
