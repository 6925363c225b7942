// The Compare window's actions: run, cancel, rerun, select, keep, copy, save,
// and the hand-overs to recovery and Settings.
#include "services/compare/CompareWindowController.h"

#include "foundation/MainThread.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "stores/SettingsStore.h"

#include <utility>

namespace scrivlet {

namespace {

// The same wording stands as kRunningMessage in CompareWindowControllerWindow.cpp; each file keeps
// its own copy, so a change of text has to be made in both.
const QString kActionRunningMessage =
    QStringLiteral("A job is already running. View its results or cancel it before submitting another.");
// The figures are plain text, not formatted from constants: 262,144 bytes is 256 KiB and 4,096
// bytes is 4 KiB.
const QString kIncompleteDraftMessage =
    QStringLiteral("Enter a prompt, choose an instruction and select one to three targets. "
                   "Prompts allow 262,144 bytes; nudges allow 4,096 bytes.");
const QString kInstructionWithNudgeMessage =
    QStringLiteral("The instruction with its nudge allows 65,536 bytes. Shorten the nudge or choose a shorter "
                   "instruction.");
const QString kNotAcceptedMessage =
    QStringLiteral("The job was not accepted. Check Providers and the current job before trying again.");
const QString kNoRerunConfigurationMessage =
    QStringLiteral("Choose a current configuration for this target, then press Rerun after the job settles.");
const QString kRerunRefusedMessage =
    QStringLiteral("This target could not be rerun. Check Providers and the current job, then choose a "
                   "configuration again.");
const QString kRecoveryUnavailableMessage =
    QStringLiteral("Agent recovery is unavailable right now. Your comparison draft was retained.");
const QString kSetupRecoveryMessage =
    QStringLiteral("Connect agents, then return and submit the displayed comparison explicitly.");


} // namespace

QString CompareWindowController::copyGuidance(ClipboardBroker::Outcome outcome, bool truncated)
{
    // The switch has no default label, so a compiler that checks enum coverage can point out an
    // outcome added later; a value outside the cases falls to the write-failure text below.
    // `truncated` changes the wording for Written alone.
    switch (outcome) {
    case ClipboardBroker::Outcome::Written:
        return truncated ? QStringLiteral("Copied (truncated) to clipboard.") : QStringLiteral("Copied to clipboard.");
    case ClipboardBroker::Outcome::Stale:
        return QStringLiteral("This result is no longer available. Reopen History to select an existing response.");
    case ClipboardBroker::Outcome::Reserved:
        return QStringLiteral("A paste is using the clipboard. Try Copy again after it finishes.");
    case ClipboardBroker::Outcome::ClipboardChanged:
        return QStringLiteral("The clipboard changed. Press Copy again when ready.");
    case ClipboardBroker::Outcome::WriteFailed:
        return QStringLiteral("The clipboard could not be written. The result is still available here.");
    case ClipboardBroker::Outcome::Shutdown:
        return QStringLiteral("Scrivlet is shutting down.");
    }
    return QStringLiteral("The clipboard could not be written. The result is still available here.");
}

// Each gate returns early with its own notice and leaves the draft and the view as they are. The
// view and the draft's bookkeeping change only after jobs_ has accepted the job.
void CompareWindowController::submit()
{
    requireMainThread();
    if (jobs_.cleanupUnconfirmed()) {
        refuse(ScrivletError::cleanupRefusalMessage());
        return;
    }
    if (jobs_.isRunning()) {
        setGuidance(kActionRunningMessage);
        return;
    }
    if (const std::optional<QString> keeper = keeperNotice()) {
        refuse(*keeper);
        return;
    }
    // Runs before submitBlock() and selectedInstruction(), so both judge the choices as they stand
    // after synchronizing.
    if (!synchronizeChoicesForAdmission()) {
        return;
    }
    const SubmitBlock block = submitBlock();
    const std::optional<ImprovementInstruction> instruction = selectedInstruction();
    // The instruction is tested beside the block because it is dereferenced in the submit call
    // below. A missing one gets the general draft message.
    if (block != SubmitBlock::None || !instruction) {
        setGuidance(block == SubmitBlock::InstructionWithNudgeLimit ? kInstructionWithNudgeMessage
                                                                    : kIncompleteDraftMessage);
        return;
    }
    // An empty nudge is handed over as no nudge at all, not as an empty string.
    const std::optional<QString> nudge = nudge_.isEmpty() ? std::nullopt : std::optional<QString>(nudge_);
    if (!jobs_.submit(source_, *instruction, nudge, selectedTargets(), draftRevisionID_)) {
        setGuidance(kNotAcceptedMessage);
        return;
    }
    // Leaving the History entry waits for acceptance: a refused submit keeps the entry on screen.
    setHistoricalStub(std::nullopt);
    setHistoricalResponses({});
    // Ties the draft to the group that now runs it; with no group the tie is emptied, so no older
    // id stays behind.
    draftGroupID_ = jobs_.group() ? std::optional<Uuid>(jobs_.group()->id) : std::nullopt;
    // What was typed is now what was submitted, so it no longer counts as unsent edits.
    draftHasEdits_ = false;
    setGuidance(std::nullopt);
    setStage(ComparePresentationStage::Results);
}

void CompareWindowController::cancel()
{
    requireMainThread();
    jobs_.cancel();
}

void CompareWindowController::cancelTarget(const Column& column)
{
    requireMainThread();
    // The columns of a History entry do not belong to the current job, so their ids must not reach
    // jobs_.
    if (isHistorical()) {
        return;
    }
    jobs_.cancelTarget(column.id);
}

// Looks up the choice stored under the column's targetID and falls back to the column's own target
// when none was made. If target B was chosen for column A, the answer is B while B is available
// and empty once it is gone; it does not return to A.
std::optional<Uuid> CompareWindowController::rerunChoice(const Column& column) const
{
    requireMainThread();
    const auto chosen = rerunChoices_.constFind(column.targetID);
    const Uuid wanted = chosen != rerunChoices_.constEnd() ? *chosen : column.targetID;
    return availableTarget(wanted) ? std::optional<Uuid>(wanted) : std::nullopt;
}

void CompareWindowController::rerun(const Column& column)
{
    requireMainThread();
    if (jobs_.cleanupUnconfirmed()) {
        refuse(ScrivletError::cleanupRefusalMessage());
        return;
    }
    // Unlike submit(), a running job ends this without a message; so does a History entry, which
    // has no live job to rerun in.
    if (isHistorical() || jobs_.isRunning()) {
        return;
    }
    if (const std::optional<QString> keeper = keeperNotice()) {
        refuse(*keeper);
        return;
    }
    if (!synchronizeChoicesForAdmission()) {
        return;
    }
    const std::optional<Uuid> choice = rerunChoice(column);
    // rerunChoice() yields only an id; this second lookup fetches the target whose name and
    // configuration are used below.
    const std::optional<ImprovementTarget> chosen = choice ? availableTarget(*choice) : std::nullopt;
    if (!chosen) {
        setGuidance(kNoRerunConfigurationMessage);
        return;
    }
    // The attempt keeps the column's identity and runs with the chosen configuration.
    ImprovementTarget target;
    // With target B chosen for column A, the attempt carries A's id but B's name and
    // configuration, so the result lands in the same column.
    target.id = column.targetID;
    target.name = chosen->name;
    target.configuration = chosen->configuration;
    // These flags are fixed for the attempt and not taken over from the chosen target.
    target.enabled = true;
    target.hidden = false;
    target.isPrimary = false;
    // A refusal leaves the stage and the stored choice alone, so the user can change the choice
    // and press Rerun again.
    if (!jobs_.rerun(column.targetID, target)) {
        setGuidance(kRerunRefusedMessage);
        return;
    }
    setGuidance(std::nullopt);
    setStage(ComparePresentationStage::Results);
}

void CompareWindowController::select(const Column& column)
{
    requireMainThread();
    if (isHistorical()) {
        return;
    }
    // A column without output has nothing to select, and the press is ignored.
    if (const auto output = column.output()) {
        jobs_.selectResult(output->id);
    }
}

void CompareWindowController::copy(const PaletteRetainedOutput& output, bool keep)
{
    requireMainThread();
    ClipboardBroker::Outcome outcome;
    if (historicalStub_) {
        // The id is copied out first, so the call below does not depend on historicalStub_ staying
        // set while it runs.
        const Uuid stubID = historicalStub_->id;
        outcome = keep ? jobs_.keepHistoryResponse(stubID, output.id) : jobs_.copyHistoryResponse(stubID, output.id);
    } else {
        outcome = keep ? jobs_.keepAndCopy(output.id) : jobs_.copyResult(output.id);
    }
    setGuidance(copyGuidance(outcome, output.truncated));
    // The outcome belongs to this press: it goes with the stage it was made in.
    guidanceReportsCopy_ = true;
}

void CompareWindowController::save(const Column& column)
{
    requireMainThread();
    const std::optional<PaletteRetainedOutput> output = column.output();
    // Empty text is treated like no output: nothing is built and onSave is not called.
    if (!output || output->text.isEmpty()) {
        return;
    }
    // A History entry on screen wins over the current group, since the output shown comes from
    // that entry. With neither, the source stays empty and the save still goes on.
    std::optional<Uuid> sourceID;
    if (historicalStub_) {
        sourceID = historicalStub_->id;
    } else if (const auto& group = jobs_.group()) {
        sourceID = group->stubID;
    }
    // The provenance takes this label through boundedLabel(), while the saved source gets it as it
    // is.
    const QString label = column.modelLabel();
    // A provenance that does not validate is dropped; the save goes on without it.
    auto provenance = RecipeProvenance::create(QStringLiteral("comparisonOutput"), sourceID, output->id, std::nullopt,
                                               QStringLiteral("Compare"), SavePromptSource::boundedLabel(label),
                                               std::nullopt, output->incomplete, output->truncated);
    // Here incomplete and truncated merge into one flag; the provenance keeps them apart.
    SavePromptSource saved(output->text, provenance ? std::optional<RecipeProvenance>(std::move(*provenance))
                                                    : std::nullopt,
                           label, output->incomplete || output->truncated);
    if (callbacks_.onSave) {
        callbacks_.onSave(saved);
    }
}

void CompareWindowController::showCurrentJob()
{
    requireMainThread();
    // Both History fields are cleared together, so no responses of an entry remain without their
    // stub. The stage becomes Results even when there is no group, which show() avoids by checking
    // first.
    setHistoricalStub(std::nullopt);
    setHistoricalResponses({});
    setStage(ComparePresentationStage::Results);
}

void CompareWindowController::openRecovery(const std::optional<ImprovementRecovery>& recovery)
{
    requireMainThread();
    // Agent setup can save nothing while the settings' folder cannot be written.
    if (const std::optional<QString> refusal = readOnlyRefusal()) {
        setGuidance(refusal);
        return;
    }
    // A caller without a particular recovery gets a general setup request that carries the message
    // to submit again by hand.
    const ImprovementRecovery handed = recovery.value_or(ImprovementRecovery{
        ImprovementRecovery::Reason::SetupRequired, std::nullopt, kSetupRecoveryMessage,
        ImprovementRecovery::Action::Setup});
    // A missing callback counts the same as one that returns false: the user is told that recovery
    // is unavailable.
    const bool opened = callbacks_.onRecovery && callbacks_.onRecovery(handed);
    if (!opened) {
        setGuidance(kRecoveryUnavailableMessage);
    }
}

void CompareWindowController::openSettings(PaletteSettingsSection section)
{
    requireMainThread();
    if (callbacks_.onOpenSettings) {
        callbacks_.onOpenSettings(section);
    }
}

} // namespace scrivlet
