/*
 * Holds the Compare window's draft, target selection and guidance line, and derives from them what
 * the window shows and whether a run may start. Edits pass through the public setters, which drop
 * equal values, signal the change and then mark the draft edited under a new revision; seedDraft
 * uses the same setters with that marking held back. Configured targets are cached in
 * availableTargets_, and the selection is reconciled against that cache when it is refreshed.
 * Reads of results prefer a History entry over the coordinator's current group. The private
 * setters at the end compare before they assign, so observers hear of real changes.
 */
#include "services/compare/CompareWindowController.h"

#include "foundation/ChildKeeperClient.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "services/jobs/ImprovementJobCoordinator.h"
#include "stores/SettingsStore.h"

#include <utility>

namespace scrivlet {

namespace {

const QString kUnavailableAgentMessage =
    QStringLiteral("A selected agent is unavailable. Choose your comparison targets explicitly.");
const QString kPreservedDraftMessage =
    QStringLiteral("Your unsubmitted draft is preserved. Run All submits the displayed draft.");
const QString kTargetsChangedMessage =
    QStringLiteral("Configured targets changed. Review the displayed choices, then press Run All or Rerun again.");
const QString kThreeTargetsMessage =
    QStringLiteral("Compare supports up to three targets. Remove one before adding another.");

// Keeps the order of the targets, which refreshTargets relies on when it takes the leading IDs as
// the default selection.
QList<Uuid> idsOf(const QList<ImprovementTarget>& targets)
{
    QList<Uuid> ids;
    ids.reserve(targets.size());
    for (const ImprovementTarget& target : targets) {
        ids.append(target.id);
    }
    return ids;
}

// Counts UTF-8 bytes, not characters: 2,048 letters "é" make 4,096 bytes and just fit the nudge
// limit. A NUL character fails the check at whatever length, so such a text is reported as over
// the limit too.
bool withinLimit(QStringView text, qsizetype bytes)
{
    return text::utf8ByteCount(text) <= bytes && !text::containsNul(text);
}

} // namespace

// ---- Column ----

std::optional<PaletteRetainedOutput> CompareWindowController::Column::output() const
{
    return phase.output();
}

QString CompareWindowController::Column::modelLabel() const
{
    if (const auto carried = output()) {
        return carried->modelLabel();
    }
    return requestedModel.value_or(name);
}

// Three tests in turn: the phase, the output itself, then the History metadata. A column of the
// current group has no historicalResponse and so passes the last one.
bool CompareWindowController::Column::canKeep() const
{
    // An incomplete phase can carry an output as well, so having an output is not enough and the
    // phase is tested first.
    if (phase.kind() != ImprovementAttemptPhase::Kind::Complete) {
        return false;
    }
    const auto carried = output();
    if (!carried || !carried->canKeep()) {
        return false;
    }
    return !historicalResponse || historicalResponse->paletteMetadata.has_value();
}

// ---- construction ----

CompareWindowController::CompareWindowController(SettingsStore& settingsStore, ImprovementJobCoordinator& jobs,
                                                 Callbacks callbacks, QObject* parent)
    : QObject(parent), settingsStore_(settingsStore), jobs_(jobs), callbacks_(std::move(callbacks))
{
    requireMainThread();
    const std::optional<ImprovementInstruction> instruction = settingsStore_.defaultInstruction();
    // The draft is seeded before refreshTargets because that call checks instructionID_ against
    // the settings and clears an instruction it can't find there. No group ID is given, as this
    // draft comes from no job.
    seedDraft(QString(), instruction ? std::optional<Uuid>(instruction->id) : std::nullopt, QString(), std::nullopt);
    refreshTargets(true);
    observeSharedState();
}

CompareWindowController::~CompareWindowController() = default;

// ---- observed state ----

ComparePresentationStage CompareWindowController::stage() const
{
    requireMainThread();
    return stage_;
}

// The reference points at the live draft, so a caller that needs the text beyond a later setSource
// or seedDraft has to copy it.
const QString& CompareWindowController::source() const
{
    requireMainThread();
    return source_;
}

const std::optional<Uuid>& CompareWindowController::instructionID() const
{
    requireMainThread();
    return instructionID_;
}

const QString& CompareWindowController::nudge() const
{
    requireMainThread();
    return nudge_;
}

const CompareTargetSelection& CompareWindowController::targetSelection() const
{
    requireMainThread();
    return targetSelection_;
}

const QList<ImprovementTarget>& CompareWindowController::availableTargets() const
{
    requireMainThread();
    return availableTargets_;
}

const QMap<Uuid, Uuid>& CompareWindowController::rerunChoices() const
{
    requireMainThread();
    return rerunChoices_;
}

const std::optional<QString>& CompareWindowController::guidance() const
{
    requireMainThread();
    return guidance_;
}

const std::optional<ParagraphDiff::Comparison>& CompareWindowController::comparison() const
{
    requireMainThread();
    return comparison_;
}

const Uuid& CompareWindowController::editorID() const
{
    requireMainThread();
    return editorID_;
}

const std::optional<PromptStub>& CompareWindowController::historicalStub() const
{
    requireMainThread();
    return historicalStub_;
}

const QList<StubResponse>& CompareWindowController::historicalResponses() const
{
    requireMainThread();
    return historicalResponses_;
}

bool CompareWindowController::draftHasEdits() const
{
    requireMainThread();
    return draftHasEdits_;
}

const std::optional<Uuid>& CompareWindowController::draftGroupID() const
{
    requireMainThread();
    return draftGroupID_;
}

const Uuid& CompareWindowController::draftRevisionID() const
{
    requireMainThread();
    return draftRevisionID_;
}

// ---- the draft ----

void CompareWindowController::setSource(const QString& source)
{
    requireMainThread();
    // An editor writing back the text it was just given stops here; without this test it would
    // count as an edit and renew the revision.
    if (source == source_) {
        return;
    }
    source_ = source;
    // The signal goes out before draftDidChange, so a directly connected slot still reads the
    // former revision and edit flag.
    Q_EMIT sourceChanged();
    draftDidChange();
}

void CompareWindowController::setNudge(const QString& nudge)
{
    requireMainThread();
    if (nudge == nudge_) {
        return;
    }
    nudge_ = nudge;
    Q_EMIT nudgeChanged();
    draftDidChange();
}

void CompareWindowController::setInstructionID(const std::optional<Uuid>& instructionID)
{
    requireMainThread();
    if (instructionID == instructionID_) {
        return;
    }
    instructionID_ = instructionID;
    Q_EMIT instructionIDChanged();
    draftDidChange();
}

void CompareWindowController::setRerunChoice(const Uuid& columnTargetID, const std::optional<Uuid>& chosenTargetID)
{
    requireMainThread();
    // Edits a copy and compares the whole map afterwards, so choosing the same target again and
    // removing a choice that was not there both end without a signal.
    QMap<Uuid, Uuid> choices = rerunChoices_;
    if (chosenTargetID) {
        choices.insert(columnTargetID, *chosenTargetID);
    } else {
        choices.remove(columnTargetID);
    }
    if (choices == rerunChoices_) {
        return;
    }
    rerunChoices_ = std::move(choices);
    // Stamps the choices with the group they were made in, or with none when the coordinator has
    // no group, so that they can be told apart from choices for another group's columns.
    rerunChoicesGroupID_ = jobs_.group() ? std::optional<Uuid>(jobs_.group()->id) : std::nullopt;
    Q_EMIT rerunChoicesChanged();
}

void CompareWindowController::seedDraft(const QString& source, const std::optional<Uuid>& instructionID,
                                        const QString& nudge, const std::optional<Uuid>& groupID)
{
    // While this flag is set draftDidChange returns at once, so the three setters signal their
    // changes without marking the draft as edited. The bookkeeping below then gives the whole
    // seeding one new revision.
    seedingDraft_ = true;
    setSource(source);
    setInstructionID(instructionID);
    setNudge(nudge);
    seedingDraft_ = false;
    draftGroupID_ = groupID;
    draftHasEdits_ = false;
    draftRevisionID_ = Uuid::generate();
    // Comes last, so that a slot on editorIDChanged finds the new text, instruction, nudge and
    // bookkeeping already in place. A fresh ID signals even when the seeded values equal the old
    // ones.
    setEditorID(Uuid::generate());
}

void CompareWindowController::draftDidChange()
{
    if (seedingDraft_) {
        return;
    }
    // draftGroupID_ stays as it was: an edited draft still records the group it was seeded from,
    // while this flag keeps edit() from overwriting it.
    draftHasEdits_ = true;
    draftRevisionID_ = Uuid::generate();
}

// ---- targets and stages ----

void CompareWindowController::toggleTarget(const Uuid& id)
{
    requireMainThread();
    if (!availableTarget(id)) {
        return;
    }
    CompareTargetSelection selection = targetSelection_;
    // A false result is taken to mean that the selection is full, and the guidance then asks for a
    // target to be removed. A successful toggle clears the guidance line, whatever it said before.
    const bool changed = selection.toggle(id);
    setTargetSelection(std::move(selection));
    setGuidance(changed ? std::nullopt : std::optional<QString>(kThreeTargetsMessage));
}

void CompareWindowController::refreshTargets(bool selectDefaults)
{
    requireMainThread();
    setAvailableTargets(settingsStore_.configuredImprovementTargets());
    const QList<Uuid> available = idsOf(availableTargets_);

    CompareTargetSelection selection = targetSelection_;
    selection.reconcile(available);
    // With a read-only folder and no targets, the refusal takes precedence, because the other
    // message would ask the user to choose among targets that don't exist.
    if (const std::optional<QString> refusal = readOnlyRefusal(); refusal && available.isEmpty()) {
        setGuidance(refusal);
    } else if (selection != targetSelection_) {
        setGuidance(kUnavailableAgentMessage);
    }
    // Runs after the guidance was decided from the reconciled selection, so replacing it with the
    // defaults does not itself raise a message. With five configured targets the first three are
    // taken, with two both, and with none the selection is empty.
    if (selectDefaults) {
        selection = CompareTargetSelection(available.mid(0, CompareTargetSelection::kMaximumTargets));
    }
    setTargetSelection(std::move(selection));

    // An instruction deleted from the settings is cleared through the normal setter, outside
    // seeding, so the draft counts as edited and gets a new revision.
    if (instructionID_ && !hasInstruction(*instructionID_)) {
        setInstructionID(std::nullopt);
    }
}

void CompareWindowController::edit()
{
    requireMainThread();
    const std::optional<ImprovementJobGroup>& group = jobs_.group();
    // Reseeds only an unedited draft that did not already come from this group; a draft without a
    // group ID differs from every group. An unedited draft that already belongs to the group is
    // left alone without a message.
    if (!isHistorical() && group && !draftHasEdits_ && draftGroupID_ != group->id) {
        const Uuid instruction = group->instruction.id;
        seedDraft(group->source, hasInstruction(instruction) ? std::optional<Uuid>(instruction) : std::nullopt,
                  group->nudge.value_or(QString()), group->id);
    } else if (draftHasEdits_) {
        setGuidance(kPreservedDraftMessage);
    }
    // Follows the seeding so that the new instruction is checked too. It may replace the
    // preserved-draft message with one about targets, since there is a single guidance line.
    refreshTargets(false);
    setStage(ComparePresentationStage::Compose);
}

void CompareWindowController::setStage(ComparePresentationStage stage)
{
    if (stage != stage_) {
        stage_ = stage;
        // A message about a copy belongs to the stage it was made in and goes when the stage
        // really changes. Other guidance survives, which lets edit() set its message before it
        // switches the stage.
        if (guidanceReportsCopy_) {
            setGuidance(std::nullopt);
        }
        Q_EMIT stageChanged();
    }
    // Outside the stage test on purpose of the rule that a comparison exists only in the diff
    // stage: it is dropped even when the stage was already the requested one.
    if (stage != ComparePresentationStage::Diff) {
        setComparison(std::nullopt);
    }
    updateWindowGeometry(false);
}

bool CompareWindowController::synchronizeChoicesForAdmission()
{
    QList<ImprovementTarget> targets = settingsStore_.configuredImprovementTargets();
    // Compares whole targets in order, not just their IDs, so a changed or reordered target also
    // counts. On a difference the cache is updated and the call returns false; if nothing changes
    // in between, the next call finds equal lists and returns true, so the second press goes
    // through.
    if (targets == availableTargets_) {
        return true;
    }
    setAvailableTargets(std::move(targets));
    CompareTargetSelection selection = targetSelection_;
    selection.reconcile(idsOf(availableTargets_));
    setTargetSelection(std::move(selection));
    setGuidance(kTargetsChangedMessage);
    return false;
}

bool CompareWindowController::hasInstruction(const Uuid& id) const
{
    for (const ImprovementInstruction& instruction : settingsStore_.settings().instructions) {
        if (instruction.id == id) {
            return true;
        }
    }
    return false;
}

std::optional<ImprovementTarget> CompareWindowController::availableTarget(const Uuid& id) const
{
    // Searches the cached list and not the settings, so a target added there is unknown here until
    // the cache is refreshed.
    for (const ImprovementTarget& target : availableTargets_) {
        if (target.id == id) {
            return target;
        }
    }
    return std::nullopt;
}

// ---- derived values ----

bool CompareWindowController::isHistorical() const
{
    requireMainThread();
    return historicalStub_.has_value();
}

std::optional<ImprovementInstruction> CompareWindowController::selectedInstruction() const
{
    requireMainThread();
    if (!instructionID_) {
        return std::nullopt;
    }
    for (const ImprovementInstruction& instruction : settingsStore_.settings().instructions) {
        if (instruction.id == *instructionID_) {
            return instruction;
        }
    }
    return std::nullopt;
}

QList<ImprovementTarget> CompareWindowController::selectedTargets() const
{
    requireMainThread();
    QList<ImprovementTarget> targets;
    // Follows the order of the selection, not of the configured list, and skips an ID that has no
    // available target.
    for (const Uuid& id : targetSelection_.ids()) {
        if (auto target = availableTarget(id)) {
            targets.append(std::move(*target));
        }
    }
    return targets;
}

// The order decides which reason is reported when several hold: a blank source during a run gives
// Running, not BlankSource. Conditions outside the draft come first, then missing choices, then
// sizes.
CompareWindowController::SubmitBlock CompareWindowController::submitBlock() const
{
    if (jobs_.isRunning()) {
        return SubmitBlock::Running;
    }
    if (jobs_.cleanupUnconfirmed()) {
        return SubmitBlock::CleanupUnconfirmed;
    }
    if (keeperNotice()) {
        return SubmitBlock::KeeperMissing;
    }
    if (text::isBlank(source_)) {
        return SubmitBlock::BlankSource;
    }
    const std::optional<ImprovementInstruction> instruction = selectedInstruction();
    if (!instruction) {
        return SubmitBlock::NoInstruction;
    }
    if (selectedTargets().isEmpty()) {
        return SubmitBlock::NoTargets;
    }
    if (!withinLimit(source_, kSourceByteLimit)) {
        return SubmitBlock::SourceLimit;
    }
    if (!withinLimit(nudge_, kNudgeByteLimit)) {
        return SubmitBlock::NudgeLimit;
    }
    // The coordinator refuses an instruction that its nudge takes past the
    // limit; telling it here names the limit instead of a bare refusal.
    const std::optional<QString> nudge = nudge_.isEmpty() ? std::nullopt : std::optional<QString>(nudge_);
    const QString effective = ImprovementJobCoordinator::effectiveInstructionText(*instruction, nudge);
    // Needed beside the nudge check, as a nudge within its own 4,096 bytes can still push a long
    // instruction over. A joined text of exactly 65,536 bytes passes.
    if (text::utf8ByteCount(effective) > kEffectiveInstructionByteLimit) {
        return SubmitBlock::InstructionWithNudgeLimit;
    }
    return SubmitBlock::None;
}

std::optional<QString> CompareWindowController::readOnlyRefusal() const
{
    const std::optional<ReadOnlyFolder>& folder = settingsStore_.readOnlyFolder();
    return folder ? std::optional(folder->refusal(QStringLiteral("Compare"))) : std::nullopt;
}

bool CompareWindowController::offersAgentSetup() const
{
    requireMainThread();
    return !settingsStore_.readOnlyFolder() && !keeperNotice();
}

bool CompareWindowController::offersProviders() const
{
    requireMainThread();
    return !keeperNotice();
}

std::optional<QString> CompareWindowController::keeperNotice() const
{
    return childkeeper::missingNotice();
}

bool CompareWindowController::offersSave() const
{
    requireMainThread();
    return bool(callbacks_.onSave);
}

bool CompareWindowController::canSubmit() const
{
    requireMainThread();
    return submitBlock() == SubmitBlock::None;
}

QString CompareWindowController::displayedInstruction() const
{
    requireMainThread();
    // A History entry hides the current group, and the group hides the draft's choice. The name
    // therefore describes the results on show, even if another instruction has since been picked
    // for the draft.
    if (historicalStub_) {
        if (historicalStub_->paletteMetadata && historicalStub_->paletteMetadata->instructionName) {
            return *historicalStub_->paletteMetadata->instructionName;
        }
        return QStringLiteral("Unknown instruction");
    }
    if (const auto& group = jobs_.group()) {
        return group->instruction.name;
    }
    if (const auto instruction = selectedInstruction()) {
        return instruction->name;
    }
    return QStringLiteral("Choose an instruction");
}

std::optional<QString> CompareWindowController::displayedNudge() const
{
    requireMainThread();
    if (historicalStub_) {
        return historicalStub_->paletteMetadata ? historicalStub_->paletteMetadata->nudge : std::nullopt;
    }
    if (const auto& group = jobs_.group()) {
        return group->nudge;
    }
    return std::nullopt;
}

CompareWindowController::Column CompareWindowController::historicalColumn(const StubResponse& response) const
{
    const std::optional<HistoryResponseMetadata>& metadata = response.paletteMetadata;
    PaletteRetainedOutput output;
    output.id = response.id;
    // Without metadata the response's own ID stands in for the target ID, so that unknown targets
    // don't share one key.
    output.targetID = metadata ? metadata->targetID : response.id;
    output.targetName = metadata ? metadata->targetName : QStringLiteral("Unknown model");
    output.text = response.text;
    if (metadata) {
        ImprovementExecutionMetadata execution;
        execution.requestedModel = metadata->requestedModel;
        execution.reportedModel = metadata->reportedModel;
        execution.cli = metadata->cli;
        output.metadata = std::move(execution);
    }
    output.durationMs = response.durationMs;
    output.completedAt = response.createdAt;
    output.incomplete = metadata && metadata->incomplete;
    output.truncated = metadata && metadata->truncated;

    Column column;
    column.id = response.id;
    // These fields are copied from the output before it is moved into the phase below.
    column.targetID = output.targetID;
    column.name = output.targetName;
    column.requestedModel = metadata ? metadata->requestedModel : std::nullopt;
    // An error wins over text: the column becomes failed and the output built above is dropped.
    // Without an error, a cut or empty text counts as incomplete, so a response with the text ""
    // does not show as complete.
    if (response.error) {
        column.phase = ImprovementAttemptPhase::failed(*response.error);
    } else if (output.incomplete || output.truncated || output.text.isEmpty()) {
        column.phase = ImprovementAttemptPhase::incomplete(std::move(output));
    } else {
        column.phase = ImprovementAttemptPhase::complete(std::move(output));
    }
    // Attaches the response only when it belongs to the entry on show.
    if (historicalStub_ && response.stubID == historicalStub_->id) {
        column.historicalResponse = response;
    }
    return column;
}

QList<CompareWindowController::Column> CompareWindowController::columns() const
{
    requireMainThread();
    QList<Column> result;
    if (historicalStub_) {
        for (const StubResponse& response : historicalResponses_) {
            result.append(historicalColumn(response));
        }
        return result;
    }
    const std::optional<ImprovementJobGroup>& group = jobs_.group();
    if (!group) {
        return result;
    }
    for (const ImprovementJobAttempt& attempt : group->attempts) {
        Column column;
        column.id = attempt.id;
        column.targetID = attempt.target.id;
        column.name = attempt.target.name;
        const auto& execution = attempt.target.configuration.execution;
        // Other backends leave the requested model unset, and modelLabel then falls back to the
        // target's name until an output arrives.
        if (execution && execution->backend == ImprovementExecutionSettings::Backend::Quirn) {
            column.requestedModel = attempt.target.modelLabel();
        }
        column.phase = attempt.phase;
        column.recovery = attempt.recovery;
        result.append(std::move(column));
    }
    return result;
}

QList<PaletteRetainedOutput> CompareWindowController::completeOutputs() const
{
    requireMainThread();
    QList<PaletteRetainedOutput> outputs;
    for (const Column& column : columns()) {
        if (column.phase.kind() != ImprovementAttemptPhase::Kind::Complete) {
            continue;
        }
        // Asks the output and not the column, so a complete History response without metadata can
        // be listed here although Column::canKeep refuses it.
        if (auto output = column.output(); output && output->canKeep()) {
            outputs.append(std::move(*output));
        }
    }
    return outputs;
}

std::optional<Uuid> CompareWindowController::keptResultID() const
{
    requireMainThread();
    if (historicalStub_) {
        return jobs_.historyKeptResponseID(historicalStub_->id);
    }
    const std::optional<ImprovementJobGroup>& group = jobs_.group();
    return group ? group->keptResultID : std::nullopt;
}

// ---- observed assignments ----

void CompareWindowController::refuse(const QString& why)
{
    // Setting the same text again would emit nothing. The first refused press sets the message and
    // leaves the count alone; a second with the same reason raises the count by one and signals
    // that instead.
    if (guidance_ == why) {
        ++repeatedRefusals_;
        Q_EMIT repeatedRefusalsChanged();
        return;
    }
    setGuidance(why);
}

void CompareWindowController::setGuidance(std::optional<QString> guidance)
{
    // Reset before the equality test, so that even an unchanged text stops counting as a copy
    // report. Code that reports a copy has to raise the flag after this call.
    guidanceReportsCopy_ = false;
    if (guidance == guidance_) {
        return;
    }
    guidance_ = std::move(guidance);
    Q_EMIT guidanceChanged();
}

void CompareWindowController::setTargetSelection(CompareTargetSelection selection)
{
    if (selection == targetSelection_) {
        return;
    }
    targetSelection_ = std::move(selection);
    Q_EMIT targetSelectionChanged();
}

void CompareWindowController::setAvailableTargets(QList<ImprovementTarget> targets)
{
    if (targets == availableTargets_) {
        return;
    }
    availableTargets_ = std::move(targets);
    Q_EMIT availableTargetsChanged();
}

void CompareWindowController::setComparison(std::optional<ParagraphDiff::Comparison> comparison)
{
    if (comparison == comparison_) {
        return;
    }
    comparison_ = std::move(comparison);
    Q_EMIT comparisonChanged();
}

void CompareWindowController::setEditorID(const Uuid& id)
{
    if (id == editorID_) {
        return;
    }
    editorID_ = id;
    Q_EMIT editorIDChanged();
}

// The entry and its responses are assigned and signalled separately, so a slot directly connected
// to one signal can read columns() while the other value is still the old one.
void CompareWindowController::setHistoricalStub(std::optional<PromptStub> stub)
{
    if (stub == historicalStub_) {
        return;
    }
    historicalStub_ = std::move(stub);
    Q_EMIT historicalStubChanged();
}

void CompareWindowController::setHistoricalResponses(QList<StubResponse> responses)
{
    if (responses == historicalResponses_) {
        return;
    }
    historicalResponses_ = std::move(responses);
    Q_EMIT historicalResponsesChanged();
}

} // namespace scrivlet
