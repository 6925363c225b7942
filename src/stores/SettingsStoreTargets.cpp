/*
 * Turns the stored settings into the list of Improve targets, and carries out the edits to that
 * list, to the instructions and to the first-run setup status. The primary target has no record of
 * its own: it is put together from the settings' execution, its identifier, a metadata block and a
 * removed flag, while the others are records in improvementTargets. Readers filter what
 * allImprovementTargets returns, so the rules for building a target sit in one place. Target edits
 * refuse a write-protected store, and those that move or rewrite the primary prepare a full copy
 * of the settings before anything is stored.
 */
#include "stores/SettingsStore.h"

#include "foundation/AppFolders.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/MainThread.h"
#include "models/improve/ImprovementConfiguration.h"
#include "models/runtime/QuirnLaunchDescriptor.h"

#include <QFileInfo>


// The Improve target and instruction operations of the settings store. Kept
// apart from loading and saving: everything here goes through the store's
// change path or its acknowledged save.
namespace scrivlet {

namespace {

using Backend = ImprovementExecutionSettings::Backend;

// The resources folder, or none when the install has no such folder.
std::optional<QString> resourceFolder()
{
    const QString folder = appfolders::resourcesFolder();
    // A path that exists but is a plain file counts as no folder too.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return std::nullopt;
    }
    return folder;
}

// An unset flag means the primary is still there. makeDefaultImprovementTarget unsets it again
// when a new primary moves in.
bool isPrimaryRemoved(const AppSettings& settings)
{
    return settings.primaryImprovementTargetRemoved.value_or(false);
}

// Index of the first record with `id` in `records`, or -1.
qsizetype recordIndex(const QList<ImprovementTargetPreference>& records, const Uuid& id)
{
    for (qsizetype index = 0; index < records.size(); ++index) {
        if (records.at(index).id == id) {
            return index;
        }
    }
    return -1;
}

// Gives a copy, so a caller can change it and hand it back, as setImprovementTargetMetadata does.
// A list that was never set and an identifier that matches nothing both give none.
std::optional<ImprovementTargetPreference> storedRecord(const AppSettings& settings, const Uuid& id)
{
    if (!settings.improvementTargets) {
        return std::nullopt;
    }
    const qsizetype index = recordIndex(*settings.improvementTargets, id);
    if (index < 0) {
        return std::nullopt;
    }
    return settings.improvementTargets->at(index);
}

// That agent family cannot run in this release.
bool isUnrunnableFamily(const ImprovementConfiguration& configuration)
{
    const auto& execution = configuration.execution;
    return execution && execution->backend == Backend::Quirn && execution->cli == QStringLiteral("agy");
}

} // namespace

// ---- the invariant ----

bool SettingsStore::validImprovementSettings(const AppSettings& settings)
{
    // The same rules the loader and the encoder apply, so no edit can store
    // what a save would refuse.
    return settings.hasValidImprovementTargets();
}

// The name shown while the primary has no name of its own. It is worked out on each read, so it
// follows the execution until a name is stored.
QString SettingsStore::defaultPrimaryTargetName(const AppSettings& settings)
{
    const auto& execution = settings.improvementExecution;
    if (!execution || execution->backend == Backend::LegacyClaude) {
        return QStringLiteral("Claude Code");
    }
    if (execution->hasValidModelSelection()) {
        std::optional<QString> candidate;
        // The plain model field counts only while there is no model selection. A selection that is
        // the native default leaves the candidate empty and ends at the last return.
        if (!execution->modelSelection) {
            candidate = execution->model;
        } else if (!execution->modelSelection->isNativeDefault()) {
            candidate = execution->modelSelection->id();
        }
        if (candidate && ImprovementExecutionSettings::isValidModelID(*candidate)) {
            return *candidate;
        }
    }
    return QStringLiteral("Native default");
}

// ---- target lists ----

SettingsStore::TargetFolders SettingsStore::targetFolders()
{
    return TargetFolders{resourceFolder(), QuirnLaunchDescriptor::defaultConsumerConfigDirectory()};
}

// Marks a stretch of work during which the target list is derived at most once. Readings may nest,
// since the store counts them instead of holding a flag.
SettingsStore::TargetReading::TargetReading(const SettingsStore& store) : store_(store)
{
    requireMainThread();
    ++store_.targetReadings_;
}

SettingsStore::TargetReading::~TargetReading()
{
    // Only the outermost reading drops the list: with two alive, the first to end takes the count
    // from 2 to 1 and keeps it, the second takes it to 0 and clears it.
    if (--store_.targetReadings_ == 0) {
        store_.readTargets_.reset();
    }
}

