#include "foundation/MainThread.h"
#include "services/ImprovementJobCoordinator.h"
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
    if (!validateSource(text)) {
        return;
    }
    setRecoveryContext(std::nullopt);
    setRecovery(std::nullopt);
    renewDraftRevision();
    assign(draft_, text, &CommandPaletteController::draftChanged);
    assign(nudge_, nudge.value_or(QString()), &CommandPaletteController::nudgeChanged);
    assign(selectedInstructionID_, instructionID ? instructionID : settingsStore_.settings().defaultInstructionID,
           &CommandPaletteController::selectedInstructionIDChanged);
    draftEditor().replace(text, draftRevisionID_);
    setMode(PaletteMode::improve());
    clearSaveForm();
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

} // namespace scrivlet
