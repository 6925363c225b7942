/*
 * Settles which instruction, agent and nudge an improvement request uses, then starts or cancels
 * it. submit resolves the instruction and target, refuses with a message when something is
 * missing, and otherwise hands the draft to the job coordinator and switches to running mode.
 * recoveryContext_ runs through most of this: an instruction held there overrides the picker's
 * choice and the default until another is selected. Changes to the instruction or nudge renew the
 * draft revision and then persist the draft, so a submission can be matched to the draft it came
 * from.
 */
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "models/improve/ScrivletError.h"
#include "models/palette/PaletteSectionText.h"
#include "models/prompts/SavePromptForm.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "services/palette/CommandPaletteController.h"
#include "services/palette/RepositoryQuestion.h"
#include "stores/SettingsStore.h"

#include <algorithm>

namespace scrivlet {

namespace {

const QString kNoPromptMessage = QStringLiteral("Type a prompt and choose an instruction.");
// What Improve answers while the chosen target waits for agent setup.
const QString kSetupFirstReason = QStringLiteral("Set up an agent before improving");

} // namespace

// Looks in three places in turn: the recovery context, the selected ID among the current settings,
// then the default. A selected instruction that has since been deleted falls through to the
// default.
std::optional<ImprovementInstruction> CommandPaletteController::instruction() const
{
    requireMainThread();
    if (recoveryContext_ && recoveryContext_->instruction) {
        return recoveryContext_->instruction;
    }
    if (selectedInstructionID_) {
        for (const ImprovementInstruction& candidate : settingsStore_.settings().instructions) {
            if (candidate.id == *selectedInstructionID_) {
                return candidate;
            }
        }
    }
    return settingsStore_.defaultInstruction();
}

// The choice has its own ID, apart from the ID of the instruction it holds, so a picker can tell
// the retained copy from the settings entry it came from.
std::optional<CommandPaletteController::InstructionChoice> CommandPaletteController::recoveryInstructionChoice() const
{
    if (!recoveryContext_ || !recoveryContext_->instruction) {
        return std::nullopt;
    }
    return InstructionChoice{recoveryContext_->instructionChoiceID, *recoveryContext_->instruction};
}

// Returns the ID that selectInstruction will recognise as the current choice, which for a
// recovered instruction is not the instruction's own ID.
std::optional<Uuid> CommandPaletteController::instructionChoiceID() const
{
    if (const auto choice = recoveryInstructionChoice()) {
        return choice->id;
    }
    const auto current = instruction();
    return current ? std::optional<Uuid>(current->id) : std::nullopt;
}

void CommandPaletteController::selectInstruction(const Uuid& id)
{
    requireMainThread();
    // Picking the recovered choice again keeps it and leaves the draft revision alone.
    if (const auto choice = recoveryInstructionChoice(); choice && choice->id == id) {
        return;
    }
    const auto& instructions = settingsStore_.settings().instructions;
    // An ID that is not in the settings is ignored, so selectedInstructionID_ is never set here to
    // an unknown instruction.
    if (std::none_of(instructions.begin(), instructions.end(),
                     [&](const ImprovementInstruction& candidate) { return candidate.id == id; })) {
        return;
    }
    if (recoveryContext_) {
        RecoveryContext context = *recoveryContext_;
        // instruction() prefers the one in the context, so without this reset the new selection
        // would have no effect. The rest of the context is kept.
        context.instruction.reset();
        setRecoveryContext(context);
    }
    assign(selectedInstructionID_, std::optional<Uuid>(id), &CommandPaletteController::selectedInstructionIDChanged);
    // Renewed first, so that persistDraft runs with the new revision in place.
    renewDraftRevision();
    persistDraft();
}

QList<ImprovementTarget> CommandPaletteController::availableTargets() const
{
    requireMainThread();
    return settingsStore_.listedImprovementTargets();
}

std::optional<Uuid> CommandPaletteController::selectedTargetID() const
{
    requireMainThread();
    return settingsStore_.settings().selectedImprovementTargetID;
}

QString CommandPaletteController::targetLabel() const
{
    requireMainThread();
    // The chosen one among those the picker lists: a saved agent keeps its
    // name in a folder that cannot be written, as the picker shows it.
    const auto& selected = settingsStore_.settings().selectedImprovementTargetID;
    const auto listed = availableTargets();
    const auto target = std::find_if(listed.begin(), listed.end(),
                                     [&](const ImprovementTarget& candidate) { return candidate.id == selected; });
    // Covers both no selection and a selected agent that is not listed; past this point target can
    // be dereferenced.
    if (!selected || target == listed.end()) {
        return QStringLiteral("Choose an agent");
    }
    return target->configuration.requiresAgentSetup ? QStringLiteral("Set up an agent") : target->name;
}

// Changes the chosen agent, or clears it when id is empty. The check uses the eligible targets,
// not the listed ones, so an agent shown in the picker can still be turned down here.
void CommandPaletteController::selectTarget(const std::optional<Uuid>& id)
{
    requireMainThread();
    if (settingsStore_.isWriteProtected()) {
        return;
    }
    if (id) {
        const auto eligible = settingsStore_.eligibleImprovementTargets();
        if (std::none_of(eligible.begin(), eligible.end(),
                         [&](const ImprovementTarget& target) { return target.id == *id; })) {
            return;
        }
    }
    settingsStore_.updateSettings([&](AppSettings& document) { document.selectedImprovementTargetID = id; });
    // submit may have left a recovery or guidance about the former agent, which no longer applies
    // after a new choice.
    setRecovery(std::nullopt);
    setGuidance(std::nullopt);
}

// The store's own reason comes first; the setup reason is given only for a target that is
// otherwise available. Reasons carry no full stop because submit appends one.
std::optional<QString> CommandPaletteController::unavailableTargetReason() const
{
    requireMainThread();
    if (auto reason = settingsStore_.selectedImprovementTargetUnavailableReason()) {
        return reason;
    }
    const auto target = settingsStore_.selectedImprovementTarget();
    if (target && target->configuration.requiresAgentSetup) {
        return kSetupFirstReason;
    }
    return std::nullopt;
}

std::optional<QString> CommandPaletteController::standingRefusal() const
{
    return jobs_.cleanupUnconfirmed() ? std::optional<QString>(ScrivletError::cleanupRefusalMessage()) : std::nullopt;
}

// Ignores the target on purpose of reporting: a missing agent does not disable Improve here, and
// submit explains the problem instead.
bool CommandPaletteController::improveEnabled() const
{
    return PaletteSectionText::canImprove(draft_) && !standingRefusal();
}

void CommandPaletteController::setNudge(const QString& text)
{
    requireMainThread();
    // Text over the limit is rejected whole rather than cut, and nudge_ keeps its old value. The
    // limit is in bytes, so 2,048 two-byte letters such as "é" already fill the 4,096 named in the
    // message, which must stay in step with kNudgeByteLimit.
    if (text::utf8ByteCount(text) > kNudgeByteLimit || text::containsNul(text)) {
        setGuidance(
            QStringLiteral("Nudge must be plain text up to 4,096 UTF-8 bytes. Your previous text was retained."));
        return;
    }
    assign(nudge_, text, &CommandPaletteController::nudgeChanged);
    renewDraftRevision();
    persistDraft();
}

// Checks run in order: instruction and draft, a job already running, a folder that cannot be
// written, a missing target, then the coordinator's own answer. Only an accepted request clears
// the save form.
void CommandPaletteController::submit()
{
    requireMainThread();
    abandonSavedSelection();
    const auto resolved = instruction();
    if (!resolved || text::trimmed(draft_).isEmpty()) {
        refuse(kNoPromptMessage);
        return;
    }
    if (jobs_.isRunning()) {
        // One request at a time: show the one that runs.
        assign(displayedResult_, std::optional<LastResultRecord>(), &CommandPaletteController::displayedResultChanged);
        // Sets the same observed state as an accepted submission does below, so both ways into
        // running mode leave the controller alike.
        lastObservedActive_ = true;
        lastObservedGroupID_ = jobs_.group() ? std::optional<Uuid>(jobs_.group()->id) : std::nullopt;
        setMode(PaletteMode::running());
        resize();
        return;
    }
    const auto target = settingsStore_.selectedImprovementTarget();
    // Only a missing target makes the folder matter; with a usable one the request goes ahead even
    // if the folder is read-only.
    if (const auto& folder = settingsStore_.readOnlyFolder(); !target && folder) {
        // Every saved agent is unavailable while the settings cannot be
        // written; agent setup cannot change that, the folder can.
        setRecovery(std::nullopt);
        setGuidance(folder->refusal(QStringLiteral("Improve")) + QStringLiteral(" Your draft was retained."));
        resize();
        return;
    }
    if (!target) {
        const auto reason = unavailableTargetReason();
        const QString message =
            (reason ? *reason + QStringLiteral(". ") : QStringLiteral("The selected agent is unavailable. ")) +
            QStringLiteral("Choose an agent explicitly or open agent setup. Your draft was retained.");
        // The same message goes to the recovery and the guidance, while the recovery also offers
        // the setup action.
        setRecovery(ImprovementRecovery{ImprovementRecovery::Reason::ConfigurationChanged, std::nullopt, message,
                                        ImprovementRecovery::Action::Setup});
        setGuidance(message);
        resize();
        return;
    }
    // Persisted before the hand-over, so the draft is kept whether or not the request is accepted.
    persistDraft();
    // A context that does not persist its draft hands over no revision. With no context, or one
    // that does persist, the current draftRevisionID_ is passed.
    const std::optional<Uuid> handedRevision =
        recoveryContext_ && !recoveryContext_->persistsDraft ? std::nullopt : std::optional<Uuid>(draftRevisionID_);
    const bool accepted = jobs_.submit(
        draft_, *resolved, nudge_.isEmpty() ? std::nullopt : std::optional<QString>(nudge_), {*target}, handedRevision);
    if (!accepted) {
        // Refused without a tool started; only a restart lifts an unconfirmed cleanup.
        refuse(jobs_.cleanupUnconfirmed()
                   ? ScrivletError::cleanupRefusalMessage()
                   : QStringLiteral("The request could not start. Review Providers or the current running request."));
        return;
    }
    const auto& group = jobs_.group();
    if (group) {
        // Keeps the handed revision next to the current one because the first may be empty. The
        // attempt ID is empty too when the group has no attempts yet.
        acceptedSubmission_ = AcceptedSubmission{
            group->id, handedRevision, draftRevisionID_,
            group->attempts.isEmpty() ? std::nullopt : std::optional<Uuid>(group->attempts.front().id)};
        if (recoveryContext_) {
            RecoveryContext context = *recoveryContext_;
            // Ties the context to the new group and fixes the instruction as submitted, so later
            // edits in the settings do not alter it. The fresh choice ID marks this copy as
            // distinct from earlier ones.
            context.groupID = group->id;
            context.instruction = *resolved;
            context.instructionChoiceID = Uuid::generate();
            setRecoveryContext(context);
        }
    }
    assign(displayedResult_, std::optional<LastResultRecord>(), &CommandPaletteController::displayedResultChanged);
    lastObservedActive_ = true;
    lastObservedGroupID_ = group ? std::optional<Uuid>(group->id) : std::nullopt;
    setMode(PaletteMode::running());
    clearSaveForm();
    setGuidance(std::nullopt);
    setRecovery(std::nullopt);
    resize();
}

// Cancels whatever the current mode shows: the repository question in Repository mode, the
// improvement job in every other mode.
void CommandPaletteController::cancelJob()
{
    requireMainThread();
    if (mode_.kind() == PaletteMode::Kind::Repository) {
        repositoryQuestion_->cancel();
    } else {
        jobs_.cancel();
    }
}

} // namespace scrivlet