// Grows by one for each derivation and not for reads answered from the kept list, so the
// difference between two calls shows how often the list was really built.
std::uint64_t SettingsStore::targetDerivations() const
{
    requireMainThread();
    return targetDerivations_;
}

QList<ImprovementTarget> SettingsStore::allImprovementTargets() const
{
    requireMainThread();
    // Outside a reading nothing is kept, and each call builds the list from the settings as they
    // stand.
    if (targetReadings_ == 0) {
        return deriveImprovementTargets();
    }
    if (!readTargets_) {
        readTargets_ = deriveImprovementTargets();
    }
    // Handed out by value. The filters below move targets out of what they receive, and that must
    // not empty the kept list.
    return *readTargets_;
}

// The primary comes first unless it was removed, then the records in stored order. Hidden,
// disabled and invalid targets are included, and the callers filter them.
QList<ImprovementTarget> SettingsStore::deriveImprovementTargets() const
{
    ++targetDerivations_;
    // Looked up once, so that all targets of one list are judged against the same folders.
    const auto [resources, consumerDirectory] = targetFolders();
    QList<ImprovementTarget> targets;

    if (!isPrimaryRemoved(settings_)) {
        const ImprovementTargetMetadata metadata = settings_.primaryImprovementTargetMetadata.value_or(
            ImprovementTargetMetadata{});
        // An execution that was never set does not protect the primary. Only one that is present
        // with an invalid model selection does, or a store that is write-protected as a whole.
        const bool protectedPrimary = isWriteProtected_
            || (settings_.improvementExecution && !settings_.improvementExecution->hasValidModelSelection());
        ImprovementTarget primary;
        primary.id = settings_.effectivePrimaryImprovementTargetID();
        primary.name = metadata.name.value_or(defaultPrimaryTargetName(settings_));
        primary.configuration = ImprovementConfiguration(settings_, protectedPrimary, resources, consumerDirectory);
        primary.enabled = metadata.enabled;
        primary.hidden = metadata.hidden;
        primary.isPrimary = true;
        targets.append(std::move(primary));
    }

    for (const auto& record : settings_.improvementTargets.value_or(QList<ImprovementTargetPreference>{})) {
        // Each record runs as if it were the document's own execution.
        AppSettings copy = settings_;
        // ImprovementConfiguration reads a whole settings value, so the record's execution is put
        // where the primary's normally sits.
        copy.improvementExecution = record.execution;
        // Without this, a removed primary's flag would be carried into the copy made for each
        // record that is still there.
        copy.primaryImprovementTargetRemoved = std::nullopt;
        // A record without a path of its own keeps the path of the settings.
        if (record.legacyClaudePath) {
            copy.claudeCodeCLIPath = *record.legacyClaudePath;
        }
        ImprovementTarget target;
        target.id = record.id;
        target.name = record.name;
        // An invalid record is not dropped: it stays in the list with protection passed to its
        // configuration, under its own identifier and name.
        target.configuration =
            ImprovementConfiguration(copy, isWriteProtected_ || !record.isValid(), resources, consumerDirectory);
        target.enabled = record.enabled;
        target.hidden = record.hidden.value_or(false);
        target.isPrimary = false;
        targets.append(std::move(target));
    }
    return targets;
}

// The targets that can be offered for a run: enabled, not hidden, not protected and not of the
// family that cannot run. The order of allImprovementTargets is kept.
QList<ImprovementTarget> SettingsStore::eligibleImprovementTargets() const
{
    QList<ImprovementTarget> eligible;
    for (auto& target : allImprovementTargets()) {
        if (target.enabled && !target.hidden && !target.configuration.settingsProtected
            && !isUnrunnableFamily(target.configuration)) {
            eligible.append(std::move(target));
        }
    }
    return eligible;
}

QList<ImprovementTarget> SettingsStore::configuredImprovementTargets() const
{
    return eligibleImprovementTargets();
}

// The targets to show, which can be more than those that may run. When only the folder is
// read-only, the user's saved agents still appear although eligibleImprovementTargets filters by
// protection.
QList<ImprovementTarget> SettingsStore::listedImprovementTargets() const
{
    requireMainThread();
    // The folder alone protects the settings when they were read from it
    // whole (or there was no file): a protected file's defaults are not the
    // agents the user saved.
    const bool folderAlone = readOnly_ && isWriteProtected_ && loadProvenance_
                             && loadProvenance_->kind != LoadProvenance::Kind::ProtectedFile;
    if (!folderAlone) {
        return eligibleImprovementTargets();
    }
    // The settings hold these; only their protection tells the folder's
    // from their own, so it is worked out again without the folder.
    const auto protectedByDocument = [this](const ImprovementTarget& target) {
        // The same validity tests as in deriveImprovementTargets, with the store-wide write
        // protection left out. The two have to change together.
        if (target.isPrimary) {
            return settings_.improvementExecution && !settings_.improvementExecution->hasValidModelSelection();
        }
        const auto record = storedRecord(settings_, target.id);
        // A target whose record cannot be found counts as protected and is left out.
        return !record || !record->isValid();
    };
    QList<ImprovementTarget> listed;
    for (auto& target : allImprovementTargets()) {
        if (target.enabled && !target.hidden && !protectedByDocument(target)
            && !isUnrunnableFamily(target.configuration)) {
            listed.append(std::move(target));
        }
    }
    return listed;
}

std::optional<QString> SettingsStore::selectedImprovementTargetUnavailableReason() const
{
    requireMainThread();
    if (!settings_.selectedImprovementTargetID) {
        return std::nullopt;
    }
    // Searches all targets and not just the eligible ones, because a target that cannot run is the
    // very case that needs a reason. An identifier that matches no target gives none, just as no
    // selection does.
    for (const ImprovementTarget& target : allImprovementTargets()) {
        if (target.id == *settings_.selectedImprovementTargetID) {
            return target.configuration.unavailableReason();
        }
    }
    return std::nullopt;
}

std::optional<ImprovementTarget> SettingsStore::selectedImprovementTarget() const
{
    requireMainThread();
    if (!settings_.selectedImprovementTargetID) {
        return std::nullopt;
    }
    // No fallback: a selection that cannot run now resolves to nothing.
    for (auto& target : eligibleImprovementTargets()) {
        if (target.id == *settings_.selectedImprovementTargetID) {
            return std::move(target);
        }
    }
    return std::nullopt;
}

// ---- editing targets ----

bool SettingsStore::setImprovementTarget(const ImprovementTargetPreference& preference)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // The primary's identifier is refused because a record under it would give two targets the
    // same identity. Changes to the primary go through updateImprovementTarget.
    if (isWriteProtected_ || !preference.isValid()
        || preference.id == settings_.effectivePrimaryImprovementTargetID()) {
        return false;
    }
    QList<ImprovementTargetPreference> records =
        settings_.improvementTargets.value_or(QList<ImprovementTargetPreference>{});
    const qsizetype index = recordIndex(records, preference.id);
    if (index >= 0) {
        ImprovementTargetPreference replacement = preference;
        // An unset hidden value means no opinion: if the stored record is hidden and the caller
        // leaves the value unset, the target stays hidden.
        if (!replacement.hidden) {
            replacement.hidden = records.at(index).hidden;
        }
        // Replaced in place, so an edit does not move the target in the list.
        records[index] = std::move(replacement);
    } else {
        // The limit applies to additions only. A full list can still have its records replaced.
        if (records.size() >= AppSettings::kMaximumImprovementTargets) {
            return false;
        }
        records.append(preference);
    }
    updateSettings([&](AppSettings& settings) { settings.improvementTargets = std::move(records); });
    return true;
}

// Changes an existing target, primary or record, provided the settings are still at the revision
// the caller worked from. False means nothing was changed.
bool SettingsStore::updateImprovementTarget(const ImprovementTargetPreference& preference,
                                            std::uint64_t expectedRevision)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // A different revision means the settings moved on after the caller read them, and storing the
    // edit could overwrite that newer state.
    if (isWriteProtected_ || revision_ != expectedRevision || !preference.isValid()) {
        return false;
    }
    if (preference.id == settings_.effectivePrimaryImprovementTargetID()) {
        // A removed primary still has an effective identifier, so the match above is not enough.
        // Going on would give an execution to a primary that is flagged as removed.
        if (isPrimaryRemoved(settings_)) {
            return false;
        }
        AppSettings copy = settings_;
        copy.improvementExecution = preference.execution;
        const bool storedHidden = settings_.primaryImprovementTargetMetadata
            ? settings_.primaryImprovementTargetMetadata->hidden
            : false;
        // The primary's name and flags live in the metadata block, and its hidden value is not
        // optional there, so an unset one is filled from what is stored.
        copy.primaryImprovementTargetMetadata =
            ImprovementTargetMetadata{preference.name, preference.enabled, preference.hidden.value_or(storedHidden)};
        if (preference.legacyClaudePath) {
            copy.claudeCodeCLIPath = *preference.legacyClaudePath;
        }
        // Checked on the copy, so a refused edit leaves the live settings as they were.
        if (!validImprovementSettings(copy)) {
            return false;
        }
        setSettings(std::move(copy));
        return true;
    }
    // An update never adds a target.
    if (!storedRecord(settings_, preference.id)) {
        return false;
    }
    return setImprovementTarget(preference);
}

// Changes only the flags that are given; an unset argument leaves its flag alone. It works for the
// primary and for records, and gives false for an unknown identifier.
bool SettingsStore::setImprovementTargetMetadata(const Uuid& id, std::optional<bool> enabled,
                                                 std::optional<bool> hidden)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    if (isWriteProtected_) {
        return false;
    }
    if (id == settings_.effectivePrimaryImprovementTargetID()) {
        if (isPrimaryRemoved(settings_)) {
            return false;
        }
        // Starts from the stored block so that the name survives. If no name was stored it stays
        // unset, and the primary goes on using its default name.
        ImprovementTargetMetadata metadata =
            settings_.primaryImprovementTargetMetadata.value_or(ImprovementTargetMetadata{});
        if (enabled) {
            metadata.enabled = *enabled;
        }
        if (hidden) {
            metadata.hidden = *hidden;
        }
        updateSettings([&](AppSettings& settings) { settings.primaryImprovementTargetMetadata = metadata; });
        return true;
    }
    auto record = storedRecord(settings_, id);
    if (!record) {
        return false;
    }
    if (enabled) {
        record->enabled = *enabled;
    }
    if (hidden) {
        record->hidden = *hidden;
    }
    return setImprovementTarget(*record);
}

// True means the target was removed. For the primary that also means the save reported no issue,
// while a record goes through the ordinary change path and gives true at once.
bool SettingsStore::removeImprovementTarget(const Uuid& id)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    if (isWriteProtected_) {
        return false;
    }
    if (id == settings_.effectivePrimaryImprovementTargetID()) {
        if (isPrimaryRemoved(settings_)) {
            return false;
        }
        // Pinned even when it is the fixed default, so the removal survives a reload.
        AppSettings copy = settings_;
        copy.primaryImprovementTargetID = id;
        copy.primaryImprovementTargetRemoved = true;
        // The execution and the metadata go with the primary, so a later default target does not
        // inherit them.
        copy.improvementExecution = std::nullopt;
        copy.primaryImprovementTargetMetadata = std::nullopt;
        // saveAcknowledged returns the issue, so an empty result is the success.
        return !saveAcknowledged(copy);
    }
    // A match also proves that improvementTargets is set, which the dereference below relies on.
    if (!storedRecord(settings_, id)) {
        return false;
    }
    QList<ImprovementTargetPreference> records = *settings_.improvementTargets;
    records.removeIf([&](const ImprovementTargetPreference& record) { return record.id == id; });
    updateSettings([&](AppSettings& settings) { settings.improvementTargets = std::move(records); });
    return true;
}

// Makes a stored record the primary and puts the old primary in its place. With primary P and
// records A, B, C, choosing B leaves B as primary and A, P, C as records; had P been removed
// before, A and C would remain.
bool SettingsStore::makeDefaultImprovementTarget(const Uuid& id)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    if (isWriteProtected_) {
        return false;
    }
    // A copy, still needed after its record has been overwritten in the list.
    const auto chosen = storedRecord(settings_, id);
    if (!chosen || !chosen->isValid()) {
        return false;
    }
    AppSettings copy = settings_;
    QList<ImprovementTargetPreference> records = *copy.improvementTargets;
    if (isPrimaryRemoved(settings_)) {
        records.removeIf([&](const ImprovementTargetPreference& record) { return record.id == id; });
    } else {
        // The current primary takes the chosen record's place.
        const ImprovementTargetMetadata metadata =
            settings_.primaryImprovementTargetMetadata.value_or(ImprovementTargetMetadata{});
        ImprovementTargetPreference former;
        former.id = settings_.effectivePrimaryImprovementTargetID();
        former.name = metadata.name.value_or(defaultPrimaryTargetName(settings_));
        // A record must hold an execution, so a primary that ran on the unset default gets that
        // default written out.
        former.execution =
            settings_.improvementExecution.value_or(ImprovementExecutionSettings::defaultValue());
        former.enabled = metadata.enabled;
        former.hidden = metadata.hidden;
        // The settings have a single path, which the new primary may replace further down. The
        // former primary therefore takes the current one along in its record.
        if (former.execution.backend == Backend::LegacyClaude) {
            former.legacyClaudePath = settings_.claudeCodeCLIPath;
        }
        if (!former.isValid()) {
            return false;
        }
        // The index cannot be -1 here: the chosen record was found in this same list.
        records[recordIndex(records, id)] = std::move(former);
    }
    copy.improvementTargets = std::move(records);
    copy.improvementExecution = chosen->execution;
    // The identifier moves with the target. A selection stored by identifier thus still points at
    // the same agent after the swap.
    copy.primaryImprovementTargetID = chosen->id;
    copy.primaryImprovementTargetRemoved = std::nullopt;
    copy.primaryImprovementTargetMetadata =
        ImprovementTargetMetadata{chosen->name, chosen->enabled, chosen->hidden.value_or(false)};
    // Without a path of its own, the new primary uses the one already in the settings.
    if (chosen->legacyClaudePath) {
        copy.claudeCodeCLIPath = *chosen->legacyClaudePath;
    }
    if (!validImprovementSettings(copy)) {
        return false;
    }
    setSettings(std::move(copy));
    return true;
}

// ---- instructions ----

std::optional<ImprovementInstruction> SettingsStore::defaultInstruction() const
{
    requireMainThread();
    if (settings_.instructions.isEmpty()) {
        return std::nullopt;
    }
    if (settings_.defaultInstructionID) {
        for (const auto& instruction : settings_.instructions) {
            if (instruction.id == *settings_.defaultInstructionID) {
                return instruction;
            }
        }
    }
    // Reached when no default is set or when the default names an instruction that is not in the
    // list. The check for an empty list above keeps first() valid.
    return settings_.instructions.first();
}

void SettingsStore::addInstruction(const ImprovementInstruction& instruction)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // Unchecked: while write-protected the change simply stays in memory.
    updateSettings([&](AppSettings& settings) { settings.instructions.append(instruction); });
}

// Replaces the first instruction with the same identifier and leaves the list alone if there is
// none. The caller's updatedAt is overwritten with the current time.
void SettingsStore::updateInstruction(const ImprovementInstruction& instruction)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    qsizetype found = -1;
    for (qsizetype index = 0; index < settings_.instructions.size(); ++index) {
        if (settings_.instructions.at(index).id == instruction.id) {
            found = index;
            break;
        }
    }
    if (found < 0) {
        return;
    }
    ImprovementInstruction updated = instruction;
    updated.updatedAt = Clock::live().now();
    updateSettings([&](AppSettings& settings) { settings.instructions[found] = std::move(updated); });
}

void SettingsStore::removeInstruction(const Uuid& instructionID)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    // The last instruction is never removed, whatever identifier is asked for.
    if (settings_.instructions.size() <= 1) {
        return;
    }
    // A copy: the caller's identifier may live in the settings replaced below.
    const Uuid id = instructionID;
    // Stored even when nothing matched, as one change.
    QList<ImprovementInstruction> remaining = settings_.instructions;
    remaining.removeIf([&](const ImprovementInstruction& instruction) { return instruction.id == id; });
    if (remaining.isEmpty()) {
        // Every entry shared that identifier: removing them would leave none.
        return;
    }
    updateSettings([&](AppSettings& settings) { settings.instructions = std::move(remaining); });
    // Done after the removal, so the first remaining entry is the new default: from a, b, c with a
    // as default, removing a makes b the default. An unset default equals no identifier and stays
    // unset.
    if (settings_.defaultInstructionID == id) {
        const Uuid first = settings_.instructions.first().id;
        updateSettings([&](AppSettings& settings) { settings.defaultInstructionID = first; });
    }
}

// ---- first-run agent setup ----

bool SettingsStore::isImprovementSetupPending() const
{
    requireMainThread();
    // A write-protected store does not report setup as pending, whatever status it holds.
    return !isWriteProtected_ && settings_.improvementSetupStatus == ImprovementSetupStatus::Pending;
}

// Records that setup was finished or skipped and returns the save's issue, or none when it was
// saved.
std::optional<StorageIssue> SettingsStore::completeImprovementSetup(bool skipped)
{
    requireMainThread();
    const NotificationBatch batch(*this);
    AppSettings copy = settings_;
    copy.improvementSetupStatus = skipped ? ImprovementSetupStatus::Skipped : ImprovementSetupStatus::Completed;
    return saveAcknowledged(copy);
}

} // namespace scrivlet
